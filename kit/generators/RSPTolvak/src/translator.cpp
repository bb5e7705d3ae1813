/*
 * Builds the text of a C++ function in which RSP registers become local variables and jumps become
 * gotos. The Emitter first collects the addresses that need labels, then goes through the words in
 * order; classify tells whether a word transfers control, and statement supplies the code for
 * those that do not. Jumps through a register share one switch at the end of the body, which maps
 * an address to its label. translate makes the body before the declarations, because those depend
 * on what the body mentions. A word without a translation does not stop the generator: it becomes
 * a return with an exit reason.
 */
#include "RSPTolvak/translator.hpp"

#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <string_view>

#include "libtolvak/rsp_vu.hpp"

namespace RSPTolvak {
namespace {

using tolvak::rsp::vu::kImemMask;

// Upper case and padded with zeros to at least `digits`: hex(0x84, 3) is "084". A 32-bit value
// needs at most 8 digits, well within the buffer.
std::string hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// The u suffix keeps the generated arithmetic unsigned, so sums wrap modulo 2^32 instead of
// overflowing.
std::string number(std::uint32_t value) { return "0x" + hex(value, 1) + "u"; }

std::string label(std::uint32_t pc) { return "L_" + hex(pc, 3); }

// One decoded instruction word.
struct Word {
    // The accessors cut fields out of this word without knowing its format, so they overlap: rd,
    // sa and funct lie inside imm. The caller picks those that suit the opcode.
    std::uint32_t raw;
    unsigned op() const { return raw >> 26; }
    unsigned rs() const { return (raw >> 21) & 31u; }
    unsigned rt() const { return (raw >> 16) & 31u; }
    unsigned rd() const { return (raw >> 11) & 31u; }
    unsigned sa() const { return (raw >> 6) & 31u; }
    unsigned funct() const { return raw & 63u; }
    std::uint32_t imm() const { return raw & 0xFFFFu; }
    // Sign-extended but kept unsigned: 0xFFFC becomes 0xFFFFFFFC, and adding that wraps around to
    // subtracting 4.
    std::uint32_t simm() const { return static_cast<std::uint32_t>(static_cast<std::int16_t>(raw & 0xFFFFu)); }
    // Vector element field of computational and move instructions.
    unsigned element() const { return (raw >> 21) & 15u; }
    // Element field of vector loads, stores and moves.
    unsigned byte_element() const { return (raw >> 7) & 15u; }
};

// Register 0 reads as the constant 0u and has no variable, so this text can stand as an operand
// but not as the target of an assignment.
std::string reg(unsigned n) { return n == 0 ? std::string("0u") : "r" + std::to_string(n); }

// The text ends in a line comment, so nothing may follow it on the same generated line.
std::string unsupported(std::uint32_t word) {
    return "return RspExitReason::Unsupported; // no translation for " + hex(word, 8);
}

// How a word transfers control; the Link kinds also store a return address. None covers words that
// classify does not recognise, which then go to statement and may come out as unsupported, and
// also the break instruction, which has no delay slot.
enum class Flow {
    None,
    Branch,
    BranchLink,
    Jump,
    JumpLink,
    JumpRegister,
    JumpLinkRegister
};

// The target is an instruction memory offset, not a full address. For the two register jumps it
// stays 0 and has no meaning, as their address is known only when the generated code runs.
struct Control {
    Flow flow = Flow::None;
    std::string condition;    // for branches
    std::uint32_t target = 0; // for branches and jumps
};

Control classify(const Word& w, std::uint32_t pc) {
    Control c;
    // The offset counts words from the instruction after the branch: at 0x100, an immediate of
    // 0xFFFD (-3) gives 0x104 - 12 = 0x0F8. The mask wraps the result within instruction memory.
    const std::uint32_t branch_target = (pc + 4 + (w.simm() << 2)) & kImemMask;
    const std::string rs = reg(w.rs());
    const std::string rt = reg(w.rt());
    const std::string signed_rs = "static_cast<std::int32_t>(" + rs + ")";
    switch (w.op()) {
    case 0:
        if (w.funct() == 8) {
            c.flow = Flow::JumpRegister;
        } else if (w.funct() == 9) {
            c.flow = Flow::JumpLinkRegister;
        }
        break;
    case 1:
        // Under this opcode the rt field selects the comparison rather than a register. Other
        // values leave the flow at None, and statement reports them as unsupported.
        switch (w.rt()) {
        case 0: c = {Flow::Branch, signed_rs + " < 0", branch_target}; break;
        case 1: c = {Flow::Branch, signed_rs + " >= 0", branch_target}; break;
        case 16: c = {Flow::BranchLink, signed_rs + " < 0", branch_target}; break;
        case 17: c = {Flow::BranchLink, signed_rs + " >= 0", branch_target}; break;
        default: break;
        }
        break;
    // The mask drops the opcode and the high address bits together: 0x09000420 shifted left by two
    // is 0x24001080, which gives 0x080.
    case 2: c = {Flow::Jump, "", (w.raw << 2) & kImemMask}; break;
    case 3: c = {Flow::JumpLink, "", (w.raw << 2) & kImemMask}; break;
    case 4: c = {Flow::Branch, rs + " == " + rt, branch_target}; break;
    case 5: c = {Flow::Branch, rs + " != " + rt, branch_target}; break;
    case 6: c = {Flow::Branch, signed_rs + " <= 0", branch_target}; break;
    case 7: c = {Flow::Branch, signed_rs + " > 0", branch_target}; break;
    default: break;
    }
    return c;
}

// Indexed by funct. The names are emitted as function calls, so they must match the functions of
// the RSP headers exactly. An empty name means that no code is emitted, unlike in the load and
// store tables, where it means unsupported.
constexpr std::string_view kVectorOps[64] = {
    "vmulf", "vmulu", "vrndp", "vmulq", "vmudl", "vmudm", "vmudn", "vmudh", "vmacf", "vmacu", "vrndn", "vmacq", "vmadl",
    "vmadm", "vmadn", "vmadh", "vadd",  "vsub",  "vzero", "vabs",  "vaddc", "vsubc", "vzero", "vzero", "vzero", "vzero",
    "vzero", "vzero", "vzero", "vsar",  "vzero", "vzero", "vlt",   "veq",   "vne",   "vge",   "vcl",   "vch",   "vcr",
    "vmrg",  "vand",  "vnand", "vor",   "vnor",  "vxor",  "vnxor", "vzero", "vzero", "vrcp",  "vrcpl", "vrcph", "vmov",
    "vrsq",  "vrsql", "vrsqh", "",      "vzero", "vzero", "vzero", "vzero", "vzero", "vzero", "vzero", "",
};

// The scale is the number of bytes that one step of the instruction's offset field stands for.
struct VectorMemoryOp {
    std::string_view name;
    unsigned scale;
};

constexpr VectorMemoryOp kVectorLoads[12] = {
    {"lbv", 1}, {"lsv", 2}, {"llv", 4},  {"ldv", 8},  {"lqv", 16}, {"lrv", 16},
    {"lpv", 8}, {"luv", 8}, {"lhv", 16}, {"lfv", 16}, {"", 16},    {"ltv", 16},
};

constexpr VectorMemoryOp kVectorStores[12] = {
    {"sbv", 1}, {"ssv", 2}, {"slv", 4},  {"sdv", 8},  {"sqv", 16}, {"srv", 16},
    {"spv", 8}, {"suv", 8}, {"shv", 16}, {"sfv", 16}, {"swv", 16}, {"stv", 16},
};

// The statement for an instruction that does not change the flow of control
// (an empty string when it has no effect).
std::string statement(const Word& w) {
    const std::string rs = reg(w.rs());
    const std::string rt = reg(w.rt());
    const std::string rd = reg(w.rd());
    // A write to register 0 yields no code, and the value expression is dropped with it, including
    // a load. An all-zero word, a shift into register 0, disappears this way.
    const auto assign = [](unsigned target, const std::string& value) {
        return target == 0 ? std::string() : reg(target) + " = " + value + ";";
    };
    const std::string address = rs + " + " + number(w.simm());
    switch (w.op()) {
    case 0:
        switch (w.funct()) {
        case 0: return assign(w.rd(), rt + " << " + std::to_string(w.sa()));
        case 2: return assign(w.rd(), rt + " >> " + std::to_string(w.sa()));
        case 3:
            return assign(w.rd(), "static_cast<std::uint32_t>(static_cast<std::int32_t>(" + rt + ") >> " +
                                      std::to_string(w.sa()) + ")");
        // The mask takes the count modulo 32, so 33 shifts by 1; without it, a count of 32 or more
        // would be undefined behaviour in the generated C++.
        case 4: return assign(w.rd(), rt + " << (" + rs + " & 31u)");
        case 6: return assign(w.rd(), rt + " >> (" + rs + " & 31u)");
        case 7:
            return assign(w.rd(),
                          "static_cast<std::uint32_t>(static_cast<std::int32_t>(" + rt + ") >> (" + rs + " & 31u))");
        case 13: return "return RspExitReason::Broke;";
        // The signed and unsigned forms share one translation because the RSP raises no overflow
        // exception; the sum just wraps.
        case 32:
        case 33: return assign(w.rd(), rs + " + " + rt);
        case 34:
        case 35: return assign(w.rd(), rs + " - " + rt);
        case 36: return assign(w.rd(), rs + " & " + rt);
        case 37: return assign(w.rd(), rs + " | " + rt);
        case 38: return assign(w.rd(), rs + " ^ " + rt);
        case 39: return assign(w.rd(), "~(" + rs + " | " + rt + ")");
        case 42:
            return assign(w.rd(),
                          "static_cast<std::int32_t>(" + rs + ") < static_cast<std::int32_t>(" + rt + ") ? 1u : 0u");
        case 43: return assign(w.rd(), rs + " < " + rt + " ? 1u : 0u");
        default: return unsupported(w.raw);
        }
    case 8:
    case 9: return assign(w.rt(), rs + " + " + number(w.simm()));
    case 10:
        return assign(w.rt(), "static_cast<std::int32_t>(" + rs + ") < " +
                                  std::to_string(static_cast<std::int32_t>(w.simm())) + " ? 1u : 0u");
    // The immediate is sign-extended first and then compared as unsigned, so 0xFFFF stands for
    // 0xFFFFFFFF.
    case 11: return assign(w.rt(), rs + " < " + number(w.simm()) + " ? 1u : 0u");
    // The logical operations take the immediate zero-extended, unlike the arithmetic ones above.
    case 12: return assign(w.rt(), rs + " & " + number(w.imm()));
    case 13: return assign(w.rt(), rs + " | " + number(w.imm()));
    case 14: return assign(w.rt(), rs + " ^ " + number(w.imm()));
    case 15: return assign(w.rt(), number(w.imm() << 16));
    case 16: // coprocessor 0
        if (w.rs() == 0) {
            // The call stays even when the target is register 0, so any effect of the read is
            // kept; assign alone would drop it.
            const std::string read = "read_cop0(st, " + std::to_string(w.rd()) + ")";
            return w.rt() == 0 ? "(void)" + read + ";" : assign(w.rt(), read);
        }
        // Invalid means carry on. With any other reason the generated function returns at once, so
        // a coprocessor 0 write can end the run.
        if (w.rs() == 4) {
            return "if (const RspExitReason reason = write_cop0(rdram, st, " + std::to_string(w.rd()) + ", " + rt +
                   "); reason != RspExitReason::Invalid) return reason;";
        }
        return unsupported(w.raw);
    case 18: // coprocessor 2
        // Bit 25 separates computational instructions, chosen by funct, from register moves,
        // chosen by rs. element() masks this bit out.
        if (w.raw & (1u << 25)) {
            const std::string_view name = kVectorOps[w.funct()];
            if (name.empty()) {
                return {};
            }
            return std::string(name) + "(st, " + std::to_string(w.sa()) + ", " + std::to_string(w.rd()) + ", " +
                   std::to_string(w.rt()) + ", " + std::to_string(w.element()) + ");";
        }
        switch (w.rs()) {
        case 0:
            return assign(w.rt(), "mfc2(st, " + std::to_string(w.rd()) + ", " + std::to_string(w.byte_element()) + ")");
        case 2: return assign(w.rt(), "cfc2(st, " + std::to_string(w.rd()) + ")");
        case 4:
            return "mtc2(st, " + std::to_string(w.rd()) + ", " + std::to_string(w.byte_element()) + ", " + rt + ");";
        case 6: return "ctc2(st, " + std::to_string(w.rd()) + ", " + rt + ");";
        default: return unsupported(w.raw);
        }
    case 32: return assign(w.rt(), "load_s8(" + address + ")");
    case 33: return assign(w.rt(), "load_s16(" + address + ")");
    // Both opcodes load a full word: with 32-bit registers there is nothing left to extend, so
    // signed and unsigned agree.
    case 35:
    case 39: return assign(w.rt(), "load_u32(" + address + ")");
    case 36: return assign(w.rt(), "load_u8(" + address + ")");
    case 37: return assign(w.rt(), "load_u16(" + address + ")");
    case 40: return "store_u8(" + address + ", " + rt + ");";
    case 41: return "store_u16(" + address + ", " + rt + ");";
    case 43: return "store_u32(" + address + ", " + rt + ");";
    case 50:
    case 58: {
        // In vector loads and stores the rd field selects the operation, and rt names the vector
        // register.
        const unsigned function = w.rd();
        const VectorMemoryOp* table = w.op() == 50 ? kVectorLoads : kVectorStores;
        if (function >= 12 || table[function].name.empty()) {
            return unsupported(w.raw);
        }
        // The 7-bit signed offset counts units of the access size.
        const std::int32_t offset = static_cast<std::int32_t>(w.raw << 25) >> 25;
        // Shifting up and back by 25 extends the sign of the low seven bits: 0x7F becomes -1,
        // which at a scale of 16 is -16, emitted as 0xFFFFFFF0u.
        const auto scaled = static_cast<std::uint32_t>(offset * static_cast<std::int32_t>(table[function].scale));
        return std::string(table[function].name) + "(st, " + std::to_string(w.rt()) + ", " +
               std::to_string(w.byte_element()) + ", " + rs + " + " + number(scaled) + ");";
    }
    default: return unsupported(w.raw);
    }
}

// Makes the function body for one text. It holds a view of the words, not a copy, so they must
// outlive it. Call body() first: uses_dispatch() stays false until then. Addresses are unique only
// if the text fits in instruction memory, as load_config checks.
class Emitter {
public:
    Emitter(std::span<const std::uint32_t> words, std::uint32_t start) : words_(words), start_(start & kImemMask) {}

