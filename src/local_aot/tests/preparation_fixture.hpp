// The module build tests' preparation fixture: a kit of fake tools, a ROM
// of the supported size and an installation whose module services are
// watched, with one fresh configuration folder per case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_ui.hpp"
#include "jorvo/local_aot/prepare.hpp"
#include "jorvo/checksum/sha256.hpp"
#include "test_support.hpp"

namespace preparation_fixture {

namespace fs = std::filesystem;
using jorvo::local_aot::Installation;
using test_support::TempFolder;

// A kit of shell-script tools. FAKE_FAIL names a step that exits with 3,
// FAKE_HANG one that prints "hanging" and its process id and then waits to
// be killed: N64Tolvak, RSPTolvak, compile or link; FAKE_FAIL may also name
// a source, whose compile fails once another compile hangs. Each object
// holds a line "OBJECT", followed by " no-mods" when its compile defined
// TOLVAK_NO_MODS; the module holds "MODULE", the tag, then its objects'
// lines. With FAKE_TOGETHER each compile waits (up to 10 s) until another
// has started, and its object says " alone" when none did.
inline const char* kFakeKit = R"([
  {"name": "generators/N64Tolvak", "mode": 33261, "data":
   "#!/bin/sh\necho \"N64Tolvak $1\"\ncase \"$FAKE_HANG\" in N64Tolvak) echo hanging; /bin/sleep 60;; esac\ncase \"$FAKE_FAIL\" in N64Tolvak) exit 3;; esac\nd=${1%/*}\n/bin/cat \"$d/input.z64\" > /dev/null || exit 4\n/bin/mkdir -p \"$d/cpu\"\n[ -n \"$FAKE_NO_CODE\" ] && exit 0\necho 'int f0(void) { return 0; }' > \"$d/cpu/funcs_00.c\"\necho 'int f1(void) { return 1; }' > \"$d/cpu/funcs_01.c\"\necho '' > \"$d/cpu/funcs.h\"\necho '' > \"$d/cpu/funcs_notes.txt\"\necho '' > \"$d/cpu/tolvak_overlays.inl\"\n"},
  {"name": "generators/RSPTolvak", "mode": 33261, "data":
   "#!/bin/sh\necho \"RSPTolvak $1\"\ncase \"$FAKE_HANG\" in RSPTolvak) echo hanging; /bin/sleep 60;; esac\ncase \"$FAKE_FAIL\" in RSPTolvak) exit 3;; esac\necho '' > \"${1%/*}/rsp.cpp\"\n"},
  {"name": "compiler/zig", "mode": 33261, "data":
   "#!/bin/sh\necho \"zig $*\"\nstep=compile\nout=\nsrc=\nprev=\nform=\nfor a in \"$@\"; do [ \"$a\" = -shared ] && step=link; [ \"$prev\" = -o ] && out=$a; [ \"$prev\" = -c ] && src=${a##*/}; [ \"$a\" = -DTOLVAK_NO_MODS ] && form=' no-mods'; prev=$a; done\nif [ $step = compile ] && [ -n \"$FAKE_TOGETHER\" ]; then : > \"$out.started\"; i=0; while [ $i -lt 1000 ]; do set -- \"${out%/*}\"/*.started; [ $# -ge 2 ] && break; /bin/sleep 0.01; i=$((i+1)); done; [ $# -ge 2 ] || form=\"$form alone\"; fi\n[ -n \"$src\" ] && [ \"$FAKE_FAIL\" = \"$src\" ] && { i=0; while [ $i -lt 1000 ]; do set -- \"${out%/*}\"/*.hanging; [ -e \"$1\" ] && break; /bin/sleep 0.01; i=$((i+1)); done; exit 3; }\n[ \"$FAKE_HANG\" = $step ] && { echo \"hanging $$\"; : > \"$out.hanging\"; /bin/sleep 60; }\n[ \"$FAKE_FAIL\" = $step ] && exit 3\n[ $step = compile ] && { echo \"OBJECT$form\" > \"$out\"; exit 0; }\necho \"MODULE $FAKE_MODULE_TAG\" > \"$out\"\nfor a in \"$@\"; do case \"$a\" in *.o) /bin/cat \"$a\" >> \"$out\";; esac; done\n"},
  {"name": "cpu.toml", "data": "[input]\n"},
  {"name": "rsp.toml", "data": "text_offset = 0\n"},
  {"name": "symbols.toml", "data": "\n"},
  {"name": "imports.c", "data": "\n"},
  {"name": "module.cpp", "data": "\n"},
  {"name": "include/tolvak.h", "data": "\n"}
])";

