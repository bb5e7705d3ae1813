// Specialising modules: agreement with spirv-opt on what survives, validity
// of every output, the reductions' shapes and the failures of a run.
#include <morsk/morsk.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "spirv_test_support.hpp"

namespace {

using morsk_test::Op;
using morsk_test::Words;
using Values = std::vector<std::pair<std::uint32_t, std::int64_t>>;

constexpr std::uint32_t OpName = 5;
constexpr std::uint32_t OpConstant = 43;
constexpr std::uint32_t OpLabel = 248;
constexpr std::uint32_t OpSelectionMerge = 247;
constexpr std::uint32_t OpBranch = 249;
constexpr std::uint32_t OpBranchConditional = 250;
constexpr std::uint32_t OpSwitch = 251;
constexpr std::uint32_t OpPhi = 245;

// Turns each pair of spec id and value into a one-word constant. The cast keeps the low 32 bits,
// so signed and unsigned inputs can share one table type: -20 becomes 0xFFFFFFEC and INT_MIN
// becomes 0x80000000.
std::vector<morsk::SpecConstant> specConstants(const Values& values) {
    std::vector<morsk::SpecConstant> constants;
    for (const auto& [specId, value] : values) {
        constants.push_back(morsk::SpecConstant{specId, {static_cast<std::uint32_t>(value)}});
    }
    return constants;
}

// What one run gave: its return value, all it wrote to stderr, and its output as words. The tests
// read the message either as the expected text of a failure or as the explanation printed when a
// run fails unexpectedly.
struct Specialised {
    bool succeeded = false;
    std::string message;
    Words words;
};

// Runs the optimiser and returns the outcome without judging it, so that tests of failing runs can
// use it as well. Callers check succeeded before they rely on the words.
Specialised specialise(const morsk::Shader& shader, const std::vector<morsk::SpecConstant>& constants,
                       bool removeDeadCode = true) {
    std::vector<std::uint8_t> bytes;
    // GoogleTest allows one stderr capture at a time, so a caller must have ended its own capture
    // before it calls this function.
    testing::internal::CaptureStderr();
    Specialised result;
    result.succeeded = morsk::Optimizer::run(shader, constants.data(), static_cast<std::uint32_t>(constants.size()),
                                             bytes, morsk::Options{removeDeadCode});
    result.message = testing::internal::GetCapturedStderr();
    // SPIR-V is a stream of 32-bit words, so a remainder would mean a truncated instruction. An
    // empty output, as after a refused run, passes.
    EXPECT_EQ(bytes.size() % 4, 0u);
    result.words = morsk_test::wordsFromBytes(bytes);
    return result;
}

struct ParsedFixture {
    Words module;
    morsk::Shader shader;
};

// Parsed shaders point into their words, so both live together.
std::unique_ptr<ParsedFixture> parseFixture(const std::string& name) {
    // Allocated on the heap so that handing the pair to the caller moves only the pointer; neither
    // the words nor the shader that refers to them changes place.
    auto parsed = std::make_unique<ParsedFixture>();
    parsed->module = morsk_test::loadFixture(name);
    // The parser takes a size in bytes, hence the factor 4. This is EXPECT because the ASSERT
    // macros need a function returning void; after a failed parse the pair is still returned.
    EXPECT_TRUE(parsed->shader.parse(parsed->module.data(), parsed->module.size() * 4)) << name;
    return parsed;
}

// A status of 0 from the validator means a valid module; its output becomes the failure text.
void expectValid(const Words& words, const std::string& label) {
    const morsk_test::ToolResult validation = morsk_test::validate(words, label);
    EXPECT_EQ(validation.status, 0) << validation.output;
}

// ---------------------------------------------------------------------------
// Agreement with spirv-opt, which specialises the same module independently.

struct ReferenceCase {
    // Also becomes the suffix of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* label;
    const char* fixture;
    Values values;
};

// GoogleTest finds this overload through the argument's type and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.label; }

class AgreesWithReference : public testing::TestWithParam<ReferenceCase> {};

// Specialises the fixture with morsk and with the reference tool, using the same values, and
// compares what is left. The validity check comes first, so a malformed output is reported as such
// and not just as a difference in the summaries.
TEST_P(AgreesWithReference, OnSurvivingControlFlowAndStoredConstants) {
    const ReferenceCase& c = GetParam();
    const auto parsed = parseFixture(c.fixture);
    const Specialised ours = specialise(parsed->shader, specConstants(c.values));
    ASSERT_TRUE(ours.succeeded) << ours.message;
    expectValid(ours.words, c.label);
    ASSERT_GE(ours.words.size(), 5u);
    // The first five words are the SPIR-V header. It must stay as it was, including the id bound,
    // even though instructions have been removed. The size check above keeps begin() + 5 within
    // the output.
    EXPECT_TRUE(std::equal(ours.words.begin(), ours.words.begin() + 5, parsed->module.begin()));

    Words reference;
    const morsk_test::ToolResult tool = morsk_test::referenceSpecialise(c.fixture, c.values, reference);
    ASSERT_EQ(tool.status, 0) << tool.output;
    // Summaries are compared and not words, so the two tools need not produce identical modules.
    // Comparing them through describe makes a failure show both descriptions.
    EXPECT_EQ(morsk_test::describe(morsk_test::summarise(ours.words)),
              morsk_test::describe(morsk_test::summarise(reference)));
}

// Several values are chosen where signed and unsigned readings part. 0x80000000 against 1 is
// greater when unsigned but less when signed, and so is 0xFFFFFFFF against 0x7FFFFFFF. For the
// signed division, 7 by -2 must give -3, rounding towards zero, and not -4. In switch_cases, 0 and
// 2 store the same constant, 1 stores another, and 3 matches no case and goes to the default.
INSTANTIATE_TEST_SUITE_P(
    Morsk, AgreesWithReference,
    testing::Values(ReferenceCase{"select_if_zero", "select_if", {{0, 0}}},
                    ReferenceCase{"select_if_one", "select_if", {{0, 1}}},
                    ReferenceCase{"select_if_large", "select_if", {{0, 0x80000000}}},
                    ReferenceCase{"switch_case_zero", "switch_cases", {{0, 0}}},
                    ReferenceCase{"switch_case_one", "switch_cases", {{0, 1}}},
                    ReferenceCase{"switch_shared_case", "switch_cases", {{0, 2}}},
                    ReferenceCase{"switch_default", "switch_cases", {{0, 3}}},
                    ReferenceCase{"switch_masked_default", "switch_cases", {{0, 0xFF}}},
                    ReferenceCase{"arith_zeros", "fold_arith", {{0, 0}, {1, 0}}},
                    ReferenceCase{"arith_small", "fold_arith", {{0, 1}, {1, -20}}},
                    ReferenceCase{"arith_wraps", "fold_arith", {{0, 0xFFFFFFFF}, {1, INT_MIN}}},
                    ReferenceCase{"arith_shift_out", "fold_arith", {{0, 0x10}, {1, 7}}},
                    ReferenceCase{"arith_odd", "fold_arith", {{0, 3}, {1, -7}}},
                    ReferenceCase{"arith_large", "fold_arith", {{0, 0x7FFFFFFF}, {1, 100}}},
                    ReferenceCase{"compare_zeros", "fold_compare", {{0, 0}, {1, 0}}},
                    ReferenceCase{"compare_less", "fold_compare", {{0, 1}, {1, 2}}},
                    ReferenceCase{"compare_greater", "fold_compare", {{0, 2}, {1, 1}}},
                    ReferenceCase{"compare_equal", "fold_compare", {{0, 5}, {1, 5}}},
                    ReferenceCase{"compare_signed_negative", "fold_compare", {{0, 0x80000000}, {1, 1}}},
                    ReferenceCase{"compare_extremes", "fold_compare", {{0, 0xFFFFFFFF}, {1, 0x7FFFFFFF}}},
                    ReferenceCase{"compare_one_zero", "fold_compare", {{0, 3}, {1, 0}}},
                    // With one pair left a phi takes its value's constant, so the
                    // selection on it folds too.
                    ReferenceCase{"phi_first_side", "phi_feeds_branch", {{0, 0}}},
                    ReferenceCase{"phi_second_side", "phi_feeds_branch", {{0, 1}}},
                    ReferenceCase{"header_parent_skipped", "phi_if_without_else", {{0, 0}}},
                    ReferenceCase{"header_parent_dropped", "phi_if_without_else", {{0, 1}}},
                    ReferenceCase{"division_positive", "division", {{0, 6}, {1, 3}}},
                    ReferenceCase{"division_negative", "division", {{0, -6}, {1, 3}}},
                    ReferenceCase{"division_truncates", "division", {{0, 7}, {1, -2}}},
                    ReferenceCase{"division_unsigned_twenty", "division", {{0, 60}, {1, 3}}},
                    // The first integer constant loses its last user before the switch
                    // folds; the rewritten switch must still name a defined constant.
                    ReferenceCase{"switch_after_dead_use_case", "switch_after_dead_use", {{0, 13}}},
                    ReferenceCase{"switch_after_dead_use_default", "switch_after_dead_use", {{0, 1}}},
                    ReferenceCase{"switch_after_live_use", "switch_after_dead_use", {{0, 12}}},
                    // A helper called only on a removed branch keeps a whole function.
                    ReferenceCase{"dead_call_removed", "dead_call", {{0, 1}}},
                    ReferenceCase{"dead_call_kept", "dead_call", {{0, 0}}},
                    // A loop through a variable sorts; the selection inside its body folds.
                    ReferenceCase{"loop_body_odd", "loop_variable", {{0, 3}}},
                    ReferenceCase{"loop_body_even", "loop_variable", {{0, 4}}}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.label); });