    std::string body() {
        // Must come first: the loop needs the complete label set, as a branch may point backwards
        // to a word already emitted.
        collect_labels();
        std::string out;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const std::uint32_t pc = pc_of(i);
            if (labels_.count(pc)) {
                out += label(pc) + ":\n";
            }
            out += "    // " + hex(pc, 3) + ": " + hex(words_[i], 8) + "\n";
            out += instruction(i);
        }
        // Stops a run that passes the last word, and keeps it from falling into the dispatch code.
        // An empty text has only this line.
        out += "    return RspExitReason::ImemOverrun;\n";
        if (uses_dispatch_) {
            // The mask reduces a full address to a word offset, so 0x04001084 selects the case for
            // 0x084. The gotos compile because collect_labels gives all words a label once
            // dispatch is in use.
            out += "dispatch:\n    switch (jump_target & 0xFFCu) {\n";
            for (std::size_t i = 0; i < words_.size(); ++i) {
                out += "    case " + number(pc_of(i)) + ": goto " + label(pc_of(i)) + ";\n";
            }
            out += "    default: return RspExitReason::UnhandledJumpTarget;\n    }\n";
        }
        return out;
    }

    bool uses_dispatch() const { return uses_dispatch_; }

private:
    std::uint32_t pc_of(std::size_t index) const {
        return static_cast<std::uint32_t>((start_ + 4 * index) & kImemMask);
    }

