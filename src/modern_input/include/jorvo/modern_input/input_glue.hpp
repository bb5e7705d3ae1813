// The game-input glue: the OS layer's controller callbacks, the game screens
// the input reads from guest memory, the modern input published for the
// game's hooks, and what the main thread and the VI thread share with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/state/owner.hpp"
#include "kavrun/input.hpp"
#include "tolvak.h"
#include "tolvakinput/input_types.hpp"

// The input callback of one N64 channel: the button word and the stick
// (-1 to 1); false reports no controller data for the channel.
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);
// What is plugged into the channel.
kavrun::input::ConnectedDeviceInfo connected_device(int port);
// True while the game's quit confirmation is the active screen; false for
// null.
bool quit_confirmation_active(const std::uint8_t* rdram);

namespace jorvo::modern_input {

// The modern input of one player: movement (+1 ahead, +1 right) and look.
struct State {
    float forward = 0.0f;
    float strafe = 0.0f;
    float look_x = 0.0f;
    float look_y = 0.0f;
};
// The State the last controller read published for a player (0 to 3).
State modern_state(int player);

// Set by the game's init hook at every game start; null before.
extern std::atomic<std::uint8_t*> runtime_rdram;
// The VI callback counts retraces here.
extern std::atomic<std::uint64_t> modern_vi_frame;
// The graphics update: the controller that owns the Steam Deck's physical
// face buttons (-1 none) and their presses while the quit confirmation shows.
extern std::atomic<int> deck_controller_instance;
extern std::atomic<bool> deck_face_a_requested;
extern std::atomic<bool> deck_face_b_requested;

// The gameplay mapping is on: no menu shows, a gameplay tick of the current
// lifecycle marked a player, a level runs and no attract demo plays.
bool gameplay_mapping_active(const std::uint8_t* rdram);

struct PauseMenuContext {
    bool in_level = false;
    bool menu_open = false;
    bool pause_first_mode = false;
    std::uint8_t selection = 0;
};
PauseMenuContext pause_menu_context(const std::uint8_t* rdram);

// One binding slot of the input in the built-in keyboard or controller
// profile is pressed for the player.
bool modern_input_active(int player, tolvakinput::GameInput input);

// What the glue asks of the gameplay enhancements, the native render
// integration, the UI runtime and the audio output. The program fills the
// record at start with those subsystems' services; tests install fakes.
struct GameServices {
    qol::Settings (*qol_settings)() = nullptr;
    std::uint64_t (*lifecycle_epoch)() = nullptr;
    std::uint64_t (*inventory_epoch)() = nullptr;
    void (*notify_lifecycle)(qol::LifecycleEvent event) = nullptr;
    float (*deadzone)() = nullptr;
    look::Settings (*look_settings)() = nullptr;
    void (*sync_auto_aim)(std::uint8_t* rdram) = nullptr;
    radial::InputResult (*radial_update_input)(int player, bool weapon_held, bool gadget_held, bool toggle,
                                               std::uint8_t shortcuts, bool cancel, float x, float y,
                                               int wheel) = nullptr;
    void (*radial_clear)(int player) = nullptr;
    bool (*radial_active)(int player) = nullptr;
    std::uint64_t (*weapon_mask)(int player) = nullptr;
    radial::EquipmentContext (*equipment_context)(int player) = nullptr;
    void (*grapple_handle_input)(int player, std::uint16_t& buttons) = nullptr;
    bool (*grapple_active)(int player) = nullptr;
    void (*objectives_update_input)(bool live, bool pressed, std::uint64_t epoch) = nullptr;
    void (*objectives_publish)(std::uint8_t* rdram, tolvak_context* ctx, bool live) = nullptr;
    // Publishes the record as jorvo::sprint::InputPublication does when it
    // goes.
    void (*sprint_publish)(const sprint::InputPublication& publication) = nullptr;
    void (*sprint_begin_tick)() = nullptr;
    void (*health_begin_tick)(std::uint8_t* rdram) = nullptr;
    void (*health_finish_tick)(std::uint8_t* rdram, bool live) = nullptr;
    void (*vision_battery_publish)(std::uint8_t* rdram, bool live) = nullptr;
    void (*begin_impact_tick)() = nullptr;
    void (*profile_world_context)(bool active) = nullptr;
    void (*ladder_exit_pose)(std::uint8_t* rdram, tolvak_context* ctx) = nullptr;
    std::vector<std::uint8_t> (*capture_radial)() = nullptr;
    std::unique_ptr<state::PreparedOwner> (*prepare_radial)(std::span<const std::uint8_t> bytes) = nullptr;
    void (*ui_begin)(std::uint8_t* rdram, std::uint32_t root, bool widescreen, bool other, bool expand) = nullptr;
    // The UI's active input is a game controller.
    bool (*ui_controller_active)() = nullptr;
    bool (*ui_capturing_mouse)() = nullptr;
    void (*set_audio_phase)(std::uint32_t phase) = nullptr;
};
// Replaces the record; every entry must be set. Called before the game
// starts.
void set_game_services(const GameServices& services);

} // namespace jorvo::modern_input

namespace jorvo::state {
// The input's save-state section: the look-pitch integrators, the scope
// intents, the attract tracker, the instant-pause flags and the radial menu.
std::vector<std::uint8_t> capture_input(const std::uint8_t* rdram);
// Validates a section without touching live state; throws std::runtime_error
// with the reason. The commit applies it.
std::unique_ptr<PreparedOwner> prepare_input(std::span<const std::uint8_t> payload);
} // namespace jorvo::state

extern "C" {
// Whether a surface report was asked for (F14 on the keyboard); clears the
// request.
std::uint32_t jorvo_take_surface_report_request(void);
// The grapple's aim at every idle tick of player 0; the glue does nothing
// with it.
void jorvo_report_grapple_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, bool usable,
                              const float* origin, const float* hit, const float* normal);
}
