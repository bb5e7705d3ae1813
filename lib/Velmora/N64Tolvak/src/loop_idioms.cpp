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
    idiom.src = {{source}, load.signed_immediate()};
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
            idiom.dst = {{dest}, 1 + slot.signed_immediate()};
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
            idiom.dst = {{dest}, in[head + 2].signed_immediate()};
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
            idiom.dst = {{source, distance}, slot.signed_immediate()};
            idiom.advanced = {source};
            return idiom;
        }
    }
    return std::nullopt;
}

// The match copy of a decompressor, counted by an index from a base, its
// source a distance behind its destination:
//   head: subu t, k, d; addu t, b, t; lbu x, o1(t); addu u, b, k;
//   addiu k, k, 1; sltu c, k, n; bnez c, head; sb x, o2(u)
// (c may be t).
std::optional<LoopIdiom> index_copy_loop(std::span<const Instruction> in, std::size_t head) {
    if (head + 8 > in.size()) {
        return std::nullopt;
    }
    const Instruction& behind = in[head];
    const Instruction& source = in[head + 1];
    const Instruction& load = in[head + 2];
    const Instruction& dest = in[head + 3];
    const Instruction& below = in[head + 5];
    const Instruction& back = in[head + 6];
    const Instruction& store = in[head + 7];
    if (behind.id() != Id::subu || source.id() != Id::addu || load.id() != Id::lbu || dest.id() != Id::addu ||
        below.id() != Id::sltu || back.id() != Id::bne || store.id() != Id::sb) {
        return std::nullopt;
    }
    const int temporary = behind.rd();
    const int counter = behind.rs();
    const int distance = behind.rt();
    const int condition = below.rd();
    const int bound = below.rt();
    const int value = load.rt();
    const int address = dest.rd();
    const int base = source.rs() == temporary ? source.rt() : source.rs();
    int other = 0;
    if (source.rd() != temporary || !(source.rs() == temporary || source.rt() == temporary) || load.rs() != temporary ||
        !((dest.rs() == base && dest.rt() == counter) || (dest.rs() == counter && dest.rt() == base)) ||
        !is_increment(in[head + 4], counter, 1) || below.rs() != counter ||
        !compares(back, Id::bne, condition, behind.vram(), other) || other != 0 || store.rs() != address ||
        store.rt() != value || !distinct({temporary, counter, distance, base, value, address, bound}) ||
        (condition != temporary && !distinct({condition, counter, distance, base, value, address, bound}))) {
        return std::nullopt;
    }
    LoopIdiom idiom;
    idiom.kind = LoopIdiom::Kind::CopyBytes;
    idiom.counter = counter;
    idiom.bound = bound;
    idiom.below = true;
    idiom.dst = {{base, counter}, store.signed_immediate()};
    idiom.src = {{base, counter}, load.signed_immediate(), {distance}};
    idiom.advanced = {counter};
    idiom.first = head;
    idiom.last = head + 7;
    return idiom;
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
    idiom.dst = {{pointer}, width + store.signed_immediate()};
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
    idiom.dst = {{pointer}, first_load.signed_immediate()};
    idiom.src = {{base, index}, second_load.signed_immediate()};
    idiom.advanced = {index, pointer};
    idiom.first = head - 3;
    idiom.last = head + 4;
    return idiom;
}

