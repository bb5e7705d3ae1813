/*
 * Holds the theme that the widgets draw from: a colour table, a table of typography presets and
 * four border measures, all global and filled with defaults. The getters and setters use the
 * enumerators as indices, so the order of each table has to match its enum. Nothing here tells
 * widgets about a change. There is no lock either, so calls from several threads have to be
 * serialised by the callers.
 */
#include "tolvakui/widgets/ui_theme.hpp"

#include <array>
#include <iterator>

namespace tolvakui::theme {

namespace {

// Colours are opaque unless an alpha is given.
constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a}; }
// Replaces the alpha and drops the one the base had. The steps below are percentages of 255,
// rounded: 5% is 12.75 and becomes 13, 30% is 76.5 and becomes 77, 50% is 127.5 and becomes 128.
constexpr Color with_alpha(Color base, std::uint8_t a) { return {base.r, base.g, base.b, a}; }

// The five translucent steps that follow several base colours.
constexpr std::uint8_t alpha_5 = 13, alpha_20 = 51, alpha_30 = 77, alpha_50 = 128, alpha_80 = 204;

// These colours are named because the table uses them twice, once as an entry of their own and
// once as the base of five translucent entries. Changing one here changes all six; changing one at
// run time with set_theme_color changes a single entry.
constexpr Color text = rgba(242, 242, 242);
constexpr Color primary = rgba(29, 93, 226);
constexpr Color secondary = rgba(247, 158, 8);
constexpr Color warning = rgba(255, 254, 0);
constexpr Color danger = rgba(255, 53, 31);
constexpr Color success = rgba(40, 238, 32);
constexpr Color accent = rgba(51, 51, 255);
constexpr Color white = rgba(255, 255, 255);

// Expands to five table entries, from the faintest to the strongest, so the enum needs five
// enumerators in that order wherever it is used.
#define TOLVAKUI_ALPHA_STEPS(base)                                                                                     \
    with_alpha(base, alpha_5), with_alpha(base, alpha_20), with_alpha(base, alpha_30), with_alpha(base, alpha_50),     \
        with_alpha(base, alpha_80)

// In enumerator order.
constexpr Color default_theme_colors[] = {rgba(2, 7, 18),
                                          rgba(7, 15, 34),
                                          rgba(18, 24, 38),
                                          rgba(182, 194, 221, 26),
                                          rgba(2, 7, 18, 229),
                                          rgba(0, 0, 0, 89),
                                          rgba(2, 7, 18, 184),
                                          text,
                                          rgba(245, 245, 245),
                                          rgba(204, 204, 204),
                                          rgba(255, 255, 255, 153),
                                          TOLVAKUI_ALPHA_STEPS(text),
                                          primary,
                                          rgba(167, 191, 241),
                                          rgba(0, 38, 117),
                                          TOLVAKUI_ALPHA_STEPS(primary),
                                          secondary,
                                          rgba(255, 215, 148),
                                          rgba(224, 141, 0),
                                          TOLVAKUI_ALPHA_STEPS(secondary),
                                          warning,
                                          rgba(255, 254, 143),
                                          rgba(197, 163, 2),
                                          TOLVAKUI_ALPHA_STEPS(warning),
                                          danger,
                                          rgba(255, 149, 138),
                                          rgba(163, 16, 0),
                                          TOLVAKUI_ALPHA_STEPS(danger),
                                          success,
                                          rgba(155, 247, 151),
                                          rgba(18, 157, 12),
                                          TOLVAKUI_ALPHA_STEPS(success),
                                          rgba(255, 255, 255, 51),
                                          rgba(255, 255, 255, 26),
                                          rgba(255, 255, 255, 77),
                                          rgba(255, 255, 255, 153),
                                          rgba(182, 194, 221, 26),
                                          rgba(182, 194, 221, 13),
                                          rgba(182, 194, 221, 204),
                                          rgba(182, 194, 221, 255),
                                          rgba(0, 0, 0, 0),
                                          accent,
                                          rgba(178, 178, 255),
                                          rgba(32, 32, 172),
                                          TOLVAKUI_ALPHA_STEPS(accent),
                                          white,
                                          TOLVAKUI_ALPHA_STEPS(white),
                                          rgba(13, 13, 13),
                                          rgba(26, 26, 26),
                                          rgba(64, 64, 64),
                                          rgba(128, 128, 128),
                                          rgba(191, 191, 191),
                                          rgba(229, 229, 229),
                                          rgba(0, 185, 253),
                                          rgba(253, 76, 0),
                                          rgba(253, 194, 0),
                                          rgba(147, 253, 0),
                                          rgba(0, 253, 164),
                                          rgba(253, 0, 189),
                                          rgba(140, 74, 255),
                                          rgba(255, 186, 118)};
