// The cheats, each case in a fresh process with a configuration folder of
// its own: the mask read from cheats.json, the options-menu entry installed
// over an RDRAM fixture, the flags written from the mask, the migrations
// into the cheats, and a UI thread changing cheats while the game's latch
// runs (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "options_support.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

// Ties one Config to a folder and declares the cheat settings on it. The constructor reads no
// file, so a case that wants values from cheats.json calls load_config itself. The folder has to
// outlive this object, because later saves go there.
struct Cheats {
    explicit Cheats(const jorvo_test::TempFolder& folder) {
        tolvak::register_config_path(folder.path());
        cheats::register_settings(config);
    }
    Config config{"Cheats", cheats::config_id, false};
};

// The four game flags: the invulnerability word and the three bytes.
std::vector<std::uint32_t> flags(Rdram& rdram) {
    // The invulnerability flag is read as a full 32-bit word and the other three as single bytes,
    // all widened to one type so that a case can compare them in a single vector. The order
    // matches mask bits 0 to 3.
    return {tolvak::read_u32(rdram.data(), address::cheat_invulnerability),
            tolvak::read_u8(rdram.data(), address::cheat_all_weapons),
            tolvak::read_u8(rdram.data(), address::cheat_all_gadgets),
            tolvak::read_u8(rdram.data(), address::cheat_all_missions)};
}

// Presets the flags so that a later write, or its absence, shows. With 1, flags() gives {1, 1, 1,
// 1}, and a write of zeros can be told from no write at all.
void set_flags(Rdram& rdram, std::uint32_t value) {
    tolvak::write_u32(rdram.data(), address::cheat_invulnerability, value);
    // Offsets 4 to 6 after the word are the three byte flags. Offset 7 belongs to no flag and is
    // filled too, so that a case can check that synchronizing leaves it alone.
    for (std::uint32_t byte = 4; byte < 8; ++byte) {
        tolvak::write_u8(rdram.data(), address::cheat_invulnerability + byte, static_cast<std::uint8_t>(value));
    }
}

// Writes the two fields by which initialize recognises the entry: the type as a halfword at offset
// 0 and the callback as a word at offset 4.
void set_entry(Rdram& rdram, std::uint16_t type, std::uint32_t callback) {
    tolvak::write_u16(rdram.data(), address::options_entry, type);
    tolvak::write_u32(rdram.data(), address::options_entry + 4, callback);
}

