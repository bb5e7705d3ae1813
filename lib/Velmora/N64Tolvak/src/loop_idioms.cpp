#include "loop_idioms.hpp"

#include <algorithm>
#include <initializer_list>

namespace N64Tolvak {

namespace {

using Id = InstrId;

// Whether the registers are all different and none is register 0.
bool distinct(std::initializer_list<int> registers) {
    std::uint32_t seen = 1;
    for (const int reg : registers) {
        if (((seen >> reg) & 1u) != 0) {
            return false;
        }
        seen |= 1u << reg;
    }
    return true;
}

bool is_increment(const Instruction& instr, int reg, std::int32_t step) {
    return instr.id() == Id::addiu && instr.rt() == reg && instr.rs() == reg && instr.signed_immediate() == step;
}

// A branch of the given kind to target that compares reg with some other
// register (in either order), whose number goes to other.
bool compares(const Instruction& instr, Id id, int reg, std::uint32_t target, int& other) {
    if (instr.id() != id || instr.target() != target) {
        return false;
    }
    if (instr.rs() == reg) {
        other = instr.rt();
    } else if (instr.rt() == reg) {
        other = instr.rs();
    } else {
        return false;
    }
    return true;
}

// Copies: a byte load at the head, its store, the increments and the
// backward branch with its delay slot.
std::optional<LoopIdiom> copy_loop(std::span<const Instruction> in, std::size_t head) {
    if (head + 5 > in.size()) {
        return std::nullopt;
    }
    const Instruction& load = in[head];
    if (load.id() != Id::lbu) {
        return std::nullopt;
    }
    const std::uint32_t target = load.vram();
    const int source = load.rs();
    const int temporary = load.rt();
    LoopIdiom idiom;
    idiom.kind = LoopIdiom::Kind::CopyBytes;
    idiom.first = head;
    idiom.last = head + 4;
    idiom.src = {source, 0, load.signed_immediate()};
    const Instruction& slot = in[head + 4];
    int bound = 0;

    // lbu t, o1(s); addiu d, d, 1; addiu s, s, 1; bne d, e; sb t, o2(d)
    if (in[head + 1].id() == Id::addiu && is_increment(in[head + 1], in[head + 1].rt(), 1) &&
        is_increment(in[head + 2], source, 1)) {
        const int dest = in[head + 1].rt();
        if (compares(in[head + 3], Id::bne, dest, target, bound) && slot.id() == Id::sb && slot.rs() == dest &&
            slot.rt() == temporary && distinct({temporary, source, dest, bound})) {
            idiom.counter = dest;
            idiom.bound = bound;
            idiom.dst = {dest, 0, 1 + slot.signed_immediate()};
            idiom.advanced = {dest, source};
            return idiom;
        }
        return std::nullopt;
    }
    // lbu t, o1(s); addiu s, s, 1; sb t, o2(d); bne s, e; addiu d, d, 1
    if (is_increment(in[head + 1], source, 1) && in[head + 2].id() == Id::sb && in[head + 2].rt() == temporary) {
        const int dest = in[head + 2].rs();
        if (compares(in[head + 3], Id::bne, source, target, bound) && is_increment(slot, dest, 1) &&
            distinct({temporary, source, dest, bound})) {
            idiom.counter = source;
            idiom.bound = bound;
            idiom.dst = {dest, 0, in[head + 2].signed_immediate()};
            idiom.advanced = {source, dest};
            return idiom;
        }
        return std::nullopt;
    }
    // lbu t, o1(s); addu d, s, k; addiu s, s, 1; bne s, e; sb t, o2(d)
    const Instruction& add = in[head + 1];
    if (add.id() == Id::addu && (add.rs() == source || add.rt() == source) && is_increment(in[head + 2], source, 1)) {
        const int dest = add.rd();
        const int distance = add.rs() == source ? add.rt() : add.rs();
        if (compares(in[head + 3], Id::bne, source, target, bound) && slot.id() == Id::sb && slot.rs() == dest &&
            slot.rt() == temporary && distinct({temporary, source, dest, distance, bound})) {
            idiom.counter = source;
            idiom.bound = bound;
            idiom.dst = {source, distance, slot.signed_immediate()};
            idiom.advanced = {source};
            return idiom;
        }
    }
    return std::nullopt;
}

// Fills: addiu p, p, w; bne(l) p, e; sb/sh v, o(p) with w the store's width.
std::optional<LoopIdiom> fill_loop(std::span<const Instruction> in, std::size_t head) {
    if (head + 3 > in.size()) {
        return std::nullopt;
    }
    const Instruction& store = in[head + 2];
    const std::int32_t width = store.id() == Id::sb ? 1 : store.id() == Id::sh ? 2 : 0;
    const int pointer = in[head].rt();
    int bound = 0;
    if (width == 0 || !is_increment(in[head], pointer, width) || store.rs() != pointer ||
        !(compares(in[head + 1], Id::bne, pointer, in[head].vram(), bound) ||
          compares(in[head + 1], Id::bnel, pointer, in[head].vram(), bound)) ||
        !distinct({pointer, bound}) || store.rt() == pointer || store.rt() == bound) {
        return std::nullopt;
    }
    LoopIdiom idiom;
    idiom.kind = width == 1 ? LoopIdiom::Kind::FillBytes : LoopIdiom::Kind::FillHalfwords;
    idiom.counter = pointer;
    idiom.bound = bound;
    idiom.step = static_cast<std::uint32_t>(width);
    idiom.dst = {pointer, 0, width + store.signed_immediate()};
    idiom.value = store.rt();
    idiom.advanced = {pointer};
    idiom.first = head;
    idiom.last = head + 2;
    return idiom;
}

// The compare loop entered at its second half:
//   addiu i, i, 1; beq i, e, out; nop;
//   head: addu v, a, i; lbu u, o1(p); lbu v, o2(v); beq v, u, back; addiu p, p, 1
std::optional<LoopIdiom> compare_loop(std::span<const Instruction> in, std::size_t head) {
    if (head < 3 || head + 5 > in.size()) {
        return std::nullopt;
    }
    const Instruction& add = in[head];
    const Instruction& first_load = in[head + 1];
    const Instruction& second_load = in[head + 2];
    const Instruction& step = in[head - 3];
    if (add.id() != Id::addu || first_load.id() != Id::lbu || second_load.id() != Id::lbu ||
        in[head - 1].id() != Id::nop || step.id() != Id::addiu) {
        return std::nullopt;
    }
    const int index = step.rt();
    const int value = add.rd();
    if (!(add.rs() == index || add.rt() == index) || !is_increment(step, index, 1)) {
        return std::nullopt;
    }
    const int base = add.rs() == index ? add.rt() : add.rs();
    const int pointer = first_load.rs();
    const int loaded = first_load.rt();
    int bound = 0;
    int other = 0;
    if (in[head - 2].id() != Id::beq || !compares(in[head - 2], Id::beq, index, in[head - 2].target(), bound) ||
        second_load.rs() != value || second_load.rt() != value ||
        !compares(in[head + 3], Id::beq, value, step.vram(), other) || other != loaded ||
        !is_increment(in[head + 4], pointer, 1) || !distinct({index, bound, value, base, loaded, pointer})) {
        return std::nullopt;
    }
    LoopIdiom idiom;
    idiom.kind = LoopIdiom::Kind::CompareBytes;
    idiom.counter = index;
    idiom.bound = bound;
    idiom.dst = {pointer, 0, first_load.signed_immediate()};
    idiom.src = {base, index, second_load.signed_immediate()};
    idiom.advanced = {index, pointer};
    idiom.first = head - 3;
    idiom.last = head + 4;
    return idiom;
}

} // namespace

std::optional<LoopIdiom> recognise_loop_idiom(std::span<const Instruction> instructions, std::size_t head) {
    for (const auto form : {copy_loop, fill_loop, compare_loop}) {
        if (std::optional<LoopIdiom> idiom = form(instructions, head)) {
            return idiom;
        }
    }
    return std::nullopt;
}

} // namespace N64Tolvak
