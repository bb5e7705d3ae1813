// The look options and the auto-aim hooks: the game's eligibility, range and
// acquisition-window sites, and its options code storing a player's choice.
#include "jorvo/gameplay/look_settings.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace jorvo::look {
namespace {

using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

// The switches word.
constexpr std::uint32_t mouse_acceleration_bit = 0x01;
// The switches share one atomic word with a bit each, so settings() gets them all from a single
// load and a change to one cannot lose a change to another.
constexpr std::uint32_t mouse_invert_x_bit = 0x02;
constexpr std::uint32_t mouse_invert_y_bit = 0x04;
constexpr std::uint32_t controller_invert_x_bit = 0x08;
constexpr std::uint32_t controller_invert_y_bit = 0x10;
// Unlike the other bits, this one has two writers: the settings callback and
// jorvo_commit_native_auto_aim.
constexpr std::uint32_t auto_aim_bit = 0x20;
// A change of auto-aim made in the game, still to be saved.
constexpr std::uint32_t native_change_bit = 0x40;

// The auto-aim area's values.
constexpr std::uint32_t area_reduced = 0;
// The stored flag runs the other way from these values: reduced is option value 0 but sets
// reduced_auto_aim_area to 1.
constexpr std::uint32_t area_full = 1;

constexpr std::uint32_t player_count = 4;
// What the hooks read of a player record and of its hand record.
constexpr std::uint32_t player_record_size = 0x70;
// The field holds the guest address of the hand record. Offset 0x68 plus four bytes ends at 0x6C,
// inside the 0x70 bytes checked for the player; a field read further on needs a larger record
// size.
constexpr std::uint32_t player_hand = 0x68;
constexpr std::uint32_t hand_record_size = 0x10;
constexpr std::uint32_t hand_item = 0x0E;
// The held items that auto-aim: 1 to 31 but the two scoped rifles.
constexpr std::uint8_t first_aiming_item = 1;
// Both ends belong to the range, so item 0 and items from 32 up never auto-aim.
constexpr std::uint8_t last_aiming_item = 31;
constexpr std::uint8_t scoped_items[] = {22, 23};
// Auto-aim needs a level overlay.
constexpr std::int16_t first_level_overlay = 2;
constexpr std::uint8_t hardest_difficulty = 2;

std::atomic<std::uint32_t> switches{0};
std::atomic<std::uint8_t> reduced_auto_aim_area{0};
// Index 0 is the horizontal axis and 1 the vertical one; 1.0 is the normal speed.
std::atomic<float> sensitivities[2] = {1.0f, 1.0f};
// Only the main thread touches it, around its own update of the option
// (whose callback runs on the same thread).
bool applying_native_option = false;
// Not owned: the config given to register_settings must outlive the calls of update_ui. Until
// registration it is null and update_ui does nothing.
tolvak::config::Config* look_config = nullptr;

bool is_true(const ConfigValueVariant& value) {
    const bool* on = std::get_if<bool>(&value);
    return on != nullptr && *on;
}

// Only ever sets the default bit and does not clear an old one, so register_settings zeroes the
// word first.
void add_switch(tolvak::config::Config& config, const char* key, const char* label, const char* description,
                bool default_value, std::uint32_t bit) {
    if (default_value) {
        switches.fetch_or(bit);
    }
    config.add_bool_option(key, label, description, default_value, false);
    config.add_option_change_callback(
        key, [bit](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext) {
            if (bit == auto_aim_bit) {
                // During update_ui's own update the word already holds the game's choice. Going on
                // would clear native_change_bit and could lose a newer change that the game made
                // in the meantime.
                if (applying_native_option) {
                    return;
                }
                // A choice in the settings cancels a game-side change not saved yet.
                const std::uint32_t chosen = is_true(new_value) ? auto_aim_bit : 0;
                std::uint32_t word = switches.load();
                // Choice and pending bit change in one step, so no reader sees one without the
                // other. A failed exchange reloads word, and the next try keeps bits that others
                // have changed.
                while (!switches.compare_exchange_weak(word, (word & ~(auto_aim_bit | native_change_bit)) | chosen)) {
                }
                return;
            }
            if (is_true(new_value)) {
                switches.fetch_or(bit);
            } else {
                switches.fetch_and(~bit);
            }
        });
}

// A number of percent as a multiplier: not finite 1, clamped to 0..2.
float sensitivity(const ConfigValueVariant& value) {
    // A value of another type becomes NaN and so takes the same path as a number that is not
    // finite.
    const double* percent = std::get_if<double>(&value);
    const double v = percent != nullptr ? *percent : NAN;
    // Comes before the range tests because comparisons with NaN are false and would let it
    // through. Infinity also gives 1 here, not the upper limit of 2.
    if (!std::isfinite(v)) {
        return 1.0f;
    }
    if (v < 0.0) {
        return 0.0f;
    }
    if (v > 200.0) {
        return 2.0f;
    }
    // 125 percent gives 1.25.
    return static_cast<float>(v / 100.0);
}

void add_sensitivity(tolvak::config::Config& config, const char* key, const char* label, const char* description,
                     std::size_t axis) {
    sensitivities[axis].store(1.0f, std::memory_order_release);
    config.add_number_option(key, label, description, 0, 200, 5, 0, true, 100, false);
    config.add_option_change_callback(key,
                                      [axis](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext) {
                                          sensitivities[axis].store(sensitivity(new_value), std::memory_order_release);
                                      });
}

// The overlay number is read as signed: 0xFFFF is -1 and so counts as no level. A set demo flag
// rules out auto-aim even when a level is loaded.
bool in_a_level(std::uint8_t* rdram) {
    return tolvak::read_u8(rdram, address::demo_flag) == 0 &&
           static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number)) >= first_level_overlay;
}

} // namespace

