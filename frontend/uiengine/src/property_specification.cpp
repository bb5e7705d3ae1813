// Property names, keyword lists, the default parsers and declaration parsing
// with shorthand expansion.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "uiengine/property_parser.hpp"
#include "uiengine/transform.hpp"

namespace uiengine {

namespace {

// Gives 0 to 15, or -1 for any other character, which lets the caller reject bad input with a
// single sign test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Writes `colour` only after every digit has been read, so a failed parse leaves the caller's
// value as it was. White space is not trimmed here.
bool ParseHexColour(std::string_view text, Colourb& colour) {
    if (text.empty() || text[0] != '#') {
        return false;
    }
    // The digits after '#'. The empty check above keeps this subtraction from wrapping round.
    const size_t n = text.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8) {
        return false;
    }
    // Alpha starts opaque and is overwritten only by the four and eight digit forms.
    uint8_t channels[4] = {0, 0, 0, 255};
    const size_t per = n <= 4 ? 1 : 2;
    // n / per is the number of channels given: 3 / 1 = 3 for #f80, 8 / 2 = 4 for #rrggbbaa. For
    // #f80 the channels become 15 * 17 = 255, 8 * 17 = 136 and 0.
    for (size_t i = 0; i < n / per; i++) {
        int v = 0;
        for (size_t d = 0; d < per; d++) {
            const int h = HexDigit(text[1 + i * per + d]);
            if (h < 0) {
                return false;
            }
            v = v * 16 + h;
        }
        // One digit stands for itself doubled: f is ff.
        channels[i] = static_cast<uint8_t>(per == 1 ? v * 17 : v);
    }
    colour = {channels[0], channels[1], channels[2], channels[3]};
    return true;
}

namespace {

using Keywords = std::vector<std::string_view>;

// Shared by the properties without keywords, so that the pointer in a definition is never null and
// an empty list means there is nothing to match.
const Keywords no_keywords;
const Keywords auto_keyword{"auto"};
const Keywords none_keyword{"none"};
const Keywords normal_keyword{"normal"};
// A word's place in its list is the integer stored for it, here none = 0, block = 1, inline = 2,
// inline-block = 3. Reordering a list, or inserting anywhere but at its end, changes the stored
// values, so code that reads them must change too. Words must be in lower case, since input is
// lowered before it is compared.
const Keywords display_keywords{"none",
                                "block",
                                "inline",
                                "inline-block",
                                "flow-root",
                                "flex",
                                "inline-flex",
                                "table",
                                "inline-table",
                                "table-row",
                                "table-row-group",
                                "table-column",
                                "table-column-group",
                                "table-cell"};
const Keywords position_keywords{"static", "relative", "absolute"};
const Keywords overflow_keywords{"visible", "hidden", "auto", "scroll"};
const Keywords text_align_keywords{"left", "right", "center", "justify"};
const Keywords white_space_keywords{"normal", "pre", "nowrap", "pre-wrap", "pre-line"};
const Keywords word_break_keywords{"normal", "break-all", "break-word"};
const Keywords justify_keywords{"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"};
const Keywords align_keywords{"flex-start", "flex-end", "center", "baseline", "stretch"};
const Keywords text_transform_keywords{"none", "capitalize", "uppercase", "lowercase"};
const Keywords drag_keywords{"none", "drag", "drag-drop", "block", "clone"};
const Keywords font_style_keywords{"normal", "italic"};
const Keywords none_auto_keywords{"none", "auto"};
const Keywords visibility_keywords{"visible", "hidden"};
const Keywords flex_wrap_keywords{"nowrap", "wrap", "wrap-reverse"};
const Keywords flex_direction_keywords{"row", "row-reverse", "column", "column-reverse"};
const Keywords box_sizing_keywords{"content-box", "border-box"};

// One row of the property table, from which the name lookup, the inheritance flag, the keyword
// numbers and the choice of parsers all come.
struct Definition {
    // Must equal the row's index in `definitions`, because Def finds rows by position. The
    // assertion after the table compares only the sizes, so it does not notice two swapped rows.
    PropertyId id;
    std::string_view name;
    bool inherited;
    const Keywords* keywords;
    // Parsers tried in order after the keywords.
    std::array<std::string_view, 2> parsers;
};

using P = PropertyId;
// clang-format off
const Definition definitions[] = {
    {P::Invalid, "", false, &no_keywords, {}},
    {P::Display, "display", false, &display_keywords, {}},
    {P::Position, "position", false, &position_keywords, {}},
    {P::Top, "top", false, &auto_keyword, {"length_percent"}},
    {P::Right, "right", false, &auto_keyword, {"length_percent"}},
    {P::Bottom, "bottom", false, &auto_keyword, {"length_percent"}},
    {P::Left, "left", false, &auto_keyword, {"length_percent"}},
    {P::Width, "width", false, &auto_keyword, {"length_percent"}},
    {P::Height, "height", false, &auto_keyword, {"length_percent"}},
    {P::MinWidth, "min-width", false, &no_keywords, {"length_percent"}},
    {P::MaxWidth, "max-width", false, &none_keyword, {"length_percent"}},
    {P::MinHeight, "min-height", false, &no_keywords, {"length_percent"}},
    {P::MaxHeight, "max-height", false, &none_keyword, {"length_percent"}},
    {P::MarginTop, "margin-top", false, &auto_keyword, {"length_percent"}},
    {P::MarginRight, "margin-right", false, &auto_keyword, {"length_percent"}},
    {P::MarginBottom, "margin-bottom", false, &auto_keyword, {"length_percent"}},
    {P::MarginLeft, "margin-left", false, &auto_keyword, {"length_percent"}},
    {P::PaddingTop, "padding-top", false, &no_keywords, {"length_percent"}},
    {P::PaddingRight, "padding-right", false, &no_keywords, {"length_percent"}},
    {P::PaddingBottom, "padding-bottom", false, &no_keywords, {"length_percent"}},
    {P::PaddingLeft, "padding-left", false, &no_keywords, {"length_percent"}},
    {P::BorderTopWidth, "border-top-width", false, &no_keywords, {"length"}},
    {P::BorderRightWidth, "border-right-width", false, &no_keywords, {"length"}},
    {P::BorderBottomWidth, "border-bottom-width", false, &no_keywords, {"length"}},
    {P::BorderLeftWidth, "border-left-width", false, &no_keywords, {"length"}},
    {P::BorderTopColor, "border-top-color", false, &no_keywords, {"color"}},
    {P::BorderRightColor, "border-right-color", false, &no_keywords, {"color"}},
    {P::BorderBottomColor, "border-bottom-color", false, &no_keywords, {"color"}},
    {P::BorderLeftColor, "border-left-color", false, &no_keywords, {"color"}},
    {P::BorderTopLeftRadius, "border-top-left-radius", false, &no_keywords, {"length_percent"}},
    {P::BorderTopRightRadius, "border-top-right-radius", false, &no_keywords, {"length_percent"}},
    {P::BorderBottomRightRadius, "border-bottom-right-radius", false, &no_keywords, {"length_percent"}},
    {P::BorderBottomLeftRadius, "border-bottom-left-radius", false, &no_keywords, {"length_percent"}},
    {P::BoxSizing, "box-sizing", false, &box_sizing_keywords, {}},
    {P::OverflowX, "overflow-x", false, &overflow_keywords, {}},
    {P::OverflowY, "overflow-y", false, &overflow_keywords, {}},
    {P::FlexGrow, "flex-grow", false, &no_keywords, {"number"}},
    {P::FlexShrink, "flex-shrink", false, &no_keywords, {"number"}},
    {P::FlexBasis, "flex-basis", false, &auto_keyword, {"length_percent"}},
    {P::FlexDirection, "flex-direction", false, &flex_direction_keywords, {}},
    {P::FlexWrap, "flex-wrap", false, &flex_wrap_keywords, {}},
    {P::JustifyContent, "justify-content", false, &justify_keywords, {}},
    {P::AlignItems, "align-items", false, &align_keywords, {}},
    {P::RowGap, "row-gap", false, &no_keywords, {"length_percent"}},
    {P::ColumnGap, "column-gap", false, &no_keywords, {"length_percent"}},
    {P::Opacity, "opacity", false, &no_keywords, {"number"}},
    {P::Color, "color", true, &no_keywords, {"color"}},
    {P::BackgroundColor, "background-color", false, &no_keywords, {"color"}},
    {P::ImageColor, "image-color", false, &no_keywords, {"color"}},
    {P::FontFamily, "font-family", true, &no_keywords, {"string"}},
    {P::FontSize, "font-size", true, &no_keywords, {"length_percent"}},
    {P::FontStyle, "font-style", true, &font_style_keywords, {}},
    {P::FontWeight, "font-weight", true, &no_keywords, {"font_weight"}},
    {P::LetterSpacing, "letter-spacing", true, &normal_keyword, {"length"}},
    {P::LineHeight, "line-height", true, &normal_keyword, {"number", "length_percent"}},
    {P::TextAlign, "text-align", true, &text_align_keywords, {}},
    {P::TextTransform, "text-transform", true, &text_transform_keywords, {}},
    {P::WhiteSpace, "white-space", true, &white_space_keywords, {}},
    {P::WordBreak, "word-break", true, &word_break_keywords, {}},
    {P::Visibility, "visibility", true, &visibility_keywords, {}},
    {P::PointerEvents, "pointer-events", true, &none_auto_keywords, {}},
    {P::Cursor, "cursor", true, &no_keywords, {"string"}},
    {P::Drag, "drag", false, &drag_keywords, {}},
    {P::TabIndex, "tab-index", false, &none_auto_keywords, {}},
    {P::Focus, "focus", true, &none_auto_keywords, {}},
    {P::NavUp, "nav-up", false, &none_auto_keywords, {"string"}},
    {P::NavRight, "nav-right", false, &none_auto_keywords, {"string"}},
    {P::NavDown, "nav-down", false, &none_auto_keywords, {"string"}},
    {P::NavLeft, "nav-left", false, &none_auto_keywords, {"string"}},
    {P::Transform, "transform", false, &no_keywords, {"transform"}},
};
// clang-format on
static_assert(std::size(definitions) == property_count);

// Ids out of range fall back to row 0, the Invalid row, which has an empty name, no keywords and
// no parsers. Callers can thus use the result without a check.
const Definition& Def(PropertyId id) {
    const size_t i = static_cast<size_t>(id);
    return definitions[i < property_count ? i : 0];
}

// The cast to unsigned char matters: passing a negative char to tolower is undefined, and bytes
// above 127 are negative where char is signed.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Returns a view into the caller's text, so the result must not outlive the string behind `s`.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// A decimal number followed by an optional suffix; false when the text does
// not start with a number.
bool SplitNumber(std::string_view text, float& number, std::string& suffix) {
    // Works in two stages: the scan finds where the number ends, and only that part is converted.
    // Outputs are written on success alone.
    const std::string_view s = Trim(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        i++;
    }
    // Counts digits on both sides of the point together, so .5 and 5. are numbers while a lone
    // point or sign is not.
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        i++, digits++;
    }
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            i++, digits++;
        }
    }
    if (digits == 0) {
        return false;
    }
    // An exponent is taken only when a digit follows the e and its optional sign. So 1e3px is 1000
    // with suffix px, while 2em stays 2 with suffix em.
    if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            j++;
        }
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                j++;
            }
            i = j;
        }
    }
    // strtof needs a terminated string, which a view does not promise, hence the copy. Copying
    // just the scanned part also keeps strtof from accepting forms the scan does not allow, such
    // as hexadecimal or inf.
    const float v = std::strtof(std::string(s.substr(0, i)).c_str(), nullptr);
    // A number too large for a float, such as 1e99, comes back as infinity and is refused.
    if (!std::isfinite(v)) {
        return false;
    }
    number = v;
    // Space between number and unit stays in the suffix, so "10 px" yields " px", which matches no
    // unit and fails in the parsers below.
    suffix = Lower(s.substr(i));
    return true;
}

