/*
 * Finds the jump tables of a decoded function by following register contents through its
 * instructions in text order, without following branches. A load through a table address plus an
 * index marks its destination register, and a jr through a marked register records a table; marks
 * survive spills to the stack and plain register moves. Tables reached through the GOT are
 * recorded as offsets and get their real address after the scan. The tables are then sorted by
 * address, because a table's entries are read from the image up to the start of the next one.
 */
#include <N64Tolvak/analysis.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace N64Tolvak {

namespace {

// What the scan knows about one register or stack word. A value counts only while its valid flag
// is set, and a default state means nothing is known.
struct RegState {
    std::uint32_t prev_lui = 0;
    std::uint32_t prev_addiu = 0;
    std::uint32_t prev_addu_vram = 0;
    std::uint8_t prev_addend_reg = 0;
    std::uint32_t got_offset = 0;
    bool valid_lui = false;
    bool valid_addiu = false;
    bool valid_addend = false;
    bool valid_got_offset = false;
    std::uint32_t loaded_lw_vram = 0;
    std::uint32_t loaded_addu_vram = 0;
    std::uint32_t loaded_address = 0;
    std::uint8_t loaded_addend_reg = 0;
    // Set when the register came from a table with a known address. For valid_got_loaded,
    // loaded_address is only the load's offset, and got_offset names the GOT entry still to be
    // added.
    bool valid_loaded = false;
    bool valid_got_loaded = false;

