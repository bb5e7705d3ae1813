// Aiming and view: the field of view's lens against a Python model over an
// RDRAM fixture with the four players' cameras, the player-camera test, two
// threads building cameras while the setting changes (also under
// ThreadSanitizer), a pass left open; the stored values the field of view,
// deadzone and sensitivities accept; the look switches and the game-side
// auto-aim change saved into general.json; the keyboard defaults and their
// migration read back through the profile operations.
#include <gtest/gtest.h>

#include <barrier>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/gameplay/controller_deadzone.hpp"
#include "jorvo/gameplay/field_of_view.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/keyboard_controls.hpp"
#include "jorvo/gameplay/look_settings.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "options_support.hpp"
#include "tolvakinput/default_mappings.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

// Lenses are compared as bit patterns, not as floats: the functions under test take and return the
// word itself, a last-bit rounding difference must show, and a NaN, which is unequal to itself as
// a float, still compares equal to the same NaN.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The four players' cameras, records and actors, laid as the game lays
// them: camera + 0x138 the player record, player + 0x6C the actor, actor +
// 0x182 the player index.
struct Cameras {
    // The three groups of records don't overlap: the cameras take 0x80300000 to 0x803007FF, the
    // players start at 0x80301000 and the actors at 0x80302000. The strides leave room for the
    // offsets used, such as 0x182 within an actor's 0x200 bytes.
    static constexpr std::uint32_t camera(std::uint32_t p) { return 0x80300000 + 0x200 * p; }
    static constexpr std::uint32_t player(std::uint32_t p) { return 0x80301000 + 0x100 * p; }
    static constexpr std::uint32_t actor(std::uint32_t p) { return 0x80302000 + 0x200 * p; }
    // Builds the links in both directions the player-camera test compares: slot p of the two
    // pointer tables leads to camera p and player p, and camera p leads through its player to an
    // actor carrying index p. A camera counts as a player's own only while all of these agree, so
    // a test can spoil a single word and leave the rest intact.
    Cameras() {
        for (std::uint32_t p = 0; p < 4; ++p) {
            tolvak::write_u32(rdram.data(), address::cameras + 4 * p, camera(p));
            tolvak::write_u32(rdram.data(), address::players + 4 * p, player(p));
            tolvak::write_u32(rdram.data(), camera(p) + 0x138, player(p));
            tolvak::write_u32(rdram.data(), player(p) + 0x6C, actor(p));
            tolvak::write_u8(rdram.data(), actor(p) + 0x182, static_cast<std::uint8_t>(p));
        }
    }
    std::uint8_t* data() { return rdram.data(); }
    Rdram rdram;
};

// Registers the field of view on a config of its own, so that a test can change the setting
// without a file. Until set is called the setting is the default of 60 degrees, under which lenses
// keep their authored value; some tests rely on this.
struct Graphics {
    Graphics() { fov::register_setting(config); }
    void set(double degrees) { config.set_option_value(fov::field_of_view_key, degrees); }
    Config config{"Graphics", "graphics", false};
};

// Authored lenses: the game's own, a scope's, and values around and at the
// edges of the accepted range, as float bits.
const std::vector<float> authored_lenses = {1.0f, 15.0f, 30.0f, 59.9f, 60.0f, 60.1f, 90.0f, 179.9f};

