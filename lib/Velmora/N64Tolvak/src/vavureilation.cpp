/*
 * Turns one MIPS function into source text through a Generator. run_driver builds a Driver, whose
 * run decodes the words, collects labels, has the jump tables found, optionally looks for byte
 * loops and then walks the instructions in order. process_instruction handles jumps and calls
 * itself and looks up the rest in the operation tables. A MIPS delay slot runs before its jump
 * takes effect, so the slot is emitted ahead of the jump and again at its own place, with after_N
 * and skip_N labels leading control past that second copy. resolve_jal decides which function a
 * call address means.
 */
#include <N64Tolvak/vavureilation.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include <N64Tolvak/analysis.hpp>
#include <N64Tolvak/decoder.hpp>
#include <N64Tolvak/operations.hpp>

#include "driver.hpp"
#include "loop_idioms.hpp"

namespace N64Tolvak {

namespace {

// All ones rather than zero, because 0 is a valid symbol index. It is also larger than any symbol
// count, so a range check rejects it.
constexpr std::uint64_t no_symbol = ~std::uint64_t{0};
constexpr const char* indent = "    ";

// Labels and the gotos that reach them are both named here, so they must be given the same
// address: 0x80001234 becomes L_80001234.
std::string label_name(std::uint32_t address) { return fmt::format("L_{:08X}", address); }

// What the relocation at an instruction means for its translation. The defaults mean that there is
// none. relocated can be true while type is still 0 and symbol is no_symbol: the entry exists, but
// the immediate already in the instruction is final and is used as it stands.
struct RelocFacts {
    bool relocated = false;
    std::uint8_t type = 0;
    std::uint16_t section = 0;
    std::uint32_t target_offset = 0;
    std::uint64_t symbol = no_symbol;
};

// What an instruction asks of the steps after it. run reads these once the instruction is done and
// applies them around the next one, its delay slot.
struct StepFlags {
    bool link = false;
    bool likely = false;
};

// Holds the state for translating a single function. It keeps references to the generator,
// context, stream and extras, so all of them must outlive it. run appends to the members without
// resetting them, so each Driver is good for one run.
class Driver {
public:
    // func_ is bound by indexing context.functions directly, so func_index must already be in
    // range; run_driver checks it first.
    Driver(const Generator& generator, const Context& context, std::size_t func_index, std::ostream& out,
           std::span<std::vector<std::uint32_t>> static_funcs, bool tag_reference_relocs, const DriverExtras& extras)
            : generator_(generator), context_(context), func_index_(func_index), func_(context.functions[func_index]),
              out_(out), static_funcs_(static_funcs), tag_reference_relocs_(tag_reference_relocs), extras_(extras) {}

    bool run();

private:
    bool process_instruction(std::size_t i, bool nested, bool emit_link_label, std::size_t reloc_index,
                             StepFlags& flags);
    bool process_delay_slot(std::size_t i, bool nested, std::size_t reloc_index);
    RelocFacts reloc_facts(std::uint32_t address, std::size_t reloc_index) const;
    bool emit_call(std::size_t i, std::uint32_t target, bool tail_call, bool indented, const RelocFacts& reloc,
                   std::size_t reloc_index, StepFlags& flags);
    void link_jump(const StepFlags& flags);
    void inserted_text(const std::string& text);
    bool coprocessor_move(const Instruction& instr);
    void find_loop_idioms();
    // The label a branch of the function jumps to: a recognised loop's own
    // jump back to its head goes past the head's helper text.
    std::string jump_label(std::size_t i, std::uint32_t target) const;
    static std::string loop_label(std::uint32_t head) { return fmt::format("loop_{:08X}", head); }
    // end_vram_ is the first address after the function and is kept in 64 bits, so a function that
    // reaches the top of the 32-bit address space still compares correctly. Until run sets it, no
    // address counts as inside.
    bool in_function(std::uint32_t address) const {
        return address >= func_.vram && std::uint64_t{address} < end_vram_;
    }
    // Finds the table whose jump is the jr at this address. The pointer refers into stats_, so the
    // table list must not change while it is in use.
    const JumpTable* table_by_jr(std::uint32_t address) const {
        for (const JumpTable& table : stats_.jump_tables) {
            if (table.jr_vram == address) {
                return &table;
            }
        }
        return nullptr;
    }
    // Indexes the sections unchecked. run rejects a bad section_index before anything calls this.
    const std::vector<Reloc>& relocs() const { return context_.sections[func_.section_index].relocs; }

    const Generator& generator_;
    const Context& context_;
    std::size_t func_index_;
    const Function& func_;
    std::ostream& out_;
    std::span<std::vector<std::uint32_t>> static_funcs_;
    bool tag_reference_relocs_;
    const DriverExtras& extras_;

