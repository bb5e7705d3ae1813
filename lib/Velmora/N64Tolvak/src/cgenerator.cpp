#include <N64Tolvak/cgenerator.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <N64Tolvak/vavureilation.hpp>

#include "driver.hpp"
#include "loop_idioms.hpp"

namespace N64Tolvak {

namespace {

using B = BinaryOpType;

// The name of the body a function that reaches odd floating-point registers
// is written in, before the function's name: the runtime's own prefix, which
// no game function carries.
constexpr std::string_view mode_body_prefix = "tolvak_in_mode_";

const std::vector<BinaryOpFields> c_op_fields = [] {
    std::vector<BinaryOpFields> fields(static_cast<std::size_t>(B::False) + 1);
    const auto set = [&](B type, std::string func, std::string infix) {
        fields[static_cast<std::size_t>(type)] = {std::move(func), std::move(infix)};
    };
    set(B::Add32, "ADD32", "");
    set(B::Sub32, "SUB32", "");
    set(B::Add64, "", "+");
    set(B::Sub64, "", "-");
    set(B::AddSingle, "", "+");
    set(B::AddDouble, "", "+");
    set(B::SubSingle, "", "-");
    set(B::SubDouble, "", "-");
    set(B::MulSingle, "MUL_S", "");
    set(B::MulDouble, "MUL_D", "");
    set(B::DivSingle, "DIV_S", "");
    set(B::DivDouble, "DIV_D", "");
    set(B::And, "", "&");
    set(B::Or, "", "|");
    set(B::Nor, "~", "|");
    set(B::Xor, "", "^");
    set(B::Sll32, "S32", "<<");
    set(B::Sll64, "", "<<");
    set(B::Srl32, "S32", ">>");
    set(B::Srl64, "", ">>");
    set(B::Sra32, "S32", ">>");
    set(B::Sra64, "", ">>");
    set(B::Equal, "", "==");
    set(B::NotEqual, "", "!=");
    set(B::Less, "", "<");
    set(B::LessEq, "", "<=");
    set(B::Greater, "", ">");
    set(B::GreaterEq, "", ">=");
    set(B::EqualSingle, "", "==");
    set(B::LessSingle, "", "<");
    set(B::LessEqSingle, "", "<=");
    set(B::EqualDouble, "", "==");
    set(B::LessDouble, "", "<");
    set(B::LessEqDouble, "", "<=");
    set(B::Ld, "LD", "");
    set(B::Lw, "MEM_W", "");
    set(B::Lwu, "MEM_WU", "");
    set(B::Lh, "MEM_H", "");
    set(B::Lhu, "MEM_HU", "");
    set(B::Lb, "MEM_B", "");
    set(B::Lbu, "MEM_BU", "");
    set(B::Ldl, "do_ldl", "");
    set(B::Ldr, "do_ldr", "");
    set(B::Lwl, "do_lwl", "");
    set(B::Lwr, "do_lwr", "");
    set(B::True, "", "");
    set(B::False, "", "");
    return fields;
}();

void unsigned_reloc(const InstructionContext& ctx, std::string& out) {
    const char* prefix = ctx.reloc_tag_as_reference ? "REF_" : "";
    switch (ctx.reloc_type) {
    case R_MIPS_HI16:
        fmt::format_to(std::back_inserter(out), "{}RELOC_HI16({}, {:#X})", prefix, ctx.reloc_section_index,
                       ctx.reloc_target_section_offset);
        break;
    case R_MIPS_LO16:
        fmt::format_to(std::back_inserter(out), "{}RELOC_LO16({}, {:#X})", prefix, ctx.reloc_section_index,
                       ctx.reloc_target_section_offset);
        break;
    default: throw std::runtime_error(fmt::format("Unexpected reloc type {}\n", ctx.reloc_type));
    }
}

// A general register as the destination: register 0 discards what is
// written to it, and "0 = ..." would not be C.
bool is_discarded_output(Operand operand, const InstructionContext& ctx) {
    return (operand == Operand::Rd && ctx.rd == 0) || (operand == Operand::Rt && ctx.rt == 0) ||
           (operand == Operand::Rs && ctx.rs == 0);
}

bool is_memory_load(B type) {
    switch (type) {
    case B::Ld:
    case B::Lw:
    case B::Lwu:
    case B::Lh:
    case B::Lhu:
    case B::Lb:
    case B::Lbu:
    case B::Ldl:
    case B::Ldr:
    case B::Lwl:
    case B::Lwr: return true;
    default: return false;
    }
}

// Whether an operand of a binary operation depends on the low word of its
// register alone.
bool reads_word(B type, const BinaryOperands& operands, std::size_t k) {
    switch (operands.operand_operations[k]) {
    case UnaryOpType::AsS32:
    case UnaryOpType::AsU32:
    case UnaryOpType::CastInt32:
    case UnaryOpType::Mask31:
    case UnaryOpType::Mask63: return true;
    default: break;
    }
    if (type == B::Add32 || type == B::Sub32 || type == B::Sll32 || is_memory_load(type)) {
        return true;
    }
    return type == B::And && operands.operands[1 - k] == Operand::ImmUnsigned16;
}

// The general registers among an instruction's operands.
std::uint32_t operand_registers(const BinaryOperands& operands, const InstructionContext& ctx) {
    std::uint32_t set = 0;
    for (const Operand operand : operands.operands) {
        const int reg = operand == Operand::Rd   ? ctx.rd
                        : operand == Operand::Rs ? ctx.rs
                        : operand == Operand::Rt ? ctx.rt
                                                 : 0;
        set |= reg != 0 ? 1u << reg : 0u;
    }
    return set;
}

// The bits of a register set, in ascending order.
template <typename F>
void for_each_register(std::uint32_t set, F&& f) {
    for (int reg = 0; reg < 32; reg++) {
        if ((set >> reg) & 1u) {
            f(reg);
        }
    }
}

} // namespace

// In the locals form a read is written as a mark ("\x03", the register's
// number, ":", the mark's number, "\x04") that the function's completion
// replaces with the local that holds the register there, widened to 64 bits
// when it is a word local; a write ("\x05" .. "\x06") with the local that
// receives it.
std::string CGenerator::gpr_text(int reg, Use use) const {
    if (reg == 0) {
        return "0";
    }
    if (!locals()) {
        return fmt::format("ctx->r{}", reg);
    }
    gprs_used_ |= 1u << reg;
    const std::size_t mark = marks_++;
    FlowEvent event{FlowEvent::Kind::Write, std::uint64_t{1} << reg, {}};
    event.mark = mark;
    if (use == Use::Write) {
        gprs_written_ |= 1u << reg;
        flow_.push_back(std::move(event));
        last_gpr_write_ = flow_.size();
        return fmt::format("\x05{}:{}\x06", reg, mark);
    }
    event.kind = use == Use::Wide ? FlowEvent::Kind::Read : FlowEvent::Kind::Narrow;
    flow_.push_back(std::move(event));
    return fmt::format("\x03{}:{}\x04", reg, mark);
}

// The operation's write follows its reads in the record of the flow: an
// instruction reads its sources before it writes its destination.
void CGenerator::written_extension(Extension extension, std::uint32_t sources) const {
    if (locals() && last_gpr_write_ != 0) {
        FlowEvent write = std::move(flow_[last_gpr_write_ - 1]);
        flow_.erase(flow_.begin() + static_cast<std::ptrdiff_t>(last_gpr_write_ - 1));
        write.extension = extension;
        write.sources = sources;
        flow_.push_back(std::move(write));
    }
    last_gpr_write_ = 0;
}

void CGenerator::fpr_use(int fpr, bool written) const {
    fprs_used_ |= 1u << (fpr & 31);
    if (written) {
        fprs_written_ |= 1u << (fpr & 31);
        flow(FlowEvent::Kind::Write, std::uint64_t{1} << (32 + (fpr & 31)));
    }
}

void CGenerator::flow(FlowEvent::Kind kind, std::uint64_t registers, const std::string& label) const {
    if (locals()) {
        flow_.push_back(FlowEvent{kind, registers, label});
    }
}

std::string CGenerator::flow_mark(FlowEvent::Kind kind, const std::string& label) const {
    if (!locals()) {
        return {};
    }
    FlowEvent event{kind, 0, label};
    event.mark = marks_++;
    const std::string text = fmt::format("\x07{}\x08", event.mark);
    flow_.push_back(std::move(event));
    return text;
}

// A write-back is written as a mark ("\x01", its number, "\x02") that the
// function's completion replaces with its stores.
std::string CGenerator::save() const {
    if (!locals()) {
        return {};
    }
    flow(FlowEvent::Kind::Save);
    return fmt::format("\x01{}\x02", saves_++);
}

std::string CGenerator::load() const {
    if (!locals()) {
        return {};
    }
    flow(FlowEvent::Kind::Load);
    return " TOLVAK_LOAD_REGS";
}

// A forward pass over the text's control flow, repeated until the states
// that reach the labels stop changing. The state is a register set: writes
// change it as write(event, state) says, a read-back empties it; labels
// join the paths that jump to them, an if block joins the path that skipped
// it. join merges two paths, and unreached is what a path that does not
// arrive adds to a join. visit(i, state, alive) sees each event before it
// acts, and may change the state there; the last pass's visits see the
// final states.
template <typename Join, typename Visit, typename Write>
void CGenerator::forward_flow(std::uint64_t unreached, Join join, Visit visit, Write write) const {
    using Kind = FlowEvent::Kind;
    std::unordered_map<std::string, std::uint64_t> into;
    struct Fork {
        std::uint64_t state;
        bool alive;
    };
    std::vector<Fork> forks;
    bool changed = true;
    while (changed) {
        changed = false;
        std::uint64_t state = 0;
        bool alive = true;
        forks.clear();
        const auto jump = [&](const std::string& label) {
            const auto [entry, inserted] = into.try_emplace(label, unreached);
            const std::uint64_t joined = join(entry->second, state);
            if (alive && joined != entry->second) {
                entry->second = joined;
                changed = true;
            }
        };
        for (std::size_t i = 0; i < flow_.size(); i++) {
            const FlowEvent& event = flow_[i];
            visit(i, state, alive);
            switch (event.kind) {
            case Kind::Write: write(event, state); break;
            case Kind::Label: {
                const auto found = into.find(event.label);
                state = join(alive ? state : unreached, found == into.end() ? unreached : found->second);
                alive = true;
                break;
            }
            case Kind::Goto:
                jump(event.label);
                alive = false;
                break;
            case Kind::Branch: jump(event.label); break;
            case Kind::Open: forks.push_back(Fork{state, alive}); break;
            case Kind::Close:
                if (!forks.empty()) {
                    const Fork fork = forks.back();
                    forks.pop_back();
                    state = join(alive ? state : unreached, fork.alive ? fork.state : unreached);
                    alive = alive || fork.alive;
                }
                break;
            case Kind::Load: state = 0; break;
            case Kind::Dead: alive = false; break;
            case Kind::Save:
            case Kind::LoopSave:
            case Kind::Read:
            case Kind::Narrow: break;
            }
        }
    }
}

namespace {
constexpr auto add_written = [](const auto& event, std::uint64_t& state) { state |= event.registers; };
} // namespace

// The immediate dominator of each event of the text's control flow (the
// event every path from the function's start to it passes last), or no_mark
// where no path from the start arrives; the start's own is itself. Control
// goes from an event to the next unless it jumps away or ends the path, from
// a jump to its label, and from the opening of an if block to its close.
std::vector<std::size_t> CGenerator::dominators(const std::unordered_map<std::string, std::size_t>& label_at) const {
    using Kind = FlowEvent::Kind;
    const std::size_t count = flow_.size();
    constexpr std::size_t none = FlowEvent::no_mark;
    std::vector<std::vector<std::size_t>> next(count);
    std::vector<std::size_t> opens;
    for (std::size_t i = 0; i < count; i++) {
        const FlowEvent& event = flow_[i];
        const bool falls_through = event.kind != Kind::Goto && event.kind != Kind::Dead;
        if (falls_through && i + 1 < count) {
            next[i].push_back(i + 1);
        }
        if (event.kind == Kind::Goto || event.kind == Kind::Branch) {
            if (const auto label = label_at.find(event.label); label != label_at.end()) {
                next[i].push_back(label->second);
            }
        } else if (event.kind == Kind::Open) {
            opens.push_back(i);
        } else if (event.kind == Kind::Close && !opens.empty()) {
            next[opens.back()].push_back(i);
            opens.pop_back();
        }
    }
    // Reverse postorder from the start.
    std::vector<std::size_t> order;
    std::vector<std::size_t> rank(count, none);
    {
        std::vector<std::uint8_t> seen(count, 0);
        std::vector<std::pair<std::size_t, std::size_t>> stack;
        if (count != 0) {
            stack.emplace_back(0, 0);
            seen[0] = 1;
        }
        while (!stack.empty()) {
            auto& [node, edge] = stack.back();
            if (edge < next[node].size()) {
                const std::size_t to = next[node][edge++];
                if (seen[to] == 0) {
                    seen[to] = 1;
                    stack.emplace_back(to, 0);
                }
                continue;
            }
            order.push_back(node);
            stack.pop_back();
        }
        std::reverse(order.begin(), order.end());
        for (std::size_t k = 0; k < order.size(); k++) {
            rank[order[k]] = k;
        }
    }
    std::vector<std::vector<std::size_t>> previous(count);
    for (std::size_t i = 0; i < count; i++) {
        if (rank[i] != none) {
            for (const std::size_t to : next[i]) {
                previous[to].push_back(i);
            }
        }
    }
    std::vector<std::size_t> idom(count, none);
    if (count == 0) {
        return idom;
    }
    idom[0] = 0;
    const auto intersect = [&](std::size_t a, std::size_t b) {
        while (a != b) {
            while (rank[a] > rank[b]) {
                a = idom[a];
            }
            while (rank[b] > rank[a]) {
                b = idom[b];
            }
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = 1; k < order.size(); k++) {
            const std::size_t node = order[k];
            std::size_t dominator = none;
            for (const std::size_t from : previous[node]) {
                if (idom[from] != none) {
                    dominator = dominator == none ? from : intersect(from, dominator);
                }
            }
            if (dominator != idom[node]) {
                idom[node] = dominator;
                changed = true;
            }
        }
    }
    return idom;
}

// Which registers each write-back stores: those written since the locals
// last matched the context on some path to it. After a write-back or a
// read-back the locals match the context.
std::vector<std::uint64_t> CGenerator::write_backs() const {
    using Kind = FlowEvent::Kind;
    std::vector<std::uint64_t> stores(saves_);

    // The loop write-backs that are made: a jump back to their label from
    // past a read-back, that is from past a call or host service that the
    // loop makes, where the label heads the loop: every path to the jump
    // passes the label, so the path that falls through into the label comes
    // from outside the loop. (A label inside a loop that is also jumped back
    // to from a call's path would get a write-back on every pass of that
    // loop that falls through into it.) A write-back that is not followed by
    // a read-back (a return's, a break's) leaves the function: code laid out
    // after it that jumps back to a label does not make a loop with a call,
    // and a write-back before that label would store the registers on every
    // pass that falls through into it.
    std::unordered_map<std::string, std::size_t> label_at;
    std::vector<std::size_t> saves_before(flow_.size() + 1, 0);
    std::vector<std::size_t> save_of(flow_.size(), 0);
    std::size_t save = 0;
    for (std::size_t i = 0; i < flow_.size(); i++) {
        saves_before[i + 1] = saves_before[i] + (flow_[i].kind == Kind::Load ? 1 : 0);
        if (flow_[i].kind == Kind::Label) {
            label_at.emplace(flow_[i].label, i);
        }
        if (flow_[i].kind == Kind::Save || flow_[i].kind == Kind::LoopSave) {
            save_of[i] = save++;
        }
    }
    const std::vector<std::size_t> idom = dominators(label_at);
    const auto dominates = [&](std::size_t a, std::size_t b) {
        while (b != a && b != 0 && idom[b] != FlowEvent::no_mark) {
            b = idom[b];
        }
        return b == a;
    };
    std::unordered_map<std::string, bool> loop_saved;
    for (std::size_t i = 0; i < flow_.size(); i++) {
        if (flow_[i].kind != Kind::Goto && flow_[i].kind != Kind::Branch) {
            continue;
        }
        const auto label = label_at.find(flow_[i].label);
        if (label != label_at.end() && label->second < i && saves_before[i] > saves_before[label->second] &&
            dominates(label->second, i)) {
            loop_saved[flow_[i].label] = true;
        }
    }

    forward_flow(
        0, [](std::uint64_t a, std::uint64_t b) { return a | b; },
        [&](std::size_t i, std::uint64_t& state, bool alive) {
            const FlowEvent& event = flow_[i];
            if (event.kind == Kind::Save || (event.kind == Kind::LoopSave && loop_saved.contains(event.label))) {
                stores[save_of[i]] = alive ? state : 0;
                state = 0;
            }
        },
        add_written);
    return stores;
}

// A written register can live in a 32-bit local when, on every path, it
// holds a sign-extended word wherever its upper word counts: each write
// leaves a sign-extended word, and wherever all 64 bits are read or the
// context receives it, it was written since the locals were last read from
// the context (a word read from the context may have any upper word). A
// forward pass finds the registers written on every path to each read and
// write-back.
std::uint32_t CGenerator::word_registers(const std::vector<std::uint64_t>& stores) const {
    using Kind = FlowEvent::Kind;
    std::vector<std::uint32_t> written_at(flow_.size(), ~std::uint32_t{0});
    forward_flow(
        ~std::uint64_t{0}, [](std::uint64_t a, std::uint64_t b) { return a & b; },
        [&](std::size_t i, std::uint64_t& state, bool) { written_at[i] = static_cast<std::uint32_t>(state); },
        add_written);

    // The registers every write of which leaves a sign-extended word; a
    // logical operation does when each source was written on every path
    // since the last read from the context by such writes alone.
    std::uint32_t extended = ~std::uint32_t{0};
    for (const FlowEvent& event : flow_) {
        if (event.kind == Kind::Write &&
            (event.extension == Extension::Doubleword || (event.extension == Extension::HiLo && wide_hilo_))) {
            extended &= ~static_cast<std::uint32_t>(event.registers);
        }
    }
    for (bool narrowed = true; narrowed;) {
        narrowed = false;
        for (std::size_t i = 0; i < flow_.size(); i++) {
            const FlowEvent& event = flow_[i];
            const auto reg = static_cast<std::uint32_t>(event.registers);
            if (event.kind == Kind::Write && event.extension == Extension::Sources && (extended & reg) != 0 &&
                (event.sources & ~(extended & written_at[i])) != 0) {
                extended &= ~reg;
                narrowed = true;
            }
        }
    }

    std::uint32_t words = gprs_written_ & extended & ~1u;
    std::size_t save = 0;
    for (std::size_t i = 0; i < flow_.size(); i++) {
        const FlowEvent& event = flow_[i];
        switch (event.kind) {
        case Kind::Read: words &= ~(static_cast<std::uint32_t>(event.registers) & ~written_at[i]); break;
        case Kind::Save:
        case Kind::LoopSave: {
            const std::uint64_t stored = save < stores.size() ? stores[save] : ~std::uint64_t{0};
            words &= ~(static_cast<std::uint32_t>(stored) & ~written_at[i]);
            save++;
            break;
        }
        default: break;
        }
    }
    return words;
}

// The written registers that are not word locals but hold a sign-extended
// word on some path get a word local as well ("rN_w"). A forward pass finds
// the registers that hold such a word on every path to each point: a write
// of a word adds its register (a logical operation one when its sources
// hold words there), any other write removes it, a read-back empties the
// set. Where the set holds the register, the word local holds its value,
// elsewhere the 64-bit local does; where a path with the register in the
// set joins paths without it (at a jump, a label, the end or the skipping
// of an if block), the word local is copied to the 64-bit one on that path.
CGenerator::Homes CGenerator::word_homes(std::uint32_t words) const {
    using Kind = FlowEvent::Kind;
    const auto holds_word_after = [&](const FlowEvent& event, std::uint32_t state) {
        const auto reg = static_cast<std::uint32_t>(event.registers);
        const bool word = event.extension == Extension::Word || (event.extension == Extension::HiLo && !wide_hilo_) ||
                          (event.extension == Extension::Sources && (event.sources & ~state) == 0);
        return word ? state | reg : state & ~reg;
    };
    std::vector<std::uint32_t> before(flow_.size() + 1, 0);
    std::vector<bool> alive_before(flow_.size() + 1, false);
    forward_flow(
        ~std::uint64_t{0}, [](std::uint64_t a, std::uint64_t b) { return a & b; },
        [&](std::size_t i, std::uint64_t& state, bool alive) {
            before[i] = static_cast<std::uint32_t>(state);
            alive_before[i] = alive;
        },
        [&](const FlowEvent& event, std::uint64_t& state) {
            state = (state & ~std::uint64_t{0xFFFFFFFF}) | holds_word_after(event, static_cast<std::uint32_t>(state));
        });

    Homes homes;
    homes.word_at_mark.assign(marks_, 0);
    homes.copies_at_mark.assign(marks_, 0);
    const std::uint32_t candidates = gprs_written_ & ~words & ~1u;
    std::unordered_map<std::string, std::size_t> label_at;
    std::vector<std::size_t> opens;
    std::vector<std::size_t> open_of(flow_.size(), flow_.size());
    for (std::size_t i = 0; i < flow_.size(); i++) {
        const FlowEvent& event = flow_[i];
        if (event.kind == Kind::Label) {
            label_at.emplace(event.label, i);
        } else if (event.kind == Kind::Open) {
            opens.push_back(i);
        } else if (event.kind == Kind::Close && !opens.empty()) {
            open_of[i] = opens.back();
            opens.pop_back();
        }
    }
    // The state after event i: what the next event sees.
    const auto after = [&](std::size_t i) { return i + 1 < flow_.size() ? before[i + 1] : 0u; };
    std::uint32_t ever = 0;
    for (std::size_t i = 0; i < flow_.size(); i++) {
        if (flow_[i].kind == Kind::Write) {
            ever |= after(i) & static_cast<std::uint32_t>(flow_[i].registers);
        }
    }
    homes.split = candidates & ever;
    const std::uint32_t split = homes.split;
    std::vector<std::uint32_t> copies(flow_.size(), 0);
    for (std::size_t i = 0; i < flow_.size(); i++) {
        const FlowEvent& event = flow_[i];
        const std::uint32_t here = alive_before[i] ? before[i] & split : 0;
        switch (event.kind) {
        case Kind::Goto:
        case Kind::Branch: {
            const auto label = label_at.find(event.label);
            copies[i] = here & ~(label == label_at.end() ? 0u : after(label->second));
            break;
        }
        case Kind::Label:
        case Kind::Close: copies[i] = here & ~after(i); break;
        default: break;
        }
        if (event.kind == Kind::Close && open_of[i] < flow_.size()) {
            // The path that skips the block: its copies go before the block.
            const std::size_t open = open_of[i];
            copies[open] |= (alive_before[open] ? before[open] & split : 0) & ~after(i);
        }
    }
    for (std::size_t i = 0; i < flow_.size(); i++) {
        const FlowEvent& event = flow_[i];
        if (event.kind == Kind::Save || event.kind == Kind::LoopSave) {
            homes.word_at_save.push_back(before[i] & split);
        }
        if (event.mark == FlowEvent::no_mark) {
            if (copies[i] != 0) {
                throw std::logic_error("a path that needs copies of word locals has no place for them");
            }
            continue;
        }
        homes.word_at_mark[event.mark] = (event.kind == Kind::Write ? after(i) : before[i]) & split;
        homes.copies_at_mark[event.mark] = copies[i];
    }
    return homes;
}

void CGenerator::get_operand_string(Operand operand, UnaryOpType operation, const InstructionContext& context,
                                    std::string& operand_string) const {
    operand_text(operand, operation, context, operand_string, Use::Wide);
}

void CGenerator::operand_text(Operand operand, UnaryOpType operation, const InstructionContext& context,
                              std::string& operand_string, Use use) const {
    const bool written = use == Use::Write;
    operand_string.clear();
    auto it = std::back_inserter(operand_string);
    // A floating-point register: "ctx->fN" in the context form, the local
    // "fN" in the locals form.
    const auto fpr = [&](int reg, const char* view) {
        if (locals()) {
            fpr_use(reg, written);
            fmt::format_to(it, "f{}.{}", reg, view);
        } else {
            fmt::format_to(it, "ctx->f{}.{}", reg, view);
        }
    };
    switch (operand) {
    case Operand::Rd: operand_string = gpr_text(context.rd, use); break;
    case Operand::Rs: operand_string = gpr_text(context.rs, use); break;
    case Operand::Rt: operand_string = gpr_text(context.rt, use); break;
    case Operand::FdSingle: fpr(context.fd, "fl"); break;
    case Operand::FsSingle: fpr(context.fs, "fl"); break;
    case Operand::FtSingle: fpr(context.ft, "fl"); break;
    case Operand::FdDouble: fpr(context.fd, "d"); break;
    case Operand::FsDouble: fpr(context.fs, "d"); break;
    case Operand::FtDouble: fpr(context.ft, "d"); break;
    case Operand::FdLowWord:
    case Operand::FsLowWord:
    case Operand::FtLowWord: {
        const int reg = operand == Operand::FdLowWord   ? context.fd
                        : operand == Operand::FsLowWord ? context.fs
                                                        : context.ft;
        if (reg % 2 == 0) {
            fpr(reg, "u32l");
        } else if (!locals()) {
            fmt::format_to(it, "ctx->f_odd[({} - 1) * 2]", reg);
        } else {
            // An odd register is the high half of the even one below it in
            // the 32-bit register mode, a register of its own in the 64-bit
            // mode: the mode the context's f_odd names.
            fpr_use(reg, written);
            fpr_use(reg - 1, written);
            odd_words_ = true;
            odd_words_at_.push_back(flow_.size());
            if (written) {
                // Written by a branch on the mode (see assignment): a
                // pointer to either register would keep both in memory.
                odd_write_ = reg;
            } else {
                fmt::format_to(it, "(fr64 ? f{}.u32l : f{}.u32h)", reg, reg - 1);
            }
        }
        break;
    }
    case Operand::FdHighWord:
    case Operand::FsHighWord:
    case Operand::FtHighWord: break;
    case Operand::FdRaw64: fpr(context.fd, "u64"); break;
    case Operand::FsRaw64: fpr(context.fs, "u64"); break;
    case Operand::FtRaw64: fpr(context.ft, "u64"); break;
    case Operand::ImmUnsigned16:
        if (context.reloc_type != 0) {
            unsigned_reloc(context, operand_string);
        } else {
            fmt::format_to(it, "{:#X}", context.imm16);
        }
        break;
    case Operand::ImmSigned16:
        if (context.reloc_type != 0) {
            operand_string = "(int16_t)";
            unsigned_reloc(context, operand_string);
        } else {
            fmt::format_to(it, "{:#X}", static_cast<std::int16_t>(context.imm16));
        }
        break;
    case Operand::ShiftAmount: fmt::format_to(it, "{}", context.sa); break;
    case Operand::ShiftAmountPlus32: fmt::format_to(it, "({} + 32)", context.sa); break;
    case Operand::FpCondition: operand_string = "c1cs"; break;
    case Operand::Hi: operand_string = "hi"; break;
    case Operand::Lo: operand_string = "lo"; break;
    case Operand::Zero: operand_string = "0"; break;
    }

    const auto wrap = [&](std::string_view before, std::string_view after) {
        operand_string.insert(0, before);
        operand_string.append(after);
    };
    switch (operation) {
    case UnaryOpType::None: break;
    case UnaryOpType::AsS32: wrap("S32(", ")"); break;
    case UnaryOpType::AsU32: wrap("U32(", ")"); break;
    case UnaryOpType::AsS64: wrap("SIGNED(", ")"); break;
    case UnaryOpType::AsU64: break;
    // Shifted as an unsigned word: an upper half of 0x8000 or more would
    // shift an int into its sign bit.
    case UnaryOpType::LoadUpper: wrap("S32(U32(", ") << 16)"); break;
    case UnaryOpType::Mask31: wrap("(", " & 31)"); break;
    case UnaryOpType::Mask63: wrap("(", " & 63)"); break;
    case UnaryOpType::CastInt32: wrap("(int32_t)", ""); break;
    case UnaryOpType::NegateSingle:
    case UnaryOpType::NegateDouble: wrap("-", ""); break;
    case UnaryOpType::AbsSingle: wrap("fabsf(", ")"); break;
    case UnaryOpType::AbsDouble: wrap("fabs(", ")"); break;
    case UnaryOpType::SqrtSingle: wrap("sqrtf(", ")"); break;
    case UnaryOpType::SqrtDouble: wrap("sqrt(", ")"); break;
    case UnaryOpType::CvtSW: wrap("CVT_S_W(", ")"); break;
    case UnaryOpType::CvtWS: wrap("CVT_W_S(", ")"); break;
    case UnaryOpType::CvtDW: wrap("CVT_D_W(", ")"); break;
    case UnaryOpType::CvtWD: wrap("CVT_W_D(", ")"); break;
    case UnaryOpType::CvtDS: wrap("CVT_D_S(", ")"); break;
    case UnaryOpType::CvtSD: wrap("CVT_S_D(", ")"); break;
    case UnaryOpType::CvtDL: wrap("CVT_D_L(", ")"); break;
    case UnaryOpType::CvtLD: wrap("CVT_L_D(", ")"); break;
    case UnaryOpType::CvtSL: wrap("CVT_S_L(", ")"); break;
    case UnaryOpType::CvtLS: wrap("CVT_L_S(", ")"); break;
    case UnaryOpType::TruncWS: wrap("TRUNC_W_S(", ")"); break;
    case UnaryOpType::TruncWD: wrap("TRUNC_W_D(", ")"); break;
    case UnaryOpType::TruncLS: wrap("TRUNC_L_S(", ")"); break;
    case UnaryOpType::TruncLD: wrap("TRUNC_L_D(", ")"); break;
    case UnaryOpType::RoundWS: wrap("lroundf(", ")"); break;
    case UnaryOpType::RoundWD: wrap("lround(", ")"); break;
    case UnaryOpType::RoundLS: wrap("llroundf(", ")"); break;
    case UnaryOpType::RoundLD: wrap("llround(", ")"); break;
    case UnaryOpType::CeilWS: wrap("S32(ceilf(", "))"); break;
    case UnaryOpType::CeilWD: wrap("S32(ceil(", "))"); break;
    case UnaryOpType::CeilLS: wrap("S64(ceilf(", "))"); break;
    case UnaryOpType::CeilLD: wrap("S64(ceil(", "))"); break;
    case UnaryOpType::FloorWS: wrap("S32(floorf(", "))"); break;
    case UnaryOpType::FloorWD: wrap("S32(floor(", "))"); break;
    case UnaryOpType::FloorLS: wrap("S64(floorf(", "))"); break;
    case UnaryOpType::FloorLD: wrap("S64(floor(", "))"); break;
    }
}

void CGenerator::get_notation(BinaryOpType op_type, std::string& func_string, std::string& infix_string) const {
    const BinaryOpFields& fields = c_op_fields[static_cast<std::size_t>(op_type)];
    func_string = fields.func_string;
    infix_string = fields.infix_string;
}

void CGenerator::get_binary_expr_string(BinaryOpType type, const BinaryOperands& operands,
                                        const InstructionContext& ctx, const std::string& output,
                                        std::string& expr_string) const {
    thread_local std::string input_a;
    thread_local std::string input_b;
    thread_local std::string func_string;
    thread_local std::string infix_string;

    operand_text(operands.operands[0], operands.operand_operations[0], ctx, input_a,
                 reads_word(type, operands, 0) ? Use::Narrow : Use::Wide);
    operand_text(operands.operands[1], operands.operand_operations[1], ctx, input_b,
                 reads_word(type, operands, 1) ? Use::Narrow : Use::Wide);
    const BinaryOpFields& fields = c_op_fields[static_cast<std::size_t>(type)];
    func_string = fields.func_string;
    infix_string = fields.infix_string;

    expr_string.clear();
    auto it = std::back_inserter(expr_string);
    const bool second_is_zero =
        operands.operands[1] == Operand::Zero && operands.operand_operations[1] == UnaryOpType::None;
    const Operand first = operands.operands[0];

    if (type == B::Less && !second_is_zero && first != Operand::FsSingle && first != Operand::FsDouble) {
        fmt::format_to(it, "{} {} {} ? 1 : 0", input_a, infix_string, input_b);
    } else if (type == B::Equal && second_is_zero) {
        fmt::format_to(it, "!{}", input_a);
    } else if (type == B::NotEqual && second_is_zero) {
        expr_string = input_a;
    } else if (type == B::Ldl || type == B::Ldr || type == B::Lwl || type == B::Lwr) {
        fmt::format_to(it, "{}(rdram, {}, {}, {})", func_string, output, input_a, input_b);
    } else if (!func_string.empty() && !infix_string.empty()) {
        fmt::format_to(it, "{}({} {} {})", func_string, input_a, infix_string, input_b);
    } else if (!func_string.empty()) {
        fmt::format_to(it, "{}({}, {})", func_string, input_a, input_b);
    } else if (!infix_string.empty()) {
        fmt::format_to(it, "{} {} {}", input_a, infix_string, input_b);
    } else {
        expr_string = type == B::True ? "1" : "0";
    }
}

void CGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    thread_local std::string output;
    thread_local std::string expression;
    last_gpr_write_ = 0;
    if (locals() && float_load(op, ctx)) {
        return;
    }
    operand_text(op.output, UnaryOpType::None, ctx, output, Use::Write);
    // The partial loads merge into the register's value before the load: a
    // read of it (the low word for lwl).
    thread_local std::string old;
    if (op.type == B::Ldl || op.type == B::Ldr || op.type == B::Lwl || op.type == B::Lwr) {
        operand_text(op.output, UnaryOpType::None, ctx, old, op.type == B::Lwl ? Use::Narrow : Use::Wide);
    }
    get_binary_expr_string(op.type, op.operands, ctx, old, expression);
    switch (op.type) {
    case B::Add32:
    case B::Sub32:
    case B::Sll32:
    case B::Srl32:
    case B::Sra32:
    case B::Lw:
    case B::Lh:
    case B::Lhu:
    case B::Lb:
    case B::Lbu:
    case B::Lwl:
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEq:
    case B::Greater:
    case B::GreaterEq:
    case B::True:
    case B::False: written_extension(Extension::Word); break;
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor:
        if (op.type == B::And &&
            (op.operands.operands[0] == Operand::ImmUnsigned16 || op.operands.operands[1] == Operand::ImmUnsigned16)) {
            written_extension(Extension::Word);
        } else {
            written_extension(Extension::Sources, operand_registers(op.operands, ctx));
        }
        break;
    default: written_extension(Extension::Doubleword); break;
    }
    if (is_discarded_output(op.output, ctx)) {
        output_file << ";\n";
        return;
    }
    output_file << assignment(output, expression);
}

void CGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    thread_local std::string output;
    thread_local std::string input;
    last_gpr_write_ = 0;
    operand_text(op.output, UnaryOpType::None, ctx, output, Use::Write);
    // A word moved to a floating-point register is its low word.
    const bool word_input = op.operation == UnaryOpType::AsS32 || op.operation == UnaryOpType::AsU32 ||
                            op.operation == UnaryOpType::CastInt32 || op.output == Operand::FsLowWord;
    operand_text(op.input, op.operation, ctx, input, word_input ? Use::Narrow : Use::Wide);
    if (op.output == Operand::Hi || op.output == Operand::Lo) {
        wide_hilo_ = true;
    }
    if (op.input == Operand::Hi || op.input == Operand::Lo) {
        written_extension(Extension::HiLo);
    } else if (op.operation == UnaryOpType::CastInt32 || op.operation == UnaryOpType::LoadUpper ||
               op.operation == UnaryOpType::AsS32) {
        written_extension(Extension::Word);
    } else {
        written_extension(Extension::Doubleword);
    }
    if (is_discarded_output(op.output, ctx)) {
        output_file << ";\n";
        return;
    }
    output_file << assignment(output, input);
}

// The statement that stores an operation's result. An odd floating-point
// register's word in the locals form goes to the register the mode names.
std::string CGenerator::assignment(const std::string& output, const std::string& expression) const {
    if (odd_write_ < 0) {
        return fmt::format("{} = {};\n", output, expression);
    }
    const int reg = odd_write_;
    odd_write_ = -1;
    return fmt::format(
        "{{ const uint32_t odd_word = {1}; if (fr64) f{0}.u32l = odd_word; else f{2}.u32h = odd_word; }}\n", reg,
        expression, reg - 1);
}