    void clear() { *this = RegState{}; }
};

using RegStates = std::array<RegState, 32>;

// Reads the big-endian word of the image at offset; false when it does not
// lie inside the image.
bool read_image_word(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint32_t& out) {
    // Subtracting from the size, rather than adding 4 to offset, keeps a huge offset from wrapping
    // past the check.
    if (offset > image.size() || image.size() - offset < 4) {
        return false;
    }
    out = (std::uint32_t{image[offset]} << 24) | (std::uint32_t{image[offset + 1]} << 16) |
          (std::uint32_t{image[offset + 2]} << 8) | std::uint32_t{image[offset + 3]};
    return true;
}

// The state slot of a word of the stack frame at sp + imm; false (with the
// instruction's message) for an offset that is not a word of the frame.
bool stack_slot(std::string_view mnemonic, std::int32_t imm, std::vector<RegState>& stack_states, std::size_t& slot) {
    const std::string_view direction = mnemonic == "lw" ? "from" : "to";
    if (imm % 4 != 0) {
        fmt::print(stderr, "Invalid alignment on offset for {} {} stack: {}\n", mnemonic, direction, imm);
        return false;
    }
    if (imm < 0) {
        fmt::print(stderr, "Negative offset for {} {} stack: {}\n", mnemonic, direction, imm);
        return false;
    }
    slot = static_cast<std::size_t>(imm / 4);
    // A slot first seen here starts as a default state, so reloading a word that was never stored
    // yields a register with nothing known. Offset 0x10 is slot 4.
    if (slot >= stack_states.size()) {
        stack_states.resize(slot + 1);
    }
    return true;
}

// A register loaded from a table address computed with an addend.
void record_table_load(RegState& dest, const RegState& base, std::uint32_t address, std::uint32_t vram) {
    // Neither loaded flag is set here; the caller sets the one that fits, and got_offset must be
    // filled in after this clear.
    dest.clear();
    dest.loaded_address = address;
    dest.loaded_lw_vram = vram;
    dest.loaded_addu_vram = base.prev_addu_vram;
    dest.loaded_addend_reg = base.prev_addend_reg;
}

// Keeps what is known of the address operand and notes the other operand as the index register,
// which ends up as the table's addend_reg.
void record_addend(RegState& dest, const RegState& source, std::uint32_t vram, int other_reg) {
    dest = source;
    dest.prev_addu_vram = vram;
    dest.prev_addend_reg = static_cast<std::uint8_t>(other_reg);
    dest.valid_addend = true;
}

// Applies one instruction to the register and stack states. False comes only from a stack offset
// that stack_slot rejects, and it ends the whole analysis.
bool analyze_instruction(const Instruction& instr, const Function& func, FunctionStats& stats, RegStates& regs,
                         std::vector<RegState>& stack_states, bool uses_got) {
    (void)func;
    const int rs = instr.rs();
    const int rt = instr.rt();
    const int rd = instr.rd();
    const std::uint16_t imm = instr.immediate();
    const std::int32_t simm = instr.signed_immediate();
    const std::uint32_t vram = instr.vram();

    switch (instr.id()) {
    case InstrId::lui:
        regs[rt].clear();
        regs[rt].prev_lui = static_cast<std::uint32_t>(imm) << 16;
        regs[rt].valid_lui = true;
        break;
    case InstrId::addiu:
        regs[rt] = regs[rs];
        // Only one low half is tracked per address, so a second addiu on the same value makes it
        // unknown.
        if (regs[rt].valid_addiu) {
            regs[rt].clear();
        } else {
            regs[rt].prev_addiu = static_cast<std::uint32_t>(simm);
            regs[rt].valid_addiu = true;
        }
        break;
    case InstrId::addu: {
        const RegState& a = regs[rs];
        const RegState& b = regs[rt];
        // Exactly one operand may hold the address; when both do, neither can be told apart as the
        // index.
        if (a.valid_got_offset != b.valid_got_offset) {
            const bool first = a.valid_got_offset;
            const RegState source = first ? a : b;
            record_addend(regs[rd], source, vram, first ? rt : rs);
        } else if ((rs == abi::gp || rt == abi::gp) && a.valid_got_loaded != b.valid_got_loaded) {
            // Adding gp to an entry loaded from a GOT table keeps the mark, so the jr that follows
            // still finds its table.
            regs[rd] = a.valid_got_loaded ? a : b;
        } else if (a.valid_lui != b.valid_lui) {
            const bool first = a.valid_lui;
            const RegState source = first ? a : b;
            record_addend(regs[rd], source, vram, first ? rt : rs);
        } else if (rs == 0) {
            regs[rd] = regs[rt];
        } else if (rt == 0) {
            regs[rd] = regs[rs];
        } else {
            regs[rd].clear();
        }
        break;
    }
    case InstrId::or_:
    case InstrId::daddu:
        if (rs == 0) {
            regs[rd] = regs[rt];
        } else if (rt == 0) {
            regs[rd] = regs[rs];
        } else {
            regs[rd].clear();
        }
        break;
    case InstrId::lw:
    case InstrId::sw:
        if (rs == abi::sp) {
            std::size_t slot = 0;
            if (!stack_slot(instr.name(), simm, stack_states, slot)) {
                return false;
            }
            if (instr.id() == InstrId::lw) {
                regs[rt] = stack_states[slot];
            } else {
                stack_states[slot] = regs[rt];
            }
        } else if (instr.id() == InstrId::lw) {
            // A copy, since lw may load into its own base register and record_table_load clears
            // the destination before reading the base.
            const RegState base = regs[rs];
            if (base.valid_lui && base.valid_addend) {
                // The low half comes from either an addiu or the load's offset, not both. With lui
                // 0x8010 and a load offset of 0x9000, sign extension gives 0x80100000 - 0x7000 =
                // 0x800F9000.
                if (imm != 0 && base.valid_addiu) {
                    regs[rt].clear();
                } else {
                    const std::uint32_t address =
                        imm == 0 ? base.prev_lui + base.prev_addiu : base.prev_lui + static_cast<std::uint32_t>(simm);
                    record_table_load(regs[rt], base, address, vram);
                    regs[rt].valid_loaded = true;
                }
            } else if (!base.valid_lui && base.valid_got_offset && base.valid_addend) {
                record_table_load(regs[rt], base, imm, vram);
                regs[rt].got_offset = base.got_offset;
                regs[rt].valid_got_loaded = true;
            } else if (rs == abi::gp && uses_got) {
                regs[rt].clear();
                regs[rt].got_offset = imm;
                regs[rt].valid_got_offset = true;
            } else {
                regs[rt].clear();
            }
        }
        break;
    case InstrId::jr:
        // A jump through ra is a return. Any other register without a loaded mark records no table
        // and is not an error here.
        if (rs != abi::ra) {
            const RegState& state = regs[rs];
            if (state.valid_loaded || state.valid_got_loaded) {
                JumpTable table;
                table.vram = state.loaded_address;
                table.addend_reg = state.loaded_addend_reg;
                table.lw_vram = state.loaded_lw_vram;
                table.addu_vram = state.loaded_addu_vram;
                table.jr_vram = vram;
                if (!state.valid_loaded) {
                    table.got_offset = state.got_offset;
                    table.got = true;
                }
                stats.jump_tables.push_back(std::move(table));
            }
        }
        break;
    default:
        // Instructions not modelled above make their destination unknown, so a stale address
        // cannot reach a later jr.
        if (instr.modifies_rd()) {
            regs[rd].clear();
        }
        if (instr.modifies_rt()) {
            regs[rt].clear();
        }
        break;
    }
    // Register 0 never carries a value.
    regs[0].clear();
    return true;
}

} // namespace

