/*
 * Assembles small mods from raw bytes and takes them through scanning, enabling and loading in a
 * ModContext. A test fills a ModCode, sections before the functions in them, then hands it to
 * add_offline_mod, which writes the symbol file and binary and packs them with the manifest under
 * the mods folder. After that scan must run before load, because load works on mods already opened
 * and enabled. SetUp registers the game's section table out of arrays held by the fixture, and
 * TearDown withdraws it before they go away.
 */
#pragma once

// The mod loading tests' fixture: an application folder, a game whose code
// section's functions come from a shared object (so that they can be patched
// like translated code), guest memory, and mods written into the mods folder
// as containers with their offline libraries beside them.

#include <N64Tolvak/context.hpp>
#include <N64Tolvak/mod_symbols.hpp>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/pi.hpp"
#include "native_fixtures.hpp"

namespace mod_test {

namespace mods = tolvak::mods;

constexpr std::uint32_t game_section_rom = 0x1000;
// 0x40 into the game's section, which SetUp links at 0x80000400; game_double follows 0x20 later,
// at 0x80000460.
constexpr std::uint32_t game_function_vram = 0x80000440;
// The top bit is set, so the signed type holds this as a negative number, -0x7F000000.
constexpr std::int32_t load_address = static_cast<std::int32_t>(0x81000000u);

// A mod's symbol file and binary, built section by section.
struct ModCode {
    N64Tolvak::Context context;
    std::vector<std::uint8_t> binary;

    // A section linked at ram holding bytes (and bss zero bytes after them).
    std::size_t section(std::uint32_t ram, std::vector<std::uint8_t> bytes, std::uint32_t bss = 0, bool fixed = false) {
        N64Tolvak::Section section;
        section.ram_addr = ram;
        // Sections lie back to back in the binary, so this must be read before the bytes are
        // appended: after a first section of 16 bytes, the second starts at 16. The bss size adds
        // nothing to the binary.
        section.rom_addr = static_cast<std::uint32_t>(binary.size());
        section.size = static_cast<std::uint32_t>(bytes.size());
        section.bss_size = bss;
        section.fixed_address = fixed;
        section.globally_loaded = fixed;
        binary.insert(binary.end(), bytes.begin(), bytes.end());
        context.sections.push_back(section);
        // Keeps the function lists in step with the sections, since function() looks them up by
        // section number.
        context.section_function_indices.emplace_back();
        return context.sections.size() - 1;
    }
    // A function of size bytes at offset of the section; named ones are
    // exported.
    std::size_t function(std::size_t section, std::uint32_t offset, const std::string& name = {},
                         std::uint32_t size = 8) {
        N64Tolvak::Function function;
        function.vram = context.sections[section].ram_addr + offset;
        function.rom = context.sections[section].rom_addr + offset;
        function.section_index = static_cast<std::uint16_t>(section);
        function.name = name;
        for (std::uint32_t at = function.rom; at < function.rom + size; at += 4) {
            // Joins the bytes in big-endian order: 12 34 56 78 becomes 0x12345678. The first byte
            // is widened to unsigned so that its top bit does not end up as the sign of an int.
            function.words.push_back(static_cast<std::uint32_t>(binary[at]) << 24 | binary[at + 1] << 16 |
                                     binary[at + 2] << 8 | binary[at + 3]);
        }
        const std::size_t index = context.functions.size();
        // The number is the position among all functions of the context, not within the section;
        // exports and replacements use the same numbering.
        context.section_function_indices[section].push_back(index);
        context.functions.push_back(function);
        if (!name.empty()) {
            context.exported_functions.push_back(index);
        }
        return index;
    }
    std::size_t dependency(const std::string& id) {
        // A known id keeps its first index and nothing is added, so asking twice for the same
        // dependency is harmless; the first id gets 0.
        const auto [entry, added] = context.dependency_indices.try_emplace(id, context.dependency_names.size());
        if (added) {
            // These three lists are indexed by dependency number and have to grow together.
            context.dependency_names.push_back(id);
            context.import_indices.emplace_back();
            context.dependency_event_indices.emplace_back();
        }
        return entry->second;
    }
    void import(const std::string& dependency_id, const std::string& name) {
        N64Tolvak::ImportSymbol symbol;
        symbol.base.name = name;
        // Registers the dependency on the way, so a test need not call dependency() first.
        symbol.dependency_index = dependency(dependency_id);
        context.import_symbols.push_back(symbol);
    }
    // Takes an index returned by function(). By default the target is game_add_one;
    // game_function_vram + 0x20 aims at game_double.
    void replace(std::size_t function, std::uint32_t vram = game_function_vram, std::uint8_t flags = 0) {
        context.replacements.push_back({static_cast<std::uint32_t>(function), game_section_rom, vram, flags});
    }
};

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Wraps at 256: seed 250 gives 250, 253, 0, 3.
        bytes[i] = static_cast<std::uint8_t>(seed + 3 * i);
    }
    return bytes;
}

inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    // Copies by range, so zero bytes stay in the string instead of ending it.
    return std::string(bytes.begin(), bytes.end());
}