// The match search of a compressor, ended by a length limit and a greatest
// length, entered at its second half:
//   back: beq m, e1, out; addiu x, x, 1; beql m, e2, out2; (any);
//   head: addu v, p, m; addu v, q, v; addu w, r, m; lbu t, o1(v); lbu v, o2(w);
//   beql t, v, back; addiu m, m, 1
// x counts along with m. The instruction in the second exit's delay slot
// runs only as the loop leaves.
std::optional<LoopIdiom> match_loop(std::span<const Instruction> in, std::size_t head) {
    if (head < 4 || head + 7 > in.size()) {
        return std::nullopt;
    }
    const Instruction& back_step = in[head + 6];
    const int match = back_step.rt();
    if (!is_increment(back_step, match, 1)) {
        return std::nullopt;
    }
    // A sum of two registers into dest with one of them given: the other.
    const auto sum = [](const Instruction& add, int dest, int given, int& other) {
        if (add.id() != Id::addu || add.rd() != dest || (add.rs() != given && add.rt() != given)) {
            return false;
        }
        other = add.rs() == given ? add.rt() : add.rs();
        return true;
    };
    const Instruction& first_load = in[head + 3];
    const Instruction& second_load = in[head + 4];
    const int value = in[head].rd();
    const int other_address = in[head + 2].rd();
    const int loaded = first_load.rt();
    const std::uint32_t back = in[head - 4].vram();
    int first_bound = 0;
    int second_bound = 0;
    int partner = 0;
    int offset_base = 0;
    int base = 0;
    int other_base = 0;
    const int counted = in[head - 3].rt();
    if (!compares(in[head - 4], Id::beq, match, in[head - 4].target(), first_bound) ||
        !is_increment(in[head - 3], counted, 1) ||
        !compares(in[head - 2], Id::beql, match, in[head - 2].target(), second_bound) ||
        !sum(in[head], value, match, offset_base) || !sum(in[head + 1], value, value, base) ||
        !sum(in[head + 2], other_address, match, other_base) || first_load.id() != Id::lbu ||
        first_load.rs() != value || second_load.id() != Id::lbu || second_load.rs() != other_address ||
        second_load.rt() != value || !compares(in[head + 5], Id::beql, loaded, back, partner) || partner != value ||
        !distinct({match, counted, value, other_address, loaded})) {
        return std::nullopt;
    }
    // What the loop writes is none of what it only reads.
    for (const int read : {first_bound, second_bound, offset_base, base, other_base}) {
        if (read == 0 || read == match || read == counted || read == value || read == other_address || read == loaded) {
            return std::nullopt;
        }
    }
    LoopIdiom idiom;
    idiom.kind = LoopIdiom::Kind::CompareBytes;
    idiom.counter = match;
    idiom.bound = first_bound;
    idiom.second_bound = second_bound;
    idiom.dst = {{base, offset_base, match}, first_load.signed_immediate()};
    idiom.src = {{other_base, match}, second_load.signed_immediate()};
    idiom.advanced = {match, counted};
    idiom.first = head - 4;
    idiom.last = head + 6;
    return idiom;
}

// Whether instr is the three-register operation id writing dest from dest
// and operand, in either order.
bool accumulates(const Instruction& instr, Id id, int dest, int operand) {
    return instr.id() == id && instr.rd() == dest &&
           ((instr.rs() == dest && instr.rt() == operand) || (instr.rs() == operand && instr.rt() == dest));
}

// Whether two buffers hold the same bytes, as one flag:
//   head: lbu x, ox(pa); lbu y, oy(pb); addiu c, c, 1; xor y, y, x;
//   sltiu y, y, 1; sltu x, c, n; and f, f, y; addiu pb, pb, 1;
//   bnez x, head; addiu pa, pa, 1
std::optional<LoopIdiom> all_equal_loop(std::span<const Instruction> in, std::size_t head) {
    if (head + 10 > in.size()) {
        return std::nullopt;
    }
    const Instruction& first_load = in[head];
    const Instruction& second_load = in[head + 1];
    const int first = first_load.rt();
    const int second = second_load.rt();
    const int first_pointer = first_load.rs();
    const int second_pointer = second_load.rs();
    const int counter = in[head + 2].rt();
    const Instruction& below = in[head + 5];
    const int flag = in[head + 6].rd();
    const Instruction& back = in[head + 8];
    if (first_load.id() != Id::lbu || second_load.id() != Id::lbu || !is_increment(in[head + 2], counter, 1) ||
        !accumulates(in[head + 3], Id::xor_, second, first) || in[head + 4].id() != Id::sltiu ||
        in[head + 4].rt() != second || in[head + 4].rs() != second || in[head + 4].signed_immediate() != 1 ||
        below.id() != Id::sltu || below.rd() != first || below.rs() != counter ||
        !accumulates(in[head + 6], Id::and_, flag, second) || !is_increment(in[head + 7], second_pointer, 1) ||
        back.id() != Id::bne || back.rs() != first || back.rt() != 0 || back.target() != first_load.vram() ||
        !is_increment(in[head + 9], first_pointer, 1)) {
        return std::nullopt;
    }
    const int bound = below.rt();
    if (!distinct({first, second, first_pointer, second_pointer, counter, flag, bound})) {
        return std::nullopt;
    }
    LoopIdiom idiom;
    idiom.kind = LoopIdiom::Kind::AllEqualBytes;
    idiom.counter = counter;
    idiom.bound = bound;
    idiom.below = true;
    idiom.flag = flag;
    idiom.dst = {{first_pointer}, first_load.signed_immediate()};
    idiom.src = {{second_pointer}, second_load.signed_immediate()};
    idiom.advanced = {counter, second_pointer, first_pointer};
    idiom.first = head;
    idiom.last = head + 9;
    return idiom;
}

} // namespace

std::optional<LoopIdiom> recognise_loop_idiom(std::span<const Instruction> instructions, std::size_t head) {
    for (const auto form : {copy_loop, index_copy_loop, fill_loop, compare_loop, match_loop, all_equal_loop}) {
        if (std::optional<LoopIdiom> idiom = form(instructions, head)) {
            return idiom;
        }
    }
    return std::nullopt;
}

} // namespace N64Tolvak
