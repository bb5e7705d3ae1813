// A mod's binary and a symbol context as a mod's would be: what the symbol
// file tests write and read back, and what the symbol file fuzz target is
// seeded with.
#pragma once

#include <N64Tolvak/mod_symbols.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mod_context {

// A binary of `size` bytes in a pattern with no repeats over 256 bytes.
inline std::vector<std::uint8_t> binary_of(std::size_t size) {
    std::vector<std::uint8_t> binary(size);
    for (std::size_t i = 0; i < size; i++) {
        binary[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return binary;
}

// Two sections (the second at a fixed address) with relocations of every
// kind, three functions whose words are read from `binary` (at least 0x80
// bytes), an export, imports of "a" and "b", a dependency's event, a
// replacement, a callback, two events of its own and a hook.
inline N64Tolvak::Context full(const std::vector<std::uint8_t>& binary) {
    N64Tolvak::Context c;
    for (std::uint32_t i = 0; i < 2; i++) {
        N64Tolvak::Section section;
        section.rom_addr = 0x40 * i;
        section.ram_addr = 0x80100000 + 0x100000 * i;
        section.size = 0x40;
        section.bss_size = 0x10 * i;
        section.fixed_address = section.globally_loaded = i == 1;
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        c.sections.push_back(section);
        c.section_function_indices.emplace_back();
    }
    c.sections[0].relocs = {{0x80100000, 0x20, 0, 1, 5, false},
                            {0x80100004, 0, 1, N64Tolvak::import_section, 4, true},
                            {0x80100008, 0, 0, N64Tolvak::event_section, 4, true},
                            {0x8010000C, 0x88, 0, 1, 6, true}};
    const auto add_function = [&](std::uint16_t section, std::uint32_t offset, std::size_t words) {
        N64Tolvak::Function func;
        func.vram = c.sections[section].ram_addr + offset;
        func.rom = c.sections[section].rom_addr + offset;
        func.section_index = section;
        func.words.resize(words);
        std::memcpy(func.words.data(), binary.data() + func.rom, 4 * words);
        c.function_indices_by_vram[func.vram].push_back(c.functions.size());
        c.section_function_indices[section].push_back(c.functions.size());
        c.functions.push_back(func);
    };
    add_function(0, 0, 4);
    add_function(0, 0x10, 12);
    add_function(1, 0, 16);
    c.functions[1].name = "exported";
    c.exported_functions = {1};
    c.dependency_names = {"*", "other"};
    c.dependency_indices = {{"*", 0}, {"other", 1}};
    c.dependency_event_indices.resize(2);
    c.import_indices.resize(2);
    for (const char* name : {"a", "b"}) {
        c.import_indices[1][name] = c.import_symbols.size();
        c.import_symbols.push_back({{name, N64Tolvak::import_section, 0, true}, 1});
    }
    c.dependency_events.push_back({0, "started"});
    c.dependency_event_indices[0]["started"] = 0;
    c.replacements = {{2, 0x1000, 0x80001000, 1}};
    c.callbacks = {{0, 0}};
    c.add_event_symbol("mine");
    c.add_event_symbol("yours");
    c.hooks = {{0, 0x2000, 0x80002000, 1}};
    return c;
}

} // namespace mod_context