// Looks the whole value up in the word-to-number map passed as `parameters`, ignoring case and
// outer white space. The map's keys must be in lower case to be found.
class KeywordParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap& parameters) const override {
        const auto it = parameters.find(Lower(Trim(value)));
        if (it == parameters.end()) {
            return false;
        }
        property.value = Variant(it->second);
        property.unit = Unit::KEYWORD;
        return true;
    }
};

// Accepts a bare number only. Because 150% fails here, line-height can list this parser first and
// leave percentages and lengths to the next one, while 1.5 stays a plain number.
class NumberParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        float n;
        std::string suffix;
        if (!SplitNumber(value, n, suffix) || !suffix.empty()) {
            return false;
        }
        property.value = Variant(n);
        property.unit = Unit::NUMBER;
        return true;
    }
};

class LengthParser : public PropertyParser {
public:
    explicit LengthParser(bool percent) : percent_(percent) {}
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        float n;
        std::string suffix;
        if (!SplitNumber(value, n, suffix)) {
            return false;
        }
        Unit unit;
        if (suffix == "px") {
            unit = Unit::PX;
        } else if (suffix == "dp") {
            unit = Unit::DP;
        } else if (suffix == "%" && percent_) {
            unit = Unit::PERCENT;
        } else if (suffix.empty() && n == 0.0f) {
            // Zero is the one length that may omit its unit, and it is stored as pixels; a bare 5
            // is refused.
            unit = Unit::PX;
        } else {
            return false;
        }
        property.value = Variant(n);
        property.unit = unit;
        return true;
    }