// Works on every table in stats, not just those added by this call, so stats should arrive without
// tables. After a false result it may hold tables without entries.
bool analyze_function(const Context& context, const Function& func, const std::vector<Instruction>& instructions,
                      FunctionStats& stats) {
    if (func.section_index >= context.sections.size()) {
        return false;
    }
    const Section& section = context.sections[func.section_index];
    const bool uses_got = section.uses_got;
    RegStates regs{};
    std::vector<RegState> stack_states;

    for (const Instruction& instr : instructions) {
        if (!analyze_instruction(instr, func, stats, regs, stack_states, uses_got)) {
            return false;
        }
    }

    // Image offset of guest address a within this function's image.
    const auto image_offset = [&](std::uint32_t a) -> std::uint64_t {
        // Wraps modulo 2^32 on purpose: with rom 0x1000 and vram 0x80000400, address 0x80000420
        // gives 0x1020.
        return static_cast<std::uint32_t>(func.rom - func.vram + a);
    };

    if (uses_got) {
        for (JumpTable& table : stats.jump_tables) {
            if (!table.got) {
                continue;
            }
            std::uint32_t word = 0;
            const std::uint32_t entry = section.gp_value + table.got_offset;
            if (!read_image_word(context.image(), image_offset(entry), word)) {
                fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                           table.vram, table.jr_vram);
                return false;
            }
            // Until here table.vram held only the load's offset. This must happen before the sort,
            // which needs final addresses.
            table.vram = section.ram_addr + table.vram + word;
        }
    }

    std::sort(stats.jump_tables.begin(), stats.jump_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

    // Computed in 64 bits so that a function near the top of the address space does not get a
    // wrapped end.
    const std::uint64_t func_end = std::uint64_t{func.vram} + 4 * std::uint64_t{func.words.size()};
    for (std::size_t t = 0; t < stats.jump_tables.size(); t++) {
        JumpTable& table = stats.jump_tables[t];
        const std::uint64_t limit = t + 1 < stats.jump_tables.size() ? stats.jump_tables[t + 1].vram : 0xFFFFFFFFull;
        table.rom = func.rom + (table.vram - func.vram);
        table.section_index = func.section_index;
        // A table stores no length: it ends at the next table, at the end of the image or at the
        // first word outside the function. For 0x40 words at 0x80001000, the word 0x80001100 ends
        // it.
        for (std::uint64_t a = table.vram; a < limit; a += 4) {
            std::uint32_t w = 0;
            if (!read_image_word(context.image(), image_offset(static_cast<std::uint32_t>(a)), w)) {
                break;
            }
            if (table.got && uses_got) {
                // GOT table entries are relative to gp, matching the addu with gp that the code
                // does before its jr.
                w += section.gp_value;
            }
            if (w < func.vram || w >= func_end) {
                break;
            }
            table.entries.push_back(w);
        }
        if (table.entries.empty()) {
            fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n", table.vram,
                       table.jr_vram);
            return false;
        }
    }
    return true;
}

} // namespace N64Tolvak
