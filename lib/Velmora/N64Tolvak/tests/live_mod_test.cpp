// Linking a live image: a mod built with the MIPS cross compiler (linked
// with its relocations kept), described as a vavureiler context, written as
// a symbol file and read back, vavureiled, laid out in guest memory at
// another address than it was linked at, and linked to host functions, the
// way the mod manager loads a mod. Expected values follow from the mod's C
// source.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <N64Tolvak/live_generator.hpp>
#include <N64Tolvak/mod_symbols.hpp>
#include <N64Tolvak/shim_function.hpp>

#include "elf_image.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

using namespace N64Tolvak;
using n64tolvak_test::be16;
using n64tolvak_test::be32;

constexpr std::uint32_t game_section_vrom = 0x1000;
// Where the game function the mod calls lies in its section.
const std::map<std::string, std::uint32_t> game_functions = {{"game_add", 0x40}};

// The mod as the mod tool would describe it: its allocated sections in file
// order, its functions, and every relocation with the target it names.
struct ModImage {
    Context context;
    std::vector<std::uint8_t> binary;
    std::map<std::uint32_t, std::string> names; // function names by link address
};

ModImage describe_mod(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Shdr {
        std::uint32_t name, type, flags, addr, offset, size, link, info;
    };
    std::vector<Shdr> shdrs;
    const std::uint32_t shoff = be32(d, 0x20);
    for (std::uint16_t i = 0; i < be16(d, 0x30); i++) {
        const std::size_t at = shoff + std::size_t{i} * be16(d, 0x2E);
        shdrs.push_back({be32(d, at), be32(d, at + 4), be32(d, at + 8), be32(d, at + 12), be32(d, at + 16),
                         be32(d, at + 20), be32(d, at + 24), be32(d, at + 28)});
    }
    constexpr std::uint32_t sht_symtab = 2, sht_rel = 9, sht_nobits = 8, shf_alloc = 2;
    ModImage mod;
    Context& context = mod.context;
    std::map<std::uint32_t, std::uint16_t> mod_section_of; // ELF index to mod section
    for (std::uint32_t i = 0; i < shdrs.size(); i++) {
        const Shdr& s = shdrs[i];
        if ((s.flags & shf_alloc) == 0 || s.addr == 0) {
            continue;
        }
        Section section;
        section.ram_addr = s.addr;
        section.rom_addr = static_cast<std::uint32_t>(mod.binary.size());
        section.relocatable = true;
        if (s.type == sht_nobits) {
            section.bss_size = s.size;
        } else {
            section.size = s.size;
            mod.binary.insert(mod.binary.end(), d.begin() + s.offset, d.begin() + s.offset + s.size);
        }
        mod_section_of[i] = static_cast<std::uint16_t>(context.sections.size());
        context.sections.push_back(section);
        context.section_function_indices.emplace_back();
    }
    const auto section_at = [&](std::uint32_t address) {
        for (std::uint16_t k = 0; k < context.sections.size(); k++) {
            const Section& s = context.sections[k];
            if (address >= s.ram_addr && address < s.ram_addr + s.size + s.bss_size) {
                return k;
            }
        }
        throw std::runtime_error("a relocation outside the mod");
    };
    const auto word_at = [&](std::uint32_t address) {
        const Section& s = context.sections[section_at(address)];
        return be32(mod.binary, s.rom_addr + (address - s.ram_addr));
    };

    struct Symbol {
        std::string name;
        std::uint32_t value;
        std::uint16_t shndx;
    };
    std::vector<Symbol> symbols;
    for (const Shdr& s : shdrs) {
        if (s.type != sht_symtab) {
            continue;
        }
        const Shdr& strtab = shdrs.at(s.link);
        for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
            const std::string name(reinterpret_cast<const char*>(d.data() + strtab.offset + be32(d, at)));
            const std::uint32_t value = be32(d, at + 4);
            const std::uint32_t size = be32(d, at + 8);
            const std::uint16_t shndx = be16(d, at + 14);
            symbols.push_back({name, value, shndx});
            if ((d.at(at + 12) & 0xF) == 2 && size != 0) { // a function
                Function func;
                func.vram = value;
                func.section_index = mod_section_of.at(shndx);
                const Section& section = context.sections[func.section_index];
                func.rom = section.rom_addr + (value - section.ram_addr);
                for (std::uint32_t k = 0; k < size; k += 4) {
                    std::uint32_t word = 0;
                    std::memcpy(&word, mod.binary.data() + func.rom + k, 4);
                    func.words.push_back(word);
                }
                mod.names[value] = name;
                context.section_function_indices[func.section_index].push_back(context.functions.size());
                context.function_indices_by_vram[value].push_back(context.functions.size());
                context.functions.push_back(std::move(func));
            }
        }
    }

    context.dependency_names = {"dep"};
    context.dependency_indices = {{"dep", 0}};
    context.import_indices.emplace_back();
    context.dependency_event_indices.emplace_back();
    context.reference_sections = {{game_section_vrom, true}};
    for (const Shdr& rel : shdrs) {
        if (rel.type != sht_rel) {
            continue;
        }
        Section& section = context.sections[mod_section_of.at(rel.info)];
        std::map<std::uint32_t, std::uint32_t> high_half; // by symbol: the last HI16's immediate
        for (std::uint32_t at = rel.offset; at + 8 <= rel.offset + rel.size; at += 8) {
            const std::uint32_t address = be32(d, at);
            const std::uint32_t info = be32(d, at + 4);
            const Symbol& symbol = symbols.at(info >> 8);
            Reloc reloc;
            reloc.address = address;
            reloc.type = static_cast<std::uint8_t>(info & 0xFF);
            if (symbol.shndx == 0xFFF1) { // outside the mod (an absolute placeholder)
                reloc.is_reference = true;
                if (symbol.name.starts_with("game_")) {
                    reloc.target_section = 0;
                    reloc.target_section_offset = game_functions.at(symbol.name);
                } else if (symbol.name.starts_with("event_")) {
                    reloc.target_section = event_section;
                    reloc.symbol_index = static_cast<std::uint32_t>(context.event_symbols.size());
                    context.add_event_symbol(symbol.name);
                } else {
                    reloc.target_section = import_section;
                    auto [entry, added] =
                        context.import_indices[0].try_emplace(symbol.name, context.import_symbols.size());
                    if (added) {
                        context.import_symbols.push_back({{symbol.name, import_section, 0, true}, 0});
                    }
                    reloc.symbol_index = static_cast<std::uint32_t>(entry->second);
                }
            } else {
                // The target's address as the linked code holds it.
                std::uint32_t target = 0;
                const std::uint32_t word = word_at(address);
                switch (reloc.type) {
                case R_MIPS_32: target = word; break;
                case R_MIPS_26: target = (address & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); break;
                case R_MIPS_HI16: {
                    high_half[info >> 8] = word & 0xFFFF;
                    // The low half follows in a later relocation of the same symbol.
                    for (std::uint32_t next = at + 8; next + 8 <= rel.offset + rel.size; next += 8) {
                        if (be32(d, next + 4) == ((info & ~0xFFu) | R_MIPS_LO16)) {
                            target = ((word & 0xFFFF) << 16) +
                                     static_cast<std::uint32_t>(static_cast<std::int16_t>(word_at(be32(d, next))));
                            break;
                        }
                    }
                    break;
                }
                case R_MIPS_LO16:
                    target = (high_half.at(info >> 8) << 16) +
                             static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF));
                    break;
                default: throw std::runtime_error("an unexpected relocation type");
                }
                reloc.target_section = section_at(target);
                reloc.target_section_offset = target - context.sections[reloc.target_section].ram_addr;
            }
            section.relocs.push_back(reloc);
        }
    }
    return mod;
}

