#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvakinput/input_types.hpp"

namespace tolvakinput {

// A named set of two bindings per game input, belonging to one device.
// Profiles live in one process-wide table and keep their index for the
// life of the process.
struct InputProfile {
    std::string key;  // unique across the table
    std::string name; // display name
    InputDevice device = InputDevice::Controller;
    InputMappings mappings{};
    bool custom = false;
};

// The device defaults as a bindings array (first two default fields of
// each input). Takes no profile lock.
InputMappings default_mappings(InputDevice device);

// Empties all 78 slots of a profile (std::out_of_range for a bad index).
void clear_all_mappings(int profile);

namespace profiles {

inline constexpr const char* keyboard_sp_profile_key = "keyboard_sp";
inline constexpr const char* keyboard_sp_profile_name = "Keyboard (SP)";
inline constexpr const char* controller_sp_profile_key = "controller_sp";
inline constexpr const char* controller_sp_profile_name = "Controller (SP)";
inline constexpr const char* keyboard_mp_profile_key = "keyboard_mp_player_";
inline constexpr const char* keyboard_mp_profile_name = "Keyboard ";

inline constexpr int max_player_count = 128;

// Bad profile indices, inputs above 38 and slots other than 0 and 1 raise
// std::out_of_range unless noted; misuse with a wrong device raises
// std::invalid_argument with a fixed text. A failed raise leaves the
// tables unchanged.

// Never raises: the empty field for any bad argument.
InputField get_input_binding(int profile, GameInput input, std::size_t slot);
void set_input_binding(int profile, GameInput input, int slot, InputField field);
void clear_input_binding(int profile, GameInput input);
// "Input profile reset device mismatch" when the profile's device differs.
void reset_input_binding(int profile, InputDevice device, GameInput input);
void reset_profile_bindings(int profile, InputDevice device);

// Index of the profile with this key, created empty when absent. An
// existing profile keeps its name and custom flag.
// "Invalid input profile device", "Input profile device changed".
int add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom);
// Creates "keyboard_sp" and "controller_sp" and, the first time, selects
// them for player 0.
void initialize_input_bindings();

int get_input_profile_by_key(const std::string& key); // -1 when absent
std::string get_input_profile_key(int profile);
std::string get_input_profile_name(int profile);
InputDevice get_input_profile_device(int profile);
bool is_input_profile_custom(int profile);
int get_input_profile_count();
std::vector<int> get_indices_for_custom_profiles(InputDevice device);

// "Invalid player input profile" unless player is 0..127 and the profile
// exists with the given device.
void set_input_profile_for_player(int player, int profile, InputDevice device);
int get_input_profile_for_player(int player, InputDevice device); // -1 if none
int get_sp_controller_profile_index();
int get_sp_keyboard_profile_index();

std::string get_mp_keyboard_profile_key(int player);
std::string get_mp_keyboard_profile_name(int player);
int get_or_create_mp_keyboard_profile_index(int player);

// The player's N64 controller: button word from inputs A..DPAD_RIGHT of
// both selected profiles, stick (-1..1, x right, y up) from the controller
// profile after the deadzone plus the keyboard profile. Returns true.
bool get_n64_input(int player, std::uint16_t* buttons, float* x, float* y, float deadzone);

} // namespace profiles
} // namespace tolvakinput
