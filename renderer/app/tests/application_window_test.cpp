// The application window on a private X server: creation and placement,
// full screen, moves, the refresh rate, and the event filter with events
// pushed through SDL (SDL_PushEvent answers 0 when a filter dropped the event).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "jorvo_test/x_server.hpp"
#include "xelu/app/application_window.hpp"

namespace {

// Swallows user events whose code is listed.
class Listener : public XELU::ApplicationWindow::Listener {
public:
    // Read from a field at call time, so a test can switch the wish for a filter on after setup.
    bool usesWindowMessageFilter() override { return wantsFilter; }
    // SDL's own window and display events are let through unrecorded, so what the X server causes
    // cannot disturb the expected lists.
    bool sdlEventFilter(SDL_Event* event) override {
        if (event->type != SDL_USEREVENT) {
            return false;
        }
        // Recorded before the decision, so seen also holds the codes that are swallowed.
        seen.push_back(event->user.code);
        for (int code : swallowed) {
            if (code == event->user.code) {
                return true;
            }
        }
        return false;
    }
    bool wantsFilter = true;
    std::vector<int> swallowed;
    std::vector<int> seen;
};

// A filter installed by another component: drops user events of code 2.
// Counts the user events it sees.
int dropCodeTwo(void* userdata, SDL_Event* event) {
    if (event->type != SDL_USEREVENT) {
        return 1;
    }
    // userdata must point to an int that lives as long as events can reach this filter. Code 2 is
    // counted as well, although it is dropped.
    ++*static_cast<int*>(userdata);
    return event->user.code == 2 ? 0 : 1;
}

// Lets everything through; its address serves to recognise it as the installed filter.
int keepEverything(void*, SDL_Event*) { return 1; }

// 1 when the event was queued, 0 when a filter dropped it.
int pushUserEvent(int code) {
    // Zeroed first, so the fields not set here have known values.
    SDL_Event event = {};
    event.type = SDL_USEREVENT;
    event.user.code = code;
    return SDL_PushEvent(&event);
}

// The X server is shared by the whole suite, while SDL, its event filter and the windows are torn
// down after each test, so one test's window ids and filters do not leak into the next.
class ApplicationWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The centring test relies on this desktop size. The display has to be exported before a
        // test starts SDL's video, which then connects to it through the x11 driver.
        display = new jorvo_test::XServer(1920, 1080);
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // display.
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        SDL_SetEventFilter(nullptr, nullptr);
    }

    void TearDown() override {
        // The window object goes first, while SDL is still up, because its destructor may put an
        // earlier event filter back. The SDL windows follow, then whatever filter is left is
        // cleared before SDL shuts down.
        window.reset();
        for (SDL_Window* made : windows) {
            SDL_DestroyWindow(made);
        }
        SDL_SetEventFilter(nullptr, nullptr);
        SDL_VideoQuit();
        SDL_Quit();
    }

    // A host window on an initialised SDL video subsystem.
    SDL_Window* hostWindow() {
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
        // failed creation therefore reaches the caller as null.
        EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* made = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
        EXPECT_NE(made, nullptr) << SDL_GetError();
        // Registered for TearDown, so tests never destroy a host window themselves.
        windows.push_back(made);
        return made;
    }

    static jorvo_test::XServer* display;
    std::unique_ptr<XELU::ApplicationWindow> window = std::make_unique<XELU::ApplicationWindow>();
    std::vector<SDL_Window*> windows;
    Listener listener;
};

jorvo_test::XServer* ApplicationWindowTest::display = nullptr;

TEST_F(ApplicationWindowTest, StartsEmpty) {
    EXPECT_EQ(window->sdlWindow, nullptr);
    EXPECT_EQ(window->refreshRate.load(), 0u);
    EXPECT_FALSE(window->fullScreen);
    // The largest 32-bit int is a position no real window has, so the first detectWindowMoved sees
    // a difference and reports a move.
    EXPECT_EQ(window->lastWindowX, 2147483647);
    EXPECT_EQ(window->lastWindowY, 2147483647);
    EXPECT_EQ(window->filterWindow, nullptr);
    EXPECT_FALSE(window->filterInstalled);
}

TEST_F(ApplicationWindowTest, CreatesA1280By720WindowCentredOnTheDesktop) {
    window->setup("XELU", &listener);
    ASSERT_NE(window->sdlWindow, nullptr) << SDL_GetError();
    // The window made by setup is handed to the fixture, which destroys it in TearDown.
    windows.push_back(window->sdlWindow);
    EXPECT_EQ(window->filterWindow, window->sdlWindow);
    EXPECT_EQ(window->listener, &listener);

    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window->sdlWindow, &x, &y);
    SDL_GetWindowSize(window->sdlWindow, &w, &h);
    // (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
    EXPECT_EQ(x, (1920 - 1280) / 2);
    EXPECT_EQ(y, (1080 - 720) / 2);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    const uint32_t flags = SDL_GetWindowFlags(window->sdlWindow);
    EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(window->sdlWindow), "XELU");
}

