/*
 * Builds the frame a settings page is laid out in: a column of header bar, body and footer bar.
 * Both bars are created hidden along with the page and are afterwards only shown or hidden, so
 * add_header() and add_footer() hand out the same objects on each call. The footer's visibility
 * also decides whether the page or the footer bar draws the rounded bottom corners. Code built on
 * ConfigPage fills the left and right groups of the bars and the two panes of the body.
 */
#include "tolvakui/screens/ui_config_page.hpp"

#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header)
        : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height_auto();
    // A bar keeps the height of its row: the column it sits in (a modal's
    // frame, a page) gives the space it lacks from its body, whose content
    // scrolls, not from its bars.
    set_flex_shrink(0.0f);
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding(20.0f, Unit::Dp);
    set_background_color(theme::color::BGShadow);
    // The border goes on the edge that faces the body. A footer also rounds its lower corners,
    // with the same radius_lg the page itself uses while no footer is shown.
    if (is_header) {
        set_border_bottom_width(theme::border::width, Unit::Dp);
        set_border_bottom_color(theme::color::BorderSoft);
    } else {
        set_border_top_width(theme::border::width, Unit::Dp);
        set_border_top_color(theme::color::BorderSoft);
        set_border_bottom_left_radius(theme::border::radius_lg, Unit::Dp);
        set_border_bottom_right_radius(theme::border::radius_lg, Unit::Dp);
    }
    left = make_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    right = make_element<Container>(this, FlexDirection::Row, JustifyContent::FlexEnd);
    for (Container* group : {left, right}) {
        group->set_align_items(AlignItems::Center);
        group->set_width_auto();
        group->set_height_auto();
        group->set_flex_basis_auto();
        group->set_gap(8.0f, Unit::Dp);
        group->set_as_navigation_container(NavigationType::Horizontal);
    }
    // The end's buttons keep their one line ("Quit Game" on a small
    // screen); the start (a modal's tabs) gives way when the bar is short.
    right->set_flex_shrink(0.0f);
}

ConfigHeaderFooter::~ConfigHeaderFooter() = default;
// Must restore Flex and not Block, because the left and right groups are placed by the bar's own
// flex row.
void ConfigHeaderFooter::show() { set_display(Display::Flex); }
void ConfigHeaderFooter::hide() { set_display(Display::None); }

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1.0f);
    set_flex_shrink(1.0f);
    set_flex_basis_auto();
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    // Each pane asks for the full width, so two of them want 200%, and the equal shrink factors
    // bring each back to about half. If one pane is hidden, the other gets the whole row.
    for (Element** pane : {&left, &right}) {
        *pane = make_element<Element>(this, 0u, "div", false);
        (*pane)->set_flex_grow(1.0f);
        (*pane)->set_flex_shrink(1.0f);
        (*pane)->set_flex_basis(100.0f, Unit::Percent);
        (*pane)->set_width_auto();
        (*pane)->set_height_auto();
        (*pane)->set_padding(16.0f, Unit::Dp);
    }
}

ConfigBody::~ConfigBody() = default;

ConfigPage::ConfigPage(ResourceId id, Element* parent, std::uint32_t event_flags)
        : Element(id, parent, event_flags, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1.0f);
    set_flex_shrink(1.0f);
    set_flex_basis(100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    // The order of creation is the order in the column: header, body, footer.
    header = make_element<ConfigHeaderFooter>(this, true);
    header->hide();
    body = make_element<ConfigBody>(this);
    set_bottom_radius(theme::border::radius_lg);
    footer = make_element<ConfigHeaderFooter>(this, false);
    footer->hide();
}

ConfigPage::~ConfigPage() = default;

void ConfigPage::set_bottom_radius(float radius) {
    set_border_bottom_left_radius(radius, Unit::Dp);
    set_border_bottom_right_radius(radius, Unit::Dp);
}

ConfigHeaderFooter* ConfigPage::add_header() {
    header->show();
    return header;
}

void ConfigPage::hide_header() { header->hide(); }

// Repeated calls return the same bar with whatever it already holds. The page's own corners go
// square because the footer, which rounds its own, now forms the bottom edge.
ConfigHeaderFooter* ConfigPage::add_footer() {
    footer->show();
    set_bottom_radius(0.0f);
    return footer;
}

void ConfigPage::hide_footer() {
    footer->hide();
    set_bottom_radius(theme::border::radius_lg);
}

} // namespace tolvakui
