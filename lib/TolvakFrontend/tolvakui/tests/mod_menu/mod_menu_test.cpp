// The mod menu in the UI runtime headless: its rows' spacers on a clock of
// the test's, the rows' focus, the details panel's texts, and the menu over
// mod folders of a temporary configuration folder for the mod game "jorvo":
// building, the no-mods panel, selection after rebuilds, refreshes during a
// game, and "Open Mods Folder" with a fake xdg-open first on the PATH.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "runtime_support.hpp"
#include "shown_text.hpp"
#include "tolvakui/core/ui_mod_details_panel.hpp"
#include "tolvakui/core/ui_mod_menu.hpp"
#include "tolvakui/core/ui_utils.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvakui;
using tolvakui::test::shown_text;
using tolvakui::test::world;

// The time the UI sees. It moves only when a test moves it, which makes spacer heights and frame
// counts exact however slow the machine is.
std::chrono::nanoseconds clock_now{0};
std::chrono::nanoseconds test_clock() { return clock_now; }

// Creates missing parent folders, so a mod's folder needs no step of its own. The temporary stream
// closes at the end of the statement, so the file is complete when the function returns.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ModMenuTest : public test::UiRuntime {
protected:
    // The clock is replaced before the context and its elements are made, so no element reads a
    // real time first and then a far smaller one from the test.
    void SetUp() override {
        UiRuntime::SetUp();
        detail::set_clock(test_clock);
        // Reset for each test, since the variable is global. One second leaves room for stepping
        // back: 1 s plus 10 ms minus 50 ms is still above zero.
        clock_now = std::chrono::seconds(1);
        context = show_test_context();
    }
    void TearDown() override {
        // Undoes the global state that tests set: the game's mod id, the clock, the modal pointer
        // and the configuration path. A temporary folder held by a derived fixture is a member, so
        // it still exists while this runs.
        update_game_mod_id("");
        detail::set_clock(nullptr);
        // The menu goes with its context.
        UiRuntime::TearDown();
        EXPECT_EQ(mod_menu, nullptr);
        // The modal's context went with the UI.
        mod_config_modal = nullptr;
        tolvak::register_config_path({});
    }
    // Opens the context around `f` and closes it again. An exception leaving `f` would skip the
    // close, so a test that expects one has to catch it inside `f`.
    void in_context(const std::function<void()>& f) {
        context.open();
        f();
        context.close();
    }
    template <class T, class... Args>
    T* make(Args&&... args) {
        // Filled in by the lambda, since in_context returns nothing. The tests never delete the
        // element; it hangs under the context's root element.
        T* element = nullptr;
        in_context([&] { element = make_element<T>(context.get_root_element(), std::forward<Args>(args)...); });
        return element;
    }
    // One frame after the clock moved by `step`.
    void tick(std::chrono::nanoseconds step) {
        // The clock moves first, so the frame already sees the new time. The same step is passed
        // to the frame in nanoseconds.
        clock_now += step;
        frame(step.count());
    }

    ContextId context;
};

// --- Spacers and rows ---------------------------------------------------------------

