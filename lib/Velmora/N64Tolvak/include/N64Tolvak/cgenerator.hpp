// The C-text back end: writes each vavureiled function as C source compiled
// against the kit's runtime header.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <N64Tolvak/generator.hpp>

namespace N64Tolvak {

struct LoopIdiom;

struct BinaryOpFields {
    std::string func_string;
    std::string infix_string;
};

// The two forms of the C text.
//   Context: every guest register is a field of the register context (the
//            mod code's text).
//   Locals:  inside a function, the general and floating-point registers it
//            uses live in C locals, written back to the context wherever
//            anything else can observe it (calls, host services, inserted
//            text, syscalls, breaks and traps, switch errors, returns) and
//            read back after anything that may have changed it. The condition
//            bit and hi/lo are locals in both forms.
enum class CTextForm {
    Context,
    Locals,
};

class CGenerator final : public Generator {
public:
    explicit CGenerator(std::ostream& output_file, CTextForm form = CTextForm::Context)
            : output_file(output_file), form_(form) {}

    void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const override;
    void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) const override;
    void emit_function_start(const std::string& function_name, std::size_t func_index) const override;
    void emit_function_end() const override;
    void emit_function_call_lookup(std::uint32_t addr) const override;
    void emit_function_call_by_register(int reg) const override;
    void emit_function_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                             std::size_t symbol_index,
                                             std::uint32_t target_section_offset) const override;
    void emit_function_call(const Context& context, std::size_t function_index) const override;
    void emit_named_function_call(const std::string& function_name) const override;
    void emit_goto(const std::string& target) const override;
    void emit_label(const std::string& label_name) const override;
    void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const override;
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const override;
    void emit_branch_close() const override;
    void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const override;
    void emit_case(int case_index, const std::string& target_label) const override;
    void emit_switch_error(std::uint32_t instr_vram, std::uint32_t jtbl_vram) const override;
    void emit_switch_close() const override;
    void emit_return(const Context& context, std::size_t func_index) const override;
    void emit_check_fr(int fpr) const override;
    void emit_check_nan(int fpr, bool is_double) const override;
    void emit_cop0_status_read(int reg) const override;
    void emit_cop0_status_write(int reg) const override;
    void emit_cop1_cs_read(int reg) const override;
    void emit_cop1_cs_write(int reg) const override;
    void emit_muldiv(InstrId instr_id, int reg1, int reg2) const override;
    void emit_syscall(std::uint32_t instr_vram) const override;
    void emit_do_break(std::uint32_t instr_vram) const override;
    void emit_pause_self() const override;
    void emit_trigger_event(std::uint32_t event_index) const override;
    void emit_comment(const std::string& comment) const override;

    void get_operand_string(Operand operand, UnaryOpType operation, const InstructionContext& context,
                            std::string& operand_string) const;
    void get_binary_expr_string(BinaryOpType type, const BinaryOperands& operands, const InstructionContext& ctx,
                                const std::string& output, std::string& expr_string) const;
    void get_notation(BinaryOpType op_type, std::string& func_string, std::string& infix_string) const;

    // Locals form. The body the driver wrote for one function goes to out
    // after the function's opening: its signature, the locals of the
    // registers the body used, and the write-back and read-back of them.
    void write_locals_function(std::ostream& out, const std::string& function_name, const std::string& body) const;
    // Inserted text between a write-back and a read-back; a goto in it to a
    // label of the function reads the registers back before it jumps.
    void emit_inserted_text(std::ostream& out, const std::string& text) const;
    // At a loop's head: all iterations of a recognised byte loop but the
    // last through the runtime's helper, when its count is known there.
    void emit_loop_idiom(const LoopIdiom& idiom) const;

