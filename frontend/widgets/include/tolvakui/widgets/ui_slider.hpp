// A horizontal numeric slider: the value as text on the left, a track with
// a round handle on the right. Pressing or dragging on the track or the
// handle sets the value from the pointer; left and right step it. Values
// snap to the multiples of the step counted from zero; a snap that would
// leave the range lands on its nearer end. User changes reach the
// value-changed callbacks; values set from code do not.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tolvakui/widgets/ui_clickable.hpp"
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// How the label shows the value: with `precision` decimals, as a whole
// percentage of the value itself, or truncated toward zero (also any other
// value).
enum class SliderType : std::uint32_t {
    Double = 0,
    Percent = 1,
    Integer = 2
};

class Slider : public Element {
public:
    Slider(ResourceId id, Element* parent, SliderType type);
    ~Slider() override;

    // Without callbacks; the same value again changes nothing.
    void set_value(double v);
    double get_value() const { return value; }
    // Stored only: the handle and the label follow at the next change.
    void set_min_value(double v) { min_value = v; }
    void set_max_value(double v) { max_value = v; }
    void set_step_value(double v) { step_value = v; }
    void set_precision(std::int32_t v) { precision = v; }
    double get_min_value() const { return min_value; }
    double get_max_value() const { return max_value; }
    double get_step_value() const { return step_value; }
    std::int32_t get_precision() const { return precision; }
    void add_value_changed_callback(std::function<void(double)> callback);
    void set_focus_callback(std::function<void(bool)> callback);

    // One step up or down, kept in the range, told to the callbacks.
    void do_step(bool up);
    // The value from the pointer's x (window pixels); y and the phase are
    // not used.
    void bar_pressed(float x, float y);
    void bar_dragged(float x, float y, DragPhase phase);
    void circle_dragged(float x, float y, DragPhase phase);
    void update_value_from_mouse(float x);
    void update_circle_position();
    void update_label_text();

    Label* get_value_label() const { return value_label; }
    Clickable* get_bar_area() const { return bar_area; }
    Clickable* get_bar() const { return bar; }
    Clickable* get_circle() const { return circle; }

    void process_event(const Event& event) override;
    ElementValue get_element_value() override;
    void set_input_value(const ElementValue& v) override;
    std::string_view get_type_name() const override { return "Slider"; }

private:
    void set_value_internal(double x, bool force, bool notify);

    SliderType type;
    Label* value_label = nullptr;
    Clickable* bar_area = nullptr;
    Clickable* bar = nullptr;
    Clickable* circle = nullptr;
    double value = 50.0;
    double min_value = 0.0;
    double max_value = 100.0;
    double step_value = 0.0;
    std::int32_t precision = 0;
    std::vector<std::function<void(double)>> value_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

} // namespace tolvakui
