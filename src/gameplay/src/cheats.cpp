// The cheats: the mask the change callbacks keep, the game flags written
// from it by the latch and restore hooks, the options-menu entry installed
// at each game start, and the migrations.
#include "jorvo/gameplay/cheats.hpp"

#include <atomic>
#include <cstdio>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::cheats {
namespace {

using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

// One bit for each cheat that is on, changed by select. Infinite oxygen and no fall damage have no
// game flag in write_flags, so for those two this mask is the only state kept here.
std::atomic<std::uint8_t> active_mask{0};
// Non-zero while the mask may differ from the flags in game memory. It starts at 1 so that the
// first synchronize writes the flags even if no option has changed.
std::atomic<std::uint8_t> synchronization_pending{1};

// The options-menu entry in its two states: the stock row, and the row
// that reaches the shared menu-transition callback (and with it the
// routing to the host's Cheats tab).
constexpr std::uint16_t stock_entry_type = 81;
constexpr std::uint32_t stock_entry_callback = 0x80025C54;
constexpr std::uint16_t installed_entry_type = 70;
constexpr std::uint32_t installed_entry_callback = 0x800294E4;

struct Declared {
    Cheat bit;
    const char* key;
    const char* label;
    const char* description;
};

// The cheats in their order on the tab.
constexpr Declared declared[] = {
    {Cheat::invulnerability, invulnerability_key, "Invulnerability",
     "Prevents the player from taking damage in single-player missions."},
    {Cheat::infinite_oxygen, infinite_oxygen_key, "Infinite O2",
     "Keeps the player's oxygen full while underwater in single-player missions."},
    {Cheat::no_fall_damage, no_fall_damage_key, "No Fall Damage",
     "Prevents landing-impact damage in single-player missions without disabling combat damage or drowning."},
    {Cheat::all_weapons, all_weapons_key, "All Weapons", "Adds every weapon when a single-player mission starts."},
    {Cheat::all_gadgets, all_gadgets_key, "All Gadgets", "Adds every gadget when a single-player mission starts."},
    {Cheat::all_missions, all_missions_key, "All Missions",
     "Unlocks every mission and difficulty in Mission Selection."},
};

unsigned bit(std::uint8_t mask, Cheat cheat) { return (mask & static_cast<std::uint8_t>(cheat)) != 0 ? 1u : 0u; }

// Writes the four game flags from the mask, as 0 or 1.
void write_flags(std::uint8_t* rdram, bool force) {
    // One load serves all four flags and the log line, so a change made meanwhile cannot mix two
    // masks; it raises the pending mark and is left to a later synchronize.
    const std::uint8_t mask = active_mask.load();
    // This flag is a 32-bit word, the other three are single bytes: a wider write to those would
    // overwrite their neighbours.
    tolvak::write_u32(rdram, address::cheat_invulnerability, bit(mask, Cheat::invulnerability));
    tolvak::write_u8(rdram, address::cheat_all_weapons, static_cast<std::uint8_t>(bit(mask, Cheat::all_weapons)));
    tolvak::write_u8(rdram, address::cheat_all_gadgets, static_cast<std::uint8_t>(bit(mask, Cheat::all_gadgets)));
    tolvak::write_u8(rdram, address::cheat_all_missions, static_cast<std::uint8_t>(bit(mask, Cheat::all_missions)));
    std::fprintf(stderr,
                 "JORVO_CHEATS synchronized=1 force=%u mask=0x%02X invulnerability=%u weapons=%u gadgets=%u "
                 "missions=%u\n",
                 force ? 1u : 0u, mask, bit(mask, Cheat::invulnerability), bit(mask, Cheat::all_weapons),
                 bit(mask, Cheat::all_gadgets), bit(mask, Cheat::all_missions));
}

void select(Cheat cheat, bool on) {
    const auto flag = static_cast<std::uint8_t>(cheat);
    std::uint8_t mask = active_mask.load();
    // A failed exchange reloads mask and the new value is computed again from it, so two changes
    // at the same time both survive. With mask 0x05 and flag 0x04, switching off gives 0x05 & 0xFB
    // = 0x01.
    while (!active_mask.compare_exchange_weak(
        mask, static_cast<std::uint8_t>(on ? mask | flag : mask & static_cast<std::uint8_t>(~flag)))) {
    }
    // Raised after the mask is stored: a synchronize that takes this mark also sees the new mask.
    synchronization_pending.store(1, std::memory_order_release);
}

// A value of another type than bool counts as off.
bool is_true(const ConfigValueVariant& value) {
    const bool* on = std::get_if<bool>(&value);
    return on != nullptr && *on;
}

} // namespace

