// What the controller callbacks, the game hooks and the save-state owner of
// the game-input glue share: the game's fixed locations, the one checked way
// to reach a guest record through a pointer, and the per-player state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "jorvo/input_glue.hpp"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::modern_input {

inline constexpr int player_count = 4;

// Fixed locations of the supported release.
namespace address {
inline constexpr std::uint32_t overlay_number = 0x80117386;  // s16: > 1 a level
inline constexpr std::uint32_t demo_flag = 0x800CEEB0;       // u8: attract demo
inline constexpr std::uint32_t menu_object = 0x80102F2C;     // pointer
inline constexpr std::uint32_t menu_manager = 0x80109BB0;    // pointer
inline constexpr std::uint32_t menu_ready = 0x801002AC;      // u8 (trace)
inline constexpr std::uint32_t menu_blocked = 0x80102EDD;    // u8 (trace)
inline constexpr std::uint32_t menu_input_code = 0x800BFC32; // u16 (trace)
inline constexpr std::uint32_t selection_latch = 0x80100910; // u16 (trace)
inline constexpr std::uint32_t look_yaw = 0x800E1A1C;        // float
inline constexpr std::uint32_t scope_hold = 0x801150C4;      // u8 + 160 x player
inline constexpr std::uint32_t active_mission = 0x800BFF08;  // pointer
inline constexpr std::uint32_t mission_selection = 0x800BD9B8;
inline constexpr std::uint32_t saved_mission = 0x80102EE4;
inline constexpr std::uint32_t menu_owner = 0x800BD691;      // u8
inline constexpr std::uint32_t menu_any_player = 0x800BD690; // u8
inline constexpr std::uint32_t game_buttons = 0x8010D430;    // u16 current, +2 pressed
inline constexpr std::uint32_t game_stick = 0x8010D434;      // s16 x, +2 y
inline constexpr std::uint32_t raw_pad = 0x800E0778;         // u16 buttons, +2 x, +3 y
inline constexpr std::uint32_t control_layout = 0x80115091;  // u8 + 160 x player
inline constexpr std::uint32_t menu_entries = 0x80115094;    // u8 + 160 x player + 2 x action
inline constexpr std::uint32_t player_stride = 160;
} // namespace address

// Menu tables and definitions the glue recognises.
inline constexpr std::uint32_t pause_table = 0x800BDB1C;
inline constexpr std::uint32_t quit_table = 0x800BD8C4;
inline constexpr std::uint32_t quit_definition = 0x800BD9F0;

// How far into RDRAM a record may start so that the fields read fit.
inline constexpr std::uint32_t menu_object_limit_contexts = 0x7FFF80;
inline constexpr std::uint32_t menu_object_limit_routing = 0x7FFF82;
inline constexpr std::uint32_t menu_manager_limit = 0x7FFFCC;

// A guest record reached through a pointer taken from game memory or a
// register. It exists only when the pointer is a KSEG0 or KSEG1 address whose
// RDRAM offset leaves room for size bytes; every access stays inside them.
class GuestRecord {
public:
    static std::optional<GuestRecord> at(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size);
    // With the limit form of the rule: the offset is at most max_offset.
    static std::optional<GuestRecord> within(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t max_offset);

    std::uint32_t address() const { return address_; }
    std::uint32_t u32(std::uint32_t offset) const;
    std::uint16_t u16(std::uint32_t offset) const;
    std::int16_t s16(std::uint32_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint8_t u8(std::uint32_t offset) const;
    float f32(std::uint32_t offset) const;
    void set_u32(std::uint32_t offset, std::uint32_t value) const;
    void set_u16(std::uint32_t offset, std::uint16_t value) const;
    void set_u8(std::uint32_t offset, std::uint8_t value) const;
    void set_f32(std::uint32_t offset, float value) const;

private:
    GuestRecord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
            : rdram_(rdram), address_(address), size_(size) {}
    bool fits(std::uint32_t offset, std::uint32_t width) const { return offset <= size_ && width <= size_ - offset; }
    std::uint8_t* rdram_;
    std::uint32_t address_; // the KSEG0 form
    std::uint32_t size_;
};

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
