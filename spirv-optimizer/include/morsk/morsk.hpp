// morsk: the renderer's SPIR-V specialisation optimiser.
//
// A Shader reads one SPIR-V module into an instruction graph, once. The
// Optimizer then writes values into the module's specialisation constants,
// folds the integer and boolean arithmetic that becomes constant, turns
// branches and switches on constant conditions into unconditional ones,
// removes the code that can no longer run and emits a reduced module.
//
// A parsed Shader is read-only: any number of threads may run the Optimizer
// on it at once. Failures print one line on standard error and return false;
// nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morsk {

// Marks "none" in every index field below.
inline constexpr std::uint32_t None = 0xFFFFFFFFu;

struct Instruction {
    std::uint32_t wordIndex = None;         // first word of the instruction in the module
    std::uint32_t adjacentListIndex = None; // head of its outgoing edges in listNodes
};

struct Result {
    std::uint32_t instructionIndex = None; // instruction that defines the id
};

struct Specialization {
    std::uint32_t constantInstructionIndex = None;   // the OpSpecConstant
    std::uint32_t decorationInstructionIndex = None; // the OpDecorate SpecId naming it
};

struct Decoration {
    std::uint32_t instructionIndex = None; // an OpDecorate or OpMemberDecorate
};

struct Phi {
    std::uint32_t instructionIndex = None;
};

// One edge A -> B of the graph, stored in A's list: B must be evaluated after A.
struct ListNode {
    std::uint32_t instructionIndex = None; // B
    std::uint32_t nextListIndex = None;    // next edge of the same list
};

struct InstructionSort {
    std::uint32_t instructionIndex = None;
    std::uint32_t instructionLevel = 0;

    friend bool operator<(const InstructionSort& a, const InstructionSort& b) {
        if (a.instructionLevel != b.instructionLevel) {
            return a.instructionLevel < b.instructionLevel;
        }
        return a.instructionIndex < b.instructionIndex;
    }
};

// One SPIR-V module and its instruction graph. The module's words are not
// copied: the caller keeps them alive, 4-byte aligned, for the Shader's life.
struct Shader {
    const std::uint32_t* extSpirvWords = nullptr;
    std::size_t extSpirvWordCount = 0;
    std::vector<Instruction> instructions; // after the 5-word header, in module order
    std::vector<std::uint32_t> instructionInDegrees;
    std::vector<std::uint32_t> instructionOutDegrees;
    std::vector<std::uint32_t> instructionOrder; // evaluation order
    std::vector<Result> results;                 // indexed by result id, sized to the id bound
    std::vector<Specialization> specializations; // indexed by SpecId
    std::vector<Decoration> decorations;
    std::vector<Phi> phis;
    std::vector<ListNode> listNodes;
    std::uint32_t defaultSwitchOpConstantInt = None; // first integer OpConstant's result id

    Shader() = default;
    // Parses the module; whether that worked is not reported (use parse).
    Shader(const void* data, std::size_t size);

    // Reads, builds the graph of and sorts a module; true only if all of it worked.
    bool parse(const void* data, std::size_t size);
    void clear();
    bool parseWords(const void* data, std::size_t size);
    bool process();
    bool sort();
    std::uint32_t addToList(std::uint32_t instructionIndex, std::uint32_t nextListIndex);
};

struct SpecConstant {
    std::uint32_t specId = 0;
    std::vector<std::uint32_t> values; // the value's words, lowest first
};

struct Options {
    bool removeDeadCode = true;
};

// Evaluation state of one result id during a run.
struct Resolution {
    enum : std::uint32_t {
        Unknown = 0,
        Constant = 1,
        Variable = 2
    };
    std::uint32_t type = Unknown;
    std::uint32_t value = 0; // for constants; booleans are 0 or 1
};

struct Optimizer {
    // Specialises a successfully parsed shader into optimizedData (whole
    // words). Constants whose SpecId the module does not declare are
    // ignored. On false, optimizedData holds nothing usable.
    static bool run(const Shader& shader, const SpecConstant* newSpecConstants, std::uint32_t newSpecConstantCount,
                    std::vector<std::uint8_t>& optimizedData, Options options);
};

} // namespace morsk
