// Byte loops the game form runs through the runtime's whole-loop helpers:
// the copy, fill and compare loops GCC writes for the VR4300, recognised by
// their exact instructions. Inside the library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <N64Tolvak/decoder.hpp>

namespace N64Tolvak {

// What the iterations of a loop do, seen from its head (a label): the
// counter register grows by step each iteration and the loop ends once it
// equals the bound after the increment. The helper does all iterations but
// the last, which the loop's own code then runs: that one writes every
// temporary the loop writes, and decides the exit.
//   CopyBytes:     byte[dst + k] = byte[src + k]
//   FillBytes:     byte[dst + k] = value
//   FillHalfwords: halfword[dst + 2k] = value
//   CompareBytes:  while byte[dst + k] == byte[src + k]; the iterations
//                  done are the equal ones before the first difference.
//   AllEqualBytes: flag &= byte[dst + k] == byte[src + k], every
//                  iteration done; the flag register keeps its lowest bit
//                  when all bytes are equal and is cleared otherwise.
// An address is the sum of registers and an offset, less other registers,
// taken at the head. A
// loop may have a second bound, which ends it as well.
struct LoopIdiom {
    enum class Kind : std::uint8_t {
        CopyBytes,
        FillBytes,
        FillHalfwords,
        CompareBytes,
        AllEqualBytes
    };
    struct Address {
        std::vector<int> registers;
        std::int32_t offset = 0;
        std::vector<int> subtracted; // registers taken from the sum
    };
    Kind kind = Kind::CopyBytes;
    int counter = 0;
    int bound = 0;
    int second_bound = 0; // 0: none
    // The loop goes on while the counter is below the bound (unsigned)
    // instead of until it equals it.
    bool below = false;
    int flag = 0; // AllEqualBytes
    std::uint32_t step = 1;
    Address dst;
    Address src;
    int value = 0;
    // Registers that each iteration adds step to (the counter among them).
    std::vector<int> advanced;
    // The instructions the loop is made of, as indices into the function.
    std::size_t first = 0;
    std::size_t last = 0;
};

// The idiom of the loop whose head is instruction head, if its instructions
// are one of the recognised forms.
std::optional<LoopIdiom> recognise_loop_idiom(std::span<const Instruction> instructions, std::size_t head);

} // namespace N64Tolvak
