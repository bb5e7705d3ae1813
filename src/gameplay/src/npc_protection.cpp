// Invincible friendly characters: friendly characters and civilians take no
// damage from hits or damage updates while the option is on in
// single-player play; a sleeping dart still puts them to sleep.
#include <cmath>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::npc_protection {

namespace {

constexpr std::uint32_t watch_darts = 34;
constexpr std::uint32_t sleep_flag = 0x800;
constexpr std::uint32_t asleep = 0x100;
// The bits that survive, not those removed: ANDing with it clears 0x440001E2, which includes
// `asleep`.
constexpr std::uint32_t cleared_on_protection = 0xBBFFFE1D;

// A protected character's actor and body records.
struct Protected {
    std::optional<GuestRecord> actor;
    std::optional<GuestRecord> body;
    // Both records are needed, because filtering damage writes to the actor and to the body.
    explicit operator bool() const { return actor && body; }
};

// The character's records when it is a protected character; none otherwise.
Protected protected_character(std::uint8_t* rdram, std::uint32_t actor_pointer) {
    if (rdram == nullptr || qol::settings().invincible_npcs == 0 ||
        tolvak::read_u32(rdram, address::multiplayer) != 0) {
        return {};
    }
    const std::optional<GuestRecord> actor = GuestRecord::within(rdram, actor_pointer, 0x7FFF80);
    if (!actor || actor->u16(0x78) != 1) {
        return {};
    }
    const std::optional<GuestRecord> body = GuestRecord::within(rdram, actor->u32(0x6C), 0x7FFF74);
    // Zero, negative or non-finite health gives no protection, so a character that is already dead
    // is left to the game.
    const float health = actor->f32(0x74);
    if (!body || !std::isfinite(health) || !(health > 0.0f)) {
        return {};
    }
    // The class sits in bits 21 to 24: 0x00600000 gives 3. Classes 2 and 3 are the protected ones.
    const std::uint32_t character_class = (body->u32(0x88) >> 21) & 0xF;
    if (character_class != 2 && character_class != 3) {
        return {};
    }
    return {actor, body};
}

} // namespace

} // namespace jorvo::npc_protection

extern "C" {

std::uint32_t jorvo_npc_is_protected(std::uint8_t* rdram, std::uint32_t actor) {
    return jorvo::npc_protection::protected_character(rdram, actor) ? 1 : 0;
}

// Removes pending damage from a protected character. Returns 0 with nothing written when it is not
// protected, 1 when the damage was dropped, and 2 when it was dropped but sleep was kept.
std::uint32_t jorvo_npc_filter_damage(std::uint8_t* rdram, std::uint32_t actor) {
    using namespace jorvo::npc_protection;
    const Protected character = protected_character(rdram, actor);
    if (!character) {
        return 0;
    }
    const std::uint32_t flags = character.actor->u32(0x60);
    std::uint32_t kept = flags & cleared_on_protection;
    character.body->set_u32(0x60, 0);
    std::uint32_t answer = 1;
    // Tests the original flags because the mask has already removed `asleep` from `kept`. Flags
    // 0x105 become 0x005, or 0x105 again when the body names the darts.
    if ((flags & asleep) != 0 && character.body->u32(0x64) == watch_darts) {
        kept |= asleep;
        answer = 2;
    }
    character.actor->set_u32(0x60, kept);
    return answer;
}

// Decides before the hit and changes no records: 0 for an unprotected character, 1 for an ordinary
// projectile, 2 for a sleeping dart.
std::uint32_t jorvo_npc_projectile_policy(std::uint8_t* rdram, std::uint32_t actor, std::uint32_t projectile) {
    using namespace jorvo::npc_protection;
    using jorvo::GuestRecord;
    if (!protected_character(rdram, actor)) {
        return 0;
    }
    if (const std::optional<GuestRecord> shot = GuestRecord::within(rdram, projectile, 0x7FFFD0)) {
        const std::optional<GuestRecord> source = GuestRecord::within(rdram, shot->u32(0x2C), 0x7FFF98);
        // The top bit of the item halfword is ignored, so 0x8022 still counts as item 34. The
        // sleep flag must be set as well.
        if (source && (source->u16(0) & 0x7FFF) == watch_darts && (source->u32(0x64) & sleep_flag) != 0) {
            return 2;
        }
    }
    // A projectile or source record that cannot be read is treated as ordinary, so protection
    // holds.
    return 1;
}

} // extern "C"
