// The gameplay options, their slots and epochs, and the two hooks that
// belong to them: the longer bomb countdown and the world initialiser's
// invalidation of per-session state.
#include "jorvo/gameplay/qol.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo_tolvak.h"

namespace jorvo::qol {
namespace {

// Slot 12 belongs to no option and stays 0.
constexpr std::size_t reserved_slot = 12;
// Slots 4 and 5 keep values of hidden compatibility options. settings() leaves them out; only the
// two legacy_ functions below read them.
constexpr std::size_t legacy_fall_damage_slot = 4;
constexpr std::size_t legacy_bonuses_slot = 5;

// The countdown the bomb starts with when the longer timer is on.
constexpr std::uint32_t extended_bomb_countdown = 900;

// Indexed by slot number, not by a row's place in the options table. The values are 0 until
// add_setting stores an option's default, and the change callback stores nothing but 0 or 1. They
// are atomic so that a reader needs no lock while a callback writes.
std::array<std::atomic<std::uint8_t>, slot_count> setting_values{};
// Both epochs start at 1, so a reader whose remembered epoch begins at 0 sees a difference at its
// first comparison.
std::atomic<std::uint64_t> lifecycle{1};
std::atomic<std::uint64_t> inventory_lifecycle{1};

// A relaxed load is enough for one value, but it gives no order between slots: settings() can
// return a mix of old and new values while options are changing. The index is not checked, so
// callers pass constants below slot_count.
std::uint8_t slot(std::size_t index) { return setting_values[index].load(std::memory_order_relaxed); }

// Equal, ignoring the case of the letters A-Z only.
bool same_key(std::string_view a, std::string_view b) {
    // Digits, underscores and non-ASCII bytes compare as they are, whatever the locale:
    // "Modern_Pull" equals "modern_pull", but "modern pull" does not.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Equal lengths are a precondition of the loop, which indexes b with a's length.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// One two-way option. Index 0 means the first key and label, index 1 the second, and that index is
// what the slot stores.
struct Option {
    // The slot ties a row to a field in settings(). Rows can be reordered freely on the tab, but a
    // changed slot number must be changed in settings() too, and no two rows may share one.
    std::size_t slot;
    const char* key;
    const char* label;
    const char* description;
    const char* first_key;
    const char* first_label;
    const char* second_key;
    const char* second_label;
    // An index, not an on/off flag: 1 gives "on" for the bomb timer but "modern_pull" for the
    // grapple.
    std::uint8_t default_index;
    bool hidden;
};

// The tab's options in their order on the tab.
constexpr Option options[] = {
    {15, skelvane_free_look_key, "Skelvane Free Look",
     "Allow 360-degree horizontal aiming without recentering while snowboarding in Skelvane. Works with mouse and "
     "controller. Off restores the original aiming limits.",
     "off", "Off", "on", "On", 0, false},
    {14, keep_corpses_key, "Keep Corpses",
     "Stop ordinary defeated characters from fading away. Off restores fading. Mission cleanup and scripted removals "
     "are unchanged. Single-player only.",
     "off", "Off", "on", "On", 0, false},
    {13, extended_bomb_timer_key, "Longer Valdrenne Bomb Timer",
     "Allow 30 seconds to escape the bomb in Valdrenne. Off restores the original countdown. Applies when the bomb "
     "timer starts.",
     "off", "Off", "on", "On", 1, false},
    {11, impact_effects_key, "Impact Effects",
     "Enhanced adds brief blood puffs on character hits and dust puffs on solid surfaces.", "original", "Original",
     "enhanced", "Enhanced", 1, false},
    {0, grapple_mode_key, "Grapple",
     "Classic preserves the original gadget. Modern Pull adds physical pull traversal while keeping scripted grapple "
     "interactions.",
     "classic", "Classic", "modern_pull", "Modern Pull", 1, false},
    {1, weapon_selection_key, "Weapon Selection",
     "Classic cycles weapons normally. Radial opens a hold-to-select weapon wheel; a tap still cycles.", "classic",
     "Classic", "radial", "Radial", 0, false},
    {2, gadget_selection_key, "Gadget Selection",
     "Classic cycles gadgets normally. Radial opens a hold-to-select gadget wheel; a tap still cycles.", "classic",
     "Classic", "radial", "Radial", 0, false},
    {3, civilian_health_key, "Civilian Health",
     "Original preserves civilian durability. 2x doubles civilian starting health without changing enemies.",
     "original", "Original", "2x", "2x", 0, false},
    {10, remember_weapon_modes_key, "Remember Weapon Modes",
     "Keep each weapon's suppressor and firing mode when switching weapons or gadgets, until you change it with "
     "Cycle Mode.",
     "off", "Off", "on", "On", 1, false},
    {6, invincible_npcs_key, "Invincible Friendly NPCs",
     "Prevents damage to friendly NPCs and civilians, including mission failure from shooting them. Enemies and "
     "scripted story events are unchanged.",
     "off", "Off", "on", "On", 0, false},
    {7, sprint_key, "Hold to Sprint",
     "Hold Sprint (Left Shift) or Action / Interact (F / controller X) while moving forward to run at 1.75 times "
     "normal speed on foot. Interactions and reload keep priority. No boost while aiming, crouching, swimming or "
     "grappling.",
     "off", "Off", "on", "On", 1, false},
    {8, double_darts_key, "Double Watch Darts",
     "Doubles Watch Dart ammunition grants and capacity. Takes effect on the next mission or restart.", "original",
     "Original", "double", "Double", 0, false},
    {9, health_regeneration_key, "Regenerating Health",
     "Recover 10% of maximum health per second after ten seconds without damage. Armour does not regenerate. "
     "Single-player only.",
     "off", "Off", "on", "On", 0, false},
    {legacy_fall_damage_slot, fall_damage_key, "Legacy Fall Damage",
     "Compatibility value migrated into Cheats. Not an active QoL option.", "original", "Original", "off", "Off", 0,
     true},
    {legacy_bonuses_slot, legacy_bonuses_key, "Legacy Single-Player Bonuses",
     "One-time compatibility value for the replaced bonuses preference.", "original_behaviour", "Original Behaviour",
     "enabled", "Enabled", 0, true},
};

} // namespace

// Connects one option to its slot in three ways: the default stored at once, a reader for values
// found in the stored JSON, and a callback that copies later changes into the slot.
void add_setting(tolvak::config::Config& config, std::size_t slot_index, const std::string& key,
                 const std::string& label, const std::string& description, const std::string& first_key,
                 const std::string& first_label, const std::string& second_key, const std::string& second_label,
                 std::uint8_t default_index, bool hidden) {
    using tolvak::config::ConfigValueVariant;
    using tolvak::config::OptionChangeContext;
    // at() throws std::out_of_range for a slot outside the array. The array has static storage, so
    // the callback can keep this reference for as long as the config lives.
    std::atomic<std::uint8_t>& target = setting_values.at(slot_index);
    // Stored before registration, so settings() already returns the default even if no change
    // callback runs.
    target.store(default_index, std::memory_order_relaxed);
    config.add_enum_option(key, label, description, {{0, first_key, first_label}, {1, second_key, second_label}},
                           default_index, hidden);
    // Earlier releases stored these options as switches.
    config.json_readers[key] = [first_key, second_key, default_index](const nlohmann::json& stored) {
        // A stored true becomes index 1 whatever the second key is called. For the legacy fall
        // damage option, true therefore selects "off", which legacy_fall_damage_disabled() reports
        // as true.
        if (stored.is_boolean()) {
            return ConfigValueVariant{std::uint32_t{stored.get<bool>() ? 1u : 0u}};
        }
        // Text is matched against the two keys, not the labels, so "ON" gives 1 for an off/on
        // option. Unknown text, numbers and null end at the default below.
        if (stored.is_string()) {
            const std::string& text = stored.get_ref<const std::string&>();
            if (same_key(text, first_key)) {
                return ConfigValueVariant{std::uint32_t{0}};
            }
            if (same_key(text, second_key)) {
                return ConfigValueVariant{std::uint32_t{1}};
            }
        }
        return ConfigValueVariant{std::uint32_t{default_index}};
    };
    config.add_option_change_callback(
        key, [&target, key](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext context) {
            // get_if gives null when the variant holds another type. Such a value, or an index
            // above 1, is stored as 0, the first choice, and not as the option's default.
            const std::uint32_t* index = std::get_if<std::uint32_t>(&new_value);
            const std::uint8_t value = index != nullptr && *index <= 1 ? static_cast<std::uint8_t>(*index) : 0;
            target.store(value, std::memory_order_relaxed);
            // The value reaches the slot in every context, but only a permanent change advances
            // the epoch. The store comes first, so a reader that sees the new epoch also sees the
            // new value.
            if (context == OptionChangeContext::Permanent) {
                notify_lifecycle(LifecycleEvent::option_applied);
            }
            std::fprintf(stderr, "JORVO_QOL_APPLY option=%s value=%u context=%u\n", key.c_str(), value,
                         static_cast<unsigned>(context));
        });
}

// Must run before apply_default_migrations, which reads and updates options added here.
void register_settings(tolvak::config::Config& config) {
    for (const Option& option : options) {
        add_setting(config, option.slot, option.key, option.label, option.description, option.first_key,
                    option.first_label, option.second_key, option.second_label, option.default_index, option.hidden);
    }
    // Hidden and false by default, so a configuration without this marker counts as not yet
    // migrated.
    config.add_bool_option(grapple_migration_key, "Grapple Default Migration",
                           "Tracks the one-time Modern Pull default migration.", false, true);
}

// The slot numbers here repeat those of the options table by hand; a mismatch compiles and
// silently feeds a field from another option.
Settings settings() {
    Settings s;
    s.grapple_mode = slot(0);
    s.weapon_selection = slot(1);
    s.gadget_selection = slot(2);
    s.civilian_health = slot(3);
    s.invincible_npcs = slot(6);
    s.sprint = slot(7);
    s.double_darts = slot(8);
    s.health_regeneration = slot(9);
    s.remember_weapon_modes = slot(10);
    s.impact_effects = slot(11);
    s.reserved = 0;
    s.extended_bomb_timer = slot(13);
    s.keep_corpses = slot(14);
    s.skelvane_free_look = slot(15);
    static_assert(reserved_slot == 12, "the reserved field has no slot of an option");
    return s;
}

bool legacy_bonuses_enabled() { return slot(legacy_bonuses_slot) == 1; }
// Index 1 is the "off" choice of this option, so 1 means that fall damage is disabled.
bool legacy_fall_damage_disabled() { return slot(legacy_fall_damage_slot) == 1; }

std::uint64_t lifecycle_epoch() { return lifecycle.load(); }
std::uint64_t inventory_epoch() { return inventory_lifecycle.load(); }

// A permanent option change advances only the general epoch; other events advance both. The
// inventory epoch goes first, so a reader that sees the new general epoch cannot still read the
// old inventory one.
void notify_lifecycle(LifecycleEvent event) {
    if (event != LifecycleEvent::option_applied) {
        inventory_lifecycle.fetch_add(1);
    }
    lifecycle.fetch_add(1);
}

// Returns true when the migration ran in this call, whether or not the save succeeded.
bool apply_default_migrations(tolvak::config::Config& config) {
    const tolvak::config::ConfigValueVariant marker = config.get_option_value(grapple_migration_key);
    // A marker that is absent or not a bool counts as not done.
    if (const bool* done = std::get_if<bool>(&marker); done != nullptr && *done) {
        return false;
    }
    // Replaces even a stored "classic", once. The marker set next lets a user return to Classic
    // later without being overridden again.
    config.update_option_value(grapple_mode_key, std::uint32_t{1});
    config.update_option_value(grapple_migration_key, true);
    // A failed save leaves the marker out of the file: the migration runs
    // again at the next start.
    config.save_config();
    std::fprintf(stderr, "JORVO_QOL_MIGRATION option=%s value=modern_pull\n", grapple_mode_key);
    return true;
}

} // namespace jorvo::qol

extern "C" {

// Changes r2 only when the option is on; otherwise the game's own countdown stays in the register.
// The option is read at each call, so a later change does not touch a countdown already started.
void jorvo_prepare_bomb_timer(std::uint8_t*, tolvak_context* ctx) {
    if (jorvo::qol::settings().extended_bomb_timer == 1) {
        ctx->r2 = jorvo::qol::extended_bomb_countdown;
    }
}

// world_initialised is not option_applied, so both epochs advance before the grapple presentation
// is invalidated.
void jorvo_invalidate_transient_state(std::uint8_t*, tolvak_context*) {
    jorvo::qol::notify_lifecycle(jorvo::qol::LifecycleEvent::world_initialised);
    jorvo::grapple::invalidate_presentation();
}

} // extern "C"
