// A linked fixture program as one vavureiler context: its text as one
// section at its address, every function symbol a function named prefix +
// its symbol name, and the whole image as the code image (jump tables are
// read from it).
#pragma once

#include <cstring>
#include <string>

#include <N64Tolvak/context.hpp>

#include "elf_image.hpp"

namespace n64tolvak_test {

inline N64Tolvak::Context context_from_elf(const ElfImage& elf, const std::string& prefix = {}) {
    N64Tolvak::Context context;
    N64Tolvak::Section section;
    section.ram_addr = elf.text_start;
    section.rom_addr = elf.text_start - image_base;
    section.size = static_cast<std::uint32_t>(elf.image.size()) - section.rom_addr;
    section.name = ".text";
    context.sections.push_back(section);
    context.section_function_indices.emplace_back();
    context.code_image = elf.image;
    for (const ElfFunction& symbol : elf.functions) {
        N64Tolvak::Function func;
        func.vram = symbol.vram;
        func.rom = symbol.vram - image_base;
        func.name = prefix + symbol.name;
        func.words.resize(symbol.size / 4);
        std::memcpy(func.words.data(), elf.image.data() + func.rom, func.words.size() * 4);
        context.function_indices_by_vram[func.vram].push_back(context.functions.size());
        context.section_function_indices[0].push_back(context.functions.size());
        context.functions.push_back(std::move(func));
    }
    return context;
}

} // namespace n64tolvak_test
