// Fuzz target: a mod's symbol file ("mod_syms.bin") read against a fixed
// 64 KiB mod binary and two game sections, as a mod the player installs.
// With JORVO_FUZZ_WRITE_SEEDS set, the program instead writes two symbol
// files to the folder given last and ends: an empty context's, and one with
// sections, relocations, functions, imports, events, replacements, callbacks
// and hooks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <N64Tolvak/mod_symbols.hpp>

#include "jorvo_test/fuzz_seeds.hpp"

namespace {

const std::vector<uint8_t>& binary() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> pattern(0x10000);
        for (size_t i = 0; i < pattern.size(); i++) {
            pattern[i] = uint8_t(i * 7 + 1);
        }
        return pattern;
    }();
    return bytes;
}

N64Tolvak::Context fullContext() {
    N64Tolvak::Context c;
    for (uint32_t i = 0; i < 2; i++) {
        N64Tolvak::Section section;
        section.rom_addr = 0x40 * i;
        section.ram_addr = 0x80100000 + 0x100000 * i;
        section.size = 0x40;
        section.bss_size = 0x10 * i;
        section.fixed_address = section.globally_loaded = i == 1;
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        c.sections.push_back(section);
    }
    c.sections[0].relocs = {{0x80100000, 0x20, 0, 1, 5, false},
                            {0x80100004, 0, 1, N64Tolvak::import_section, 4, true},
                            {0x80100008, 0, 0, N64Tolvak::event_section, 4, true},
                            {0x8010000C, 0x88, 0, 1, 6, true}};
    for (const auto& [section, offset, words] :
         {std::tuple<uint16_t, uint32_t, size_t>{0, 0, 4}, {0, 0x10, 12}, {1, 0, 16}}) {
        N64Tolvak::Function function;
        function.vram = c.sections[section].ram_addr + offset;
        function.rom = c.sections[section].rom_addr + offset;
        function.section_index = section;
        function.words.resize(words);
        std::memcpy(function.words.data(), binary().data() + function.rom, 4 * words);
        c.function_indices_by_vram[function.vram].push_back(c.functions.size());
        c.functions.push_back(function);
    }
    c.functions[1].name = "exported";
    c.exported_functions = {1};
    c.dependency_names = {"*", "other"};
    c.dependency_indices = {{"*", 0}, {"other", 1}};
    c.dependency_event_indices.resize(2);
    c.import_indices.resize(2);
    c.import_indices[1]["a"] = 0;
    c.import_symbols.push_back({{"a", N64Tolvak::import_section, 0, true}, 1});
    c.dependency_events.push_back({0, "started"});
    c.dependency_event_indices[0]["started"] = 0;
    c.replacements = {{2, 0x1000, 0x80001000, 1}};
    c.callbacks = {{0, 0}};
    c.add_event_symbol("mine");
    c.hooks = {{0, 0x2000, 0x80002000, 1}};
    return c;
}

void writeSeed(const std::string& path, const N64Tolvak::Context& context) {
    const std::vector<uint8_t> bytes = N64Tolvak::symbols_to_bin_v1(context);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    jorvo_test::write_fuzz_seeds_if_asked(*argc, *argv, [](const std::string& folder) {
        writeSeed(folder + "/empty.bin", N64Tolvak::Context{});
        writeSeed(folder + "/full.bin", fullContext());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unordered_map<uint32_t, uint16_t> sections = {{0x1000, 0}, {0x2000, 7}};
    N64Tolvak::Context context;
    N64Tolvak::parse_mod_symbols(std::span<const uint8_t>(data, size), binary(), sections, context);
    return 0;
}
