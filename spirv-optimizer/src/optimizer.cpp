/*
 * Turns a parsed module and a set of constant values into a reduced module, working on a
 * per-thread copy of the words where instructions keep their original offsets until emission.
 * Constants are patched first; then a walk in evaluation order records what is known about each id
 * and reduces branches and switches whose condition is constant. Each reduction releases labels
 * and ids through two work stacks, and what loses its last reference is overwritten with
 * DeletedWord. The degree copies must therefore be updated together with the words. Phis are
 * compacted during the walk and again after it, before the gaps are closed.
 */
#include <morsk/morsk.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "spirv_tables.hpp"

namespace morsk {

namespace {

// Scratch storage of the runs on one thread, kept between runs so that a
// thread's steady state allocates nothing.
struct ThreadStorage {
    // Both degree arrays are working copies indexed by instruction, not by id. For a label the
    // in-degree counts the references that keep its block; for a result the out-degree counts its
    // users.
    std::vector<std::uint32_t> instructionInDegrees;
    std::vector<std::uint32_t> instructionOutDegrees;
    // Indexed by result id, unlike the degree arrays.
    std::vector<Resolution> resolutions;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> resultStack;
    std::vector<std::uint32_t> labelStack;
    // The values one phi compaction drops, or the labels one switch reduction drops.
    std::vector<std::uint32_t> droppedValues;
};

// One instance per thread is what lets several threads run on the same Shader without locking: the
// Shader is only read, and everything a run changes lives here.
thread_local ThreadStorage threadStorage;

// Bundles the read-only shader with references into the thread's storage, so the helpers share one
// state and the buffers keep their capacity when the context goes away.
struct OptimizerContext {
    const Shader& shader;
    std::vector<std::uint32_t>& instructionInDegrees;
    std::vector<std::uint32_t>& instructionOutDegrees;
    std::vector<Resolution>& resolutions;
    std::vector<std::uint32_t>& words;
    std::vector<std::uint32_t>& resultStack;
    std::vector<std::uint32_t>& labelStack;
    std::vector<std::uint32_t>& droppedValues;
    Options options;