    // The inverse of pc_of, empty for addresses outside the text. With a start of 0x080 and three
    // words, 0x088 gives index 2, while 0x07C wraps to offset 0xFFC, index 1023, and is refused.
    std::optional<std::size_t> index_of(std::uint32_t pc) const {
        const std::uint32_t offset = (pc - start_) & kImemMask;
        if ((offset & 3u) != 0 || offset / 4 >= words_.size()) {
            return std::nullopt;
        }
        return offset / 4;
    }

    void collect_labels() {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const Control c = classify(Word{words_[i]}, pc_of(i));
            switch (c.flow) {
            case Flow::JumpRegister:
            case Flow::JumpLinkRegister: uses_dispatch_ = true; break;
            case Flow::None: break;
            default:
                // A target outside the text gets no label; transfer makes the same test and emits
                // a return instead of a goto.
                if (index_of(c.target)) {
                    labels_.insert(c.target);
                }
                break;
            }
        }
        // A register jump may land on any word, for instance on a return address stored by a link,
        // so all of them need labels.
        if (uses_dispatch_) {
            for (std::size_t i = 0; i < words_.size(); ++i) {
                labels_.insert(pc_of(i));
            }
        }
    }

    std::string transfer(std::uint32_t target) const {
        if (index_of(target)) {
            return "goto " + label(target) + ";";
        }
        return "return RspExitReason::UnhandledJumpTarget; // " + hex(target, 3) + " is outside the text";
    }

