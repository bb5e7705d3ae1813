// What the controller callbacks, the game hooks and the save-state owner of
// the game-input glue share: reads of the game's fixed locations (their
// addresses are jorvo/game_records/game_addresses.hpp's; records behind pointers are
// reached through jorvo::GuestRecord), the menus the glue recognises and the
// per-player state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "jorvo/game_records/game_records.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::modern_input {

inline constexpr int player_count = 4;

// Menu tables and definitions the glue recognises.
inline constexpr std::uint32_t pause_table = 0x800BDB1C;
inline constexpr std::uint32_t quit_table = 0x800BD8C4;
inline constexpr std::uint32_t quit_definition = 0x800BD9F0;

// How far into RDRAM a record may start so that the fields read fit.
inline constexpr std::uint32_t menu_object_limit_contexts = 0x7FFF80;
inline constexpr std::uint32_t menu_object_limit_routing = 0x7FFF82;
inline constexpr std::uint32_t menu_manager_limit = 0x7FFFCC;

// Reads of the game's fixed locations.
std::int16_t overlay_number(const std::uint8_t* rdram);
std::uint8_t demo_flag(const std::uint8_t* rdram);
// The menu object and manager when usable under the given limit.
std::optional<GuestRecord> menu_object(const std::uint8_t* rdram, std::uint32_t limit);
std::optional<GuestRecord> menu_manager(const std::uint8_t* rdram);

// Trace lines switched on by JORVO_LEVEL_TRACE (set, non-empty, not "0").
bool level_trace();

struct GameplayInputOwner {
    std::array<std::atomic<std::uint64_t>, player_count> epochs{};
    std::atomic<std::uint64_t> tick_epoch{0};
    std::atomic<std::uint8_t> mask{0};
};

struct PitchState {
    std::uint32_t actor = 0;
    std::uint64_t vi_frame = 0;
    float pitch = 0.0f;
    bool active = false;
};

struct ScopeIntent {
    std::uint64_t epoch = 0;
    std::uint8_t item = 0;
    bool latched = false;
    bool desired = false;
    // Per scoped rifle (22, 23): 0 none, 1 scope down, 2 scope up.
    std::array<std::uint8_t, 2> intents{};
};

struct AttractTracker {
    std::uint32_t mission = 0;
    bool remembered = false;
    bool restore_pending = false;
    bool frontend_seen = false;
    std::int16_t last_overlay = -1;
};

struct AtomicModernInput {
    std::atomic<float> forward{0.0f};
    std::atomic<float> strafe{0.0f};
    std::atomic<float> look_x{0.0f};
    std::atomic<float> look_y{0.0f};
    void store(const State& state);
    State load() const;
};

struct ZoomRouting {
    std::uint64_t epoch = 0;
    bool zoom_in = false;
    bool zoom_out = false;
};

// The glue's per-process state. Game threads (one at a time) own most of it;
// the atomics cross to the main and VI threads.
struct GlueState {
    std::array<AtomicModernInput, player_count> modern_inputs;
    std::array<std::atomic<std::uint8_t>, player_count> held_modern_actions{};
    std::array<std::atomic<std::uint8_t>, player_count> pending_modern_actions{};
    std::array<std::atomic<std::uint8_t>, player_count> pending_weapon_categories{};
    std::array<ZoomRouting, player_count> sniper_zoom_routing{};
    std::array<bool, player_count> keyboard_menu_accept_latches{};
    std::uint64_t pause_epoch = 0;
    bool pause_epoch_set = false;
    bool pause_accept_down = false;
    bool pause_start_down = false;
    std::atomic<bool> instant_pause_closing_requested{false};
    std::atomic<bool> surface_report_requested{false};
    bool surface_key_down = false;
    GameplayInputOwner gameplay_input_owner;
    std::atomic<std::uint64_t> last_gameplay_input_frame{0};
    std::array<PitchState, player_count> modern_pitch_states{};
    std::array<ScopeIntent, player_count> sniper_scope_intents{};
    AttractTracker attract_session;
};
GlueState& glue();

// Thread-local flags of the game thread that runs the pause hooks.
extern thread_local bool instant_pause_opening;
extern thread_local bool complete_pause_movie;

const GameServices& services();

// Action bits of the held and pending bytes.
inline constexpr std::uint8_t action_cycle_mode = 0x01;
inline constexpr std::uint8_t action_weapon = 0x02;
inline constexpr std::uint8_t action_gadget = 0x04;
inline constexpr std::uint8_t action_lighting = 0x08;
inline constexpr std::uint8_t action_zoom_in = 0x10;
inline constexpr std::uint8_t action_zoom_out = 0x20;

// The N64 button word.
namespace button {
inline constexpr std::uint16_t a = 0x8000;
inline constexpr std::uint16_t b = 0x4000;
inline constexpr std::uint16_t z = 0x2000;
inline constexpr std::uint16_t start = 0x1000;
inline constexpr std::uint16_t d_up = 0x0800;
inline constexpr std::uint16_t d_down = 0x0400;
inline constexpr std::uint16_t d_left = 0x0200;
inline constexpr std::uint16_t d_right = 0x0100;
inline constexpr std::uint16_t l = 0x0020;
inline constexpr std::uint16_t r = 0x0010;
inline constexpr std::uint16_t c_up = 0x0008;
inline constexpr std::uint16_t c_down = 0x0004;
inline constexpr std::uint16_t c_left = 0x0002;
inline constexpr std::uint16_t c_right = 0x0001;
} // namespace button

} // namespace jorvo::modern_input
