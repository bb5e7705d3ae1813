// The player table and player assignment.
#include "tolvakinput/players.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "input_internal.hpp"
#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {

// Uses the same since_start clock that get_player_time_since_last_button_press subtracts from; the
// two must stay on one clock.
void Player::button_pressed() { last_press = since_start(); }

namespace {

// One mutex guards the whole table. The input lock, when held, is taken
// before it.
struct PlayerState {
    // Not recursive: a function that holds it must not call another function here that locks it.
    // The helpers in_list and has_room therefore take no lock and expect the caller to hold it.
    std::mutex mutex;
    // Makes get_max_number_of_players report 1 while max_players keeps its value, so the
    // configured limit shows again when the mode ends.
    bool single_player_mode = false;
    bool assignment_active = false;
    // The setters keep 1 <= min_players <= max_players <= max_player_capacity.
    unsigned min_players = 1;
    unsigned max_players = players::max_player_capacity;
    // The players in effect; the position in the vector is the player index.
    std::vector<Player> committed;
    // The players who have joined during assignment, in joining order. That order becomes the
    // player index when the list is committed.
    std::vector<Player> pending;
    // A one-shot request, raised under the lock and consumed by the next process_sdl_event call,
    // which sends the notification.
    bool close_requested = false;
};

// A function-local static is built on first use, so the table is ready even for a call made during
// static initialisation.
PlayerState& table() {
    static PlayerState state;
    return state;
}

bool in_list(int index, const std::vector<Player>& list) {
    return index >= 0 && index < static_cast<int>(players::max_player_capacity) &&
           static_cast<std::size_t>(index) < list.size();
}

bool has_room(const PlayerState& t) {
    return t.pending.size() < t.max_players && t.pending.size() < players::max_player_capacity;
}

// The joining press is stamped as the player's first press, so time since last press counts from
// joining.
Player new_player(std::int32_t controller, std::uint64_t guid_hash, bool keyboard) {
    Player player;
    player.controller = controller;
    player.controller_guid_hash = guid_hash;
    player.keyboard = keyboard;
    player.button_pressed();
    return player;
}

} // namespace