TEST_F(ModMenuTest, SpacersMoveAtTheirSpeedWhateverTheFrameRate) {
    using namespace std::chrono;
    // The frame counts follow from a speed of 1000 dp per second. At 33.3 ms a frame moves 33.3
    // dp, and 128 / 33.3 = 3.84 takes 4 frames; at 6.94 ms, 128 / 6.94 = 18.4 takes 19. The last
    // row's distance of 0.005 is under the snap limit, so no frame is needed.
    const struct {
        const char* what;
        float from;
        float target;
        nanoseconds frame_time;
        // Frames after which the spacer is at the target.
        int frames;
    } rows[] = {
        {"128 dp at 30 frames per second", 0, 128, nanoseconds(33'333'333), 4},
        {"128 dp at 144 frames per second", 0, 128, nanoseconds(6'944'444), 19},
        {"closing 128 dp at 144 frames per second", 128, 0, nanoseconds(6'944'444), 19},
        {"within 0.01 snaps at once", 40, 40.005f, nanoseconds(6'944'444), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ModEntrySpacer* spacer = make<ModEntrySpacer>();
        in_context([&] {
            // The first call places the spacer at once, the second one animates it from there to
            // the target.
            spacer->set_target_height(row.from, false);
            spacer->set_target_height(row.target, true);
        });
        int frames = 0;
        // The comparison is exact, so the last step has to end on the target and not beyond it.
        // The limit of 1000 frames turns a spacer that never arrives into a failure instead of an
        // endless loop.
        while (spacer->get_height() != row.target && frames < 1000) {
            tick(row.frame_time);
            frames++;
        }
        EXPECT_EQ(spacer->get_height(), row.target);
        EXPECT_EQ(frames, row.frames);
        // 128 dp at 1000 dp per second: about 128 ms.
        if (row.frames != 0) {
            // 4 frames of 33.33 ms are 133.3 ms, and 19 of 6.94 ms are 131.9 ms. Both are at least
            // 128 ms and less than one frame above it, which is all the rounding up to whole
            // frames may cost.
            const double ms = duration<double, std::milli>(row.frame_time * frames).count();
            EXPECT_GE(ms, 128.0);
            const double one_frame_ms = duration<double, std::milli>(row.frame_time).count();
            EXPECT_LT(ms, 128.0 + one_frame_ms);
        }
    }
}

TEST_F(ModMenuTest, ABackwardClockStepMovesASpacerByNothing) {
    using namespace std::chrono;
    ModEntrySpacer* spacer = make<ModEntrySpacer>();
    in_context([&] { spacer->set_target_height(100, true); });
    tick(milliseconds(10));
    EXPECT_FLOAT_EQ(spacer->get_height(), 10.0f);
    // Moved by hand because the frame must see an earlier time than the one before.
    clock_now -= milliseconds(50);
    frame(0);
    EXPECT_FLOAT_EQ(spacer->get_height(), 10.0f) << "the clock went back";
    // The 20 ms count from the set-back time, giving 10 + 20 = 30 dp. Had the spacer kept its
    // latest reading as the reference, the clock would still be 30 ms behind it and the height
    // would stay at 10.
    tick(milliseconds(20));
    EXPECT_FLOAT_EQ(spacer->get_height(), 30.0f);
    // 200 ms for the remaining 70 dp, so the height has to stop at the target, which is then
    // compared exactly.
    for (int i = 0; i < 20; ++i) {
        tick(milliseconds(10));
    }
    EXPECT_EQ(spacer->get_height(), 100.0f);
}

TEST_F(ModMenuTest, ARowReportsItsIndexOnFocusGainedAndLost) {
    // 7 is the index given to the row when it is made; the callback hands it back, so no menu is
    // needed here.
    ModEntryButton* row = make<ModEntryButton>(7u);
    std::vector<std::uint32_t> selected;
    in_context([&] {
        row->set_mod_selected_callback([&](std::uint32_t index) { selected.push_back(index); });
        row->handle_event(Event{EventType::Focus, EventFocus{true}});
        EXPECT_TRUE(row->get_view()->is_style_enabled(focus_state));
        row->handle_event(Event{EventType::Focus, EventFocus{false}});
        EXPECT_FALSE(row->get_view()->is_style_enabled(focus_state));
    });
    // Losing the focus is reported just like gaining it, so a callback cannot tell the two apart
    // by its argument.
    EXPECT_EQ(selected, (std::vector<std::uint32_t>{7, 7}));
    // The id goes into the source unchanged, hyphen included.
    EXPECT_EQ(generate_thumbnail_src_for_mod("a-b"), "?/mods/a-b/thumb");
}

// --- Details panel ------------------------------------------------------------------

TEST_F(ModMenuTest, TheDetailsPanelShowsAMod) {
    ModDetailsPanel* panel = make<ModDetailsPanel>();
    std::vector<bool> toggled;
    // Registered before any mod is shown, so that a flip reported by merely showing one would be
    // recorded.
    in_context([&] { panel->set_mod_toggled_callback([&](bool enabled) { toggled.push_back(enabled); }); });
    tolvak::mods::ModDetails details;
    details.mod_id = "m";
    // Contains markup so that the check below can tell literal text from text parsed as elements.
    details.display_name = "Mod <b>M</b>";
    details.description = "Does things";
    // The suffix brings its own hyphen: the label is expected to read "1.2.3-beta".
    details.version = tolvak::Version{1, 2, 3, "-beta"};
    const struct {
        std::vector<std::string> authors;
        bool enabled;
        bool show_note;
        // Kept as a number and cast at the call, so that a row can pass 9, for which the fallback
        // "Reason is unknown" is expected.
        std::uint32_t status;
        const char* authors_text;
        const char* note; // null: hidden
    } rows[] = {
        {{}, false, false, 0, "Authors:", nullptr},
        {{"A"}, true, true, 0, "Authors: A", "A currently enabled mod requires this mod"},
        {{"A", "B"}, false, true, 1, "Authors: A, B", "This mod has already been integrated into the game"},
        {{"A"}, true, true, 2, "Authors: A", "This version of the mod is known to cause issues. Please update it"},
        {{"A"}, false, true, 3, "Authors: A", "This mod is known to cause issues. Please uninstall it"},
        {{"A"}, true, true, 9, "Authors: A", "Reason is unknown"},
        {{"A"}, true, false, 2, "Authors: A", nullptr},
    };
    // One panel shows all the rows in turn, so each call must also undo what the previous one
    // left, such as a visible note. The last row has status 2 and still no note: show_note
    // decides, not the status.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.authors_text + std::string(" status ") + std::to_string(row.status));
        details.authors = row.authors;
        // The switch is enabled exactly when it is unchecked, and the configure button follows
        // `enabled`. The opposite values make swapped arguments show up in the checks below.
        in_context([&] {
            panel->set_mod_details(details, "?/mods/m/thumb", row.enabled, !row.enabled, row.show_note, row.enabled,
                                   static_cast<tolvak::mods::DeprecationStatus>(row.status));
        });
        frame();
        EXPECT_EQ(shown_text(panel->get_name_label()), "Mod <b>M</b>") << "shown literally";
        EXPECT_EQ(shown_text(panel->get_version_label()), "1.2.3-beta");
        EXPECT_EQ(shown_text(panel->get_description_label()), "Does things");
        EXPECT_EQ(shown_text(panel->get_authors_label()), row.authors_text);
        EXPECT_EQ(panel->get_enable_toggle()->is_checked(), row.enabled);
        EXPECT_EQ(panel->get_enable_toggle()->is_enabled(), !row.enabled);
        EXPECT_EQ(panel->get_configure_button()->is_enabled(), row.enabled);
        EXPECT_EQ(panel->get_toggle_note_label()->get_base()->IsVisible(false), row.note != nullptr);
        if (row.note != nullptr) {
            EXPECT_EQ(shown_text(panel->get_toggle_note_label()), row.note);
        }
    }
    EXPECT_TRUE(toggled.empty()) << "showing a mod reports no flip";
    // The same panel now gets a flip as the switch would report it, and the callback has to run
    // once with the new state.
    in_context([&] { panel->enable_toggle_checked(true); });
    EXPECT_EQ(toggled, std::vector<bool>{true});
}

