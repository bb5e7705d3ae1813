// The HUD crosshair's colour and the character under a player's aim.
#include <cmath>
#include <optional>

#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/native_aim.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::crosshair {

namespace {

// Compared with the byte at 0x0E of the hand record, the item in hand.
constexpr std::uint8_t grapple_item = 36;
constexpr float aim_reach = 32.0f;

} // namespace

// Follows the player to the body and hand, then the body's word at 0x410 to the HUD record whose
// word at 0x10 is the colour. If a step fails, the old colour stays.
void update_colour(std::uint8_t* rdram, std::uint32_t player, bool grapple_ready, Target target) {
    const std::optional<GuestRecord> record = GuestRecord::within(rdram, player, 0x7FFF90);
    if (!record) {
        return;
    }
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, record->u32(0x6C), 0x7FFBEC);
    const std::optional<GuestRecord> hand = GuestRecord::within(rdram, record->u32(0x68), 0x7FFFF0);
    if (!body || !hand) {
        return;
    }
    const std::optional<GuestRecord> hud = GuestRecord::within(rdram, body->u32(0x410), 0x7FFFEC);
    if (!hud) {
        return;
    }
    std::uint32_t colour = white;
    if (hand->u8(0x0E) != grapple_item) {
        // With another item in hand the target alone decides, and grapple_ready is not used.
        colour = target == Target::enemy ? red : target == Target::friendly ? green : white;
    } else if ((hand->u16(0x0C) & 1) != 0) {
        // While bit 0 of this word is set, the grapple leaves the colour as it was instead of
        // setting white.
        return;
    } else {
        colour = grapple_ready ? green : red;
    }
    hud->set_u32(0x10, colour);
}

// Casts a ray from the player's camera, 32 units long, and sorts the character it meets. A failed
// read or an unsuitable hit gives none, which update_colour shows as white.
Target npc_under_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player) {
    if (rdram == nullptr || ctx == nullptr) {
        return Target::none;
    }
    render::NativeCamera camera;
    if (!render::read_native_camera(rdram, ctx, player, camera)) {
        return Target::none;
    }
    const std::optional<GuestRecord> record = GuestRecord::within(rdram, player, 0x7FFF90);
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, record ? record->u32(0x6C) : 0, 0x7FFFFC);
    if (!body) {
        return Target::none;
    }
    const aim::RayHit hit = aim::cast_ray(rdram, ctx, player, {camera.origin[0], camera.origin[1], camera.origin[2]},
                                          {camera.direction[0], camera.direction[1], camera.direction[2]}, aim_reach, 1,
                                          0, camera.room, body->u32(0));
    const std::optional<GuestRecord> actor = GuestRecord::within(rdram, hit.actor, 0x7FFF80);
    if (hit.kind != 2 || !actor) {
        return Target::none;
    }
    const float health = actor->f32(0x74);
    // Characters of another type and those without health left give none, so a body on the ground
    // does not colour the crosshair.
    if (actor->u16(0x78) != 1 || !std::isfinite(health) || !(health > 0.0f)) {
        return Target::none;
    }
    const std::optional<GuestRecord> profile = GuestRecord::within(rdram, actor->u32(0x6C), 0x7FFF74);
    if (!profile) {
        return Target::none;
    }
    // Bits 21 to 24 form a number from 0 to 15. A word of 0x00200000 gives 1, an enemy; 0x00400000
    // gives 2 and 0x00600000 gives 3, both friendly.
    switch ((profile->u32(0x88) >> 21) & 0xF) {
    case 1: return Target::enemy;
    case 2:
    case 3: return Target::friendly;
    default: return Target::none;
    }
}

} // namespace jorvo::crosshair