struct Host {
    std::vector<std::string> calls;
    std::vector<std::uint32_t> events;
};
Host host;

void game_add(std::uint8_t*, tolvak_context* ctx) {
    host.calls.push_back("game_add");
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 + 100));
}
// dep_scale through a trampoline: x * (low word) + (high word).
void dep_scale(std::uint8_t*, tolvak_context* ctx, std::uintptr_t value) {
    host.calls.push_back("dep_scale");
    const auto scale = static_cast<std::uint32_t>(value);
    const auto add = static_cast<std::uint32_t>(value >> 32);
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx->r4) * scale + add));
}
void record_event(std::uint8_t*, tolvak_context*, std::uint32_t index) { host.events.push_back(index); }
[[noreturn]] void no_break(std::uint32_t) { std::abort(); }
[[noreturn]] void no_switch_error(const char*, std::uint32_t, std::uint32_t) { std::abort(); }

class LiveMod : public ::testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        host = Host{};
    }

    // Copies a section's bytes to a guest address as the mod manager does
    // (byte i to address + i, XOR 3) and records its address.
    void place(const Context& context, const std::vector<std::uint8_t>& binary, std::size_t index,
               std::uint32_t address) {
        const Section& s = context.sections[index];
        for (std::uint32_t i = 0; i < s.size; i++) {
            memory_.rdram()[((address + i) - 0x80000000u) ^ 3] = binary[s.rom_addr + i];
        }
        for (std::uint32_t i = 0; i < s.bss_size; i++) {
            memory_.rdram()[((address + s.size + i) - 0x80000000u) ^ 3] = 0;
        }
        sections_[index] = static_cast<std::int32_t>(address);
    }

    std::uint32_t call(tolvak_func_t f, std::int32_t a0, std::int32_t a1 = 0) {
        tolvak_context ctx{};
        ctx.f_odd = &ctx.f0.u32h;
        ctx.r4 = static_cast<gpr>(a0);
        ctx.r5 = static_cast<gpr>(a1);
        ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80700000));
        f(memory_.rdram(), &ctx);
        return static_cast<std::uint32_t>(ctx.r2);
    }

    tolvak::GuestMemory memory_;
    std::int32_t sections_[8] = {};
};

