// The inner-markup parser behind Element::SetInnerRML.
#pragma once

#include <string_view>

namespace uiengine {

class Element;

// Elements deeper than this below the element whose markup is set are kept
// as text.
constexpr int max_markup_depth = 100;

// Appends the elements and text that `rml` describes to `parent`.
void ParseMarkup(Element& parent, std::string_view rml);

} // namespace uiengine
