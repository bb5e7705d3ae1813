/*
 * Builds the basic page elements: flex boxes, text blocks and spans, images, SVGs and scroll
 * areas. Each constructor picks a tag, hands Element an event mask and then sets the starting
 * styles or content. Container takes its mask from the caller, while the others pass 0. The last
 * argument to Element is true just for Label and Span, the two that hold text.
 */
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

namespace {

// Maps a preset to a theme typography, so Header becomes Heading3. A value outside the four cases
// leaves the label's typography as it was.
void set_label_style(Element& label, LabelStyle style) {
    switch (style) {
    case LabelStyle::Small: label.set_typography(theme::Typography::Caption); break;
    case LabelStyle::Normal: label.set_typography(theme::Typography::Body); break;
    case LabelStyle::Large: label.set_typography(theme::Typography::Heading5); break;
    case LabelStyle::Header: label.set_typography(theme::Typography::Heading3); break;
    default: break;
    }
}

} // namespace

Container::Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
                     std::uint32_t events_enabled)
        : Element(id, parent, events_enabled, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}
Container::~Container() = default;

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
    set_label_style(*this, style);
}
Label::Label(ResourceId id, Element* parent, theme::Typography typography) : Element(id, parent, 0, "div", true) {
    set_typography(typography);
}
// Delegates to the constructor without text, so the typography is already set when the text goes
// in.
Label::Label(ResourceId id, Element* parent, std::string_view text, LabelStyle style) : Label(id, parent, style) {
    Element::set_text(text);
}
Label::Label(ResourceId id, Element* parent, std::string_view text, theme::Typography typography)
        : Label(id, parent, typography) {
    Element::set_text(text);
}
Label::~Label() = default;

Span::Span(ResourceId id, Element* parent) : Element(id, parent, 0, "span", true) { set_font_style(FontStyle::Normal); }
Span::Span(ResourceId id, Element* parent, std::string_view text) : Span(id, parent) { Element::set_text(text); }
Span::~Span() = default;

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) {
    set_src(src);
}
Image::~Image() = default;

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) { set_src(src); }
Svg::~Svg() = default;

ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
        : Element(id, parent, 0, "div", false) {
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    // The cap holds the element to its parent's size on the scrolling axis, so longer content
    // overflows and scrolls instead of stretching it. The other axis keeps its default overflow.
    switch (direction) {
    case ScrollDirection::Horizontal:
        set_max_width(100.0f, Unit::Percent);
        set_overflow_x(Overflow::Auto);
        break;
    case ScrollDirection::Vertical:
        set_max_height(100.0f, Unit::Percent);
        set_overflow_y(Overflow::Auto);
        break;
    default: break;
    }
}
ScrollContainer::~ScrollContainer() = default;

} // namespace tolvakui
