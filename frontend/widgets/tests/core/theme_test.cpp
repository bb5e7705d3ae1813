// The theme's tables and the colour parser: the theme colours and presets
// against the values written down for them, colour values against a table
// of edge cases and against an oracle written from the parser's rules
// (colour_oracle.py), and a style sheet that names theme colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"
#include "tolvakui/widgets/ui_color_hack.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/property_parser.hpp"

namespace tolvakui {
namespace {

// Every theme colour by name as "#rrggbbaa", in enumerator order.
const std::pair<const char*, const char*> theme_table[] = {
    {"Background1", "#020712ff"},
    {"Background2", "#070f22ff"},
    {"Background3", "#121826ff"},
    {"BGOverlay", "#b6c2dd1a"},
    {"ModalOverlay", "#020712e5"},
    {"BGShadow", "#00000059"},
    {"BGShadow2", "#020712b8"},
    {"Text", "#f2f2f2ff"},
    {"TextActive", "#f5f5f5ff"},
    {"TextDim", "#ccccccff"},
    {"TextInactive", "#ffffff99"},
    {"TextA5", "#f2f2f20d"},
    {"TextA20", "#f2f2f233"},
    {"TextA30", "#f2f2f24d"},
    {"TextA50", "#f2f2f280"},
    {"TextA80", "#f2f2f2cc"},
    {"Primary", "#1d5de2ff"},
    {"PrimaryL", "#a7bff1ff"},
    {"PrimaryD", "#002675ff"},
    {"PrimaryA5", "#1d5de20d"},
    {"PrimaryA20", "#1d5de233"},
    {"PrimaryA30", "#1d5de24d"},
    {"PrimaryA50", "#1d5de280"},
    {"PrimaryA80", "#1d5de2cc"},
    {"Secondary", "#f79e08ff"},
    {"SecondaryL", "#ffd794ff"},
    {"SecondaryD", "#e08d00ff"},
    {"SecondaryA5", "#f79e080d"},
    {"SecondaryA20", "#f79e0833"},
    {"SecondaryA30", "#f79e084d"},
    {"SecondaryA50", "#f79e0880"},
    {"SecondaryA80", "#f79e08cc"},
    {"Warning", "#fffe00ff"},
    {"WarningL", "#fffe8fff"},
    {"WarningD", "#c5a302ff"},
    {"WarningA5", "#fffe000d"},
    {"WarningA20", "#fffe0033"},
    {"WarningA30", "#fffe004d"},
    {"WarningA50", "#fffe0080"},
    {"WarningA80", "#fffe00cc"},
    {"Danger", "#ff351fff"},
    {"DangerL", "#ff958aff"},
    {"DangerD", "#a31000ff"},
    {"DangerA5", "#ff351f0d"},
    {"DangerA20", "#ff351f33"},
    {"DangerA30", "#ff351f4d"},
    {"DangerA50", "#ff351f80"},
    {"DangerA80", "#ff351fcc"},
    {"Success", "#28ee20ff"},
    {"SuccessL", "#9bf797ff"},
    {"SuccessD", "#129d0cff"},
    {"SuccessA5", "#28ee200d"},
    {"SuccessA20", "#28ee2033"},
    {"SuccessA30", "#28ee204d"},
    {"SuccessA50", "#28ee2080"},
    {"SuccessA80", "#28ee20cc"},
    {"Border", "#ffffff33"},
    {"BorderSoft", "#ffffff1a"},
    {"BorderHard", "#ffffff4d"},
    {"BorderSolid", "#ffffff99"},
    {"Elevated", "#b6c2dd1a"},
    {"ElevatedSoft", "#b6c2dd0d"},
    {"ElevatedBorder", "#b6c2ddcc"},
    {"ElevatedBorderHard", "#b6c2ddff"},
    {"Transparent", "#00000000"},
    {"A", "#3333ffff"},
    {"AL", "#b2b2ffff"},
    {"AD", "#2020acff"},
    {"AA5", "#3333ff0d"},
    {"AA20", "#3333ff33"},
    {"AA30", "#3333ff4d"},
    {"AA50", "#3333ff80"},
    {"AA80", "#3333ffcc"},
    {"White", "#ffffffff"},
    {"WhiteA5", "#ffffff0d"},
    {"WhiteA20", "#ffffff33"},
    {"WhiteA30", "#ffffff4d"},
    {"WhiteA50", "#ffffff80"},
    {"WhiteA80", "#ffffffcc"},
    {"BW05", "#0d0d0dff"},
    {"BW10", "#1a1a1aff"},
    {"BW25", "#404040ff"},
    {"BW50", "#808080ff"},
    {"BW75", "#bfbfbfff"},
    {"BW90", "#e5e5e5ff"},
    {"Player1", "#00b9fdff"},
    {"Player2", "#fd4c00ff"},
    {"Player3", "#fdc200ff"},
    {"Player4", "#93fd00ff"},
    {"Player5", "#00fda4ff"},
    {"Player6", "#fd00bdff"},
    {"Player7", "#8c4affff"},
    {"Player8", "#ffba76ff"},
};

// Reads all eight digits as one 32-bit number and cuts it into bytes from the top: "#1d5de2ff"
// gives red 0x1d (29), green 0x5d (93), blue 0xe2 (226) and alpha 0xff (255). The text must carry
// its alpha digits; with six digits each channel would land one place too low.
Color from_hex(const char* hex) {
    const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

std::string describe(const uiengine::Colourb& c) {
    return std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
           std::to_string(c.alpha);
}

// The parser's answer for a value: "R G B A" or "none".
std::string parse(const std::string& value) {
    PropertyParserColorHack parser;
    // The property starts out as a string, so a refusal that had still written a colour into it
    // would show in its unit.
    uiengine::Property property(uiengine::Variant(std::string{"untouched"}), uiengine::Unit::STRING);
    if (!parser.ParseValue(property, value, {})) {
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
        // cannot stand in a function that returns a string.
        EXPECT_EQ(property.unit, uiengine::Unit::STRING) << "a refused value changed the property: " << value;
        return "none";
    }
    EXPECT_EQ(property.unit, uiengine::Unit::COLOUR);
    return describe(property.value.Get<uiengine::Colourb>());
}

TEST(Theme, ColoursHaveTheirNamesAndValuesInEnumeratorOrder) {
    // Fatal, since the loop indexes theme_table by the enumerator's number and a table shorter
    // than color_count would be read past its end. A colour added to the enum needs its row at the
    // same place.
    ASSERT_EQ(std::size(theme_table), theme::color_count);
    for (std::uint32_t i = 0; i < theme::color_count; i++) {
        const auto which = static_cast<theme::color>(i);
        EXPECT_STREQ(theme::get_theme_color_name(which), theme_table[i].first);
        EXPECT_EQ(theme::get_theme_color(which), from_hex(theme_table[i].second)) << theme_table[i].first;
    }
}

TEST(Theme, PresetsAreTheirSizeWithLineHeightAndSpacingFromTheRatios) {
    // Row i belongs to the Typography enumerator with number i, so the rows follow the enum's
    // order, one for each preset. Letter spacing is size times ratio: the first row gives 68 x
    // 0.07 = 4.76, and the last, with ratio 0, gives none.
    const struct {
        float size;
        float ratio;
        std::uint32_t weight;
    } expected[] = {{68, 0.07f, 700}, {52, 0.07f, 700}, {36, 0.07f, 700}, {36, 0.11f, 700},
                    {28, 0.11f, 700}, {20, 0.14f, 700}, {18, 0.14f, 400}, {20, 0.0f, 400}};
    for (std::uint32_t i = 0; i < theme::typography_count; i++) {
        const theme::TypographyPreset& preset = theme::get_typography_preset(static_cast<theme::Typography>(i));
        EXPECT_EQ(preset.font_size, expected[i].size) << i;
        EXPECT_EQ(preset.line_height, expected[i].size) << i;
        // A product of floats can differ in its last bits, so this check allows a few units in the
        // last place; the other fields are compared exactly.
        EXPECT_FLOAT_EQ(preset.letter_spacing, expected[i].size * expected[i].ratio) << i;
        EXPECT_EQ(preset.font_weight, expected[i].weight) << i;
        EXPECT_EQ(preset.font_style, FontStyle::Normal) << i;
    }
    EXPECT_EQ(theme::border::radius_sm, 8.0f);
    EXPECT_EQ(theme::border::radius_md, 12.0f);
    EXPECT_EQ(theme::border::radius_lg, 16.0f);
    EXPECT_EQ(theme::border::width, 1.1f);
}

// The setters change tables that other tests in this process read too, so the old values are put
// back at the end. The checks are EXPECT, which lets the restoring lines run even when one fails.
TEST(Theme, SettersReplaceTheValues) {
    const theme::TypographyPreset saved = theme::get_typography_preset(theme::Typography::Caption);
    const Color saved_colour = theme::get_theme_color(theme::color::A);
    // Bound before the setter runs and checked after it: the getter must hand out the stored
    // colour itself. Had it returned a copy, kept would still show the old value.
    const Color& kept = theme::get_theme_color(theme::color::A);

    theme::set_typography_preset(theme::Typography::Caption, 30, 0.1f, 500, FontStyle::Italic);
    const theme::TypographyPreset& preset = theme::get_typography_preset(theme::Typography::Caption);
    EXPECT_EQ(preset.font_size, 30.0f);
    EXPECT_EQ(preset.line_height, 30.0f);
    EXPECT_EQ(preset.letter_spacing, 30.0f * 0.1f);
    EXPECT_EQ(preset.font_weight, 500u);
    EXPECT_EQ(preset.font_style, FontStyle::Italic);
    theme::set_theme_color(theme::color::A, Color{9, 8, 7, 6});
    EXPECT_EQ(kept, (Color{9, 8, 7, 6}));

    // The setter takes the ratio and not the spacing, so 0.14 is written out here; passing
    // saved.letter_spacing would multiply by the size a second time. The last check confirms that
    // the product is exactly the saved one.
    theme::set_typography_preset(theme::Typography::Caption, saved.font_size, 0.14f, saved.font_weight,
                                 saved.font_style);
    theme::set_theme_color(theme::color::A, saved_colour);
    EXPECT_EQ(theme::get_typography_preset(theme::Typography::Caption).letter_spacing, saved.letter_spacing);
}

TEST(ColourParser, EdgeCases) {
    // Short hex digits are doubled: the 8 of #f008 becomes 0x88, 136. Channels are clamped to 0 to
    // 255 and truncated: 50% is 127.5 and gives 127, 300 gives 255, -5 gives 0. Alpha is a
    // fraction of 1, so 128 is clamped to full. A missing closing bracket passes, a missing
    // opening one does not. Names match in any case, the rgb prefix only in lower case. orange and
    // WhiteSmoke are not in theme_table and parse all the same.
    const std::pair<const char*, const char*> cases[] = {
        {"#fff", "255 255 255 255"},
        {"#f008", "255 0 0 136"},
        {"#12345", "none"},
        {"#AbCdEf", "171 205 239 255"},
        {"#11223344", "17 34 51 68"},
        {"#ggg", "none"},
        {"#", "none"},
        {"", "none"},
        {"rgba(255, 0, 0, 0.5)", "255 0 0 127"},
        {"rgba(255, 0, 0, 50%)", "255 0 0 127"},
        {"rgba(255,0,0,128)", "255 0 0 255"},
        {"rgb(300, -5, 50%)", "255 0 127 255"},
        {"rgb(12.7, 0, 0)", "12 0 0 255"},
        {"rgb(1,2)", "none"},
        {"rgba(1,2,3)", "none"},
        {"rgb(1,2,3,4)", "none"},
        {"rgb 1,2,3", "none"},
        {"rgb(1, 2, 3", "1 2 3 255"},
        {"RGB(1,2,3)", "none"},
        {"PrimaryL", "167 191 241 255"},
        {"primaryl", "167 191 241 255"},
        {"PRIMARYL", "167 191 241 255"},
        {"White", "255 255 255 255"},
        {"white", "255 255 255 255"},
        {"transparent", "0 0 0 0"},
        {"Transparent", "0 0 0 0"},
        {"orange", "255 165 0 255"},
        {"WhiteSmoke", "245 245 245 255"},
        {"bgshadow2", "2 7 18 184"},
        {"SuccessA50", "40 238 32 128"},
        {"player8", "255 186 118 255"},
        {"a", "51 51 255 255"},
        {"Primary L", "none"},
        {"unknown", "none"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse(value), expected) << "value: \"" << value << "\"";
    }
}

// A line feed at the end adds no extra entry, while an empty line in between is kept as an empty
// string. The oracle test pairs values and answers by index, so a dropped empty line would shift
// all the pairs after it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs the command through the shell and returns its standard output. If no pipe can be opened the
// result is empty with no failure reported here; the size checks in the oracle test catch that.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// Runs the oracle twice: first to print the test values, one a line, then to read them on standard
// input and print one answer a line in the form parse() returns.
TEST(ColourParser, AgreesWithTheOracleOnGeneratedValues) {
    const std::string oracle = std::string{"'"} + JORVO_TEST_PYTHON + "' '" + TOLVAKUI_COLOUR_ORACLE + "'";
    const std::vector<std::string> values = lines_of(run(oracle + " --generate"));
    // Without this, a run that printed nothing would leave both lists empty and the test would
    // pass with nothing compared.
    ASSERT_GT(values.size(), 500u);
    const jorvo_test::TempFolder folder("tolvakui_colours");
    const std::filesystem::path input = folder / "values.txt";
    {
        // The block ends the stream's life, so the values are flushed and the file is closed
        // before the second run opens it.
        std::ofstream file(input, std::ios::binary);
        for (const std::string& value : values) {
            file << value << "\n";
        }
    }
    // popen with "r" gives a pipe in one direction only, so the values go in through a file.
    const std::vector<std::string> expected = lines_of(run(oracle + " < '" + input.string() + "'"));
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); i++) {
        EXPECT_EQ(parse(values[i]), expected[i]) << "value: \"" << values[i] << "\"";
    }
}

TEST(ColourParser, ASheetNamingThemeColoursParsesToTheThemeColours) {
    // Comes before the sheet is parsed, so that the sheet's colour values can be matched against
    // the theme's names.
    apply_color_hack();
    uiengine::Context context("theme");
    uiengine::ElementDocument* document = context.CreateDocument();
    document->SetStyleSheetContainer(uiengine::Factory::InstanceStyleSheetStream(uiengine::StreamMemory(
        "div { color: PrimaryL; background-color: textdim; border: 1dp SUCCESSA50; image-color: rgba(1, 2, 3, 0.5); "
        "}",
        "theme.rcss")));
    uiengine::Element* div = document->AppendChild(document->CreateElement("div"));
    context.Update();
    const uiengine::ComputedValues& values = div->GetComputedValues();
    EXPECT_EQ(describe(values.color), "167 191 241 255");
    EXPECT_EQ(describe(values.background_color), "204 204 204 255");
    // The border shorthand gives one colour to all the sides, so each side is checked.
    for (const uiengine::Colourb& border : values.border_color) {
        EXPECT_EQ(describe(border), "40 238 32 128");
    }
    EXPECT_EQ(describe(values.image_color), "1 2 3 127");
}

} // namespace
} // namespace tolvakui