    // The offset comes from the parsed module and is valid in the copy because nothing moves
    // before the emit loop in run. Edits may shorten an instruction in place but never lengthen
    // it.
    std::uint32_t* instructionWords(std::uint32_t instructionIndex) {
        return words.data() + shader.instructions[instructionIndex].wordIndex;
    }
    // Testing the first word is enough, since deletion overwrites an instruction from its first
    // word on.
    bool isDeleted(std::uint32_t instructionIndex) { return *instructionWords(instructionIndex) == DeletedWord; }
    // The defining instruction of an id, or None.
    std::uint32_t definition(std::uint32_t id) const {
        // The range check also covers None, which is larger than any valid id, so callers can pass
        // an optional id without testing it first.
        return id < shader.results.size() ? shader.results[id].instructionIndex : None;
    }
    // The length is read from the first word, which this call then destroys. Callers must
    // therefore check that the instruction is not already deleted, and must read the operands they
    // still need beforehand.
    void deleteInstruction(std::uint32_t instructionIndex) {
        std::uint32_t* instruction = instructionWords(instructionIndex);
        std::fill(instruction, instruction + wordCountOf(instruction[0]), DeletedWord);
    }
    // Rewrites an instruction to a shorter length, deleting the words it no longer covers.
    void shorten(std::uint32_t* instruction, std::uint32_t opcode, std::uint32_t newWordCount) {
        // The old length has to be taken before the first word is replaced, otherwise the tail to
        // clear would be unknown. Operands in that tail are lost, so callers save them first.
        const std::uint32_t oldWordCount = wordCountOf(instruction[0]);
        instruction[0] = makeFirstWord(opcode, newWordCount);
        if (oldWordCount > newWordCount) {
            std::fill(instruction + newWordCount, instruction + oldWordCount, DeletedWord);
        }
    }
};

// Tells whether a block terminator can jump to the label. compactPhi uses it to decide whether a
// parent block is still a predecessor. The length checks keep a truncated instruction from being
// read past its end.
bool isBranchTargetOf(const std::uint32_t* instruction, std::uint32_t labelId) {
    const std::uint32_t opcode = opcodeOf(instruction[0]);
    const std::uint32_t wordCount = wordCountOf(instruction[0]);
    switch (opcode) {
    case SpvOpBranch: return wordCount >= 2 && instruction[1] == labelId;
    case SpvOpBranchConditional:
        return (wordCount >= 3 && instruction[2] == labelId) || (wordCount >= 4 && instruction[3] == labelId);
    case SpvOpSwitch:
        if (wordCount >= 3 && instruction[2] == labelId) {
            return true;
        }
        // Word 2 is the default label; after it come literal and label pairs, so labels sit at
        // words 4, 6, 8 and so on.
        for (std::uint32_t word = 4; word < wordCount; word += 2) {
            if (instruction[word] == labelId) {
                return true;
            }
        }
        return false;
    default: return false;
    }
}

// Removes one user from each id on the result stack; instructions left
// without users are deleted and their own operands lose a user in turn.
void reduceResultDegrees(OptimizerContext& c) {
    while (!c.resultStack.empty()) {
        const std::uint32_t id = c.resultStack.back();
        c.resultStack.pop_back();
        const std::uint32_t instructionIndex = c.definition(id);
        // An id can be on the stack several times, and its instruction may have been deleted since
        // it was pushed. Skipping it here keeps its operands from being released twice.
        if (instructionIndex == None || c.isDeleted(instructionIndex)) {
            continue;
        }
        std::uint32_t& outDegree = c.instructionOutDegrees[instructionIndex];
        // The guard keeps the unsigned count from wrapping. An id whose count is already zero
        // still goes on to be deleted below.
        if (outDegree > 0) {
            outDegree--;
        }
        if (outDegree > 0) {
            continue;
        }
        const std::uint32_t* instruction = c.instructionWords(instructionIndex);
        if (opcodeOf(instruction[0]) == SpvOpFunction) {
            // A function nobody calls any more keeps its header: deleting it
            // alone would leave its body without one.
            continue;
        }
        // Operands are pushed before the deletion because deleting overwrites them. With x = a +
        // b, losing the last user of x takes one user from a and one from b, which may then go the
        // same way.
        forEachIdOperand(instruction, wordCountOf(instruction[0]), [&](std::uint32_t word) {
            c.resultStack.push_back(instruction[word]);
            return true;
        });
        c.deleteInstruction(instructionIndex);
    }
}

// Removes one predecessor from a label; blocks left without predecessors are
// deleted, and so in turn are the successors that lose their last one.
void reduceLabelDegree(OptimizerContext& c, std::uint32_t labelId) {
    const std::uint32_t instructionCount = static_cast<std::uint32_t>(c.shader.instructions.size());
    c.labelStack.clear();
    c.labelStack.push_back(labelId);
    while (!c.labelStack.empty()) {
        const std::uint32_t label = c.labelStack.back();
        c.labelStack.pop_back();
        const std::uint32_t labelInstruction = c.definition(label);
        if (labelInstruction == None) {
            continue;
        }
        std::uint32_t& inDegree = c.instructionInDegrees[labelInstruction];
        // A count of zero means the block was handled before; decrementing again would wrap to a
        // huge value.
        if (inDegree == 0) {
            continue;
        }
        if (--inDegree > 0) {
            continue;
        }
        // The block has lost its last reference, so everything from its label up to and including
        // its terminator goes. Instructions deleted earlier are stepped over, as their words no
        // longer tell an opcode or a length.
        for (std::uint32_t i = labelInstruction; i < instructionCount; i++) {
            if (c.isDeleted(i)) {
                continue;
            }
            const std::uint32_t* instruction = c.instructionWords(i);
            const std::uint32_t opcode = opcodeOf(instruction[0]);
            const std::uint32_t wordCount = wordCountOf(instruction[0]);
            switch (opcode) {
            // Merge declarations hold a reference to their labels just as jumps do. Both the merge
            // block (word 1) and the continue target (word 2) lose one when the loop header
            // disappears.
            case SpvOpLoopMerge:
                for (std::uint32_t word = 1; word <= 2 && word < wordCount; word++) {
                    c.labelStack.push_back(instruction[word]);
                }
                break;
            case SpvOpSelectionMerge:
            case SpvOpBranch:
                if (wordCount >= 2) {
                    c.labelStack.push_back(instruction[1]);
                }
                break;
            case SpvOpBranchConditional:
                for (std::uint32_t word = 2; word <= 3 && word < wordCount; word++) {
                    c.labelStack.push_back(instruction[word]);
                }
                break;
            case SpvOpSwitch:
                if (wordCount >= 3) {
                    c.labelStack.push_back(instruction[2]);
                }
                for (std::uint32_t word = 4; word < wordCount; word += 2) {
                    c.labelStack.push_back(instruction[word]);
                }
                break;
            default: break;
            }
            // Ids are only collected here and released after all blocks are done, so the block
            // walk never runs together with the operand cascade.
            forEachIdOperand(instruction, wordCount, [&](std::uint32_t word) {
                c.resultStack.push_back(instruction[word]);
                return true;
            });
            c.deleteInstruction(i);
            // Uses the opcode saved above, because the instruction's own words have just been
            // overwritten. Without this stop the loop would run on into the next block.
            if (isBlockTerminator(opcode)) {
                break;
            }
        }
    }
    reduceResultDegrees(c);
}

// Drops the (value, parent) pairs of a phi whose parent block is gone or no
// longer branches to the phi's block.
bool compactPhi(OptimizerContext& c, std::uint32_t phiInstruction) {
    std::uint32_t blockLabel = None;
    // Phis stand at the start of their block, so the nearest label before one names the block it
    // belongs to. That label is what the parents' terminators are compared with.
    for (std::uint32_t i = phiInstruction; i > 0; i--) {
        const std::uint32_t* candidate = c.instructionWords(i);
        if (opcodeOf(candidate[0]) == SpvOpLabel && wordCountOf(candidate[0]) >= 2) {
            blockLabel = candidate[1];
            break;
        }
    }
    if (blockLabel == None) {
        std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
        return false;
    }

    std::uint32_t* phi = c.instructionWords(phiInstruction);
    const std::uint32_t wordCount = wordCountOf(phi[0]);
    // Without a complete pair only the opcode, type and result words remain.
    if (wordCount < 4) {
        c.shorten(phi, SpvOpPhi, 3);
        return true;
    }

    const std::uint32_t instructionCount = static_cast<std::uint32_t>(c.shader.instructions.size());
    auto parentStillJumpsHere = [&](std::uint32_t parentId) {
        const std::uint32_t parentLabel = c.definition(parentId);
        if (parentLabel == None || c.isDeleted(parentLabel)) {
            return false;
        }
        // The first live terminator after the parent's label ends the parent block, so it alone
        // decides. It is read from the edited words and thus reflects branches that were already
        // reduced.
        for (std::uint32_t i = parentLabel + 1; i < instructionCount; i++) {
            if (c.isDeleted(i)) {
                continue;
            }
            const std::uint32_t* instruction = c.instructionWords(i);
            const std::uint32_t opcode = opcodeOf(instruction[0]);
            if (isBlockTerminator(opcode)) {
                return isBranchTargetOf(instruction, blockLabel);
            }
        }
        return false;
    };

    c.droppedValues.clear();
    std::uint32_t kept = 0;
    // Kept pairs slide down over dropped ones; writing never overtakes reading. With three pairs
    // and the second parent gone, the third pair moves from words 7 and 8 to words 5 and 6, and
    // the length falls from 9 to 3 + 2 * 2 = 7.
    for (std::uint32_t word = 3; word + 1 < wordCount; word += 2) {
        const std::uint32_t value = phi[word];
        const std::uint32_t parent = phi[word + 1];
        if (parentStillJumpsHere(parent)) {
            phi[3 + kept * 2] = value;
            phi[4 + kept * 2] = parent;
            kept++;
        } else {
            c.droppedValues.push_back(value);
        }
    }
    c.shorten(phi, SpvOpPhi, 3 + kept * 2);
    // The dropped values lose this phi as a user only after the phi has its final form, since
    // releasing them can delete further instructions.
    c.resultStack.insert(c.resultStack.end(), c.droppedValues.begin(), c.droppedValues.end());
    reduceResultDegrees(c);
    return true;
}

bool isConstant(const Resolution& resolution) { return resolution.type == Resolution::Constant; }

// Folds an instruction whose operands are all constant (or, for a phi, not
// variable). Anything this cannot evaluate is variable.
Resolution evaluate(OptimizerContext& c, const std::uint32_t* instruction) {
    const Resolution variable{Resolution::Variable, 0};
    const std::uint32_t opcode = opcodeOf(instruction[0]);
    const std::uint32_t wordCount = wordCountOf(instruction[0]);
    auto constant = [](std::uint32_t value) { return Resolution{Resolution::Constant, value}; };

    switch (opcode) {
    case SpvOpConstantTrue: return constant(1);
    case SpvOpConstantFalse: return constant(0);
    case SpvOpConstant: {
        const std::uint32_t typeInstruction = c.definition(instruction[1]);
        if (wordCount < 4 || typeInstruction == None) {
            return variable;
        }
        const std::uint32_t* type = c.instructionWords(typeInstruction);
        // A Resolution holds a single 32-bit word, so only 32-bit integers are tracked. Floats and
        // other widths become variable and so does whatever is computed from them.
        if (opcodeOf(type[0]) == SpvOpTypeInt && wordCountOf(type[0]) >= 3 && type[2] == 32) {
            return constant(instruction[3]);
        }
        return variable;
    }
    case SpvOpPhi:
        // Five words mean exactly one remaining pair, so the phi simply equals its value. With
        // more pairs it is variable, even if all the values are the same constant.
        if (wordCount == 5) {
            return c.resolutions[instruction[3]];
        }
        return variable;
    default: break;
    }

    // Everything below reads its operands at words 3, 4 and 5.
    std::uint32_t operandWords = 0;
    // This first switch only settles how many operands there are, so that the length can be
    // checked once before any operand is read. An opcode added to the folding switch below must be
    // added here as well.
    switch (opcode) {
    case SpvOpBitcast:
    case SpvOpLogicalNot:
    case SpvOpNot: operandWords = 1; break;
    case SpvOpSelect: operandWords = 3; break;
    case SpvOpIAdd:
    case SpvOpISub:
    case SpvOpIMul:
    case SpvOpUDiv:
    case SpvOpSDiv:
    case SpvOpLogicalEqual:
    case SpvOpLogicalNotEqual:
    case SpvOpLogicalOr:
    case SpvOpLogicalAnd:
    case SpvOpIEqual:
    case SpvOpINotEqual:
    case SpvOpUGreaterThan:
    case SpvOpUGreaterThanEqual:
    case SpvOpULessThan:
    case SpvOpULessThanEqual:
    case SpvOpSGreaterThan:
    case SpvOpSGreaterThanEqual:
    case SpvOpSLessThan:
    case SpvOpSLessThanEqual:
    case SpvOpShiftRightLogical:
    case SpvOpShiftRightArithmetic:
    case SpvOpShiftLeftLogical:
    case SpvOpBitwiseOr:
    case SpvOpBitwiseXor:
    case SpvOpBitwiseAnd: operandWords = 2; break;
    // An OpSpecConstant that got no new value ends up here, so conditions that depend on it stay
    // in the module.
    default: return variable;
    }
    if (wordCount < 3 + operandWords) {
        return variable;
    }
    auto value = [&](std::uint32_t word) { return c.resolutions[instruction[word]].value; };
    const std::uint32_t a = value(3);
    const std::uint32_t b = operandWords >= 2 ? value(4) : 0;
    // The same bits seen as signed. Addition, subtraction and multiplication use the unsigned
    // form, where overflow wraps: 0xFFFFFFFF + 1 gives 0.
    const std::int32_t sa = static_cast<std::int32_t>(a);
    const std::int32_t sb = static_cast<std::int32_t>(b);

    switch (opcode) {
    case SpvOpBitcast: return constant(a);
    case SpvOpIAdd: return constant(a + b);
    case SpvOpISub: return constant(a - b);
    case SpvOpIMul: return constant(a * b);
    case SpvOpUDiv:
        // Dividing by zero would trap the thread; the GPU result is undefined anyway.
        return b == 0 ? variable : constant(a / b);
    case SpvOpSDiv:
        // The smallest integer divided by -1 does not fit in 32 bits and is undefined in C++, as
        // is division by zero. Both are left in the module as variable.
        if (b == 0 || (sa == std::numeric_limits<std::int32_t>::min() && sb == -1)) {
            return variable;
        }
        return constant(static_cast<std::uint32_t>(sa / sb));
    case SpvOpLogicalEqual: return constant((a != 0) == (b != 0));
    case SpvOpLogicalNotEqual: return constant((a != 0) != (b != 0));
    case SpvOpLogicalOr: return constant((a != 0) || (b != 0));
    case SpvOpLogicalAnd: return constant((a != 0) && (b != 0));
    case SpvOpLogicalNot: return constant(a == 0);
    // The condition is word 3 and the two choices are words 4 and 5. All three are constant by
    // now, because a variable operand rules the instruction out before evaluate is called.
    case SpvOpSelect: return c.resolutions[instruction[a != 0 ? 4 : 5]];
    case SpvOpIEqual: return constant(a == b);
    case SpvOpINotEqual: return constant(a != b);
    case SpvOpUGreaterThan: return constant(a > b);
    case SpvOpUGreaterThanEqual: return constant(a >= b);
    case SpvOpULessThan: return constant(a < b);
    case SpvOpULessThanEqual: return constant(a <= b);
    case SpvOpSGreaterThan: return constant(sa > sb);
    case SpvOpSGreaterThanEqual: return constant(sa >= sb);
    case SpvOpSLessThan: return constant(sa < sb);
    case SpvOpSLessThanEqual: return constant(sa <= sb);
    // C++ leaves shifts of 32 or more undefined for a 32-bit value, so the count is reduced first:
    // a shift by 33 acts as a shift by 1.
    case SpvOpShiftRightLogical: return constant(a >> (b % 32));
    case SpvOpShiftRightArithmetic: return constant(static_cast<std::uint32_t>(sa >> (b % 32)));
    case SpvOpShiftLeftLogical: return constant(a << (b % 32));
    case SpvOpBitwiseOr: return constant(a | b);
    case SpvOpBitwiseXor: return constant(a ^ b);
    case SpvOpBitwiseAnd: return constant(a & b);
    case SpvOpNot: return constant(~a);
    default: return variable;
    }
}

// A branch on a constant condition becomes an unconditional branch.
void reduceBranch(OptimizerContext& c, std::uint32_t branchInstruction) {
    std::uint32_t* branch = c.instructionWords(branchInstruction);
    const std::uint32_t condition = branch[1];
    const bool taken = c.resolutions[condition].value != 0;
    // Both labels are read before any edit, because the rewrite below clears the words that hold
    // them.
    const std::uint32_t takenLabel = taken ? branch[2] : branch[3];
    const std::uint32_t otherLabel = taken ? branch[3] : branch[2];

    std::uint32_t mergeLabel = None;
    const std::uint32_t previous = branchInstruction - 1;
    // A selection merge stands directly before its branch, so only the previous instruction is
    // examined. The offset test confirms that its three words end exactly where the branch begins.
    // Any other predecessor, such as a loop merge, stays in place and the branch itself is
    // shortened instead.
    std::uint32_t* merge = branchInstruction > 0 ? c.instructionWords(previous) : nullptr;
    if (merge != nullptr &&
        c.shader.instructions[previous].wordIndex + 3 == c.shader.instructions[branchInstruction].wordIndex &&
        opcodeOf(merge[0]) == SpvOpSelectionMerge && wordCountOf(merge[0]) == 3) {
        // The construct disappears: its header branches straight to the taken block.
        mergeLabel = merge[1];
        // The two-word branch is written into the slot of the three-word merge. The merge cannot
        // stay, since SPIR-V wants a conditional branch or a switch after it.
        merge[0] = makeFirstWord(SpvOpBranch, 2);
        merge[1] = takenLabel;
        merge[2] = DeletedWord;
        c.deleteInstruction(branchInstruction);
    } else {
        c.shorten(branch, SpvOpBranch, 2);
        branch[1] = takenLabel;
    }

    // Takes away the edge that was not taken. Say both arms jump to merge block M, which has three
    // references: two jumps and the merge. If the false arm dies, its jump releases M (3 to 2),
    // and the removed merge releases it again (2 to 1), so M survives through the true arm.
    reduceLabelDegree(c, otherLabel);
    if (mergeLabel != None) {
        reduceLabelDegree(c, mergeLabel);
    }
    // The branch no longer reads the condition. If it was the last user, the comparison behind it
    // is deleted along with operands that nothing else needs.
    c.resultStack.push_back(condition);
    reduceResultDegrees(c);
}

// A switch on a constant selector keeps only its target, as a default-only switch.
void reduceSwitch(OptimizerContext& c, std::uint32_t switchInstruction) {
    std::uint32_t* instruction = c.instructionWords(switchInstruction);
    const std::uint32_t wordCount = wordCountOf(instruction[0]);
    const std::uint32_t selector = instruction[1];
    const std::uint32_t selectorValue = c.resolutions[selector].value;
    const std::uint32_t defaultLabel = instruction[2];

    std::uint32_t target = defaultLabel;
    bool matched = false;
    c.droppedValues.clear();
    // Cases are read as one literal word and one label. For selector 2 with cases 1 to A, 2 to B
    // and default D, the target becomes B and the dropped list holds A and D. Without a match the
    // default stays the target and only case labels are dropped.
    for (std::uint32_t word = 3; word + 1 < wordCount; word += 2) {
        if (instruction[word] == selectorValue) {
            target = instruction[word + 1];
            matched = true;
        } else {
            c.droppedValues.push_back(instruction[word + 1]);
        }
    }
    if (matched) {
        c.droppedValues.push_back(defaultLabel);
    }

    const std::uint32_t replacement = c.shader.defaultSwitchOpConstantInt;
    const std::uint32_t replacementInstruction = c.definition(replacement);
    // A module without an integer OpConstant offers no id to serve as the new selector. The switch
    // is then left as it was, and no counts have been touched yet.
    if (replacementInstruction == None) {
        return;
    }
    if (c.isDeleted(replacementInstruction)) {
        // The constant lost all its other users earlier in this run; the
        // rewritten switch needs it again. Its type is never deleted.
        const std::uint32_t* original =
            c.shader.extSpirvWords + c.shader.instructions[replacementInstruction].wordIndex;
        std::copy(original, original + wordCountOf(original[0]), c.instructionWords(replacementInstruction));
    }
    // The new user is counted before the old selector is released below. If both are the same
    // constant, the count goes up and then down, and the constant is not deleted in between.
    c.instructionOutDegrees[replacementInstruction]++;
    // It stays a switch instead of becoming a branch because a selection merge in front of it is
    // kept, and that needs a switch or conditional branch to follow. With only a default label the
    // selector's value no longer matters.
    c.shorten(instruction, SpvOpSwitch, 3);
    instruction[1] = replacement;
    instruction[2] = target;

    // Releasing labels leaves this list alone; it works on the label and result stacks, so
    // iterating here is unaffected.
    for (std::uint32_t label : c.droppedValues) {
        reduceLabelDegree(c, label);
    }
    c.resultStack.push_back(selector);
    reduceResultDegrees(c);
}

// Writes the given values into the working copy and turns each patched OpSpecConstant into an
// OpConstant, which evaluate can then fold. It must run before the walk. With a count of zero the
// array is not read.
bool patchSpecConstants(OptimizerContext& c, const SpecConstant* constants, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; k++) {
        const SpecConstant& constant = constants[k];
        if (constant.specId >= c.shader.specializations.size()) {
            continue;
        }
        const Specialization& specialization = c.shader.specializations[constant.specId];
        if (specialization.constantInstructionIndex == None) {
            continue;
        }
        std::uint32_t* instruction = c.instructionWords(specialization.constantInstructionIndex);
        const std::uint32_t opcode = opcodeOf(instruction[0]);
        const std::uint32_t wordCount = wordCountOf(instruction[0]);
        // Other kinds of specialisation constant, such as the boolean ones, are refused. So is a
        // SpecId given twice, because the first entry has already changed the opcode to
        // OpConstant.
        if (opcode != SpvOpSpecConstant) {
            std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
            return false;
        }
        if (wordCount < 4) {
            std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
            return false;
        }
        // The value starts at word 3, so a 32-bit constant of 4 words takes one value word and a
        // 64-bit one of 5 words takes two. The check above keeps this subtraction from wrapping.
        if (constant.values.size() != wordCount - 3) {
            std::fprintf(stderr,
                         "Optimization error. Value count for specialization constant %u differs from the "
                         "expected size.\n",
                         constant.specId);
            return false;
        }
        instruction[0] = makeFirstWord(SpvOpConstant, wordCount);
        std::copy(constant.values.begin(), constant.values.end(), instruction + 3);
        // A SpecId decoration may only name a specialisation constant, so it has to go once the
        // constant is an ordinary one.
        if (specialization.decorationInstructionIndex != None &&
            !c.isDeleted(specialization.decorationInstructionIndex)) {
            c.deleteInstruction(specialization.decorationInstructionIndex);
        }
    }
    return true;
}

bool removeDeadCode(OptimizerContext& c) {
    // Evaluation order puts operands ahead of their users, so a condition is already resolved when
    // its branch comes up. Blocks deleted by an earlier reduction are skipped, so nothing is
    // evaluated for them.
    for (std::uint32_t instructionIndex : c.shader.instructionOrder) {
        if (c.isDeleted(instructionIndex)) {
            continue;
        }
        const std::uint32_t opcode = opcodeOf(*c.instructionWords(instructionIndex));
        const ResultLayout layout = resultLayoutOf(opcode);
        if (layout.hasResult) {
            if (opcode == SpvOpPhi && !compactPhi(c, instructionIndex)) {
                return false;
            }
            // Compaction may shorten the phi but never deletes it.
            const std::uint32_t* instruction = c.instructionWords(instructionIndex);
            // Read after compaction on purpose: a phi cut from two pairs (7 words) to one (5
            // words) can now pass on a constant, which may make a later branch reducible.
            const std::uint32_t wordCount = wordCountOf(instruction[0]);
            const std::uint32_t resultId = instruction[layout.resultWord()];
            bool variable = false;
            std::uint32_t unsolved = None;
            forEachIdOperand(instruction, wordCount, [&](std::uint32_t word) {
                const Resolution& operand = c.resolutions[instruction[word]];
                if (operand.type == Resolution::Variable) {
                    variable = true;
                } else if (operand.type == Resolution::Unknown && opcode != SpvOpPhi) {
                    unsolved = instruction[word];
                    return false;
                }
                return true;
            });
            if (unsolved != None) {
                std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", unsolved);
                return false;
            }
            // One variable operand makes the whole result variable. There is no short cut for
            // cases like false && x, which is not folded when x is variable.
            c.resolutions[resultId] = variable ? Resolution{Resolution::Variable, 0} : evaluate(c, instruction);
        } else if (opcode == SpvOpBranchConditional) {
            const std::uint32_t* instruction = c.instructionWords(instructionIndex);
            if (wordCountOf(instruction[0]) >= 4 && isConstant(c.resolutions[instruction[1]])) {
                reduceBranch(c, instructionIndex);
            }
        } else if (opcode == SpvOpSwitch) {
            const std::uint32_t* instruction = c.instructionWords(instructionIndex);
            if (wordCountOf(instruction[0]) >= 3 && isConstant(c.resolutions[instruction[1]])) {
                reduceSwitch(c, instructionIndex);
            }
        }
    }

    // Runs after the walk because a target can be deleted at any point of it. A decoration left
    // behind would name an id that the module no longer defines.
    for (const Decoration& decoration : c.shader.decorations) {
        if (c.isDeleted(decoration.instructionIndex)) {
            continue;
        }
        const std::uint32_t* instruction = c.instructionWords(decoration.instructionIndex);
        if (wordCountOf(instruction[0]) < 2) {
            continue;
        }
        const std::uint32_t target = c.definition(instruction[1]);
        if (target != None && c.isDeleted(target)) {
            c.deleteInstruction(decoration.instructionIndex);
        }
    }
    return true;
}

} // namespace

