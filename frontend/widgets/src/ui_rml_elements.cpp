/*
 * Adds a custom markup tag whose attributes choose a theme colour for its content. A table built
 * on demand pairs each tag with the instancer that creates its elements; registration hands these
 * to the engine's factory, and create_custom_element uses them directly. Once an element exists,
 * OnAttributeChange compares changed attribute names with a list of colours and applies a match.
 */
#include "tolvakui/widgets/ui_rml_elements.hpp"

#include <memory>

#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

namespace {

struct CustomElement {
    const char* tag;
    // The table owns the instancer while the factory is given a plain pointer, so an entry must
    // not be removed once registered.
    std::unique_ptr<uiengine::ElementInstancer> instancer;
};

// Built on first use, released at exit.
std::vector<CustomElement>& custom_elements() {
    static std::vector<CustomElement> table = [] {
        std::vector<CustomElement> entries;
        entries.push_back({"tolvak-color", std::make_unique<uiengine::ElementInstancerGeneric<ElementColor>>()});
        return entries;
    }();
    return table;
}

struct ColorAttribute {
    const char* name;
    theme::color color;
};
constexpr ColorAttribute color_attributes[] = {
    {"primary", theme::color::Primary}, {"secondary", theme::color::Secondary}, {"warning", theme::color::Warning},
    {"danger", theme::color::Danger},   {"success", theme::color::Success},
};

} // namespace

ElementColor::ElementColor(const std::string& tag) : uiengine::Element(tag) {
    // Makes the element inline from the start, so that it can sit within a line of text.
    SetProperty(uiengine::PropertyId::Display,
                uiengine::Property(uiengine::Variant(static_cast<int>(uiengine::Style::Display::Inline)),
                                   uiengine::Unit::KEYWORD));
}

ElementColor::~ElementColor() = default;

void ElementColor::check_color_attribute(const std::string& attribute, const std::string& expected,
                                         theme::color color) {
    if (attribute == expected) {
        // A wrapper sets the property the way every element does.
        tolvakui::Element shim(ResourceId{0}, this);
        shim.set_color(color, -1);
    }
}

void ElementColor::OnAttributeChange(const uiengine::ElementAttributes& changed_attributes) {
    uiengine::Element::OnAttributeChange(changed_attributes);
    // Matches on the name alone and doesn't read the value. A changed "danger" attribute is
    // compared with all five entries and sets Danger; names outside the list change nothing.
    for (const auto& [name, value] : changed_attributes) {
        for (const ColorAttribute& attribute : color_attributes) {
            check_color_attribute(name, attribute.name, attribute.color);
        }
    }
}

void register_custom_elements() {
    for (const CustomElement& entry : custom_elements()) {
        uiengine::Factory::RegisterElementInstancer(entry.tag, entry.instancer.get());
    }
}

// Returns a pointer the table still owns, or null for an unknown tag. The comparison is exact.
uiengine::ElementInstancer* get_custom_element_instancer(const std::string& tag) {
    for (const CustomElement& entry : custom_elements()) {
        if (tag == entry.tag) {
            return entry.instancer.get();
        }
    }
    return nullptr;
}

uiengine::ElementPtr create_custom_element(uiengine::Element* parent, const std::string& tag) {
    uiengine::ElementInstancer* instancer = get_custom_element_instancer(tag);
    if (instancer == nullptr) {
        return nullptr;
    }
    const uiengine::ElementAttributes attributes;
    // Creation may fail, so the instancer and the empty attribute set are applied only to a real
    // element; otherwise the caller gets null, as for an unknown tag.
    uiengine::ElementPtr element = instancer->InstanceElement(parent, tag, attributes);
    if (element != nullptr) {
        element->SetInstancer(instancer);
        element->SetAttributes(attributes);
    }
    return element;
}

} // namespace tolvakui
