// The aim ray: the game's line-of-sight routine run from the host below the
// caller's stack, with everything it may change put back.
#include "jorvo/gameplay/native_aim.hpp"

#include <cmath>
#include <optional>

#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::aim {

namespace {

constexpr std::uint32_t line_of_sight = 0x800158A4;
constexpr std::uint32_t hit_object_word = 0x80108F84;
constexpr std::uint32_t hit_actor_word = 0x80108788;
// Word offset in the player record. The 0x7FFFDC limit used for that record below is 0x800000 less
// 0x24, which leaves room for this word and its four bytes.
constexpr std::uint32_t player_room = 0x20;
constexpr std::uint32_t object_owner = 0x50;
constexpr std::uint32_t object_flags_byte = 0x48;
constexpr std::uint32_t actor_owner = 0x5C;
// A normal no longer than this is not divided by its length, so hit.normal then keeps its default.
constexpr float shortest_normal = 0.0001f;

// The bytes under the caller's stack pointer that the call uses.
constexpr std::uint32_t below_stack = 0x330;

} // namespace

// Validates the input, lays the arguments out below the caller's stack, runs the routine on the
// caller's own context and copies the result out before restoring that context. Each early return
// happens before guest memory or the context is touched, and hands back a default RayHit.
RayHit cast_ray(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, grapple::Vec3 origin,
                grapple::Vec3 direction, float distance, std::uint32_t flag, std::uint32_t ninth, std::uint32_t room,
                std::uint32_t seventh) {
    RayHit hit;
    if (rdram == nullptr || ctx == nullptr || !std::isfinite(distance) || !(distance > 0.0f)) {
        return hit;
    }
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    const std::optional<GuestRecord> below = GuestRecord::at(rdram, sp - below_stack, below_stack);
    const std::optional<GuestRecord> player_record = GuestRecord::within(rdram, player, 0x7FFFDC);
    if (!below || !player_record) {
        return hit;
    }
    // Room 0 means the player's own room; the address is checked after this choice, so both
    // sources pass the same test.
    if (room == 0) {
        room = player_record->u32(player_room);
    }
    if (!GuestRecord::within(rdram, room, 0x7FFFA4, 1)) {
        return hit;
    }
    // The direction is not normalised, so its length scales the reach: direction (0, 0, 2) with
    // distance 10 ends 20 units away. The finite check on the end point also catches a NaN or
    // infinity in the origin or direction.
    const float end[3] = {origin.x + direction.x * distance, origin.y + direction.y * distance,
                          origin.z + direction.z * distance};
    if (!std::isfinite(end[0]) || !std::isfinite(end[1]) || !std::isfinite(end[2])) {
        return hit;
    }

    // The routine runs on the caller's registers and may overwrite the two global hit words, so
    // all of these are copied first and put back at the end.
    const tolvak_context saved = *ctx;
    const std::uint32_t saved_object = tolvak::read_u32(rdram, hit_object_word);
    const std::uint32_t saved_actor = tolvak::read_u32(rdram, hit_actor_word);

    // Below the caller's stack: the two points, the 32-byte hit record, the
    // kind word, then the routine's frame with its stack arguments (offsets
    // into `below`, which ends at the stack pointer).
    const std::uint32_t start_at = below_stack - 0x58;
    const std::uint32_t end_at = below_stack - 0x48;
    const std::uint32_t record = below_stack - 0x38;
    const std::uint32_t kind_at = below_stack - 0x18;
    // The frame starts at offset 0x2B0 of `below`. Its five stack arguments fill 0x2C0 to 0x2D3,
    // just short of the start point at 0x2D8, and the routine has the 0x2B0 bytes beneath for its
    // own use.
    const std::uint32_t frame = below_stack - 0x80;
    // Guest registers are 64 bits wide and hold 32-bit addresses sign-extended, as MIPS expects.
    const auto guest = [&](std::uint32_t offset) { return tolvak::sign_extend(below->address() + offset); };
    const float start[3] = {origin.x, origin.y, origin.z};
    for (std::uint32_t i = 0; i < 3; ++i) {
        below->set_f32(start_at + 4 * i, start[i]);
        below->set_f32(end_at + 4 * i, end[i]);
    }
    // Cleared so that fields the routine leaves unwritten read as zero, not as old stack contents.
    for (std::uint32_t offset = 0; offset < 0x20; offset += 4) {
        below->set_u32(record + offset, 0);
    }
    below->set_u32(kind_at, 0);
    // Arguments five to nine. The MIPS convention passes the first four in r4 to r7 and still
    // reserves 16 bytes for them, hence the 0x10 offset.
    const std::uint32_t arguments[5] = {below->address() + kind_at, 0, seventh, flag, ninth};
    for (std::uint32_t i = 0; i < 5; ++i) {
        below->set_u32(frame + 0x10 + 4 * i, arguments[i]);
    }
    ctx->r29 = guest(frame);
    ctx->r4 = guest(start_at);
    ctx->r5 = guest(end_at);
    ctx->r6 = tolvak::sign_extend(room);
    ctx->r7 = guest(record);
    get_function(static_cast<std::int32_t>(line_of_sight))(rdram, ctx);

    // A nonzero return value forces kind 0; the kind word counts only when the routine returns
    // zero.
    hit.kind = static_cast<std::uint32_t>(ctx->r2) == 0 ? below->u32(kind_at) : 0;
    float normal[3];
    float length = 0.0f;
    for (std::uint32_t i = 0; i < 3; ++i) {
        hit.position[i] = below->f32(record + 4 * i);
        normal[i] = below->f32(record + 0x10 + 4 * i);
        length += normal[i] * normal[i];
    }
    length = std::sqrt(length);
    if (std::isfinite(length) && length > shortest_normal) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            hit.normal[i] = normal[i] / length;
        }
    }
    hit.surface = below->u32(record + 0x1C);
    // Both words must be read before they are restored below, or the result would describe an
    // earlier hit.
    hit.object = tolvak::read_u32(rdram, hit_object_word);
    hit.actor = tolvak::read_u32(rdram, hit_actor_word);
    hit.object_hit = hit.kind == 1;
    const std::optional<GuestRecord> object = GuestRecord::within(rdram, hit.object, 0x7FFFAC);
    const std::optional<GuestRecord> actor = GuestRecord::within(rdram, hit.actor, 0x7FFF9C);
    // The object supplies the owner only for kind 1 with a readable record; otherwise a readable
    // actor record does.
    if (hit.kind == 1 && object) {
        hit.owner = object->u32(object_owner);
        hit.object_flags = object->u8(object_flags_byte);
    } else if (actor) {
        hit.owner = actor->u32(actor_owner);
    }

    tolvak::write_u32(rdram, hit_object_word, saved_object);
    tolvak::write_u32(rdram, hit_actor_word, saved_actor);
    *ctx = saved;
    return hit;
}

} // namespace jorvo::aim