void register_settings(tolvak::config::Config& config, bool auto_aim_default) {
    look_config = &config;
    // Starts from an empty word, which also drops a pending game-side change; the defaults are
    // then added bit by bit.
    switches.store(0);
    add_switch(config, mouse_acceleration_key, "Mouse Acceleration",
               "Increases mouse-look speed with faster mouse movement. Off uses a fixed distance per mouse count.",
               false, mouse_acceleration_bit);
    add_switch(config, mouse_invert_x_key, "Invert Mouse Horizontal Axis", "Reverse horizontal mouse aiming.", false,
               mouse_invert_x_bit);
    add_switch(config, mouse_invert_y_key, "Invert Mouse Vertical Axis", "Reverse vertical mouse aiming.", false,
               mouse_invert_y_bit);
    add_switch(config, controller_invert_x_key, "Invert Right Stick Horizontal Axis",
               "Reverse horizontal controller aiming.", false, controller_invert_x_bit);
    add_switch(config, controller_invert_y_key, "Invert Right Stick Vertical Axis",
               "Reverse vertical controller aiming.", false, controller_invert_y_bit);
    add_switch(config, auto_aim_key, "Auto Aim", "Assist the weapon's aim toward nearby enemies.", auto_aim_default,
               auto_aim_bit);

    // Matches the option's default, Full, until a change arrives.
    reduced_auto_aim_area.store(0, std::memory_order_release);
    config.add_enum_option(auto_aim_area_key, "Auto Aim Area",
                           "Reduced requires targets to be twice as close to your aiming point horizontally and "
                           "vertically. Full uses the normal area. Requires Auto Aim.",
                           {{area_reduced, "Reduced", "Reduced"}, {area_full, "Full", "Full"}}, area_full, false);
    config.add_option_change_callback(
        auto_aim_area_key, [](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext) {
            const std::uint32_t* area = std::get_if<std::uint32_t>(&new_value);
            // Only the exact reduced value narrows the area; a value of another type counts as
            // Full.
            reduced_auto_aim_area.store(area != nullptr && *area == area_reduced ? 1 : 0, std::memory_order_release);
        });

    add_sensitivity(config, joystick_sensitivity_x_key, "Right Stick Horizontal Sensitivity",
                    "Horizontal speed for right-stick aiming.", 0);
    add_sensitivity(config, joystick_sensitivity_y_key, "Right Stick Vertical Sensitivity",
                    "Vertical speed for right-stick aiming.", 1);
}

Settings settings() {
    // One load keeps the switches consistent with each other. The sensitivities and the area are
    // loaded separately and may be newer than this word.
    const std::uint32_t word = switches.load();
    Settings s;
    s.mouse_acceleration = (word & mouse_acceleration_bit) != 0;
    s.mouse_invert_x = (word & mouse_invert_x_bit) != 0;
    s.mouse_invert_y = (word & mouse_invert_y_bit) != 0;
    s.controller_invert_x = (word & controller_invert_x_bit) != 0;
    s.controller_invert_y = (word & controller_invert_y_bit) != 0;
    s.auto_aim = (word & auto_aim_bit) != 0;
    s.joystick_sensitivity_x = sensitivities[0].load(std::memory_order_acquire);
    s.joystick_sensitivity_y = sensitivities[1].load(std::memory_order_acquire);
    s.reduced_auto_aim_area = reduced_auto_aim_area.load(std::memory_order_acquire) != 0;
    return s;
}

// Copies the host's choice into the game's own settings and returns the state it used. With a null
// rdram it only returns the state.
AutoAim sync_auto_aim(std::uint8_t* rdram) {
    const AutoAim state{(switches.load() & auto_aim_bit) != 0,
                        reduced_auto_aim_area.load(std::memory_order_acquire) != 0};
    if (rdram != nullptr) {
        for (std::uint32_t p = 0; p < player_count; ++p) {
            // The single host option goes to all four players, each byte one settings stride after
            // the last.
            tolvak::write_u8(rdram, address::auto_aim_setting + address::player_settings_stride * p, state.on ? 1 : 0);
        }
    }
    return state;
}

