/*
 * Keeps the input profiles in one table, reachable by index or by key, remembers which profile
 * each player has selected, and turns those selections into an N64 button word and stick position.
 * A profile holds two binding slots for each game input; it is appended with empty bindings and
 * filled afterwards by a reset, single edits or a file load. Functions here lock profiles_mutex
 * themselves, so those that combine several steps call the others before taking the lock. The
 * single-player selections stay at -1 until initialize_input_bindings has run.
 */
#include <algorithm>
#include <stdexcept>

#include "profile_tables.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"

namespace tolvakinput {
namespace detail {

std::mutex profiles_mutex;
ProfileTables tables;

// The caller must already hold profiles_mutex. The reference points into a vector that
// add_input_profile may reallocate, so it must not be kept after the lock is released.
InputProfile& profile_at(int profile) {
    if (profile < 0 || static_cast<std::size_t>(profile) >= tables.input_profiles.size()) {
        throw std::out_of_range("Input profile index out of range");
    }
    return tables.input_profiles[static_cast<std::size_t>(profile)];
}

} // namespace detail

namespace {

using detail::profile_at;
using detail::profiles_mutex;
using detail::tables;

// Per player: [0] selected controller profile, [1] selected keyboard
// profile; -1 for none. Guarded by profiles_mutex.
std::array<std::array<int, 2>, profiles::max_player_count> make_player_selections() {
    std::array<std::array<int, 2>, profiles::max_player_count> selections;
    for (auto& entry : selections) {
        // Each entry has to be set explicitly: zero would be a valid profile index, so a zeroed
        // table would select profile 0 for every player.
        entry = {-1, -1};
    }
    return selections;
}
std::array<std::array<int, 2>, profiles::max_player_count> players_input_profile_indices = make_player_selections();
// Both built-in indices stay -1 until initialize_input_bindings stores them; get_n64_input treats
// -1 as a profile without bindings.
int controller_sp_profile_index = -1;
int keyboard_sp_profile_index = -1;

// N64 button bits of the inputs A .. DPAD_RIGHT.
constexpr std::uint16_t n64_button_values[] = {
    0x8000, // A
    0x4000, // B
    0x2000, // Z
    0x0020, // L
    0x0010, // R
    0x1000, // START
    0x0008, // C_UP
    0x0004, // C_DOWN
    0x0002, // C_LEFT
    0x0001, // C_RIGHT
    0x0800, // DPAD_UP
    0x0400, // DPAD_DOWN
    0x0200, // DPAD_LEFT
    0x0100, // DPAD_RIGHT
};

// An enum can carry any value of its underlying type through a cast, so the range is tested before
// the value indexes a mappings array.
std::size_t checked_input(GameInput input) {
    const auto index = static_cast<std::size_t>(input);
    if (index >= game_input_count) {
        throw std::out_of_range("Game input out of range");
    }
    return index;
}

std::size_t checked_slot(int slot) {
    if (slot != 0 && slot != 1) {
        throw std::out_of_range("Binding slot out of range");
    }
    return static_cast<std::size_t>(slot);
}

// The device's numeric value indexes two-element arrays, both the custom lists and the player
// selections, so callers must run this test before they cast it.
bool valid_device(InputDevice device) { return device == InputDevice::Controller || device == InputDevice::Keyboard; }

// Takes at most the first two defaults and leaves the remaining slots empty. A list with the
// single entry {3, 0} gives {3, 0} and {0, 0}; a third default would be dropped.
std::array<InputField, 2> slots_from_defaults(const std::vector<InputField>& defaults) {
    std::array<InputField, 2> slots{};
    for (std::size_t i = 0; i < slots.size() && i < defaults.size(); ++i) {
        slots[i] = defaults[i];
    }
    return slots;
}

// Keeps the defaults of one device from being written into a profile of the other. Call it with
// the lock held, before the mappings are assigned.
void check_reset_device(const InputProfile& profile, InputDevice device) {
    if (profile.device != device) {
        throw std::invalid_argument("Input profile reset device mismatch");
    }
}

} // namespace

// Touches no shared table, so it can run before the lock is taken.
InputMappings default_mappings(InputDevice device) {
    InputMappings mappings{};
    for (std::size_t i = 0; i < game_input_count; ++i) {
        mappings[i] = slots_from_defaults(get_default_mapping_for_input(device, static_cast<GameInput>(i)));
    }
    return mappings;
}

void clear_all_mappings(int profile) {
    std::lock_guard lock(profiles_mutex);
    profile_at(profile).mappings = InputMappings{};
}

namespace profiles {

// Unlike the setters, this answers an empty binding for a bad profile, input or slot instead of
// throwing, so callers can probe freely.
InputField get_input_binding(int profile, GameInput input, std::size_t slot) {
    const auto index = static_cast<std::size_t>(input);
    if (index >= game_input_count || slot >= 2) {
        return InputField{};
    }
    std::lock_guard lock(profiles_mutex);
    if (profile < 0 || static_cast<std::size_t>(profile) >= tables.input_profiles.size()) {
        return InputField{};
    }
    return tables.input_profiles[static_cast<std::size_t>(profile)].mappings[index][slot];
}

// All three checks finish before the assignment, so a throw leaves the profile as it was.
void set_input_binding(int profile, GameInput input, int slot, InputField field) {
    std::lock_guard lock(profiles_mutex);
    InputProfile& entry = profile_at(profile);
    entry.mappings[checked_input(input)][checked_slot(slot)] = field;
}

// Empties both slots of the input; the other inputs keep their bindings.
void clear_input_binding(int profile, GameInput input) {
    std::lock_guard lock(profiles_mutex);
    InputProfile& entry = profile_at(profile);
    entry.mappings[checked_input(input)] = {};
}

// Replaces both slots, so a second binding added by hand is lost even where the default list has
// one entry.
void reset_input_binding(int profile, InputDevice device, GameInput input) {
    const auto slots = slots_from_defaults(get_default_mapping_for_input(device, input));
    std::lock_guard lock(profiles_mutex);
    InputProfile& entry = profile_at(profile);
    check_reset_device(entry, device);
    entry.mappings[checked_input(input)] = slots;
}

// Works out the complete new mappings first and stores them in one assignment under the lock. A
// keyboard profile is compared with the multiplayer keyboard profiles of the assigned players:
// with two players, the keys for players 0 and 1 are looked up. A match is emptied instead of
// given defaults.
void reset_profile_bindings(int profile, InputDevice device) {
    bool multiplayer_keyboard = false;
    if (device == InputDevice::Keyboard) {
        const unsigned assigned = players::get_number_of_assigned_players();
        for (unsigned i = 0; i < assigned && !multiplayer_keyboard; ++i) {
            // The lookup gives -1 for a missing key, so a profile argument of -1 can match here;
            // profile_at still rejects it below.
            multiplayer_keyboard =
                get_input_profile_by_key(get_mp_keyboard_profile_key(static_cast<int>(i))) == profile;
        }
    }
    // A multiplayer keyboard profile has no defaults: its player binds it.
    const InputMappings mappings = multiplayer_keyboard ? InputMappings{} : default_mappings(device);
    // Taken only now because get_input_profile_by_key locks the same non-recursive mutex; holding
    // it through the loop would deadlock.
    std::lock_guard lock(profiles_mutex);
    InputProfile& entry = profile_at(profile);
    check_reset_device(entry, device);
    entry.mappings = mappings;
}

// Finds or creates: a known key returns its existing index, and the name and custom arguments are
// then ignored. A known key with another device throws, since its bindings belong to the old
// device. New profiles start without bindings.
int add_input_profile(const std::string& key, const std::string& name, InputDevice device, bool custom) {
    if (!valid_device(device)) {
        throw std::invalid_argument("Invalid input profile device");
    }
    std::lock_guard lock(profiles_mutex);
    const auto found = tables.input_profile_key_index_map.find(key);
    if (found != tables.input_profile_key_index_map.end()) {
        if (profile_at(found->second).device != device) {
            throw std::invalid_argument("Input profile device changed");
        }
        return found->second;
    }
    // The size before the append is the new profile's index, so the first profile gets 0.
    const int index = static_cast<int>(tables.input_profiles.size());
    tables.input_profiles.push_back(InputProfile{key, name, device, InputMappings{}, custom});
    tables.input_profile_key_index_map.emplace(key, index);
    if (custom) {
        // The new index is larger than those already listed, which keeps the list ascending.
        tables.input_profile_custom_indices[static_cast<std::size_t>(device)].push_back(index);
    }
    return index;
}

// Can be called again: the adds return the existing indices, and the test below keeps a later call
// from overwriting player 0's selection. It creates the profiles but binds nothing. On empty
// tables the keyboard profile gets index 0 and the controller profile 1.
void initialize_input_bindings() {
    const int keyboard =
        add_input_profile(keyboard_sp_profile_key, keyboard_sp_profile_name, InputDevice::Keyboard, false);
    const int controller =
        add_input_profile(controller_sp_profile_key, controller_sp_profile_name, InputDevice::Controller, false);
    // The two adds above lock for themselves, so the lock can only be taken after them.
    std::lock_guard lock(profiles_mutex);
    if (keyboard_sp_profile_index < 0 || controller_sp_profile_index < 0) {
        keyboard_sp_profile_index = keyboard;
        controller_sp_profile_index = controller;
        players_input_profile_indices[0] = {controller, keyboard};
    }
}

int get_input_profile_by_key(const std::string& key) {
    std::lock_guard lock(profiles_mutex);
    const auto found = tables.input_profile_key_index_map.find(key);
    return found == tables.input_profile_key_index_map.end() ? -1 : found->second;
}

// Returns a copy, because the stored string may be replaced or moved once the lock is released.
std::string get_input_profile_key(int profile) {
    std::lock_guard lock(profiles_mutex);
    return profile_at(profile).key;
}

std::string get_input_profile_name(int profile) {
    std::lock_guard lock(profiles_mutex);
    return profile_at(profile).name;
}

InputDevice get_input_profile_device(int profile) {
    std::lock_guard lock(profiles_mutex);
    return profile_at(profile).device;
}

bool is_input_profile_custom(int profile) {
    std::lock_guard lock(profiles_mutex);
    return profile_at(profile).custom;
}

int get_input_profile_count() {
    std::lock_guard lock(profiles_mutex);
    return static_cast<int>(tables.input_profiles.size());
}

std::vector<int> get_indices_for_custom_profiles(InputDevice device) {
    if (!valid_device(device)) {
        return {};
    }
    std::lock_guard lock(profiles_mutex);
    return tables.input_profile_custom_indices[static_cast<std::size_t>(device)];
}

// A wrong player, device, profile index or a profile of the other device all give the same
// exception. The order of the tests matters: the profile is read only after its index has been
// found in range.
void set_input_profile_for_player(int player, int profile, InputDevice device) {
    std::lock_guard lock(profiles_mutex);
    const bool valid = player >= 0 && player < max_player_count && valid_device(device) && profile >= 0 &&
                       static_cast<std::size_t>(profile) < tables.input_profiles.size() &&
                       tables.input_profiles[static_cast<std::size_t>(profile)].device == device;
    if (!valid) {
        throw std::invalid_argument("Invalid player input profile");
    }
    players_input_profile_indices[static_cast<std::size_t>(player)][static_cast<std::size_t>(device)] = profile;
}

int get_input_profile_for_player(int player, InputDevice device) {
    if (player < 0 || player >= max_player_count || !valid_device(device)) {
        return -1;
    }
    std::lock_guard lock(profiles_mutex);
    return players_input_profile_indices[static_cast<std::size_t>(player)][static_cast<std::size_t>(device)];
}

int get_sp_controller_profile_index() {
    std::lock_guard lock(profiles_mutex);
    return controller_sp_profile_index;
}

int get_sp_keyboard_profile_index() {
    std::lock_guard lock(profiles_mutex);
    return keyboard_sp_profile_index;
}

// The key counts players from zero and the display name from one: player 2 gets a key ending in
// "2" and a name ending in "(Player 3)".
std::string get_mp_keyboard_profile_key(int player) { return keyboard_mp_profile_key + std::to_string(player); }

std::string get_mp_keyboard_profile_name(int player) {
    return keyboard_mp_profile_name + ("(Player " + std::to_string(player + 1) + ")");
}

// An existing profile is returned with its bindings untouched; only the creating path clears them.
int get_or_create_mp_keyboard_profile_index(int player) {
    const std::string key = get_mp_keyboard_profile_key(player);
    const int existing = get_input_profile_by_key(key);
    if (existing >= 0) {
        return existing;
    }
    const int index = add_input_profile(key, get_mp_keyboard_profile_name(player), InputDevice::Keyboard, false);
    clear_all_mappings(index);
    return index;
}

// Copies the selected mappings under the lock, then asks the live state about them without it.
// Both return paths give true and write all three outputs; a player out of range simply has two
// empty mappings.
bool get_n64_input(int player, std::uint16_t* buttons, float* x, float* y, float deadzone) {
    if (game_input_disabled()) {
        *buttons = 0;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    }
    const bool single_player = players::is_single_player_mode();
    InputMappings controller{};
    InputMappings keyboard{};
    {
        std::lock_guard lock(profiles_mutex);
        if (player >= 0 && player < max_player_count) {
            // In single-player mode any valid player number reads the built-in profiles; otherwise
            // the player's own selections apply.
            int controller_index = controller_sp_profile_index;
            int keyboard_index = keyboard_sp_profile_index;
            if (!single_player) {
                controller_index = players_input_profile_indices[static_cast<std::size_t>(player)][0];
                keyboard_index = players_input_profile_indices[static_cast<std::size_t>(player)][1];
            }
            const auto count = tables.input_profiles.size();
            // A selection of -1 fails this test and leaves the mapping empty, so that device
            // contributes no bindings.
            if (controller_index >= 0 && static_cast<std::size_t>(controller_index) < count) {
                controller = tables.input_profiles[static_cast<std::size_t>(controller_index)].mappings;
            }
            if (keyboard_index >= 0 && static_cast<std::size_t>(keyboard_index) < count) {
                keyboard = tables.input_profiles[static_cast<std::size_t>(keyboard_index)].mappings;
            }
        }
    }
    // The live state takes its own lock: read it only after releasing ours.
    std::uint16_t word = 0;
    // Both devices are ORed into one word: A held on the controller and START on the keyboard give
    // 0x8000 | 0x1000 = 0x9000.
    for (const InputMappings* mappings : {&controller, &keyboard}) {
        // The walk relies on the enum values from A to DPAD_RIGHT being contiguous and in the
        // order of n64_button_values; inserting an input between them would shift the bits.
        for (std::size_t g = static_cast<std::size_t>(GameInput::A);
             g <= static_cast<std::size_t>(GameInput::DPAD_RIGHT); ++g) {
            if (get_input_digital(player, std::span<const InputField>((*mappings)[g]))) {
                word |= n64_button_values[g - static_cast<std::size_t>(GameInput::A)];
            }
        }
    }
    // Each stick direction is a separate input, so an axis is its positive reading minus its
    // negative one: 0.75 and 0.25 give 0.5.
    const auto analog = [&](const InputMappings& mappings, GameInput input) {
        return get_input_analog(player, std::span<const InputField>(mappings[static_cast<std::size_t>(input)]));
    };
    const float controller_x = analog(controller, GameInput::X_AXIS_POS) - analog(controller, GameInput::X_AXIS_NEG);
    const float controller_y = analog(controller, GameInput::Y_AXIS_POS) - analog(controller, GameInput::Y_AXIS_NEG);
    // The deadzone acts on the controller's part alone.
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    apply_joystick_deadzone(controller_x, controller_y, &stick_x, &stick_y, deadzone);
    // The keyboard adds to the stick after the deadzone, so the sum can leave the range: 0.6 + 1.0
    // = 1.6, which the clamp brings back to 1.0.
    stick_x += analog(keyboard, GameInput::X_AXIS_POS) - analog(keyboard, GameInput::X_AXIS_NEG);
    stick_y += analog(keyboard, GameInput::Y_AXIS_POS) - analog(keyboard, GameInput::Y_AXIS_NEG);
    *buttons = word;
    *x = std::clamp(stick_x, -1.0f, 1.0f);
    *y = std::clamp(stick_y, -1.0f, 1.0f);
    return true;
}

} // namespace profiles
} // namespace tolvakinput
