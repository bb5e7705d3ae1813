// The UI's theme: 93 named colours, eight typography presets and the border
// metrics. Elements take colours by enumerator; style sheets take them by
// name (the colour parser reads the names in any letter case). The values
// are compiled-in defaults; nothing in the program changes them.
#pragma once

#include <cstdint>

#include "tolvakui/widgets/ui_types.hpp"

// The theme colours in enumerator order: the names are the enumerators and
// the colour keywords of style sheets.
#define TOLVAKUI_THEME_COLORS(X)                                                                                       \
    X(Background1)                                                                                                     \
    X(Background2)                                                                                                     \
    X(Background3)                                                                                                     \
    X(BGOverlay)                                                                                                       \
    X(ModalOverlay)                                                                                                    \
    X(BGShadow)                                                                                                        \
    X(BGShadow2)                                                                                                       \
    X(Text)                                                                                                            \
    X(TextActive)                                                                                                      \
    X(TextDim)                                                                                                         \
    X(TextInactive)                                                                                                    \
    X(TextA5)                                                                                                          \
    X(TextA20)                                                                                                         \
    X(TextA30)                                                                                                         \
    X(TextA50)                                                                                                         \
    X(TextA80)                                                                                                         \
    X(Primary)                                                                                                         \
    X(PrimaryL)                                                                                                        \
    X(PrimaryD)                                                                                                        \
    X(PrimaryA5)                                                                                                       \
    X(PrimaryA20)                                                                                                      \
    X(PrimaryA30)                                                                                                      \
    X(PrimaryA50)                                                                                                      \
    X(PrimaryA80)                                                                                                      \
    X(Secondary)                                                                                                       \
    X(SecondaryL)                                                                                                      \
    X(SecondaryD)                                                                                                      \
    X(SecondaryA5)                                                                                                     \
    X(SecondaryA20)                                                                                                    \
    X(SecondaryA30)                                                                                                    \
    X(SecondaryA50)                                                                                                    \
    X(SecondaryA80)                                                                                                    \
    X(Warning)                                                                                                         \
    X(WarningL)                                                                                                        \
    X(WarningD)                                                                                                        \
    X(WarningA5)                                                                                                       \
    X(WarningA20)                                                                                                      \
    X(WarningA30)                                                                                                      \
    X(WarningA50)                                                                                                      \
    X(WarningA80)                                                                                                      \
    X(Danger)                                                                                                          \
    X(DangerL)                                                                                                         \
    X(DangerD)                                                                                                         \
    X(DangerA5)                                                                                                        \
    X(DangerA20)                                                                                                       \
    X(DangerA30)                                                                                                       \
    X(DangerA50)                                                                                                       \
    X(DangerA80)                                                                                                       \
    X(Success)                                                                                                         \
    X(SuccessL)                                                                                                        \
    X(SuccessD)                                                                                                        \
    X(SuccessA5)                                                                                                       \
    X(SuccessA20)                                                                                                      \
    X(SuccessA30)                                                                                                      \
    X(SuccessA50)                                                                                                      \
    X(SuccessA80)                                                                                                      \
    X(Border)                                                                                                          \
    X(BorderSoft)                                                                                                      \
    X(BorderHard)                                                                                                      \
    X(BorderSolid)                                                                                                     \
    X(Elevated)                                                                                                        \
    X(ElevatedSoft)                                                                                                    \
    X(ElevatedBorder)                                                                                                  \
    X(ElevatedBorderHard)                                                                                              \
    X(Transparent)                                                                                                     \
    X(A)                                                                                                               \
    X(AL)                                                                                                              \
    X(AD)                                                                                                              \
    X(AA5)                                                                                                             \
    X(AA20)                                                                                                            \
    X(AA30)                                                                                                            \
    X(AA50)                                                                                                            \
    X(AA80)                                                                                                            \
    X(White)                                                                                                           \
    X(WhiteA5)                                                                                                         \
    X(WhiteA20)                                                                                                        \
    X(WhiteA30)                                                                                                        \
    X(WhiteA50)                                                                                                        \
    X(WhiteA80)                                                                                                        \
    X(BW05)                                                                                                            \
    X(BW10)                                                                                                            \
    X(BW25)                                                                                                            \
    X(BW50)                                                                                                            \
    X(BW75)                                                                                                            \
    X(BW90)                                                                                                            \
    X(Player1)                                                                                                         \
    X(Player2)                                                                                                         \
    X(Player3)                                                                                                         \
    X(Player4)                                                                                                         \
    X(Player5)                                                                                                         \
    X(Player6)                                                                                                         \
    X(Player7)                                                                                                         \
    X(Player8)