// Floating-point loads and stores of the locals form move the register's
// bits straight between guest memory and the host's floating-point
// registers: a single as a float, a double with its two words exchanged
// (the guest's high word is at the lower address).
bool CGenerator::float_load(const BinaryOp& op, const InstructionContext& ctx) const {
    const bool is_double = op.type == B::Ld && op.output == Operand::FtRaw64;
    const bool is_single = op.type == B::Lw && op.output == Operand::FtLowWord && ctx.ft % 2 == 0;
    if (!is_double && !is_single) {
        return false;
    }
    thread_local std::string base;
    thread_local std::string offset;
    operand_text(Operand::Rs, UnaryOpType::None, ctx, base, Use::Narrow);
    get_operand_string(Operand::ImmSigned16, UnaryOpType::None, ctx, offset);
    fpr_use(ctx.ft, true);
    output_file << fmt::format("f{}.{} = {}({}, {});\n", ctx.ft, is_double ? "d" : "fl", is_double ? "LD_F64" : "MEM_F",
                               base, offset);
    return true;
}

void CGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    thread_local std::string base_str;
    thread_local std::string imm_str;
    thread_local std::string value_input;
    if (static_cast<int>(op.type) < 0 || op.type > StoreOpType::Swc1) {
        throw std::runtime_error("Unhandled store op");
    }
    operand_text(Operand::Rs, UnaryOpType::None, ctx, base_str, Use::Narrow);
    get_operand_string(Operand::ImmSigned16, UnaryOpType::None, ctx, imm_str);
    if (locals() && (op.type == StoreOpType::Sdc1 || (op.type == StoreOpType::Swc1 && ctx.ft % 2 == 0))) {
        fpr_use(ctx.ft, false);
        if (op.type == StoreOpType::Sdc1) {
            output_file << fmt::format("SD_F64(f{}.d, {}, {});\n", ctx.ft, imm_str, base_str);
        } else {
            output_file << fmt::format("MEM_F({}, {}) = f{}.fl;\n", imm_str, base_str, ctx.ft);
        }
        return;
    }
    // Word, halfword and byte stores and their partial forms store the low
    // word of the register.
    const bool word_value = op.type == StoreOpType::Sw || op.type == StoreOpType::Sh || op.type == StoreOpType::Sb ||
                            op.type == StoreOpType::Swl || op.type == StoreOpType::Swr;
    operand_text(op.value_input, UnaryOpType::None, ctx, value_input, word_value ? Use::Narrow : Use::Wide);
    std::string text;
    switch (op.type) {
    case StoreOpType::Sd:
    case StoreOpType::Sdc1: text = fmt::format("{}({}, {}, {});\n", "SD", value_input, imm_str, base_str); break;
    case StoreOpType::Sdl:
        text = fmt::format("{}(rdram, {}, {}, {});\n", "do_sdl", imm_str, base_str, value_input);
        break;
    case StoreOpType::Sdr:
        text = fmt::format("{}(rdram, {}, {}, {});\n", "do_sdr", imm_str, base_str, value_input);
        break;
    case StoreOpType::Swl:
        text = fmt::format("{}(rdram, {}, {}, {});\n", "do_swl", imm_str, base_str, value_input);
        break;
    case StoreOpType::Swr:
        text = fmt::format("{}(rdram, {}, {}, {});\n", "do_swr", imm_str, base_str, value_input);
        break;
    case StoreOpType::Sw:
    case StoreOpType::Swc1: text = fmt::format("{}({}, {}) = {};\n", "MEM_W", imm_str, base_str, value_input); break;
    case StoreOpType::Sh: text = fmt::format("{}({}, {}) = {};\n", "MEM_H", imm_str, base_str, value_input); break;
    case StoreOpType::Sb: text = fmt::format("{}({}, {}) = {};\n", "MEM_B", imm_str, base_str, value_input); break;
    }
    output_file << text;
}