    std::vector<Instruction> instructions_;
    // Kept sorted because run emits the labels in one forward pass beside the instructions.
    std::set<std::uint32_t> branch_labels_;
    // Addresses of the loads that read jump table entries. process_instruction translates them as
    // additions, and find_loop_idioms leaves loops containing them alone.
    std::unordered_set<std::uint32_t> jtbl_lw_set_;
    FunctionStats stats_;
    std::uint64_t end_vram_ = 0;
    // The N of the current after_N label. link_jump names it in a goto, and process_instruction
    // places the label one instruction later, so it must not change in between.
    std::size_t link_counter_ = 0;
    std::string text_;
    // Recognised byte loops by the index of their head.
    std::map<std::size_t, LoopIdiom> idioms_;
};

bool Driver::run() {
    generator_.emit_function_start(func_.name, func_index_);
    if (context_.tracing) {
        out_ << "    TRACE_ENTRY()\n";
    }
    // Such a function gets a start and an end with nothing between them, and its section is never
    // looked at.
    if (func_.empty_body) {
        generator_.emit_function_end();
        return true;
    }
    if (func_.section_index >= context_.sections.size()) {
        fmt::print(stderr, "Failed to analyze {}\n", func_.name);
        out_.clear();
        return false;
    }
    // Key -1 holds text for the start of the function, ahead of all instructions. Keys from 0 up
    // are instruction indexes and are handled in process_instruction.
    if (auto it = func_.inserted_text.find(-1); it != func_.inserted_text.end()) {
        inserted_text(it->second);
    }

    // Computed in 64 bits to avoid wrapping. A function at 0x80001000 with 16 words ends at
    // 0x80001040, and that address is already outside.
    end_vram_ = std::uint64_t{func_.vram} + 4 * std::uint64_t{func_.words.size()};
    instructions_.reserve(func_.words.size());
    std::uint32_t vram = func_.vram;
    for (std::uint32_t word : func_.words) {
        // Words hold the image's bytes in stored order.
        const Instruction instr(__builtin_bswap32(word), vram);
        // Targets outside the function go into the set as well, which is why find_loop_idioms
        // filters its labels with in_function.
        if (instr.is_branch() || instr.id() == InstrId::j) {
            branch_labels_.insert(instr.target());
        }
        instructions_.push_back(instr);
        vram += 4;
    }

    // A label the configuration asks for stands before its instruction like
    // a branch target's; one in a delay slot would be reached without the
    // branch that owns the slot.
    for (const std::uint32_t address : func_.extra_labels) {
        // For an address below the function this subtraction wraps, but the index is not used
        // until the range check on the next line has passed.
        const std::size_t at = (address - func_.vram) / 4;
        if (!in_function(address) || address % 4 != 0) {
            fmt::print(stderr, "A label at 0x{:08X} lies outside {}\n", address, func_.name);
            out_.clear();
            return false;
        }
        if (at > 0) {
            const Instruction& before = instructions_[at - 1];
            // Any of these has a delay slot, so the instruction after it cannot take a label.
            if (before.is_branch() || before.is_jump_with_address() || before.id() == InstrId::jr ||
                before.id() == InstrId::jalr) {
                fmt::print(stderr, "A label at 0x{:08X} stands in a delay slot of {}\n", address, func_.name);
                out_.clear();
                return false;
            }
        }
        branch_labels_.insert(address);
    }

    // Fills stats_ with the jump tables, which the steps below and the handling of jr and addu
    // depend on.
    if (!analyze_function(context_, func_, instructions_, stats_)) {
        fmt::print(stderr, "Failed to analyze {}\n", func_.name);
        out_.clear();
        return false;
    }
    // Every table entry becomes a case that jumps to a label, so each entry needs its label in the
    // set before the walk starts.
    for (const JumpTable& table : stats_.jump_tables) {
        jtbl_lw_set_.insert(table.lw_vram);
        for (std::uint32_t entry : table.entries) {
            branch_labels_.insert(entry);
        }
    }

    // Has to come after the labels and the table loads are complete, since the search starts from
    // the labels and rejects loops that contain such a load.
    if (extras_.loop_idiom) {
        find_loop_idioms();
    }

    // Taken after the last insertion into the set; a smaller address added later would be missed
    // by this forward pass.
    auto next_label = branch_labels_.begin();
    std::size_t reloc_index = 0;
    std::size_t skip_counter = 0;
    // These two carry the flags of the instruction before, so that its delay slot can be followed
    // by the right label.
    bool previous_link = false;
    bool previous_likely = false;
    const std::vector<Reloc>& section_relocs = relocs();

    for (std::size_t i = 0; i < instructions_.size(); i++) {
        const std::uint32_t address = instructions_[i].vram();
        if (const auto idiom = idioms_.find(i); idiom != idioms_.end() && idiom->second.first < i) {
            // A loop whose code before its head falls through into it.
            out_ << indent;
            generator_.emit_goto(loop_label(address));
        }
        // Each label is emitted once, just before the first instruction at or after its address.
        while (next_label != branch_labels_.end() && *next_label <= address) {
            generator_.emit_label(label_name(*next_label));
            ++next_label;
        }
        if (const auto idiom = idioms_.find(i); idiom != idioms_.end()) {
            // The helper runs once as the loop is entered, not on every
            // pass through its head.
            extras_.loop_idiom(idiom->second);
            generator_.emit_label(loop_label(address));
        }
        // Moves the cursor forward alone, so the section's relocations must be sorted by address.
        // It stops on the last entry even if that one lies before this instruction; reloc_facts
        // compares the addresses exactly and so ignores a stale entry.
        while (reloc_index + 1 < section_relocs.size() && section_relocs[reloc_index].address < address) {
            reloc_index++;
        }
        StepFlags flags;
        if (!process_instruction(i, false, previous_link, reloc_index, flags)) {
            fmt::print(stderr, "Error in vavureiling {}, clearing output file\n", func_.name);
            out_.clear();
            return false;
        }
        // Advanced after the delay slot's label is out, so that the goto and its label share a
        // number and the next call gets a fresh one.
        if (previous_link) {
            link_counter_++;
        }
        // A likely branch skips its delay slot when it is not taken. For a beql at index 4, the
        // step for 4 ends with goto skip_0, the slot is emitted at 5, and skip_0 follows it. When
        // the branch is taken, the slot has already run inside the branch body.
        if (previous_likely) {
            out_ << indent;
            generator_.emit_label(fmt::format("skip_{}", skip_counter));
            skip_counter++;
        }
        previous_link = flags.link;
        previous_likely = flags.likely;
        // The label is placed after the next instruction, so a likely branch that ends the
        // function gets no goto. This follows the block above because skip_counter must have moved
        // on before a new goto uses it.
        if (i + 1 < instructions_.size() && flags.likely) {
            generator_.emit_goto(fmt::format("skip_{}", skip_counter));
        }
    }

    generator_.emit_function_end();
    return true;
}

// Describes the relocation under the cursor if it belongs to exactly this address; otherwise it
// returns the defaults, meaning that the literal immediate stands. An index past the end or an
// empty list counts as no relocation.
RelocFacts Driver::reloc_facts(std::uint32_t address, std::size_t reloc_index) const {
    RelocFacts facts;
    const std::vector<Reloc>& section_relocs = relocs();
    if (section_relocs.empty() || reloc_index >= section_relocs.size() ||
        section_relocs[reloc_index].address != address) {
        return facts;
    }
    const Reloc& r = section_relocs[reloc_index];
    facts.relocated = true;
    facts.section = r.target_section;
    if (!r.is_reference) {
        // A local section that does not move already has its final addresses in the image. The
        // same holds for the absolute section, so type stays 0 for both.
        const bool fixed_local =
            r.target_section < context_.sections.size() && !context_.sections[r.target_section].relocatable;
        if (r.target_section == absolute_section || fixed_local) {
            return facts;
        }
        facts.type = r.type;
        facts.target_offset = r.target_section_offset;
    } else {
        facts.type = r.type;
        facts.target_offset = r.target_section_offset;
        // Other reference types keep their type and offset but carry no symbol, so a call with one
        // of them is resolved by its address.
        if (r.type == R_MIPS_26 || r.type == R_MIPS_HI16 || r.type == R_MIPS_LO16) {
            facts.symbol = r.symbol_index;
            if (r.target_section != event_section && r.target_section != import_section &&
                !context_.relocatable_references) {
                // A reference section that the context does not describe is
                // taken as fixed: the literal immediate stays.
                const bool fixed_reference = r.target_section == absolute_section ||
                                             r.target_section >= context_.reference_sections.size() ||
                                             !context_.reference_sections[r.target_section].relocatable;
                // With both fields cleared, a HI16 or LO16 entry is treated as a plain number. A
                // jal keeps its symbol even for a fixed section, because emit_call needs it to
                // name the function.
                if (fixed_reference && r.type != R_MIPS_26) {
                    facts.type = 0;
                    facts.symbol = no_symbol;
                }
            }
        }
    }
    // Done last, since the section tables above are indexed by the number as it was before
    // remapping.
    if (auto it = context_.section_remap.find(facts.section); it != context_.section_remap.end()) {
        facts.section = it->second;
    }
    return facts;
}

// A hook receives the text untouched and writes it itself. Without one, the text goes out on a
// line of its own, indented by four spaces.
void Driver::inserted_text(const std::string& text) {
    if (extras_.inserted_text) {
        extras_.inserted_text(out_, text);
    } else {
        out_ << fmt::format("    {}\n", text);
    }
}

// A recognised byte loop at a label runs through its helper, unless
// something the helper would pass over is attached to its instructions:
// inserted text, a relocation, a jump table's load.
void Driver::find_loop_idioms() {
    for (const std::uint32_t address : branch_labels_) {
        if (!in_function(address) || address % 4 != 0) {
            continue;
        }
        const std::size_t head = (address - func_.vram) / 4;
        const std::optional<LoopIdiom> idiom = recognise_loop_idiom(instructions_, head);
        if (!idiom) {
            continue;
        }
        bool plain = true;
        // Inserted text is keyed by instruction index but table loads by address, hence the two
        // forms of the same position.
        for (std::size_t k = idiom->first; k <= idiom->last; k++) {
            plain = plain && !func_.inserted_text.contains(static_cast<std::int32_t>(k)) &&
                    !jtbl_lw_set_.contains(instructions_[k].vram());
        }
        // Inserted text may go to a configured label inside the loop.
        for (const std::uint32_t label : func_.extra_labels) {
            // A configured label on the loop's first instruction or after its last one does no
            // harm. One anywhere between them rules the loop out, even when it stands on the head.
            plain = plain && (label <= instructions_[idiom->first].vram() || label > instructions_[idiom->last].vram());
        }
        const std::uint32_t first = instructions_[idiom->first].vram();
        const std::uint32_t last = instructions_[idiom->last].vram();
        // Both ends are inclusive: a relocation on the first or last instruction also rules the
        // loop out.
        for (const Reloc& reloc : relocs()) {
            plain = plain && (reloc.address < first || reloc.address > last);
        }
        if (plain) {
            idioms_.emplace(head, *idiom);
        }
    }
}

// For a loop spanning indexes 10 to 14, a branch at 14 back to the head gets the loop_ label,
// while a branch at 30 to the same address gets the ordinary label and so runs the helper. Plain
// jumps and switch cases do not come through here; they use label_name.
std::string Driver::jump_label(std::size_t i, std::uint32_t target) const {
    if (in_function(target)) {
        const auto idiom = idioms_.find((target - func_.vram) / 4);
        if (idiom != idioms_.end() && target % 4 == 0 && i >= idiom->second.first && i <= idiom->second.last) {
            return loop_label(target);
        }
    }
    return label_name(target);
}

// Once a call returns, its delay slot has already run, but the slot's own copy comes next in the
// text. This goto leads past it to the after_N label placed behind that copy.
void Driver::link_jump(const StepFlags& flags) {
    if (flags.link) {
        out_ << indent;
        generator_.emit_goto(fmt::format("after_{}", link_counter_));
    }
}

// The moves between a general register and the one coprocessor register
// each direction supports: Status (cop0 register 12) and the FPU's
// control/status register (31).
bool Driver::coprocessor_move(const Instruction& instr) {
    // One row for each move: the instruction, the single register it supports, the register it
    // names, the message for any other register and the generator method to call. refusal must
    // hold exactly one placeholder, since it is used as a format string at run time.
    struct Move {
        InstrId id;
        int allowed;
        int reg;
        const char* refusal;
        void (Generator::*emit)(int) const;
    };
    const Move moves[] = {
        {InstrId::mfc0, abi::cop0_status, instr.cop0_reg(), "Unhandled cop0 register in mfc0: {}\n",
         &Generator::emit_cop0_status_read},
        {InstrId::mtc0, abi::cop0_status, instr.cop0_reg(), "Unhandled cop0 register in mtc0: {}\n",
         &Generator::emit_cop0_status_write},
        {InstrId::cfc1, abi::fpu_fcsr, instr.cop1_cs(), "Invalid FP control register for cfc1: {}\n",
         &Generator::emit_cop1_cs_read},
        {InstrId::ctc1, abi::fpu_fcsr, instr.cop1_cs(), "Invalid FP control register for ctc1: {}\n",
         &Generator::emit_cop1_cs_write},
    };
    for (const Move& move : moves) {
        if (move.id != instr.id()) {
            continue;
        }
        if (move.reg != move.allowed) {
            fmt::print(stderr, fmt::runtime(move.refusal), move.reg);
            return false;
        }
        out_ << indent;
        (generator_.*move.emit)(instr.rt());
        return true;
    }
    // Reached for an id that has no row. process_instruction calls this for the four ids above, so
    // a new case there needs a row here too.
    return false;
}

// Emits the instruction after i ahead of the jump at i. The main loop still visits that
// instruction in its turn, because the untaken side of a branch or a label may lead to it.
bool Driver::process_delay_slot(std::size_t i, bool nested, std::size_t reloc_index) {
    // A jump that is the function's last word has no slot to emit, which is not an error.
    if (i + 1 >= instructions_.size()) {
        return true;
    }
    const std::vector<Reloc>& section_relocs = relocs();
    const std::uint32_t address = instructions_[i].vram();
    std::size_t slot_reloc = reloc_index;
    // The cursor may still stand on the jump's own relocation. For a jal at 0x80001000 with an
    // entry for itself and one for 0x80001004, it moves one step so that the slot sees its own
    // entry. The caller's cursor is passed by value and stays put.
    if (reloc_index + 1 < section_relocs.size() && section_relocs[reloc_index].address < address + 4) {
        slot_reloc++;
    }
    // Flags the slot raises must not reach the jump's caller. The link label is held back as well,
    // as it belongs after the slot's copy in the main walk.
    StepFlags discarded;
    return process_instruction(i + 1, nested, false, slot_reloc, discarded);
}

// Emits the delay slot, then the call, then the jump past the slot's second copy. A tail call
// leaves out that last jump, because its caller emits a return right behind it. The result is
// false when the target cannot be called or the slot cannot be translated.
bool Driver::emit_call(std::size_t i, std::uint32_t target, bool tail_call, bool indented, const RelocFacts& reloc,
                       std::size_t reloc_index, StepFlags& flags) {
    // Events have no function to resolve and are triggered by index. An entry that carries no
    // symbol fails the range check below, since no_symbol exceeds any size.
    if (reloc.relocated && reloc.section == event_section) {
        if (reloc.symbol >= context_.event_symbols.size()) {
            fmt::print(stderr, "Event {} out of range in {}\n", reloc.symbol, func_.name);
            return false;
        }
        flags.link = !tail_call;
        if (indented) {
            out_ << indent;
        }
        if (!process_delay_slot(i, indented, reloc_index)) {
            return false;
        }
        out_ << indent;
        generator_.emit_trigger_event(static_cast<std::uint32_t>(reloc.symbol));
        link_jump(flags);
        return true;
    }

    // Resolve first: a call that cannot be made fails before any output.
    enum class Kind {
        Function,
        Named,
        Lookup,
        Reference
    } kind = Kind::Function;
    std::size_t function_index = 0;
    std::string static_name;
    if (reloc.symbol == no_symbol) {
        // Without a usable relocated section the call is resolved from this function's own
        // section. Values from 0xFFDC up are not taken as section indexes.
        const std::size_t section = reloc.relocated && reloc.section < 0xFFDC ? reloc.section : func_.section_index;
        switch (resolve_jal(context_, section, target, function_index)) {
        case JalResolution::NotFound:
            fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
            return false;
        case JalResolution::Found: kind = Kind::Function; break;
        case JalResolution::NewStatic:
            if (func_.section_index >= static_funcs_.size()) {
                // Nowhere to record the address: the call would have no
                // function behind it.
                fmt::print(stderr, "No static function list for the call to 0x{:08X} in {}\n", target, func_.name);
                return false;
            }
            // The name is built from the section and the address alone, so all calls to one
            // address agree on it. The address is recorded for every such call, so the list can
            // hold duplicates.
            static_name = fmt::format("static_{}_{:08X}", func_.section_index, target);
            static_funcs_[func_.section_index].push_back(target);
            kind = Kind::Named;
            break;
        case JalResolution::Ambiguous:
            // With lookup_all_calls set, resolve_jal answers Ambiguous for each call, so the
            // notice would carry no information.
            if (!context_.lookup_all_calls) {
                fmt::print(stderr,
                           "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                           target, func_.name);
            }
            kind = Kind::Lookup;
            break;
        }
    } else {
        if (reloc.type != R_MIPS_26) {
            fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n", reloc.type, func_.name);
            return false;
        }
        const bool is_import = reloc.section == import_section;
        const std::size_t symbol_count = is_import ? context_.import_symbols.size() : context_.reference_symbols.size();
        // A mod's context names game functions by section and offset alone
        // (its reference symbols are not stored): unchecked, the symbol's
        // index is never looked up.
        const bool looked_up = is_import || !context_.unchecked_reference_symbols;
        if (looked_up && reloc.symbol >= symbol_count) {
            fmt::print(stderr, "Reference symbol {} out of range in {}\n", reloc.symbol, func_.name);
            return false;
        }
        if (!context_.unchecked_reference_symbols) {
            const ReferenceSymbol& symbol =
                is_import ? context_.import_symbols[reloc.symbol].base : context_.reference_symbols[reloc.symbol];
            // A jal whose offset differs from its symbol's would land inside or beyond the named
            // function, and the call by symbol has no way to express that.
            if (symbol.section_offset != reloc.target_offset) {
                fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", func_.name);
                return false;
            }
        }
        kind = Kind::Reference;
    }

    flags.link = !tail_call;
    if (indented) {
        out_ << indent;
    }
    // The slot runs before the callee on MIPS and often sets up an argument, so it has to precede
    // the call in the text.
    if (!process_delay_slot(i, indented, reloc_index)) {
        return false;
    }
    out_ << indent;
    switch (kind) {
    case Kind::Function: generator_.emit_function_call(context_, function_index); break;
    case Kind::Named: generator_.emit_named_function_call(static_name); break;
    case Kind::Lookup: generator_.emit_function_call_lookup(target); break;
    case Kind::Reference:
        generator_.emit_function_call_reference_symbol(context_, reloc.section, reloc.symbol, reloc.target_offset);
        break;
    }
    link_jump(flags);
    return true;
}

// Writes any inserted text, a comment with the original instruction, its translation and, if
// asked, the link label of the call before it. nested adds one level of indentation for a slot
// inside a branch body. A false result makes run give up on the whole function.
bool Driver::process_instruction(std::size_t i, bool nested, bool emit_link_label, std::size_t reloc_index,
                                 StepFlags& flags) {
    flags = StepFlags{};
    const Instruction& instr = instructions_[i];
    const std::uint32_t address = instr.vram();
    InstrId id = instr.id();

    if (auto it = func_.inserted_text.find(static_cast<std::int32_t>(i)); it != func_.inserted_text.end()) {
        inserted_text(it->second);
        if (nested) {
            out_ << indent;
        }
    }

    std::string disassembly;
    if (instr.is_branch() || id == InstrId::j) {
        instr.disassemble(disassembly, label_name(instr.target()));
    } else if (id == InstrId::jal) {
        instr.disassemble(disassembly, fmt::format("0x{:08X}", instr.target()));
    } else {
        instr.disassemble(disassembly);
    }
    out_ << indent;
    generator_.emit_comment(fmt::format("0x{:08X}: {}", address, disassembly));

    if (nested) {
        out_ << indent;
    }
    // The jump table is turned into a switch, so its entry is not loaded; the register receives
    // base plus offset instead. The comment written above still shows the lw, as it was made from
    // the decoded instruction.
    if (jtbl_lw_set_.contains(address)) {
        id = InstrId::addiu;
    }

    const RelocFacts reloc = reloc_facts(address, reloc_index);
    bool handled = true;

    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        const std::uint32_t target = instr.target();
        // A jump to itself would spin forever, so it becomes a pause. The delay slot is not
        // emitted ahead of it.
        if (target == address) {
            out_ << indent;
            generator_.emit_pause_self();
        } else if (in_function(target)) {
            if (!process_delay_slot(i, nested, reloc_index)) {
                return false;
            }
            out_ << indent;
            generator_.emit_goto(label_name(target));
        } else if (context_.function_indices_by_vram.contains(target) || context_.lookup_all_calls ||
                   (reloc.relocated && reloc.symbol != no_symbol)) {
            // A jump out of the function is a tail call: to a function of the
            // image, to one looked up by address, or to one a relocation
            // names outside the image (a game function, an import).
            fmt::print("[Info] Tail call in {} to 0x{:08X}\n", func_.name, target);
            // Passed as a tail call, so no after_N label is requested and the return below ends
            // the function.
            if (!emit_call(i, target, true, false, reloc, reloc_index, flags)) {
                return false;
            }
            out_ << indent;
            generator_.emit_return(context_, func_index_);
        } else {
            fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", func_.name, address, target);
            return false;
        }
        break;
    }
    case InstrId::jal:
        if (!emit_call(i, instr.target(), false, false, reloc, reloc_index, flags)) {
            return false;
        }
        break;
    case InstrId::jalr:
        // The generated call comes back to the statement after it, which matches a return address
        // held in ra and no other register.
        if (instr.rd() != abi::ra) {
            fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", instr.rd());
            return false;
        }
        flags.link = true;
        if (!process_delay_slot(i, nested, reloc_index)) {
            return false;
        }
        out_ << indent;
        generator_.emit_function_call_by_register(instr.rs());
        link_jump(flags);
        break;
    case InstrId::jr:
        if (instr.rs() == abi::ra) {
            if (!process_delay_slot(i, nested, reloc_index)) {
                return false;
            }
            out_ << indent;
            // jr ra is the ordinary return, emitted once its delay slot has run.
            generator_.emit_return(context_, func_index_);
        } else if (const JumpTable* table = table_by_jr(address)) {
            if (!process_delay_slot(i, nested, reloc_index)) {
                return false;
            }
            out_ << indent;
            // Case k leads to entry k of the table. Two equal entries simply give two cases with
            // the same label, and an index outside the table ends in the switch error.
            generator_.emit_switch(context_, *table, instr.rs());
            for (std::size_t k = 0; k < table->entries.size(); k++) {
                out_ << indent << indent;
                generator_.emit_case(static_cast<int>(k), label_name(table->entries[k]));
            }
            out_ << indent << indent;
            generator_.emit_switch_error(address, table->vram);
            out_ << indent;
            generator_.emit_switch_close();
        } else {
            // Neither ra nor a known table: the register is taken to hold a function's address, so
            // it is called and this function returns straight afterwards.
            fmt::print("[Info] Indirect tail call in {}\n", func_.name);
            if (!process_delay_slot(i, nested, reloc_index)) {
                return false;
            }
            out_ << indent;
            generator_.emit_function_call_by_register(instr.rs());
            out_ << indent;
            generator_.emit_return(context_, func_index_);
        }
        break;
    // These write both HI and LO, whereas a row in the operation tables has a single output, so
    // they are emitted by id.
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        out_ << indent;
        generator_.emit_muldiv(id, instr.rs(), instr.rt());
        break;
    // The function returns after a system call, so the text behind it is reached through a label
    // or not at all.
    case InstrId::syscall:
        out_ << indent;
        generator_.emit_syscall(address);
        out_ << indent;
        generator_.emit_return(context_, func_index_);
        break;
    case InstrId::break_:
        out_ << indent;
        generator_.emit_do_break(address);
        break;
    // The indentation is already written, so the line just needs ending.
    case InstrId::nop: out_ << "\n"; break;
    case InstrId::mfc0:
    case InstrId::mtc0:
    case InstrId::cfc1:
    case InstrId::ctc1:
        if (!coprocessor_move(instr)) {
            return false;
        }
        break;
    default: handled = false; break;
    }