    std::string instruction(std::size_t index) const {
        const Word w{words_[index]};
        const std::uint32_t pc = pc_of(index);
        const Control c = classify(w, pc);
        if (c.flow == Flow::None) {
            const std::string s = statement(w);
            return s.empty() ? std::string() : "    " + s + "\n";
        }
        // The delay slot runs after the condition and any link are taken and
        // before the transfer.
        std::string delay;
        // A jump in the last word has no delay slot to run, so the generated code returns before
        // the transfer.
        if (index + 1 >= words_.size()) {
            delay = "return RspExitReason::ImemOverrun;";
        } else if (classify(Word{words_[index + 1]}, pc + 4).flow != Flow::None) {
            delay = "return RspExitReason::Unsupported; // a jump in a delay slot";
        } else {
            delay = statement(Word{words_[index + 1]});
        }
        // The return address skips the delay slot: a link at 0x100 stores 0x108.
        const std::string link = number((pc + 8) & kImemMask);
        // The braces keep `taken` local to one branch. Without them the name would be declared
        // repeatedly, and gotos would jump past its initialisation, which C++ forbids.
        std::string out = "    {\n";
        const auto line = [&out](const std::string& text) {
            if (!text.empty()) {
                out += "        " + text + "\n";
            }
        };
        switch (c.flow) {
        case Flow::Branch:
        case Flow::BranchLink:
            // Saved in a variable because the link or the delay slot may overwrite a register that
            // the condition reads.
            line("const bool taken = " + c.condition + ";");
            if (c.flow == Flow::BranchLink) {
                line("r31 = " + link + ";");
            }
            line(delay);
            line("if (taken) " + transfer(c.target));
            break;
        case Flow::Jump:
        case Flow::JumpLink:
            if (c.flow == Flow::JumpLink) {
                line("r31 = " + link + ";");
            }
            line(delay);
            line(transfer(c.target));
            break;
        case Flow::JumpRegister:
        case Flow::JumpLinkRegister:
            // Read before the link is written, since rd may be the same register as rs and the
            // jump would then go to the return address.
            line("jump_target = " + reg(w.rs()) + ";");
            if (c.flow == Flow::JumpLinkRegister && w.rd() != 0) {
                line(reg(w.rd()) + " = " + link + ";");
            }
            line(delay);
            line("goto dispatch;");
            break;
        case Flow::None: break;
        }
        out += "    }\n";
        return out;
    }

