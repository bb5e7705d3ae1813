// The mod menu in the UI runtime headless: its rows' spacers on a clock of
// the test's, the rows' focus, the details panel's texts, and the menu over
// mod folders of a temporary configuration folder for the mod game "jorvo":
// building, the no-mods panel, selection after rebuilds, refreshes during a
// game, and "Open Mods Folder" with a fake xdg-open first on the PATH.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/thrown.hpp"
#include "mod_menu_fixture.hpp"
#include "file_browser_internal.hpp"
#include "tolvakui/screens/ui_mod_details_panel.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvakui;
using tolvakui::test::clock_now;
using tolvakui::test::ModMenuOfGame;
using tolvakui::test::ModMenuTest;
using tolvakui::test::shown_text;
using tolvakui::test::world;
using tolvakui::test::write_file;

// --- Spacers and rows ---------------------------------------------------------------

TEST_F(ModMenuTest, SpacersMoveAtTheirSpeedWhateverTheFrameRate) {
    using namespace std::chrono;
    // The frame counts follow from 1000 dp per second. At 33.3 ms a frame, three frames cover just
    // under 100 dp and the fourth passes 128, so the spacer stops at its target after 4. At 6.94
    // ms, 18 frames cover about 125 dp and the 19th finishes. Closing takes as many frames as
    // opening. The last row is 0.005 dp from its target, inside the snap distance, so it needs no
    // frame at all.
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
        // The first call, without animation, puts the spacer at its starting height; the second
        // starts the movement that is measured. Without the first, the closing row would have
        // nothing to close.
        in_context([&] {
            spacer->set_target_height(row.from, false);
            spacer->set_target_height(row.target, true);
        });
        int frames = 0;
        // The exact float comparison works because the spacer has to land on the target itself and
        // not merely near it. The cap of 1000 frames turns a spacer that never arrives into a
        // failed expectation instead of a hang.
        while (spacer->get_height() != row.target && frames < 1000) {
            tick(row.frame_time);
            frames++;
        }
        EXPECT_EQ(spacer->get_height(), row.target);
        EXPECT_EQ(frames, row.frames);
        // 128 dp at 1000 dp per second: about 128 ms.
        if (row.frames != 0) {
            // Whole frames can only overshoot the ideal time, and by less than one frame: 4 frames
            // of 33.3 ms make 133.3 ms, between 128 and 161.3; 19 frames of 6.94 ms make 131.9 ms,
            // between 128 and 134.9.
            const double ms = duration<double, std::milli>(row.frame_time * frames).count();
            EXPECT_GE(ms, 128.0);
            const double one_frame_ms = duration<double, std::milli>(row.frame_time).count();
            EXPECT_LT(ms, 128.0 + one_frame_ms);
        }
    }
}

// Covers both halves of the rule for a clock that goes back: the spacer neither shrinks nor jumps,
// and it resumes from the new, earlier reading instead of waiting until the old one is reached
// again.
TEST_F(ModMenuTest, ABackwardClockStepMovesASpacerByNothing) {
    using namespace std::chrono;
    ModEntrySpacer* spacer = make<ModEntrySpacer>();
    in_context([&] { spacer->set_target_height(100, true); });
    tick(milliseconds(10));
    EXPECT_FLOAT_EQ(spacer->get_height(), 10.0f);
    // The clock is set back by hand because tick() would also pass the negative step on to
    // frame().
    clock_now -= milliseconds(50);
    frame(0);
    EXPECT_FLOAT_EQ(spacer->get_height(), 10.0f) << "the clock went back";
    // The clock now stands 30 ms before the reading of the first tick, yet the spacer must gain 20
    // dp. That holds only if the backward frame stored its own reading as the base for the next
    // difference.
    tick(milliseconds(20));
    EXPECT_FLOAT_EQ(spacer->get_height(), 30.0f);
    // These 200 ms are far more than the 70 dp left need, so the later ticks also check that the
    // spacer stays at its target and does not run past it.
    for (int i = 0; i < 20; ++i) {
        tick(milliseconds(10));
    }
    EXPECT_EQ(spacer->get_height(), 100.0f);
}