// Passes each lens to the model as eight hex digits, so that both sides start from the identical
// float with no decimal rounding in between, then compares every whole-degree setting from 40 to
// 100 with the model's answer.
TEST(FieldOfView, EveryLensOfEverySettingIsPythonsToTheBit) {
    std::string arguments;
    for (const float a : authored_lenses) {
        char word[16];
        std::snprintf(word, sizeof word, " %08X", bits(a));
        arguments += word;
    }
    // The model prints triples of setting, authored lens and resulting lens, the lenses as hex
    // words. The extraction loop ends at the first triple it can't read, so output that is cut
    // short or is an error message yields too few entries.
    std::istringstream model(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + JORVO_FOV_MODEL + "'" + arguments));
    std::map<std::pair<int, std::uint32_t>, std::uint32_t> expected;
    int setting = 0;
    std::string authored;
    std::string result;
    while (model >> setting >> authored >> result) {
        expected[{setting, static_cast<std::uint32_t>(std::stoul(authored, nullptr, 16))}] =
            static_cast<std::uint32_t>(std::stoul(result, nullptr, 16));
    }
    // 61 settings times 8 lenses makes 488 entries. The size must be settled before the
    // comparisons, because operator[] on the map adds a zero for a missing key, and a failed model
    // run would otherwise surface as hundreds of wrong lenses.
    ASSERT_EQ(expected.size(), 61 * authored_lenses.size()) << "the model's output";

    Cameras rdram;
    Graphics graphics;
    for (int degrees = 40; degrees <= 100; ++degrees) {
        graphics.set(degrees);
        for (const float a : authored_lenses) {
            SCOPED_TRACE(::testing::Message() << "setting " << degrees << ", authored " << a);
            // With a transaction open and without one.
            fov::begin(rdram.data(), Cameras::camera(0));
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(0), bits(a)), (expected[{degrees, bits(a)}]));
            fov::finish(rdram.data());
            // Camera 1 has no pass open here, so this call goes by the setting as it stands. It
            // also takes the exported entry point, which has to give the same lens as
            // fov::adjusted.
            EXPECT_EQ(jorvo_camera_fov(rdram.data(), Cameras::camera(1), bits(a)), (expected[{degrees, bits(a)}]));
        }
    }
}

// Covers the two ends of the rule: at 60 degrees nothing changes, and at 90 the base lens of 60
// becomes 90 with no rounding error. Lenses that are not strictly between 0 and 180, NaN included,
// come back untouched under either setting.
TEST(FieldOfView, SixtyKeepsEveryLensAndNinetyMakesTheBaseExactlyNinety) {
    Cameras rdram;
    Graphics graphics;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Runs before any set call, so it also pins the default to 60 degrees.
    for (const float a : {1.0f, 30.0f, 60.0f, 90.0f, 179.9f, 0.0f, -1.0f, 180.0f, nan}) {
        EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(0), bits(a)), bits(a)) << a;
    }
    graphics.set(90);
    EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(0), bits(60.0f)), bits(90.0f));
    for (const float a : {0.0f, -1.0f, 180.0f, 1000.0f, nan}) {
        EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(0), bits(a)), bits(a)) << a;
    }
    // The half angle's tangent is scaled, not the angle itself: tan 15° is 0.2679, times tan 45° /
    // tan 30° = 1.7321 gives 0.4641, whose arctangent is 24.90°, doubled 49.79°. Scaling the angle
    // by 90 / 60 would have given 45.
    EXPECT_NEAR(std::bit_cast<float>(fov::adjusted(rdram.data(), Cameras::camera(0), bits(30.0f))), 49.79f, 0.01f);
}