    std::span<const std::uint32_t> words_;
    std::uint32_t start_;
    std::set<std::uint32_t> labels_;
    bool uses_dispatch_ = false;
};

} // namespace

std::string translate(std::span<const std::uint32_t> words, std::uint32_t text_address,
                      const std::string& function_name) {
    Emitter emitter(words, text_address);
    // Made before the header text: the scans below search it for names, and uses_dispatch() is set
    // by this call.
    const std::string body = emitter.body();

    std::string out;
    out += "// Translated RSP microcode: " + std::to_string(words.size()) + " instructions from " +
           hex(text_address, 8) + ".\n";
    out += "#include <cstdint>\n\n";
    out += "#include \"libtolvak/rsp.hpp\"\n";
    out += "#include \"libtolvak/rsp_vu.hpp\"\n";
    out += "#include \"libtolvak/rsp_vu_impl.hpp\"\n\n";
    out += "RspExitReason " + function_name + "(std::uint8_t* rdram, std::uint32_t ucode_addr) {\n";
    out += "    using namespace tolvak::rsp::vu;\n";
    // These casts prevent unused-parameter warnings; the body mentions rdram only when it writes a
    // coprocessor 0 register.
    out += "    (void)ucode_addr;\n";
    out += "    (void)rdram;\n";
    // Declare only what the body uses: the registers start at zero.
    if (std::regex_search(body, std::regex("\\bst\\b"))) {
        out += "    RspState st{};\n";
    }
    // Starts at 1 because register 0 is written as a constant. The word boundaries in the pattern
    // keep r1 from matching inside r12. Declaring the registers ahead of the body also means that
    // no goto crosses an initialisation.
    for (unsigned n = 1; n < 32; ++n) {
        if (std::regex_search(body, std::regex("\\br" + std::to_string(n) + "\\b"))) {
            out += "    std::uint32_t r" + std::to_string(n) + " = 0;\n";
        }
    }
    if (emitter.uses_dispatch()) {
        out += "    std::uint32_t jump_target = 0;\n";
    }
    out += body;
    out += "}\n";
    return out;
}

} // namespace RSPTolvak