void register_settings(tolvak::config::Config& config) {
    active_mask.store(0);
    synchronization_pending.store(1);
    for (const Declared& cheat : declared) {
        config.add_bool_option(cheat.key, cheat.label, cheat.description, false, false);
        config.add_option_change_callback(
            cheat.key, [cheat](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext context) {
                const bool on = is_true(new_value);
                select(cheat.bit, on);
                std::fprintf(stderr, "JORVO_CHEATS option=%s enabled=%u context=%u\n", cheat.key, on ? 1u : 0u,
                             static_cast<unsigned>(context));
            });
    }
    config.add_bool_option(fall_damage_migration_key, "Fall Damage Migration",
                           "Tracks migration of the old QoL Fall Damage preference.", false, true);
}

std::uint8_t selected_mask() { return active_mask.load(); }

bool initialize(std::uint8_t* rdram) {
    if (rdram == nullptr) {
        return false;
    }
    const std::uint16_t type = tolvak::read_u16(rdram, address::options_entry);
    const std::uint32_t callback = tolvak::read_u32(rdram, address::options_entry + 4);
    const bool stock = type == stock_entry_type && callback == stock_entry_callback;
    const bool installed = type == installed_entry_type && callback == installed_entry_callback;
    // An entry in neither known state is left untouched, since writing over it could damage other
    // game data. The installed state passes as well, so a repeated call on the same memory
    // succeeds.
    if (!stock && !installed) {
        std::fprintf(stderr, "JORVO_CHEATS menu_install=failed type=%u callback=0x%08X\n", type, callback);
        return false;
    }
    tolvak::write_u16(rdram, address::options_entry, installed_entry_type);
    tolvak::write_u32(rdram, address::options_entry + 4, installed_entry_callback);
    std::fprintf(stderr, "JORVO_CHEATS menu_install=complete entry=0x%08X type=%u callback=0x%08X\n",
                 address::options_entry, installed_entry_type, installed_entry_callback);
    // Cleared before the flags are written: a change arriving in between raises the mark again and
    // is written later, whereas clearing afterwards could lose it.
    synchronization_pending.store(0);
    write_flags(rdram, true);
    return true;
}

bool synchronize(std::uint8_t* rdram, bool force) {
    if (rdram == nullptr) {
        return false;
    }
    // The mark is taken before force is looked at, so a forced call uses it up too and the next
    // unforced call does not write the same flags again.
    const bool pending = synchronization_pending.exchange(0, std::memory_order_acq_rel) != 0;
    if (!force && !pending) {
        return false;
    }
    write_flags(rdram, force);
    return true;
}

bool enable_all(tolvak::config::Config& config) {
    // These are the four cheats that write_flags passes to the game; infinite oxygen and no fall
    // damage keep their settings.
    for (const char* key : {invulnerability_key, all_weapons_key, all_gadgets_key, all_missions_key}) {
        config.update_option_value(key, true);
    }
    return config.save_config();
}

bool migrate_fall_damage(tolvak::config::Config& config, bool legacy_disabled) {
    // The marker makes the migration happen once, so later calls do not override what the player
    // has chosen since.
    if (is_true(config.get_option_value(fall_damage_migration_key))) {
        return true;
    }
    if (legacy_disabled) {
        config.update_option_value(no_fall_damage_key, true);
    }
    config.update_option_value(fall_damage_migration_key, true);
    const bool saved = config.save_config();
    if (!saved) {
        // After a failed save the marker goes back to false so that a later call tries again; a
        // cheat switched on above stays on in memory.
        config.update_option_value(fall_damage_migration_key, false);
    }
    std::fprintf(stderr, "JORVO_CHEATS migration=fall_damage result=%s\n", saved ? "complete" : "retryable");
    return saved;
}

void migrate_legacy_bonuses(tolvak::config::Config& config, tolvak::config::Config& gameplay) {
    if (!qol::legacy_bonuses_enabled()) {
        return;
    }
    // The cheats are saved before the old option is cleared. If this save fails, the old option is
    // still set and a later call can start over.
    if (!enable_all(config)) {
        std::fprintf(stderr, "JORVO_CHEATS migration=legacy_bonuses result=retryable\n");
        return;
    }
    gameplay.update_option_value(qol::legacy_bonuses_key, std::uint32_t{0});
    std::fprintf(stderr, "JORVO_CHEATS migration=legacy_bonuses result=%s\n",
                 gameplay.save_config() ? "complete" : "reset_retryable");
}

} // namespace jorvo::cheats

extern "C" {

void jorvo_sync_cheats(std::uint8_t* rdram, tolvak_context*) { jorvo::cheats::synchronize(rdram, false); }

void jorvo_restore_cheats(std::uint8_t* rdram, tolvak_context*) {
    if (rdram != nullptr) {
        // Unlike the hook above, this one writes whether or not an option has changed, so flags
        // that no longer match the mask get its values back.
        jorvo::cheats::synchronization_pending.store(0);
        jorvo::cheats::write_flags(rdram, true);
    }
}

} // extern "C"