private:
    // Whether % is a valid unit. It is false for the parser registered as "length", so border
    // widths and letter-spacing refuse percentages.
    bool percent_;
};

// Accepts every value, so it has to come after the keywords: nav-up: none becomes a keyword, while
// the same word in quotes matches no keyword and is kept as a string.
class StringParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        std::string_view s = Trim(value);
        // The length test stops a single quote character from counting as both the opening and the
        // closing one. One matching pair is removed, and what is inside is kept unchanged.
        if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
            s = s.substr(1, s.size() - 2);
        }
        property.value = Variant(std::string(s));
        property.unit = Unit::STRING;
        return true;
    }
};

// Stores the weight itself, 400 for normal and 700 for bold, under Unit::KEYWORD. Unlike other
// keyword values, the number is not a place in a keyword list.
class FontWeightParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        const std::string s = Lower(Trim(value));
        int weight;
        if (s == "normal") {
            weight = 400;
        } else if (s == "bold") {
            weight = 700;
        } else {
            float n;
            std::string suffix;
            // The range is tested on the float, so the conversion below always fits an int. A
            // fraction is cut off: 450.7 becomes 450.
            if (!SplitNumber(s, n, suffix) || !suffix.empty() || n < 1.0f || n > 1000.0f) {
                return false;
            }
            weight = static_cast<int>(n);
        }
        property.value = Variant(weight);
        property.unit = Unit::KEYWORD;
        return true;
    }
};

