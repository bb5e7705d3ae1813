// The program's policy between the input and the UI, against a UI that
// records what it is asked to do and runs its queued actions when the test
// draws a frame.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "jorvo/app/input_routing.hpp"

namespace {

using jorvo::input_routing::input_services;
using jorvo::input_routing::route;
using tolvakinput::InputNotice;

// The methods that take a UiLock are meant to run from queued actions, the others straight from
// the caller. Both kinds append to acts, so a test tells them apart by looking at acts before and
// after frame(). The public flags are the state that the UI reports, and tests set them directly.
class RecordingUi final : public jorvo::input_routing::Ui {
public:
    // What the UI was asked to do, in order.
    std::vector<std::string> acts;
    bool shown_settings = false;
    bool mouse_captured = false;
    bool visible_cursor = false;
    bool overlay = false;

    // Runs the queued actions as the UI's next frame does, under a hold of
    // the UI lock; returns the lines they wrote to stderr.
    std::vector<std::string> frame() {
        testing::internal::CaptureStderr();
        {
            const tolvakui::UiLock lock;
            // The exchange empties the queue before the first action runs. An action that queues
            // another therefore adds it to the next frame and doesn't disturb the vector being
            // walked.
            for (std::function<void(const tolvakui::UiLock&)>& action : std::exchange(queued_, {})) {
                action(lock);
            }
        }
        std::istringstream text{testing::internal::GetCapturedStderr()};
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void queue_action(std::function<void(const tolvakui::UiLock&)> action) override {
        // The action is only stored here. Nothing it does can show up in acts or on stderr until
        // frame() is called.
        queued_.push_back(std::move(action));
    }
    void open_quit_prompt() override { acts.emplace_back("open_quit_prompt"); }
    void activate_mouse() override { acts.emplace_back("activate_mouse"); }
    void toggle_fullscreen() override { acts.emplace_back("toggle_fullscreen"); }
    bool settings_shown(const tolvakui::UiLock&) override { return shown_settings; }
    void open_settings(const tolvakui::UiLock&) override {
        acts.emplace_back("open_settings");
        // The flag changes together with the recorded act, so a later action in the same frame
        // sees the menu as shown. Two toggles in one frame depend on this.
        shown_settings = true;
    }
    void close_settings(const tolvakui::UiLock&) override {
        acts.emplace_back("close_settings");
        shown_settings = false;
    }
    void toggle_modern_lighting(const tolvakui::UiLock&) override { acts.emplace_back("toggle_modern_lighting"); }
    void game_started() override { acts.emplace_back("game_started"); }
    void finish_player_assignment() override { acts.emplace_back("finish_player_assignment"); }
    // The queries leave no entry in acts, so the expected lists contain only requests that change
    // something.
    bool capturing_mouse() override { return mouse_captured; }
    bool cursor_visible() override { return visible_cursor; }
    bool developer_overlay_shown() override { return overlay; }

private:
    std::vector<std::function<void(const tolvakui::UiLock&)>> queued_;
};

using Lines = std::vector<std::string>;

// A notice is either handled inside route(), leaving nothing for the frame, or queued, leaving
// at_once empty. The queued ones also write one log line when they run. Quit makes two calls, and
// their order is checked.
TEST(InputRouting, EachNoticeIsTheUisActNowOrOnItsNextFrame) {
    struct Case {
        const char* label;
        InputNotice notice;
        bool settings_shown;
        Lines at_once;
        Lines on_frame;
        Lines logged;
    };
    const Case cases[] = {
        {"quit", InputNotice::QuitRequested, false, {"open_quit_prompt", "activate_mouse"}, {}, {}},
        {"fullscreen", InputNotice::FullscreenToggleRequested, false, {"toggle_fullscreen"}, {}, {}},
        {"lighting menu while hidden",
         InputNotice::LightingMenuToggleRequested,
         false,
         {},
         {"open_settings"},
         {"JORVO_LIGHTING_MENU state=open"}},
        {"lighting menu while shown",
         InputNotice::LightingMenuToggleRequested,
         true,
         {},
         {"close_settings"},
         {"JORVO_LIGHTING_MENU state=closed"}},
        {"modern lighting",
         InputNotice::ModernLightingToggleRequested,
         false,
         {},
         {"toggle_modern_lighting"},
         {"JORVO_MODERN_LIGHTING state=toggled"}},
        {"game started", InputNotice::GameStarted, false, {"game_started"}, {}, {}},
        {"assignment finished", InputNotice::PlayerAssignmentFinished, false, {"finish_player_assignment"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingUi ui;
        ui.shown_settings = c.settings_shown;
        route(c.notice, ui);
        // Taking acts out here leaves the list empty, so the check after the frame sees only what
        // the queued actions did.
        EXPECT_EQ(std::exchange(ui.acts, {}), c.at_once);
        // This call is also what runs the queued actions, so it has to come before the comparison
        // with on_frame.
        EXPECT_EQ(ui.frame(), c.logged);
        EXPECT_EQ(ui.acts, c.on_frame);
    }
}

// Both requests are queued while the menu is hidden. If the choice were made in route(), both
// would open it. Made when each action runs, the first opens the menu and the second finds it
// shown and closes it.
TEST(InputRouting, TheLightingMenuFollowsWhatIsShownWhenItsActionRuns) {
    RecordingUi ui;
    route(InputNotice::LightingMenuToggleRequested, ui);
    route(InputNotice::LightingMenuToggleRequested, ui);
    EXPECT_TRUE(ui.acts.empty()) << "nothing changes on the main thread";
    EXPECT_EQ(ui.frame(), (Lines{"JORVO_LIGHTING_MENU state=open", "JORVO_LIGHTING_MENU state=closed"}));
    EXPECT_EQ(ui.acts, (Lines{"open_settings", "close_settings"}));

    // The modal closed by other means in between: the next request opens it.
    route(InputNotice::LightingMenuToggleRequested, ui);
    // The flag changes after the request is queued and before the frame runs it. The action must
    // go by the new value, so it closes the menu.
    ui.shown_settings = true;
    // Drops the open and close recorded by the first frame, so the last comparison covers this
    // request alone.
    ui.acts.clear();
    EXPECT_EQ(ui.frame(), (Lines{"JORVO_LIGHTING_MENU state=closed"}));
    EXPECT_EQ(ui.acts, (Lines{"close_settings"}));
}

// The table holds all eight combinations of the three flags. Without the overlay each answer
// repeats its own flag: capturing alone gives true and false. With the overlay both answers are
// true, even when neither flag is set.
TEST(InputRouting, TheDeveloperOverlayTakesThePointerAsAShownContextDoes) {
    struct Case {
        bool capturing;
        bool visible;
        bool overlay;
        bool answers_capturing;
        bool answers_visible;
    };
    const Case cases[] = {
        {false, false, false, false, false}, {true, false, false, true, false}, {false, true, false, false, true},
        {true, true, false, true, true},     {false, false, true, true, true},  {true, false, true, true, true},
        {false, true, true, true, true},     {true, true, true, true, true},
    };
    RecordingUi ui;
    // The services are made once, before any flag is set, and must still answer for each case.
    // They therefore have to ask the UI at every call instead of keeping earlier values, and the
    // UI must outlive them.
    const tolvakinput::UiServices services = input_services(ui);
    for (const Case& c : cases) {
        // The trace names the three inputs, since the rows have no label and a failed check would
        // otherwise show only the two booleans.
        SCOPED_TRACE(testing::Message() << "capturing " << c.capturing << " visible " << c.visible << " overlay "
                                        << c.overlay);
        ui.mouse_captured = c.capturing;
        ui.visible_cursor = c.visible;
        ui.overlay = c.overlay;
        EXPECT_EQ(services.is_context_capturing_mouse(), c.answers_capturing);
        EXPECT_EQ(services.get_cursor_visible(), c.answers_visible);
    }
}

} // namespace
