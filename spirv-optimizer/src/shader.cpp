/*
 * Turns a SPIR-V binary into a dependency graph of its instructions and a linear order that
 * respects it. parseWords checks the header and splits the word stream into instructions, noting
 * which one defines each id; process turns operands and branch targets into edges; sort orders the
 * instructions by depth in that graph. Each stage reads members filled by the one before, so they
 * run in this order and stop at the first failure. Instructions keep word offsets into the
 * caller's buffer, which is not copied, so it must outlive any reading of words through the
 * Shader.
 */
#include <morsk/morsk.hpp>

#include <algorithm>
#include <cstdio>

#include "opcode_names.hpp"
#include "spirv_tables.hpp"

namespace morsk {

namespace {

constexpr std::uint32_t HeaderWordCount = 5;
constexpr std::uint32_t MaxSupportedVersion = 0x10600;
// The largest id bound a module may declare (a universal limit of the format);
// the results table is sized from it.
constexpr std::uint32_t MaxIdBound = 0x3FFFFF;
// SpecIds index a table; larger ones are rejected rather than allocated for.
constexpr std::uint32_t MaxSpecId = 0xFFFF;

} // namespace

// A failure here shows only on stderr and in partly filled members, since sort's result is
// dropped; parse runs the same stages and returns the outcome.
Shader::Shader(const void* data, std::size_t size) {
    if (parseWords(data, size) && process()) {
        sort();
    }
}

// Clearing first is what makes a Shader reusable: parseWords and process append to instructions,
// decorations, phis and listNodes, so entries of an earlier module would mix with the new ones.
// After a false return the members may be partly filled until the next clear.
bool Shader::parse(const void* data, std::size_t size) {
    clear();
    return parseWords(data, size) && process() && sort();
}

void Shader::clear() {
    extSpirvWords = nullptr;
    extSpirvWordCount = 0;
    instructions.clear();
    instructionInDegrees.clear();
    instructionOutDegrees.clear();
    instructionOrder.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    listNodes.clear();
    // process stores a constant only while this is None, so an id left from the previous module
    // would block the new one.
    defaultSwitchOpConstantInt = None;
}

// Prepends a node to a singly linked list and returns the new head, which the caller must store.
// Links are indices rather than pointers, so they survive reallocation of listNodes. Adding 5 and
// then 8 to an empty list gives node 0 {5, None} and node 1 {8, 0}; the head is 1 and a walk
// visits 8 before 5.
std::uint32_t Shader::addToList(std::uint32_t instructionIndex, std::uint32_t nextListIndex) {
    listNodes.push_back(ListNode{instructionIndex, nextListIndex});
    return static_cast<std::uint32_t>(listNodes.size() - 1);
}

// Records where each id is defined without resolving any operand, because SPIR-V lets an
// instruction name an id defined further on, such as a forward branch to a label. process resolves
// them once the table is complete.
bool Shader::parseWords(const void* data, std::size_t size) {
    extSpirvWords = static_cast<const std::uint32_t*>(data);
    extSpirvWordCount = size / 4;
    if (size < HeaderWordCount * 4) {
        std::fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }
    // The words are read in place through a uint32_t pointer, so the buffer itself has to be
    // aligned.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::uint32_t) != 0) {
        std::fprintf(stderr, "SPIR-V words are not aligned to 4 bytes.\n");
        return false;
    }
    // Word and instruction positions are stored in 32 bits with None as the "nothing" marker.
    // Capping the count at None keeps the highest word index at None - 1, so no real position
    // collides with the marker.
    if (extSpirvWordCount > None) {
        std::fprintf(stderr, "SPIR-V Parsing error. Too many words: %zu.\n", extSpirvWordCount);
        return false;
    }
    const std::uint32_t* words = extSpirvWords;
    if (words[0] != SpvMagicNumber) {
        std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (words[1] > MaxSupportedVersion) {
        std::fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     MaxSupportedVersion);
        return false;
    }
    const std::uint32_t idBound = words[3];
    if (idBound > MaxIdBound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", idBound);
        return false;
    }
    const std::size_t wordCount = extSpirvWordCount;
    // A reservation hint only: a module cannot hold more instructions than words.
    const std::size_t expected = std::min<std::size_t>(idBound, wordCount);
    instructions.reserve(expected);
    listNodes.reserve(expected);
    results.assign(idBound, Result{});