// Hexadecimal (#rgb, #rgba, #rrggbb, #rrggbbaa), rgb(r, g, b) and
// rgba(r, g, b, a) with a from 0 to 1, and the basic colour keywords.
class ColourParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        // Lowering the whole value at once makes hex digits, function names and colour names all
        // ignore case.
        const std::string s = Lower(Trim(value));
        Colourb colour;
        if (!s.empty() && s[0] == '#') {
            if (!ParseHexColour(s, colour)) {
                return false;
            }
        } else if (s.rfind("rgb", 0) == 0) {
            const bool has_alpha = s.size() > 3 && s[3] == 'a';
            // The bracket must directly follow the name, at index 3 for rgb and 4 for rgba, so
            // "rgb (" fails. Nothing but white space may follow the last closing bracket.
            const size_t open = s.find('(');
            const size_t close = s.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open ||
                open != (has_alpha ? 4u : 3u) || !Trim(std::string_view(s).substr(close + 1)).empty()) {
                return false;
            }
            std::vector<std::string> items;
            std::string_view inner = std::string_view(s).substr(open + 1, close - open - 1);
            size_t start = 0;
            while (true) {
                const size_t comma = inner.find(',', start);
                // With no comma left, the count passed to substr is larger than the rest and is
                // cut to it. A trailing comma therefore adds an empty last item, which fails as a
                // number or makes the count wrong.
                items.emplace_back(Trim(inner.substr(start, comma - start)));
                if (comma == std::string_view::npos) {
                    break;
                }
                start = comma + 1;
            }
            // rgb takes exactly three items and rgba exactly four, so i below stays within
            // `channels`, and index 3 is reached only for alpha.
            if (items.size() != (has_alpha ? 4u : 3u)) {
                return false;
            }
            uint8_t channels[4] = {0, 0, 0, 255};
            for (size_t i = 0; i < items.size(); i++) {
                float n;
                std::string suffix;
                if (!SplitNumber(items[i], n, suffix) || (!suffix.empty() && suffix != "%")) {
                    return false;
                }
                // Percentages scale by 2.55 for every channel, so 20% is 51. A plain alpha scales
                // by 255, so 0.5 gives 127.5 and rounds to 128; other plain numbers are used as
                // they are.
                float v = suffix == "%" ? n * 2.55f : (i == 3 ? n * 255.0f : n);
                // Clamping comes before the cast because converting an out-of-range float to
                // uint8_t is undefined. 300 becomes 255 and -5 becomes 0.
                channels[i] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
            colour = {channels[0], channels[1], channels[2], channels[3]};
        } else {
            // Built on first use and kept. The keys are views of string literals, which live as
            // long as the program.
            static const std::unordered_map<std::string_view, Colourb> names{
                {"black", {0, 0, 0, 255}},      {"silver", {192, 192, 192, 255}}, {"gray", {128, 128, 128, 255}},
                {"grey", {128, 128, 128, 255}}, {"white", {255, 255, 255, 255}},  {"maroon", {128, 0, 0, 255}},
                {"red", {255, 0, 0, 255}},      {"purple", {128, 0, 128, 255}},   {"fuchsia", {255, 0, 255, 255}},
                {"green", {0, 128, 0, 255}},    {"lime", {0, 255, 0, 255}},       {"olive", {128, 128, 0, 255}},
                {"yellow", {255, 255, 0, 255}}, {"navy", {0, 0, 128, 255}},       {"blue", {0, 0, 255, 255}},
                {"teal", {0, 128, 128, 255}},   {"aqua", {0, 255, 255, 255}},     {"transparent", {0, 0, 0, 0}}};
            const auto it = names.find(s);
            if (it == names.end()) {
                return false;
            }
            colour = it->second;
        }
        property.value = Variant(colour);
        property.unit = Unit::COLOUR;
        return true;
    }
};