class ModLoading : public ::testing::Test {
protected:
    void SetUp() override {
        make_app_folder(dir);
        context.register_game("test_game");
        entry.mod_game_id = "test_game";
        tolvak::get_project_version() = tolvak::Version{1, 0, 0, ""};
        memory = tolvak::GuestMemory::reserve();
        rdram = memory.rdram();

        // The game: one code section whose functions at 0x40 and 0x60 come
        // from a shared object, so that they can be patched like translated
        // code.
        const fs::path game = build_library(dir / "game.so", "game_code");
        // RTLD_NOW resolves all symbols at once, so an unresolved one fails at the assertion below
        // and not later inside a test.
        game_library = ::dlopen(game.c_str(), RTLD_NOW);
        ASSERT_NE(game_library, nullptr);
        game_add_one = reinterpret_cast<tolvak_func_t>(::dlsym(game_library, "game_add_one"));
        game_double = reinterpret_cast<tolvak_func_t>(::dlsym(game_library, "game_double"));
        // Table offsets are relative to the section: 0x80000440 - 0x80000400 = 0x40, and 0x60 for
        // the second function.
        funcs[0] = {game_add_one, game_function_vram - 0x80000400, 0x20};
        funcs[1] = {game_double, game_function_vram + 0x20 - 0x80000400, 0x20};
        sections[0] = {game_section_rom, 0x80000400, 0x100, funcs, 2, nullptr, 0, 0};
        tolvak::overlays::register_overlays({sections, 1, 1}, {overlay_table, 1});
        tolvak::overlays::init_overlays();
    }
    void TearDown() override {
        // Mods are unloaded and closed while the game's code is still mapped, and the library goes
        // last because the function table points into it.
        context.unload_mods();
        context.close_mods();
        tolvak::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
        // Still null when SetUp stopped at an earlier step or dlopen failed; TearDown runs even
        // then.
        if (game_library != nullptr) {
            ::dlclose(game_library);
        }
    }

    // Writes the container of a code mod: <id>.offline.tkm, or <id>.tkm for
    // a mod vavureiled as it loads.
    void add_code_container(const nlohmann::json& manifest, const fs::path& syms, const fs::path& binary, bool live) {
        const std::string id = manifest["id"];
        nlohmann::json spec = {{"out", (dir / "mods" / (id + (live ? ".tkm" : ".offline.tkm"))).string()},
                               {"entries",
                                {{{"name", "mod.json"}, {"text", manifest.dump()}},
                                 {{"name", "mod_syms.bin"}, {"file", syms.string()}},
                                 {{"name", "mod_binary.bin"}, {"file", binary.string()}}}}};
        int status = 0;
        run(std::string(JORVO_TEST_PYTHON) + " " + quote(JORVO_MOD_ZIP_TOOL), &status, spec.dump());
        // A failed assertion leaves this helper but not its caller, so add_offline_mod carries on
        // with the test already marked as failed.
        ASSERT_EQ(status, 0);
    }
    // Writes <id>.offline.tkm and its library beside it (a fixture library
    // by name; "live": <id>.tkm without one).
    void add_offline_mod(const nlohmann::json& manifest, const ModCode& code, const std::string& library = {}) {
        const std::string id = manifest["id"];
        // One staging folder per id, so that several mods in a test do not overwrite each other's
        // files.
        const fs::path staging = dir / ("staging_" + id);
        fs::create_directories(staging);
        const std::vector<std::uint8_t> syms = N64Tolvak::symbols_to_bin_v1(code.context);
        write_text(staging / "mod_syms.bin", bytes_text(syms));
        write_text(staging / "mod_binary.bin", bytes_text(code.binary));
        add_code_container(manifest, staging / "mod_syms.bin", staging / "mod_binary.bin", library == "live");
        // "live" is a marker, not a fixture name, so it must return before a library of that name
        // is built.
        if (library == "live") {
            return;
        }
        build_library(dir / "mods" / (id + ".offline.so"), library.empty() ? "offline_mod" : library);
    }
    void add_plain_mod(const nlohmann::json& manifest, const std::vector<ZipEntry>& files = {}) {
        std::vector<ZipEntry> entries = {{"mod.json", manifest.dump()}};
        entries.insert(entries.end(), files.begin(), files.end());
        make_zip(dir / "mods" / (manifest["id"].get<std::string>() + ".tkm"), entries);
    }

    // Scans and enables every mod.
    void scan() {
        ::testing::internal::CaptureStdout();
        const auto failures = context.scan_mod_folder(dir / "mods");
        ::testing::internal::GetCapturedStdout();
        // Reported without stopping, so the mods that did open are still enabled below.
        for (const auto& failure : failures) {
            ADD_FAILURE() << failure.mod_path << ": " << failure.error_param;
        }
        for (const auto& [id, index] : context.opened_mods_by_id) {
            context.enable_mod(id, true, false);
        }
    }
    // Loads the opened mods; the standard output in out.
    std::vector<mods::ModLoadErrorDetails> load(std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        // A marker value, so that a test can tell whether load_mods wrote the amount of memory
        // used.
        ram_used = 0xDEAD;
        auto errors = context.load_mods(entry, "", rdram, load_address, ram_used);
        // Fetched even when nobody wants the text, since this call is also what ends the capture.
        const std::string text = ::testing::internal::GetCapturedStdout();
        if (out != nullptr) {
            *out = text;
        }
        return errors;
    }

    // Throws for an id that was not opened.
    mods::ModHandle& mod(const char* id) { return context.opened_mods[context.opened_mods_by_id.at(id)]; }

    // Declared first because dir is computed from it. Members are destroyed in reverse order, so
    // the folder outlives the mod context.
    jorvo_test::TempFolder temp{"jorvo_mod_loading"};
    fs::path dir = fs::canonical(temp.path());
    mods::ModContext context;
    tolvak::GameEntry entry;
    tolvak::GuestMemory memory;
    std::uint8_t* rdram = nullptr;
    std::uint32_t ram_used = 0;
    void* game_library = nullptr;
    tolvak_func_t game_add_one = nullptr;
    tolvak_func_t game_double = nullptr;
    FuncEntry funcs[2]{};
    SectionTableEntry sections[1]{};
    int overlay_table[1] = {0};
};

} // namespace mod_test
