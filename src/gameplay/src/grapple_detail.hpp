/*
 * Turns raw guest pointers into bounded records and supplies the numbers and vector helpers the
 * grapple works with. A pointer goes through record together with one of the Extent limits; the
 * answer is empty or a GuestRecord, from which read_vec and the field offsets take their values.
 * The functions are inline and the constants constexpr, so several source files can include them
 * without duplicate definitions.
 */
#pragma once

// What the grapple's files share: the guest records it reads with their
// bounds, the state machine's constants and the vector arithmetic.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"

namespace jorvo::grapple::detail {

// Buttons of the N64 controller word.
constexpr std::uint16_t fire_button = 0x2000;   // Z
constexpr std::uint16_t cancel_button = 0x4000; // B

// The records the grapple reads: the highest RDRAM offset it accepts for
// each and the bytes it reads from there (a record must also fit in RDRAM
// whole).
struct Extent {
    // This bounds the start of the record and does not replace the size check: player_limit allows
    // a start at 0x7FFF94, and 0x7C bytes from there would end at 0x800010, past 8 MB.
    std::uint32_t max_offset;
    std::uint32_t size;
};
constexpr Extent player_limit{0x7FFF94, 0x7C};
// The last byte read is body_index: 0x7FFE7D + 0x182 is 0x7FFFFF, the final byte of 8 MB.
constexpr Extent body_limit{0x7FFE7D, 0x183};
constexpr Extent hand_bounds_limit{0x7FFFC4, 0x3C};
// The size ends with the field it is for: one byte at 0x0E needs 0x0F bytes, and the two-byte
// support word at 0x0C needs 0x0E. Reading a later field needs a larger extent.
constexpr Extent hand_item_limit{0x7FFFF0, 0x0F};
constexpr Extent hand_aim_limit{0x7FFF7C, 0x04};
constexpr Extent hand_support_limit{0x7FFFF2, 0x0E};
constexpr Extent hand_node_limit{0x7FFFF8, 0x04};
constexpr Extent floor_limit{0x7FFFBC, 0x44};
constexpr Extent ceiling_limit{0x7FFF50, 0xB0};
constexpr Extent room_limit{0x7FFFA4, 0x04};
constexpr Extent object_limit{0x7FFFAC, 84};
constexpr Extent node_limit{0x7FFF7C, 0x84};
constexpr Extent surface_stack_limit{0x7FFD68, 0x198};
constexpr Extent collision_stack_limit{0x7FFFB0, 0x4C};
constexpr Extent owner_limit{0x7FFFA0, 0x60};
constexpr Extent vertex_limit{0x7FFFF4, 0x0C};
constexpr Extent actor_limit{0x7FFF80, 0x80};

// Player record fields.
constexpr std::uint32_t player_room = 0x20;
constexpr std::uint32_t player_position = 0x24;
constexpr std::uint32_t player_pitch = 0x3C;
constexpr std::uint32_t player_yaw = 0x40;
constexpr std::uint32_t player_hand = 0x68;
constexpr std::uint32_t player_body = 0x6C;
constexpr std::uint32_t player_health = 0x74;
constexpr std::uint32_t player_flags = 0x78;
constexpr std::uint32_t body_index = 0x182;
constexpr std::uint32_t hand_floor = 0x00;
constexpr std::uint32_t hand_ceiling = 0x04;
constexpr std::uint32_t hand_support = 0x0C;
constexpr std::uint16_t walkable_support = 0x0008;
constexpr std::uint32_t hand_item = 0x0E;
constexpr std::uint32_t hand_stand_height = 0x38;

// Game words printed in the diagnostic lines.
constexpr std::uint32_t mission_text = 0x800BFF0C;  // u16
constexpr std::uint32_t contact_actor = 0x80108788; // u32
constexpr std::uint32_t contact_word = 0x80108404;  // u32

// The state machine's constants.
constexpr float aim_range = 32.0f;
constexpr float shortest_aim = 0.1f;
constexpr std::uint32_t flight_ticks = 8;
constexpr float pull_speed = 0.21f;
constexpr float look_ahead = 0.21f;
constexpr float progress_margin = 0.001f;
constexpr float verified_distance = 0.05f;
constexpr float arrival_distance = 0.1f;
constexpr float contact_distance = 0.65f;
constexpr float contact_error = 0.55f;
constexpr float straight_error = 0.1f;
constexpr std::uint16_t blocked_after = 29;
constexpr std::uint16_t recovery_after = 2;
constexpr std::uint16_t contact_stall = 2;
constexpr float player_radius = 0.55f;
constexpr float clearance_margin = 0.1f;
constexpr float degenerate = 0.0001f;
constexpr float wall_normal_y = 0.75f;
constexpr std::uint32_t path_report_tick = 20;
constexpr std::uint32_t owner_anchor_bit = 0x200;
// Tested in the owner's word at 0x5C. This bit asks for the matrix from the stack frame, the next
// for the owner's offset; with both set, the matrix comes first.
constexpr std::uint32_t local_vertices = 0x01000000;
constexpr std::uint32_t offset_vertices = 0x00800000;

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order of arguments sets the direction: cross of x and y gives z, and swapping them gives
// minus z.
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
inline bool usable_length(float l) { return std::isfinite(l) && l > degenerate; }
inline Vec3 from(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

// Two steps can refuse: within tests the start and alignment, then at takes the record with its
// size. Callers must test the result before using it.
inline std::optional<GuestRecord> record(std::uint8_t* rdram, std::uint32_t pointer, Extent extent,
                                         std::uint32_t alignment = 4) {
    if (!GuestRecord::within(rdram, pointer, extent.max_offset, alignment)) {
        return std::nullopt;
    }
    return GuestRecord::at(rdram, pointer, extent.size, alignment);
}

// The record must cover offset + 12 bytes; vertex_limit holds exactly one vector at offset 0.
inline Vec3 read_vec(const GuestRecord& r, std::uint32_t offset) {
    return {r.f32(offset), r.f32(offset + 4), r.f32(offset + 8)};
}

// The collision traces run whenever the variable is present.
inline bool collision_trace_enabled() {
    // The environment is read on the first call only, so a later change has no effect. The value
    // is not looked at: 0 turns the trace on too.
    static const bool on = std::getenv("JORVO_LEVEL_TRACE") != nullptr;
    return on;
}

} // namespace jorvo::grapple::detail