bool Optimizer::run(const Shader& shader, const SpecConstant* newSpecConstants, std::uint32_t newSpecConstantCount,
                    std::vector<std::uint8_t>& optimizedData, Options options) {
    // Cleared first and filled only at the very end, so a run that fails leaves it empty.
    optimizedData.clear();
    // A shader whose parse failed has no complete graph to work on.
    const std::size_t instructionCount = shader.instructions.size();
    if (shader.extSpirvWords == nullptr || shader.extSpirvWordCount < 5 ||
        shader.instructionOrder.size() != instructionCount || shader.instructionInDegrees.size() != instructionCount ||
        shader.instructionOutDegrees.size() != instructionCount) {
        std::fprintf(stderr, "Optimization error. The shader holds no parsed module.\n");
        return false;
    }
    ThreadStorage& storage = threadStorage;
    OptimizerContext c{shader,
                       storage.instructionInDegrees,
                       storage.instructionOutDegrees,
                       storage.resolutions,
                       storage.words,
                       storage.resultStack,
                       storage.labelStack,
                       storage.droppedValues,
                       options};
    // Fresh copies for each run: the previous run on this thread has counted its own down, and may
    // have worked on a different shader.
    c.instructionInDegrees.assign(shader.instructionInDegrees.begin(), shader.instructionInDegrees.end());
    c.instructionOutDegrees.assign(shader.instructionOutDegrees.begin(), shader.instructionOutDegrees.end());
    c.resolutions.assign(shader.results.size(), Resolution{});
    c.words.assign(shader.extSpirvWords, shader.extSpirvWords + shader.extSpirvWordCount);
    c.resultStack.clear();
    c.labelStack.clear();

    if (!patchSpecConstants(c, newSpecConstants, newSpecConstantCount)) {
        return false;
    }
    if (options.removeDeadCode && !removeDeadCode(c)) {
        return false;
    }
    // A phi can be visited before one of its parents is cut off, as with a loop's back edge, so
    // pairs may have become stale since. Phis that are already compact come out unchanged. This
    // also runs when dead code removal is off.
    for (const Phi& phi : shader.phis) {
        if (!c.isDeleted(phi.instructionIndex) && !compactPhi(c, phi.instructionIndex)) {
            return false;
        }
    }

    // Emit in place: the write position never passes the read position.
    std::size_t written = 5;
    // The five header words stay as they are, including the id bound, because ids are not
    // renumbered. Starting each read at the original offset also skips the cleared tails of
    // shortened instructions.
    for (const Instruction& entry : shader.instructions) {
        const std::uint32_t* instruction = c.words.data() + entry.wordIndex;
        if (instruction[0] == DeletedWord) {
            continue;
        }
        const std::uint32_t opcode = opcodeOf(instruction[0]);
        const std::uint32_t wordCount = wordCountOf(instruction[0]);
        if (wordCount == 0) {
            continue;
        }
        // Names are dropped wholesale, as they may refer to ids deleted above; like the source
        // record they carry only debug information.
        if (options.removeDeadCode && (opcode == SpvOpSource || opcode == SpvOpName || opcode == SpvOpMemberName)) {
            continue;
        }
        // Source and destination can overlap when little has been removed so far, which memcpy
        // does not allow.
        std::memmove(c.words.data() + written, instruction, wordCount * sizeof(std::uint32_t));
        written += wordCount;
    }
    optimizedData.resize(written * sizeof(std::uint32_t));
    std::memcpy(optimizedData.data(), c.words.data(), optimizedData.size());
    return true;
}

} // namespace morsk