namespace tolvakui::theme {

// The enumerators carry no explicit values, so each takes its place in the list, counted from 0:
// Background1 is 0, Text 7, Primary 16 and Player8 92. A name inserted in the middle therefore
// shifts the value of every enumerator after it, and anything that stores colours as numbers or
// keeps a table in this order has to move with it. The scoped enum does not convert to an integer
// by itself, so using a colour as an index takes a static_cast to std::uint32_t.
enum class color : std::uint32_t {
// Applied to one list entry, this yields the bare name and a comma. The list is an X-macro, so
// another helper, such as one that turns each name into a string, can expand the same entries
// without a second copy that could fall out of step. The helper is undefined again right after the
// enum so that it does not leak into files that include this header; the list macro itself stays
// defined for them.
#define TOLVAKUI_THEME_COLOR_ENUMERATOR(name) name,
    // Expands to Background1, Background2 and so on down to Player8, followed by a trailing comma,
    // which an enum allows. Primary, Secondary, Warning, Danger and Success each spread over eight
    // entries in the same order, so they start at 16, 24, 32, 40 and 48, and the L variant is
    // always one above its base: SecondaryL is 25. White has no L or D entry, so that offset does
    // not carry over to it. The players are consecutive from 85, which puts Player3 at 87.
    TOLVAKUI_THEME_COLORS(TOLVAKUI_THEME_COLOR_ENUMERATOR)
#undef TOLVAKUI_THEME_COLOR_ENUMERATOR
};
// Derived from the last enumerator: Player8 is 92, so the count is 93. This holds only while
// Player8 ends the list. A name appended after it would get the value 93, equal to the count, and
// a table or loop bounded by color_count would leave it out, so the initializer has to name
// whichever entry comes last.
inline constexpr std::uint32_t color_count = static_cast<std::uint32_t>(color::Player8) + 1;

// Selects one of the text presets. Unlike the colours, these values are written out, so reordering
// the lines changes no number. They run from 0 to 7 without a gap, which lets a value serve
// directly as an index into a table of typography_count entries.
enum class Typography : std::uint32_t {
    // The headings hold 0 to 5, so the value is one less than the number in the name: Heading4 is
    // 3.
    Heading1 = 0,
    Heading2 = 1,
    Heading3 = 2,
    Heading4 = 3,
    Heading5 = 4,
    Heading6 = 5,
    // Caption comes before Body, so the numbers do not follow a scale from headings through body
    // text down to captions; pick a preset by its name and do not compare values.
    Caption = 6,
    Body = 7
};
// Written by hand and not computed from the enum, so it has to be raised together with it. At
// present it is Body, the highest value at 7, plus one. A ninth preset numbered 8 would lie
// outside a table of this size until the count is changed too.
inline constexpr std::uint32_t typography_count = 8;

// Sizes in dp; the weight is the CSS numeric weight.
struct TypographyPreset {
    // Zero until set: a default-built preset describes text without any size, so it is only a
    // starting point to be filled in.
    float font_size = 0.0f;
    // An absolute length, not a multiple of the font size as a unitless CSS line height would be.
    // The setter has a single size argument for both fields, so a preset written through it has
    // equal values here and in font_size: a size of 20 gives a 20 dp font on a 20 dp line.
    float line_height = 0.0f;
    // Also a length, whereas the setter takes a ratio of the font size. With a size of 24 and a
    // ratio of 0.05 the stored spacing is 1.2 dp. Passing a spacing already in dp as the ratio
    // would multiply it by the size once more. A ratio of 0 adds no space between letters.
    float letter_spacing = 0.0f;
    // 400 is the normal weight in CSS and 700 is bold.
    std::uint32_t font_weight = 400;
    // Kept apart from the weight, so a preset can be bold and italic at once.
    FontStyle font_style = FontStyle::Normal;
};

// Enumerator arguments are not range-checked: callers pass the enumerators.
void set_theme_color(color which, const Color& value);
// The table entry itself: a kept reference sees later changes.
const Color& get_theme_color(color which);
// The name is the enumerator's own spelling, so color::PrimaryA50 gives "PrimaryA50". As style
// sheets use the same names for their colour keywords, the result can stand in a style sheet as it
// is. A number cast to color has to be below color_count, because nothing here rejects a larger
// one.
const char* get_theme_color_name(color which);

// Stores the size as font size and line height and size x ratio as the
// letter spacing.
void set_typography_preset(Typography which, float font_size, float letter_spacing_ratio, std::uint32_t font_weight,
                           FontStyle font_style);
// Returns a const reference, so a caller can read the preset but changes it through
// set_typography_preset. That setter takes the size, ratio, weight and style together, so altering
// one of them means passing the others again. A number cast to Typography must be below
// typography_count.
const TypographyPreset& get_typography_preset(Typography which);

// The four border setters take dp, the unit of the variables in the border namespace below. The
// three radii and the width are separate values: setting one does not scale the others, so a theme
// that wants them in proportion sets each one.
void set_border_radius_sm(float value);
void set_border_radius_md(float value);
void set_border_radius_lg(float value);
// The thickness of the border line, not a corner radius, although it shares the signature of the
// three setters above; the compiler will not notice if they are mixed up.
void set_border_width(float value);

// Corner radii and the border width in dp, read directly by widgets.
namespace border {
// These are declarations only; each variable needs exactly one definition in a source file. They
// are plain floats, so a widget that has copied a value into its style is not told of a later
// change and shows the old one until it reads the variable again. Nor are they atomic: a write on
// one thread while another thread reads needs a lock that both take.
extern float radius_sm;
extern float radius_md;
extern float radius_lg;
// The enclosing namespace keeps this very common name from clashing: outside the theme it is
// spelled theme::border::width. A using directive for the border namespace would bring the bare
// name width into scope, where a local variable or a member of that name hides it.
extern float width;
} // namespace border

} // namespace tolvakui::theme