// HLSL pixel shaders. morsk folds no floats and keeps stores to function
// variables, so it may keep samples, branches and kills that spirv-opt
// removes, never fewer. Its output, reduced further by spirv-opt, must end
// where spirv-opt ends from the original module: a branch taken wrongly would
// leave other samples or stores.
struct HlslCase {
    const char* label;
    const char* fixture;
    Values values;
};

void PrintTo(const HlslCase& c, std::ostream* out) { *out << c.label; }

class HlslModule : public testing::TestWithParam<HlslCase> {};

// Checks the output twice: first against bounds taken from the reference's result, then for
// equality once the reference tool has reduced the output further.
TEST_P(HlslModule, SpecialisesIntoAValidModuleLikeTheReference) {
    const HlslCase& c = GetParam();
    const auto parsed = parseFixture(c.fixture);
    const Specialised ours = specialise(parsed->shader, specConstants(c.values));
    ASSERT_TRUE(ours.succeeded) << ours.message;
    expectValid(ours.words, c.label);
    // Strictly smaller: for every case in the table, specialising with dead code removal has to
    // take something out.
    EXPECT_LT(ours.words.size(), parsed->module.size());

    Words reference;
    const morsk_test::ToolResult tool = morsk_test::referenceSpecialise(c.fixture, c.values, reference);
    ASSERT_EQ(tool.status, 0) << tool.output;
    const morsk_test::ModuleSummary mine = morsk_test::summarise(ours.words);
    const morsk_test::ModuleSummary theirs = morsk_test::summarise(reference);
    EXPECT_GE(mine.imageSamples, theirs.imageSamples);
    // Switches have to match exactly, while the other counts may be higher than the reference's.
    EXPECT_EQ(mine.switchesWithCases, theirs.switchesWithCases);
    EXPECT_GE(mine.kills, theirs.kills);
    EXPECT_GE(mine.conditionalBranches, theirs.conditionalBranches);

    Words reducedFurther;
    // This overload takes the words themselves and no values, because the constants are already
    // patched into them. The result is compared with the reduction of the original fixture
    // computed above.
    const morsk_test::ToolResult again = morsk_test::referenceSpecialise(ours.words, c.label, reducedFurther);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(morsk_test::describe(morsk_test::summarise(reducedFurther)), morsk_test::describe(theirs));
}

