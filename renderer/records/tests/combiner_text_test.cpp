// The colour combiner's formula texts: the named cases, and 100,000 random
// word pairs, both cycles, colour and alpha, against a Python model written
// from the combiner's selector tables (the whole texts compared).
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/records/draw_call.hpp"

namespace XELU {
namespace {

using Combine = DrawCall::Combine;

// A word pair with the given selectors of cycle 0's colour (A, B, C, D)
// and alpha (A, B, C, D).
Combine cycle0(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac, uint32_t ad) {
    // The selectors are shifted in without masking, so each must fit its field: four bits for a
    // and b, five for c, three for d and the alphas. The first named case, (1, 15, 4, 7, 7, 7, 7,
    // 4), gives L = 0x00127E00 and H = 0xF003F800.
    Combine combine;
    combine.L = (a << 20) | (c << 15) | (aa << 12) | (ac << 9);
    combine.H = (b << 28) | (d << 15) | (ab << 12) | (ad << 9);
    return combine;
}

TEST(CombinerText, NamedCases) {
    struct Case {
        const char* label;
        Combine combine;
        uint8_t cycle;
        std::string color;
        std::string alpha;
    };
    const Case cases[] = {
        {"texel 0 times shade; the shade's alpha", cycle0(1, 15, 4, 7, 7, 7, 7, 4), 0,
         "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)", "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4)"},
        {"both words zero",
         {},
         0,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"values the hardware takes as zero keep their numbers", cycle0(12, 8, 16, 7, 6, 6, 6, 6), 0,
         "(C_ZERO(12) - C_ZERO(8)) * C_ZERO(16) + C_ZERO(7)", "(A_ONE(6) - A_ONE(6)) * A_PRIM_LOD_FRAC(6) + A_ONE(6)"},
        {"sixes and sevens", cycle0(6, 6, 6, 6, 0, 0, 0, 0), 0,
         "(C_ONE(6) - C_KEY_CENTER(6)) * C_KEY_SCALE(6) + C_ONE(6)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"sevens", cycle0(7, 7, 7, 5, 5, 5, 5, 5), 0, "(C_NOISE(7) - C_K4(7)) * C_COMBINED_ALPHA(7) + C_ENVIRONMENT(5)",
         "(A_ENVIRONMENT(5) - A_ENVIRONMENT(5)) * A_ENVIRONMENT(5) + A_ENVIRONMENT(5)"},
        {"C's alphas and K5", cycle0(0, 0, 15, 0, 0, 0, 0, 0), 0,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_K5(15) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"cycle 255 reads cycle 1",
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         255,
         "(C_ZERO(15) - C_ZERO(15)) * C_ZERO(31) + C_ZERO(7)",
         "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_ZERO(7)"},
    };
    for (const Case& c : cases) {
        // Adds the label to a failure message, since both expectations are shared by the whole
        // table.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.combine.cycleColorText(c.cycle), c.color);
        EXPECT_EQ(c.combine.cycleAlphaText(c.cycle), c.alpha);
    }
    // The all-ones case fills the selectors of both cycles alike, so it cannot tell which cycle
    // 255 reads. This pair has mixed bits, which makes the comparison with cycle 1 meaningful.
    const Combine mixed = {0x12345678u, 0x9ABCDEF0u};
    EXPECT_EQ(mixed.cycleColorText(1), mixed.cycleColorText(255));
    EXPECT_EQ(mixed.cycleAlphaText(1), mixed.cycleAlphaText(255));
    EXPECT_EQ(Combine::colorInputText(Combine::ColorInput::EnvironmentAlpha), "C_ENV_ALPHA");
    // Numbers without a named input, even the largest 32-bit one, must fall back to a text instead
    // of indexing past a table.
    EXPECT_EQ(Combine::colorInputText(Combine::ColorInput(21)), "C_UNKNOWN");
    EXPECT_EQ(Combine::colorInputText(Combine::ColorInput(0xFFFFFFFFu)), "C_UNKNOWN");
}

TEST(CombinerText, RandomWordsAgainstTheModel) {
    // A fixed seed makes mt19937 yield the same word pairs on each run, so a failure can be
    // repeated.
    std::mt19937 random(105);
    const jorvo_test::TempFolder folder("xelu_combiner_text");
    const std::filesystem::path input = folder / "words.txt";
    std::string words;
    std::string texts;
    char line[32];
    for (int i = 0; i < 100000; i++) {
        // Braced initialisers are evaluated left to right, so L takes the first draw and H the
        // second.
        const Combine combine = {uint32_t(random()), uint32_t(random())};
        // Two eight-digit words, a space and a newline make 18 characters, which fit the 32-byte
        // buffer with the terminator.
        std::snprintf(line, sizeof(line), "%08x %08x\n", combine.L, combine.H);
        words += line;
        for (uint8_t cycle : {uint8_t(0), uint8_t(1)}) {
            // Four lines per pair, in the order colour 0, alpha 0, colour 1, alpha 1. The model
            // has to print in this same order, because the outputs are compared as one string.
            texts += combine.cycleColorText(cycle) + "\n" + combine.cycleAlphaText(cycle) + "\n";
        }
    }
    jorvo_test::write_text(input, words);
    // The input file must be written before this runs, as the shell redirects it into the model.
    // The single quotes keep a path with spaces in one piece.
    const std::string expected = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " +
                                                            XELU_COMBINER_TEXT_MODEL + " < '" + input.string() + "'");
    // Sizes go first and stop the test on a mismatch. The texts are then compared inside
    // EXPECT_TRUE, so a failure does not print megabytes of output.
    ASSERT_EQ(texts.size(), expected.size());
    EXPECT_TRUE(texts == expected);
}

} // namespace
} // namespace XELU