void CGenerator::emit_function_start(const std::string& function_name, std::size_t) const {
    if (locals()) {
        // The opening is written with the locals the body turns out to use.
        gprs_used_ = gprs_written_ = fprs_used_ = fprs_written_ = 0;
        odd_words_ = false;
        odd_words_at_.clear();
        odd_write_ = -1;
        wide_hilo_ = false;
        last_gpr_write_ = 0;
        inserted_count_ = 0;
        flow_.clear();
        saves_ = 0;
        marks_ = 0;
        return;
    }
    output_file << fmt::format("TOLVAK_FUNC void {}(uint8_t* rdram, tolvak_context* ctx) {{\n"
                               "    uint64_t hi = 0, lo = 0, result = 0;\n"
                               "    int c1cs = 0;\n",
                               function_name);
}

// Code that runs off the end of a function leaves it as a return does.
void CGenerator::emit_function_end() const {
    output_file << save() << ";}\n";
    flow(FlowEvent::Kind::Dead);
}

void CGenerator::emit_function_call_lookup(std::uint32_t addr) const {
    output_file << around(fmt::format("LOOKUP_FUNC(0x{:08X})(rdram, ctx);", addr)) << "\n";
}

void CGenerator::emit_function_call_by_register(int reg) const {
    const std::string target = gpr_text(reg, Use::Narrow);
    output_file << around(fmt::format("LOOKUP_FUNC({})(rdram, ctx);", target)) << "\n";
}

