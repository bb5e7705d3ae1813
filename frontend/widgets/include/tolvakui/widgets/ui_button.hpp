// The themed push buttons (a text button, a round icon button, a pill with
// text and or an icon), the absolutely placed border element and the
// pulsing focus ring every button carries. A click runs a button's pressed
// callbacks in the order they were added while the button is enabled; its
// state looks are styles switched by the names "hover", "focus" and
// "disabled".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// Each size is the button's height in dp (an icon button's width too).
enum class ButtonSize : std::int32_t {
    Small = 32,
    Medium = 48,
    Large = 72
};
enum class IconButtonSize : std::int32_t {
    XSmall = 20,
    Small = 32,
    Medium = 56,
    Large = 72
};
enum class PillButtonSize : std::int32_t {
    XSmall = 20,
    Small = 32,
    Medium = 56,
    Large = 72
};

// A border placed absolutely over its parent: inside it, or outside with a
// gap of `offset` dp; a width of 0 or less is the theme's border width.
class PseudoBorder : public Element {
public:
    PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float offset);
    std::string_view get_type_name() const override { return "PseudoBorder"; }
};

// A ring outside its parent that pulses while the parent has the "focus"
// style name and is invisible otherwise. Updated on every update pass while
// the parent is focused; the owner queues an update when it gains focus.
class FocusBorder : public PseudoBorder {
public:
    FocusBorder(ResourceId id, Element* parent, bool wide);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "FocusBorder"; }
};

// What the three buttons share: the style last applied, the state looks
// (hover, focus, disabled, hovered while disabled), the pressed callbacks
// and the focus ring.
class ButtonBase : public Element {
public:
    // Pressed callbacks run in the order they were added; a locked one gets
    // the hold the click was delivered under.
    void add_pressed_callback(std::function<void()> callback);
    void add_pressed_callback_locked(std::function<void(const UiLock&)> callback);
    FocusBorder* get_focus_border() const { return focus_border; }

protected:
    ButtonBase(ResourceId id, Element* parent);
    // Adds the state looks under their names (adding applies nothing).
    void add_state_styles();
    // Click, hover and enable: true when the event was one of them.
    bool handle_common_event(const Event& event);
    // The "focus" name; on gaining the focus the ring pulses again.
    void set_focused(bool focused);

    ButtonStyle style = ButtonStyle::Primary;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    Style hover_disabled_style{ResourceId{}};
    std::vector<EventCallback> pressed_callbacks;
    FocusBorder* focus_border = nullptr;
};

// A text button.
class Button : public ButtonBase {
public:
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, ButtonSize size);
    void apply_button_style(ButtonStyle new_style);
    void apply_theme_style(theme::color color, bool muted);
    // The label's text.
    void set_text(std::string_view text) override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Button"; }

protected:
    ButtonSize size;
    Label* label = nullptr;
};

// A round button showing only an icon.
class IconButton : public ButtonBase {
public:
    IconButton(ResourceId id, Element* parent, const std::string& icon_path, ButtonStyle style, IconButtonSize size);
    void apply_button_style(ButtonStyle new_style);
    void apply_theme_style(theme::color color, bool muted);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "IconButton"; }
    Svg* get_icon() const { return icon; }

protected:
    IconButtonSize size;
    Svg* icon = nullptr;
};

// A pill with text, an icon, or both (the icon first).
class PillButton : public ButtonBase {
public:
    PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_path, ButtonStyle style,
               PillButtonSize size);
    void apply_button_style(ButtonStyle new_style);
    // With `tint`, the text and the icon take the colour too.
    void apply_theme_style(theme::color color, bool muted, bool tint);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PillButton"; }
    Svg* get_icon() const { return icon; }
    Label* get_label() const { return label; }

protected:
    PillButtonSize size;
    Svg* icon = nullptr;
    Label* label = nullptr;
    bool tinted = false;
};

} // namespace tolvakui
