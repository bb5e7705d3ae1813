// Loading mods into guest memory: offline mods built for the host (their
// symbol files written by the vavureiler's own writer, their libraries by
// the host compiler), placed above the load address, bound to each other and
// to a game whose host functions come from a shared object; the errors of a
// load; and crafted symbol files refused before anything is copied.
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/mod_symbols.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/pi.hpp"
#include "mod_access.hpp"
#include "loading_fixture.hpp"

namespace {

using namespace mod_test;
using mods::ModLoadError;

TEST_F(ModLoading, TwoOfflineModsPlacedBoundAndUnloaded) {
    // a: a section of 0x24 bytes, then one of 0x10 bytes and 0x20 of bss
    // whose first word points at a's function 1 (linked 0x80400008).
    ModCode a;
    a.section(0x80400000, pattern(0x24, 1));
    std::vector<std::uint8_t> data = {0x80, 0x40, 0x00, 0x08};
    const std::vector<std::uint8_t> rest = pattern(12, 50);
    data.insert(data.end(), rest.begin(), rest.end());
    a.section(0x80401000, data, 0x20);
    a.function(0, 0);
    a.function(0, 8, "mod_raise");
    a.replace(a.function(0, 0x10));
    a.context.add_event_symbol("ping");
    N64Tolvak::Reloc pointer;
    pointer.address = 0x80401000;
    pointer.type = N64Tolvak::R_MIPS_32;
    pointer.target_section = 0;
    pointer.target_section_offset = 8;
    a.context.sections[1].relocs.push_back(pointer);
    add_offline_mod(manifest_for("a"), a);

    // b: a callback on a's event, and a fixed-address section.
    ModCode b;
    b.section(0x80400000, pattern(0x10, 90));
    b.section(0x80700000, pattern(0x10, 7), 0, true);
    b.function(0, 0, "mod_callback");
    b.context.dependency_events.push_back({b.dependency("a"), "ping"});
    b.context.callbacks.push_back({0, 0});
    nlohmann::json b_manifest = manifest_for("b");
    b_manifest["dependencies"] = {"a"};
    add_offline_mod(b_manifest, b);

    scan();
    std::string out;
    const auto errors = load(&out);
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;
    EXPECT_NE(out.find("Loading mod a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Loading mod b\n"), std::string::npos) << out;

    // a's sections at 0x81000000 and after 0x81000024 rounded to 16 plus
    // 0x400; b after a's bss, rounded, plus 0x400; b's fixed section stays.
    const bool a_first = context.loaded_code_mods.front() == context.opened_mods_by_id.at("a");
    const std::uint32_t a_start = a_first ? 0x81000000u : 0x81000410u;
    const std::uint32_t b_start = a_first ? 0x81000860u : 0x81000000u;
    EXPECT_EQ(mod("a").section_load_addresses, (std::vector<std::uint32_t>{a_start, a_start + 0x430}));
    EXPECT_EQ(mod("b").section_load_addresses, (std::vector<std::uint32_t>{b_start, 0x80700000u}));
    EXPECT_EQ(ram_used, 0x860u + 0x410u);
    for (std::uint32_t i = 0; i < 0x24; ++i) {
        ASSERT_EQ(tolvak::read_u8(rdram, a_start + i), static_cast<std::uint8_t>(1 + 3 * i)) << i;
    }
    EXPECT_EQ(tolvak::read_u32(rdram, a_start + 0x430), a_start + 8) << "the pointer follows a's function";
    for (std::uint32_t i = 0; i < 0x20; ++i) {
        ASSERT_EQ(tolvak::read_u8(rdram, a_start + 0x440 + i), 0) << "bss byte " << i;
    }
    EXPECT_EQ(tolvak::read_u32(rdram, 0x80700000u), 0u) << "a fixed-address section is not copied";

    // a's event reaches b's callback; the game function runs a's function.
    tolvak_context ctx{};
    std::get<tolvak_func_t>(mod("a").code_handle->get_function_handle(1))(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 9u);
    EXPECT_EQ(tolvak::read_u32(rdram, 0x81000000u), 7u) << "b's callback ran with a's a0";
    ctx.r4 = 4;
    game_add_one(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 2u) << "the game function jumps to a's function 2";
    EXPECT_EQ(::get_function(static_cast<std::int32_t>(a_start + 0x10)),
              std::get<tolvak_func_t>(mod("a").code_handle->get_function_handle(2)));

    // A second load while functions are patched does nothing.
    const auto again = load(&out);
    EXPECT_TRUE(again.empty());
    EXPECT_NE(out.find("Mods already loaded!\n"), std::string::npos);

    context.unload_mods();
    game_add_one(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 5u) << "unloading restores the game function";
    EXPECT_EQ(context.active_game, SIZE_MAX);
}

// One load per case, each of a fresh set of mods; the errors as a whole.
TEST_F(ModLoading, ErrorsOfALoad) {
    using Errors = std::vector<std::tuple<std::string, ModLoadError, std::string>>;
    // expected is asked after the scan: the first of two mods is the first
    // the folder listed.
    const auto run_case = [&](const char* name, const std::function<void()>& write_mods,
                              const std::function<Errors(const std::string& first)>& expected,
                              const std::string& game_id = "test_game") {
        context.unload_mods();
        context.close_mods();
        fs::remove_all(dir / "mods");
        fs::create_directories(dir / "mods");
        write_mods();
        scan();
        entry.mod_game_id = game_id;
        const std::string first = context.opened_mods.empty() ? "" : context.opened_mods[0].manifest.mod_id;
        Errors got;
        for (const auto& error : load()) {
            got.emplace_back(error.mod_id, error.error, error.error_param);
        }
        EXPECT_EQ(got, expected(first)) << name;
        EXPECT_TRUE(context.patched_funcs.empty()) << name << ": a failed load leaves nothing patched";
        EXPECT_TRUE(context.loaded_mods_by_id.empty()) << name;
        tolvak_context ctx{};
        ctx.r4 = 1;
        game_add_one(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 2u) << name;
    };
    const auto code_mod = [&](const std::string& id, const std::function<void(ModCode&)>& shape,
                              const std::string& library = {}) {
        ModCode code;
        code.section(0x80400000, pattern(0x20, 3));
        code.function(0, 0);
        code.function(0, 8);
        shape(code);
        add_offline_mod(manifest_for(id), code, library);
    };
    const auto just = [](Errors errors) { return [errors](const std::string&) { return errors; }; };
    const auto other = [](const std::string& first, const char* a, const char* b) {
        return std::string(first == a ? b : a);
    };

    run_case(
        "an unknown game", [] {}, just({{"other", ModLoadError::InvalidGame, ""}}), "other");
    run_case(
        "two ROM patches",
        [&] {
            add_plain_mod(manifest_for("p1"), {{"patch.bps", "BPS1"}});
            add_plain_mod(manifest_for("p2"), {{"patch.bps", "BPS1"}});
        },
        [&](const std::string& first) {
            return Errors{{other(first, "p1", "p2"), ModLoadError::RomPatchConflict, "conflicts with Mod " + first}};
        });
    run_case(
        "a newer runtime",
        [&] {
            nlohmann::json manifest = manifest_for("new");
            manifest["minimum_tolvak_version"] = "99.1.2";
            add_plain_mod(manifest);
        },
        just({{"new", ModLoadError::MinimumProjectVersionNotMet, "99.1.2"}}));
    run_case(
        "a missing dependency",
        [&] {
            nlohmann::json manifest = manifest_for("needy");
            manifest["dependencies"] = {"absent"};
            add_plain_mod(manifest);
        },
        just({{"needy", ModLoadError::MissingDependency, "absent"}}));
    run_case(
        "an import the game does not have",
        [&] { code_mod("imp", [](ModCode& code) { code.import("*", "nothing"); }); },
        just({{"imp", ModLoadError::FailedToLoadCode, "Imported function not found:*:nothing"}}));
    run_case(
        "a library without a version",
        [&] {
            code_mod(
                "old", [](ModCode&) {}, "offline_mod_no_version");
        },
        just({{"old", ModLoadError::FailedToLoadCode, "Mod DLL does not specify an API version:old.offline.so"}}));
    run_case(
        "a library of version 2",
        [&] {
            code_mod(
                "two", [](ModCode&) {}, "offline_mod_version_2");
        },
        just({{"two", ModLoadError::FailedToLoadCode, "Mod DLL has an unsupported API version:two.offline.so:2"}}));
    run_case(
        "a game function that does not exist",
        [&] { code_mod("ghost", [](ModCode& code) { code.replace(0, 0x80000480); }); },
        just({{"ghost", ModLoadError::FailedToLoadCode,
               "Function to be replaced does not exist:section: 0x1000 func: 0x80000480"}}));
    run_case(
        "two mods replacing one function",
        [&] {
            code_mod("r1", [](ModCode& code) { code.replace(0); });
            code_mod("r2", [](ModCode& code) { code.replace(1); });
        },
        [&](const std::string& first) {
            return Errors{
                {other(first, "r1", "r2"), ModLoadError::FailedToLoadCode, "Conflicts with other mod:" + first}};
        });
    // The game's own patch code replaced the function: only a forced
    // replacement may replace it again.
    FuncEntry patch_funcs[1] = {{game_add_one, 0, 0x20}};
    SectionTableEntry patch_sections[1] = {{0x9000, 0x80009000, 0x100, patch_funcs, 1, nullptr, 0, 0}};
    tolvak::overlays::register_patches(nullptr, 0, patch_sections, 1);
    run_case(
        "a function the game's patches replaced", [&] { code_mod("over", [](ModCode& code) { code.replace(0); }); },
        just({{"over", ModLoadError::FailedToLoadCode,
               "Attempted to replace a function that's been patched by the base tolvak:section: 0x1000 func: "
               "0x80000440"}}));
    context.unload_mods();
    context.close_mods();
    fs::remove_all(dir / "mods");
    fs::create_directories(dir / "mods");
    code_mod("forced", [](ModCode& code) { code.replace(0, game_function_vram, 1); });
    scan();
    EXPECT_TRUE(load().empty()) << "a forced replacement";
    tolvak_context forced{};
    game_add_one(rdram, &forced);
    EXPECT_EQ(forced.r2, 0u) << "the game function runs the mod's function 0";
    tolvak::overlays::register_patches(nullptr, 0, nullptr, 0);

    // Crafted symbol files: refused before anything is copied or called.
    const std::string parse = "Failed to parse mod symbol file:";
    run_case(
        "a section past the binary",
        [&] {
            ModCode code;
            code.section(0x80400000, pattern(0x20, 3));
            code.function(0, 0);
            code.section(0x80401000, {});
            code.context.sections[1].size = 0x100;
            add_offline_mod(manifest_for("long"), code);
        },
        just({{"long", ModLoadError::FailedToLoadCode, parse + "section 1 mod_section_1 past the binary"}}));
    run_case(
        "a fixed section past guest memory",
        [&] {
            ModCode code;
            code.section(0x80400000, pattern(0x20, 3));
            code.function(0, 0);
            code.section(0x9FFFFFF0, pattern(0x20, 9), 0, true);
            add_offline_mod(manifest_for("far"), code);
        },
        just({{"far", ModLoadError::FailedToLoadCode, parse + "section 1 mod_section_1 outside guest memory"}}));
    run_case(
        "a section that does not fit above the load address",
        [&] {
            ModCode code;
            code.section(0x80400000, pattern(0x20, 3), 0x1F000000);
            code.function(0, 0);
            add_offline_mod(manifest_for("huge"), code);
        },
        just({{"huge", ModLoadError::FailedToLoadCode, parse + "section 0 mod_section_0 outside guest memory"}}));
    run_case(
        "a relocation outside its section",
        [&] {
            ModCode code;
            code.section(0x80400000, pattern(0x20, 3));
            code.function(0, 0);
            N64Tolvak::Reloc reloc;
            reloc.address = 0x80400100;
            reloc.type = N64Tolvak::R_MIPS_32;
            code.context.sections[0].relocs.push_back(reloc);
            add_offline_mod(manifest_for("wild"), code);
        },
        just({{"wild", ModLoadError::FailedToLoadCode, parse + "section 0 mod_section_0 relocation outside it"}}));
    run_case(
        "a replacement by a function that does not exist",
        [&] { code_mod("bad", [](ModCode& code) { code.replace(9); }); },
        just({{"bad", ModLoadError::FailedToLoadCode, parse + "replacement of function 9"}}));
    run_case(
        "a hook by a function that does not exist",
        [&] {
            code_mod("hook", [](ModCode& code) {
                code.context.hooks.push_back({7, game_section_rom, game_function_vram, 0});
            });
        },
        just({{"hook", ModLoadError::FailedToLoadCode, parse + "hook of function 7"}}));
}

// A load that fails after the ROM patch gives the ROM back as it was, so a
// retry patches the original again instead of the patched image.
TEST_F(ModLoading, AFailedLoadGivesTheRomBack) {
    const std::vector<std::uint8_t> original = pattern(0x1000, 11);
    std::vector<std::uint8_t> target = original;
    target[0x10] ^= 0xFF;
    target[0x800] = 0x42;
    write_text(dir / "source", bytes_text(original));
    write_text(dir / "target", bytes_text(target));
    int status = 0;
    run(std::string(JORVO_TEST_PYTHON) + " " + quote(JORVO_BPS_ENCODER) + " " + quote((dir / "source").string()) + " " +
            quote((dir / "target").string()) + " " + quote((dir / "patch.bps").string()),
        &status);
    ASSERT_EQ(status, 0);
    nlohmann::json manifest = manifest_for("patcher");
    manifest["dependencies"] = {"absent"};
    nlohmann::json spec = {{"out", (dir / "mods" / "patcher.tkm").string()},
                           {"entries",
                            {{{"name", "mod.json"}, {"text", manifest.dump()}},
                             {{"name", "patch.bps"}, {"file", (dir / "patch.bps").string()}}}}};
    run(std::string(JORVO_TEST_PYTHON) + " " + quote(JORVO_MOD_ZIP_TOOL), &status, spec.dump());
    ASSERT_EQ(status, 0);

    // (The ROM of this test program is otherwise empty.)
    const std::vector<std::uint8_t> saved_rom(tolvak::get_rom().begin(), tolvak::get_rom().end());
    tolvak::set_rom_contents(std::vector<std::uint8_t>(original));
    scan();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto errors = load();
        ASSERT_EQ(errors.size(), 1u) << attempt;
        EXPECT_EQ(errors[0].error, ModLoadError::MissingDependency) << "attempt " << attempt;
        const std::span<const std::uint8_t> rom = tolvak::get_rom();
        EXPECT_EQ(std::vector<std::uint8_t>(rom.begin(), rom.end()), original) << "attempt " << attempt;
    }
    // The patch itself applies: without the missing dependency the ROM is
    // the patched image.
    context.opened_mods[0].manifest.dependencies.clear();
    context.opened_mods[0].manifest.dependencies_by_id.clear();
    EXPECT_TRUE(load().empty());
    const std::span<const std::uint8_t> rom = tolvak::get_rom();
    EXPECT_EQ(std::vector<std::uint8_t>(rom.begin(), rom.end()), target);
    context.unload_mods();
    tolvak::set_rom_contents(std::vector<std::uint8_t>(saved_rom));
}