// Catches an entry too many or too few. It cannot see two entries swapped, so a new colour has to
// be put at the same place here as in the enum.
static_assert(std::size(default_theme_colors) == color_count);

#undef TOLVAKUI_ALPHA_STEPS

// The working copy, which set_theme_color overwrites; the constant defaults stay as they were. Its
// initialiser is a constant expression, so the table is filled before dynamic initialisation
// starts in any file.
std::array<Color, color_count> theme_colors = std::to_array(default_theme_colors);

// Turns the header's list of colours into strings, so the names follow that list without a second
// copy to maintain.
constexpr std::array<const char*, color_count> theme_color_names{
#define TOLVAKUI_THEME_COLOR_NAME(name) #name,
    TOLVAKUI_THEME_COLORS(TOLVAKUI_THEME_COLOR_NAME)
#undef TOLVAKUI_THEME_COLOR_NAME
};

// Each line height equals the size; the letter spacing is the size times a
// ratio of 0.07, 0.11, 0.14 or 0.
std::array<TypographyPreset, typography_count> typography_presets{{
    {68.0f, 68.0f, 4.76f, 700, FontStyle::Normal},
    {52.0f, 52.0f, 3.64f, 700, FontStyle::Normal},
    {36.0f, 36.0f, 2.52f, 700, FontStyle::Normal},
    {36.0f, 36.0f, 3.96f, 700, FontStyle::Normal},
    {28.0f, 28.0f, 3.08f, 700, FontStyle::Normal},
    {20.0f, 20.0f, 2.8f, 700, FontStyle::Normal},
    {18.0f, 18.0f, 2.52f, 400, FontStyle::Normal},
    {20.0f, 20.0f, 0.0f, 400, FontStyle::Normal},
}};

} // namespace

namespace border {
// TextInput and Toggle read these in their constructors, so a new value shows in widgets made
// afterwards.
float radius_sm = 8.0f;
float radius_md = 12.0f;
float radius_lg = 16.0f;
float width = 1.1f;
} // namespace border

// The enumerator is used as an index with no range check, so it has to be below color_count. The
// same holds for the two getters that follow.
void set_theme_color(color which, const Color& value) { theme_colors[static_cast<std::uint32_t>(which)] = value; }

// Returns a reference into the live table: a later set_theme_color for the same entry shows
// through it. Copy the colour to keep its present value.
const Color& get_theme_color(color which) { return theme_colors[static_cast<std::uint32_t>(which)]; }

const char* get_theme_color_name(color which) { return theme_color_names[static_cast<std::uint32_t>(which)]; }

// Spacing is passed as a ratio of the size but stored as a length: size 36 with ratio 0.11 gives
// 3.96. The line height is set equal to the size, so this call cannot give a preset a different
// one.
void set_typography_preset(Typography which, float font_size, float letter_spacing_ratio, std::uint32_t font_weight,
                           FontStyle font_style) {
    TypographyPreset& preset = typography_presets[static_cast<std::uint32_t>(which)];
    preset.font_size = font_size;
    preset.line_height = font_size;
    preset.letter_spacing = font_size * letter_spacing_ratio;
    preset.font_weight = font_weight;
    preset.font_style = font_style;
}

// The reference stays tied to the table, so a later set_typography_preset for the same entry
// changes what the caller sees.
const TypographyPreset& get_typography_preset(Typography which) {
    return typography_presets[static_cast<std::uint32_t>(which)];
}

void set_border_radius_sm(float value) { border::radius_sm = value; }
void set_border_radius_md(float value) { border::radius_md = value; }
void set_border_radius_lg(float value) { border::radius_lg = value; }
void set_border_width(float value) { border::width = value; }

} // namespace tolvakui::theme