// Each row breaks one condition of the player-camera test: the lens stays
// as authored and no transaction opens.
TEST(FieldOfView, OnlyAPlayersOwnCameraIsWidened) {
    // A row names the camera to ask about and a change to the fixture. The change is a plain
    // function pointer, so the lambdas in the table can't capture anything and reach the fixture
    // only through their argument.
    struct Row {
        const char* broken;
        std::uint32_t camera;
        void (*spoil)(Cameras&);
    };
    // Where a record is moved past the end of RDRAM, the table slot is moved with it, so that the
    // slot still matches and the range is what refuses it. The camera at 0x807FFF00 has its player
    // word at 0x80800038, just past the 8 MB.
    const Row rows[] = {
        {"camera misaligned", Cameras::camera(0) + 2, [](Cameras&) {}},
        {"camera past RDRAM", 0x807FFF00,
         [](Cameras& r) { tolvak::write_u32(r.data(), address::cameras, 0x807FFF00); }},
        {"camera outside KSEG0", 0x00300000, [](Cameras&) {}},
        {"player word misaligned", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u32(r.data(), Cameras::camera(0) + 0x138, Cameras::player(0) + 1); }},
        {"player past RDRAM", Cameras::camera(0),
         [](Cameras& r) {
             // The player record would start inside RDRAM, but its actor word at +0x6C would lie
             // at 0x8080000C, past the end. The camera's link and the player slot get the same
             // address, so a comparison of the two doesn't refuse the row first.
             tolvak::write_u32(r.data(), Cameras::camera(0) + 0x138, 0x807FFFA0);
             tolvak::write_u32(r.data(), address::players, 0x807FFFA0);
         }},
        {"camera in no player's slot", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u32(r.data(), address::cameras, Cameras::camera(3) + 0x40); }},
        {"camera with another player's record", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u32(r.data(), Cameras::camera(0) + 0x138, Cameras::player(1)); }},
        {"actor misaligned", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u32(r.data(), Cameras::player(0) + 0x6C, Cameras::actor(0) + 2); }},
        {"actor past RDRAM", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u32(r.data(), Cameras::player(0) + 0x6C, 0x807FFF00); }},
        {"actor of another player", Cameras::camera(0),
         [](Cameras& r) { tolvak::write_u8(r.data(), Cameras::actor(0) + 0x182, 1); }},
    };
    Graphics graphics;
    // At 90 degrees an accepted camera answers 90 and a refused one 60; under the default setting
    // the two answers would be the same and the rows would prove nothing.
    graphics.set(90);
    {
        // The control for the rows below: the unspoilt fixture is widened, so a lens of 60 there
        // comes from the row's change and not from a fixture that never qualified.
        Cameras intact;
        ASSERT_EQ(fov::adjusted(intact.data(), Cameras::camera(0), bits(60.0f)), bits(90.0f));
        ASSERT_EQ(fov::adjusted(nullptr, Cameras::camera(0), bits(60.0f)), bits(60.0f)) << "no RDRAM";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.broken);
        // A fresh fixture for each row, since the changes are never undone and would otherwise add
        // up.
        Cameras rdram;
        row.spoil(rdram);
        EXPECT_EQ(fov::adjusted(rdram.data(), row.camera, bits(60.0f)), bits(60.0f));
        // No transaction opened: a begin after it finds none to close (on a
        // thread of its own, which has reported no stale pass yet).
        ErrorLines log;
        // The stale report is given once per thread, so a thread that had already reported would
        // stay silent and hide a pass opened by mistake. Camera 2 is left intact by every row, so
        // the second begin is a valid one that would have to close, and report, whatever the first
        // had opened.
        std::thread([&] {
            fov::begin(rdram.data(), row.camera);
            fov::begin(rdram.data(), Cameras::camera(2));
            fov::finish(rdram.data());
        }).join();
        EXPECT_TRUE(log.lines("JORVO_FOV stale").empty());
    }
}

// Two game threads build their players' cameras while the UI thread moves
// the setting between the two lenses of a pass: each pass keeps the degrees
// it opened with; the next pass takes the new ones.
TEST(FieldOfView, EachPassKeepsTheDegreesItOpenedWithWhileTheSettingChanges) {
    // Both lenses of the first pass are asked for after the setting has moved from 80 to 100, and
    // still have to come out at 80. The third lens belongs to a new pass and has to follow the
    // 100.
    Cameras rdram;
    Graphics graphics;
    graphics.set(80);
    // Each barrier counts three: the two builders and this thread. The first holds back the change
    // until both passes are open, the second holds back the lenses until the change is made.
    // Without either, the outcome would depend on scheduling.
    std::barrier opened(3);
    std::barrier changed(3);
    // Each builder appends to its own element and the vectors are read only after both joins, so
    // they need no lock.
    std::vector<std::uint32_t> lenses[2];
    const auto build = [&](std::uint32_t p) {
        fov::begin(rdram.data(), Cameras::camera(p));
        opened.arrive_and_wait();
        changed.arrive_and_wait();
        lenses[p].push_back(fov::adjusted(rdram.data(), Cameras::camera(p), bits(60.0f)));
        lenses[p].push_back(fov::adjusted(rdram.data(), Cameras::camera(p), bits(30.0f)));
        fov::finish(rdram.data());
        // The first pass has been finished, so this begin reads the setting anew and reports
        // nothing stale.
        fov::begin(rdram.data(), Cameras::camera(p));
        lenses[p].push_back(fov::adjusted(rdram.data(), Cameras::camera(p), bits(60.0f)));
        fov::finish(rdram.data());
    };
    std::thread first(build, 0);
    std::thread second(build, 1);
    opened.arrive_and_wait();
    graphics.set(100);
    changed.arrive_and_wait();
    first.join();
    second.join();
    // The expected scope lens is computed at 80 degrees by the function itself, with no pass open
    // on this thread. This has to wait until the builders have joined, because it moves the
    // setting once more.
    Graphics at80;
    at80.set(80);
    const std::uint32_t scope_at_80 = fov::adjusted(rdram.data(), Cameras::camera(0), bits(30.0f));
    for (const auto& pass : lenses) {
        EXPECT_EQ(pass, (std::vector<std::uint32_t>{bits(80.0f), scope_at_80, bits(100.0f)}));
    }
}

