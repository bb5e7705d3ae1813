// The gameplay options of the "QOL" tab: sixteen one-byte slots that game
// hooks and the input glue read without locks, the two lifecycle epochs that
// tell per-session host state when to start over, and the one-time grapple
// migration. The tab's options are declared once, before the settings files
// are read; change callbacks keep the slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libtolvak/config.hpp"

namespace jorvo::qol {

// The id of the gameplay settings tab (gameplay.json).
inline const std::string config_id = "gameplay";

// The options' keys, as the settings file stores them.
inline constexpr const char* skelvane_free_look_key = "skelvane_free_look";
inline constexpr const char* keep_corpses_key = "keep_corpses";
inline constexpr const char* extended_bomb_timer_key = "extended_bomb_timer";
inline constexpr const char* impact_effects_key = "impact_effects";
inline constexpr const char* grapple_mode_key = "grapple_mode";
inline constexpr const char* weapon_selection_key = "weapon_selection";
inline constexpr const char* gadget_selection_key = "gadget_selection";
inline constexpr const char* civilian_health_key = "civilian_health";
inline constexpr const char* remember_weapon_modes_key = "remember_weapon_modes";
inline constexpr const char* invincible_npcs_key = "invincible_npcs";
inline constexpr const char* sprint_key = "sprint";
inline constexpr const char* double_darts_key = "double_darts";
inline constexpr const char* health_regeneration_key = "health_regeneration";
inline constexpr const char* fall_damage_key = "fall_damage";
inline constexpr const char* legacy_bonuses_key = "single_player_bonuses";
// The hidden marker of the grapple default migration.
inline constexpr const char* grapple_migration_key = "grapple_pull_default_v2";

inline constexpr std::size_t slot_count = 16;

// Declares one two-value option in `slot`: its default goes into the slot at
// once; a JSON parser accepts booleans (true the second value) and either
// key in any letter case, anything else reading as the default; the change
// callback stores the value index (above 1 as 0), advances the lifecycle
// epoch on an applied change and logs the change.
void add_setting(tolvak::config::Config& config, std::size_t slot, const std::string& key, const std::string& label,
                 const std::string& description, const std::string& first_key, const std::string& first_label,
                 const std::string& second_key, const std::string& second_label, std::uint8_t default_index,
                 bool hidden);
// Declares the tab's options in their order, then the migration marker.
void register_settings(tolvak::config::Config& config);

// The gameplay options, each the value index of its option (1 is the
// second value).
struct Settings {
    std::uint8_t grapple_mode = 0;     // 1: Modern Pull
    std::uint8_t weapon_selection = 0; // 1: the radial weapon wheel
    std::uint8_t gadget_selection = 0; // 1: the radial gadget wheel
    std::uint8_t civilian_health = 0;  // 1: civilians start with doubled health
    std::uint8_t invincible_npcs = 0;
    std::uint8_t sprint = 0;
    std::uint8_t double_darts = 0;
    std::uint8_t health_regeneration = 0;
    std::uint8_t remember_weapon_modes = 0;
    std::uint8_t impact_effects = 0;
    std::uint8_t reserved = 0; // always 0: the handheld-motion switch reads it
    std::uint8_t extended_bomb_timer = 0;
    std::uint8_t keep_corpses = 0;
    std::uint8_t skelvane_free_look = 0;
};
// Any thread; the slots are read one after another, so a record may mix
// values from before and after a concurrent change.
Settings settings();
// The hidden options that carry an earlier release's values into the cheats.
bool legacy_bonuses_enabled();
bool legacy_fall_damage_disabled();

// Why the lifecycle moves on. Every event but option_applied also moves the
// inventory epoch.
enum class LifecycleEvent : std::uint8_t {
    save_state_restored = 1,
    world_initialised = 2,
    option_applied = 7,
};
inline constexpr LifecycleEvent save_state_restored = LifecycleEvent::save_state_restored;
// Both start at 1 and grow by 1; a reader compares for inequality only.
std::uint64_t lifecycle_epoch();
std::uint64_t inventory_epoch();
void notify_lifecycle(LifecycleEvent event);

// The grapple default migration: sets Modern Pull and the marker and saves,
// once; true when it ran.
bool apply_default_migrations(tolvak::config::Config& config);

} // namespace jorvo::qol