    if (!handled) {
        // The addu that forms a table entry's address may overwrite the register holding the index
        // part. The declaration therefore comes before the addition, for use by the switch later
        // on.
        if (id == InstrId::add || id == InstrId::addu) {
            for (const JumpTable& table : stats_.jump_tables) {
                if (table.addu_vram == address) {
                    out_ << indent;
                    generator_.emit_jtbl_addend_declaration(table, static_cast<int>(table.addend_reg));
                    break;
                }
            }
        }

        InstructionContext ictx;
        ictx.rd = instr.rd();
        ictx.rs = instr.rs();
        ictx.rt = instr.rt();
        ictx.sa = instr.sa();
        ictx.fd = instr.fd();
        ictx.fs = instr.fs();
        ictx.ft = instr.ft();
        ictx.cop1_cs = instr.cop1_cs();
        ictx.imm16 = instr.immediate();
        // A relocation is tagged as a reference when it carries a symbol and the caller asked for
        // tagging; either one alone is not enough.
        ictx.reloc_tag_as_reference = reloc.symbol != no_symbol && tag_reference_relocs_;
        ictx.reloc_type = reloc.type;
        ictx.reloc_section_index = reloc.section;
        ictx.reloc_target_section_offset = reloc.target_offset;

        // Rows can mix FPU and general operands. For ldc1 this emits a check for ft and passes
        // over rs and the immediate.
        const auto check_fr = [&](Operand operand) {
            const int fpr = fpr_of_operand(operand, ictx);
            if (fpr >= 0) {
                generator_.emit_check_fr(fpr);
            }
        };
        const auto check_nan = [&](Operand operand) {
            if (is_float_operand(operand)) {
                generator_.emit_check_nan(fpr_of_operand(operand, ictx), is_double_operand(operand));
            }
        };

        if (auto bin = binary_ops.find(id); bin != binary_ops.end()) {
            const BinaryOp& op = bin->second;
            out_ << indent;
            if (op.check_fr) {
                check_fr(op.output);
                check_fr(op.operands.operands[0]);
                check_fr(op.operands.operands[1]);
            }
            if (op.check_nan) {
                check_nan(op.operands.operands[0]);
                check_nan(op.operands.operands[1]);
                // The checks share one line, and the operation itself starts on a new one with its
                // own indentation.
                out_ << "\n" << indent;
            }
            generator_.process_binary_op(op, ictx);
        } else if (auto un = unary_ops.find(id); un != unary_ops.end()) {
            const UnaryOp& op = un->second;
            out_ << indent;
            if (op.check_fr) {
                check_fr(op.output);
                check_fr(op.input);
            }
            if (op.check_nan) {
                check_nan(op.input);
                out_ << "\n" << indent;
            }
            generator_.process_unary_op(op, ictx);
        } else if (auto br = conditional_branch_ops.find(id); br != conditional_branch_ops.end()) {
            // The condition is written before the delay slot, so a slot that changes a compared
            // register does not affect the decision. The taken side runs its own copy of the slot
            // inside the braces; the untaken side falls through to the slot at its usual place.
            const ConditionalBranchOp& op = br->second;
            out_ << indent;
            generator_.emit_branch_condition(op, ictx);
            out_ << indent;
            const std::uint32_t target = instr.target();
            // A branch without link becomes a tail call if its target is a known function
            // elsewhere, and a goto otherwise. A branch with link takes the last arm and is
            // emitted as a normal call inside the condition.
            if (!op.link) {
                const bool outside = !in_function(target);
                if (outside && context_.function_indices_by_vram.contains(target)) {
                    fmt::print("Tail call in {} to 0x{:08X}\n", func_.name, target);
                    if (!emit_call(i, target, true, true, reloc, reloc_index, flags)) {
                        return false;
                    }
                    out_ << indent;
                    generator_.emit_return(context_, func_index_);
                } else {
                    if (outside) {
                        fmt::print(stderr, "[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                                   func_.name, target);
                    }
                    if (!process_delay_slot(i, true, reloc_index)) {
                        return false;
                    }
                    out_ << indent << indent;
                    generator_.emit_goto(jump_label(i, target));
                }
            } else if (!emit_call(i, target, false, true, reloc, reloc_index, flags)) {
                return false;
            }
            out_ << indent;
            generator_.emit_branch_close();
            // Set after the branch is closed; emit_call touches link alone. run turns this into
            // the goto over the slot for the untaken side.
            flags.likely = op.likely;
        } else if (auto st = store_ops.find(id); st != store_ops.end()) {
            const StoreOp& op = st->second;
            out_ << indent;
            // StoreOp has no flag for the register check, so this type is singled out.
            if (op.type == StoreOpType::Sdc1) {
                check_fr(op.value_input);
            }
            generator_.process_store_op(op, ictx);
        } else if (auto trap = trap_ops.find(id); extras_.translate_traps && trap != trap_ops.end()) {
            // A trap that fires ends the session as a break does.
            out_ << indent;
            generator_.emit_branch_condition(trap->second, ictx);
            out_ << indent << indent;
            generator_.emit_do_break(address);
            out_ << indent;
            generator_.emit_branch_close();
        } else {
            fmt::print(stderr, "Unhandled instruction: {}\n", instr.name());
            return false;
        }
    }

    // Asked for when the instruction before was a call, which makes this one its delay slot. The
    // label goes behind it so that the call's goto passes over it.
    if (emit_link_label) {
        out_ << indent;
        generator_.emit_label(fmt::format("after_{}", link_counter_));
    }
    return true;
}

} // namespace

// Decides what a call from a given section to an address means. matched_function_index is written
// when the answer is Found and is otherwise left as it was, so callers must not read it in the
// other cases.
JalResolution resolve_jal(const Context& context, std::size_t section_index, std::uint32_t target,
                          std::size_t& matched_function_index) {
    if (context.lookup_all_calls) {
        return JalResolution::Ambiguous;
    }
    // A section index the context does not hold (a reference target or a
    // remapped index past the image) resolves to nothing.
    if (section_index >= context.sections.size()) {
        return JalResolution::NotFound;
    }
    const Section& section = context.sections[section_index];
    // The end is added up in 64 bits, so a section that reaches the top of the address space does
    // not wrap. The end address itself lies outside.
    const bool in_section =
        target >= section.ram_addr && std::uint64_t{target} < std::uint64_t{section.ram_addr} + section.size;
    auto found = context.function_indices_by_vram.find(target);
    if (found == context.function_indices_by_vram.end()) {
        // No function is known at the address. Inside the caller's section the caller can still
        // create one; elsewhere there is nothing to go by.
        return in_section ? JalResolution::NewStatic : JalResolution::NotFound;
    }
    // Kept between calls on each thread to reuse its memory, so it must be cleared before every
    // use.
    thread_local std::vector<std::size_t> candidates;
    candidates.clear();
    for (std::size_t index : found->second) {
        if (index >= context.functions.size()) {
            continue;
        }
        const Function& func = context.functions[index];
        // Functions without words are passed over unless their address lies from 0x8F000000 to
        // 0x8FFFFFFF.
        if (func.words.empty() && (func.vram < 0x8F000000u || func.vram > 0x8FFFFFFFu)) {
            continue;
        }
        // A function in the caller's own section wins at once, whatever other sections hold at the
        // same address.
        if (func.section_index == section_index) {
            matched_function_index = index;
            return JalResolution::Found;
        }
        // A relocatable section can end up elsewhere, so an equal address there proves nothing.
        // Functions in fixed sections count as possible targets.
        if (func.section_index < context.sections.size() && !context.sections[func.section_index].relocatable) {
            candidates.push_back(index);
        }
    }
    // The address belongs to the caller's own section, yet no usable function of that section was
    // found there. Candidates from overlapping sections are set aside and a new static function is
    // requested.
    if (in_section) {
        return JalResolution::NewStatic;
    }
    if (candidates.empty()) {
        return JalResolution::NotFound;
    }
    // One candidate is a clear match. With two fixed sections sharing the address, the choice has
    // to wait for a lookup at run time.
    if (candidates.size() == 1) {
        matched_function_index = candidates[0];
        return JalResolution::Found;
    }
    return JalResolution::Ambiguous;
}

bool vavureile_function_custom(const Generator& generator, const Context& context, std::size_t function_index,
                               std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                               bool tag_reference_relocs) {
    // The driver keeps a reference to the extras; the temporary made here lives until run_driver
    // returns, which is long enough.
    return run_driver(generator, context, function_index, output_file, static_funcs_out, tag_reference_relocs, {});
}

bool run_driver(const Generator& generator, const Context& context, std::size_t function_index,
                std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                bool tag_reference_relocs, const DriverExtras& extras) {
    // Must come before the Driver is built, because its constructor indexes the functions with
    // this value.
    if (function_index >= context.functions.size()) {
        return false;
    }
    Driver driver(generator, context, function_index, output_file, static_funcs_out, tag_reference_relocs, extras);
    return driver.run();
}

} // namespace N64Tolvak