TEST_F(ApplicationWindowTest, AFailedVideoStartIsPrintedAndLeavesNoWindow) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    ::testing::internal::CaptureStdout();
    window->setup("XELU", &listener);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Restored before the first assertion, because a fatal one returns at once and would leave the
    // bad driver name for the tests that follow.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(window->sdlWindow, nullptr);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves
    // SDL's own reason open.
    EXPECT_EQ(out.rfind("Failed to init SDL2 video: ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(ApplicationWindowTest, AdoptsTheHostWindow) {
    SDL_Window* host = hostWindow();
    window->setup(host, &listener, 7);
    EXPECT_EQ(window->sdlWindow, host);
    EXPECT_EQ(window->filterWindow, host);
    EXPECT_EQ(window->listener, &listener);
}

TEST_F(ApplicationWindowTest, WithoutAHostWindowTheFilterWorksWithWindowOne) {
    SDL_Window* first = hostWindow();
    // The case depends on the id: the window object is given no window, and the one with id 1
    // becomes its filterWindow.
    ASSERT_EQ(SDL_GetWindowID(first), 1u);
    window->setup(static_cast<SDL_Window*>(nullptr), &listener, 0);
    EXPECT_EQ(window->sdlWindow, nullptr);
    EXPECT_EQ(window->filterWindow, first);

    // The lookup depends on the listener: one that wants no filter leaves filterWindow null
    // although window 1 exists.
    XELU::ApplicationWindow withoutFilter;
    Listener quiet;
    quiet.wantsFilter = false;
    withoutFilter.setup(static_cast<SDL_Window*>(nullptr), &quiet, 0);
    EXPECT_EQ(withoutFilter.filterWindow, nullptr);
}

TEST_F(ApplicationWindowTest, FullScreenCallsSdlOnlyOnAChange) {
    window->setup(hostWindow(), &listener, 0);
    window->setFullScreen(true);
    EXPECT_TRUE(window->fullScreen);
    EXPECT_EQ(SDL_GetWindowFlags(window->sdlWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));

    // Someone else leaves full screen; asking again for it changes nothing.
    SDL_SetWindowFullscreen(window->sdlWindow, 0);
    window->setFullScreen(true);
    EXPECT_EQ(SDL_GetWindowFlags(window->sdlWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);

    // Going through false brings the field back in line with the real window, after which a
    // request for full screen reaches SDL again.
    window->setFullScreen(false);
    EXPECT_FALSE(window->fullScreen);
    window->setFullScreen(true);
    EXPECT_EQ(SDL_GetWindowFlags(window->sdlWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP));
}

TEST_F(ApplicationWindowTest, AMoveIsReportedOnceAndTheFirstCallCountsAsOne) {
    window->setup(hostWindow(), &listener, 0);
    // Compares with the initial position that no window has, and stores the real one, so the
    // second call below finds nothing new.
    EXPECT_TRUE(window->detectWindowMoved());
    int x = 0, y = 0;
    SDL_GetWindowPosition(window->sdlWindow, &x, &y);
    EXPECT_EQ(window->lastWindowX, x);
    EXPECT_EQ(window->lastWindowY, y);
    EXPECT_FALSE(window->detectWindowMoved());
}

TEST_F(ApplicationWindowTest, RefreshRateOfTheWindowsDisplay) {
    window->setup(hostWindow(), &listener, 0);
    // A value set by hand, so that the detected rate has something to overwrite.
    window->refreshRate = 75;
    window->detectRefreshRate();
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window->sdlWindow), &mode), 0);
    EXPECT_EQ(window->getRefreshRate(), uint32_t(mode.refresh_rate));

    // Without a window the failure is printed and the rate stays.
    XELU::ApplicationWindow empty;
    // Kept through the failed lookup, so a window that was never set up does not lose its last
    // known rate.
    empty.refreshRate = 75;
    ::testing::internal::CaptureStderr();
    empty.detectRefreshRate();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(empty.getRefreshRate(), 75u);
    EXPECT_EQ(err, "SDL_GetWindowDisplayIndex failed. Error: Invalid window.\n");
}

