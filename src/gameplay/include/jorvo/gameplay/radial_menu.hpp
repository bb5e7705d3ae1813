// The radial weapon and gadget menu's state: one state machine per player,
// run on every controller read of gameplay. Holding the weapon-cycle or
// gadget-cycle button opens a ring of the player's weapons or gadgets, the
// stick (or player 0's pointer) picks a slot, and the release equips it; a
// short press still cycles. What the player chose waits as an epoch-tagged
// request for the game's own equipment routines to take.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tolvak.h"

namespace jorvo::native {
class Queries;
}

namespace jorvo::radial {

inline constexpr int player_count = 4;
// The item id meaning none (no held item known, no remembered gadget, no
// item under the pointer).
inline constexpr std::uint8_t no_item = 255;
// The last item of the gadget ring.
inline constexpr std::uint8_t last_gadget = 56;

// One player's menu.
struct MenuState {
    std::uint16_t weapon_hold_frames = 12; // updates the button is held before the ring opens
    std::uint16_t weapon_held_frames = 0;
    bool weapon_down = false;
    bool weapon_opened = false;
    std::uint16_t gadget_hold_frames = 12;
    std::uint16_t gadget_held_frames = 0;
    bool gadget_down = false;
    bool gadget_opened = false;
    std::uint64_t open_epoch = 0;
    std::uint64_t weapons = 0; // the published masks as this update saw them
    std::uint64_t gadgets = 0;
    std::uint64_t pending_weapon = 0; // requests: lifecycle epoch << 8 | item, 0 none
    std::uint64_t pending_gadget = 0;
    std::uint64_t pending_special = 0;
    std::uint8_t selected_gadget = no_item; // the remembered gadget
    std::uint64_t selected_gadget_epoch = 0;
    bool previous_toggle = false;
    std::int32_t selection = -1; // the published slot, -1 the centre
    std::uint32_t session = 0;
    std::int32_t aim_selection = -1;
    float last_direction[2] = {0.0f, 0.0f};
    std::uint64_t last_pointer = 0;
    bool pointer_owner = false; // the pointer, not the stick, owns the selection
    std::uint8_t previous_shortcuts = 0;
    bool open = false;
    bool gadget_mode = false; // the open ring is the gadget ring
};

// The players' menus; game threads only (one runs at a time).
extern std::array<MenuState, player_count> players;

// Written by the game hooks, read by the menu and the view: each player's
// weapon and gadget masks (bit = item id) and equipment word (bits 0-7 the
// held item, 255 unknown; bit 8 the scope is up; bit 9 the item zooms).
extern std::array<std::atomic<std::uint64_t>, player_count> published_weapons;
extern std::array<std::atomic<std::uint64_t>, player_count> published_gadgets;
extern std::array<std::atomic<std::uint16_t>, player_count> published_equipment;
// Written by every player's inventory sync (one game thread at a time), read
// by the view: the possession count of items 0 to 54, and for the special
// items 55 and 56 whether they are owned.
inline constexpr std::size_t resource_count = 57;
extern std::array<std::atomic<std::uint8_t>, resource_count> published_resource;
// The items' printable names, NUL-terminated (empty when the game has no
// text); a name is complete before its bit of named_items is set, and never
// changes afterwards.
inline constexpr std::size_t name_size = 40;
extern std::array<std::array<char, name_size>, resource_count> item_names;
extern std::atomic<std::uint64_t> named_items;
// What the view draws: the player whose menu is shown (-1 none; written
// last), its ring, slot and session.
extern std::atomic<std::int32_t> shown_player;
extern std::atomic<bool> shown_gadget;
extern std::atomic<std::int32_t> shown_selection;
extern std::atomic<std::uint32_t> shown_session;
// Player 0's pointer as the view saw it: bits 32-63 the session, 8-31 a
// motion count (0 until the mouse moved in that session), 0-7 the item
// under the pointer (255 none).
extern std::atomic<std::uint64_t> published_pointer;
// Numbers the menu sessions; the first is 1.
extern std::atomic<std::uint32_t> next_pointer_session;

// The request of an item in the current lifecycle epoch; 0 when the epoch is
// 0 or does not fit in 56 bits.
std::uint64_t request(std::uint8_t item);

// What one controller read did to a player's menu.
struct InputResult {
    bool captured = false;       // the menu was open: look input is withheld
    bool toggle_claimed = false; // the toggle went to a special item
    std::uint16_t suppressed_buttons = 0;
    std::uint8_t actions = 0; // modern action bits: 2 the weapon cycle, 4 the gadget cycle
};

// One controller read of a player: the weapon and gadget buttons, the
// special toggle, the watch shortcuts (bit 0 laser, 1 grapple, 2 dart),
// cancel, the selection direction (y down) and the mouse-wheel steps.
InputResult update_input(int player, bool weapon_held, bool gadget_held, bool toggle, std::uint8_t shortcuts,
                         bool cancel, float x, float y, int wheel);
// Closes the menu and forgets every transient input; the hold thresholds and
// the remembered gadget stay.
void clear(int player);
bool active(int player);
// Bit n: the player owns item n.
std::uint64_t weapon_mask(int player);
struct EquipmentContext {
    std::uint8_t item = no_item;
    bool scope_active = false;
    bool zoom_capable = false;
};
EquipmentContext equipment_context(int player);
// The published equipment word (0xFFFFFFFF for a player index out of range).
std::uint32_t current_item(int player);
// The remembered gadget (0xFFFFFFFF for a player index out of range).
std::uint32_t selected_gadget(int player);
bool scoped(int player);
// The unit direction (y down) of the item's slot on the player's ring, as
// the view places it; false when the item is not on the ring.
bool direction_for_weapon(int player, std::uint8_t item, float& x, float& y);
bool direction_for_gadget(int player, std::uint8_t item, float& x, float& y);

// Whether the body may select the weapon now: no weapon-slot gadget, at
// most item 38, carried, a selectable weapon in the item table and with
// ammunition by the game's own test.
bool live_weapon_selectable(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t body, std::uint8_t item);
// Loads the item's name through the game's text service, once a process.
void load_item_name(std::uint8_t* rdram, native::Queries& queries, std::uint8_t item);

} // namespace jorvo::radial