// --- The menu -------------------------------------------------------------------------

class ModMenuOfGame : public ModMenuTest {
protected:
    // The game, the configuration path and the mods folder are all in place before initialize_mods
    // runs. The mod_game_id has to equal the game_id in write_mod's manifests and the id that
    // build() sets.
    void SetUp() override {
        ModMenuTest::SetUp();
        tolvak::GameEntry game;
        game.display_name = "Demo";
        game.game_id = u8"demo.mods";
        game.mod_game_id = "jorvo";
        tolvak::register_game(game);
        tolvak::register_config_path(folder.path() / "app");
        fs::create_directories(mods());
        tolvak::mods::initialize_mods();
    }
    fs::path mods() const { return folder.path() / "app" / "mods"; }
    // A mod folder; with code it cannot be switched while a game runs.
    void write_mod(const std::string& id, bool with_thumbnail = false, bool with_code = false) {
        const nlohmann::json manifest = {{"game_id", "jorvo"},  {"id", id},
                                         {"display_name", "Mod " + id}, {"short_description", "About " + id},
                                         {"version", "1.0.0"}, {"authors", {"Tester"}},
                                         {"minimum_tolvak_version", "0.0.0"}};
        write_file(mods() / id / "mod.json", manifest.dump());
        if (with_thumbnail) {
            write_file(mods() / id / "thumb.png", "picture of " + id);
        }
        if (with_code) {
            // This file is what gives the mod code; its contents are filler.
            write_file(mods() / id / "mod_syms.bin", "symbols of " + id);
        }
    }
    // Mods have to be written before this call to get a row, because the scan happens here. The
    // game's mod id is set ahead of the element, since constructing a ModMenu without one throws.
    ModMenu* build() {
        tolvak::mods::scan_mods();
        update_game_mod_id("jorvo");
        return make<ModMenu>();
    }
    // Reads the names as shown, in row order, so tests can compare rows without assuming the order
    // in which the scan finds the folders.
    std::vector<std::string> row_names(ModMenu* menu) {
        std::vector<std::string> names;
        for (ModEntryButton* row : menu->get_rows()) {
            names.push_back(shown_text(row->get_view()->get_name_label()));
        }
        return names;
    }

