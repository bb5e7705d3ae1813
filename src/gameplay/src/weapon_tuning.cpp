// Weapon and ammunition tuning: the item table and the ammunition types
// retuned at every inventory setup from the ROM's pristine values, pickups
// that grant their own quantities, Double Watch Darts, a laser that drains a
// quarter of its cost, faster reloads of two weapons, and the save-state
// owner of the darts setting in force and the laser remainders.
#include <array>
#include <cmath>
#include <stdexcept>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo/state/codec.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::weapons {
namespace {

constexpr std::uint32_t schema = 1;
constexpr std::uint32_t darts = 34;
constexpr std::uint32_t dart_ammunition = 16;
constexpr std::uint32_t rounds_limit = 0x3FFF;
constexpr std::uint32_t player_limit = 0x7FFF90;
constexpr std::uint32_t body_limit = 0x7FFE7C;
// The last RDRAM offset of a body a saved laser record holds.
constexpr std::uint32_t saved_body_limit = 0x7FFE78;
constexpr std::uint32_t laser_body_limit = 0x7FFCE8;
static_assert(laser_body_limit <= saved_body_limit && saved_body_limit <= body_limit);
constexpr std::uint32_t laser_counter = 0x118; // the body's ammunition counter the laser draws from
constexpr std::uint32_t player_index = 0x182;  // the body's u8
constexpr std::uint32_t reload_record_limit = 0x7FFF80;
constexpr std::uint32_t reload_owner_limit = 0x7FFF90;
constexpr std::uint32_t reload_body_limit = 0x7FFF54;
constexpr std::uint32_t reload_hand_limit = 0x7FFFF0;
constexpr float reload_speed = 1.5f;

// Magazine bytes (+0x82 and +0x83) of the larger magazines.
struct Magazine {
    std::uint32_t item;
    std::uint8_t size;
};
constexpr std::array<Magazine, 5> magazines{{{9, 60}, {10, 40}, {11, 50}, {12, 50}, {13, 45}}};

struct LaserCharge {
    std::uint32_t body = 0;      // KSEG0 address of the body record, 0 for none
    std::uint32_t remainder = 0; // quarters of a laser unit, 0-3
};

struct Tuning {
    std::uint8_t double_darts = 0;
    std::array<LaserCharge, 4> laser{};
};
Tuning tuning;

std::uint32_t item_field(std::uint32_t item, std::uint32_t offset) {
    return address::item_table + address::item_record_size * item + offset;
}

// The ammunition type t's halfword k (0 or 1).
std::uint32_t ammunition_field(std::uint32_t type, std::uint32_t k) {
    return address::ammunition_types + 4 * type + 2 * k;
}

} // namespace
} // namespace jorvo::weapons

