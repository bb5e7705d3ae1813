// The aiming options of the "General" tab: mouse acceleration, the four axis
// inverts, auto-aim with its aim area and the two right-stick
// sensitivities, kept in lock-free values that the game-input glue reads on
// every controller read. Auto-aim is a host option: the game's own per-player
// setting follows it every gameplay tick, a change the player makes in the
// game's options menu comes back into it (and into general.json), and on the
// hardest difficulty the host supplies the range the game zeroes there.
#pragma once

#include <cstdint>

#include "libtolvak/config.hpp"

namespace jorvo::look {

inline constexpr const char* mouse_acceleration_key = "mouse_acceleration";
inline constexpr const char* mouse_invert_x_key = "mouse_invert_x";
inline constexpr const char* mouse_invert_y_key = "mouse_invert_y";
inline constexpr const char* controller_invert_x_key = "controller_invert_x";
inline constexpr const char* controller_invert_y_key = "controller_invert_y";
inline constexpr const char* auto_aim_key = "auto_aim";
inline constexpr const char* auto_aim_area_key = "auto_aim_area";
inline constexpr const char* joystick_sensitivity_x_key = "joystick_sensitivity_x";
inline constexpr const char* joystick_sensitivity_y_key = "joystick_sensitivity_y";

// Declares the options after the tab's own and the deadzone; auto-aim
// defaults to on only on a Steam Deck. Keeps the configuration for
// update_ui.
void register_settings(tolvak::config::Config& config, bool auto_aim_default);

struct Settings {
    bool mouse_acceleration = false;
    bool mouse_invert_x = false;
    bool mouse_invert_y = false;
    bool controller_invert_x = false;
    bool controller_invert_y = false;
    bool auto_aim = false;
    float joystick_sensitivity_x = 1.0f; // multipliers: 1 is 100 percent
    float joystick_sensitivity_y = 1.0f;
    bool reduced_auto_aim_area = false;
};
// Any thread.
Settings settings();

struct AutoAim {
    bool on = false;
    bool area_reduced = false;
};
// Writes the auto-aim switch (0 or 1) into the four players' game settings;
// the start of every gameplay input tick. Without RDRAM it writes nothing.
AutoAim sync_auto_aim(std::uint8_t* rdram);

// The main thread's graphics update: saves a change of auto-aim that the
// player made in the game's own menu into general.json.
void update_ui();

// Whether host auto-aim assists the player record's holder now: the switch
// on, no attract demo, a level loaded, the records in RDRAM and a held item
// that auto-aims (1 to 31, neither 22 nor 23).
bool auto_aim_eligible(std::uint8_t* rdram, std::uint32_t player_record);

} // namespace jorvo::look