// A builder pass that left before its finish leaves the transaction open;
// the next begin closes it, says so once per thread, and the game runs on.
TEST(FieldOfView, ABeginOverAPassLeftOpenClosesItOnceAndOpensTheNew) {
    // Leaves two passes open in a row: the one opened at 70, closed by the begin at 90, and that
    // one, closed by the begin at 50. Each new pass must work with its own degrees, yet only the
    // first closing is reported. As the report comes once per thread, another test that leaves a
    // pass open should do so on a thread of its own, or this one may find its line already spent.
    Cameras rdram;
    Graphics graphics;
    graphics.set(70);
    ErrorLines log;
    fov::begin(rdram.data(), Cameras::camera(0));
    graphics.set(90);
    fov::begin(rdram.data(), Cameras::camera(0));
    EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(0), bits(60.0f)), bits(90.0f)) << "the new pass's degrees";
    graphics.set(50);
    fov::begin(rdram.data(), Cameras::camera(1));
    EXPECT_EQ(fov::adjusted(rdram.data(), Cameras::camera(1), bits(60.0f)), bits(50.0f));
    fov::finish(rdram.data());
    char expected[64];
    // The line names the camera of the pass that was closed, not of the one being opened.
    std::snprintf(expected, sizeof expected, "JORVO_FOV stale_transaction camera=0x%08X", Cameras::camera(0));
    EXPECT_EQ(log.lines("JORVO_FOV stale"), std::vector<std::string>{expected});
}

