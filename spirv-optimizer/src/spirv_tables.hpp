// Opcode facts the parser and the optimiser share.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SPV_ENABLE_UTILITY_CODE
#define SPV_ENABLE_UTILITY_CODE
#endif
#include <spirv/unified1/spirv.h>

namespace morsk {

inline constexpr std::uint32_t DeletedWord = 0xFFFFFFFFu;

inline std::uint32_t opcodeOf(std::uint32_t word) { return word & 0xFFFFu; }
inline std::uint32_t wordCountOf(std::uint32_t word) { return word >> 16; }
inline std::uint32_t makeFirstWord(std::uint32_t opcode, std::uint32_t wordCount) { return (wordCount << 16) | opcode; }

struct ResultLayout {
    bool hasResult = false;
    bool hasResultType = false;
    // Word holding the result id (only meaningful when hasResult).
    std::uint32_t resultWord() const { return hasResultType ? 2 : 1; }
};

inline ResultLayout resultLayoutOf(std::uint32_t opcode) {
    ResultLayout layout;
    SpvHasResultAndType(static_cast<SpvOp>(opcode), &layout.hasResult, &layout.hasResultType);
    return layout;
}

// Only these opcodes can be parsed into a graph.
bool isSupportedOpcode(std::uint32_t opcode);

bool isBlockTerminator(std::uint32_t opcode);

// Where the value ids among an instruction's operands lie.
struct OperandLayout {
    std::uint8_t firstWord = 0;
    std::uint8_t count = 0; // 0: up to the end of the instruction
    std::uint8_t stride = 1;
    std::uint8_t skippedOperand = 0xFF; // operand position of a literal to step over
    bool skippedIsString = false;
    bool present = false;
};

OperandLayout operandLayoutOf(std::uint32_t opcode);

// Calls visit(wordIndexWithinInstruction) for every value id operand of the
// instruction whose words start at words[0]; never reads past wordCount.
template <typename Visit>
bool forEachIdOperand(const std::uint32_t* words, std::uint32_t wordCount, Visit&& visit) {
    const OperandLayout layout = operandLayoutOf(opcodeOf(words[0]));
    if (!layout.present) {
        return true;
    }
    std::uint32_t position = layout.firstWord;
    for (std::uint32_t operand = 0; position < wordCount; operand++) {
        if (layout.count != 0 && operand >= layout.count) {
            break;
        }
        if (operand == layout.skippedOperand) {
            if (layout.skippedIsString) {
                // A string ends with the word holding its terminating zero byte.
                while (position < wordCount) {
                    const std::uint32_t word = words[position++];
                    if ((word & 0xFF000000u) == 0 || (word & 0x00FF0000u) == 0 || (word & 0x0000FF00u) == 0 ||
                        (word & 0x000000FFu) == 0) {
                        break;
                    }
                }
            } else {
                position++;
            }
            continue;
        }
        if (!visit(position)) {
            return false;
        }
        position += layout.stride;
    }
    return true;
}

} // namespace morsk