namespace players {

unsigned get_number_of_assigned_players() {
    std::lock_guard lock(table().mutex);
    return static_cast<unsigned>(table().committed.size());
}

unsigned get_max_number_of_players() {
    std::lock_guard lock(table().mutex);
    return table().single_player_mode ? 1u : table().max_players;
}

bool is_single_player_mode() {
    std::lock_guard lock(table().mutex);
    return table().single_player_mode;
}

// Only the change from single-player to multiplayer triggers the purge. The decision is made under
// the lock, but the purge runs after its release so that the table mutex is not held during
// profile work.
void set_single_player_mode(bool single_player) {
    bool purge = false;
    {
        std::lock_guard lock(table().mutex);
        purge = table().single_player_mode && !single_player;
        table().single_player_mode = single_player;
    }
    if (purge) {
        purge_deferred_controller_profiles();
    }
}

void set_min_number_of_players(unsigned n) {
    std::lock_guard lock(table().mutex);
    if (n < 1 || n > table().max_players) {
        throw std::invalid_argument("Invalid minimum player count");
    }
    table().min_players = n;
}

void set_max_number_of_players(unsigned n) {
    std::lock_guard lock(table().mutex);
    if (n < table().min_players || n > max_player_capacity) {
        throw std::invalid_argument("Invalid maximum player count");
    }
    table().max_players = n;
}

// Sets both limits in one step, which the single setters cannot always do: going from 1..1 to
// 2..4, set_min_number_of_players(2) would throw until the maximum was raised. Players already in
// the lists are not trimmed.
void set_player_count_range(unsigned min, unsigned max) {
    if (min < 1 || min > max || max > max_player_capacity) {
        throw std::invalid_argument("Invalid player count range");
    }
    std::lock_guard lock(table().mutex);
    table().min_players = min;
    table().max_players = max;
}

// Returns a copy, so the result stays usable after the lock is released but does not follow later
// changes. An index outside the list gives a default Player.
Player get_player(int index, bool pending) {
    std::lock_guard lock(table().mutex);
    const std::vector<Player>& list = pending ? table().pending : table().committed;
    return in_list(index, list) ? list[static_cast<std::size_t>(index)] : Player{};
}

bool get_player_is_assigned(int index, bool pending) {
    std::lock_guard lock(table().mutex);
    return in_list(index, pending ? table().pending : table().committed);
}

bool has_enough_players_assigned() {
    std::lock_guard lock(table().mutex);
    return table().committed.size() >= table().min_players;
}

// A controller takes precedence over the keyboard flag. A player with neither, such as one whose
// controller was detached, gets the value 2.
InputDevice get_player_input_device(int index, bool pending) {
    const Player player = get_player(index, pending);
    if (player.controller >= 0) {
        return InputDevice::Controller;
    }
    return player.keyboard ? InputDevice::Keyboard : static_cast<InputDevice>(2);
}

// The player keeps the slot and the controller_guid_hash; only the instance id is reset to -1.
// attach_controller needs that hash to give the slot back.
void detach_controller(SDL_GameController* controller) {
    if (controller == nullptr) {
        return;
    }
    const SDL_JoystickID id = instance_id_of(controller);
    std::lock_guard lock(table().mutex);
    for (std::vector<Player>* list : {&table().committed, &table().pending}) {
        for (Player& player : *list) {
            if (player.controller == id) {
                player.controller = -1;
            }
        }
    }
}

// Matches by hash because SDL gives a reconnected controller a new instance id.
void attach_controller(SDL_GameController* controller) {
    if (controller == nullptr) {
        return;
    }
    const SDL_JoystickID id = instance_id_of(controller);
    const std::uint64_t hash = profiles::get_guid_from_sdl_controller(controller).hash;
    std::lock_guard lock(table().mutex);
    for (std::vector<Player>* list : {&table().committed, &table().pending}) {
        for (Player& player : *list) {
            if (player.controller < 0 && player.controller_guid_hash == hash) {
                player.controller = id;
                // Leaves only the inner loop, so at most one slot is filled in each list. If two
                // controllers with equal hashes were detached, the first to return takes the lower
                // free slot and the second takes the next.
                break;
            }
        }
    }
}

} // namespace players

