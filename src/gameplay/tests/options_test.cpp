// The gameplay options of the "QOL" tab, each case in a fresh process with a
// configuration folder of its own (the slots and epochs live for the
// process): the stored values each option's parser accepts, the defaults
// without a file, the log lines, the record's slots, the epochs and the
// grapple default migration.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "options_support.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

// The gameplay configuration as the program declares it, in `folder`.
struct Gameplay {
    // `config` is a member, so it is built before this body runs. The body then points the store
    // at the test's folder and declares the options. Reading the file is left to the caller, so a
    // test can look at the slots before or without a load. The folder has to outlive this object,
    // which is why tests declare it first.
    explicit Gameplay(const jorvo_test::TempFolder& folder) {
        tolvak::register_config_path(folder.path());
        qol::register_settings(config);
    }
    // The last argument says whether the tab waits for confirmation. With false, set_option_value
    // applies at once and logs context=2; the epoch test builds a tab with true to see the
    // temporary step.
    Config config{"QOL", qol::config_id, false};
};

// The field of the record that holds each option's slot, in the tab's order.
struct Field {
    // The key is the option's name both in the JSON file and in the log lines.
    const char* key;
    // A pointer to member lets one loop read and write whichever slot belongs to the key.
    std::uint8_t qol::Settings::*member;
};
// Thirteen entries for a record of fourteen bytes: `reserved` belongs to no option. The hidden
// options fall_damage and single_player_bonuses are absent too, since they have no slot in the
// record.
const Field fields[] = {
    {"skelvane_free_look", &qol::Settings::skelvane_free_look},
    {"keep_corpses", &qol::Settings::keep_corpses},
    {"extended_bomb_timer", &qol::Settings::extended_bomb_timer},
    {"impact_effects", &qol::Settings::impact_effects},
    {"grapple_mode", &qol::Settings::grapple_mode},
    {"weapon_selection", &qol::Settings::weapon_selection},
    {"gadget_selection", &qol::Settings::gadget_selection},
    {"civilian_health", &qol::Settings::civilian_health},
    {"remember_weapon_modes", &qol::Settings::remember_weapon_modes},
    {"invincible_npcs", &qol::Settings::invincible_npcs},
    {"sprint", &qol::Settings::sprint},
    {"double_darts", &qol::Settings::double_darts},
    {"health_regeneration", &qol::Settings::health_regeneration},
};

// Flattens the record so that a whole-record comparison is one EXPECT_EQ that prints the bytes on
// failure. The order here differs from that of `fields`, and the literal vectors in the tests
// below depend on it: index 0 is grapple_mode, 5 sprint, 10 reserved, 13 skelvane_free_look.
// Changing the order means changing those vectors as well.
std::vector<std::uint8_t> record_bytes(const qol::Settings& s) {
    return {s.grapple_mode, s.weapon_selection,    s.gadget_selection,    s.civilian_health,       s.invincible_npcs,
            s.sprint,       s.double_darts,        s.health_regeneration, s.remember_weapon_modes, s.impact_effects,
            s.reserved,     s.extended_bomb_timer, s.keep_corpses,        s.skelvane_free_look};
}

