/*
 * Loads fixture modules, runs the external SPIR-V validator and optimiser on modules, and reduces
 * a module to a summary that can be compared. Words travel to the tools through uniquely named
 * temporary files, and a tool's exit status and combined output come back as a ToolResult. The
 * optimiser's result is read back into words only when the tool succeeds. Splitting and
 * summarising work on the words alone, without the parser under test, so they can serve as an
 * independent check.
 */
#include "spirv_test_support.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "jorvo_test/temp_folder.hpp"

namespace morsk_test {

namespace {

constexpr std::uint32_t OpPhi = 245;
constexpr std::uint32_t OpConstant = 43;
constexpr std::uint32_t OpTypeInt = 21;
constexpr std::uint32_t OpStore = 62;
constexpr std::uint32_t OpBranchConditional = 250;
constexpr std::uint32_t OpSwitch = 251;
constexpr std::uint32_t OpKill = 252;
constexpr std::uint32_t OpImageSampleFirst = 87; // OpImageSampleImplicitLod
constexpr std::uint32_t OpImageSampleLast = 98;  // OpImageRead: samples, fetches, gathers and reads

// Throws on an empty file or one that does not hold whole words, so a caller never compares
// against a truncated module. The bytes are copied into word storage, which gives them proper
// alignment and the host's byte order.
Words readModule(const std::string& path) {
    const std::string bytes = jorvo_test::read_text(path);
    if (bytes.empty() || bytes.size() % 4 != 0) {
        throw std::runtime_error("cannot read module " + path);
    }
    Words words(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(words.data()));
    return words;
}

// A new file name in this program's own folder, which goes with the program.
std::string temporaryPath(const std::string& label, const std::string& suffix) {
    static const jorvo_test::TempFolder folder("morsk_tests");
    // Keeps names apart when the same label is used again, so "a b" can give "a_b-0.spv" and later
    // "a_b-1.spv". Being atomic, it also holds when several threads ask for names.
    static std::atomic<int> counter{0};
    std::string safe = label;
    for (char& ch : safe) {
        // The cast is required because isalnum is undefined for negative char values. Replacing
        // everything else also keeps quotes and slashes out of names that are later put inside
        // single quotes in shell commands.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return (folder / (safe + "-" + std::to_string(counter++) + suffix)).string();
}

ToolResult runTool(const std::string& command) {
    const std::string log = temporaryPath("tool", ".log");
    ToolResult result;
    // Sends both output streams to the log and waits for the tool to finish. The status is the raw
    // value of std::system, so compare it with 0 and do not read it as an exit code.
    result.status = std::system((command + " > '" + log + "' 2>&1").c_str());
    result.output = jorvo_test::read_text(log);
    std::filesystem::remove(log);
    return result;
}

} // namespace

std::string fixturePath(const std::string& name) { return std::string(MORSK_FIXTURE_DIR) + "/" + name + ".spv"; }

Words loadFixture(const std::string& name) { return readModule(fixturePath(name)); }

Words wordsFromBytes(const std::vector<std::uint8_t>& bytes) {
    // The division drops one to three trailing bytes, so 10 bytes give 2 words. The copy below is
    // limited to the same length and cannot overrun the words.
    Words words(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.begin() + words.size() * 4, reinterpret_cast<std::uint8_t*>(words.data()));
    return words;
}

// The caller owns the file and removes it once the tool has run. The stream closes on return, so
// the contents are flushed before another process opens the path.
std::string writeTemporaryModule(const Words& words, const std::string& label) {
    const std::string path = temporaryPath(label, ".spv");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    return path;
}

ToolResult validate(const Words& words, const std::string& label) {
    const std::string path = writeTemporaryModule(words, label);
    ToolResult result = runTool(std::string("'") + MORSK_SPIRV_VAL + "' --target-env vulkan1.1 '" + path + "'");
    std::filesystem::remove(path);
    return result;
}

namespace {

// Leaves output untouched unless the tool returns 0, so callers must check the status before using
// it.
ToolResult runReference(const std::string& input, const std::string& assignments, const std::string& label,
                        Words& output) {
    const std::string path = temporaryPath(label + "-reference", ".spv");
    std::string command = std::string("'") + MORSK_SPIRV_OPT + "'";
    if (!assignments.empty()) {
        command += " --set-spec-const-default-value '" + assignments + "'";
    }
    // Twice: a fold can expose a branch whose removal exposes further folds.
    const std::string passes =
        " --ccp --simplify-instructions --eliminate-dead-branches --eliminate-dead-code-aggressive";
    // The tool applies its options in order. Default values have to be set before freezing turns
    // specialization constants into ordinary ones, and only then can the passes fold them.
    command += " --freeze-spec-const" + passes + passes + " -o '" + path + "' '" + input + "'";
    ToolResult result = runTool(command);
    if (result.status == 0) {
        output = readModule(path);
    }
    // Runs after a failure too: removing a file the tool never wrote is not an error.
    std::filesystem::remove(path);
    return result;
}

} // namespace

ToolResult referenceSpecialise(const std::string& fixture,
                               const std::vector<std::pair<std::uint32_t, std::int64_t>>& values, Words& output) {
    std::string assignments;
    for (const auto& [specId, value] : values) {
        if (!assignments.empty()) {
            assignments += ' ';
        }
        // The pairs {7, 3} and {8, -1} become "7:3 8:-1", and an empty list leaves the option out
        // altogether.
        assignments += std::to_string(specId) + ":" + std::to_string(value);
    }
    return runReference(fixturePath(fixture), assignments, fixture, output);
}

ToolResult referenceSpecialise(const Words& module, const std::string& label, Words& output) {
    const std::string input = writeTemporaryModule(module, label);
    // With no assignments, any specialization constants left in the module are frozen at their own
    // default values.
    ToolResult result = runReference(input, "", label, output);
    std::filesystem::remove(input);
    return result;
}

std::vector<Op> instructionsOf(const Words& module) {
    std::vector<Op> ops;
    for (std::size_t i = 5; i < module.size();) {
        const std::uint32_t count = module[i] >> 16;
        // A zero count would keep the loop on the same word, and an overlong one would copy past
        // the end. Both throw instead.
        if (count == 0 || i + count > module.size()) {
            throw std::runtime_error("malformed module");
        }
        ops.push_back(Op{module[i] & 0xFFFFu, Words(module.begin() + i, module.begin() + i + count)});
        i += count;
    }
    return ops;
}

ModuleSummary summarise(const Words& module) {
    const std::vector<Op> ops = instructionsOf(module);
    // Maps result ids to entries of ops, so ops must not change while the map is in use. Only
    // integer types, constants and phis are recorded; a value defined in any other way is
    // described as "variable".
    std::map<std::uint32_t, const Op*> definitions;
    for (const Op& op : ops) {
        if (op.opcode == OpTypeInt && op.words.size() >= 2) {
            definitions[op.words[1]] = &op;
        } else if ((op.opcode == OpConstant || op.opcode == OpPhi) && op.words.size() >= 3) {
            definitions[op.words[2]] = &op;
        }
    }
    auto describeValue = [&](std::uint32_t id) {
        // The limit ends the walk when phis refer to each other in a circle; such a value comes
        // out as "variable".
        for (int depth = 0; depth < 16; depth++) {
            auto found = definitions.find(id);
            if (found == definitions.end()) {
                break;
            }
            const Op& op = *found->second;
            // Five words are the first word, type, result and a single value and parent pair. Such
            // a phi can only yield that one value, so the search goes on from it.
            if (op.opcode == OpPhi && op.words.size() == 5) {
                id = op.words[3];
                continue;
            }
            // Four words mean a literal of one word. The type must also be a 32-bit integer, so
            // floats and narrower integers stay "variable". The word is printed as unsigned
            // whatever the type's sign: -1 reads "4294967295".
            if (op.opcode == OpConstant && op.words.size() == 4) {
                auto type = definitions.find(op.words[1]);
                if (type != definitions.end() && type->second->opcode == OpTypeInt && type->second->words[2] == 32) {
                    return std::to_string(op.words[3]);
                }
            }
            break;
        }
        return std::string("variable");
    };

    ModuleSummary summary;
    for (const Op& op : ops) {
        if (op.opcode == OpBranchConditional) {
            summary.conditionalBranches++;
        } else if (op.opcode == OpSwitch && op.words.size() > 3) {
            // The first word, selector and default label take three words, so anything longer has
            // at least one case.
            summary.switchesWithCases++;
        } else if (op.opcode == OpKill) {
            summary.kills++;
        } else if (op.opcode >= OpImageSampleFirst && op.opcode <= OpImageSampleLast) {
            summary.imageSamples++;
        } else if (op.opcode == OpStore) {
            summary.storedValues.push_back(describeValue(op.words[2]));
        }
    }
    // Sorting lets two modules match even when their stores come in a different order. Repeated
    // values are kept, so the number of stores still counts.
    std::sort(summary.storedValues.begin(), summary.storedValues.end());
    return summary;
}

std::string describe(const ModuleSummary& summary) {
    std::ostringstream out;
    out << "conditional branches " << summary.conditionalBranches << ", switches with cases "
        << summary.switchesWithCases << ", kills " << summary.kills << ", image samples " << summary.imageSamples
        << ", stored {";
    for (const std::string& value : summary.storedValues) {
        out << ' ' << value;
    }
    out << " }";
    return out.str();
}

} // namespace morsk_test