// A list of translate(x[, y]), translateX(x), translateY(y), scale(s[, t])
// and rotate(angle) functions, or none.
class TransformParser : public PropertyParser {
public:
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        std::string_view s = Trim(value);
        // For none, this transform stays empty and is stored as such, so the property still holds
        // a transform object and not a null pointer.
        auto transform = std::make_shared<Transform>();
        if (Lower(s) != "none") {
            // Used directly and not looked up by name, so replacing "length_percent" through
            // SetParser does not change how transforms are read.
            LengthParser length(true);
            while (!s.empty()) {
                // Each pass takes one function, from the start of `s` to the first closing
                // bracket, so nested brackets are not supported.
                const size_t open = s.find('(');
                const size_t close = s.find(')');
                if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
                    return false;
                }
                // Everything before the bracket is the name. A comma between functions ends up in
                // it, as in ", rotate", and the value is refused as an unknown function.
                const std::string name = Lower(Trim(s.substr(0, open)));
                std::vector<std::string> args;
                std::string_view inner = s.substr(open + 1, close - open - 1);
                size_t start = 0;
                while (true) {
                    const size_t comma = inner.find(',', start);
                    args.emplace_back(Trim(inner.substr(start, comma - start)));
                    if (comma == std::string_view::npos) {
                        break;
                    }
                    start = comma + 1;
                }
                // Drops the function just read. White space between functions is optional, and the
                // loop ends when nothing is left.
                s = Trim(s.substr(close + 1));
                auto read_length = [&](const std::string& text, NumericValue& out) {
                    Property p;
                    if (!length.ParseValue(p, text, {})) {
                        return false;
                    }
                    out = {p.value.Get<float>(), p.unit};
                    return true;
                };
                if (name == "translate" || name == "translatex" || name == "translatey") {
                    // Both axes start at 0px, so translateX, translateY and a translate with one
                    // argument leave the other axis unmoved.
                    Transforms::Translate2D t{{0.0f, Unit::PX}, {0.0f, Unit::PX}};
                    // translate accepts its own argument count here, and the test for more than
                    // two limits it. The single-axis forms need exactly one argument.
                    const size_t count = name == "translate" ? args.size() : 1;
                    if (args.size() != count || count > 2 || !read_length(args[0], name == "translatey" ? t.y : t.x) ||
                        (count == 2 && !read_length(args[1], t.y))) {
                        return false;
                    }
                    transform->AddPrimitive(t);
                } else if (name == "scale") {
                    float values[2];
                    std::string suffix;
                    if (args.size() > 2) {
                        return false;
                    }
                    for (size_t i = 0; i < args.size(); i++) {
                        if (!SplitNumber(args[i], values[i], suffix) || !suffix.empty()) {
                            return false;
                        }
                    }
                    // values[1] is set only when a second argument was read, so it must not be
                    // used otherwise. scale(2) scales both axes by 2.
                    transform->AddPrimitive(Transforms::Scale2D{values[0], args.size() == 2 ? values[1] : values[0]});
                } else if (name == "rotate") {
                    float angle;
                    std::string suffix;
                    // Angles need the unit deg, except that a plain 0 is allowed.
                    if (args.size() != 1 || !SplitNumber(args[0], angle, suffix) ||
                        (suffix != "deg" && !(suffix.empty() && angle == 0.0f))) {
                        return false;
                    }
                    transform->AddPrimitive(Transforms::Rotate2D{{angle, Unit::DEG}});
                } else {
                    return false;
                }
            }
            // Reached with no functions when the value is blank. Only the word none may produce an
            // empty transform.
            if (transform->GetPrimitives().empty()) {
                return false;
            }
        }
        property.value = Variant(TransformPtr(std::move(transform)));
        property.unit = Unit::TRANSFORM;
        return true;
    }
};

using ParserMap = std::map<std::string, std::unique_ptr<PropertyParser>, std::less<>>;

// The one registry of named parsers, filled on first use and shared by GetParser and SetParser.
// Its map owns the parsers, and std::less<> lets find take a string_view without building a
// string.
ParserMap& Parsers() {
    static ParserMap parsers = [] {
        ParserMap m;
        m.emplace("keyword", std::make_unique<KeywordParser>());
        m.emplace("number", std::make_unique<NumberParser>());
        m.emplace("length", std::make_unique<LengthParser>(false));
        m.emplace("length_percent", std::make_unique<LengthParser>(true));
        m.emplace("string", std::make_unique<StringParser>());
        m.emplace("font_weight", std::make_unique<FontWeightParser>());
        m.emplace("color", std::make_unique<ColourParser>());
        m.emplace("transform", std::make_unique<TransformParser>());
        return m;
    }();
    return parsers;
}

