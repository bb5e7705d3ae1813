/*
 * Turns colour text from style sheets into engine colour values. Constructing the parser fills a
 * shared name table, first with CSS names and then with the theme's colours. ParseValue picks one
 * of three routes by how the text begins: hex digits, the functional rgb form, or a lookup in that
 * table. Registering the parser with the style sheet specification connects it to the engine, and
 * constructs it on the way.
 */
#include "tolvakui/widgets/ui_color_hack.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

namespace {

std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out) {
        // std::tolower is undefined for negative values other than EOF, so a char is made unsigned
        // first; bytes above 127 may be negative otherwise.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The result views the caller's characters, so it must not outlive them. Blank text comes back
// empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Truncated toward zero and clamped to a byte (NaN reads as 0).
std::uint8_t clamp_to_byte(float value) {
    // Written as a negated test because every ordered comparison with NaN is false, which sends
    // NaN here too. Both bounds must be handled before the cast, since converting an out-of-range
    // float to an integer is undefined.
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    return static_cast<std::uint8_t>(value);
}

// strtod stops at the first character that is not part of a number, so "50%" reads as 50, and an
// item with no number reads as 0.
float read_real(const std::string& item) { return static_cast<float>(std::strtod(item.c_str(), nullptr)); }

// A percentage is of 255 (single precision); otherwise a colour channel is
// the integer at the start of the item and the alpha a fraction of 255.
std::uint8_t read_channel(const std::string& item, bool alpha) {
    if (!item.empty() && item.back() == '%') {
        // For example, "50%" gives about 127.5, which is stored as 127.
        return clamp_to_byte(read_real(item) * 2.55f);
    }
    if (alpha) {
        return clamp_to_byte(read_real(item) * 255.0f);
    }
    // A fraction is cut off, so "12.9" gives 12. strtoll saturates on overflow, so a huge number
    // still clamps to 0 or 255.
    const long long value = std::strtoll(item.c_str(), nullptr, 10);
    return static_cast<std::uint8_t>(std::clamp<long long>(value, 0, 255));
}

// Leaves the colour untouched when it returns false.
bool parse_functional(std::string_view text, uiengine::Colourb& colour) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) {
        return false;
    }
    std::string_view inner = text.substr(open + 1);
    if (const std::size_t close = inner.rfind(')'); close != std::string_view::npos) {
        inner = inner.substr(0, close);
    }
    std::vector<std::string> items;
    while (true) {
        const std::size_t comma = inner.find(',');
        // With no comma left, substr takes the whole remainder, which makes this the last item.
        const std::string_view item = trim(inner.substr(0, comma));
        if (!item.empty()) {
            // Copied into a string because the number readers need null-terminated text, which a
            // view does not promise.
            items.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        inner.remove_prefix(comma + 1);
    }
    // The fourth character tells "rgba" from "rgb"; the size test keeps the index in range.
    const bool has_alpha = text.size() > 3 && text[3] == 'a';
    if (items.size() != (has_alpha ? 4u : 3u)) {
        return false;
    }
    if (!has_alpha) {
        // Read as an alpha fraction, 255 becomes 65025 and clamps to 255, so the colour is opaque.
        items.emplace_back("255");
    }
    colour = {read_channel(items[0], false), read_channel(items[1], false), read_channel(items[2], false),
              read_channel(items[3], true)};
    return true;
}

} // namespace

// Shared by all parser instances and empty until the first one is constructed.
std::unordered_map<std::string, uiengine::Colourb> PropertyParserColorHack::html_colours;

PropertyParserColorHack::PropertyParserColorHack() {
    static constexpr struct {
        const char* name;
        uiengine::Colourb colour;
    } css_colours[] = {
        {"black", {0, 0, 0, 255}},       {"silver", {192, 192, 192, 255}},     {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},  {"white", {255, 255, 255, 255}},      {"maroon", {128, 0, 0, 255}},
        {"red", {255, 0, 0, 255}},       {"orange", {255, 165, 0, 255}},       {"purple", {128, 0, 128, 255}},
        {"fuchsia", {255, 0, 255, 255}}, {"green", {0, 128, 0, 255}},          {"lime", {0, 255, 0, 255}},
        {"olive", {128, 128, 0, 255}},   {"yellow", {255, 255, 0, 255}},       {"navy", {0, 0, 128, 255}},
        {"blue", {0, 0, 255, 255}},      {"teal", {0, 128, 128, 255}},         {"aqua", {0, 255, 255, 255}},
        {"transparent", {0, 0, 0, 0}},   {"whitesmoke", {245, 245, 245, 255}},
    };
    for (const auto& [name, colour] : css_colours) {
        html_colours[name] = colour;
    }
    for (std::uint32_t i = 0; i < theme::color_count; i++) {
        const auto which = static_cast<theme::color>(i);
        const Color& c = theme::get_theme_color(which);
        // Runs after the CSS names, so a theme colour with the same lower-case name replaces the
        // CSS one. The channels are copied, so lookups do not go back to the theme.
        html_colours[lower(theme::get_theme_color_name(which))] = {c.r, c.g, c.b, c.a};
    }
}

PropertyParserColorHack::~PropertyParserColorHack() = default;

bool PropertyParserColorHack::ParseValue(uiengine::Property& property, const std::string& value,
                                         const uiengine::ParameterMap&) const {
    if (value.empty()) {
        return false;
    }
    uiengine::Colourb colour;
    if (value[0] == '#') {
        if (!uiengine::ParseHexColour(value, colour)) {
            return false;
        }
    } else if (value.compare(0, 3, "rgb") == 0) {
        if (!parse_functional(value, colour)) {
            return false;
        }
    } else {
        // The keys are stored in lower case, so "Red" and "RED" both find "red".
        const auto it = html_colours.find(lower(value));
        if (it == html_colours.end()) {
            return false;
        }
        colour = it->second;
    }
    // Reached only after a successful parse, so a rejected value leaves the property as it was.
    property.value = uiengine::Variant(colour);
    property.unit = uiengine::Unit::COLOUR;
    return true;
}

void apply_color_hack() {
    uiengine::StyleSheetSpecification::SetParser("color", std::make_unique<PropertyParserColorHack>());
}

} // namespace tolvakui