// Stored values of the three number options, read from their files.
TEST(AimOptions, StoredValuesAreClampedOrReplacedNeverRefused) {
    // The config folder and the registered settings are shared by the whole process, so the body
    // runs in a fresh one, where it neither finds nor leaves anything of the other tests.
    const auto body = [&] {
        jorvo_test::TempFolder folder("aim_values");
        tolvak::register_config_path(folder.path());
        Config general{"General", "general", false};
        controller::register_deadzone(general);
        look::register_settings(general, false);
        Graphics graphics;
        // One stored value is written to all the options, so a row shows how each treats the same
        // input. Degrees are clamped to 40-100. The deadzone and the sensitivities are stored as
        // percentages, clamped to 0-100 and 0-200 and then divided by 100: 250 gives 100 degrees,
        // a deadzone of 1.0 and a sensitivity of 2.0.
        struct Row {
            const char* stored;
            float degrees;
            float deadzone;
            float sensitivity;
        };
        // The last two values are of the wrong type and give the defaults. As "wide" follows 72.5
        // on the same configs, it also shows that a bad value brings the default back instead of
        // keeping what the previous load left.
        const Row rows[] = {
            {"120", 100.0f, 1.0f, 1.2f},  {"20", 40.0f, 0.2f, 0.2f},       {"150", 100.0f, 1.0f, 1.5f},
            {"250", 100.0f, 1.0f, 2.0f},  {"-5", 40.0f, 0.0f, 0.0f},       {"-3", 40.0f, 0.0f, 0.0f},
            {"24", 40.0f, 0.24f, 0.24f},  {"72.5", 72.5f, 0.725f, 0.725f}, {"\"wide\"", 60.0f, 0.24f, 1.0f},
            {"true", 60.0f, 0.24f, 1.0f},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.stored);
            // The value goes in without added quotes, so that a row can hold any JSON token: a
            // number, a string with its own quotes, or a boolean.
            jorvo_test::write_text(folder / "graphics.json", std::string("{\"field_of_view\": ") + row.stored + "}");
            jorvo_test::write_text(folder / "general.json", std::string("{\"gameplay_stick_deadzone\": ") + row.stored +
                                                                ", \"joystick_sensitivity_x\": " + row.stored +
                                                                ", \"joystick_sensitivity_y\": " + row.stored + "}");
            graphics.config.load_config();
            general.load_config();
            // Exact for the degrees, whose expected values are all representable as floats; the
            // others result from a division by 100, so they are allowed a few units in the last
            // place.
            EXPECT_EQ(fov::degrees(), row.degrees);
            EXPECT_FLOAT_EQ(controller::deadzone(), row.deadzone);
            EXPECT_FLOAT_EQ(look::settings().joystick_sensitivity_x, row.sensitivity);
            EXPECT_FLOAT_EQ(look::settings().joystick_sensitivity_y, row.sensitivity);
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST(AimOptions, WithoutAFileAutoAimIsOnOnlyOnASteamDeck) {
    for (const bool deck : {true, false}) {
        const auto body = [&] {
            jorvo_test::TempFolder folder("aim_defaults");
            tolvak::register_config_path(folder.path());
            Config general{"General", "general", false};
            controller::register_deadzone(general);
            // The flag decides the default of auto-aim alone; the other switches have to be off in
            // both runs.
            look::register_settings(general, deck);
            Graphics graphics;
            // Loading without a file also writes one with the defaults, which the jq checks below
            // read back.
            general.load_config();
            graphics.config.load_config();
            const look::Settings s = look::settings();
            EXPECT_EQ(s.auto_aim, deck);
            EXPECT_FALSE(s.mouse_acceleration || s.mouse_invert_x || s.mouse_invert_y || s.controller_invert_x ||
                         s.controller_invert_y || s.reduced_auto_aim_area);
            EXPECT_EQ(s.joystick_sensitivity_x, 1.0f);
            EXPECT_EQ(s.joystick_sensitivity_y, 1.0f);
            EXPECT_FLOAT_EQ(controller::deadzone(), 0.24f);
            EXPECT_EQ(fov::degrees(), 60.0f);
            EXPECT_EQ(jq_value(folder / "general.json", "auto_aim"), deck ? "true" : "false");
            // jq compares the number itself, so the check holds whether the file spells it 60 or
            // 60.0.
            EXPECT_EQ(
                jorvo_test::command_output("jq '.field_of_view == 60' '" + (folder / "graphics.json").string() + "'"),
                "true\n");
        };
        SCOPED_TRACE(deck ? "Steam Deck" : "elsewhere");
        JORVO_EXPECT_IN_FRESH_PROCESS(body());
    }
}

TEST(AimOptions, EachSwitchIsItsOwnFieldAndTheAreaItsFlag) {
    const auto body = [&] {
        Config general{"General", "general", false};
        look::register_settings(general, false);
        // Pairs each option key with a pointer to its settings field, so that setting one key can
        // be checked against all six fields. An option wired to another's field, or to two fields,
        // fails here.
        struct Row {
            const char* key;
            bool look::Settings::*field;
        };
        const Row rows[] = {
            {look::mouse_acceleration_key, &look::Settings::mouse_acceleration},
            {look::mouse_invert_x_key, &look::Settings::mouse_invert_x},
            {look::mouse_invert_y_key, &look::Settings::mouse_invert_y},
            {look::controller_invert_x_key, &look::Settings::controller_invert_x},
            {look::controller_invert_y_key, &look::Settings::controller_invert_y},
            {look::auto_aim_key, &look::Settings::auto_aim},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.key);
            general.set_option_value(row.key, true);
            for (const Row& other : rows) {
                // Compares the pointers, not the text. That is enough, since both come from the
                // same table and are equal only for the same row.
                EXPECT_EQ(look::settings().*other.field, other.key == row.key) << other.key;
            }
            // Switched off again before the next row, which expects its own field to be the only
            // one set.
            general.set_option_value(row.key, false);
        }
        // The area is a choice by index, 0 for the reduced area and 1 for the other, while the
        // settings hold it as a flag.
        general.set_option_value(look::auto_aim_area_key, std::uint32_t{0});
        EXPECT_TRUE(look::settings().reduced_auto_aim_area);
        general.set_option_value(look::auto_aim_area_key, std::uint32_t{1});
        EXPECT_FALSE(look::settings().reduced_auto_aim_area);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The game's options code hands the player's choice to the host (hook 101);
// the main thread's next update saves it, unless the user chose in the
// settings meanwhile.
TEST(AimOptions, AGameSideChoiceIsSavedUnlessTheUserChoseSince) {
    // The arguments of jorvo_commit_native_auto_aim are the player, 0-3, and the choice, 0 or 1.
    // The choice is in force at once, but the file and the option follow only in look::update_ui,
    // and the steps below place the user's own change before or after it.
    const auto body = [&] {
        jorvo_test::TempFolder folder("aim_native");
        tolvak::register_config_path(folder.path());
        Config general{"General", "general", false};
        look::register_settings(general, false);
        general.load_config();
        ASSERT_EQ(jq_value(folder / "general.json", "auto_aim"), "false");

        // Out of range: ignored.
        jorvo_commit_native_auto_aim(4, 1);
        // Auto-aim is off at this point, so accepting either of these two calls would have
        // switched it on.
        jorvo_commit_native_auto_aim(0, 2);
        EXPECT_FALSE(look::settings().auto_aim);
        look::update_ui();
        EXPECT_EQ(jq_value(folder / "general.json", "auto_aim"), "false");

        // The user's choice after the game's wins; nothing is saved.
        jorvo_commit_native_auto_aim(0, 0);
        // The user's change drops the game's pending choice: had it survived, the update would
        // have switched auto-aim off again. The file still says false, because an update writes
        // only a choice of the game's and not one made in the settings.
        general.set_option_value(look::auto_aim_key, true);
        look::update_ui();
        EXPECT_TRUE(look::settings().auto_aim);
        EXPECT_EQ(jq_value(folder / "general.json", "auto_aim"), "false");

        // Player 3's choice is the one option's: saved, and the tab shows it.
        general.set_option_value(look::auto_aim_key, false);
        // The user's false came before this call, so it doesn't cancel it. The setting is checked
        // before the update and the file after it, which keeps taking effect and saving apart.
        jorvo_commit_native_auto_aim(3, 1);
        EXPECT_TRUE(look::settings().auto_aim);
        look::update_ui();
        EXPECT_EQ(jq_value(folder / "general.json", "auto_aim"), "true");
        EXPECT_EQ(std::get<bool>(general.get_option_value(look::auto_aim_key)), true);

        // A folder that cannot be written: the choice holds for the run,
        // the line says the save failed, and it is not retried.
        UnwritableSettings unwritable(folder.path(), "general");
        ErrorLines log;
        jorvo_commit_native_auto_aim(1, 0);
        look::update_ui();
        EXPECT_FALSE(look::settings().auto_aim);
        EXPECT_EQ(log.lines("Could not save"),
                  std::vector<std::string>{"Could not save Auto Aim preference to general.json"});
        // The failed save has used up the pending choice, so a second update has nothing to write
        // and adds no further line.
        look::update_ui();
        EXPECT_TRUE(log.lines("Could not save").empty());
        // The folder is restored before the file is read. It still holds the true saved earlier,
        // while the setting in memory is false.
        unwritable.undo();
        EXPECT_EQ(jq_value(folder / "general.json", "auto_aim"), "true");
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// ---------------------------------------------------------------- keyboard

using tolvakinput::GameInput;
using tolvakinput::InputField;

InputField key(std::int32_t scancode) { return InputField::keyboard(scancode); }
// The 2 is the field's type tag for a mouse button.
InputField mouse(std::int32_t button) { return InputField{2, button}; }
// An unbound slot equals a default-constructed field, so expecting this value checks that a slot
// is empty.
const InputField none{};

// configure_defaults has to come first, since the reset fills the profile from the defaults in
// force at that moment. Both slots of each listed input are checked, so a leftover second binding
// fails as well; only the two zoom inputs have one.
TEST(KeyboardDefaults, ANewKeyboardProfileHoldsTheLayoutInSlotOrder) {
    const auto body = [&] {
        jorvo::keyboard::configure_defaults();
        const int profile = tolvakinput::profiles::add_input_profile("keyboard_test", "Keyboard",
                                                                     tolvakinput::InputDevice::Keyboard, false);
        tolvakinput::profiles::reset_profile_bindings(profile, tolvakinput::InputDevice::Keyboard);
        struct Row {
            GameInput input;
            InputField first;
            InputField second;
        };
        const Row rows[] = {
            {GameInput::A, key(8), none},
            {GameInput::B, key(9), none},
            {GameInput::Z, mouse(1), none},
            {GameInput::L, mouse(3), none},
            {GameInput::R, key(20), none},
            {GameInput::SPRINT, key(225), none},
            {GameInput::RELOAD, key(21), none},
            {GameInput::CYCLE_MODE, key(25), none},
            {GameInput::ZOOM_IN, key(29), mouse(4)},
            {GameInput::ZOOM_OUT, key(27), mouse(5)},
            {GameInput::TOGGLE_LIGHTING, key(53), none},
            {GameInput::SAVE_STATE, key(62), none},
            {GameInput::RESTORE_STATE, key(65), none},
            {GameInput::TOGGLE_XRAY, key(23), none},
            {GameInput::OBJECTIVES, key(43), none},
            {GameInput::C_UP, key(44), none},
            {GameInput::C_DOWN, key(224), none},
            {GameInput::C_LEFT, key(30), none},
            {GameInput::C_RIGHT, key(31), none},
            {GameInput::DPAD_LEFT, key(32), none},
            {GameInput::DPAD_RIGHT, key(33), none},
            {GameInput::DPAD_UP, key(34), none},
            {GameInput::DPAD_DOWN, key(35), none},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(tolvakinput::get_game_input_enum_name(row.input));
            EXPECT_EQ(tolvakinput::profiles::get_input_binding(profile, row.input, 0), row.first);
            EXPECT_EQ(tolvakinput::profiles::get_input_binding(profile, row.input, 1), row.second);
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// One profile per case, each with the earlier release's bindings of the
// inputs the case names; the others as the test leaves them (empty).
TEST(KeyboardDefaults, TheMigrationRewritesOnlyAnEarlierReleasesDefaults) {
    const auto body = [&] {
        using Bindings = std::vector<std::tuple<GameInput, InputField, InputField>>;
        // Each binding entry holds an input with its first and second slot. The last argument
        // given to add_input_profile comes from custom, which must keep a profile out of the
        // migration just as a controller device does.
        struct Case {
            const char* name;
            tolvakinput::InputDevice device;
            bool custom;
            Bindings before;
            Bindings after;
        };
        // These four are recognised only as a set. Their keys change hands: 8 goes from B to A, 20
        // from A to R and 9 from Z to B, so rewriting some and not others could leave one key on
        // two actions.
        const Bindings earlier_actions = {{GameInput::A, key(20), none},
                                          {GameInput::B, key(8), none},
                                          {GameInput::R, key(10), none},
                                          {GameInput::Z, key(9), mouse(1)}};
        const Bindings current_actions = {{GameInput::A, key(8), none},
                                          {GameInput::B, key(9), none},
                                          {GameInput::R, key(20), none},
                                          {GameInput::Z, mouse(1), none}};
        // Entry 2 is R and std::get<1> its first slot, so this is the same layout with Left Shift
        // in place of G. It has to end in the same current bindings.
        Bindings actions_shift = earlier_actions;
        std::get<1>(actions_shift[2]) = key(225);
        // With A moved to another key the set no longer matches, so all four actions must stay as
        // they are, including the three that still have the earlier defaults.
        Bindings user_changed = earlier_actions;
        std::get<1>(user_changed[0]) = key(27);
        // Unlike the four actions, these are judged one input at a time. L needs both of its slots
        // to match before its key is dropped and the mouse button moves to the first slot, which
        // is why the case with an empty second slot stays unchanged.
        const Bindings menus_before = {{GameInput::TOGGLE_LIGHTING, key(63), none},
                                       {GameInput::L, key(21), mouse(3)},
                                       {GameInput::BACK_MENU, key(106), none},
                                       {GameInput::TAB_LEFT_MENU, key(107), none},
                                       {GameInput::TAB_RIGHT_MENU, key(108), none}};
        const Bindings menus_after = {{GameInput::TOGGLE_LIGHTING, key(53), none},
                                      {GameInput::L, mouse(3), none},
                                      {GameInput::BACK_MENU, key(42), none},
                                      {GameInput::TAB_LEFT_MENU, key(75), none},
                                      {GameInput::TAB_RIGHT_MENU, key(78), none}};
        // Joins the changed actions with the earlier menu bindings in one profile, to show that a
        // refused action set doesn't hold back the other rules.
        Bindings user_changed_and_menus = user_changed;
        user_changed_and_menus.insert(user_changed_and_menus.end(), menus_before.begin(), menus_before.end());
        Bindings user_changed_menus_after = user_changed;
        user_changed_menus_after.insert(user_changed_menus_after.end(), menus_after.begin(), menus_after.end());
        const auto keyboard = tolvakinput::InputDevice::Keyboard;
        const Case cases[] = {
            {"the four actions with G", keyboard, false, earlier_actions, current_actions},
            {"the four actions with Left Shift", keyboard, false, actions_shift, current_actions},
            {"one action changed by the user, the menu rules still apply", keyboard, false, user_changed_and_menus,
             user_changed_menus_after},
            {"Aim on R without the mouse button",
             keyboard,
             false,
             {{GameInput::L, key(21), none}},
             {{GameInput::L, key(21), none}}},
            {"a custom profile", keyboard, true, menus_before, menus_before},
            {"a controller profile", tolvakinput::InputDevice::Controller, false, menus_before, menus_before},
        };
        // Filled in the order of the cases, so that the same index finds a case and its profile
        // after the migration.
        std::vector<int> profiles;
        for (const Case& c : cases) {
            const int profile = tolvakinput::profiles::add_input_profile(
                std::string("test_") + std::to_string(profiles.size()), c.name, c.device, c.custom);
            // Empties the profile first, so that inputs the case doesn't name can't match a rule
            // by bindings of their own.
            tolvakinput::clear_all_mappings(profile);
            for (const auto& [input, first, second] : c.before) {
                tolvakinput::profiles::set_input_binding(profile, input, 0, first);
                tolvakinput::profiles::set_input_binding(profile, input, 1, second);
            }
            profiles.push_back(profile);
        }
        // A single call covers all the profiles and returns true when it has changed at least one
        // of them.
        EXPECT_TRUE(jorvo::keyboard::migrate_defaults());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            for (const auto& [input, first, second] : cases[i].after) {
                SCOPED_TRACE(tolvakinput::get_game_input_enum_name(input));
                EXPECT_EQ(tolvakinput::profiles::get_input_binding(profiles[i], input, 0), first);
                EXPECT_EQ(tolvakinput::profiles::get_input_binding(profiles[i], input, 1), second);
            }
        }
        // The rewritten bindings no longer match what the rules look for, so running the migration
        // again is harmless and returns false.
        EXPECT_FALSE(jorvo::keyboard::migrate_defaults()) << "a second run changes nothing";
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

} // namespace
} // namespace jorvo::test
