#pragma once

#include <cstdint>
#include <span>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput {

// What the binding code reads from the live device state and the player
// table. The input state registers its implementation at start-up; until
// then a stand-in answers "nothing held, one player slot, no deadzone
// output".
class LiveInput {
public:
    virtual ~LiveInput() = default;

    // True while a shown UI context captures input.
    virtual bool game_input_disabled() = 0;
    // True when any field of the span is pressed for the player (an axis
    // counts from 0.5).
    virtual bool get_input_digital(int player, std::span<const InputField> fields) = 0;
    // Sum of the fields' deflections, limited to 0..1.
    virtual float get_input_analog(int player, std::span<const InputField> fields) = 0;
    // Per-axis deadzone with the given minimum; writes the results.
    virtual void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y, float minimum) = 0;
    virtual bool is_single_player_mode() = 0;
    virtual std::uint32_t get_number_of_assigned_players() = 0;
};

// Install the live source (null restores the stand-in). The object must
// outlive every reader; it is swapped atomically.
void set_live_input(LiveInput* source);
LiveInput& live_input();

} // namespace tolvakinput