// Carries a choice made in the game's options over to the host config and saves it.
// jorvo_commit_native_auto_aim only marks the change, so the config work and the file write happen
// here.
void update_ui() {
    if (look_config == nullptr) {
        return;
    }
    // Takes the pending change and reads its value in one step. A change the game makes after this
    // sets the bit again and is handled by the next call.
    const std::uint32_t before = switches.fetch_and(~native_change_bit);
    if ((before & native_change_bit) == 0) {
        return;
    }
    // The UI thread may be editing the tab.
    const tolvakui::UiLock lock;
    // Set around the update and the apply so that the auto-aim callback leaves the switches word
    // alone.
    applying_native_option = true;
    look_config->update_option_value(auto_aim_key, (before & auto_aim_bit) != 0);
    look_config->apply_option_value(auto_aim_key);
    const bool saved = look_config->save_applied_config();
    applying_native_option = false;
    if (!saved) {
        std::fprintf(stderr, "Could not save Auto Aim preference to general.json\n");
    }
}

// Tells whether auto-aim may act for this player now: the option is on, a level is running and the
// held item is one that aims. An invalid record gives false.
bool auto_aim_eligible(std::uint8_t* rdram, std::uint32_t player_record) {
    if (rdram == nullptr || (switches.load() & auto_aim_bit) == 0 || !in_a_level(rdram)) {
        return false;
    }
    const std::optional<GuestRecord> player = GuestRecord::kseg0(rdram, player_record, player_record_size);
    if (!player) {
        return false;
    }
    // The hand's address comes from guest memory, so it is checked like the player's before the
    // item is read.
    const std::optional<GuestRecord> hand = GuestRecord::kseg0(rdram, player->u32(player_hand), hand_record_size);
    if (!hand) {
        return false;
    }
    const std::uint8_t item = hand->u8(hand_item);
    if (item < first_aiming_item || item > last_aiming_item) {
        return false;
    }
    for (const std::uint8_t scoped : scoped_items) {
        if (item == scoped) {
            return false;
        }
    }
    return true;
}

} // namespace jorvo::look

extern "C" {

uint32_t jorvo_auto_aim_active(uint8_t* rdram, uint32_t player_record) {
    return jorvo::look::auto_aim_eligible(rdram, player_record) ? 1 : 0;
}

// The game zeroes the range on the hardest difficulty; in single-player play
// the host gives it the ROM's range there.
uint32_t jorvo_auto_aim_range(uint8_t* rdram, uint32_t player_record, uint32_t native_bits) {
    // The range travels as the bits of a float in an integer, and unchanged results return those
    // same bits.
    const float native = std::bit_cast<float>(native_bits);
    // Only a zero range can be replaced, and negative zero compares equal to zero too. A range the
    // game has set itself passes through.
    if (native != 0.0f || std::isnan(native)) {
        return native_bits;
    }
    if (!jorvo::look::auto_aim_eligible(rdram, player_record) ||
        tolvak::read_u8(rdram, jorvo::address::difficulty) != jorvo::look::hardest_difficulty ||
        tolvak::read_u32(rdram, jorvo::address::multiplayer) != 0) {
        return native_bits;
    }
    try {
        // Fetching the metadata may throw; the catch keeps the exception from leaving this
        // C-linkage hook.
        return std::bit_cast<std::uint32_t>(jorvo::rom::metadata()->auto_aim_range);
    } catch (const std::exception&) {
        // No validated ROM: the game's own range.
        return native_bits;
    }
}

// f22 and f28 are the two acquisition bounds of the game's test; doubling
// them asks targets to be twice as close to the aiming point.
void jorvo_adjust_auto_aim_window(uint8_t* rdram, tolvak_context* ctx) {
    // r19 carries the guest address of the player record. The area flag is tested first, so with
    // the full area no guest memory is read.
    if (jorvo::look::reduced_auto_aim_area.load(std::memory_order_acquire) == 0 ||
        !jorvo::look::auto_aim_eligible(rdram, static_cast<std::uint32_t>(ctx->r19))) {
        return;
    }
    ctx->f22.fl *= 2.0f;
    ctx->f28.fl *= 2.0f;
}

// The host option is one for all players: the index selects nothing.
void jorvo_commit_native_auto_aim(uint32_t player, uint32_t enabled) {
    // A player index above 3 or a value other than 0 and 1 is ignored before any state changes.
    if (player >= jorvo::look::player_count || enabled > 1) {
        return;
    }
    const std::uint32_t chosen = enabled != 0 ? jorvo::look::auto_aim_bit : 0;
    std::uint32_t word = jorvo::look::switches.load();
    // The new choice and its pending mark are published together, so update_ui cannot take the
    // mark with the old choice. The retry keeps changes made to the other switches at the same
    // time.
    while (!jorvo::look::switches.compare_exchange_weak(word, (word & ~jorvo::look::auto_aim_bit) | chosen |
                                                                  jorvo::look::native_change_bit)) {
    }
}

} // extern "C"
