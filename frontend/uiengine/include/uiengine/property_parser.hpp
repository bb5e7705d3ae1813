// Property parsers and the registry that names them. Every property's
// definition refers to its parsers by name, so a parser replaced in the
// registry (the toolkit replaces "color" with its theme-aware one before any
// sheet is parsed) is the one every later parse of that property uses.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "uiengine/property.hpp"

namespace uiengine {

// Keyword name -> value, handed to a parser by the property it parses for.
using ParameterMap = std::map<std::string, int, std::less<>>;

class PropertyParser {
public:
    virtual ~PropertyParser() = default;
    // Fills `property` and returns true when `value` is valid for this
    // parser; returns false and leaves `property` untouched otherwise.
    virtual bool ParseValue(Property& property, const std::string& value, const ParameterMap& parameters) const = 0;
};

// Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (digits in either case;
// one digit stands for itself doubled, a missing alpha is ff). False, and
// `colour` untouched, for anything else.
bool ParseHexColour(std::string_view text, Colourb& colour);

namespace StyleSheetSpecification {

// The parser registered under `name` ("number", "length", "length_percent",
// "keyword", "string", "color", "transform", "font_weight"), null when none.
PropertyParser* GetParser(std::string_view name);

// Puts `parser` under `name` (replacing one of that name) and returns the
// one it replaces, null when there was none. Properties that use the name
// parse with the new parser from now on.
std::unique_ptr<PropertyParser> SetParser(std::string_view name, std::unique_ptr<PropertyParser> parser);

// Parses one declaration (a longhand or a shorthand) into `dictionary`.
// Returns false when the name is unknown or the value is invalid; the
// dictionary is then unchanged.
bool ParsePropertyDeclaration(PropertyDictionary& dictionary, std::string_view name, std::string_view value);

// Whether `name` is a shorthand the engine expands.
bool IsShorthand(std::string_view name);

} // namespace StyleSheetSpecification

} // namespace uiengine
