// The frame of every settings page: a full-size column of a header bar, a
// body of two side-by-side panes and a footer bar (both bars hidden until
// asked for). The bar class is also every modal's header.
#pragma once

#include <cstdint>
#include <string_view>

#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// A bar with a group of items at its start (`left`) and one at its end
// (`right`), which the owner fills.
class ConfigHeaderFooter : public Element {
public:
    // A header has a border at its bottom; a footer one at its top and
    // rounded bottom corners.
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    ~ConfigHeaderFooter() override;
    void show();
    void hide();
    std::string_view get_type_name() const override { return "ConfigHeaderFooter"; }

    Container* left = nullptr;
    Container* right = nullptr;
};

// Two panes that share the body's width equally.
class ConfigBody : public Element {
public:
    ConfigBody(ResourceId id, Element* parent);
    ~ConfigBody() override;
    std::string_view get_type_name() const override { return "ConfigBody"; }

    Element* left = nullptr;
    Element* right = nullptr;
};

class ConfigPage : public Element {
public:
    // `event_flags` (bit 1 << event type) are the events a derived page
    // handles.
    ConfigPage(ResourceId id, Element* parent, std::uint32_t event_flags);
    ~ConfigPage() override;
    std::string_view get_type_name() const override { return "ConfigPage"; }

    // Shows the bar and returns it.
    ConfigHeaderFooter* add_header();
    void hide_header();
    // Shows the bar, which then carries the page's rounded bottom corners.
    ConfigHeaderFooter* add_footer();
    void hide_footer();

    ConfigHeaderFooter* header = nullptr;
    ConfigBody* body = nullptr;
    ConfigHeaderFooter* footer = nullptr;

private:
    void set_bottom_radius(float radius);
};

} // namespace tolvakui