// The mask bits are invulnerability 0x01, weapons 0x02, gadgets 0x04, missions 0x08, oxygen 0x10
// and fall damage 0x20. The file turns on the first, the fourth and the last, and 0x01 + 0x08 +
// 0x20 gives 0x29.
TEST(Cheats, TheMaskFollowsCheatsJsonWithALinePerCheat) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_mask");
        jorvo_test::write_text(folder / "cheats.json",
                               R"({"invulnerability": true, "infinite_oxygen": false, "no_fall_damage": true,
                                   "all_weapons": false, "all_gadgets": false, "all_missions": true})");
        // The variable has the name of the namespace, yet cheats::selected_mask() below still
        // finds the namespace, since a name before :: is looked up among namespaces and types, not
        // variables.
        Cheats cheats(folder);
        // Declaring the settings does not read the file: until load_config runs, the mask holds
        // the defaults, with all cheats off.
        EXPECT_EQ(cheats::selected_mask(), 0u);
        ErrorLines log;
        cheats.config.load_config();
        EXPECT_EQ(cheats::selected_mask(), 0x29u);
        // A load reports the cheats that are off as well as those that are on, with context=0. The
        // order of the lines is not the order of the mask bits.
        EXPECT_EQ(log.lines("JORVO_CHEATS"), (std::vector<std::string>{
                                                 "JORVO_CHEATS option=invulnerability enabled=1 context=0",
                                                 "JORVO_CHEATS option=infinite_oxygen enabled=0 context=0",
                                                 "JORVO_CHEATS option=no_fall_damage enabled=1 context=0",
                                                 "JORVO_CHEATS option=all_weapons enabled=0 context=0",
                                                 "JORVO_CHEATS option=all_gadgets enabled=0 context=0",
                                                 "JORVO_CHEATS option=all_missions enabled=1 context=0",
                                             }));
        // A change made after loading reports context=2 and touches one bit: 0x29 without 0x01 is
        // 0x28. The log expects a single line here because lines() hands over what was written
        // since the previous call.
        cheats.config.set_option_value("invulnerability", false);
        EXPECT_EQ(cheats::selected_mask(), 0x28u);
        EXPECT_EQ(log.lines("JORVO_CHEATS"),
                  std::vector<std::string>{"JORVO_CHEATS option=invulnerability enabled=0 context=2"});
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The entry is accepted when type and callback together match the stock pair (81, 0x80025C54) or
// the installed pair (70, 0x800294E4). Accepting the second pair makes a repeated initialize
// succeed. Otherwise the entry and the flags stay as they were and the call returns false.
TEST(Cheats, InitializeInstallsTheOptionsEntryOnlyFromTheStockOrInstalledState) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_initialize");
        Cheats cheats(folder);
        cheats.config.set_option_value("all_gadgets", true);
        const std::string complete = "JORVO_CHEATS menu_install=complete entry=0x800B5B7C type=70 callback=0x800294E4";
        // A successful install ends with a forced write of the flags, hence force=1 and this
        // second line. The mask 0x04 is the all_gadgets option set above.
        const std::string written =
            "JORVO_CHEATS synchronized=1 force=1 mask=0x04 invulnerability=0 weapons=0 gadgets=1 missions=0";
        struct Row {
            const char* label;
            std::uint16_t type;
            // The last row mixes the installed type with the stock callback, which shows that
            // matching one of the two fields is not enough.
            std::uint32_t callback;
            bool installed;
            std::vector<std::string> lines;
        };
        const Row rows[] = {
            {"stock", 81, 0x80025C54, true, {complete, written}},
            {"installed", 70, 0x800294E4, true, {complete, written}},
            {"another type", 82, 0x80025C54, false, {"JORVO_CHEATS menu_install=failed type=82 callback=0x80025C54"}},
            {"installed type, stock callback",
             70,
             0x80025C54,
             false,
             {"JORVO_CHEATS menu_install=failed type=70 callback=0x80025C54"}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label);
            Rdram rdram;
            set_entry(rdram, row.type, row.callback);
            // Ones in all the flags make both outcomes visible: an install has to clear three of
            // them, and a refusal has to leave all four.
            set_flags(rdram, 1);
            // Pending again, as after a change.
            cheats.config.set_option_value("all_gadgets", false);
            // The option ends at the value it had, so the mask is 0x04 in each row. The change is
            // what counts: the latch of the previous row has already used up the pending state.
            cheats.config.set_option_value("all_gadgets", true);
            // Created after the toggles, so that their option lines do not mix with the lines
            // expected from initialize.
            ErrorLines log;
            EXPECT_EQ(cheats::initialize(rdram.data()), row.installed);
            EXPECT_EQ(log.lines("JORVO_CHEATS"), row.lines);
            EXPECT_EQ(tolvak::read_u16(rdram.data(), address::options_entry), row.installed ? 70u : row.type);
            EXPECT_EQ(tolvak::read_u32(rdram.data(), address::options_entry + 4),
                      row.installed ? 0x800294E4u : row.callback);
            EXPECT_EQ(flags(rdram), row.installed ? (std::vector<std::uint32_t>{0, 0, 1, 0})
                                                  : (std::vector<std::uint32_t>{1, 1, 1, 1}));
            // A failed install leaves the flags pending for the next latch;
            // an installed one has nothing left to write.
            jorvo_sync_cheats(rdram.data(), nullptr);
            EXPECT_EQ(flags(rdram), (std::vector<std::uint32_t>{0, 0, 1, 0}));
            // After a failed install the hook has a pending write to do and logs it once. After a
            // successful one, initialize has already written the flags and the hook stays silent.
            EXPECT_EQ(log.lines("JORVO_CHEATS synchronized").size(), row.installed ? 0u : 1u);
        }
        ErrorLines log;
        // Without RDRAM the two functions return false, and the hooks return quietly. No log line
        // appears, not even the menu_install=failed one.
        EXPECT_FALSE(cheats::initialize(nullptr));
        EXPECT_FALSE(cheats::synchronize(nullptr, true));
        jorvo_sync_cheats(nullptr, nullptr);
        jorvo_restore_cheats(nullptr, nullptr);
        EXPECT_TRUE(log.lines("JORVO_CHEATS").empty());
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(Cheats, WithNoCheatsJsonTheFirstGameStartWritesZeroFlags) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_first");
        Cheats cheats(folder);
        // The folder holds no cheats.json, so loading leaves the defaults, which are all off.
        cheats.config.load_config();
        Rdram rdram;
        set_entry(rdram, 81, 0x80025C54);
        set_flags(rdram, 1);
        ErrorLines log;
        ASSERT_TRUE(cheats::initialize(rdram.data()));
        // A mask of zero is still written out. Ones left in memory would otherwise keep cheats on
        // that the settings show as off.
        EXPECT_EQ(flags(rdram), (std::vector<std::uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(log.lines("JORVO_CHEATS synchronized"),
                  std::vector<std::string>{"JORVO_CHEATS synchronized=1 force=1 mask=0x00 invulnerability=0 "
                                           "weapons=0 gadgets=0 missions=0"});
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The return value of synchronize tells whether it wrote. An unforced call writes when a change is
// pending and uses that up, so a repeat returns false and logs nothing, while a forced call writes
// either way.
TEST(Cheats, SynchronizeWritesPendingFlagsOnceAndForcedOnesAlways) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_synchronize");
        Cheats cheats(folder);
        Rdram rdram;
        ErrorLines log;
        // Pending since the declaration.
        EXPECT_TRUE(cheats::synchronize(rdram.data(), false));
        EXPECT_FALSE(cheats::synchronize(rdram.data(), false));
        cheats.config.set_option_value("all_missions", true);
        // Drops the option line logged by the change above, leaving the log to the synchronized
        // lines.
        log.lines();
        EXPECT_TRUE(cheats::synchronize(rdram.data(), false));
        EXPECT_FALSE(cheats::synchronize(rdram.data(), false));
        EXPECT_TRUE(cheats::synchronize(rdram.data(), true));
        // Three calls but two lines: the unforced repeat in the middle wrote nothing. The lines
        // differ in force alone, as the mask did not change between them.
        EXPECT_EQ(log.lines("JORVO_CHEATS"),
                  (std::vector<std::string>{
                      "JORVO_CHEATS synchronized=1 force=0 mask=0x08 invulnerability=0 weapons=0 gadgets=0 missions=1",
                      "JORVO_CHEATS synchronized=1 force=1 mask=0x08 invulnerability=0 weapons=0 gadgets=0 missions=1",
                  }));
        // The game resets its flags; the restore hook writes them at once.
        set_flags(rdram, 0);
        jorvo_restore_cheats(rdram.data(), nullptr);
        // Nothing was pending here, as the forced call above had just written. The restore hook
        // must therefore force its write, or the mission flag would stay at the zero the game
        // left.
        EXPECT_EQ(flags(rdram), (std::vector<std::uint32_t>{0, 0, 0, 1}));
        EXPECT_EQ(log.lines("JORVO_CHEATS").size(), 1u);
        // Infinite O2 alone drives no flag: every write is four zeros.
        cheats.config.set_option_value("all_missions", false);
        // Two changes before one latch lead to one write with the final mask, 0x10. That bit has
        // no flag of its own in guest memory, yet the change still counts as pending.
        cheats.config.set_option_value("infinite_oxygen", true);
        set_flags(rdram, 1);
        log.lines();
        jorvo_sync_cheats(rdram.data(), nullptr);
        EXPECT_EQ(flags(rdram), (std::vector<std::uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(tolvak::read_u8(rdram.data(), address::cheat_invulnerability + 7), 1u)
            << "the fourth byte is not a flag";
        EXPECT_EQ(log.lines("JORVO_CHEATS"),
                  std::vector<std::string>{"JORVO_CHEATS synchronized=1 force=0 mask=0x10 invulnerability=0 "
                                           "weapons=0 gadgets=0 missions=0"});
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(Cheats, EnableAllTurnsOnTheFourFlagCheatsOnlyAndSaves) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_all");
        Cheats cheats(folder);
        cheats.config.load_config();
        // The result tells whether the save succeeded. The mask becomes 0x01 + 0x02 + 0x04 + 0x08
        // = 0x0F, while oxygen and fall damage, 0x10 and 0x20, stay off.
        EXPECT_TRUE(cheats::enable_all(cheats.config));
        EXPECT_EQ(cheats::selected_mask(), 0x0Fu);
        // The saved file also holds the marker of the fall damage migration. It is still false,
        // because enable_all does not count as that migration.
        EXPECT_EQ(jq_view(folder / "cheats.json"),
                  R"({"all_gadgets":true,"all_missions":true,"all_weapons":true,"fall_damage_migrated_v1":false,)"
                  R"("infinite_oxygen":false,"invulnerability":true,"no_fall_damage":false})");
        // Saving cheats.json fails for as long as this object lives, which is how the failure
        // result is reached.
        UnwritableSettings unwritable(folder.path(), "cheats");
        EXPECT_FALSE(cheats::enable_all(cheats.config));
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The marker in cheats.json decides whether the migration still has work to do. It may reach the
// file only along with the option, so a failed save leaves it false and the next call tries again.
TEST(Cheats, TheFallDamageMigrationCarriesTheOldOptionOnceSaved) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_fall");
        const std::filesystem::path file = folder / "cheats.json";
        Cheats cheats(folder);
        cheats.config.load_config();
        ErrorLines log;
        {
            UnwritableSettings unwritable(folder.path(), "cheats");
            // The second argument is the value of the old option. Even though the save fails and
            // the call returns false, the cheat is switched on in memory, which gives mask 0x20.
            EXPECT_FALSE(cheats::migrate_fall_damage(cheats.config, true));
            EXPECT_EQ(cheats::selected_mask(), 0x20u) << "on for this run";
            EXPECT_EQ(jq_value(file, "fall_damage_migrated_v1"), "false");
        }
        EXPECT_EQ(log.lines("JORVO_CHEATS migration"),
                  std::vector<std::string>{"JORVO_CHEATS migration=fall_damage result=retryable"});
        // The blocker went out of scope above, so the same call now saves both the option and its
        // marker and reports complete.
        EXPECT_TRUE(cheats::migrate_fall_damage(cheats.config, true));
        EXPECT_EQ(jq_value(file, "no_fall_damage"), "true");
        EXPECT_EQ(jq_value(file, "fall_damage_migrated_v1"), "true");
        EXPECT_EQ(log.lines("JORVO_CHEATS migration"),
                  std::vector<std::string>{"JORVO_CHEATS migration=fall_damage result=complete"});
        // Done: the user's later choice stays.
        cheats.config.set_option_value("no_fall_damage", false);
        // With the marker set, the call returns true without logging or touching the option,
        // although the old value passed in is still true. Without the marker, the user's choice
        // would be undone at each start.
        EXPECT_TRUE(cheats::migrate_fall_damage(cheats.config, true));
        EXPECT_EQ(cheats::selected_mask(), 0x00u);
        EXPECT_TRUE(log.lines("JORVO_CHEATS migration").empty());

        // Without the old option the marker is set and nothing else.
        jorvo_test::TempFolder other("cheats_fall_off");
        // Registers the second folder as the configuration path, so the saves from here on go to
        // the new cheats.json, where the marker is not yet set.
        Cheats fresh(other);
        fresh.config.load_config();
        EXPECT_TRUE(cheats::migrate_fall_damage(fresh.config, false));
        EXPECT_EQ(jq_value(other / "cheats.json", "no_fall_damage"), "false");
        EXPECT_EQ(jq_value(other / "cheats.json", "fall_damage_migrated_v1"), "true");
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The legacy bonuses: "enabled" in gameplay.json turns the four flag cheats
// on; the option goes back to "original_behaviour" once both files are
// saved.
struct BonusRow {
    const char* label;
    // These two decide which of the files can be saved while the migration runs. False puts an
    // UnwritableSettings on that file.
    bool cheats_saves;
    bool gameplay_saves;
    const char* line;
    const char* cheats_file_missions; // what cheats.json holds afterwards
    // The value as JSON text, so a string keeps its quotes: "\"enabled\"" rather than "enabled".
    const char* gameplay_file_bonuses;
};
class LegacyBonuses : public ::testing::TestWithParam<BonusRow> {};

// The cheats have to be saved before the old option is reset. In the opposite order, a failed
// cheats save could lose the bonuses, with neither file recording them.
TEST_P(LegacyBonuses, TurnTheFlagCheatsOnAndResetOnlyOnceBothFilesAreSaved) {
    const BonusRow row = GetParam();
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_bonuses");
        jorvo_test::write_text(folder / "gameplay.json", R"({"single_player_bonuses": "enabled"})");
        jorvo_test::write_text(folder / "cheats.json", R"({"all_missions": false})");
        tolvak::register_config_path(folder.path());
        Config gameplay{"QOL", qol::config_id, false};
        qol::register_settings(gameplay);
        Config cheats{"Cheats", cheats::config_id, false};
        cheats::register_settings(cheats);
        gameplay.load_config();
        cheats.load_config();
        // The precondition of all the rows: the value in gameplay.json was read and counts as
        // enabled. Without it the migration would have nothing to do.
        ASSERT_TRUE(qol::legacy_bonuses_enabled());
        // Optional, so that a blocker exists just in the rows that need it and can be lifted
        // before the end of the scope.
        std::optional<UnwritableSettings> cheats_blocked;
        std::optional<UnwritableSettings> gameplay_blocked;
        if (!row.cheats_saves) {
            cheats_blocked.emplace(folder.path(), "cheats");
        }
        if (!row.gameplay_saves) {
            gameplay_blocked.emplace(folder.path(), "gameplay");
        }
        ErrorLines log;
        cheats::migrate_legacy_bonuses(cheats, gameplay);
        EXPECT_EQ(log.lines("JORVO_CHEATS migration"), std::vector<std::string>{row.line});
        // Both blockers are lifted before the files are read back.
        cheats_blocked.reset();
        gameplay_blocked.reset();
        EXPECT_EQ(jq_value(folder / "cheats.json", "all_missions"), row.cheats_file_missions);
        EXPECT_EQ(jq_value(folder / "gameplay.json", "single_player_bonuses"), row.gameplay_file_bonuses);
        // The four flag cheats are on for this run whatever was saved.
        EXPECT_EQ(cheats::selected_mask(), 0x0Fu);
        // In memory the old option is reset as soon as the cheats are saved, even when the
        // gameplay save then fails. In that row the file still says "enabled", which is why the
        // result is reset_retryable and not complete.
        EXPECT_EQ(qol::legacy_bonuses_enabled(), !row.cheats_saves);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The label becomes the suffix of the test name, so labels have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, LegacyBonuses,
    ::testing::Values(BonusRow{"both_saves_succeed", true, true,
                               "JORVO_CHEATS migration=legacy_bonuses result=complete", "true",
                               "\"original_behaviour\""},
                      BonusRow{"the_cheats_save_fails", false, true,
                               "JORVO_CHEATS migration=legacy_bonuses result=retryable", "false", "\"enabled\""},
                      BonusRow{"the_gameplay_save_fails", true, false,
                               "JORVO_CHEATS migration=legacy_bonuses result=reset_retryable", "true", "\"enabled\""}),
    [](const auto& info) { return std::string(info.param.label); });

// Neither file exists, so the old option has its default, which does not count as enabled. The
// migration then leaves the mask at 0 and logs nothing, not even a complete result.
TEST(Cheats, NoLegacyBonusesNoMigration) {
    const auto body = [&] {
        jorvo_test::TempFolder folder("cheats_no_bonuses");
        tolvak::register_config_path(folder.path());
        Config gameplay{"QOL", qol::config_id, false};
        qol::register_settings(gameplay);
        Config cheats{"Cheats", cheats::config_id, false};
        cheats::register_settings(cheats);
        gameplay.load_config();
        cheats.load_config();
        ErrorLines log;
        cheats::migrate_legacy_bonuses(cheats, gameplay);
        EXPECT_TRUE(log.lines("JORVO_CHEATS").empty());
        EXPECT_EQ(cheats::selected_mask(), 0u);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The UI thread toggles cheats while the game thread's latch hook writes the
// flags; once both stop, a last latch leaves the flags equal to the mask.
TEST(Cheats, AChangeWhileTheGameRunsReachesTheFlagsAtTheNextLatch) {
    // Unlike the other cases, this one runs in the test process itself. It therefore assumes
    // nothing about the starting mask, and in the end compares the flags with whatever the mask
    // is.
    jorvo_test::TempFolder folder("cheats_threads");
    tolvak::register_config_path(folder.path());
    Config config{"Cheats", cheats::config_id, false};
    cheats::register_settings(config);
    Rdram rdram;
    ErrorLines log;
    std::atomic<bool> done{false};
    // Until the join, this thread alone touches the RDRAM. What the two threads share is the cheat
    // state behind the hook and the stop flag, which is atomic.
    std::thread game([&] {
        while (!done.load()) {
            jorvo_sync_cheats(rdram.data(), nullptr);
        }
    });
    const char* keys[] = {"invulnerability", "all_weapons", "all_gadgets", "all_missions", "infinite_oxygen"};
    // The five keys take turns, and their value flips every five steps: i = 0 to 4 turns them on,
    // 5 to 9 off again. The last round, 1995 to 1999, has i / 5 = 399, which is odd, so the loop
    // ends with all five off.
    for (int i = 0; i < 2000; ++i) {
        config.set_option_value(keys[i % 5], (i / 5) % 2 == 0);
    }
    // A last change with a known result: bit 0x04 has to be in the final mask, so comparing flags
    // and mask cannot pass with both empty.
    config.set_option_value("all_gadgets", true);
    done = true;
    game.join();
    // The game thread may have left its loop before seeing the last change. After the join this
    // call writes whatever is still pending, and the reads below race with nobody.
    jorvo_sync_cheats(rdram.data(), nullptr);
    const std::uint8_t mask = cheats::selected_mask();
    EXPECT_EQ(mask & 0x04, 0x04);
    // Splits mask bits 0 to 3 into the order of flags(). The oxygen bit, 0x10, is left out because
    // it has no flag.
    EXPECT_EQ(flags(rdram),
              (std::vector<std::uint32_t>{mask & 1u, (mask >> 1) & 1u, (mask >> 2) & 1u, (mask >> 3) & 1u}));
}

} // namespace
} // namespace jorvo::test
