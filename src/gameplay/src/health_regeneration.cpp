// Regenerating health and its save-state owner.
#include "jorvo/gameplay/health_regeneration.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::health {

namespace {

constexpr std::uint32_t schema = 1;
constexpr std::uint32_t section_size = 36;
// Added once per healing tick, so three ticks restore about one point.
constexpr float healing = 1.0f / 3.0f;

// The recovery of the single player; all zero when there is none.
struct Recovery {
    // Actor, body and epoch together say whose readings are kept below; when one of them changes,
    // the readings no longer apply.
    std::uint32_t actor = 0;
    std::uint32_t body = 0;
    std::uint64_t epoch = 0;
    float health = 0.0f;
    float armour = 0.0f;
    // Ticks without damage, held at quiet_ticks. If that were 3, ticks one to three would count
    // and the fourth would be the first to heal.
    std::uint32_t count = 0;
    bool damaged = false;
};
Recovery recovery;

// The player character's actor record and its body record. The game keeps
// both in KSEG0; a pointer of any other segment is not followed.
constexpr std::uint32_t actor_size = 0x84;
constexpr std::uint32_t body_size = 0x184;

// The single player's actor and body while the rule may act.
struct Player {
    std::optional<GuestRecord> actor;
    std::optional<GuestRecord> body;
};
// Follows the players word to the actor, then the actor's word at 0x6C to the body. Either both
// records are returned or neither, so callers test the actor alone before using the body.
Player single_player(std::uint8_t* rdram) {
    if (rdram == nullptr || qol::settings().health_regeneration == 0 ||
        tolvak::read_u32(rdram, address::multiplayer) != 0) {
        return {};
    }
    const std::optional<GuestRecord> actor =
        GuestRecord::kseg0(rdram, tolvak::read_u32(rdram, address::players), actor_size);
    if (!actor || actor->u16(0x78) != 2) {
        return {};
    }
    const std::optional<GuestRecord> body = GuestRecord::kseg0(rdram, actor->u32(0x6C), body_size);
    if (!body || body->u8(0x182) != 0) {
        return {};
    }
    return {actor, body};
}

} // namespace

// Compares the present values with those finish_tick left, so a loss between two ticks counts as
// damage. It only sets the mark; finish_tick acts on it.
void begin_tick(std::uint8_t* rdram) {
    const Player player = single_player(rdram);
    if (!player.actor) {
        recovery = {};
        return;
    }
    const float health = player.actor->f32(0x74);
    const float armour = player.body->f32(0x60);
    const std::uint64_t epoch = qol::lifecycle_epoch();
    // A new character or lifecycle starts from its own current values. Otherwise a lower health
    // than the previous character's would look like a hit.
    if (recovery.actor != player.actor->address() || recovery.body != player.body->address() ||
        recovery.epoch != epoch) {
        recovery = {player.actor->address(), player.body->address(), epoch, health, armour, 0, false};
    }
    // A mark already set by damage stays, even if the values show no loss.
    if (!recovery.damaged) {
        recovery.damaged = recovery.health > health || recovery.armour > armour;
    }
}

// Settles the tick: restarts the wait, counts one quiet tick or heals. A tick that is not live, or
// a character other than the one begin_tick saw, clears the recovery, and the wait starts over.
void finish_tick(std::uint8_t* rdram, bool live) {
    const Player player = single_player(rdram);
    if (!live || !player.actor || recovery.actor != player.actor->address() ||
        recovery.body != player.body->address() || recovery.epoch != qol::lifecycle_epoch()) {
        recovery = {};
        return;
    }
    float health = player.actor->f32(0x74);
    const float armour = player.body->f32(0x60);
    // Tested before the healing step, so a character at zero health is not brought back and a NaN
    // is not written to the guest.
    if (!std::isfinite(health) || !std::isfinite(armour) || !(health > 0.0f) || player.actor->u16(0x7A) == 0) {
        recovery = {};
        return;
    }
    if (recovery.damaged || recovery.health > health || recovery.armour > armour) {
        recovery.count = 0;
    } else if (recovery.count < quiet_ticks) {
        recovery.count += 1;
    } else if (health < full_health) {
        // The cap makes the last step shorter: from 0.1 below full, health ends at full_health.
        health = std::fmin(health + healing, full_health);
        player.actor->set_f32(0x74, health);
    }
    recovery.damaged = false;
    // The healed value is kept, not the one read. With the older value, a loss of 0.2 right after
    // a gain of a third would still look like a rise.
    recovery.health = health;
    recovery.armour = armour;
}

// Catches hits the comparisons miss, such as health lost and regained within one tick. The zero
// test keeps a null actor from matching an empty recovery.
void damage(std::uint8_t*, std::uint32_t actor) {
    if (recovery.actor != 0 && actor == recovery.actor) {
        recovery.damaged = true;
    }
}

} // namespace jorvo::health

namespace jorvo::state {

std::vector<std::uint8_t> capture_health(std::uint8_t*) {
    const health::Recovery& r = health::recovery;
    Writer writer;
    writer.u32(health::schema);
    writer.u32(r.actor);
    writer.u32(r.body);
    writer.u64(r.epoch);
    writer.scalar(r.health);
    writer.scalar(r.armour);
    writer.u32(r.count);
    writer.u32(r.damaged ? 1 : 0);
    return writer.bytes();
}

std::unique_ptr<PreparedOwner> prepare_health(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    const std::uint32_t version = reader.u32();
    health::Recovery r;
    r.actor = reader.u32();
    r.body = reader.u32();
    r.epoch = reader.u64();
    r.health = reader.scalar<float>();
    r.armour = reader.scalar<float>();
    r.count = reader.u32();
    const std::uint32_t damaged = reader.u32();
    if (version != health::schema) {
        throw std::runtime_error("Invalid health state schema");
    }
    if (damaged > 1) {
        throw std::runtime_error("Save-state integer or boolean is outside its field range");
    }
    reader.finish();
    const auto none_or_record = [](std::uint32_t pointer, std::uint32_t size) {
        return pointer == 0 || GuestRecord::kseg0_fits(pointer, size, 1);
    };
    // Zero pointers pass because an empty recovery is also saved. The count may equal quiet_ticks,
    // the value it holds while healing.
    if (!none_or_record(r.actor, health::actor_size) || !none_or_record(r.body, health::body_size) ||
        !std::isfinite(r.health) || !std::isfinite(r.armour) || r.count > health::quiet_ticks) {
        throw std::runtime_error("Invalid health recovery state");
    }
    r.damaged = damaged != 0;
    // The current epoch is put in at commit time. With the saved one, the next begin_tick could
    // find a mismatch and discard the restored wait; mutable lets the lambda change its own copy.
    return make_owner_commit([r]() mutable {
        r.epoch = qol::lifecycle_epoch();
        health::recovery = r;
    });
}

} // namespace jorvo::state

extern "C" void jorvo_regeneration_damage(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::health::damage(rdram, static_cast<std::uint32_t>(ctx->r18));
}