extern "C" {

// The inventory setup of the player a0: the item table and the ammunition
// types from the ROM's values, and the player's laser record started anew.
void jorvo_weapon_initialize(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapons;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const jorvo::rom::Metadata& m = *jorvo::rom::metadata();
    tuning.double_darts = jorvo::qol::settings().double_darts == 1 ? 1 : 0;
    for (const std::uint32_t item : {1u, 2u, 35u}) {
        const float doubled = 2.0f * m.weapons[item].value;
        tolvak::write_f32(rdram, item_field(item, 0x0C), doubled);
    }
    for (const Magazine& magazine : magazines) {
        tolvak::write_u8(rdram, item_field(magazine.item, 0x82), magazine.size);
        tolvak::write_u8(rdram, item_field(magazine.item, 0x83), magazine.size);
    }
    const auto dart_magazine = static_cast<std::uint8_t>(m.weapons[darts].magazine << tuning.double_darts);
    tolvak::write_u8(rdram, item_field(darts, 0x82), dart_magazine);
    tolvak::write_u8(rdram, item_field(darts, 0x83), dart_magazine);
    tolvak::write_u32(rdram, item_field(7, 0x20), 0);
    for (const std::uint32_t item : {3u, 8u}) {
        const std::uint32_t v = m.weapons[item].parameter;
        tolvak::write_u8(rdram, item_field(item, 0x36), static_cast<std::uint8_t>((2 * v + 2) / 3));
    }
    for (const std::uint32_t type : {1u, 2u}) {
        for (std::uint32_t k = 0; k < 2; k++) {
            tolvak::write_u16(rdram, ammunition_field(type, k), static_cast<std::uint16_t>(2 * m.tuning[2 * type + k]));
        }
    }
    tolvak::write_u16(rdram, ammunition_field(dart_ammunition, 1),
                      static_cast<std::uint16_t>(m.tuning[2 * dart_ammunition + 1] << tuning.double_darts));

    const auto player = jorvo::GuestRecord::within(rdram, static_cast<std::uint32_t>(ctx->r4), player_limit);
    if (!player) {
        return;
    }
    const auto body = jorvo::GuestRecord::within(rdram, player->u32(0x6C), body_limit);
    if (!body || body->u8(player_index) > 3) {
        return;
    }
    // Recorded by its KSEG0 address, the form the laser compares and a save
    // state carries, also when the player reached it through KSEG1. A body
    // past saved_body_limit lies beyond laser_body_limit too, so the laser
    // never draws from it: its record is kept as no body, which the laser
    // takes over in the same way and a save state restores.
    const std::uint32_t recorded = body->address() <= tolvak::kseg0_base + saved_body_limit ? body->address() : 0;
    tuning.laser[body->u8(player_index)] = {recorded, 0};
}

// What a weapon pickup grants as its magazine: the larger magazines' items
// their ROM magazine, so that a pickup still grants what it granted.
uint32_t jorvo_weapon_pickup_magazine(uint32_t item, uint32_t capacity) {
    using namespace jorvo::weapons;
    if ((item >= 9 && item <= 13) || item == darts) {
        return jorvo::rom::metadata()->weapons[item].magazine;
    }
    return capacity;
}

uint32_t jorvo_weapon_pickup_rounds(uint32_t item, uint32_t native) {
    using namespace jorvo::weapons;
    const std::uint32_t r = native < rounds_limit ? native : rounds_limit;
    if (item == 9 || item == 13) {
        return 2 * r;
    }
    return item == darts ? (tuning.double_darts + 1u) * r : r;
}

uint32_t jorvo_ammo_pickup_rounds(uint32_t type, uint32_t native) {
    using namespace jorvo::weapons;
    const std::uint32_t r = native < rounds_limit ? native : rounds_limit;
    if (type == 1 || type == 2) {
        return 2 * r;
    }
    return type == dart_ammunition ? (tuning.double_darts + 1u) * r : r;
}

// The laser's successful consumption: s0 (r16) the body, a1 (r5) its
// counter, s2 (r18) the native cost, which becomes a quarter of it with the
// fraction carried to the next shot.
void jorvo_laser_ammo_cost(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapons;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto s0 = static_cast<std::uint32_t>(ctx->r16);
    const auto body = jorvo::GuestRecord::within(rdram, s0, laser_body_limit);
    const auto cost = static_cast<std::uint32_t>(ctx->r18);
    if (!body || static_cast<std::uint32_t>(ctx->r5) != s0 + laser_counter || cost < 1 || cost > 127 ||
        body->u8(player_index) > 3) {
        return;
    }
    LaserCharge& charge = tuning.laser[body->u8(player_index)];
    if (charge.body != body->address()) {
        charge = {body->address(), 0};
    }
    const std::uint32_t total = charge.remainder + cost;
    charge.remainder = total & 3;
    ctx->r18 = total >> 2;
}

// The reload animation's interpreter step f0 of the weapon state record s4
// (r20): half as fast again for items 3 and 8.
void jorvo_reload_animation_step(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapons;
    using jorvo::GuestRecord;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto s4 = static_cast<std::uint32_t>(ctx->r20);
    const auto record = GuestRecord::within(rdram, s4, reload_record_limit);
    if (!record || record->u16(0x78) != 48 || record->u16(0x7A) != 5) {
        return;
    }
    const auto owner = GuestRecord::within(rdram, record->u32(0x18), reload_owner_limit);
    if (!owner) {
        return;
    }
    const auto body = GuestRecord::within(rdram, owner->u32(0x6C), reload_body_limit);
    const auto hand = GuestRecord::within(rdram, owner->u32(0x68), reload_hand_limit);
    if (!body || !hand || body->u32(0xA8) != s4) {
        return;
    }
    const std::uint8_t held = hand->u8(0x0E);
    if ((held != 3 && held != 8) || !std::isfinite(ctx->f0.fl)) {
        return;
    }
    ctx->f0.fl = ctx->f0.fl * reload_speed;
}

} // extern "C"

namespace jorvo::state {

std::vector<std::uint8_t> capture_weapons(std::uint8_t*) {
    const weapons::Tuning& t = weapons::tuning;
    Writer writer;
    writer.u32(weapons::schema);
    writer.u32(t.double_darts);
    for (const weapons::LaserCharge& charge : t.laser) {
        writer.u32(charge.body);
        writer.u32(charge.remainder);
    }
    return writer.bytes();
}

std::unique_ptr<PreparedOwner> prepare_weapons(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    const std::uint32_t version = reader.u32();
    if (version != weapons::schema) {
        throw std::runtime_error("Invalid weapon state schema");
    }
    const std::uint32_t darts = reader.u32();
    if (darts > 1) {
        throw std::runtime_error("Save-state integer or boolean is outside its field range");
    }
    weapons::Tuning t;
    t.double_darts = static_cast<std::uint8_t>(darts);
    for (weapons::LaserCharge& charge : t.laser) {
        charge.body = reader.u32();
        charge.remainder = reader.u32();
        // No body, or a KSEG0 body up to saved_body_limit into RDRAM: every
        // record the inventory setup and the laser make.
        const bool body =
            charge.body == 0 || GuestRecord::kseg0_fits(charge.body, tolvak::rdram_size - weapons::saved_body_limit, 1);
        if (charge.remainder > 3 || !body) {
            throw std::runtime_error("Invalid laser charge state");
        }
    }
    reader.finish();
    return make_owner_commit([t] { weapons::tuning = t; });
}

} // namespace jorvo::state
