// The program's own kit on the demo cartridge: the whole build, from the
// embedded archive to a module the host accepts, then its reuse.
#include <gtest/gtest.h>

#include <kit/archive/kit_archive.hpp>
#include <jorvo/aot/local_aot.hpp>

#include "fake_ui.hpp"
#include "jorvo/local_aot/prepare.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

TEST(DemoKit, BuildsAModuleTheHostAcceptsThenReusesIt) {
    fake_ui::reset();
    test_support::TempFolder config;
    const auto rom = test_support::read_bytes(JORVO_DEMO_ROM);
    ASSERT_EQ(rom.size(), 33'554'432u);
    const std::string rom_digest = test_support::sha256sum(JORVO_DEMO_ROM);

    bool loaded = false;
    int registrations = 0;
    jorvo::local_aot::Installation installation;
    installation.kit = jorvo::local_aot::kit_archive();
    installation.kit_identity = jorvo::local_aot::kKitIdentity;
    installation.rom_sha256 = rom_digest;
    installation.config_folder = config.path();
    installation.initialize_rom = [](std::span<const std::uint8_t>) {};
    // The host's own check of the module; it is not kept, so that the next
    // preparation starts as a new process would.
    installation.load = [&loaded](const fs::path& module, bool keep) {
        const bool accepted = jorvo::local_aot::load(module, false);
        loaded = accepted && keep;
        return accepted;
    };
    installation.is_loaded = [&loaded] { return loaded; };
    installation.register_sections = [&registrations] { ++registrations; };

    testing::internal::CaptureStderr();
    const bool compiled = jorvo::local_aot::prepare(rom, installation);
    const std::string first = testing::internal::GetCapturedStderr();
    const fs::path cache = config.path() / "cache" / "local-aot" / std::string(jorvo::local_aot::kKitIdentity);
    ASSERT_TRUE(compiled) << first << jorvo_test::read_text(cache / "compiler.log");
    EXPECT_NE(first.find("JORVO_LOCAL_AOT result=compiled"), std::string::npos) << first;
    EXPECT_FALSE(fs::exists(cache / "pending"));
    EXPECT_FALSE(fs::exists(cache / "tools"));

    // Only the module's init function is exported.
    const std::string exported =
        jorvo_test::command_output("nm -D --defined-only '" + (cache / "game.so").string() + "' | awk '{print $3}'");
    EXPECT_EQ(exported, "jorvo_local_module_init\n");

    loaded = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(jorvo::local_aot::prepare(rom, installation));
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_NE(second.find("JORVO_LOCAL_AOT result=cached"), std::string::npos) << second;
    EXPECT_EQ(registrations, 2);
    fake_ui::reset();
}

} // namespace