// Turns the keyword lists into one word-to-index map per property, built once: for visibility,
// visible is 0 and hidden is 1. `id` indexes the maps without the range check that Def makes, so
// it must be a real property id.
const ParameterMap& KeywordParameters(PropertyId id) {
    static const std::vector<ParameterMap> maps = [] {
        std::vector<ParameterMap> m(property_count);
        for (const Definition& d : definitions) {
            for (size_t i = 0; i < d.keywords->size(); i++) {
                m[static_cast<size_t>(d.id)].emplace(std::string((*d.keywords)[i]), static_cast<int>(i));
            }
        }
        return m;
    }();
    return maps[static_cast<size_t>(id)];
}

// Tries the property's keywords first and then its parsers in table order; the first that accepts
// the value wins. `out` is meaningful only when this returns true.
bool ParseLonghand(PropertyId id, std::string_view value, Property& out) {
    const Definition& d = Def(id);
    const std::string text(Trim(value));
    // A blank value fails for every property, even those that take strings. An empty string has to
    // be written as a pair of quotes.
    if (text.empty()) {
        return false;
    }
    if (!d.keywords->empty()) {
        // A local parser, so whatever is registered under "keyword" has no effect on keyword
        // matching here.
        KeywordParser keyword;
        if (keyword.ParseValue(out, text, KeywordParameters(id))) {
            return true;
        }
    }
    for (std::string_view name : d.parsers) {
        // Unused places in the array are empty names and come last, so the first empty one ends
        // the list.
        if (name.empty()) {
            break;
        }
        // Looked up on each call, so a parser set through SetParser applies from the next
        // declaration on. One that has been removed gives null and is skipped.
        const PropertyParser* parser = StyleSheetSpecification::GetParser(name);
        if (parser && parser->ParseValue(out, text, {})) {
            return true;
        }
    }
    return false;
}

