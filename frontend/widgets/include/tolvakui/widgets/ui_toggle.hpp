// The on/off switch: a rounded track whose knob slides right when checked
// and left when unchecked (740 dp per second, advanced by update events),
// with theme colours per state; and the toggle with an icon at each end.
// A click flips it and tells the checked callbacks before the knob moves;
// set_checked jumps and tells nobody.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tolvakui/widgets/ui_button.hpp"

namespace tolvakui {

enum class ToggleSize : std::uint32_t {
    Medium = 0,
    Large = 1
};

// Track and knob in dp, and the gap between the knob and the track's end.
struct ToggleSizing {
    float width, height, floater_width, floater_height, padding;
};
inline constexpr ToggleSizing medium_toggle_sizing{64, 36, 24, 24, 6};
inline constexpr ToggleSizing large_toggle_sizing{144, 72, 56, 56, 8};

struct ToggleStyleGroup {
    Style base_style{ResourceId{}};
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
};

struct ToggleColorTheme {
    theme::color border_color, hover_background, floater_color, floater_disabled_color;
};

class Toggle : public Element {
public:
    Toggle(ResourceId id, Element* parent, ToggleSize size);
    ~Toggle() override;

    void set_checked(bool value);
    bool is_checked() const { return checked; }
    void add_checked_callback(std::function<void(bool)> callback);
    // The name on the toggle, its border and its knob.
    void set_all_style_enabled(std::string_view name, bool enable);
    // The knob's resting left position for the current state, in dp.
    float floater_left_target() const;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Toggle"; }
    virtual ToggleColorTheme get_toggle_color_theme_unchecked() const;
    virtual ToggleColorTheme get_toggle_color_theme_checked() const;
    virtual void set_checked_internal(bool value, bool animate, bool force, bool notify);

    Element* get_floater() const { return floater; }
    float get_floater_left() const { return floater_left; }

protected:
    const ToggleSizing& sizing() const;
    void set_toggle_colors(bool for_checked);
    // One step of the knob's slide.
    void animate_step();

    Element* floater = nullptr;
    PseudoBorder* pseudo_border = nullptr;
    FocusBorder* focus_border = nullptr;
    float floater_left = 0.0f;
    std::chrono::nanoseconds last_update_time{0};
    std::vector<std::function<void(bool)>> checked_callbacks;
    ToggleStyleGroup root_styles, floater_styles, border_styles;
    ToggleStyleGroup checked_root_styles, checked_floater_styles, checked_border_styles;
    bool checked = false;
    ToggleSize size;
};

// A toggle with an icon at each end; the inactive one is dimmed.
class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, const std::string& left_icon_path, const std::string& right_icon_path,
               ToggleSize size);
    ToggleColorTheme get_toggle_color_theme_unchecked() const override;
    void set_checked_internal(bool value, bool animate, bool force, bool notify) override;
    std::string_view get_type_name() const override { return "IconToggle"; }
    Svg* get_left_icon() const { return left_icon; }
    Svg* get_right_icon() const { return right_icon; }

private:
    Svg* left_icon = nullptr;
    Svg* right_icon = nullptr;
};

} // namespace tolvakui
