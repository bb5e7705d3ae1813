// Text: line breaking, white space, alignment and inline boxes with a face
// whose every glyph has the same advance (expected lines worked by hand),
// and Debian's Lato and DejaVu Sans against the figures fontTools reads
// from the same files.
#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "jorvo_test/temp_folder.hpp"
#include "layout_test_support.hpp"

namespace uiengine {
namespace {

using test::BorderBox;
using test::Page;

class FixedText : public ::testing::Test {
protected:
    void SetUp() override {
        FontDatabase::Clear();
        FontDatabase::AddFontFace(std::make_shared<test::FixedFace>(), false);
    }
    void TearDown() override { FontDatabase::Clear(); }
};

// The font is 20 px with a 20 px line: every glyph 10 px wide, ascent 16,
// descent 4. #t is a 100 px block, ten glyphs a line.
constexpr const char* fixed_sheet =
    "* { font-family: Fixed; font-size: 20px; line-height: 20px; } div { display: block; }"
    "#t { width: 100px; }";

struct TextCase {
    const char* label;
    const char* style; // more of #t's declarations
    const char* text;
    std::vector<std::string> lines;
    float height;  // of #t
    float first_x; // of the first line, from #t's left
};

const TextCase text_cases[] = {
    {"wraps at spaces", "", "aaa bbb ccc ddd", {"aaa bbb", "ccc ddd"}, 40, 0},
    {"collapses white space", "", "  aaa   \n  bbb ", {"aaa bbb"}, 20, 0},
    {"nowrap keeps one line", "white-space: nowrap;", "aaa bbb ccc ddd", {"aaa bbb ccc ddd"}, 20, 0},
    {"a long word overflows", "", "abcdefghijklmno p", {"abcdefghijklmno", "p"}, 40, 0},
    {"break-word splits a long word", "word-break: break-word;", "abcdefghijklmno p", {"abcdefghij", "klmno p"}, 40, 0},
    {"break-all breaks anywhere", "word-break: break-all;", "aaa bbbbbbbbb", {"aaa bbbbbb", "bbb"}, 40, 0},
    // "aaa" is 3 x (10 + 10) = 60 px: two words do not fit in 100.
    {"letter-spacing widens glyphs", "letter-spacing: 10px;", "aaa bbb", {"aaa", "bbb"}, 40, 0},
    {"line-height sets the line box", "line-height: 30px;", "aaa bbb ccc ddd", {"aaa bbb", "ccc ddd"}, 60, 0},
    // 100 - 30 = 70 px left over.
    {"centred", "text-align: center;", "aaa", {"aaa"}, 20, 35},
    {"right", "text-align: right;", "aaa", {"aaa"}, 20, 70},
    // A line that overflows starts at the start edge whatever the alignment.
    {"an overflowing line starts at the start", "text-align: right;", "abcdefghijklmno", {"abcdefghijklmno"}, 20, 0},
    {"uppercase", "text-transform: uppercase;", "abc d\xc3\xa9", {"ABC D\xc3\x89"}, 20, 0},
    {"pre keeps spaces and line feeds", "white-space: pre;", "a  b\nc d e f g h", {"a  b", "c d e f g h"}, 40, 0},
    {"pre-line keeps only line feeds", "white-space: pre-line;", "a  b\nc", {"a b", "c"}, 40, 0},
    // Kept spaces at the end of a line hang past it: "aa  bb  cc" is 100.
    {"pre-wrap keeps spaces and wraps", "white-space: pre-wrap;", "aa  bb  cc  dd", {"aa  bb  cc  ", "dd"}, 40, 0},
};

TEST_F(FixedText, LinesOfText) {
    for (const TextCase& c : text_cases) {
        SCOPED_TRACE(c.label);
        Page page(std::string(fixed_sheet) + " #t { " + c.style + " }",
                  std::string("<div id=\"t\">") + c.text + "</div>");
        Element* t = page["t"];
        const LayoutBox& text = t->GetChild(0)->GetLayoutBox();
        std::vector<std::string> lines;
        for (const auto& line : text.lines) {
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(t->GetOffsetHeight(), c.height);
        ASSERT_FALSE(text.lines.empty());
        EXPECT_EQ(t->GetChild(0)->GetAbsoluteLeft() + text.lines[0].position.x, c.first_x);
        // The baseline: the glyphs' 20 px share the line's height equally.
        const float line_height = c.height / static_cast<float>(c.lines.size());
        EXPECT_EQ(text.lines[0].baseline, (line_height - 20) / 2 + 16);
    }
}

TEST_F(FixedText, InlineBoxes) {
    // "ab" (20 px), a break, then "c " and a bold "dd" on the second line.
    {
        Page page(fixed_sheet, R"(<div id="t">ab<br />c <b id="b">dd</b></div>)");
        EXPECT_EQ(page["t"]->GetOffsetHeight(), 40);
        EXPECT_EQ(BorderBox(*page["b"]), (Rectanglef{{20, 20}, {20, 20}}));
    }
    // Two spans with a space collapsed between them; the second wraps
    // whole: "aaa " (40) + "bbbbbbb" (70) > 100. The space left at the end
    // of the first line is not shown, nor part of its span.
    {
        Page page(fixed_sheet, R"(<div id="t"><span id="a">aaa </span> <span id="b">bbbbbbb</span></div>)");
        EXPECT_EQ(BorderBox(*page["a"]), (Rectanglef{{0, 0}, {30, 20}}));
        EXPECT_EQ(BorderBox(*page["b"]), (Rectanglef{{0, 20}, {70, 20}}));
    }
    // Padding and margins of an inline element widen its line: 5 + 3
    // before "x", 3 + 5 after. After "a" (10) the span's box (its padding
    // box, no border) starts at 10 + 5 and is 3 + 10 + 3 wide; "b" follows
    // at 10 + 8 + 10 + 8.
    {
        Page page(std::string(fixed_sheet) + " #s { margin: 0 5px; padding: 0 3px; }",
                  R"(<div id="t">a<span id="s">x</span>b</div>)");
        EXPECT_EQ(BorderBox(*page["s"]), (Rectanglef{{15, 0}, {16, 20}}));
        EXPECT_EQ(page["t"]->GetChild(2)->GetAbsoluteLeft(), 36);
    }
    // An empty inline block of 30 x 30 sits on the baseline: the line is
    // 30 above it and the text's 4 below, 34 in all; the text's box starts
    // 30 - 16 = 14 down.
    {
        Page page(std::string(fixed_sheet) + " #i { display: inline-block; width: 30px; height: 30px; }",
                  R"(<div id="t">aa<span id="i"></span>b</div>)");
        EXPECT_EQ(page["t"]->GetOffsetHeight(), 34);
        EXPECT_EQ(BorderBox(*page["i"]), (Rectanglef{{20, 0}, {30, 30}}));
        EXPECT_EQ(page["t"]->GetChild(0)->GetAbsoluteTop(), 14);
        EXPECT_EQ(page["t"]->GetChild(2)->GetAbsoluteLeft(), 50);
    }
    // A 40 px font in a 20 px line: its glyphs (32 up, 8 down) centred in
    // 20 px reach 22 above the baseline and 2 short of it below, so the
    // line runs from 22 above (the larger) to 4 below (the strut's).
    {
        Page page(std::string(fixed_sheet) + " #big { font-size: 40px; }",
                  R"(<div id="t">a<span id="big">b</span></div>)");
        EXPECT_EQ(page["t"]->GetOffsetHeight(), 26);
        EXPECT_EQ(BorderBox(*page["big"]), (Rectanglef{{10, 0}, {20, 20}}));
    }
}

TEST_F(FixedText, TextInFlexContainersIsAnItem) {
    // A run of text directly in a flex row is one item (max-content 30 px),
    // white space between items is none; a centred column item is as wide
    // as its longest line.
    Page page(std::string(fixed_sheet) +
                  " #f { display: flex; width: 300px; } #g { width: 50px; }"
                  " #c { display: flex; flex-direction: column; width: 200px; align-items: center; }",
              "<div id=\"f\">abc <div id=\"g\"></div>  </div><div id=\"c\">xy</div>");
    EXPECT_EQ(BorderBox(*page["g"]), (Rectanglef{{30, 0}, {50, 20}}));
    const Element* text = page["c"]->GetChild(0);
    EXPECT_EQ(text->GetAbsoluteLeft(), 90);
    EXPECT_EQ(text->GetOffsetWidth(), 20);
}

// --- Real fonts ------------------------------------------------------------------

const std::string lato_regular = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
const std::string lato_bold = "/usr/share/fonts/truetype/lato/Lato-Bold.ttf";
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

nlohmann::json AskFontTools(const nlohmann::json& requests) {
    const jorvo_test::TempFolder dir("uiengine_fonts");
    const std::filesystem::path in = dir / "request.json", out = dir / "answer.json";
    std::ofstream(in) << requests.dump();
    const std::string command = std::string(JORVO_TEST_PYTHON) + " '" + UIENGINE_FONT_ORACLE + "' '" + in.string() +
                                "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream answer(out);
    return nlohmann::json::parse(answer);
}

class RealFonts : public ::testing::Test {
protected:
    void SetUp() override {
        FontDatabase::Clear();
        regular_ = FontDatabase::LoadFontFace(lato_regular, false);
        bold_ = FontDatabase::LoadFontFace(lato_bold, false);
        fallback_ = FontDatabase::LoadFontFace(dejavu, true);
        ASSERT_NE(regular_, nullptr);
        ASSERT_NE(bold_, nullptr);
        ASSERT_NE(fallback_, nullptr);
    }
    void TearDown() override { FontDatabase::Clear(); }
    const FontFace* regular_ = nullptr;
    const FontFace* bold_ = nullptr;
    const FontFace* fallback_ = nullptr;
};

TEST_F(RealFonts, GlyphsPastHalfAnAtlasPageAreMadeAtThatSize) {
    // A 20000 px glyph took the rasteriser most of a minute and could not be
    // stored whole; sizes past any integer were undefined in the conversion.
    const AtlasGlyph* capped = FontDatabase::GetGlyph(regular_, U'W', AtlasPage::size / 2);
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(FontDatabase::GetGlyph(regular_, U'W', 20000.0f), capped);
    EXPECT_EQ(FontDatabase::GetGlyph(regular_, U'W', 1e30f), capped);
    // Whole on an atlas page (a pixel of space on each side).
    EXPECT_LE(capped->width, AtlasPage::size - 2);
    EXPECT_LE(capped->height, AtlasPage::size - 2);
    EXPECT_EQ(FontDatabase::GetGlyph(regular_, U'W', std::numeric_limits<float>::quiet_NaN()), nullptr);
}

TEST_F(RealFonts, FamiliesAndWeightsComeFromTheFaces) {
    EXPECT_EQ(regular_->GetFamily(), "Lato");
    EXPECT_EQ(regular_->GetWeight(), 400);
    EXPECT_EQ(bold_->GetWeight(), 700);
    EXPECT_EQ(fallback_->GetFamily(), "DejaVu Sans");
    struct Choice {
        Style::FontStyle style;
        uint16_t weight;
        const FontFace* face;
    };
    // From 500 up the nearest heavier face; below, the nearest lighter one
    // first; italic falls back to the upright faces.
    for (const Choice& c :
         {Choice{Style::FontStyle::Normal, 400, regular_}, Choice{Style::FontStyle::Normal, 700, bold_},
          Choice{Style::FontStyle::Normal, 600, bold_}, Choice{Style::FontStyle::Normal, 300, regular_},
          Choice{Style::FontStyle::Normal, 900, bold_}, Choice{Style::FontStyle::Italic, 400, regular_},
          Choice{Style::FontStyle::Italic, 700, bold_}}) {
        EXPECT_EQ(FontDatabase::FindFace("lato", c.style, c.weight), c.face) << c.weight;
    }
    EXPECT_EQ(FontDatabase::FindFace("Nothing", Style::FontStyle::Normal, 400), nullptr);
}

TEST_F(RealFonts, StringWidthsAreTheSumsOfAdvancesAndKerning) {
    struct Sample {
        const char* text;
        int weight;
        float size, spacing;
    };
    const Sample samples[] = {
        {"Settings", 400, 20.0f, 0.0f},
        {"AVATAR Wave To", 400, 18.0f, 0.0f},
        {"Volume 75%", 700, 20.0f, 2.52f},
        {"R\xc3\xa9sum\xc3\xa9 \xce\xa9mega", 400, 16.0f, 0.0f},
        // The check mark and the star are not in Lato: DejaVu draws them.
        {"Done \xe2\x9c\x93 \xe2\x98\x85", 400, 20.0f, 0.0f},
        {"BOLD AVOW", 700, 36.0f, 1.0f},
    };
    nlohmann::json requests = nlohmann::json::array();
    std::string markup;
    std::string sheet = "div { display: block; white-space: nowrap; font-family: Lato; }";
    for (size_t i = 0; i < std::size(samples); i++) {
        const Sample& s = samples[i];
        requests.push_back({{"width", s.text},
                            {"font", s.weight == 700 ? lato_bold : lato_regular},
                            {"fallback", dejavu},
                            {"size", s.size},
                            {"spacing", s.spacing}});
        const std::string id = "s" + std::to_string(i);
        sheet += "#" + id + " { font-weight: " + std::to_string(s.weight) + "; font-size: " + std::to_string(s.size) +
                 "px; letter-spacing: " + std::to_string(s.spacing) + "px; }";
        markup += "<div id=\"" + id + "\">" + s.text + "</div>";
    }
    const nlohmann::json widths = AskFontTools(requests);
    Page page(sheet, markup);
    for (size_t i = 0; i < std::size(samples); i++) {
        SCOPED_TRACE(samples[i].text);
        const Element* text = page["s" + std::to_string(i)]->GetChild(0);
        EXPECT_NEAR(text->GetOffsetWidth(), widths[i].get<float>(), 0.01);
    }
}

TEST_F(RealFonts, LineMetricsAndGlyphsComeFromTheFace) {
    const nlohmann::json answers =
        AskFontTools(nlohmann::json::array({{{"metrics", lato_regular}, {"size", 20}},
                                            {{"bounds", lato_regular}, {"character", "A"}, {"size", 40}},
                                            {{"bounds", dejavu}, {"character", "\xe2\x98\x85"}, {"size", 40}}}));
    // In a 30 px line the glyphs' ascent and descent are centred.
    Page page("div { display: block; font-family: Lato; font-size: 20px; line-height: 30px; }",
              R"(<div id="t">Lato</div>)");
    const float ascent = answers[0][0].get<float>(), descent = answers[0][1].get<float>();
    const LayoutBox& text = page["t"]->GetChild(0)->GetLayoutBox();
    ASSERT_EQ(text.lines.size(), 1u);
    EXPECT_NEAR(text.lines[0].baseline, (30 - (ascent + descent)) / 2 + ascent, 0.01);

    // Glyph bitmaps in the atlas cover the outlines' bounds (to a pixel's
    // rounding on each side, and hinting's vertical snapping).
    struct Glyph {
        const FontFace* face;
        char32_t character;
        const nlohmann::json& bounds;
    };
    std::vector<AtlasGlyph> placed;
    for (const Glyph& g : {Glyph{regular_, U'A', answers[1]}, Glyph{fallback_, U'\u2605', answers[2]}}) {
        const AtlasGlyph* atlas = FontDatabase::GetGlyph(g.face, g.character, 40.0f);
        ASSERT_NE(atlas, nullptr);
        const float x0 = g.bounds[0].get<float>(), y0 = g.bounds[1].get<float>();
        const float x1 = g.bounds[2].get<float>(), y1 = g.bounds[3].get<float>();
        EXPECT_NEAR(atlas->width, x1 - x0, 2.0);
        EXPECT_NEAR(atlas->height, y1 - y0, 2.0);
        EXPECT_NEAR(atlas->bearing_x, x0, 1.0);
        EXPECT_NEAR(atlas->bearing_y, y1, 1.5);
        placed.push_back(*atlas);
    }
    const std::vector<AtlasPage>& pages = FontDatabase::GetAtlasPages();
    ASSERT_FALSE(pages.empty());
    for (size_t i = 0; i < placed.size(); i++) {
        const AtlasGlyph& g = placed[i];
        ASSERT_LT(g.page, static_cast<int>(pages.size()));
        // White, with the coverage as alpha; some of it covered.
        int covered = 0;
        for (int y = 0; y < g.height; y++) {
            for (int x = 0; x < g.width; x++) {
                const uint8_t* p = &pages[g.page].rgba[((g.y + y) * AtlasPage::size + g.x + x) * 4];
                EXPECT_EQ(p[0] & p[1] & p[2], 255);
                covered += p[3] > 0;
            }
        }
        EXPECT_GT(covered, g.width * g.height / 4);
        for (size_t j = 0; j < i; j++) {
            const AtlasGlyph& o = placed[j];
            const bool apart = g.page != o.page || g.x >= o.x + o.width || o.x >= g.x + g.width ||
                               g.y >= o.y + o.height || o.y >= g.y + g.height;
            EXPECT_TRUE(apart);
        }
    }
    // The same glyph again is the same entry.
    EXPECT_EQ(FontDatabase::GetGlyph(regular_, U'A', 40.0f), FontDatabase::GetGlyph(regular_, U'A', 40.0f));
}

TEST(Fonts, MissingOrBrokenFilesAreLoggedAndSkipped) {
    test::LogCapture log;
    const jorvo_test::TempFolder folder("uiengine_broken");
    const std::filesystem::path broken = folder / "broken.ttf";
    std::ofstream(broken) << "not a font at all";
    const std::string missing = "/nonexistent/font.ttf";
    EXPECT_EQ(FontDatabase::LoadFontFace(missing, false), nullptr);
    EXPECT_EQ(FontDatabase::LoadFontFace(broken.string(), true), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"UIENGINE_FONT error=load_failed path=" + missing,
                                                   "UIENGINE_FONT error=load_failed path=" + broken.string()}));
}

} // namespace
} // namespace uiengine