TEST_F(ApplicationWindowTest, TheFilterKeepsWhatTheListenerLeavesWhenNoOtherFilterExists) {
    window->setup(hostWindow(), &listener, 0);
    listener.swallowed = {1};
    // setup alone does not hook into SDL; that takes sdlCheckFilterInstallation. This push is thus
    // missing from seen below.
    EXPECT_EQ(pushUserEvent(1), 1) << "not installed yet";
    window->sdlCheckFilterInstallation();
    ASSERT_TRUE(window->filterInstalled);
    EXPECT_EQ(window->previousFilter, nullptr);
    EXPECT_EQ(pushUserEvent(1), 0);
    EXPECT_EQ(pushUserEvent(2), 1);
    EXPECT_EQ(listener.seen, (std::vector<int>{1, 2}));
}

TEST_F(ApplicationWindowTest, AnEarlierFilterDecidesWhatTheListenerLeaves) {
    int earlierCalls = 0;
    SDL_SetEventFilter(dropCodeTwo, &earlierCalls);
    window->setup(hostWindow(), &listener, 0);
    listener.swallowed = {1};
    window->sdlCheckFilterInstallation();
    EXPECT_EQ(window->previousFilter, &dropCodeTwo);
    EXPECT_EQ(window->previousFilterUserdata, &earlierCalls);
    // The listener is asked first, and the earlier filter gets what it leaves: code 1 stops at the
    // listener, 2 is dropped by the earlier filter, and 3 passes both.
    EXPECT_EQ(pushUserEvent(1), 0);
    EXPECT_EQ(earlierCalls, 0) << "a swallowed event goes no further";
    EXPECT_EQ(pushUserEvent(2), 0);
    EXPECT_EQ(pushUserEvent(3), 1);
    // Codes 2 and 3 reached it; code 1 did not.
    EXPECT_EQ(earlierCalls, 2);

    window->sdlRemoveFilter();
    EXPECT_FALSE(window->filterInstalled);
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    // Function and userdata must both come back, since the earlier filter counts through that
    // pointer.
    EXPECT_EQ(current, &dropCodeTwo);
    EXPECT_EQ(userdata, &earlierCalls);
    // The earlier filter alone lets code 1 pass, so the event is queued, and seen keeps the three
    // codes from before the removal.
    EXPECT_EQ(pushUserEvent(1), 1) << "the listener no longer sees events";
    EXPECT_EQ(listener.seen, (std::vector<int>{1, 2, 3}));

    window->sdlCheckFilterInstallation();
    EXPECT_TRUE(window->filterInstalled) << "it can be installed again";
}

TEST_F(ApplicationWindowTest, RemovingLeavesAFilterInstalledSinceByAnotherComponent) {
    window->setup(hostWindow(), &listener, 0);
    window->sdlCheckFilterInstallation();
    ASSERT_TRUE(window->filterInstalled);
    // Takes the place of the window's filter without its knowledge. Removal then has to clear
    // filterInstalled but leave SDL's current filter alone; putting back the one from before would
    // throw out the newcomer.
    SDL_SetEventFilter(keepEverything, &listener);
    window->sdlRemoveFilter();
    EXPECT_FALSE(window->filterInstalled);
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &keepEverything);

    // Nor does the destructor of a window whose filter was replaced touch it.
    window->sdlCheckFilterInstallation();
    SDL_SetEventFilter(keepEverything, &listener);
    window.reset();
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &keepEverything);
}

TEST_F(ApplicationWindowTest, TheDestructorRestoresTheEarlierFilter) {
    int earlierCalls = 0;
    SDL_SetEventFilter(dropCodeTwo, &earlierCalls);
    window->setup(hostWindow(), &listener, 0);
    window->sdlCheckFilterInstallation();
    // No explicit sdlRemoveFilter here: destruction by itself has to restore the function and its
    // userdata.
    window.reset();
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &userdata), SDL_TRUE);
    EXPECT_EQ(current, &dropCodeTwo);
    EXPECT_EQ(userdata, &earlierCalls);
}

TEST_F(ApplicationWindowTest, NoFilterUnlessTheListenerAsksAndAWindowIsSet) {
    listener.wantsFilter = false;
    window->setup(hostWindow(), &listener, 0);
    window->sdlCheckFilterInstallation();
    EXPECT_FALSE(window->filterInstalled);
    // Called with nothing installed; the installation below must still work afterwards.
    window->sdlRemoveFilter();

    // Developer mode switched on later: the next check installs it.
    listener.wantsFilter = true;
    window->sdlCheckFilterInstallation();
    EXPECT_TRUE(window->filterInstalled);
    window->sdlRemoveFilter();

    XELU::ApplicationWindow noWindow;
    // The listener wants a filter but setup never ran, so there is no window to filter for and
    // nothing is installed.
    noWindow.listener = &listener;
    noWindow.sdlCheckFilterInstallation();
    EXPECT_FALSE(noWindow.filterInstalled);
}

} // namespace