private:
    // How the text uses a general register: written, or read for all its 64
    // bits (Wide) or for its low word alone (Narrow).
    enum class Use : std::uint8_t {
        Write,
        Wide,
        Narrow
    };
    // What a write leaves in a general register: a sign-extended word
    // (Word), a word when every source register holds one (Sources), any
    // doubleword (Doubleword), or what hi and lo hold (HiLo).
    enum class Extension : std::uint8_t {
        Word,
        Sources,
        Doubleword,
        HiLo
    };

    bool locals() const { return form_ == CTextForm::Locals; }
    std::string gpr_text(int reg, Use use) const;
    void fpr_use(int fpr, bool written) const;
    bool float_load(const BinaryOp& op, const InstructionContext& ctx) const;
    void operand_text(Operand operand, UnaryOpType operation, const InstructionContext& context,
                      std::string& operand_string, Use use) const;
    std::string assignment(const std::string& output, const std::string& expression) const;
    // The extension of the general register the current operation wrote.
    void written_extension(Extension extension, std::uint32_t sources = 0) const;
    // The locals form's record of the text's control flow: which registers
    // each write-back must store (those written since the context last
    // matched the locals on some path to it), and which registers can be
    // held as 32-bit locals.
    struct FlowEvent {
        // LoopSave: a write-back before a label, made only when a later jump
        // back to the label closes a loop that holds a read-back. Read: a
        // read of all 64 bits of the registers.
        // Narrow: a read of the low word alone.
        enum class Kind : std::uint8_t {
            Write,
            Label,
            Goto,
            Branch,
            Open,
            Close,
            Save,
            LoopSave,
            Load,
            Dead,
            Read,
            Narrow
        };
        static constexpr std::size_t no_mark = ~std::size_t{0};
        Kind kind;
        std::uint64_t registers = 0; // Write: general registers in bits 0-31, floating-point ones in 32-63
        std::string label;
        Extension extension = Extension::Doubleword; // a general register's write
        std::uint32_t sources = 0;                   // Extension::Sources: the registers read
        // The text's mark that the function's completion fills in from the
        // state here: a register's read or write, the copies on a jump.
        std::size_t mark = no_mark;
    };
    void flow(FlowEvent::Kind kind, std::uint64_t registers = 0, const std::string& label = {}) const;
    // An event whose text has a mark where the copies on its path go (see
    // word_homes); the mark's text.
    std::string flow_mark(FlowEvent::Kind kind, const std::string& label = {}) const;
    // A write-back (its text is filled in when the function is complete) and
    // a read-back; around a call that may observe or change the context.
    std::string save() const;
    std::string load() const;
    std::string around(const std::string& call) const {
        std::string text = save();
        text += call;
        text += load();
        return text;
    }
    template <typename Join, typename Visit, typename Write>
    void forward_flow(std::uint64_t unreached, Join join, Visit visit, Write write) const;
    std::vector<std::size_t> dominators(const std::unordered_map<std::string, std::size_t>& label_at) const;
    std::vector<std::uint64_t> write_backs() const;
    bool odd_words_in_loop() const;
    // The written general registers that always hold a sign-extended word
    // where their upper word counts: read in full, stored to the context.
    std::uint32_t word_registers(const std::vector<std::uint64_t>& stores) const;
    // Where the other written registers hold a sign-extended word: each of
    // them that ever does has a 32-bit local beside its 64-bit one, which
    // holds the value wherever the register holds such a word on every path.
    struct Homes {
        std::uint32_t split = 0;
        std::vector<std::uint32_t> word_at_mark;   // reads: before; writes: after
        std::vector<std::uint32_t> copies_at_mark; // jumps, labels, blocks: word locals copied to the 64-bit ones
        std::vector<std::uint32_t> word_at_save;
    };
    Homes word_homes(std::uint32_t words) const;

    std::ostream& output_file;
    CTextForm form_;
    // Locals form: the registers the text names, and those it writes.
    mutable std::uint32_t gprs_used_ = 0;
    mutable std::uint32_t gprs_written_ = 0;
    mutable std::uint32_t fprs_used_ = 0;
    mutable std::uint32_t fprs_written_ = 0;
    mutable bool odd_words_ = false;
    mutable std::vector<std::size_t> odd_words_at_; // the flow events before each odd register's word
    mutable int odd_write_ = -1;                    // the odd register the current operation writes
    mutable bool wide_hilo_ = false;
    mutable std::size_t last_gpr_write_ = 0;
    mutable std::size_t inserted_count_ = 0;
    mutable std::vector<FlowEvent> flow_;
    mutable std::size_t saves_ = 0;
    mutable std::size_t marks_ = 0;
};

} // namespace N64Tolvak