    std::size_t wordIndex = HeaderWordCount;
    while (wordIndex < wordCount) {
        const std::uint32_t opcode = opcodeOf(words[wordIndex]);
        const std::uint32_t instructionWords = wordCountOf(words[wordIndex]);
        // A zero count would leave wordIndex where it is and the loop would never end.
        if (instructionWords == 0) {
            std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %zu has a word count of 0.\n", wordIndex);
            return false;
        }
        // Comparing with the words left avoids adding to wordIndex first; the loop condition keeps
        // the subtraction from wrapping. With 10 words in total and wordIndex 8, a 3-word
        // instruction fails because only 2 remain.
        if (instructionWords > wordCount - wordIndex) {
            std::fprintf(stderr,
                         "SPIR-V Parsing error. Instruction at word %zu with %u words runs past the end of "
                         "the module.\n",
                         wordIndex, instructionWords);
            return false;
        }
        const std::uint32_t instructionIndex = static_cast<std::uint32_t>(instructions.size());
        const ResultLayout layout = resultLayoutOf(opcode);
        if (layout.hasResult) {
            if (instructionWords <= layout.resultWord()) {
                std::fprintf(stderr, "SPIR-V Parsing error. Instruction at word %zu is too short for its result.\n",
                             wordIndex);
                return false;
            }
            const std::uint32_t resultId = words[wordIndex + layout.resultWord()];
            // results has exactly idBound entries, so this check must come before the id is used
            // as an index.
            if (resultId >= idBound) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", resultId);
                return false;
            }
            results[resultId].instructionIndex = instructionIndex;
        }
        if (opcode == SpvOpDecorate || opcode == SpvOpMemberDecorate) {
            decorations.push_back(Decoration{instructionIndex});
        } else if (opcode == SpvOpPhi) {
            phis.push_back(Phi{instructionIndex});
        }
        // The None here is an empty edge list; process fills it in later.
        instructions.push_back(Instruction{static_cast<std::uint32_t>(wordIndex), None});
        wordIndex += instructionWords;
    }
    return true;
}

// Adds edges that run from the instruction defining an id to the instruction using it, and from a
// branch or merge to the labels it names. It appends to the lists parseWords left empty, so a
// second run on the same module would double the edges.
bool Shader::process() {
    const std::uint32_t* words = extSpirvWords;
    bool hasSwitch = false;

    // Looks up the instruction defining an id, printing the given message for
    // ids beyond the bound and the "not valid" one for undefined ids.
    auto definingInstruction = [this](std::uint32_t id, const char* outOfRangeMessage,
                                      std::uint32_t& instructionIndex) {
        if (id >= results.size()) {
            std::fprintf(stderr, outOfRangeMessage, id);
            return false;
        }
        instructionIndex = results[id].instructionIndex;
        if (instructionIndex == None) {
            std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
            return false;
        }
        return true;
    };
    auto addEdge = [this](std::uint32_t from, std::uint32_t to) {
        instructions[from].adjacentListIndex = addToList(to, instructions[from].adjacentListIndex);
    };
    // Control edges from a branch or merge instruction to the labels it names.
    auto addLabelEdge = [this, &addEdge](std::uint32_t from, std::uint32_t labelId) {
        if (labelId >= results.size() || results[labelId].instructionIndex == None) {
            std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", labelId);
            return false;
        }
        addEdge(from, results[labelId].instructionIndex);
        return true;
    };

    const std::uint32_t instructionCount = static_cast<std::uint32_t>(instructions.size());
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        const std::uint32_t* instruction = words + instructions[i].wordIndex;
        const std::uint32_t opcode = opcodeOf(instruction[0]);
        const std::uint32_t wordCount = wordCountOf(instruction[0]);
        if (!isSupportedOpcode(opcode)) {
            std::fprintf(stderr, "%s is not supported yet.\n", opcodeName(opcode));
            return false;
        }

        const ResultLayout layout = resultLayoutOf(opcode);
        if (layout.hasResultType) {
            std::uint32_t typeInstruction = None;
            // Word 1 can be read without another length check: parseWords already required the
            // instruction to reach past its result id, which follows the type.
            if (!definingInstruction(instruction[1], "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeInstruction)) {
                return false;
            }
            addEdge(typeInstruction, i);
            // Keeps the result id, not the instruction index, of the first OpConstant in module
            // order whose type is an OpTypeInt. For "%6 = OpConstant %int 0", word 1 is the type
            // and word 2 is 6, so 6 is stored. Specialization constants do not qualify.
            if (opcode == SpvOpConstant && defaultSwitchOpConstantInt == None &&
                opcodeOf(words[instructions[typeInstruction].wordIndex]) == SpvOpTypeInt) {
                defaultSwitchOpConstantInt = instruction[2];
            }
        }

        // The callback receives a word position within the instruction, not an id. Which positions
        // hold ids depends on the opcode; labels and phi parents are left to the switch below.
        const bool operandsValid = forEachIdOperand(instruction, wordCount, [&](std::uint32_t word) {
            std::uint32_t operandInstruction = None;
            if (!definingInstruction(instruction[word], "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                                     operandInstruction)) {
                return false;
            }
            addEdge(operandInstruction, i);
            return true;
        });
        if (!operandsValid) {
            return false;
        }

        switch (opcode) {
        case SpvOpDecorate:
            if (wordCount >= 4 && instruction[2] == SpvDecorationSpecId) {
                const std::uint32_t target = instruction[1];
                if (target >= results.size() || results[target].instructionIndex == None) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", target);
                    return false;
                }
                const std::uint32_t specId = instruction[3];
                if (specId > MaxSpecId) {
                    std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is too large.\n", specId);
                    return false;
                }
                // The table is indexed by SpecId and grows on demand: SpecId 7 on an empty table
                // makes 8 entries, with 0 to 6 left default. A later decoration with the same
                // SpecId replaces the earlier entry.
                if (specId >= specializations.size()) {
                    specializations.resize(std::size_t(specId) + 1);
                }
                specializations[specId] = Specialization{results[target].instructionIndex, i};
            }
            break;
        case SpvOpPhi:
            // A phi holds value and parent pairs from word 3 on, so parents sit at words 4, 6, 8
            // and so on. The values at 3, 5, 7 already got their edges as operands.
            for (std::uint32_t word = 4; word < wordCount; word += 2) {
                const std::uint32_t parent = instruction[word];
                if (parent >= results.size() || results[parent].instructionIndex == None) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
                    return false;
                }
                addEdge(results[parent].instructionIndex, i);
            }
            break;
        case SpvOpLoopMerge:
            // Words 1 and 2 are the merge block and the continue target; the loop control literals
            // after them are not ids.
            for (std::uint32_t word = 1; word <= 2 && word < wordCount; word++) {
                if (!addLabelEdge(i, instruction[word])) {
                    return false;
                }
            }
            break;
        case SpvOpSelectionMerge:
        case SpvOpBranch:
            if (wordCount >= 2 && !addLabelEdge(i, instruction[1])) {
                return false;
            }
            break;
        case SpvOpBranchConditional:
            // Word 1, the condition, was handled as an operand. Words 2 and 3 are the two labels,
            // and any branch weights behind them are literals.
            for (std::uint32_t word = 2; word <= 3 && word < wordCount; word++) {
                if (!addLabelEdge(i, instruction[word])) {
                    return false;
                }
            }
            break;
        case SpvOpSwitch:
            hasSwitch = true;
            if (wordCount > 2) {
                if (!addLabelEdge(i, instruction[2])) {
                    return false;
                }
                // Word 2 is the default label, followed by literal and label pairs, so with
                // one-word literals the labels are at 4, 6, 8.
                for (std::uint32_t word = 4; word < wordCount; word += 2) {
                    if (!addLabelEdge(i, instruction[word])) {
                        return false;
                    }
                }
            }
            break;
        default: break;
        }
    }

    // Tested after the loop so that the relative position of the switch and the constant does not
    // matter.
    if (hasSwitch && defaultSwitchOpConstantInt == None) {
        std::fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                             "instruction automatically is not supported yet.\n");
        return false;
    }
    return true;
}

