/*
 * Registers itself as the process's live input when constructed and answers queries from values a
 * test has set beforehand. Digital and analog reads share one map of held inputs, so a single
 * hold() shows up in both, and neither looks at the player number. Another hold() of the same
 * input replaces its value. The free functions at the end build the fields that serve as query
 * arguments and as keys of that map.
 */
#pragma once

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "tolvakinput/live_input.hpp"

namespace tolvakinput::testing {

// Live input driven by the test: a value per held physical input (keys and
// buttons 1.0, axes their deflection), the player table's two answers, and
// the per-axis deadzone with the caller's minimum.
class FakeLiveInput final : public LiveInput {
public:
    // The destructor passes null instead of putting back an earlier object, so the lifetimes of
    // two instances must not overlap.
    FakeLiveInput() { set_live_input(this); }
    ~FakeLiveInput() override { set_live_input(nullptr); }

    void hold(InputField field, float value = 1.0f) { held_[{field.input_type, field.input_id}] = value; }
    void release_all() { held_.clear(); }

    bool disabled = false;
    bool single_player = true;
    std::uint32_t assigned_players = 0;
    // (x, y) handed to the deadzone, in call order.
    std::vector<std::pair<float, float>> deadzone_inputs;

    bool game_input_disabled() override { return disabled; }
    bool get_input_digital(int, std::span<const InputField> fields) override {
        for (const InputField& field : fields) {
            // Half deflection counts as pressed: 0.5 is down, 0.49 is up, and a negative value
            // does not press.
            if (value_of(field) >= 0.5f) {
                return true;
            }
        }
        return false;
    }
    float get_input_analog(int, std::span<const InputField> fields) override {
        float sum = 0.0f;
        for (const InputField& field : fields) {
            sum += value_of(field);
        }
        // Held values add up before the clamp: 0.7 and 0.6 give 1.0, and a negative sum gives 0.
        return std::fmin(std::fmax(sum, 0.0f), 1.0f);
    }
    void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y, float minimum) override {
        deadzone_inputs.emplace_back(x, y);
        *out_x = dead(x, minimum);
        *out_y = dead(y, minimum);
    }
    bool is_single_player_mode() override { return single_player; }
    std::uint32_t get_number_of_assigned_players() override { return assigned_players; }

private:
    float value_of(const InputField& field) const {
        // Type 0 is the empty field and reads zero even when a test has held it.
        if (field.input_type == 0) {
            return 0.0f;
        }
        const auto it = held_.find({field.input_type, field.input_id});
        return it == held_.end() ? 0.0f : it->second;
    }
    static float dead(float v, float d) {
        // The inclusive test also keeps d = 1 away from a division by zero for values up to full
        // deflection. With v = -0.75 and d = 0.5 the result is -(0.25 / 0.5) = -0.5.
        if (std::fabs(v) <= d) {
            return 0.0f;
        }
        return std::copysign((std::fabs(v) - d) / (1.0f - d), v);
    }
    std::map<std::pair<std::uint32_t, std::int32_t>, float> held_;
};

inline InputField key(std::int32_t scancode) {
    return InputField{static_cast<std::uint32_t>(InputKind::Keyboard), scancode};
}
inline InputField mouse(std::int32_t button) {
    return InputField{static_cast<std::uint32_t>(InputKind::Mouse), button};
}
inline InputField button(std::int32_t id) {
    return InputField{static_cast<std::uint32_t>(InputKind::ControllerButton), id};
}
inline InputField axis(std::int32_t id) {
    return InputField{static_cast<std::uint32_t>(InputKind::ControllerAxis), id};
}

} // namespace tolvakinput::testing
