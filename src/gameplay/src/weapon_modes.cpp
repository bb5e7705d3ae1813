// Weapon modes: with Remember Weapon Modes on, a weapon comes back in the
// mode it was last used in and keeps it when it runs out of ammunition;
// and a weapon slot that two inventory entries share stays owned while one
// of them remains.
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/game_records.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::weapon_modes {
namespace {

using modern_input::weapon_family;

constexpr std::uint32_t last_item = 58;
constexpr std::uint32_t body_size = 0x410;
constexpr std::uint32_t player_index = 0x182; // the body's u8
constexpr std::uint32_t inventory = 0x13A;    // the body's 29 halfwords: kind << 8 | inventory item
constexpr std::uint32_t inventory_entries = 29;
constexpr std::uint32_t owned = 0x1FC; // the body's + 8 x slot: u8 owned, +2 u8 remembered mode

bool remember() { return qol::settings().remember_weapon_modes == 1; }

std::uint32_t slot_field(std::uint32_t slot, std::uint32_t offset) { return owned + 8 * slot + offset; }

// The weapon slot of inventory item k (game data, read as it stands).
std::uint32_t slot_of(const std::uint8_t* rdram, std::uint32_t k) {
    return tolvak::read_u16(rdram, address::inventory_items + address::inventory_item_size * k + 6);
}

} // namespace
} // namespace jorvo::weapon_modes

extern "C" {

// The weapon state machine's entry, a0 (r4) the player: an incoming weapon
// becomes the variant of its family the body last used.
void jorvo_restore_weapon_mode(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapon_modes;
    using jorvo::GuestRecord;
    if (rdram == nullptr || ctx == nullptr || !remember()) {
        return;
    }
    const auto player = GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r4), 0x70);
    if (!player) {
        return;
    }
    const auto body = GuestRecord::at(rdram, player->u32(0x6C), body_size);
    const auto hand = GuestRecord::at(rdram, player->u32(0x68), 0x14);
    if (!body || !hand || body->u8(player_index) > 3) {
        return;
    }
    const std::uint8_t incoming = hand->u8(0x0F);
    if (incoming > last_item || incoming == hand->u8(0x0E)) {
        return;
    }
    const std::uint8_t family = weapon_family(incoming);
    if (body->u8(slot_field(family, 0)) == 0) {
        return;
    }
    const std::uint32_t target = family + body->u8(slot_field(family, 2));
    if (target <= last_item && weapon_family(static_cast<std::uint8_t>(target)) == family) {
        hand->set_u8(0x0F, static_cast<std::uint8_t>(target));
    }
}

// The weapon scans' fallback, s4 (r20) the body and s0 (r16) the item run
// out of ammunition: the game's reset of the item's remembered mode, which
// the option keeps from happening.
void jorvo_weapon_mode_fallback(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapon_modes;
    if (rdram == nullptr || ctx == nullptr || remember()) {
        return;
    }
    const auto body = jorvo::GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r20), body_size);
    const auto item = static_cast<std::uint32_t>(ctx->r16);
    if (!body || item > last_item || weapon_family(static_cast<std::uint8_t>(item)) != item) {
        return;
    }
    body->set_u8(slot_field(item, 2), 0);
}

// The item removal, a0 (r4) the body and a1's (r5) low byte the inventory
// item removed: its weapon slot stays owned while another entry of the
// inventory uses it. The slot comes from game data, so only a slot of the
// item table (0-58) is used.
void jorvo_preserve_shared_equipment(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::weapon_modes;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto body = jorvo::GuestRecord::kseg0(rdram, static_cast<std::uint32_t>(ctx->r4), body_size);
    const std::uint32_t removed = static_cast<std::uint32_t>(ctx->r5) & 0xFF;
    if (!body || removed < 1 || removed > 28) {
        return;
    }
    const std::uint32_t slot = slot_of(rdram, removed);
    if (slot > last_item) {
        return;
    }
    for (std::uint32_t i = 0; i < inventory_entries; i++) {
        const std::uint16_t entry = body->u16(inventory + 2 * i);
        const std::uint32_t item = entry & 0xFF;
        if (entry >> 8 == 1 && item >= 1 && item <= 28 && slot_of(rdram, item) == slot) {
            body->set_u8(slot_field(slot, 0), 1);
            return;
        }
    }
}

} // extern "C"