inline std::vector<std::uint8_t> make_rom() {
    std::vector<std::uint8_t> rom(33'554'432);
    for (std::size_t i = 0; i < rom.size(); i += 4096) {
        rom[i] = static_cast<std::uint8_t>(i >> 12);
    }
    return rom;
}

class Preparation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit = new std::vector<std::uint8_t>(test_support::craft_zip(kFakeKit));
        rom = new std::vector<std::uint8_t>(make_rom());
        rom_digest = new std::string(jorvo::Sha256::digest(*rom));
        kit_identity = new std::string(jorvo::Sha256::digest(*kit));
    }

    static void TearDownTestSuite() {
        delete kit;
        delete rom;
        delete rom_digest;
        delete kit_identity;
        kit = rom = nullptr;
        rom_digest = kit_identity = nullptr;
    }

    void SetUp() override {
        fake_ui::reset();
        installation.kit = *kit;
        installation.kit_identity = *kit_identity;
        installation.rom_sha256 = *rom_digest;
        installation.config_folder = config.path();
        installation.initialize_rom = [this](std::span<const std::uint8_t> image) {
            rom_reads += image.size() == rom->size();
        };
        // The fake module is accepted when the fake linker wrote it.
        installation.load = [this](const fs::path& module, bool keep) {
            const bool compatible = jorvo_test::read_text(module).rfind("MODULE", 0) == 0;
            loads.push_back(module.filename().string() + (keep ? " keep" : " check"));
            if (compatible && keep) {
                loaded = true;
            }
            return compatible;
        };
        installation.is_loaded = [this] { return loaded; };
        installation.register_sections = [this] { ++registrations; };
    }

    void TearDown() override {
        for (const char* name : {"FAKE_FAIL", "FAKE_HANG", "FAKE_MODULE_TAG", "FAKE_NO_CODE", "FAKE_TOGETHER"}) {
            ::unsetenv(name);
        }
        fake_ui::reset();
    }

    // One preparation as a fresh process would run it; returns the result
    // and keeps what it wrote to standard error.
    bool prepare_fresh() {
        loaded = false;
        testing::internal::CaptureStderr();
        const bool result = jorvo::local_aot::prepare(*rom, installation);
        errors = testing::internal::GetCapturedStderr();
        return result;
    }

    fs::path cache() const { return config.path() / "cache" / "local-aot" / *kit_identity; }

    bool logged(const std::string& text) const { return errors.find(text) != std::string::npos; }

    std::string failure_prompt_text() {
        fake_ui::drain();
        for (const auto& call : fake_ui::calls()) {
            if (call.kind == "info" && call.header == "Native code setup failed") {
                EXPECT_EQ(call.button, "OK");
                EXPECT_EQ(call.style, tolvakui::ButtonStyle::Danger);
                return call.text;
            }
        }
        return "(no failure prompt)";
    }

    void expect_no_build_leftovers() const {
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "pending")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "tools")));
    }

    static inline std::vector<std::uint8_t>* kit = nullptr;
    static inline std::vector<std::uint8_t>* rom = nullptr;
    static inline std::string* rom_digest = nullptr;
    static inline std::string* kit_identity = nullptr;

    TempFolder config;
    Installation installation;
    bool loaded = false;
    int rom_reads = 0;
    int registrations = 0;
    std::vector<std::string> loads;
    std::string errors;
};

} // namespace preparation_fixture
