// Helpers shared by the optimiser tests: fixture loading, the SPIR-V tools
// as oracles, and a small independent reading of module words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morsk_test {

using Words = std::vector<std::uint32_t>;

// The assembled fixture "<name>.spv".
Words loadFixture(const std::string& name);
std::string fixturePath(const std::string& name);

Words wordsFromBytes(const std::vector<std::uint8_t>& bytes);

// Writes a module into a fresh temporary file and returns its path.
std::string writeTemporaryModule(const Words& words, const std::string& label);

struct ToolResult {
    int status = -1;
    std::string output;
};

// spirv-val for the Vulkan 1.1 environment.
ToolResult validate(const Words& words, const std::string& label);

// spirv-opt with the given SpecId values frozen, then constant propagation,
// instruction simplification, dead-branch and aggressive dead-code elimination.
ToolResult referenceSpecialise(const std::string& fixture,
                               const std::vector<std::pair<std::uint32_t, std::int64_t>>& values, Words& output);
// The same passes over a module given as words (its constants as they are).
ToolResult referenceSpecialise(const Words& module, const std::string& label, Words& output);

struct Op {
    std::uint32_t opcode = 0;
    std::vector<std::uint32_t> words; // the whole instruction, first word included
};

// Splits a well-formed module into its instructions (header skipped).
std::vector<Op> instructionsOf(const Words& module);

// What the comparison with the reference looks at: the control flow that
// survives and the values stored to outputs.
struct ModuleSummary {
    int conditionalBranches = 0;
    int switchesWithCases = 0;
    int kills = 0;
    int imageSamples = 0;
    // One entry per OpStore: the stored value as a decimal literal when it is a
    // 32-bit integer constant (seen through single-pair phis), else "variable".
    std::vector<std::string> storedValues;
};

ModuleSummary summarise(const Words& module);

std::string describe(const ModuleSummary& summary);

} // namespace morsk_test