namespace playerassignment {

bool is_active() {
    std::lock_guard lock(table().mutex);
    return table().assignment_active;
}

// Clears the pending list but leaves the committed players in effect until a commit. Resetting
// close_requested keeps a leftover request from closing the new session at its first event.
void start() {
    std::lock_guard lock(table().mutex);
    table().assignment_active = true;
    table().close_requested = false;
    table().pending.clear();
}

// Ends joining without a close request, so no notification follows; the pending list is kept.
void stop() {
    std::lock_guard lock(table().mutex);
    table().assignment_active = false;
}

void stop_and_close_modal() {
    std::lock_guard lock(table().mutex);
    table().assignment_active = false;
    table().close_requested = true;
}

void add_keyboard_player() {
    std::lock_guard lock(table().mutex);
    if (has_room(table())) {
        table().pending.push_back(new_player(-1, 0, true));
    }
}

bool met_assignment_requirements() {
    std::lock_guard lock(table().mutex);
    return table().pending.size() >= table().min_players;
}

// Stops blocking once the minimum has joined, even though assignment stays active and more players
// may still join.
bool is_blocking_input() {
    std::lock_guard lock(table().mutex);
    return table().assignment_active && table().pending.size() < table().min_players;
}

// The slot being filled is the one just past the joined players: with two pending, only index 2
// gives true.
bool is_player_currently_assigning(int index) {
    std::lock_guard lock(table().mutex);
    return table().assignment_active && index >= 0 && static_cast<std::size_t>(index) == table().pending.size();
}

bool was_keyboard_assigned() {
    std::lock_guard lock(table().mutex);
    for (const Player& player : table().pending) {
        if (player.keyboard) {
            return true;
        }
    }
    return false;
}

// An index with no pending player gives zero, the same as a press at this instant.
std::chrono::nanoseconds get_player_time_since_last_button_press(int index) {
    const std::chrono::nanoseconds now = since_start();
    std::lock_guard lock(table().mutex);
    if (!in_list(index, table().pending)) {
        return std::chrono::nanoseconds{0};
    }
    return now - table().pending[static_cast<std::size_t>(index)].last_press;
}

// Makes the pending players current, then gives each an input profile. If the pending count is
// outside the limits it returns with nothing changed and assignment still running.
void commit_player_assignment() {
    std::vector<Player> committed;
    {
        std::lock_guard lock(table().mutex);
        PlayerState& t = table();
        if (t.pending.size() < t.min_players || t.pending.size() > t.max_players) {
            return;
        }
        t.assignment_active = false;
        t.close_requested = true;
        t.committed = t.pending;
        // A private snapshot lets the loop below run without the table lock.
        committed = t.committed;
    }
    // The table lock is released before the input and profile locks.
    for (std::size_t j = 0; j < committed.size(); ++j) {
        const int player = static_cast<int>(j);
        if (committed[j].controller >= 0) {
            int profile = -1;
            {
                // The inner scope destroys the LockedController before the profile is set; only
                // the profile index is carried out of it.
                const LockedController locked = lock_controller(committed[j].controller, -1);
                if (locked) {
                    profile = profiles::get_controller_profile_index_from_sdl_controller(locked.get());
                }
            }
            // The index stays -1 if the controller could not be locked, and in that case no
            // profile is assigned here.
            if (profile >= 0) {
                profiles::set_input_profile_for_player(player, profile, InputDevice::Controller);
            }
        } else if (committed[j].keyboard) {
            profiles::set_input_profile_for_player(player, profiles::get_or_create_mp_keyboard_profile_index(player),
                                                   InputDevice::Keyboard);
        }
    }
}

// First delivers a waiting close request, then lets key and controller presses join players or
// refresh their last press time.
void process_sdl_event(const SDL_Event* event) {
    if (event == nullptr) {
        return;
    }
    bool close = false;
    {
        std::lock_guard lock(table().mutex);
        // Reading and clearing under one lock means each request is delivered once. The
        // notification goes out after the lock is released, so its handler can call functions here
        // that take the lock.
        close = table().close_requested;
        table().close_requested = false;
    }
    if (close) {
        ui_services().notify(InputNotice::PlayerAssignmentFinished);
        return;
    }
    if (event->type == SDL_KEYDOWN) {
        std::lock_guard lock(table().mutex);
        PlayerState& t = table();
        if (!t.assignment_active) {
            return;
        }
        const SDL_Scancode scancode = event->key.keysym.scancode;
        // Escape ends joining without committing and without raising close_requested.
        if (scancode == SDL_SCANCODE_ESCAPE) {
            t.assignment_active = false;
            return;
        }
        // The four arrow scancodes are contiguous, from RIGHT to UP, so a range test covers them.
        // They neither join a player nor refresh a press time.
        if (scancode >= SDL_SCANCODE_RIGHT && scancode <= SDL_SCANCODE_UP) {
            return;
        }
        // The keyboard counts as one player: once it has joined, further keys only refresh its
        // press time.
        for (Player& player : t.pending) {
            if (player.keyboard) {
                player.button_pressed();
                return;
            }
        }
        if (has_room(t)) {
            t.pending.push_back(new_player(-1, 0, true));
        }
    } else if (event->type == SDL_CONTROLLERBUTTONDOWN) {
        // Taken before the table mutex, in keeping with the lock order; swapping the two could
        // deadlock with a thread that already holds the input lock.
        const LockedController locked = lock_controller(event->cbutton.which, -1);
        if (!locked) {
            return;
        }
        const std::uint64_t hash = profiles::get_guid_from_sdl_controller(locked.get()).hash;
        std::lock_guard lock(table().mutex);
        PlayerState& t = table();
        if (!t.assignment_active) {
            return;
        }
        for (Player& player : t.pending) {
            // Compares instance ids and not hashes, so two controllers of the same model can join
            // as separate players.
            if (player.controller == event->cbutton.which) {
                player.button_pressed();
                return;
            }
        }
        if (has_room(t)) {
            t.pending.push_back(new_player(event->cbutton.which, hash, false));
        }
    }
}

} // namespace playerassignment
} // namespace tolvakinput