// The raster_like and large_pixel cases set all five ids from 0 to 4. The texture_array cases set
// id 0 and the array length in id 5.
INSTANTIATE_TEST_SUITE_P(
    Morsk, HlslModule,
    testing::Values(HlslCase{"all_zero", "raster_like", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                    HlslCase{"both_textures", "raster_like", {{0, 1}, {1, 0x1300}, {2, 0x45}, {3, 2}, {4, 8}}},
                    HlslCase{"second_texture", "raster_like", {{0, 2}, {1, 0x1000}, {2, 0x11}, {3, 7}, {4, 0}}},
                    HlslCase{"first_texture", "raster_like", {{0, 1}, {1, 0x100}, {2, 0x40}, {3, 5}, {4, 9}}},
                    HlslCase{"large_all_zero", "large_pixel", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                    HlslCase{"large_mixed", "large_pixel", {{0, 0x51}, {1, 0x1300}, {2, 0x45}, {3, 0x2C}, {4, 0x10A}}},
                    // Resource arrays whose length is a specialisation constant.
                    HlslCase{"array_length_sampled", "texture_array", {{0, 1}, {5, 49}}},
                    HlslCase{"array_length_loaded", "texture_array", {{0, 0}, {5, 8192}}},
                    HlslCase{"large_every_bit",
                             "large_pixel",
                             {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}, {4, 0xFFFFFFFF}}}),
    [](const testing::TestParamInfo<HlslCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Division faults: a constant zero divisor, or the smallest value divided by
// -1, would trap the thread if folded; the result stays variable instead.

struct DivisionCase {
    // The first two numbers go to spec ids 0 and 1. The other two members are what must be left
    // after the run: the number of conditional branches and the stored values, as text.
    const char* label;
    std::int64_t dividend;
    std::int64_t divisor;
    int conditionalBranches;
    std::vector<std::string> stored;
};

void PrintTo(const DivisionCase& c, std::ostream* out) { *out << c.label; }

class UnfoldableDivision : public testing::TestWithParam<DivisionCase> {};

// The expected remains are written out in each case; unlike the suites above, this one does not
// consult the reference tool.
TEST_P(UnfoldableDivision, StaysVariable) {
    const DivisionCase& c = GetParam();
    const auto parsed = parseFixture("division");
    const Specialised ours = specialise(parsed->shader, specConstants({{0, c.dividend}, {1, c.divisor}}));
    ASSERT_TRUE(ours.succeeded) << ours.message;
    expectValid(ours.words, c.label);
    const morsk_test::ModuleSummary summary = morsk_test::summarise(ours.words);
    EXPECT_EQ(summary.conditionalBranches, c.conditionalBranches);
    EXPECT_EQ(summary.storedValues, c.stored);
}

// With a zero divisor neither division folds, so both selections stay and all four values are
// still stored. For INT_MIN by -1 the signed quotient, 2147483648, does not fit in 32 bits, so
// only that division stays. The unsigned one folds and takes its selection with it, which leaves
// one branch and removes the store of 23.
INSTANTIATE_TEST_SUITE_P(Morsk, UnfoldableDivision,
                         testing::Values(DivisionCase{"by_zero", 5, 0, 2, {"20", "21", "22", "23"}},
                                         DivisionCase{"zero_by_zero", 0, 0, 2, {"20", "21", "22", "23"}},
                                         // The unsigned division 0x80000000 / 0xFFFFFFFF is 0 and still folds.
                                         DivisionCase{"smallest_by_minus_one", INT_MIN, -1, 1, {"20", "21", "22"}}),
                         [](const testing::TestParamInfo<DivisionCase>& info) {
                             return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// Shapes of the reductions.

TEST(MorskOptimizer, WithoutConstantsOrDeadCodeRemovalTheModuleIsUnchanged) {
    for (const char* fixture :
         {"select_if", "switch_cases", "fold_arith", "division", "switch_after_dead_use", "dead_call", "loop_variable",
          "fold_compare", "phi_feeds_branch", "phi_if_without_else", "switch_with_int_constant", "spec_id_7",
          "raster_like", "large_pixel", "texture_array"}) {
        SCOPED_TRACE(fixture);
        const auto parsed = parseFixture(fixture);
        const Specialised ours = specialise(parsed->shader, {}, false);
        ASSERT_TRUE(ours.succeeded) << ours.message;
        EXPECT_EQ(ours.words, parsed->module);
    }
}

TEST(MorskOptimizer, ConstantsForUndeclaredSpecIdsAreIgnored) {
    const auto parsed = parseFixture("select_if");
    // The baseline also runs with dead code removal, so the only difference between the two runs
    // is the undeclared constants.
    const Specialised without = specialise(parsed->shader, {});
    // The ids lie both close to the declared id 0 and far from it; 70000 does not even fit in 16
    // bits.
    const Specialised undeclared = specialise(parsed->shader, specConstants({{2, 5}, {3, 7}, {70000, 1}}));
    ASSERT_TRUE(undeclared.succeeded) << undeclared.message;
    EXPECT_EQ(undeclared.words, without.words);
    // Id 0 was given no value, so the selection that depends on it must still be there.
    EXPECT_EQ(morsk_test::summarise(undeclared.words).conditionalBranches, 1);
}

// Finds the id's defining instruction in a module.
const Op* definitionOf(const std::vector<Op>& ops, std::uint32_t id) {
    for (const Op& op : ops) {
        morsk_test::Words words = op.words;
        // A label has no result type, so its id is in word 1. Constants and phis carry their type
        // in word 1 and the id in word 2.
        if (op.opcode == OpLabel && words.size() >= 2 && words[1] == id) {
            // The pointer leads into the caller's list, so that list must outlive it.
            return &op;
        }
        if ((op.opcode == OpConstant || op.opcode == OpPhi) && words.size() >= 3 && words[2] == id) {
            return &op;
        }
    }
    // Only labels, constants and phis are searched; an id defined by another opcode also ends
    // here.
    return nullptr;
}

std::uint32_t countOf(const std::vector<Op>& ops, std::uint32_t opcode) {
    return static_cast<std::uint32_t>(
        std::count_if(ops.begin(), ops.end(), [opcode](const Op& op) { return op.opcode == opcode; }));
}

// Follows the value from the phi back to its constant: 0 must leave the side that stores 22, and 1
// the side that stores 11.
TEST(MorskOptimizer, SelectionOnAFalseValueKeepsOnlyTheFalseSide) {
    const auto parsed = parseFixture("select_if");
    for (const auto& [value, stored] : {std::pair<std::uint32_t, std::uint32_t>{0, 22}, {1, 11}}) {
        SCOPED_TRACE(value);
        const Specialised ours = specialise(parsed->shader, specConstants({{0, value}}));
        ASSERT_TRUE(ours.succeeded) << ours.message;
        const std::vector<Op> ops = morsk_test::instructionsOf(ours.words);
        EXPECT_EQ(countOf(ops, OpSelectionMerge), 0u);
        EXPECT_EQ(countOf(ops, OpBranchConditional), 0u);
        EXPECT_EQ(countOf(ops, OpLabel), 3u); // entry, the taken side, the merge
        const auto phi = std::find_if(ops.begin(), ops.end(), [](const Op& op) { return op.opcode == OpPhi; });
        ASSERT_NE(phi, ops.end());
        // Five words are the opcode word, the type, the result id and a single pair of value and
        // parent. A phi that still had both sides would have seven.
        ASSERT_EQ(phi->words.size(), 5u);
        const Op* constant = definitionOf(ops, phi->words[3]);
        ASSERT_NE(constant, nullptr);
        // Word 3 of a 32-bit constant is its value, after the opcode word, the type and the result
        // id.
        EXPECT_EQ(constant->words[3], stored);
        // The entry block branches straight to the phi's only parent.
        const auto entryBranch =
            std::find_if(ops.begin(), ops.end(), [](const Op& op) { return op.opcode == OpBranch; });
        ASSERT_NE(entryBranch, ops.end());
        EXPECT_EQ(entryBranch->words[1], phi->words[4]);
    }
}

// A folded switch stays a switch, but without cases: whatever the selector's value, control goes
// to the default label, which must be the target chosen for the given constant.
TEST(MorskOptimizer, FoldedSwitchJumpsToItsTargetAsDefault) {
    const auto parsed = parseFixture("switch_cases");
    struct Expected {
        std::uint32_t value;
        std::uint32_t stored;
    };
    // 0 and 2 share a target and so store 100, 1 stores 101, and 3 matches no case and stores the
    // default's 102.
    for (const Expected& expected : {Expected{0, 100}, Expected{1, 101}, Expected{2, 100}, Expected{3, 102}}) {
        SCOPED_TRACE(expected.value);
        const Specialised ours = specialise(parsed->shader, specConstants({{0, expected.value}}));
        ASSERT_TRUE(ours.succeeded) << ours.message;
        const std::vector<Op> ops = morsk_test::instructionsOf(ours.words);
        const auto switchOp = std::find_if(ops.begin(), ops.end(), [](const Op& op) { return op.opcode == OpSwitch; });
        ASSERT_NE(switchOp, ops.end());
        // The opcode word, the selector and the default label; each remaining case would add
        // words.
        ASSERT_EQ(switchOp->words.size(), 3u);
        // The selector no longer matters but must still be an id, so the run uses the integer
        // constant the parser recorded. The next check makes sure that dead code removal has left
        // its definition in the module.
        EXPECT_EQ(switchOp->words[1], parsed->shader.defaultSwitchOpConstantInt);
        EXPECT_NE(definitionOf(ops, switchOp->words[1]), nullptr);
        const auto phi = std::find_if(ops.begin(), ops.end(), [](const Op& op) { return op.opcode == OpPhi; });
        ASSERT_NE(phi, ops.end());
        ASSERT_EQ(phi->words.size(), 5u);
        // The phi's only parent is the block the switch jumps to, so the right block and the right
        // value are tied together.
        EXPECT_EQ(switchOp->words[2], phi->words[4]);
        EXPECT_EQ(definitionOf(ops, phi->words[3])->words[3], expected.stored);
        EXPECT_EQ(countOf(ops, OpLabel), 3u); // entry, the target, the merge
    }
}

// The same patch is run with and without dead code removal, so the difference in the number of
// names comes from that option alone. The fixture has two of them.
TEST(MorskOptimizer, NamesGoOnlyWithDeadCodeAndTheHeaderStays) {
    const auto parsed = parseFixture("select_if");
    for (bool removeDeadCode : {false, true}) {
        SCOPED_TRACE(removeDeadCode);
        const Specialised ours = specialise(parsed->shader, specConstants({{0, 1}}), removeDeadCode);
        ASSERT_TRUE(ours.succeeded) << ours.message;
        expectValid(ours.words, "names");
        EXPECT_TRUE(std::equal(ours.words.begin(), ours.words.begin() + 5, parsed->module.begin()));
        EXPECT_EQ(countOf(morsk_test::instructionsOf(ours.words), OpName), removeDeadCode ? 0u : 2u);
    }
}

// Dead code removal is off, so the changes seen here come from patching: the specialisation
// constant turns into an ordinary one, and its SpecId decoration, which is valid only on
// specialisation constants, has to go with it.
TEST(MorskOptimizer, PatchedConstantLosesItsSpecIdDecoration) {
    const auto parsed = parseFixture("select_if");
    const Specialised ours = specialise(parsed->shader, specConstants({{0, 9}}), false);
    ASSERT_TRUE(ours.succeeded) << ours.message;
    expectValid(ours.words, "patched");
    const std::vector<Op> ops = morsk_test::instructionsOf(ours.words);
    EXPECT_EQ(countOf(ops, 50), 0u); // OpSpecConstant
    EXPECT_EQ(countOf(ops, 71), 1u); // only the Location decoration is left
    // With removal off the selection stays, although its condition now depends on an ordinary
    // constant.
    EXPECT_EQ(countOf(ops, OpBranchConditional), 1u);
}

// An array length given by a specialisation constant becomes that constant:
// both arrays of the module take the given length, whatever else folds.
TEST(MorskOptimizer, ArrayLengthTakesTheGivenCount) {
    constexpr std::uint32_t OpTypeArray = 28;
    constexpr std::uint32_t OpSpecConstant = 50;
    constexpr std::uint32_t OpDecorate = 71;
    constexpr std::uint32_t DecorationSpecId = 1;
    const auto parsed = parseFixture("texture_array");
    // The mode goes to spec id 0 and the count to spec id 5, the array length.
    struct Case {
        std::int64_t mode;
        std::uint32_t count;
        bool removeDeadCode;
    };
    // The last case turns dead code removal off, which shows that the length comes from the patch
    // itself.
    for (const Case& c : {Case{1, 1, true}, Case{0, 49, true}, Case{1, 8192, true}, Case{0, 62, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " count " << c.count << " dead code "
                                        << c.removeDeadCode);
        const Specialised ours =
            specialise(parsed->shader, specConstants({{0, c.mode}, {5, c.count}}), c.removeDeadCode);
        ASSERT_TRUE(ours.succeeded) << ours.message;
        expectValid(ours.words, "array_length");
        const std::vector<Op> ops = morsk_test::instructionsOf(ours.words);
        EXPECT_EQ(countOf(ops, OpSpecConstant), 0u);
        std::vector<std::uint32_t> lengths;
        for (const Op& op : ops) {
            // In OpDecorate word 1 is the target and word 2 the decoration, so this rejects a
            // SpecId left on any id.
            EXPECT_FALSE(op.opcode == OpDecorate && op.words.size() >= 3 && op.words[2] == DecorationSpecId);
            if (op.opcode != OpTypeArray) {
                continue;
            }
            // An array type refers to its length by id, in word 3 after the result id and the
            // element type, so the number has to be looked up in the constant's definition.
            const std::uint32_t lengthId = op.words[3];
            const auto definition = std::find_if(ops.begin(), ops.end(), [&](const Op& candidate) {
                return candidate.opcode == OpConstant && candidate.words[2] == lengthId;
            });
            ASSERT_NE(definition, ops.end()) << "array length %" << lengthId << " is not a constant";
            lengths.push_back(definition->words[3]);
        }
        // Compares the number of arrays as well as their lengths: the vector holds the count
        // twice, and a missing or extra array fails.
        EXPECT_EQ(lengths, std::vector<std::uint32_t>(2, c.count));
    }
}

// ---------------------------------------------------------------------------
// Runs that fail, each with its message.

struct FailureCase {
    // The module is held by value, so the words a shader points into live as long as the test
    // parameter does. The message is the complete stderr text, with its newline.
    const char* label;
    Words module;
    std::vector<morsk::SpecConstant> constants;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

// In the handmade module the OpSpecConstant declares three words: the opcode word, type 1 and
// result id 2. It therefore ends where its value would start. Such a module still parses; the run
// is what fails.
std::vector<FailureCase> failureCases() {
    // OpTypeInt %1 32 0; OpSpecConstant %1 %2 with no value word; OpDecorate %2 SpecId 0.
    const Words shortConstant = {0x07230203, 0x10300,         0, 3, 0, (4u << 16) | 21, 1, 32, 0, (3u << 16) | 50, 1,
                                 2,          (4u << 16) | 71, 2, 1, 0};
    const Words selectIf = morsk_test::loadFixture("select_if");
    // The first case offers two words where the constant holds one. In the second, the first patch
    // has already turned the instruction into OpConstant, opcode 43, so the second patch for the
    // same id finds nothing it may change.
    return {
        {"two_words_for_a_32_bit_constant",
         selectIf,
         {morsk::SpecConstant{0, {1, 2}}},
         "Optimization error. Value count for specialization constant 0 differs from the expected size.\n"},
        {"same_spec_id_twice",
         selectIf,
         {morsk::SpecConstant{0, {1}}, morsk::SpecConstant{0, {2}}},
         "Optimization error. Can't patch opCode 43.\n"},
        {"constant_without_value_words",
         shortConstant,
         {morsk::SpecConstant{0, {1}}},
         "Optimization error. Specialization constant has less words than expected.\n"},
    };
}

class FailedRun : public testing::TestWithParam<FailureCase> {};

// The parse has to succeed, so that the failure comes from the run. The message is compared whole,
// so additional output on stderr fails the test too.
TEST_P(FailedRun, ReportsWhy) {
    const FailureCase& c = GetParam();
    morsk::Shader shader;
    ASSERT_TRUE(shader.parse(c.module.data(), c.module.size() * 4));
    const Specialised ours = specialise(shader, c.constants);
    EXPECT_FALSE(ours.succeeded);
    EXPECT_EQ(ours.message, c.message);
}

// A shader whose parse failed must not be optimised; if it is, the run
// refuses instead of reading a graph that is not there.
TEST(MorskOptimizer, RefusesAShaderThatDidNotParse) {
    const Words loop = morsk_test::loadFixture("loop_phi");
    const Words unsupported = morsk_test::loadFixture("spec_constant_true");
    // Never parsed at all; the other two shaders are left behind by a parse that returned false.
    // All three must be refused with the same message.
    morsk::Shader empty;
    morsk::Shader unsorted;
    morsk::Shader unprocessed;
    // Swallows what the failing parses print. The capture has to end before the loop, because
    // specialise starts its own.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(unsorted.parse(loop.data(), loop.size() * 4));
    EXPECT_FALSE(unprocessed.parse(unsupported.data(), unsupported.size() * 4));
    testing::internal::GetCapturedStderr();
    for (const morsk::Shader* shader : {&empty, &unsorted, &unprocessed}) {
        const Specialised ours = specialise(*shader, specConstants({{0, 1}}));
        EXPECT_FALSE(ours.succeeded);
        EXPECT_EQ(ours.message, "Optimization error. The shader holds no parsed module.\n");
        // A refused run must not leave a partial module in the output.
        EXPECT_TRUE(ours.words.empty());
    }
}

// The cases are built when GoogleTest registers the tests, so the fixture they use is loaded
// before any test body runs.
INSTANTIATE_TEST_SUITE_P(Morsk, FailedRun, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

} // namespace
