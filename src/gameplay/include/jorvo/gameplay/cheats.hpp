// The cheats of the "Cheats" tab: a mask of six switches, four of which the
// host writes into the game's own cheat flags whenever the selection changes
// and right after each of the game's own resets of them; the options-menu
// row that opens the host's Cheats tab; and the migrations of an earlier
// release's values.
#pragma once

#include <cstdint>
#include <string>

#include "libtolvak/config.hpp"

namespace jorvo::cheats {

// The id of the cheats settings tab (cheats.json).
inline const std::string config_id = "cheats";

// The cheats as bits of the mask.
enum class Cheat : std::uint8_t {
    invulnerability = 0x01,
    all_weapons = 0x02,
    all_gadgets = 0x04,
    all_missions = 0x08,
    infinite_oxygen = 0x10,
    no_fall_damage = 0x20,
};

inline constexpr const char* invulnerability_key = "invulnerability";
inline constexpr const char* infinite_oxygen_key = "infinite_oxygen";
inline constexpr const char* no_fall_damage_key = "no_fall_damage";
inline constexpr const char* all_weapons_key = "all_weapons";
inline constexpr const char* all_gadgets_key = "all_gadgets";
inline constexpr const char* all_missions_key = "all_missions";
// The hidden marker of the fall-damage migration.
inline constexpr const char* fall_damage_migration_key = "fall_damage_migrated_v1";

// Sets the mask to 0 with the flags pending, declares the six cheats with
// their change callbacks, then the marker.
void register_settings(tolvak::config::Config& config);
// Any thread.
std::uint8_t selected_mask();
// At each game start, before the game runs: turns the options menu's stock
// row into the entry that opens the Cheats tab and writes the flags. False
// (flags still pending) with no RDRAM or a row in neither state.
bool initialize(std::uint8_t* rdram);
// Writes the flags when a change is pending, or always when forced; true
// when it wrote them.
bool synchronize(std::uint8_t* rdram, bool force);
// Turns the four cheats that drive game flags on and saves; the save's
// result.
bool enable_all(tolvak::config::Config& config);
// Carries the earlier release's hidden fall-damage option into "No Fall
// Damage" once; false (to be retried) when the save failed.
bool migrate_fall_damage(tolvak::config::Config& config, bool legacy_disabled);
// While the hidden gameplay option "single_player_bonuses" holds "enabled":
// turns the four flag cheats on (enable_all); once that saved, sets the
// option back to "original_behaviour" and saves the gameplay file. Retried
// at every start until both saves succeeded.
void migrate_legacy_bonuses(tolvak::config::Config& config, tolvak::config::Config& gameplay);

} // namespace jorvo::cheats
