// The simple elements: thin Element classes that fix an engine tag, whether
// the element takes text, and a few default properties. Menus, the launcher,
// the mod UI and the widgets build their layouts from them.
#pragma once

#include <cstdint>
#include <string_view>

#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

// The typography each label style selects: Caption, Body, Heading5,
// Heading3. Any other value sets none.
enum class LabelStyle : std::uint32_t {
    Small = 0,
    Normal = 1,
    Large = 2,
    Header = 3
};

enum class ScrollDirection : std::uint32_t {
    Horizontal = 0,
    Vertical = 1
};

// A "div" flex box of the given direction and justification.
class Container : public Element {
public:
    Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
              std::uint32_t events_enabled = 0);
    ~Container() override;
    std::string_view get_type_name() const override { return "Container"; }
};

// A "div" that takes text, in a typography preset.
class Label : public Element {
public:
    Label(ResourceId id, Element* parent, LabelStyle style);
    Label(ResourceId id, Element* parent, theme::Typography typography);
    Label(ResourceId id, Element* parent, std::string_view text, LabelStyle style);
    Label(ResourceId id, Element* parent, std::string_view text, theme::Typography typography);
    ~Label() override;
    std::string_view get_type_name() const override { return "Label"; }
};

// A "span" that takes text, font style normal.
class Span : public Element {
public:
    Span(ResourceId id, Element* parent);
    Span(ResourceId id, Element* parent, std::string_view text);
    ~Span() override;
    std::string_view get_type_name() const override { return "Span"; }
};

// An "img" of a registered image name.
class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    ~Image() override;
    std::string_view get_type_name() const override { return "ImageView"; }
};

// An "svg" of a file in the assets folder.
class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    ~Svg() override;
    std::string_view get_type_name() const override { return "Svg"; }
};

// A "div" filling its parent that scrolls along one axis.
class ScrollContainer : public Element {
public:
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    ~ScrollContainer() override;
    std::string_view get_type_name() const override { return "ScrollContainer"; }
};

} // namespace tolvakui
