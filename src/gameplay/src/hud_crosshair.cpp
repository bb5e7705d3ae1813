// The HUD crosshair's colour and the character under a player's aim.
#include <cmath>
#include <cstring>

#include "jorvo/native_aim.hpp"
#include "jorvo/native_render.hpp"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::crosshair {

namespace {

constexpr std::uint8_t grapple_item = 36;
constexpr float aim_reach = 32.0f;

// A cached or uncached view of RDRAM whose low 29 bits are at most `limit`;
// the address to read it at.
bool valid(std::uint32_t pointer, std::uint32_t limit) {
    const std::uint32_t segment = pointer >> 29;
    return (segment == 4 || segment == 5) && (pointer & 0x1FFFFFFFu) <= limit;
}

std::uint32_t at(std::uint32_t pointer) { return (pointer & 0x1FFFFFFFu) | tolvak::guest_base_address; }

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

void update_colour(std::uint8_t* rdram, std::uint32_t player, bool grapple_ready, Target target) {
    if (rdram == nullptr || !valid(player, 0x7FFF90)) {
        return;
    }
    const std::uint32_t body = tolvak::read_u32(rdram, at(player) + 0x6C);
    const std::uint32_t hand = tolvak::read_u32(rdram, at(player) + 0x68);
    if (!valid(body, 0x7FFBEC) || !valid(hand, 0x7FFFF0)) {
        return;
    }
    const std::uint32_t hud = tolvak::read_u32(rdram, at(body) + 0x410);
    if (!valid(hud, 0x7FFFEC)) {
        return;
    }
    std::uint32_t colour = white;
    if (tolvak::read_u8(rdram, at(hand) + 0x0E) != grapple_item) {
        colour = target == Target::enemy ? red : target == Target::friendly ? green : white;
    } else if ((tolvak::read_u16(rdram, at(hand) + 0x0C) & 1) != 0) {
        return;
    } else {
        colour = grapple_ready ? green : red;
    }
    tolvak::write_u32(rdram, at(hud) + 0x10, colour);
}

Target npc_under_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    if (rdram == nullptr || ctx == nullptr) {
        return Target::none;
    }
    render::NativeCamera camera;
    if (!render::read_native_camera(rdram, ctx, player, camera)) {
        return Target::none;
    }
    const std::uint32_t body = valid(player, 0x7FFF90) ? tolvak::read_u32(rdram, at(player) + 0x6C) : 0;
    if (!valid(body, 0x7FFFFC)) {
        return Target::none;
    }
    const aim::RayHit hit = aim::cast_ray(rdram, ctx, player, {camera.origin[0], camera.origin[1], camera.origin[2]},
                                          {camera.direction[0], camera.direction[1], camera.direction[2]}, aim_reach, 1,
                                          0, camera.room, tolvak::read_u32(rdram, at(body)));
    if (hit.kind != 2 || !valid(hit.actor, 0x7FFF80) || hit.actor % 4 != 0) {
        return Target::none;
    }
    const std::uint32_t actor = at(hit.actor);
    const float health = get_float(rdram, actor + 0x74);
    if (tolvak::read_u16(rdram, actor + 0x78) != 1 || !std::isfinite(health) || !(health > 0.0f)) {
        return Target::none;
    }
    const std::uint32_t profile = tolvak::read_u32(rdram, actor + 0x6C);
    if (!valid(profile, 0x7FFF74) || profile % 4 != 0) {
        return Target::none;
    }
    switch ((tolvak::read_u32(rdram, at(profile) + 0x88) >> 21) & 0xF) {
    case 1: return Target::enemy;
    case 2:
    case 3: return Target::friendly;
    default: return Target::none;
    }
}

} // namespace jorvo::crosshair