// Splits at white space outside parentheses.
std::vector<std::string> SplitWords(std::string_view value) {
    // "1px rgb(0, 0, 0)" gives two words, since the spaces inside the brackets do not split. Empty
    // words are never added, so blank input gives an empty list.
    std::vector<std::string> words;
    std::string current;
    int depth = 0;
    for (char c : value) {
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            // A stray closing bracket must not take the depth below 0, or later white space would
            // no longer split. An unclosed opening bracket keeps the rest of the value in one
            // word.
            depth = std::max(0, depth - 1);
        }
        if (depth == 0 && std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

// One to four values over top, right, bottom, left in the CSS way.
bool ParseBox(std::array<PropertyId, 4> ids, std::string_view value,
              std::vector<std::pair<PropertyId, Property>>& out) {
    const std::vector<std::string> words = SplitWords(value);
    if (words.empty() || words.size() > 4) {
        return false;
    }
    // The row is the word count less one, the column the side. With two words, row 1 gives top and
    // bottom the first and right and left the second; with three, left repeats right.
    static constexpr int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (int side = 0; side < 4; side++) {
        Property p;
        // Sides parsed before a failure stay in `out`, so callers have to discard the list when
        // this returns false.
        if (!ParseLonghand(ids[side], words[pick[words.size() - 1][side]], p)) {
            return false;
        }
        out.emplace_back(ids[side], std::move(p));
    }
    return true;
}

// Appends the longhands a shorthand stands for. `known` separates a shorthand with a bad value,
// which must fail, from a name that is no shorthand, which the caller then tries as a longhand.
// Names are compared exactly and must already be in lower case.
bool ExpandShorthand(std::string_view name, std::string_view value, std::vector<std::pair<PropertyId, Property>>& out,
                     bool& known) {
    // Set before any test, so that each early return below reports a recognised shorthand. Only
    // the end of the function takes it back.
    known = true;
    if (name == "margin") {
        return ParseBox({P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft}, value, out);
    }
    if (name == "padding") {
        return ParseBox({P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft}, value, out);
    }
    if (name == "border-width") {
        return ParseBox({P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth}, value, out);
    }
    if (name == "border-color") {
        return ParseBox({P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor}, value, out);
    }
    if (name == "border-radius") {
        return ParseBox(
            {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius, P::BorderBottomLeftRadius},
            value, out);
    }
    if (name == "border") {
        // A width and a colour in either order, or none; an omitted width
        // is 0 and an omitted colour leaves the colours alone.
        const std::vector<std::string> words = SplitWords(value);
        // A colour such as rgb(0, 0, 0) counts as one word, so two words are enough for a width
        // and a colour.
        if (words.empty() || words.size() > 2) {
            return false;
        }
        Property width(Variant(0.0f), Unit::PX), colour;
        bool have_width = false, have_colour = false;
        for (const std::string& w : words) {
            // none takes the place of the width and leaves it at 0, so "none red" still sets the
            // colours. A second none is neither a width nor a colour, and fails.
            if (Lower(w) == "none" && !have_width) {
                have_width = true;
            } else if (!have_width && ParseLonghand(P::BorderTopWidth, w, width)) {
                have_width = true;
            } else if (!have_colour && ParseLonghand(P::BorderTopColor, w, colour)) {
                have_colour = true;
            } else {
                return false;
            }
        }
        // The top side's parse stands for all four, because their rows in the table take the same
        // values. The width is always written, so a border with only a colour resets the widths to
        // 0.
        for (PropertyId id : {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth}) {
            out.emplace_back(id, width);
        }
        if (have_colour) {
            for (PropertyId id : {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor}) {
                out.emplace_back(id, colour);
            }
        }
        return true;
    }
    if (name == "background") {
        Property colour;
        // Only a colour is accepted, and the whole value must be one.
        if (!ParseLonghand(P::BackgroundColor, value, colour)) {
            return false;
        }
        out.emplace_back(P::BackgroundColor, std::move(colour));
        return true;
    }
    if (name == "overflow" || name == "gap") {
        const bool overflow = name == "overflow";
        const std::vector<std::string> words = SplitWords(value);
        if (words.empty() || words.size() > 2) {
            return false;
        }
        const PropertyId first = overflow ? P::OverflowX : P::RowGap;
        const PropertyId second = overflow ? P::OverflowY : P::ColumnGap;
        Property a, b;
        // With one word, front and back are the same, so both properties get it. With two,
        // overflow takes x then y, and gap takes row then column.
        if (!ParseLonghand(first, words[0], a) || !ParseLonghand(second, words.back(), b)) {
            return false;
        }
        out.emplace_back(first, std::move(a));
        out.emplace_back(second, std::move(b));
        return true;
    }
    if (name == "flex") {
        // none = 0 0 auto; auto = 1 1 auto; <grow> [<shrink>] [<basis>]
        // with an omitted basis of 0% and an omitted shrink of 1.
        const std::vector<std::string> words = SplitWords(value);
        Property grow(Variant(0.0f), Unit::NUMBER), shrink(Variant(1.0f), Unit::NUMBER);
        Property basis(Variant(0.0f), Unit::PERCENT);
        // A blank value has no first word, so it is guarded here and refused by the word count
        // below.
        const std::string first = words.empty() ? std::string() : Lower(words[0]);
        if (words.size() == 1 && (first == "none" || first == "auto")) {
            grow.value = Variant(first == "auto" ? 1.0f : 0.0f);
            shrink.value = Variant(first == "auto" ? 1.0f : 0.0f);
            // 0 is the place of auto in the keyword list of flex-basis and must follow that list
            // if it changes.
            basis = Property(Variant(0), Unit::KEYWORD);
        } else {
            if (words.empty() || words.size() > 3) {
                return false;
            }
            size_t i = 0;
            // The grow factor must come first when there is one. A failure here leaves just the
            // case of a single basis, such as 100px.
            if (!ParseLonghand(P::FlexGrow, words[i], grow)) {
                // A basis alone: 1 1 <basis>.
                if (words.size() != 1 || !ParseLonghand(P::FlexBasis, words[0], basis)) {
                    return false;
                }
                // Shrink keeps its preset 1, so flex: 100px means 1 1 100px.
                grow.value = Variant(1.0f);
            } else {
                i++;
                // Shrink is tried before basis, so in "1 0" the 0 is the shrink factor and the
                // basis stays 0%. In "1 10px" the second word is no plain number and falls through
                // to the basis.
                if (i < words.size() && ParseLonghand(P::FlexShrink, words[i], shrink)) {
                    i++;
                }
                if (i < words.size() && ParseLonghand(P::FlexBasis, words[i], basis)) {
                    i++;
                }
                // A word that neither step took is an error: in "1 10px 2" the basis uses the
                // second word and the 2 is left over.
                if (i != words.size()) {
                    return false;
                }
            }
        }
        out.emplace_back(P::FlexGrow, grow);
        out.emplace_back(P::FlexShrink, shrink);
        out.emplace_back(P::FlexBasis, basis);
        return true;
    }
    known = false;
    return false;
}

} // namespace

// Gives an empty name for Invalid and for ids out of range, through Def's fallback.
std::string_view GetPropertyName(PropertyId id) { return Def(id).name; }

// Matches exact lower-case names of single properties; shorthands and unknown names give Invalid.
// The map is built from the table on first use, so a new row is found without further changes.
PropertyId GetPropertyId(std::string_view name) {
    static const std::unordered_map<std::string_view, PropertyId> ids = [] {
        std::unordered_map<std::string_view, PropertyId> m;
        for (const Definition& d : definitions) {
            if (!d.name.empty()) {
                m.emplace(d.name, d.id);
            }
        }
        return m;
    }();
    const auto it = ids.find(name);
    return it == ids.end() ? PropertyId::Invalid : it->second;
}

bool IsPropertyInherited(PropertyId id) { return Def(id).inherited; }

// The index of a word in this list is the integer a parsed keyword of the property holds, so the
// list can turn a stored value back into its word.
const std::vector<std::string_view>& GetPropertyKeywords(PropertyId id) { return *Def(id).keywords; }

// Keeps at most one entry per id. A later value replaces the earlier one in place, so among
// repeated declarations the last wins.
void PropertyDictionary::SetProperty(PropertyId id, const Property& property) {
    for (auto& entry : properties_) {
        if (entry.first == id) {
            entry.second = property;
            return;
        }
    }
    properties_.emplace_back(id, property);
}

// Does nothing when the property is not set.
void PropertyDictionary::RemoveProperty(PropertyId id) {
    std::erase_if(properties_, [id](const auto& entry) { return entry.first == id; });
}

// Null when the property is not set. The pointer refers into the stored list, so do not keep it
// across a SetProperty or RemoveProperty, which may move or drop the entry.
const Property* PropertyDictionary::GetProperty(PropertyId id) const {
    for (const auto& entry : properties_) {
        if (entry.first == id) {
            return &entry.second;
        }
    }
    return nullptr;
}

namespace StyleSheetSpecification {

// The registry keeps ownership; the result is null for an unknown name. After SetParser replaces
// or removes the name, the old parser lives only as long as the pointer that call returned.
PropertyParser* GetParser(std::string_view name) {
    ParserMap& parsers = Parsers();
    const auto it = parsers.find(name);
    return it == parsers.end() ? nullptr : it->second.get();
}

// Adds, replaces or, with a null `parser`, removes a named parser. The caller receives ownership
// of the one that was there, or null if there was none, and can put it back with a second call.
std::unique_ptr<PropertyParser> SetParser(std::string_view name, std::unique_ptr<PropertyParser> parser) {
    ParserMap& parsers = Parsers();
    auto it = parsers.find(name);
    if (it == parsers.end()) {
        // A null parser under an unknown name stores nothing.
        if (parser) {
            parsers.emplace(std::string(name), std::move(parser));
        }
        return nullptr;
    }
    // Taken out before the entry is overwritten or erased, since either would otherwise destroy
    // the old parser.
    std::unique_ptr<PropertyParser> previous = std::move(it->second);
    if (parser) {
        it->second = std::move(parser);
    } else {
        parsers.erase(it);
    }
    return previous;
}

// Compares exact lower-case names. The list repeats the names that ExpandShorthand handles, so a
// new shorthand has to be added in both places.
bool IsShorthand(std::string_view name) {
    static constexpr std::string_view names[] = {"margin",       "padding",       "border",     "border-width",
                                                 "border-color", "border-radius", "background", "overflow",
                                                 "gap",          "flex"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Applies a declaration completely or not at all. Results gather in `parsed` first, so a shorthand
// that fails at its third side leaves the dictionary unchanged. The name may have outer white
// space and any case.
bool ParsePropertyDeclaration(PropertyDictionary& dictionary, std::string_view name, std::string_view value) {
    const std::string lower_name = Lower(Trim(name));
    std::vector<std::pair<PropertyId, Property>> parsed;
    bool known = false;
    if (!ExpandShorthand(lower_name, value, parsed, known)) {
        // A recognised shorthand with a bad value ends here; only other names go on to the
        // longhand lookup.
        if (known) {
            return false;
        }
        const PropertyId id = GetPropertyId(lower_name);
        Property p;
        if (id == PropertyId::Invalid || !ParseLonghand(id, value, p)) {
            return false;
        }
        parsed.emplace_back(id, std::move(p));
    }
    // A shorthand writes each of its longhands as a separate entry, so margin: 1px 2px sets four
    // properties, and a later margin-left replaces just one of them.
    for (auto& [id, p] : parsed) {
        dictionary.SetProperty(id, p);
    }
    return true;
}

} // namespace StyleSheetSpecification

} // namespace uiengine