// Each row stores the same JSON text under two options with different keys and different defaults,
// so a value that one parser knows and the other does not shows up as a fallback in just one
// column.
TEST(GameplayOptions, StoredValuesOfEarlierReleasesAreMappedNeverRefused) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_parser");
        Gameplay gameplay(folder);
        // Grapple defaults to Modern Pull, Weapon Selection to Classic.
        struct Row {
            // Raw JSON text pasted into the file, which is why strings carry their own escaped
            // quotes and true, 3 and null do not.
            const char* stored;
            unsigned grapple;
            unsigned weapons;
        };
        // A match is told from a fallback where the result differs from the default, which is 1
        // for the grapple and 0 for the weapons. "Classic" giving grapple 0 therefore proves that
        // the capitalised form was recognised, while its weapons 0 would come out either way.
        const Row rows[] = {
            {"true", 1, 1},
            {"false", 0, 0},
            {"\"MODERN_PULL\"", 1, 0}, // Radial's key does not match: Weapon Selection's default
            {"\"classic\"", 0, 0},
            {"\"Classic\"", 0, 0},
            {"\"radial\"", 1, 1}, // Modern Pull's key does not match: Grapple's default
            {"\"another\"", 1, 0},
            {"3", 1, 0},
            {"null", 1, 0},
        };
        // One Config reloads for every row, so the order matters: "another" follows "radial", and
        // Weapon Selection going from 1 back to 0 shows that an unknown value yields the default,
        // not the value left by the previous load.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.stored);
            jorvo_test::write_text(folder / "gameplay.json", std::string("{\"grapple_mode\": ") + row.stored +
                                                                 ", \"weapon_selection\": " + row.stored + "}");
            // Lives for one row. GoogleTest allows a single stderr capture at a time, so the
            // destructor has to end this one before the next row starts its own.
            ErrorLines log;
            gameplay.config.load_config();
            EXPECT_EQ(qol::settings().grapple_mode, row.grapple);
            EXPECT_EQ(qol::settings().weapon_selection, row.weapons);
            // The space at the end of the prefix makes the option name match whole, not as the
            // start of a longer one.
            const std::vector<std::string> applied = log.lines("JORVO_QOL_APPLY option=grapple_mode ");
            // An assertion that stops the body, because the next check indexes the first line.
            // Fallback rows must log their line as well.
            ASSERT_EQ(applied.size(), 1u);
            EXPECT_EQ(applied[0],
                      "JORVO_QOL_APPLY option=grapple_mode value=" + std::to_string(row.grapple) + " context=0");
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, WithoutAFileTheSlotsHoldTheDefaultsAndNothingIsApplied) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_defaults");
        // The capture starts before the options are declared, so a line written during
        // registration would fail the test just like one written by the load.
        ErrorLines log;
        Gameplay gameplay(folder);
        gameplay.config.load_config();
        // Extended bomb timer, impact effects, Modern Pull, weapon modes and
        // sprint on; every other option off.
        const std::vector<std::uint8_t> defaults{1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0};
        EXPECT_EQ(record_bytes(qol::settings()), defaults);
        EXPECT_FALSE(qol::legacy_bonuses_enabled());
        EXPECT_FALSE(qol::legacy_fall_damage_disabled());
        EXPECT_TRUE(log.lines("JORVO_QOL_APPLY").empty());
        // The store writes the defaults to a new file.
        EXPECT_EQ(jq_value(folder / "gameplay.json", "grapple_mode"), "\"modern_pull\"");
        // A load does not set the marker; that is left to apply_default_migrations, which this
        // test does not call.
        EXPECT_EQ(jq_value(folder / "gameplay.json", "grapple_pull_default_v2"), "false");
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, ReadingTheFileAppliesEveryOptionInTheTabsOrderWithItsLine) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_lines");
        Gameplay gameplay(folder);
        // Every option here gets the opposite of its default, so none can pass by being skipped.
        // The spellings are mixed on purpose of coverage: keep_corpses is a bare true, the others
        // are keys. For fall_damage, "off" is index 1, meaning the damage is disabled.
        jorvo_test::write_text(folder / "gameplay.json",
                               R"({"skelvane_free_look": "on", "keep_corpses": true, "extended_bomb_timer": "off",
                                   "impact_effects": "original", "grapple_mode": "classic", "weapon_selection": "radial",
                                   "gadget_selection": "radial", "civilian_health": "2x",
                                   "remember_weapon_modes": "off", "invincible_npcs": "on", "sprint": "off",
                                   "double_darts": "double", "health_regeneration": "on", "fall_damage": "off",
                                   "single_player_bonuses": "enabled", "grapple_pull_default_v2": true})");
        ErrorLines log;
        gameplay.config.load_config();
        // The prefix is wide enough to catch migration lines too, and the list is compared whole.
        // The marker grapple_pull_default_v2 is in the file yet produces no line.
        EXPECT_EQ(log.lines("JORVO_QOL"), (std::vector<std::string>{
                                              "JORVO_QOL_APPLY option=skelvane_free_look value=1 context=0",
                                              "JORVO_QOL_APPLY option=keep_corpses value=1 context=0",
                                              "JORVO_QOL_APPLY option=extended_bomb_timer value=0 context=0",
                                              "JORVO_QOL_APPLY option=impact_effects value=0 context=0",
                                              "JORVO_QOL_APPLY option=grapple_mode value=0 context=0",
                                              "JORVO_QOL_APPLY option=weapon_selection value=1 context=0",
                                              "JORVO_QOL_APPLY option=gadget_selection value=1 context=0",
                                              "JORVO_QOL_APPLY option=civilian_health value=1 context=0",
                                              "JORVO_QOL_APPLY option=remember_weapon_modes value=0 context=0",
                                              "JORVO_QOL_APPLY option=invincible_npcs value=1 context=0",
                                              "JORVO_QOL_APPLY option=sprint value=0 context=0",
                                              "JORVO_QOL_APPLY option=double_darts value=1 context=0",
                                              "JORVO_QOL_APPLY option=health_regeneration value=1 context=0",
                                              "JORVO_QOL_APPLY option=fall_damage value=1 context=0",
                                              "JORVO_QOL_APPLY option=single_player_bonuses value=1 context=0",
                                          }));
        // The default bytes with each one flipped, except index 10, the reserved field, which
        // stays 0.
        EXPECT_EQ(record_bytes(qol::settings()), (std::vector<std::uint8_t>{0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
        EXPECT_TRUE(qol::legacy_bonuses_enabled());
        EXPECT_TRUE(qol::legacy_fall_damage_disabled());
        // A stored value index above 1 (set through the store) reaches the
        // slot as 0.
        gameplay.config.set_option_value("keep_corpses", std::uint32_t{5});
        // The file had set this slot to 1, so 0 shows that the 5 was turned into 0 and not simply
        // ignored.
        EXPECT_EQ(qol::settings().keep_corpses, 0u);
        EXPECT_EQ(log.lines("JORVO_QOL_APPLY option=keep_corpses"),
                  std::vector<std::string>{"JORVO_QOL_APPLY option=keep_corpses value=0 context=2"});
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, EachOptionMovesOnlyItsOwnFieldAndTheReservedFieldStaysZero) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_fields");
        Gameplay gameplay(folder);
        for (const Field& field : fields) {
            SCOPED_TRACE(field.key);
            // A copy taken anew each round, since the flips are not undone and pile up from one
            // option to the next.
            const qol::Settings before = qol::settings();
            // Member access binds tighter than .*, so this reads the slot that field.member points
            // to. Sprint starts at 1 and is set to 0; keep_corpses starts at 0 and is set to 1.
            // Either way the write is a real change.
            const std::uint32_t flipped = before.*field.member == 0 ? 1 : 0;
            gameplay.config.set_option_value(field.key, flipped);
            qol::Settings expected = before;
            expected.*field.member = static_cast<std::uint8_t>(flipped);
            // Comparing all fourteen bytes catches an option that writes to a neighbour's slot as
            // well as one that misses its own.
            EXPECT_EQ(record_bytes(qol::settings()), record_bytes(expected));
        }
        // The hidden options are read only through their own questions.
        const std::vector<std::uint8_t> visible = record_bytes(qol::settings());
        gameplay.config.set_option_value("fall_damage", std::uint32_t{1});
        gameplay.config.set_option_value("single_player_bonuses", std::uint32_t{1});
        EXPECT_TRUE(qol::legacy_fall_damage_disabled());
        EXPECT_TRUE(qol::legacy_bonuses_enabled());
        EXPECT_EQ(record_bytes(qol::settings()), visible);
        EXPECT_EQ(qol::settings().reserved, 0u);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, EveryLifecycleEventButSevenAdvancesBothEpochs) {
    const auto body = [&] {
        // The counters start at 1 and live for the process, so these two checks hold only in a
        // fresh one.
        EXPECT_EQ(qol::lifecycle_epoch(), 1u);
        EXPECT_EQ(qol::inventory_epoch(), 1u);
        struct Row {
            std::uint8_t event;
            std::uint64_t lifecycle, inventory;
        };
        // Event 7 moves the lifecycle epoch and leaves the inventory epoch alone. Over the five
        // rows the lifecycle epoch goes from 1 to 6 and the inventory epoch from 1 to 5.
        for (const Row& row : {Row{1, 1, 1}, Row{7, 1, 0}, Row{2, 1, 1}, Row{0, 1, 1}, Row{255, 1, 1}}) {
            // Without the cast the byte would be printed as a character.
            SCOPED_TRACE(static_cast<int>(row.event));
            const std::uint64_t lifecycle = qol::lifecycle_epoch();
            const std::uint64_t inventory = qol::inventory_epoch();
            qol::notify_lifecycle(static_cast<qol::LifecycleEvent>(row.event));
            // Differences, not totals, so a row does not depend on those before it.
            EXPECT_EQ(qol::lifecycle_epoch() - lifecycle, row.lifecycle);
            EXPECT_EQ(qol::inventory_epoch() - inventory, row.inventory);
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, AnAppliedChangeMovesOnlyTheLifecycleEpochAndATemporaryOneNeither) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_epochs");
        Gameplay gameplay(folder);
        gameplay.config.load_config();
        // Both baselines are read after the load, so whatever declaring and loading did to the
        // epochs does not count.
        const std::uint64_t lifecycle = qol::lifecycle_epoch();
        const std::uint64_t inventory = qol::inventory_epoch();
        ErrorLines log;
        gameplay.config.set_option_value("sprint", std::uint32_t{0});
        EXPECT_EQ(qol::lifecycle_epoch(), lifecycle + 1);
        EXPECT_EQ(qol::inventory_epoch(), inventory);
        EXPECT_EQ(log.lines("JORVO_QOL"), std::vector<std::string>{"JORVO_QOL_APPLY option=sprint value=0 context=2"});

        // A tab that waits for confirmation: the edit is temporary (context
        // 1) until applied (context 2).
        Config confirmed{"QOL", "confirmed", true};
        // This second tab drives the same process-wide sprint slot as the first. Declaring it
        // writes no log line and moves no epoch, as the checks below show.
        qol::add_setting(confirmed, 7, "sprint", "Hold to Sprint", "", "off", "Off", "on", "On", 0, false);
        EXPECT_EQ(qol::settings().sprint, 0u) << "the default at once";
        confirmed.set_option_value("sprint", std::uint32_t{1});
        EXPECT_EQ(qol::settings().sprint, 1u);
        // The temporary edit has already reached the slot, but the epoch still shows just the one
        // change made through the first tab.
        EXPECT_EQ(qol::lifecycle_epoch(), lifecycle + 1);
        // The slot holds 1 already, yet applying logs the value again and advances the lifecycle
        // epoch.
        confirmed.apply_option_value("sprint");
        EXPECT_EQ(qol::lifecycle_epoch(), lifecycle + 2);
        EXPECT_EQ(qol::inventory_epoch(), inventory);
        EXPECT_EQ(log.lines("JORVO_QOL"),
                  (std::vector<std::string>{"JORVO_QOL_APPLY option=sprint value=1 context=1",
                                            "JORVO_QOL_APPLY option=sprint value=1 context=2"}));
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// One start of the program's options: declared, read, migrated.
bool start(const jorvo_test::TempFolder& folder, ErrorLines& log, std::vector<std::string>& lines) {
    // A new Config on each call, so the options come from the file as at a real start. The slots,
    // however, carry over between calls within the process.
    Gameplay gameplay(folder);
    gameplay.config.load_config();
    // Discards what the load logged, so that `lines` holds the migration's output alone and is
    // empty when none ran.
    log.lines();
    const bool ran = qol::apply_default_migrations(gameplay.config);
    lines = log.lines("JORVO_QOL");
    return ran;
}

TEST(GameplayOptions, TheGrappleMigrationRunsOnceAndALaterClassicIsKept) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_migration");
        const std::filesystem::path file = folder / "gameplay.json";
        // An earlier release's file: the grapple off, no marker.
        jorvo_test::write_text(file, R"({"grapple_mode": false})");
        ErrorLines log;
        std::vector<std::string> lines;
        // The stored false loads as 0. With no marker in the file, the migration sets the option
        // to 1, logs the change and then itself, and saves both the value and the marker.
        EXPECT_TRUE(start(folder, log, lines));
        EXPECT_EQ(lines, (std::vector<std::string>{"JORVO_QOL_APPLY option=grapple_mode value=1 context=2",
                                                   "JORVO_QOL_MIGRATION option=grapple_mode value=modern_pull"}));
        EXPECT_EQ(qol::settings().grapple_mode, 1u);
        EXPECT_EQ(jq_value(file, "grapple_mode"), "\"modern_pull\"");
        EXPECT_EQ(jq_value(file, "grapple_pull_default_v2"), "true");

        // The user sets Classic and the tab is saved; every later start keeps it.
        {
            // The inner scope ends this Config before the next start reads the file. The save
            // keeps the marker, which is what later protects the Classic choice.
            Gameplay gameplay(folder);
            gameplay.config.load_config();
            gameplay.config.set_option_value("grapple_mode", std::uint32_t{0});
            ASSERT_TRUE(gameplay.config.save_config());
        }
        for (int later = 0; later < 2; ++later) {
            EXPECT_FALSE(start(folder, log, lines));
            // GoogleTest evaluates the streamed message only on failure, when `lines` has an
            // element, so front() is not called on an empty vector.
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(qol::settings().grapple_mode, 0u);
            EXPECT_EQ(jq_value(file, "grapple_mode"), "\"classic\"");
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(GameplayOptions, AMigrationWhoseSaveFailedRunsAgainAtTheNextStart) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("qol_unsaved");
        const std::filesystem::path file = folder / "gameplay.json";
        jorvo_test::write_text(file, R"({"grapple_mode": "classic"})");
        // Taken before any start. jq sorts the keys and drops the layout, so the later comparison
        // is about content alone.
        const std::string before = jq_view(file);
        ErrorLines log;
        std::vector<std::string> lines;
        {
            // The scope matters: its end makes the folder writable again, which the second start
            // needs for its save.
            UnwritableSettings unwritable(folder.path(), "gameplay");
            // True means that the migration ran, not that its result reached the disk.
            EXPECT_TRUE(start(folder, log, lines));
            // The line is written whatever the save did.
            EXPECT_EQ(lines.back(), "JORVO_QOL_MIGRATION option=grapple_mode value=modern_pull");
            EXPECT_EQ(qol::settings().grapple_mode, 1u) << "Modern Pull for this run";
        }
        EXPECT_EQ(jq_view(file), before) << "the file lacks the marker";
        // The file still says classic without a marker, so the migration runs again, and this time
        // it is saved. The third start finds the marker and does nothing.
        EXPECT_TRUE(start(folder, log, lines));
        EXPECT_EQ(jq_value(file, "grapple_pull_default_v2"), "true");
        EXPECT_FALSE(start(folder, log, lines));
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

} // namespace
} // namespace jorvo::test