// The callback carries only the index, not whether focus came or went, so a gain followed by a
// loss gives the same 7 twice. The focus style is what tells the two apart.
TEST_F(ModMenuTest, ARowReportsItsIndexOnFocusGainedAndLost) {
    ModEntryButton* row = make<ModEntryButton>(7u);
    std::vector<std::uint32_t> selected;
    in_context([&] {
        row->set_mod_selected_callback([&](std::uint32_t index) { selected.push_back(index); });
        row->handle_event(Event{EventType::Focus, EventFocus{true}});
        EXPECT_TRUE(row->get_view()->is_style_enabled(focus_state));
        row->handle_event(Event{EventType::Focus, EventFocus{false}});
        EXPECT_FALSE(row->get_view()->is_style_enabled(focus_state));
    });
    EXPECT_EQ(selected, (std::vector<std::uint32_t>{7, 7}));
    EXPECT_EQ(generate_thumbnail_src_for_mod("a-b"), "?/mods/a-b/thumb");
}

// --- Details panel ------------------------------------------------------------------

TEST_F(ModMenuTest, TheDetailsPanelShowsAMod) {
    ModDetailsPanel* panel = make<ModDetailsPanel>();
    std::vector<bool> toggled;
    // The callback is set before any details are shown, so a report caused by merely filling in
    // the panel would end up in the list and fail the check after the loop.
    in_context([&] { panel->set_mod_toggled_callback([&](bool enabled) { toggled.push_back(enabled); }); });
    tolvak::mods::ModDetails details;
    details.mod_id = "m";
    details.display_name = "Mod <b>M</b>";
    details.description = "Does things";
    details.version = tolvak::Version{1, 2, 3, "-beta"};
    // The note has two independent inputs: show_note decides whether it is visible and the status
    // picks its text. The last row has a status with a text of its own but keeps the note hidden,
    // and status 9 exercises the fallback text. The first row has no authors, which leaves the
    // bare "Authors:" without a trailing space.
    const struct {
        std::vector<std::string> authors;
        bool enabled;
        bool show_note;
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
    for (const auto& row : rows) {
        SCOPED_TRACE(row.authors_text + std::string(" status ") + std::to_string(row.status));
        details.authors = row.authors;
        in_context([&] {
            // The toggle's checked state and its enabled state get opposite values, so mixing up
            // those two arguments fails in each row. The configure button follows row.enabled.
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
    // The last row left the toggle checked already, so the report has to come from this call
    // itself and not from a change of the toggle's state.
    in_context([&] { panel->enable_toggle_checked(true); });
    EXPECT_EQ(toggled, std::vector<bool>{true});
}

// --- The menu -------------------------------------------------------------------------

TEST_F(ModMenuOfGame, BuildingBeforeAGameModIdThrowsAndLeavesNoMenu) {
    // The fixture's SetUp() registers the game but does not set the mod id; build() does that.
    // Clearing it here states the precondition outright, whatever ran before.
    update_game_mod_id("");
    in_context([&] {
        // The exception is caught inside the function given to in_context(). If it escaped,
        // in_context() would skip context.close() and leave the context open. For the same reason
        // the element is made directly here and not through make() in a wrapper.
        EXPECT_EQ(jorvo_test::runtime_error_of([&] { make_element<ModMenu>(context.get_root_element()); }),
                  "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    });
    // mod_menu is a global pointer to the current menu, so a constructor that throws must not
    // leave it pointing at the half-built object.
    EXPECT_EQ(mod_menu, nullptr);
}

// SetUp() creates the mods folder but puts nothing in it, so the scan in build() succeeds and
// finds no mods. An active index of -1 means that no row is selected.
TEST_F(ModMenuOfGame, WithoutModsTheNoModsPanelShows) {
    ModMenu* menu = build();
    frame();
    EXPECT_EQ(mod_menu, menu);
    EXPECT_TRUE(menu->get_rows().empty());
    EXPECT_EQ(menu->get_active_index(), -1);
    EXPECT_FALSE(menu->get_body()->get_base()->IsVisible(false));
    EXPECT_TRUE(menu->get_no_mods_panel()->get_base()->IsVisible(false));
    EXPECT_EQ(dump_lines_with({"text=\"You have no mods. Go get some!\""}).size(), 1u);
    EXPECT_NE(mod_config_modal, nullptr) << "the configuration modal exists with the first menu";
}

TEST_F(ModMenuOfGame, TheFirstRowIsSelectedAfterEachRebuild) {
    for (const char* id : {"alpha", "beta", "gamma"}) {
        write_mod(id, std::string(id) == "beta");
    }
    ModMenu* menu = build();
    frame();
    ASSERT_EQ(menu->get_rows().size(), 3u);
    EXPECT_EQ(menu->get_spacers().size(), 5u);
    EXPECT_EQ(menu->get_active_index(), 0);
    EXPECT_TRUE(menu->get_rows()[0]->get_view()->is_style_enabled(checked_state));
    // Selecting another row first makes the reset visible: if row 0 were still selected, the index
    // of 0 after the refresh would prove nothing.
    in_context([&] { menu->mod_selected(2); });
    EXPECT_FALSE(menu->get_rows()[0]->get_view()->is_style_enabled(checked_state));
    EXPECT_TRUE(menu->get_rows()[2]->get_view()->is_style_enabled(checked_state));
    const std::string selected_name = menu->get_details_panel()->get_mod_details().display_name;

    // A new mod in the folder: the refresh button rescans.
    write_mod("delta");
    in_context([&] { menu->refresh_mods(true); });
    frame();
    EXPECT_EQ(menu->get_rows().size(), 4u);
    EXPECT_EQ(menu->get_active_index(), 0);
    // With no saved order the position of each mod is not fixed, so the panel is compared with
    // whatever row came first and not with a mod named here.
    EXPECT_EQ(menu->get_details_panel()->get_mod_details().display_name, row_names(menu)[0]);
    EXPECT_NE(selected_name, row_names(menu)[0]);
    // Row 1 and entry 1 of the details must describe the same mod: rows are matched to mods by
    // index, so the two lists have to stay in step after a rebuild.
    EXPECT_EQ(shown_text(menu->get_rows()[1]->get_view()->get_description_label()),
              "About " + menu->get_mod_details()[1].mod_id);
}

TEST_F(ModMenuOfGame, RefreshesDuringAGameDoNotRescan) {
    write_mod("alpha");
    ModMenu* menu = build();
    frame();
    // "beta" is written after the menu was built, so only a new scan can bring it in. The same
    // update_mod_list(true) is then called twice, and game_active is the only thing that differs
    // between the two calls.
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

// The first process_game_started() runs with no active game and must leave the install button
// usable, which shows that the world's state decides and not the call alone. "alpha" is written
// with code so that its toggle is locked as well once the game is active.
TEST_F(ModMenuOfGame, AStartedGameDisablesInstallAndRefreshOnly) {
    write_mod("alpha", false, true);
    ModMenu* menu = build();
    frame();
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
    // A fake xdg-open first on the PATH: it records its arguments and its pid,
    // then runs until the test releases it (or for two minutes), so that a
    // click that waited for it would return only after it ended.
    const fs::path bin = folder.path() / "bin";
    const fs::path record = folder.path() / "arguments";
    const fs::path release = folder.path() / "release";
    // The order of the script's steps matters: the arguments are complete before the pid file
    // appears, so waiting for the pid file is enough to read both. Each argument goes on a line of
    // its own, so an extra one would show up in the comparison. The loop gives up after 1200
    // sleeps of 0.1 s, which keeps a failed test from leaving the script running forever.
    write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                     ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\necho $$ > '" +
                                     record.string() + ".pid.tmp'\nmv '" + record.string() + ".pid.tmp' '" +
                                     record.string() + ".pid'\ni=0\nwhile [ ! -e '" + release.string() +
                                     "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The old PATH stays behind the fake folder because the script itself needs mv and sleep from
    // it.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ModMenu* menu = build();
    frame();
    in_context([&] { menu->get_open_folder_button()->handle_event(Event{EventType::Click, EventClick{}}); });
    setenv("PATH", old_path.c_str(), 1);
    // Frames go on while it runs.
    const int starts_before = target.starts;
    for (int i = 0; i < 10; ++i) {
        frame();
    }
    EXPECT_EQ(target.starts, starts_before + 10);
    // The pid file appears whole (written aside, then renamed).
    const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record.string() + ".pid") && std::chrono::steady_clock::now() < started_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream arguments(record);
    std::string text((std::istreambuf_iterator<char>(arguments)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, mods().string() + "\n") << "the mods folder is the one argument";
    std::ifstream pid_file(record.string() + ".pid");
    pid_t child = 0;
    pid_file >> child;
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing; kill() only reports whether the process exists.
    EXPECT_EQ(kill(child, 0), 0) << "the click returned only once xdg-open had ended";
    write_file(release, "");
    // No zombie once it exited: the process is gone, reaped.
    kill(child, SIGTERM);
    const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A process that has ended keeps its /proc entry until its parent has waited for it. The
    // entry's disappearance therefore shows that the child was reaped, not only that it stopped.
    bool gone = !fs::exists("/proc/" + std::to_string(child));
    while (!gone && std::chrono::steady_clock::now() < reaped_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gone = !fs::exists("/proc/" + std::to_string(child));
    }
    EXPECT_TRUE(gone) << "the child was reaped (no zombie left in /proc)";
}

// --- Dragging and installing ------------------------------------------------------------

TEST_F(ModMenuOfGame, DraggingARowMovesItsModAndSavesTheOrder) {
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
        write_mod(id);
    }
    // A saved order, so that the rows do not follow the folder's listing.
    write_file(app() / "mods.json", R"({"enabled_mods": [], "mod_order": ["a", "b", "c", "d", "e", "f"]})");
    ModMenu* menu = build();
    frame();
    ASSERT_EQ(row_names(menu), (std::vector<std::string>{"Mod a", "Mod b", "Mod c", "Mod d", "Mod e", "Mod f"}));
    const fs::path list_file = app() / "mods.json";
    // The rows build on each other: each drag starts from the order the one before it left. The
    // first moves "b" from index 1 to 3. The second drags "a" above the list and changes nothing.
    // The third takes index 2, which by then is "d", to the end. The target is the index the mod
    // has after the move, so it also serves as the expected active index. The order strings
    // contain no spaces because jq -c prints none.
    const struct {
        const char* what;
        std::size_t row;
        // Where the pointer goes, as the top of that row plus some pixels
        // (a row of -1: the top edge of the window).
        int over_row;
        float past;
        std::uint32_t target;
        const char* order; // mods.json's "mod_order" afterwards, by jq -c
    } rows[] = {
        {"row 2 past row 4", 1, 3, 20.0f, 3, R"(["a","c","d","b","e","f"])"},
        {"the first row above the top", 0, -1, 0.0f, 0, R"(["a","c","d","b","e","f"])"},
        {"release on the last position", 2, 5, 10.0f, 5, R"(["a","c","b","e","f","d"])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The positions are taken before the drag starts, because the hidden row and the spacers
        // can shift the layout while it runs.
        std::vector<float> tops;
        float left = 0.0f;
        float height = 0.0f;
        in_context([&] {
            for (ModEntryButton* button : menu->get_rows()) {
                tops.push_back(button->get_absolute_top());
            }
            left = menu->get_rows()[row.row]->get_absolute_left() + 40.0f;
            height = menu->get_rows()[row.row]->get_client_height();
        });
        const int x = static_cast<int>(left);
        const int from_y = static_cast<int>(tops[row.row] + height / 2);
        const int to_y = row.over_row < 0 ? 0 : static_cast<int>(tops[row.over_row] + height / 2 + row.past);
        // The motion comes before the press so that the pointer is already over the row when the
        // button goes down.
        queue_event(tolvakui::test::mouse_motion(x, from_y));
        queue_event(tolvakui::test::mouse_button_down(x, from_y));
        frame();
        // The pointer moves in steps: dragstart, then drag events.
        for (int step = 1; step <= 8; ++step) {
            // Multiplying before dividing keeps the integer steps even and makes the eighth land
            // exactly on to_y: a distance of 100 gives offsets 12, 25, 37 and so on up to 100.
            // Each step gets its own frame, so the menu sees a moving pointer and not a single
            // jump.
            queue_event(tolvakui::test::mouse_motion(x, from_y + (to_y - from_y) * step / 8));
            tick(std::chrono::milliseconds(16));
        }
        EXPECT_TRUE(menu->get_drag_view()->get_base()->IsVisible(false)) << "the floating copy follows the pointer";
        EXPECT_FALSE(menu->get_rows()[row.row]->get_base()->IsVisible(false)) << "the row itself is hidden";
        EXPECT_EQ(menu->get_drag_target(), row.target);
        queue_event(tolvakui::test::mouse_button_up(x, to_y));
        // Thirty frames of 16 ms are 480 ms, time for a spacer to travel 480 dp at its 1000 dp per
        // second, so the list can settle before it is checked.
        for (int i = 0; i < 30; ++i) {
            tick(std::chrono::milliseconds(16));
        }
        EXPECT_FALSE(menu->get_drag_view()->get_base()->IsVisible(false));
        EXPECT_TRUE(menu->get_rows()[row.row]->get_base()->IsVisible(false));
        EXPECT_EQ(menu->get_active_index(), static_cast<std::int32_t>(row.target)) << "the moved mod is selected";
        std::string saved;
        // The file may be written later than the frames above, so it is polled for up to about 5
        // seconds. A read that catches it missing or incomplete gives other text, with jq's error
        // discarded, and is simply tried again.
        for (int i = 0; i < 250 && saved != std::string(row.order) + "\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            saved = jorvo_test::command_output("jq -c .mod_order '" + list_file.string() + "' 2>/dev/null");
        }
        EXPECT_EQ(saved, std::string(row.order) + "\n");
        // The same text serves for the file and for the screen: its ids are turned into the
        // display names that manifest_of() gives them.
        nlohmann::json order = nlohmann::json::parse(row.order);
        std::vector<std::string> names;
        for (const auto& id : order) {
            names.push_back("Mod " + id.get<std::string>());
        }
        EXPECT_EQ(row_names(menu), names) << "the rows show the new order";
        // Leftover height here would also spoil the next row of the table, whose pointer positions
        // are computed from the settled layout.
        for (ModEntrySpacer* spacer : menu->get_spacers()) {
            EXPECT_EQ(spacer->get_height(), 0.0f);
            EXPECT_FALSE(spacer->is_active());
        }
    }
}

TEST_F(ModMenuOfGame, InstallModsThroughTheBrowserInstallsAContainer) {
    write_mod("alpha");
    ModMenu* menu = build();
    frame();
    // A good container in a folder of its own.
    const fs::path downloads = folder.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path container = downloads / "fresh.tkm";
    // The manifest is dumped to a string first and so ends up as JSON text inside the outer JSON.
    // The whole is passed to the shell in single quotes, which means that no value in it may
    // contain one.
    const nlohmann::json zip = {{"out", container.string()},
                                {"entries", {{{"name", "mod.json"}, {"text", manifest_of("fresh").dump()}}}}};
    ASSERT_EQ(std::system(("echo '" + zip.dump() + "' | python3 " INSTALLER_MAKE_ZIP).c_str()), 0);

    in_context([&] {
        menu->get_install_button()->handle_event(Event{EventType::Click, EventClick{}, &UiLock::held()});
    });
    frame();
    ASSERT_TRUE(file::detail::browser().is_open) << "\"Install Mods\" opens the browser";
    EXPECT_TRUE(file::detail::browser().multiple);
    {
        const tolvakui::UiLock lock;
        file::detail::navigate(downloads);
    }
    // The listing is not expected right after navigate(), so frames are run for up to about 2
    // seconds until it names the new folder. Only then is a file chosen from it.
    for (int i = 0; i < 200 && file::detail::browser().listing.folder != downloads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    EXPECT_EQ(file::detail::browser().listing.folder, downloads) << "the browser shows the folder";
    {
        const tolvakui::UiLock lock;
        file::detail::choose(container);
        file::detail::open_selected();
    }
    frame();
    EXPECT_FALSE(file::detail::browser().is_open);
    // The drop shows the settings modal, where the menu is meant to sit;
    // here it sits in the test's context, shown again.
    {
        const tolvakui::UiLock lock;
        show_context_locked(lock, context);
    }
    // The installed mod may take several frames to reach the list, so the loop waits for a second
    // row and gives up after ten frames.
    for (int i = 0; i < 10 && menu->get_rows().size() < 2; ++i) {
        frame();
    }
    // Feeding the files through standard input keeps their names out of sha256sum's output. With
    // the names in it, two identical files at different paths would not compare equal.
    EXPECT_EQ(jorvo_test::command_output("sha256sum < '" + (mods() / "fresh.tkm").string() + "'"),
              jorvo_test::command_output("sha256sum < '" + container.string() + "'"));
    std::vector<std::string> names = row_names(menu);
    // Sorted because this test does not depend on where the new mod lands in the list, only on
    // both being there.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Mod alpha", "Mod fresh"})) << "the list was rescanned";
}

} // namespace