// An offline mod's library that a link leads to from outside the mods folder
// is not opened. The link is made after the scan, which lists such a link
// with its own error.
TEST_F(ModLoading, AnOfflineLibraryOutsideTheModsFolderIsNotLoaded) {
    ModCode code;
    code.section(0x80400000, pattern(0x20, 3));
    code.function(0, 0);
    add_offline_mod(manifest_for("stray"), code);
    scan();
    const fs::path library = dir / "mods" / "stray.offline.so";
    fs::create_directories(dir / "outside");
    fs::rename(library, dir / "outside" / "stray.offline.so");
    fs::create_symlink(dir / "outside" / "stray.offline.so", library);
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "stray");
    EXPECT_EQ(errors[0].error, ModLoadError::FailedToLoadCode);
    EXPECT_EQ(errors[0].error_param, "Failed to load offline mod library:" + library.string());
    EXPECT_TRUE(context.patched_funcs.empty());
}

// An ordinary mod is vavureiled into host code as it loads: its function
// (a0 + 5) replaces the game's.
TEST_F(ModLoading, ALiveModReplacesAGameFunction) {
    ModCode code;
    code.section(0x80400000, {0x24, 0x82, 0x00, 0x05, 0x03, 0xE0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    code.replace(code.function(0, 0, "add_five", 12));
    add_offline_mod(manifest_for("live"), code, "live");
    scan();
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_EQ(mod("live").code_handle->get_api_version(), 1u);
    tolvak_context ctx{};
    ctx.r4 = 4;
    game_add_one(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 9u);
}

void ext_export(std::uint8_t*, tolvak_context* ctx, std::uintptr_t mod_index) { ctx->r2 = 0x7000 + mod_index; }

// Imports from the game's extended exports pass the importing mod's index;
// an import from an optional dependency that is not loaded binds, and
// calling it ends the program naming the mod, the function and the
// dependency.
TEST_F(ModLoading, ShimsForExtendedExportsAndUnmetOptionalDependencies) {
    tolvak::overlays::register_ext_base_export("test_ext_export", &ext_export);
    ModCode code;
    code.section(0x80400000, pattern(0x20, 3));
    code.function(0, 0, "mod_imports");
    code.function(0, 8);
    code.import("*", "test_ext_export");
    code.import("maybe", "helper");
    nlohmann::json manifest = manifest_for("shims");
    manifest["optional_dependencies"] = {"maybe"};
    add_offline_mod(manifest, code);
    scan();
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    mods::ModHandle& shims = mod("shims");
    tolvak_context ctx{};
    std::get<tolvak_func_t>(shims.code_handle->get_function_handle(0))(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x7000u + context.opened_mods_by_id.at("shims"));

    // The second import stands for the optional dependency. The handler
    // reaches the mod through the program's one context: the child process
    // loads the mod there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            context.unload_mods();
            mods::ModContext& global = *mods::mod_context;
            global.register_game("test_game");
            global.scan_mod_folder(dir / "mods");
            global.enable_mod("shims", true, false);
            std::uint32_t used = 0;
            if (global.load_mods(entry, "", rdram, load_address, used).empty()) {
                mods::ModHandle& loaded = global.opened_mods[global.opened_mods_by_id.at("shims")];
                auto* imported =
                    static_cast<tolvak_func_t*>(static_cast<mods::DynamicLibraryCodeHandle&>(*loaded.code_handle)
                                                    .library->get_symbol("imported_funcs"));
                imported[1](rdram, &ctx);
            }
        },
        ::testing::ExitedWithCode(1),
        "Fatal error in mod \"Mod shims\": Called function \"helper\" in unmet optional dependency "
        "\"maybe\"\\.\n\nExiting with exit status '1'. Function unmet_dependency_handler");
}

} // namespace
