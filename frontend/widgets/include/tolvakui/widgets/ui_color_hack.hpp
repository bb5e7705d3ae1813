// The colour-property parser of the UI: hexadecimal (#rgb, #rgba, #rrggbb,
// #rrggbbaa), rgb(r, g, b) and rgba(r, g, b, a) in lower case with channels
// from 0 to 255 or in percent and the alpha as a fraction from 0 to 1 or in
// percent, the basic CSS colour keywords, and the theme's colour names, the
// keywords and names in any letter case.
#pragma once

#include <string>
#include <unordered_map>

#include "uiengine/property_parser.hpp"

namespace tolvakui {

class PropertyParserColorHack : public uiengine::PropertyParser {
public:
    // Fills the name table: the CSS keywords, then the theme colours (their
    // current values, by lower-cased name) over them.
    PropertyParserColorHack();
    ~PropertyParserColorHack() override;

    bool ParseValue(uiengine::Property& property, const std::string& value,
                    const uiengine::ParameterMap& parameters) const override;

    // Lower-case name -> colour, shared by every parser.
    static std::unordered_map<std::string, uiengine::Colourb> html_colours;
};

// Puts the parser in place of the engine's "color" parser, so that every
// colour property parses with it from now on. Call it before any style
// sheet is parsed.
void apply_color_hack();

} // namespace tolvakui