TEST_F(LiveMod, LoadsLinksAndRunsAMod) {
    const ModImage mod = describe_mod(LIVE_MOD_ELF);
    ASSERT_EQ(mod.context.sections.size(), 3u); // text (with the read-only data), data, bss

    // Written as a symbol file and read back, as a mod ships it.
    const std::vector<std::uint8_t> file = symbols_to_bin_v1(mod.context);
    ASSERT_FALSE(file.empty());
    Context context;
    ASSERT_EQ(parse_mod_symbols(file, mod.binary, {{game_section_vrom, 0}}, context), ModSymbolsResult::Ok);
    // What the mod manager sets after reading a mod's symbols.
    context.relocatable_references = true;
    context.unchecked_reference_symbols = true;
    context.code_image = mod.binary;

    LiveGeneratorInputs inputs;
    inputs.base_event_index = 40;
    inputs.trigger_event = record_event;
    inputs.do_break = no_break;
    inputs.switch_error = no_switch_error;
    inputs.local_section_addresses = sections_;
    LiveGenerator generator(context.functions.size(), inputs);
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        std::ostringstream discarded;
        ASSERT_TRUE(vavureile_function_live(generator, context, i, discarded, {}, true)) << i;
    }
    LiveGeneratorOutput output = generator.finish();
    ASSERT_TRUE(output.good);

    // Sections at 0x80500000 on, each at the next free address rounded to 16
    // plus 1024, and the words of local R_MIPS_32 relocations (the jump
    // table's entries) moved with their targets.
    std::uint32_t next = 0x80500000;
    for (std::size_t i = 0; i < context.sections.size(); i++) {
        place(context, mod.binary, i, next);
        const Section& s = context.sections[i];
        next = (next + s.size + s.bss_size + 15) / 16 * 16 + 1024;
    }
    for (const Section& s : context.sections) {
        for (const Reloc& r : s.relocs) {
            if (r.type == R_MIPS_32 && !r.is_reference) {
                const std::uint32_t at =
                    static_cast<std::uint32_t>(sections_[&s - context.sections.data()]) + (r.address - s.ram_addr);
                std::uint32_t word;
                std::memcpy(&word, memory_.rdram() + (at - 0x80000000u), 4);
                word += static_cast<std::uint32_t>(sections_[r.target_section]) -
                        context.sections[r.target_section].ram_addr;
                std::memcpy(memory_.rdram() + (at - 0x80000000u), &word, 4);
            }
        }
    }

    // Linking: the import through a trampoline with a bound value, the game
    // function by its section and offset.
    ShimFunction shim(dep_scale, 0x0000000700000003ull);
    ASSERT_NE(shim.func, nullptr);
    EXPECT_EQ(output.import_jumps_by_index.count(0), 2u); // two call sites of one import
    output.populate_import_symbol_jumps(0, shim.func);
    ASSERT_EQ(output.num_reference_symbol_jumps(), 1u);
    EXPECT_EQ(output.get_reference_symbol_jump_details(0), (ReferenceJumpDetails{0, 0x40}));
    output.set_reference_symbol_jump(0, game_add);

    std::map<std::string, tolvak_func_t> f;
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        f[mod.names.at(context.functions[i].vram)] = output.functions[i];
    }
    const auto mod_switch = [&](std::int32_t x, std::int32_t y, std::int32_t counter) -> std::int32_t {
        switch (x) {
        case 0: return y * 3 + 1;
        case 1: return y - 7;
        case 2: return y ^ 0x55;
        case 3: return y << 2;
        case 4: return counter + y;
        case 5: return -y;
        default: return -1;
        }
    };
    for (std::int32_t x = -1; x <= 7; x++) {
        EXPECT_EQ(call(f.at("mod_switch"), x, 1000), static_cast<std::uint32_t>(mod_switch(x, 1000, 5))) << x;
    }
    EXPECT_EQ(call(f.at("mod_fib"), 15), 610u);
    EXPECT_EQ(call(f.at("mod_imports"), 10), (10u * 3 + 7) + (11u * 3 + 7));
    EXPECT_EQ(call(f.at("mod_game"), 5), 210u);
    EXPECT_EQ(call(f.at("mod_event"), 5), 6u);
    EXPECT_EQ(host.events, std::vector<std::uint32_t>{40});
    EXPECT_EQ(call(f.at("mod_data"), 3), 8u);
    EXPECT_EQ(call(f.at("mod_data"), 4), 12u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"dep_scale", "dep_scale", "game_add"}));

    // The code's section moves and its row follows: the same code finds the
    // jump table at its new address.
    place(context, mod.binary, 0, 0x80600000);
    for (std::int32_t x = 0; x <= 5; x++) {
        EXPECT_EQ(call(f.at("mod_switch"), x, 77), static_cast<std::uint32_t>(mod_switch(x, 77, 12))) << x;
    }
}

} // namespace
