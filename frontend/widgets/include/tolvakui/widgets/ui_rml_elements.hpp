// The program's own markup tags: "tolvak-color" colours a run of text with
// the theme colour its attribute names ("primary", "secondary", "warning",
// "danger", "success"; the value is not read).
#pragma once

#include <string>

#include "tolvakui/widgets/ui_theme.hpp"
#include "uiengine/factory.hpp"

namespace tolvakui {

// Made by the engine for the "tolvak-color" tag; inline.
class ElementColor : public uiengine::Element {
public:
    explicit ElementColor(const std::string& tag);
    ~ElementColor() override;

    // Sets the element's colour to the theme colour when the names match.
    void check_color_attribute(const std::string& attribute, const std::string& expected, theme::color color);

protected:
    void OnAttributeChange(const uiengine::ElementAttributes& changed_attributes) override;
};

// Registers the instancer of each custom tag with the engine's factory;
// the UI runtime calls it once before any document loads.
void register_custom_elements();
// The instancer of the tag (exact match), null for any other tag.
uiengine::ElementInstancer* get_custom_element_instancer(const std::string& tag);
// A custom element of the tag made by its instancer, empty for a tag
// without one.
uiengine::ElementPtr create_custom_element(uiengine::Element* parent, const std::string& tag);

} // namespace tolvakui
