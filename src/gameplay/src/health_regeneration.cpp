// Regenerating health and its save-state owner.
#include "jorvo/health_regeneration.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "jorvo/game_addresses.hpp"
#include "jorvo/gameplay.hpp"
#include "jorvo/qol.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/guest_memory.hpp"

namespace jorvo::health {

namespace {

constexpr std::uint32_t schema = 1;
constexpr std::uint32_t section_size = 36;
constexpr float healing = 1.0f / 3.0f;

// The recovery of the single player; all zero when there is none.
struct Recovery {
    std::uint32_t actor = 0;
    std::uint32_t body = 0;
    std::uint64_t epoch = 0;
    float health = 0.0f;
    float armour = 0.0f;
    std::uint32_t count = 0;
    bool damaged = false;
};
Recovery recovery;

float read_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void write_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

// A 4-byte aligned KSEG0 or KSEG1 record with `size` bytes before the end
// of RDRAM.
bool record(std::uint32_t pointer, std::uint32_t size) {
    return pointer % 4 == 0 && pointer >= 0x80000000u && pointer <= 0x80800000u - size && pointer < 0xC0000000u;
}

// The single player's actor and body while the rule may act; 0 otherwise.
struct Player {
    std::uint32_t actor = 0;
    std::uint32_t body = 0;
};
Player single_player(const std::uint8_t* rdram) {
    if (rdram == nullptr || qol::settings().health_regeneration == 0 ||
        tolvak::read_u32(rdram, address::multiplayer) != 0) {
        return {};
    }
    const std::uint32_t actor = tolvak::read_u32(rdram, address::players);
    if (!record(actor, 0x84) || tolvak::read_u16(rdram, actor + 0x78) != 2) {
        return {};
    }
    const std::uint32_t body = tolvak::read_u32(rdram, actor + 0x6C);
    if (!record(body, 0x184) || tolvak::read_u8(rdram, body + 0x182) != 0) {
        return {};
    }
    return {actor, body};
}

} // namespace

void begin_tick(std::uint8_t* rdram) {
    const Player player = single_player(rdram);
    if (player.actor == 0) {
        recovery = {};
        return;
    }
    const float health = read_float(rdram, player.actor + 0x74);
    const float armour = read_float(rdram, player.body + 0x60);
    const std::uint64_t epoch = qol::lifecycle_epoch();
    if (recovery.actor != player.actor || recovery.body != player.body || recovery.epoch != epoch) {
        recovery = {player.actor, player.body, epoch, health, armour, 0, false};
    }
    if (!recovery.damaged) {
        recovery.damaged = recovery.health > health || recovery.armour > armour;
    }
}

void finish_tick(std::uint8_t* rdram, bool live) {
    const Player player = single_player(rdram);
    if (!live || player.actor == 0 || recovery.actor != player.actor || recovery.body != player.body ||
        recovery.epoch != qol::lifecycle_epoch()) {
        recovery = {};
        return;
    }
    float health = read_float(rdram, player.actor + 0x74);
    const float armour = read_float(rdram, player.body + 0x60);
    if (!std::isfinite(health) || !std::isfinite(armour) || !(health > 0.0f) ||
        tolvak::read_u16(rdram, player.actor + 0x7A) == 0) {
        recovery = {};
        return;
    }
    if (recovery.damaged || recovery.health > health || recovery.armour > armour) {
        recovery.count = 0;
    } else if (recovery.count < quiet_ticks) {
        recovery.count += 1;
    } else if (health < full_health) {
        health = std::fmin(health + healing, full_health);
        write_float(rdram, player.actor + 0x74, health);
    }
    recovery.damaged = false;
    recovery.health = health;
    recovery.armour = armour;
}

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
    const auto within = [](std::uint32_t pointer, std::uint32_t last) {
        return pointer == 0 || (pointer >= 0x80000000u && pointer <= last);
    };
    if (!within(r.actor, 0x807FFF7C) || !within(r.body, 0x807FFE7C) || !std::isfinite(r.health) ||
        !std::isfinite(r.armour) || r.count > health::quiet_ticks) {
        throw std::runtime_error("Invalid health recovery state");
    }
    r.damaged = damaged != 0;
    return make_owner_commit([r]() mutable {
        r.epoch = qol::lifecycle_epoch();
        health::recovery = r;
    });
}

} // namespace jorvo::state

extern "C" void jorvo_regeneration_damage(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::health::damage(rdram, static_cast<std::uint32_t>(ctx->r18));
}
