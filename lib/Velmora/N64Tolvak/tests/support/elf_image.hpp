// A 32-bit big-endian MIPS ELF executable as the tests see it: the loaded
// bytes as one flat image from KSEG0's base, and the function symbols.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace n64tolvak_test {

inline constexpr std::uint32_t image_base = 0x80000000;

struct ElfFunction {
    std::string name;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
};

struct ElfImage {
    // Bytes in stored (big-endian) order; image[i] is guest address
    // image_base + i.
    std::vector<std::uint8_t> image;
    std::vector<ElfFunction> functions; // by address
    std::uint32_t text_start = 0;
    std::uint32_t text_end = 0;
};

inline std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
    if (at + 4 > d.size()) {
        throw std::runtime_error("ELF read past the end");
    }
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           std::uint32_t{d[at + 3]};
}

inline std::uint16_t be16(const std::vector<std::uint8_t>& d, std::size_t at) {
    if (at + 2 > d.size()) {
        throw std::runtime_error("ELF read past the end");
    }
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

inline ElfImage read_elf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 52 ||
        std::memcmp(d.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        d[4] != 1 || d[5] != 2) {
        throw std::runtime_error("not a 32-bit big-endian ELF file: " + path);
    }
    const std::uint32_t shoff = be32(d, 0x20);
    const std::uint16_t shentsize = be16(d, 0x2E);
    const std::uint16_t shnum = be16(d, 0x30);
    const std::uint16_t shstrndx = be16(d, 0x32);
    struct Shdr {
        std::uint32_t name, type, flags, addr, offset, size, link;
    };
    std::vector<Shdr> sections;
    for (std::uint16_t i = 0; i < shnum; i++) {
        const std::size_t at = shoff + std::size_t{i} * shentsize;
        sections.push_back({be32(d, at), be32(d, at + 4), be32(d, at + 8), be32(d, at + 12), be32(d, at + 16),
                            be32(d, at + 20), be32(d, at + 24)});
    }
    const auto section_name = [&](const Shdr& s) {
        const std::size_t at = sections.at(shstrndx).offset + s.name;
        return std::string(reinterpret_cast<const char*>(d.data() + at));
    };

    ElfImage elf;
    std::uint32_t end = image_base;
    constexpr std::uint32_t shf_alloc = 2;
    for (const Shdr& s : sections) {
        if ((s.flags & shf_alloc) != 0 && s.addr >= image_base && s.size != 0) {
            end = std::max(end, s.addr + s.size);
        }
    }
    elf.image.assign(end - image_base, 0);
    constexpr std::uint32_t sht_progbits = 1;
    constexpr std::uint32_t sht_symtab = 2;
    for (const Shdr& s : sections) {
        if ((s.flags & shf_alloc) != 0 && s.addr >= image_base && s.type == sht_progbits) {
            if (std::size_t{s.offset} + s.size > d.size()) {
                throw std::runtime_error("section outside the file");
            }
            std::copy_n(d.begin() + s.offset, s.size, elf.image.begin() + (s.addr - image_base));
        }
        if (section_name(s) == ".text") {
            elf.text_start = s.addr;
            elf.text_end = s.addr + s.size;
        }
    }
    for (const Shdr& s : sections) {
        if (s.type != sht_symtab) {
            continue;
        }
        const Shdr& strtab = sections.at(s.link);
        for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
            const std::uint32_t value = be32(d, at + 4);
            const std::uint32_t size = be32(d, at + 8);
            const std::uint8_t info = d.at(at + 12);
            if ((info & 0xF) == 2 && size != 0) { // STT_FUNC
                const char* name = reinterpret_cast<const char*>(d.data() + strtab.offset + be32(d, at));
                elf.functions.push_back({name, value, size});
            }
        }
    }
    std::sort(elf.functions.begin(), elf.functions.end(),
              [](const ElfFunction& a, const ElfFunction& b) { return a.vram < b.vram; });
    return elf;
}

} // namespace n64tolvak_test
