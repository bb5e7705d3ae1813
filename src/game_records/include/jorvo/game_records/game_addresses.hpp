// The supported release's fixed guest addresses that host code reads and
// writes, named once here. Widths and meanings are the game's; the demo
// cartridge's level lays its records at the same addresses (demo/level.h).
// A new address goes here, in the group of what it belongs to, with its
// width; a record reached through a pointer is read with GuestRecord.
#pragma once

#include <cstdint>

namespace jorvo::address {

// Game state words.
inline constexpr std::uint32_t overlay_number = 0x80117386; // s16: the loaded level overlay; > 1 a level
inline constexpr std::uint32_t demo_flag = 0x800CEEB0;      // u8: non-zero while the attract demo plays
inline constexpr std::uint32_t multiplayer = 0x80102ED8;    // u32: non-zero in multiplayer matches
inline constexpr std::uint32_t difficulty = 0x80102EE8;     // u8: 2 the hardest
inline constexpr std::uint32_t menu_object = 0x80102F2C;    // pointer: the shown menu, 0 none
inline constexpr std::uint32_t menu_manager = 0x80109BB0;   // pointer
inline constexpr std::uint32_t look_yaw = 0x800E1A1C;       // float: the look-yaw input of this tick

// Players, their bodies and cameras: word tables of four, one per player.
inline constexpr std::uint32_t players = 0x8010A500; // pointer + 4 x player: the player record
inline constexpr std::uint32_t cameras = 0x80109688; // pointer + 4 x player: the camera record
inline constexpr std::uint32_t bodies = 0x80102CD0;  // pointer + 4 x player: the body (HUD) record
// pointer + 4 x player: the camera record of the player's viewport, the root
// of its UI traversal (+0x04 the first UI node, +0x100 the view flags).
inline constexpr std::uint32_t viewport_cameras = 0x80109E88;

// The per-player settings records, 160 bytes a player: +2 x action the menu
// bindings, +0x24 movement bits, +0x30 the scope hold, +0x3A interaction bits.
inline constexpr std::uint32_t player_settings = 0x80115094;
inline constexpr std::uint32_t player_settings_stride = 160;
inline constexpr std::uint32_t scope_hold = player_settings + 0x30; // u8 + 160 x player
inline constexpr std::uint32_t control_layout = 0x80115091;         // u8 + 160 x player (trace)
inline constexpr std::uint32_t auto_aim_setting = 0x80115089;       // u8 + 160 x player: the game's auto-aim

// Game data of the main section.
inline constexpr std::uint32_t item_table = 0x800C469C; // 59 records of 232 bytes
inline constexpr std::uint32_t item_record_size = 232;
inline constexpr std::uint32_t item_count = 59;
inline constexpr std::uint32_t inventory_items = 0x800C4480; // 16-byte records: +6 the weapon slot
inline constexpr std::uint32_t inventory_item_size = 16;
inline constexpr std::uint32_t ammunition_types = 0x800C7C14; // 17 records of two halfwords

// Missions and menus.
inline constexpr std::uint32_t active_mission = 0x800BFF08;    // pointer
inline constexpr std::uint32_t mission_selection = 0x800BD9B8; // u8 (trace)
inline constexpr std::uint32_t saved_mission = 0x80102EE4;     // u32 (trace)
inline constexpr std::uint32_t menu_owner = 0x800BD691;        // u8: the player who controls the menus
inline constexpr std::uint32_t menu_any_player = 0x800BD690;   // u8: every player controls the menus
inline constexpr std::uint32_t menu_ready = 0x801002AC;        // u8 (trace)
inline constexpr std::uint32_t menu_blocked = 0x80102EDD;      // u8 (trace)
inline constexpr std::uint32_t menu_input_code = 0x800BFC32;   // u16 (trace)
inline constexpr std::uint32_t selection_latch = 0x80100910;   // u16 (trace)
// The options menu's row that opens the Cheats tab: u16 type, +4 the row's
// callback.
inline constexpr std::uint32_t options_entry = 0x800B5B7C;
// The pause menu's handler words (a menu manager's word at +0x0C while it
// shows the pause screen).
inline constexpr std::uint32_t pause_menu_handler = 0x800BDB1C;
inline constexpr std::uint32_t pause_menu_handler_alternate = 0x800BDBF8;

// The game's cheat flags, 0 or 1.
inline constexpr std::uint32_t cheat_invulnerability = 0x80112F68; // u32
inline constexpr std::uint32_t cheat_all_weapons = 0x80112F6C;     // u8
inline constexpr std::uint32_t cheat_all_gadgets = 0x80112F6D;     // u8
inline constexpr std::uint32_t cheat_all_missions = 0x80112F6E;    // u8

// The mission's objectives: their number and the table of 8-byte entries
// (s16 number, u16 status, u16 text resource).
inline constexpr std::uint32_t objective_count = 0x800E1608; // u16
inline constexpr std::uint32_t objective_table = 0x800BFF04; // pointer

// The simulation clock: u64 values, high word first, in CPU-counter ticks
// (time) or steps.
inline constexpr std::uint32_t simulation_period = 0x80108F88;
inline constexpr std::uint32_t simulation_time = 0x80115320;
inline constexpr std::uint32_t simulation_steps = 0x80109DD8;

// The controller as the game latched it (trace).
inline constexpr std::uint32_t game_buttons = 0x8010D430; // u16 current, +2 newly pressed
inline constexpr std::uint32_t game_stick = 0x8010D434;   // s16 x, +2 y
inline constexpr std::uint32_t raw_pad = 0x800E0778;      // u16 buttons, +2 x, +3 y (s8)

} // namespace jorvo::address
