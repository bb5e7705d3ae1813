// The aim ray: the game's line-of-sight routine run from the host below the
// caller's stack, with everything it may change put back.
#include "jorvo/native_aim.hpp"

#include <cmath>
#include <cstring>

#include "jorvo_tolvak.h"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::aim {

namespace {

constexpr std::uint32_t line_of_sight = 0x800158A4;
constexpr std::uint32_t hit_object_word = 0x80108F84;
constexpr std::uint32_t hit_actor_word = 0x80108788;
constexpr std::uint32_t player_room = 0x20;
constexpr std::uint32_t object_owner = 0x50;
constexpr std::uint32_t object_flags_byte = 0x48;
constexpr std::uint32_t actor_owner = 0x5C;
constexpr float shortest_normal = 0.0001f;

// A cached or uncached view of RDRAM whose low 29 bits are at most `limit`.
bool valid(std::uint32_t pointer, std::uint32_t limit) {
    const std::uint32_t segment = pointer >> 29;
    return (segment == 4 || segment == 5) && (pointer & 0x1FFFFFFFu) <= limit;
}

std::uint32_t kseg0(std::uint32_t pointer) { return (pointer & 0x1FFFFFFFu) | tolvak::guest_base_address; }

void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

RayHit cast_ray(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, grapple::Vec3 origin,
                grapple::Vec3 direction, float distance, std::uint32_t flag, std::uint32_t ninth, std::uint32_t room,
                std::uint32_t seventh) {
    RayHit hit;
    if (rdram == nullptr || ctx == nullptr || !std::isfinite(distance) || !(distance > 0.0f)) {
        return hit;
    }
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    if (!valid(sp - 0x330, 0x7FFCD0) || !valid(player, 0x7FFFDC)) {
        return hit;
    }
    if (room == 0) {
        room = tolvak::read_u32(rdram, kseg0(player) + player_room);
    }
    if (!valid(room, 0x7FFFA4)) {
        return hit;
    }
    const float end[3] = {origin.x + direction.x * distance, origin.y + direction.y * distance,
                          origin.z + direction.z * distance};
    if (!std::isfinite(end[0]) || !std::isfinite(end[1]) || !std::isfinite(end[2])) {
        return hit;
    }

    const tolvak_context saved = *ctx;
    const std::uint32_t saved_object = tolvak::read_u32(rdram, hit_object_word);
    const std::uint32_t saved_actor = tolvak::read_u32(rdram, hit_actor_word);

    // Below the caller's stack: the two points, the 32-byte hit record, the
    // kind word, then the routine's frame with its stack arguments.
    const std::uint32_t stack = kseg0(sp);
    const std::uint32_t start_at = stack - 0x58;
    const std::uint32_t end_at = stack - 0x48;
    const std::uint32_t record = stack - 0x38;
    const std::uint32_t kind_at = stack - 0x18;
    const float start[3] = {origin.x, origin.y, origin.z};
    for (std::uint32_t i = 0; i < 3; ++i) {
        put_float(rdram, start_at + 4 * i, start[i]);
        put_float(rdram, end_at + 4 * i, end[i]);
    }
    for (std::uint32_t offset = 0; offset < 0x20; offset += 4) {
        tolvak::write_u32(rdram, record + offset, 0);
    }
    tolvak::write_u32(rdram, kind_at, 0);
    const std::uint32_t frame = stack - 0x80;
    const std::uint32_t arguments[5] = {kind_at, 0, seventh, flag, ninth};
    for (std::uint32_t i = 0; i < 5; ++i) {
        tolvak::write_u32(rdram, frame + 0x10 + 4 * i, arguments[i]);
    }
    ctx->r29 = tolvak::sign_extend(frame);
    ctx->r4 = tolvak::sign_extend(start_at);
    ctx->r5 = tolvak::sign_extend(end_at);
    ctx->r6 = tolvak::sign_extend(room);
    ctx->r7 = tolvak::sign_extend(record);
    get_function(static_cast<std::int32_t>(line_of_sight))(rdram, ctx);

    hit.kind = static_cast<std::uint32_t>(ctx->r2) == 0 ? tolvak::read_u32(rdram, kind_at) : 0;
    float normal[3];
    float length = 0.0f;
    for (std::uint32_t i = 0; i < 3; ++i) {
        hit.position[i] = get_float(rdram, record + 4 * i);
        normal[i] = get_float(rdram, record + 0x10 + 4 * i);
        length += normal[i] * normal[i];
    }
    length = std::sqrt(length);
    if (std::isfinite(length) && length > shortest_normal) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            hit.normal[i] = normal[i] / length;
        }
    }
    hit.surface = tolvak::read_u32(rdram, record + 0x1C);
    hit.object = tolvak::read_u32(rdram, hit_object_word);
    hit.actor = tolvak::read_u32(rdram, hit_actor_word);
    hit.object_hit = hit.kind == 1;
    if (hit.kind == 1 && valid(hit.object, 0x7FFFAC) && hit.object % 4 == 0) {
        hit.owner = tolvak::read_u32(rdram, kseg0(hit.object) + object_owner);
        hit.object_flags = tolvak::read_u8(rdram, kseg0(hit.object) + object_flags_byte);
    } else if (valid(hit.actor, 0x7FFF9C) && hit.actor % 4 == 0) {
        hit.owner = tolvak::read_u32(rdram, kseg0(hit.actor) + actor_owner);
    }

    tolvak::write_u32(rdram, hit_object_word, saved_object);
    tolvak::write_u32(rdram, hit_actor_word, saved_actor);
    *ctx = saved;
    return hit;
}

} // namespace jorvo::aim
