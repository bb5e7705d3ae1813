// The prompt font built beside the test: FreeType finds the family
// "promptfont" and an outline with points for every character of every text
// a binding is drawn with and of printable ASCII, and the UI engine, which
// loads the same file, says the font draws each binding's text.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <set>
#include <string>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/screens/ui_binding_button.hpp"
#include "uiengine/font.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::InputField;
using tolvakinput::InputKind;

// Every text InputField::to_string returns: each kind over its ids and
// one past each end (where it says "UNKNOWN").
std::set<std::string> binding_texts() {
    struct Range {
        InputKind kind;
        std::int32_t first;
        std::int32_t last;
    };
    const Range ranges[] = {
        {InputKind::Keyboard, -1, 512},
        {InputKind::Mouse, 0, 9},
        {InputKind::ControllerButton, -1, 21},
        {InputKind::ControllerAxis, -7, 7},
    };
    std::set<std::string> texts;
    for (const Range& range : ranges) {
        for (std::int32_t id = range.first; id <= range.last; ++id) {
            texts.insert(InputField{static_cast<std::uint32_t>(range.kind), id}.to_string());
        }
    }
    texts.erase("");
    return texts;
}

class PromptFont : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, PROMPT_FONT, 0, &face), 0) << PROMPT_FONT;
    }
    void TearDown() override {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
    }
    // The outline's point count of the character's glyph; -1 without one.
    int outline_points(char32_t c) const {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return -1;
        }
        return face->glyph->outline.n_points;
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

TEST_F(PromptFont, HasAnOutlineForEveryCharacterOfEveryBindingAndOfAscii) {
    EXPECT_STREQ(face->family_name, "promptfont");
    const std::set<std::string> texts = binding_texts();
    // Keys, F13 to F24, mouse buttons, controller buttons and axes, UNKNOWN.
    EXPECT_GT(texts.size(), 120u);
    for (const std::string& text : texts) {
        std::size_t position = 0;
        while (position < text.size()) {
            const char32_t c = uiengine::DecodeUtf8(text, position);
            EXPECT_GT(outline_points(c), 0) << text << " U+" << std::hex << static_cast<std::uint32_t>(c);
        }
    }
    EXPECT_EQ(outline_points(U' '), 0);
    for (char32_t c = U'!'; c <= U'~'; ++c) {
        EXPECT_GT(outline_points(c), 0) << static_cast<char>(c);
    }
}

TEST(PromptFontInTheUi, DrawsEveryBindingsText) {
    uiengine::FontDatabase::Clear();
    ASSERT_NE(uiengine::FontDatabase::LoadFontFace(PROMPT_FONT, false), nullptr);
    for (const std::string& text : binding_texts()) {
        EXPECT_TRUE(prompt_font_draws(text)) << text;
    }
    // A character the font lacks.
    EXPECT_FALSE(prompt_font_draws("\xE2\x98\x83"));
    uiengine::FontDatabase::Clear();
}

} // namespace
} // namespace tolvakui::test