void CGenerator::emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                                     std::size_t symbol_index, std::uint32_t) const {
    const std::string* name = nullptr;
    if (section_index == import_section) {
        if (symbol_index < context.import_symbols.size()) {
            name = &context.import_symbols[symbol_index].base.name;
        }
    } else if (section_index == event_section) {
        if (symbol_index < context.event_symbols.size()) {
            name = &context.event_symbols[symbol_index].base.name;
        }
    } else if (symbol_index < context.reference_symbols.size()) {
        name = &context.reference_symbols[symbol_index].name;
    }
    if (name == nullptr) {
        throw std::runtime_error(
            fmt::format("Reference symbol {} of section {} does not exist\n", symbol_index, section_index));
    }
    output_file << around(fmt::format("{}(rdram, ctx);", *name)) << "\n";
}

void CGenerator::emit_function_call(const Context& context, std::size_t function_index) const {
    output_file << around(fmt::format("{}(rdram, ctx);", context.functions[function_index].name)) << "\n";
}

void CGenerator::emit_named_function_call(const std::string& function_name) const {
    output_file << around(fmt::format("{}(rdram, ctx);", function_name)) << "\n";
}

void CGenerator::emit_goto(const std::string& target) const {
    const std::string copies = flow_mark(FlowEvent::Kind::Goto, target);
    output_file << fmt::format("    {}goto {};\n", copies, target);
}

