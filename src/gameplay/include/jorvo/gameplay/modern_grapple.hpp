// The modern grapple: with the grapple gadget held and the Modern Pull
// option on, the fire button shoots a cable at the surface under player 0's
// aim (at most 32 units away), the cable flies for eight ticks, then the
// player is pulled in bounded steps to a standing point beside the anchor,
// around an obstacle when the pull stalls, and is spared the landing damage
// until standing on walkable ground again. Releasing the button, the cancel
// button or any failed check ends it.
//
// The state record and the per-player flags below are the grapple's whole
// state: the input filter runs on the thread that reads the controllers,
// the game hooks on the thread that runs the player update (one guest thread
// at a time), the save-state owner while the game threads are parked.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "tolvak.h"

namespace jorvo::aim {
struct RayHit;
} // namespace jorvo::aim

namespace jorvo::grapple {

// A point or direction in game world units, y up.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The player's clearances: from the floor up to the position, and from the
// position up to the ceiling.
struct CollisionBounds {
    float below = 0.0f;
    float above = 0.0f;
};

enum class Phase : std::uint8_t {
    idle = 0,
    flight = 1,
    pull = 2,
    arrived = 3,
    landing = 4
};

inline constexpr int player_count = 4;
// The item id of the grapple gadget.
inline constexpr std::uint8_t grapple_item = 36;
// Contact triangles recorded in one pull tick.
inline constexpr std::size_t surface_capacity = 8;

// The grapple; all zero is idle.
struct State {
    std::uint64_t attachment_id = 0;
    CollisionBounds bounds;
    std::array<std::array<Vec3, 3>, surface_capacity> surface_triangles{};
    // Owner address, then the three vertex addresses in ascending order.
    std::array<std::array<std::uint32_t, 4>, surface_capacity> surface_keys{};
    std::uint32_t surface_frame = 0;
    std::uint8_t surface_count = 0;
    bool surface_overflow = false;
    Vec3 launch_start;
    Vec3 anchor;
    Vec3 normal;
    Vec3 destination;
    Vec3 cable_end;
    Vec3 origin;
    Vec3 segment_start;
    std::array<Vec3, 2> route{}; // the lift point and the cross point
    std::uint32_t player = 0;    // the owning player record, 0 when idle
    std::uint64_t epoch = 0;     // the lifecycle epoch it fired in
    float remaining = 0.0f;      // best distance to the current target so far
    float path_error = 0.0f;
    float launch_yaw = 0.0f;
    float yaw_error = 0.0f;
    std::uint32_t pull_frames = 0;
    std::uint16_t flight_frames = 0;
    std::uint16_t stall_frames = 0;
    std::uint8_t route_count = 0;
    std::uint8_t route_segment = 0;
    bool pull_verified = false;
    bool native_contact = false;
    bool step_pending = false;
    std::uint8_t phase = 0; // a Phase
};

// Game-hook threads and the save-state owner only.
extern State state;
extern std::uint64_t next_attachment_id;

extern std::atomic<std::int32_t> active_player; // -1 none
extern std::array<std::atomic<std::uint8_t>, player_count> equipped_items;
extern std::array<std::atomic<bool>, player_count> fire_held;
extern std::array<std::atomic<bool>, player_count> fire_requested;
extern std::array<std::atomic<bool>, player_count> cancel_requested;
extern std::atomic<bool> aim_anchor_available;
extern std::atomic<std::uint64_t> player_updates;
extern std::atomic<std::uint32_t> fall_protected_player;
extern std::atomic<std::uint64_t> fall_protection_epoch;

// What the grapple asks of the game-input glue, which lies above it: the
// program sets the record at start; unset entries are skipped.
struct Services {
    // Whether a surface report was asked for; clears the request.
    std::uint32_t (*take_surface_report_request)() = nullptr;
    // Every idle tick of player 0: the aim and whether it is usable.
    void (*report_aim)(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, bool usable, const float* origin,
                       const float* hit, const float* normal) = nullptr;
};
void set_services(const Services& services);

// The controller read's filter for player index `player` (after the radial
// menu's): may clear the fire and cancel bits.
void handle_input(int player, std::uint16_t& buttons);
// The player index owns the active grapple.
bool active(int player);
bool ready(int player);
bool aim_anchor_ready(int player);
std::uint64_t player_update_count();
// True while the player record is protected from landing damage.
bool consume_fall_damage_protection(std::uint32_t player);
// The renderer's world-active flag (the video-interface thread).
void publish_world_active(bool active);
bool player_collision_bounds(std::uint8_t* rdram, std::uint32_t player, CollisionBounds& out);
// Where the cable leaves the view: two units ahead, 0.36 to the side, 0.77
// down.
Vec3 watch_position(Vec3 position, Vec3 forward);
// Hides the cable.
void invalidate_presentation();
// Back to idle; the fall protection and the counters stay.
void cancel();
// The aim of the player record: origin and direction of the camera and the
// ray's hit, all zero when a record or the camera does not check out.
aim::RayHit query_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, Vec3& origin, Vec3& direction,
                      std::uint32_t& hand);
// Sends the cable line of the flight or pull to the renderer.
void publish_state_line(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player);

} // namespace jorvo::grapple

// The game's hooks are declared with the host function table in
// jorvo_tolvak.h.
