// Reading modules into the instruction graph: rejected inputs with their
// messages, the graph's bookkeeping and the evaluation order.
#include <morsk/morsk.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spirv_test_support.hpp"

namespace {

using morsk_test::Words;

// The "bad magic" case spells these four bytes in reverse order, so it also pins that a
// byte-swapped module is refused rather than converted.
constexpr std::uint32_t Magic = 0x07230203;

// Builds the five header words: magic, version, generator, id bound and schema. Instructions
// therefore begin at word 5, the base of the word numbers in the expected messages. Result ids
// must stay below the bound, so a bound of 4 allows ids 1 to 3.
Words header(std::uint32_t version, std::uint32_t bound) { return {Magic, version, 0, bound, 0}; }

// Packs an instruction's first word: the word count in the high 16 bits, the opcode in the low 16.
// The count includes this word itself, so firstWord(19, 2) is 0x00020013 and is followed by one
// operand.
std::uint32_t firstWord(std::uint32_t opcode, std::uint32_t count) { return (count << 16) | opcode; }

struct ParseOutcome {
    bool parsed = false;
    std::string message;
};

// Runs one parse with standard error redirected into the outcome. The capture ends before any
// expectation is evaluated, and gtest allows only one stderr capture at a time, so calls must not
// nest.
ParseOutcome parseCapturing(morsk::Shader& shader, const void* data, std::size_t size) {
    testing::internal::CaptureStderr();
    ParseOutcome outcome;
    outcome.parsed = shader.parse(data, size);
    outcome.message = testing::internal::GetCapturedStderr();
    return outcome;
}

// Hand-made word sequences: headers and broken instruction streams.
struct RawCase {
    const char* label;
    Words words;
    // A nonzero value gives a length that whole words cannot express or that stops inside the
    // header: 16 is one word short of it, 22 is the 20-byte header plus two stray bytes.
    std::size_t byteSize; // 0: all the words
    bool parses;
    std::string message; // the whole standard error output
};

std::vector<RawCase> rawCases() {
    const std::uint32_t typeVoid = firstWord(19, 2); // OpTypeVoid %1
    Words wordCountZero = header(0x10300, 4);
    // The valid OpTypeVoid fills words 5 and 6, so the zero count sits at word 7. A reader that
    // advances by the count would stay there forever.
    wordCountZero.insert(wordCountZero.end(), {typeVoid, 1, firstWord(19, 0), 2});
    Words pastEnd = header(0x10300, 4);
    // The instruction claims four words from word 7, which would end at 11, but the module has
    // only 10 words.
    pastEnd.insert(pastEnd.end(), {typeVoid, 1, firstWord(21, 4), 2, 32}); // OpTypeInt cut short
    Words badResult = header(0x10300, 4);
    // Id 9 is not below the bound of 4, so a table sized by the bound has no entry for it.
    badResult.insert(badResult.end(), {typeVoid, 9});
    Words tooShortForResult = header(0x10300, 4);
    // The result id of an OpConstant is its third word, and a count of 2 ends just before it. The
    // instruction still fits in the module's seven words, so the end-of-module check passes and
    // the result check has to catch it.
    tooShortForResult.insert(tooShortForResult.end(), {firstWord(43, 2), 1}); // OpConstant without result
    return {
        {"sixteen bytes", header(0x10300, 1), 16, false, "Not enough words in SPIR-V.\n"},
        {"header only", header(0x10300, 1), 0, true, ""},
        {"newest version", header(0x10600, 1), 0, true, ""},
        {"version too new", header(0x10601, 1), 0, false,
         "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
        {"bad magic", {0x03022307, 0x10300, 0, 1, 0}, 0, false, "Invalid SPIR-V Magic Number on header.\n"},
        {"id bound too large", header(0x10300, 0xFFFFFFFF), 0, false,
         "SPIR-V Parsing error. Invalid ID bound: 4294967295.\n"},
        {"word count zero", wordCountZero, 0, false,
         "SPIR-V Parsing error. Instruction at word 7 has a word count of 0.\n"},
        {"runs past the end", pastEnd, 0, false,
         "SPIR-V Parsing error. Instruction at word 7 with 4 words runs past the end of the module.\n"},
        {"trailing bytes ignored", header(0x10300, 1), 22, true, ""},
        {"result id beyond bound", badResult, 0, false, "SPIR-V Parsing error. Invalid Result ID: 9.\n"},
        {"too short for its result", tooShortForResult, 0, false,
         "SPIR-V Parsing error. Instruction at word 5 is too short for its result.\n"},
    };
}

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// RawCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const RawCase& c, std::ostream* out) { *out << c.label; }

class RawInput : public testing::TestWithParam<RawCase> {};

TEST_P(RawInput, ParsesOrFailsWithItsMessage) {
    const RawCase& c = GetParam();
    std::vector<std::uint32_t> storage = c.words;
    // The 22-byte case reads past its five words, so the storage grows from 20 to 28 bytes to keep
    // that length inside the buffer. The size passed to parse still comes from the case and not
    // from the padded storage.
    storage.resize(storage.size() + 2, 0); // room for the odd trailing bytes
    const std::size_t size = c.byteSize != 0 ? c.byteSize : c.words.size() * 4;
    morsk::Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, storage.data(), size);
    EXPECT_EQ(outcome.parsed, c.parses);
    // Compares the whole text, so an accepted module must also leave standard error empty.
    EXPECT_EQ(outcome.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Morsk, RawInput, testing::ValuesIn(rawCases()),
                         [](const testing::TestParamInfo<RawCase>& info) {
                             std::string name = info.param.label;
                             // gtest allows only letters, digits and underscores in a parameter
                             // name, so "header only" becomes "header_only". Labels must stay
                             // unique after this replacement, because duplicate names are refused.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Every instruction of a real module, its word count broken in turn, is
// rejected cleanly: never a loop, never a read past the words.
TEST(MorskMalformed, EveryBrokenWordCountIsRejected) {
    const Words module = morsk_test::loadFixture("fold_arith");
    std::vector<std::size_t> starts;
    // Collects the index of each instruction's first word by hopping from count to count. This
    // relies on the fixture being well formed: a zero count here would never advance.
    for (std::size_t i = 5; i < module.size(); i += module[i] >> 16) {
        starts.push_back(i);
    }
    for (std::size_t start : starts) {
        // Words from this instruction to the end of the module, which is the largest count that
        // would still fit.
        const std::uint32_t remaining = static_cast<std::uint32_t>(module.size() - start);
        // Zero, the smallest overrun and the largest value the field can hold. With 12 words
        // remaining the counts are 0, 13 and 65535. The overruns work only while fewer than 65535
        // words remain, since the count has 16 bits.
        for (std::uint32_t count : {0u, remaining + 1, 0xFFFFu}) {
            Words broken = module;
            // Replaces only the count and keeps the opcode. The instructions before it are
            // untouched, so the parser gets as far as this one.
            broken[start] = (count << 16) | (broken[start] & 0xFFFFu);
            morsk::Shader shader;
            const ParseOutcome outcome = parseCapturing(shader, broken.data(), broken.size() * 4);
            EXPECT_FALSE(outcome.parsed) << "word " << start << " count " << count;
            const std::string expected = count == 0 ? "has a word count of 0" : "runs past the end of the module";
            // Searches for the fixed part of the message only, because the word number and count
            // change with each pass.
            EXPECT_NE(outcome.message.find(expected), std::string::npos) << outcome.message;
        }
    }
    // Cut short anywhere inside its last instruction.
    const std::size_t last = starts.back();
    for (std::size_t size = last + 1; size < module.size(); size++) {
        morsk::Shader shader;
        const ParseOutcome outcome = parseCapturing(shader, module.data(), size * 4);
        EXPECT_FALSE(outcome.parsed);
    }
}

struct FixtureCase {
    const char* fixture;
    bool parses;
    std::string message;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.fixture; }

class FixtureParse : public testing::TestWithParam<FixtureCase> {};

// Runs whole assembled modules through the same exact-message check as the raw cases. The rejected
// ones have intact headers and word counts and fail on what their instructions mean.
TEST_P(FixtureParse, ParsesOrFailsWithItsMessage) {
    const FixtureCase& c = GetParam();
    const Words module = morsk_test::loadFixture(c.fixture);
    morsk::Shader shader;
    const ParseOutcome outcome = parseCapturing(shader, module.data(), module.size() * 4);
    EXPECT_EQ(outcome.parsed, c.parses);
    EXPECT_EQ(outcome.message, c.message);
}

// The fixture name doubles as the test name, so a new fixture may use only letters, digits and
// underscores and may be listed just once.
INSTANTIATE_TEST_SUITE_P(
    Morsk, FixtureParse,
    testing::Values(
        FixtureCase{"spec_constant_true", false, "OpSpecConstantTrue is not supported yet.\n"},
        FixtureCase{"switch_no_int_constant", false,
                    "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                    "automatically is not supported yet.\n"},
        FixtureCase{"switch_with_int_constant", true, ""},
        FixtureCase{"loop_phi", false,
                    "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly "
                    "from loop operations).\n"},
        FixtureCase{"spec_id_7", true, ""}, FixtureCase{"select_if", true, ""}, FixtureCase{"switch_cases", true, ""},
        FixtureCase{"fold_arith", true, ""}, FixtureCase{"division", true, ""},
        FixtureCase{"switch_after_dead_use", true, ""}, FixtureCase{"dead_call", true, ""},
        FixtureCase{"loop_variable", true, ""}, FixtureCase{"raster_like", true, ""},
        FixtureCase{"large_pixel", true, ""}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.fixture); });

// The constructor has no return value to test, so its success is judged by the order and
// out-degrees matching those of a parse that is known to have succeeded.
TEST(MorskShader, ConstructorParsesLikeParse) {
    const Words module = morsk_test::loadFixture("select_if");
    const morsk::Shader constructed(module.data(), module.size() * 4);
    morsk::Shader parsed;
    ASSERT_TRUE(parsed.parse(module.data(), module.size() * 4));
    EXPECT_EQ(constructed.instructionOrder, parsed.instructionOrder);
    EXPECT_EQ(constructed.instructionOutDegrees, parsed.instructionOutDegrees);
}

TEST(MorskShader, SwitchReplacementIsTheFirstIntegerConstant) {
    const Words module = morsk_test::loadFixture("switch_with_int_constant");
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
    // Found independently: the first OpConstant whose type is an OpTypeInt.
    std::vector<std::uint32_t> intTypes;
    std::uint32_t expected = morsk::None;
    // One pass is enough because SPIR-V requires a type to be declared before the constants that
    // use it. For OpTypeInt word 1 is the result id; for OpConstant word 1 is the type and word 2
    // the result.
    for (const morsk_test::Op& op : morsk_test::instructionsOf(module)) {
        if (op.opcode == 21) {
            intTypes.push_back(op.words[1]);
        } else if (op.opcode == 43 && expected == morsk::None &&
                   std::find(intTypes.begin(), intTypes.end(), op.words[1]) != intTypes.end()) {
            expected = op.words[2];
        }
    }
    // Without this check, a fixture lacking an integer constant would let the next comparison
    // succeed as None against None.
    ASSERT_NE(expected, morsk::None);
    EXPECT_EQ(shader.defaultSwitchOpConstantInt, expected);
    // Header word 3 is the id bound, so the results table has one slot for each id from 0 to bound
    // - 1.
    EXPECT_EQ(shader.results.size(), module[3]);
}

// The specialization table is indexed directly by SpecId. A module whose only id is 7 therefore
// gets eight entries, with 0 to 6 holding None in both fields.
TEST(MorskShader, SpecIdGrowsTheTableWithEmptyEntries) {
    const Words module = morsk_test::loadFixture("spec_id_7");
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
    ASSERT_EQ(shader.specializations.size(), 8u);
    for (std::size_t id = 0; id < 7; id++) {
        EXPECT_EQ(shader.specializations[id].constantInstructionIndex, morsk::None) << id;
        EXPECT_EQ(shader.specializations[id].decorationInstructionIndex, morsk::None) << id;
    }
    const morsk::Specialization& entry = shader.specializations[7];
    ASSERT_NE(entry.constantInstructionIndex, morsk::None);
    ASSERT_NE(entry.decorationInstructionIndex, morsk::None);
    // An instruction's wordIndex leads back to its first word in the module, and the low 16 bits
    // of that word are the opcode.
    EXPECT_EQ(module[shader.instructions[entry.constantInstructionIndex].wordIndex] & 0xFFFFu, 50u);   // OpSpecConstant
    EXPECT_EQ(module[shader.instructions[entry.decorationInstructionIndex].wordIndex] & 0xFFFFu, 71u); // OpDecorate
}

// Every edge leads forward in the evaluation order, and instructions that
// depend on the same things keep their module order.
TEST(MorskShader, OrderRespectsEveryEdgeAndModuleOrderWithinALevel) {
    for (const char* fixture : {"select_if", "switch_cases", "fold_arith", "dead_call", "raster_like"}) {
        SCOPED_TRACE(fixture);
        const Words module = morsk_test::loadFixture(fixture);
        morsk::Shader shader;
        ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
        // Makes the indexing below valid: position has one slot per instruction and is filled from
        // the order.
        ASSERT_EQ(shader.instructionOrder.size(), shader.instructions.size());
        std::vector<std::size_t> position(shader.instructions.size());
        for (std::size_t i = 0; i < shader.instructionOrder.size(); i++) {
            // Inverts the order, from rank to instruction into instruction to rank. An order of 2,
            // 0, 1 gives instruction 2 rank 0, instruction 0 rank 1 and instruction 1 rank 2.
            position[shader.instructionOrder[i]] = i;
        }
        for (std::uint32_t from = 0; from < shader.instructions.size(); from++) {
            // An instruction's outgoing edges form a linked list threaded through the shared
            // listNodes array, starting at adjacentListIndex and ending at None.
            for (std::uint32_t node = shader.instructions[from].adjacentListIndex; node != morsk::None;
                 node = shader.listNodes[node].nextListIndex) {
                EXPECT_LT(position[from], position[shader.listNodes[node].instructionIndex]);
            }
        }
    }
    // The three constants of select_if depend only on their type: same level.
    const Words module = morsk_test::loadFixture("select_if");
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
    std::vector<std::uint32_t> constants;
    for (std::uint32_t i : shader.instructionOrder) {
        if ((module[shader.instructions[i].wordIndex] & 0xFFFFu) == 43) {
            constants.push_back(i);
        }
    }
    // The count is checked first because a list of fewer than two entries is sorted whatever the
    // order was. Instruction indices rise in module order, so a sorted list means the level kept
    // that order.
    ASSERT_EQ(constants.size(), 3u);
    EXPECT_TRUE(std::is_sorted(constants.begin(), constants.end()));
}

TEST(MorskShader, DegreesCountUsersAndPredecessors) {
    const Words module = morsk_test::loadFixture("select_if");
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
    const std::vector<morsk_test::Op> ops = morsk_test::instructionsOf(module);
    // The merge label is named by the selection merge and by both branches.
    std::uint32_t mergeLabel = morsk::None;
    for (std::uint32_t i = 0; i < ops.size(); i++) {
        if (ops[i].opcode == 247) { // OpSelectionMerge
            // Word 1 of OpSelectionMerge is the id of the merge label. The results table turns
            // that id into an instruction index, which is what the degree arrays are indexed by.
            mergeLabel = shader.results[ops[i].words[1]].instructionIndex;
        }
    }
    ASSERT_NE(mergeLabel, morsk::None);
    EXPECT_EQ(shader.instructionInDegrees[mergeLabel], 3u);
    EXPECT_EQ(shader.phis.size(), 1u);
    EXPECT_EQ(shader.decorations.size(), 2u);
}

// A cleared shader must look as if nothing had been parsed. The switch constant returns to None
// and not to 0, as None is the value the other tests read as absent.
TEST(MorskShader, ClearForgetsTheModule) {
    const Words module = morsk_test::loadFixture("select_if");
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(module.data(), module.size() * 4));
    shader.clear();
    EXPECT_EQ(shader.extSpirvWords, nullptr);
    EXPECT_TRUE(shader.instructions.empty());
    EXPECT_TRUE(shader.results.empty());
    EXPECT_TRUE(shader.listNodes.empty());
    EXPECT_EQ(shader.defaultSwitchOpConstantInt, morsk::None);
}

} // namespace