void CGenerator::emit_label(const std::string& label_name) const {
    if (locals()) {
        // Writes before a loop go back once on the way in, not at every
        // call in it.
        flow(FlowEvent::Kind::LoopSave, 0, label_name);
        output_file << fmt::format("\x01{}\x02\n", saves_++);
    }
    const std::string copies = flow_mark(FlowEvent::Kind::Label, label_name);
    output_file << fmt::format("{}{}:\n", copies, label_name);
}

void CGenerator::emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const {
    // The empty statement keeps the declaration from following a label
    // directly, which C17 does not allow.
    const std::string addend = gpr_text(reg, Use::Wide);
    output_file << fmt::format(";gpr jr_addend_{:08X} = {};\n", jtbl.jr_vram, addend);
}

void CGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    thread_local std::string expr_string;
    get_binary_expr_string(op.comparison, op.operands, ctx, "", expr_string);
    const std::string copies = flow_mark(FlowEvent::Kind::Open);
    output_file << fmt::format("{}if ({}) {{\n", copies, expr_string);
}

void CGenerator::emit_branch_close() const { output_file << flow_mark(FlowEvent::Kind::Close) << "}\n"; }

void CGenerator::emit_switch(const Context&, const JumpTable& jtbl, int) const {
    output_file << fmt::format("switch (jr_addend_{:08X} >> 2) {{\n", jtbl.jr_vram);
}

void CGenerator::emit_case(int case_index, const std::string& target_label) const {
    const std::string copies = flow_mark(FlowEvent::Kind::Branch, target_label);
    output_file << fmt::format("case {}: {}goto {}; break;\n", case_index, copies, target_label);
}

void CGenerator::emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const {
    const std::string write_back = save();
    output_file << fmt::format("default: {}switch_error(__func__, 0x{:08X}, 0x{:08X});\n", write_back, instr_vram,
                               jtbl_vram);
}

void CGenerator::emit_switch_close() const { output_file << "}\n"; }

void CGenerator::emit_return(const Context& context, std::size_t) const {
    output_file << save();
    flow(FlowEvent::Kind::Dead);
    if (context.tracing) {
        output_file << "TRACE_RETURN()\n    ";
    }
    output_file << "return;\n";
}

// The register-mode and NaN diagnostics check nothing in the kit's builds;
// the locals form leaves them out.
void CGenerator::emit_check_fr(int fpr) const {
    if (!locals()) {
        output_file << fmt::format("CHECK_FR(ctx, {});\n    ", fpr);
    }
}

