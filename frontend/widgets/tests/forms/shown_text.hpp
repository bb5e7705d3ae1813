// The text an element shows: the text nodes under it, in document order.
#pragma once

#include <string>

#include "tolvakui/widgets/ui_element.hpp"
#include "uiengine/element.hpp"

namespace tolvakui::test {

// `line_break` stands for each line break (a "br" element) in the text.
inline std::string shown_text(const uiengine::Element* e, const char* line_break = "") {
    std::string text;
    for (int i = 0; i < e->GetNumChildren(); i++) {
        const uiengine::Element* child = e->GetChild(i);
        if (const auto* node = dynamic_cast<const uiengine::ElementText*>(child)) {
            text += node->GetText();
        } else {
            text += child->GetTagName() == "br" ? line_break : shown_text(child, line_break);
        }
    }
    return text;
}
inline std::string shown_text(const Element* e) { return shown_text(e->get_base()); }

} // namespace tolvakui::test