    jorvo_test::TempFolder folder{"mod_menu"};
};

TEST_F(ModMenuOfGame, BuildingBeforeAGameModIdThrowsAndLeavesNoMenu) {
    // Cleared explicitly so that the test does not depend on what ran before it.
    update_game_mod_id("");
    in_context([&] {
        // The exception is caught inside the context's block, so the context is closed as usual.
        EXPECT_EQ(jorvo_test::runtime_error_of([&] { make_element<ModMenu>(context.get_root_element()); }),
                  "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    });
    EXPECT_EQ(mod_menu, nullptr);
}

TEST_F(ModMenuOfGame, WithoutModsTheNoModsPanelShows) {
    ModMenu* menu = build();
    frame();
    EXPECT_EQ(mod_menu, menu);
    EXPECT_TRUE(menu->get_rows().empty());
    // -1 stands for no selection, as there is no row to point at.
    EXPECT_EQ(menu->get_active_index(), -1);
    EXPECT_FALSE(menu->get_body()->get_base()->IsVisible(false));
    EXPECT_TRUE(menu->get_no_mods_panel()->get_base()->IsVisible(false));
    EXPECT_EQ(dump_lines_with({"text=\"You have no mods. Go get some!\""}).size(), 1u);
    EXPECT_NE(mod_config_modal, nullptr) << "the configuration modal exists with the first menu";
}

TEST_F(ModMenuOfGame, TheFirstRowIsSelectedAfterEachRebuild) {
    for (const char* id : {"alpha", "beta", "gamma"}) {
        // Only beta gets a picture, so the menu is built with both kinds of mods.
        write_mod(id, std::string(id) == "beta");
    }
    ModMenu* menu = build();
    frame();
    ASSERT_EQ(menu->get_rows().size(), 3u);
    EXPECT_EQ(menu->get_spacers().size(), 5u);
    EXPECT_EQ(menu->get_active_index(), 0);
    EXPECT_TRUE(menu->get_rows()[0]->get_view()->is_style_enabled(checked_state));
    // The mark has to move: row 0 loses its checked style and row 2 gains it.
    in_context([&] { menu->mod_selected(2); });
    EXPECT_FALSE(menu->get_rows()[0]->get_view()->is_style_enabled(checked_state));
    EXPECT_TRUE(menu->get_rows()[2]->get_view()->is_style_enabled(checked_state));
    // Kept from before the refresh, which replaces the rows and the shown details.
    const std::string selected_name = menu->get_details_panel()->get_mod_details().display_name;

    // A new mod in the folder: the refresh button rescans.
    write_mod("delta");
    in_context([&] { menu->refresh_mods(true); });
    frame();
    EXPECT_EQ(menu->get_rows().size(), 4u);
    EXPECT_EQ(menu->get_active_index(), 0);
    // Row and panel are compared with each other rather than with a fixed name, because the scan
    // order is not assumed. The next check makes sure that the panel really left the mod selected
    // before.
    EXPECT_EQ(menu->get_details_panel()->get_mod_details().display_name, row_names(menu)[0]);
    EXPECT_NE(selected_name, row_names(menu)[0]);
    // Rows and mod details share one index: row 1 has to describe the mod at position 1.
    EXPECT_EQ(shown_text(menu->get_rows()[1]->get_view()->get_description_label()),
              "About " + menu->get_mod_details()[1].mod_id);
}

TEST_F(ModMenuOfGame, RefreshesDuringAGameDoNotRescan) {
    write_mod("alpha");
    ModMenu* menu = build();
    frame();
    // Already on disk before the first refresh, so a row count of 1 can only mean that the folder
    // was not read again.
    write_mod("beta");
    world().game_active = true;
    update_mod_list(true);
    frame();
    EXPECT_EQ(menu->get_rows().size(), 1u) << "no rescan while a game is active";
    world().game_active = false;
    update_mod_list(true);
    frame();
    EXPECT_EQ(menu->get_rows().size(), 2u);
}

TEST_F(ModMenuOfGame, AStartedGameDisablesInstallAndRefreshOnly) {
    // Written with code, which the last check needs: it is the code that locks the switch during a
    // game.
    write_mod("alpha", false, true);
    ModMenu* menu = build();
    frame();
    // Called with no game active first, to show that the call alone disables nothing.
    process_game_started();
    frame();
    EXPECT_TRUE(menu->get_install_button()->is_enabled()) << "no game is active yet";
    world().game_active = true;
    world().game_started = true;
    process_game_started();
    frame();
    EXPECT_FALSE(menu->get_install_button()->is_enabled());
    EXPECT_FALSE(menu->get_refresh_button()->is_enabled());
    EXPECT_TRUE(menu->get_open_folder_button()->is_enabled());
    EXPECT_FALSE(menu->get_details_panel()->get_enable_toggle()->is_enabled())
        << "a mod with code cannot be switched during a game";
}

TEST_F(ModMenuOfGame, OpenModsFolderStartsXdgOpenWithoutWaiting) {
    // A fake xdg-open first on the PATH: it records its arguments and sleeps.
    const fs::path bin = folder.path() / "bin";
    const fs::path record = folder.path() / "arguments";
    // Arguments go to a temporary name that is then renamed, so the record never appears half
    // written. The pid file comes after it, so its presence means that the record is complete. The
    // 5 s sleep is well above the 2000 ms limit, so a click that waited for the script would fail.
    write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                     ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                                     "'\necho $$ > '" + record.string() + ".pid'\nsleep 5\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ModMenu* menu = build();
    frame();
    // A real clock, since the UI's own stands still during the click.
    const auto started = std::chrono::steady_clock::now();
    in_context([&] { menu->get_open_folder_button()->handle_event(Event{EventType::Click, EventClick{}}); });
    const double click_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Put back before the checks, so that a fatal assertion cannot leave the fake folder on the
    // PATH for later tests.
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_LT(click_ms, 2000.0) << "the click returns while xdg-open sleeps";
    // Frames go on while it sleeps.
    const int starts_before = target.starts;
    for (int i = 0; i < 10; ++i) {
        frame();
    }
    EXPECT_EQ(target.starts, starts_before + 10);
    // Waits up to 200 times 20 ms, that is 4 s, for the script to get as far as its pid.
    for (int i = 0; i < 200 && !fs::exists(record.string() + ".pid"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream arguments(record);
    std::string text((std::istreambuf_iterator<char>(arguments)), std::istreambuf_iterator<char>());
    // The script prints one line per argument, so a second argument would show as another line.
    EXPECT_EQ(text, mods().string() + "\n") << "the mods folder is the one argument";
    std::ifstream pid_file(record.string() + ".pid");
    pid_t child = 0;
    pid_file >> child;
    // Fatal, because the pid stays 0 if it cannot be read, and kill with 0 would signal the test's
    // own process group.
    ASSERT_GT(child, 0);
    // No zombie once it exited: the process is gone, reaped.
    kill(child, SIGTERM);
    bool gone = false;
    // An exited child keeps its /proc entry until its parent waits for it, so the entry
    // disappearing proves the reaping. The limit is 250 times 20 ms, 5 s.
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the child was reaped (no zombie left in /proc)";
}

} // namespace