// Computes degrees, a topological order and then a level for each instruction. Degrees are rebuilt
// from the lists each time, so it can be repeated on the same graph. An empty graph succeeds with
// an empty order.
bool Shader::sort() {
    const std::uint32_t instructionCount = static_cast<std::uint32_t>(instructions.size());
    instructionInDegrees.assign(instructionCount, 0);
    instructionOutDegrees.assign(instructionCount, 0);
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        for (std::uint32_t node = instructions[i].adjacentListIndex; node != None;
             node = listNodes[node].nextListIndex) {
            // Parallel edges count separately: an add of x to itself gets 2 from x plus 1 from its
            // type, an in-degree of 3. The loop below decrements once per edge, so the totals
            // match.
            instructionInDegrees[listNodes[node].instructionIndex]++;
            instructionOutDegrees[i]++;
        }
    }

    // Kahn's sort; the stack and the remaining in-degrees are scratch.
    std::vector<std::uint32_t> remaining = instructionInDegrees;
    std::vector<std::uint32_t> stack;
    stack.reserve(instructionCount);
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        if (remaining[i] == 0) {
            stack.push_back(i);
        }
    }
    instructionOrder.clear();
    instructionOrder.reserve(instructionCount);
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        instructionOrder.push_back(i);
        for (std::uint32_t node = instructions[i].adjacentListIndex; node != None;
             node = listNodes[node].nextListIndex) {
            const std::uint32_t target = listNodes[node].instructionIndex;
            if (--remaining[target] == 0) {
                stack.push_back(target);
            }
        }
    }
    // Instructions on a cycle, or reachable from one, never drop to zero and are missing from the
    // order. A loop counter does this: the phi needs the incremented value, and the increment
    // needs the phi.
    if (instructionOrder.size() < instructionCount) {
        std::fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction "
                             "graph (possibly from loop operations).\n");
        return false;
    }

    // A level is the length of the longest path from a root.
    std::vector<InstructionSort> sorted(instructionCount);
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        sorted[i].instructionIndex = i;
    }
    // Walking in topological order means an instruction's level is final before it is passed on.
    // For a type, a constant of that type and an add using both, the levels are 0, 1 and 2: the
    // type offers the add 1, the constant offers 2, and the maximum stays.
    for (std::uint32_t i : instructionOrder) {
        const std::uint32_t nextLevel = sorted[i].instructionLevel + 1;
        for (std::uint32_t node = instructions[i].adjacentListIndex; node != None;
             node = listNodes[node].nextListIndex) {
            std::uint32_t& level = sorted[listNodes[node].instructionIndex].instructionLevel;
            level = std::max(level, nextLevel);
        }
    }
    // Each edge leads to a strictly higher level, so ordering by level still puts definitions
    // before their uses. This replaces the order found by the stack.
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        instructionOrder[i] = sorted[i].instructionIndex;
    }
    return true;
}

} // namespace morsk