void CGenerator::emit_check_nan(int fpr, bool is_double) const {
    if (!locals()) {
        output_file << fmt::format("NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
    }
}

void CGenerator::emit_cop0_status_read(int reg) const {
    if (locals()) {
        // The host reads the status from the context: the read goes through
        // it and comes back with the registers.
        if (reg == 0) {
            output_file << around("(void)cop0_status_read(ctx);") << "\n";
        } else {
            gpr_text(reg, Use::Write);
            last_gpr_write_ = 0;
            output_file << around(fmt::format("ctx->r{} = cop0_status_read(ctx);", reg)) << "\n";
        }
        return;
    }
    if (reg == 0) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = cop0_status_read(ctx);\n", gpr_text(reg, Use::Write));
    last_gpr_write_ = 0;
}

void CGenerator::emit_cop0_status_write(int reg) const {
    const std::string value = gpr_text(reg, Use::Wide);
    if (locals()) {
        output_file << around(fmt::format("cop0_status_write(ctx, {});", value)) << "\n";
        return;
    }
    output_file << fmt::format("cop0_status_write(ctx, {});", value);
}

void CGenerator::emit_cop1_cs_read(int reg) const {
    if (reg == 0) {
        output_file << ";\n";
        return;
    }
    output_file << fmt::format("{} = get_cop1_cs();\n", gpr_text(reg, Use::Write));
    last_gpr_write_ = 0;
}

void CGenerator::emit_cop1_cs_write(int reg) const {
    output_file << fmt::format("set_cop1_cs({});\n", gpr_text(reg, Use::Narrow));
}

void CGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) const {
    // The 32-bit forms read the registers' low words; the doubleword forms
    // leave doublewords in hi and lo.
    const bool words = instr_id == InstrId::mult || instr_id == InstrId::multu || instr_id == InstrId::div ||
                       instr_id == InstrId::divu;
    if (!words && (instr_id == InstrId::dmult || instr_id == InstrId::dmultu || instr_id == InstrId::ddiv ||
                   instr_id == InstrId::ddivu)) {
        wide_hilo_ = true;
    }
    const std::string a = gpr_text(reg1, words ? Use::Narrow : Use::Wide);
    const std::string b = gpr_text(reg2, words ? Use::Narrow : Use::Wide);
    switch (instr_id) {
    case InstrId::div:
        // A zero divisor leaves the dividend in hi and -1 (1 for a negative
        // dividend) in lo; the 64-bit division keeps 0x80000000 / -1 exact.
        output_file << fmt::format(
            "if (S32({1}) == 0) {{ lo = S32({0}) >= 0 ? -1 : 1; hi = S32({0}); }} "
            "else {{ lo = S32(S64(S32({0})) / S64(S32({1}))); hi = S32(S64(S32({0})) % S64(S32({1}))); }}\n",
            a, b);
        break;
    case InstrId::divu:
        output_file << fmt::format("if (U32({1}) == 0) {{ lo = S32(0xFFFFFFFF); hi = S32({0}); }} "
                                   "else {{ lo = S32(U32({0}) / U32({1})); hi = S32(U32({0}) % U32({1})); }}\n",
                                   a, b);
        break;
    case InstrId::ddiv: output_file << fmt::format("DDIV(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::ddivu: output_file << fmt::format("DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    case InstrId::mult:
        output_file << fmt::format(
            "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::multu:
        output_file << fmt::format(
            "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::dmult: output_file << fmt::format("DMULT(S64({}), S64({}), &lo, &hi);\n", a, b); break;
    case InstrId::dmultu: output_file << fmt::format("DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b); break;
    default: break;
    }
}

void CGenerator::emit_syscall(std::uint32_t instr_vram) const {
    output_file << around(fmt::format("tolvak_syscall_handler(rdram, ctx, 0x{:08X});", instr_vram)) << "\n";
}

// The host's error path may end the session from inside: the context is
// current before it; break does not change registers.
void CGenerator::emit_do_break(std::uint32_t instr_vram) const {
    const std::string write_back = save();
    output_file << fmt::format("{}do_break({});\n", write_back, instr_vram);
}

void CGenerator::emit_pause_self() const { output_file << around("pause_self(rdram);") << "\n"; }

void CGenerator::emit_trigger_event(std::uint32_t event_index) const {
    output_file << around(fmt::format("tolvak_trigger_event(rdram, ctx, base_event_index + {});", event_index)) << "\n";
}

void CGenerator::emit_comment(const std::string& comment) const { output_file << fmt::format("// {}\n", comment); }

void CGenerator::emit_inserted_text(std::ostream& out, const std::string& text) const {
    // Labels of the function the text names ("L_" and eight upper-case
    // hexadecimal digits, standing alone) are reached through a read-back.
    const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const std::size_t id = inserted_count_++;
    std::string rewritten;
    // The marks of write-backs never come from the text itself.
    std::string source = text;
    for (const char mark : {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', '\x08'}) {
        for (std::size_t at = source.find(mark); at != std::string::npos; at = source.find(mark, at)) {
            source.replace(at, 1, fmt::format("\\x{:02x}", static_cast<int>(mark)));
        }
    }
    std::vector<std::string> labels;
    std::size_t i = 0;
    while (i < source.size()) {
        const bool starts =
            source.compare(i, 2, "L_") == 0 && (i == 0 || !is_word(source[i - 1])) && i + 10 <= source.size() &&
            std::all_of(source.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        source.begin() + static_cast<std::ptrdiff_t>(i) + 10,
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }) &&
            (i + 10 == source.size() || !is_word(source[i + 10]));
        if (starts) {
            const std::string label = source.substr(i, 10);
            if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
                labels.push_back(label);
            }
            fmt::format_to(std::back_inserter(rewritten), "inserted_{}_{}", id, label);
            i += 10;
        } else {
            rewritten.push_back(source[i++]);
        }
    }
    const std::string write_back = save();
    // A jump out of the text reaches its label with the registers just read
    // back from the context, which the text may have changed.
    for (const std::string& label : labels) {
        flow(FlowEvent::Kind::Open);
        flow(FlowEvent::Kind::Load);
        flow(FlowEvent::Kind::Goto, 0, label);
        flow(FlowEvent::Kind::Close);
    }
    const std::string read_back = load();
    std::string result = fmt::format("    {}\n    {}\n   {}\n", write_back, rewritten, read_back);
    if (!labels.empty()) {
        result += "    if (0) {\n";
        for (const std::string& label : labels) {
            fmt::format_to(std::back_inserter(result), "    inserted_{}_{}:; TOLVAK_LOAD_REGS goto {};\n", id, label,
                           label);
        }
        result += "    }\n";
    }
    out << result;
}

// Loops shorter than this run as they are: the helper's checks would cost
// more than the iterations it saves.
constexpr unsigned loop_idiom_iterations = 8;

// The helper runs when the loop has at least that many iterations left:
// the count is the distance from the counter to the bound, which must hold
// a sign-extended word for the loop's 64-bit comparison to end where the
// count says. Every register the iterations advance moves by the
// iterations done; the loop's own code then runs the rest.
void CGenerator::emit_loop_idiom(const LoopIdiom& idiom) const {
    using Kind = LoopIdiom::Kind;
    const auto address = [&](const LoopIdiom::Address& at) {
        std::string text;
        for (const int reg : at.registers) {
            fmt::format_to(std::back_inserter(text), "{}(uint32_t){}", text.empty() ? "" : " + ",
                           gpr_text(reg, Use::Narrow));
        }
        if (at.offset != 0) {
            text += fmt::format(" + (uint32_t){}", at.offset);
        }
        for (const int reg : at.subtracted) {
            fmt::format_to(std::back_inserter(text), " - (uint32_t){}", gpr_text(reg, Use::Narrow));
        }
        return text;
    };
    const std::string counter = gpr_text(idiom.counter, Use::Narrow);
    const std::string step = fmt::format("{}u", idiom.step);
    std::string text = "    { ";
    auto it = std::back_inserter(text);
    std::string condition;
    for (const int bound : {idiom.bound, idiom.second_bound}) {
        if (bound == 0) {
            continue;
        }
        const std::string full_bound = gpr_text(bound, Use::Wide);
        fmt::format_to(std::back_inserter(condition), " && (gpr)S32({0}) == {0}", full_bound);
        if (bound == idiom.bound) {
            fmt::format_to(it, "uint32_t idiom_n = (uint32_t){} - (uint32_t){};\n", gpr_text(bound, Use::Narrow),
                           counter);
        } else {
            // The nearer bound ends the loop.
            fmt::format_to(
                it, "    if ((uint32_t){0} - (uint32_t){1} < idiom_n) idiom_n = (uint32_t){0} - (uint32_t){1};\n",
                gpr_text(bound, Use::Narrow), counter);
        }
    }
    if (idiom.below) {
        // Counting up to a bound the counter is already at or past ends the
        // loop after one iteration.
        fmt::format_to(std::back_inserter(condition), " && (uint32_t){} < (uint32_t){}", counter,
                       gpr_text(idiom.bound, Use::Narrow));
    }
    const std::size_t open_at = text.size();
    fmt::format_to(it, "    if (idiom_n % {0} == 0 && idiom_n / {0} >= {1}u{2}) {{\n", step, loop_idiom_iterations,
                   condition);
    const std::string dst = address(idiom.dst);
    switch (idiom.kind) {
    case Kind::CopyBytes:
        fmt::format_to(it,
                       "        const uint32_t idiom_m = idiom_n - 1u;\n"
                       "        tolvak_copy_bytes(rdram, {}, {}, idiom_m);\n",
                       dst, address(idiom.src));
        break;
    case Kind::FillBytes:
        fmt::format_to(it,
                       "        const uint32_t idiom_m = idiom_n - 1u;\n"
                       "        tolvak_fill_bytes(rdram, {}, (uint8_t){}, idiom_m);\n",
                       dst, gpr_text(idiom.value, Use::Narrow));
        break;
    case Kind::FillHalfwords:
        fmt::format_to(it,
                       "        const uint32_t idiom_m = idiom_n / {} - 1u;\n"
                       "        tolvak_fill_halfwords(rdram, {}, (uint16_t){}, idiom_m);\n",
                       step, dst, gpr_text(idiom.value, Use::Narrow));
        break;
    case Kind::CompareBytes:
        fmt::format_to(it, "        const uint32_t idiom_m = tolvak_equal_bytes(rdram, {}, {}, idiom_n - 1u);\n", dst,
                       address(idiom.src));
        break;
    case Kind::AllEqualBytes:
        fmt::format_to(it,
                       "        const uint32_t idiom_m = idiom_n - 1u;\n"
                       "        const uint32_t idiom_equal = tolvak_equal_bytes(rdram, {}, {}, idiom_m);\n",
                       dst, address(idiom.src));
        break;
    }
    text.insert(open_at, flow_mark(FlowEvent::Kind::Open));
    if (idiom.kind == Kind::AllEqualBytes) {
        const std::string read = gpr_text(idiom.flag, Use::Narrow);
        const std::string written = gpr_text(idiom.flag, Use::Write);
        written_extension(Extension::Word);
        fmt::format_to(it, "        {} = (gpr){} & (idiom_equal == idiom_m ? 1 : 0);\n", written, read);
    }
    for (const int reg : idiom.advanced) {
        const std::string read = gpr_text(reg, Use::Narrow);
        const std::string written = gpr_text(reg, Use::Write);
        written_extension(Extension::Word);
        fmt::format_to(it, "        {} = ADD32({}, idiom_m * {});\n", written, read, step);
    }
    text += flow_mark(FlowEvent::Kind::Close);
    text += "    } }\n";
    output_file << text;
}

// Whether an odd register's word is reached between a label and a jump back
// to it that comes later in the text.
bool CGenerator::odd_words_in_loop() const {
    using Kind = FlowEvent::Kind;
    std::unordered_map<std::string, std::size_t> label_at;
    for (std::size_t i = 0; i < flow_.size(); i++) {
        if (flow_[i].kind == Kind::Label) {
            label_at.emplace(flow_[i].label, i);
        }
    }
    for (std::size_t i = 0; i < flow_.size(); i++) {
        if (flow_[i].kind != Kind::Goto && flow_[i].kind != Kind::Branch) {
            continue;
        }
        const auto label = label_at.find(flow_[i].label);
        if (label == label_at.end() || label->second > i) {
            continue;
        }
        for (const std::size_t at : odd_words_at_) {
            if (label->second <= at && at <= i) {
                return true;
            }
        }
    }
    return false;
}

void CGenerator::write_locals_function(std::ostream& out, const std::string& function_name,
                                       const std::string& body) const {
    // A function that reaches odd floating-point registers in a loop is
    // written once for each register mode, as a body the function inlines
    // twice with the mode it finds on entry: the host compiler then knows the
    // mode in each copy until a call or a status write reads it again, and
    // drops the branches on it between.
    const char* const mode = "ctx->f_odd == &ctx->f1.u32l";
    const bool by_mode = odd_words_ && odd_words_in_loop();
    std::string text =
        by_mode ? fmt::format("static inline __attribute__((always_inline)) void {}{}(uint8_t* rdram, "
                              "tolvak_context* ctx, int fr64) {{\n",
                              mode_body_prefix, function_name)
                : fmt::format("TOLVAK_FUNC void {}(uint8_t* rdram, tolvak_context* ctx) {{\n", function_name);
    text += "    uint64_t hi = 0, lo = 0, result = 0;\n"
            "    int c1cs = 0;\n";
    auto it = std::back_inserter(text);
    gprs_used_ &= ~1u;
    const std::vector<std::uint64_t> stores = write_backs();
    const std::uint32_t words = word_registers(stores);
    const Homes homes = word_homes(words);
    for (const auto& [type, set] : {std::pair{"gpr", gprs_used_ & ~words}, std::pair{"int32_t", words}}) {
        if (set == 0) {
            continue;
        }
        fmt::format_to(it, "    {}", type);
        const char* separator = " ";
        for_each_register(set, [&](int reg) {
            fmt::format_to(it, "{}r{} = ctx->r{}", separator, reg, reg);
            separator = ", ";
        });
        text += ";\n";
    }
    if (homes.split != 0) {
        text += "    int32_t";
        const char* separator = " ";
        for_each_register(homes.split, [&](int reg) {
            fmt::format_to(it, "{}r{}_w = 0", separator, reg);
            separator = ", ";
        });
        text += ";\n";
    }
    if (fprs_used_ != 0) {
        text += "    fpr";
        const char* separator = " ";
        for_each_register(fprs_used_, [&](int reg) {
            fmt::format_to(it, "{}f{} = ctx->f{}", separator, reg, reg);
            separator = ", ";
        });
        text += ";\n";
    }
    if (odd_words_ && !by_mode) {
        fmt::format_to(it, "    int fr64 = {};\n", mode);
    }
    text += "#define TOLVAK_LOAD_REGS";
    for_each_register(gprs_used_, [&](int reg) { fmt::format_to(it, " r{0} = ctx->r{0};", reg); });
    for_each_register(fprs_used_, [&](int reg) { fmt::format_to(it, " f{0} = ctx->f{0};", reg); });
    if (odd_words_) {
        fmt::format_to(it, " fr64 = {};", mode);
    }
    text += "\n";

    // The body with every write-back mark replaced by its stores, every read
    // of a register by the local that holds it there (a 32-bit local
    // widened as the register's 64 bits), every write by the local that
    // receives it, and every jump's mark by its copies.
    const auto holds_word = [](std::uint32_t set, std::size_t reg) { return ((set >> reg) & 1u) != 0; };
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t mark = body.find_first_of("\x01\x03\x05\x07", at);
        text.append(body, at, mark == std::string::npos ? std::string::npos : mark - at);
        if (mark == std::string::npos) {
            break;
        }
        const char kind = body[mark];
        const std::size_t end = body.find(static_cast<char>(kind + 1), mark);
        const std::string fields = body.substr(mark + 1, end - mark - 1);
        const std::size_t site = std::stoul(fields);
        at = end + 1;
        if (kind == '\x03' || kind == '\x05') {
            const std::size_t use = std::stoul(fields.substr(fields.find(':') + 1));
            const bool word_local = holds_word(homes.word_at_mark[use], site);
            if (kind == '\x03') {
                fmt::format_to(it, "{}r{}{}", holds_word(words, site) || word_local ? "(gpr)" : "", site,
                               word_local ? "_w" : "");
            } else {
                fmt::format_to(it, "r{}{}", site, word_local ? "_w" : "");
            }
            continue;
        }
        if (kind == '\x07') {
            for_each_register(homes.copies_at_mark[site],
                              [&](int reg) { fmt::format_to(it, "r{0} = (gpr)r{0}_w; ", reg); });
            continue;
        }
        const std::uint64_t registers = site < stores.size() ? stores[site] : ~std::uint64_t{0};
        const std::uint32_t in_words = site < homes.word_at_save.size() ? homes.word_at_save[site] : 0;
        for_each_register(static_cast<std::uint32_t>(registers) & gprs_written_ & ~1u, [&](int reg) {
            fmt::format_to(it, "ctx->r{0} = r{0}{1}; ", reg,
                           holds_word(in_words, static_cast<std::size_t>(reg)) ? "_w" : "");
        });
        for_each_register(static_cast<std::uint32_t>(registers >> 32) & fprs_written_,
                          [&](int reg) { fmt::format_to(it, "ctx->f{0} = f{0}; ", reg); });
    }
    out << text << "#undef TOLVAK_LOAD_REGS\n";
    if (by_mode) {
        out << fmt::format("TOLVAK_FUNC void {1}(uint8_t* rdram, tolvak_context* ctx) {{\n"
                           "    if ({2}) {{\n"
                           "        {0}{1}(rdram, ctx, 1);\n"
                           "    }} else {{\n"
                           "        {0}{1}(rdram, ctx, 0);\n"
                           "    }}\n"
                           "}}\n",
                           mode_body_prefix, function_name, mode);
    }
}

bool vavureile_function(const Context& context, std::size_t function_index, std::ostream& output_file,
                        std::span<std::vector<std::uint32_t>> static_funcs_out, bool tag_reference_relocs,
                        const CTextOptions& options) {
    DriverExtras extras;
    extras.translate_traps = options.translate_traps;
    if (options.form == CTextForm::Context) {
        const CGenerator generator(output_file);
        return run_driver(generator, context, function_index, output_file, static_funcs_out, tag_reference_relocs,
                          extras);
    }
    if (function_index >= context.functions.size()) {
        return false;
    }
    std::ostringstream body;
    const CGenerator generator(body, CTextForm::Locals);
    extras.inserted_text = [&](std::ostream& out, const std::string& text) { generator.emit_inserted_text(out, text); };
    extras.loop_idiom = [&](const LoopIdiom& idiom) { generator.emit_loop_idiom(idiom); };
    const bool done =
        run_driver(generator, context, function_index, body, static_funcs_out, tag_reference_relocs, extras);
    generator.write_locals_function(output_file, context.functions[function_index].name, body.str());
    return done;
}

} // namespace N64Tolvak
