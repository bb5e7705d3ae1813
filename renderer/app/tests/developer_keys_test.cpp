// The developer keys on an application set up on lavapipe (validation layer
// on) in its own window of a private X server, the keys pressed with xdotool
// and taken by the application's SDL event filter while this thread pumps
// SDL's events: F1 (the overlay, only in developer mode), F2, F3 and F4 (the
// workload queue's, the present queue's and the texture cache's switches;
// F4 is the overlay's own while one is shown). Then the three threads that
// share the overlay: this one offering events (F1 among them) through the
// filter, a Gfx thread running screen updates and overlay frames, and the
// present thread drawing the overlay into the frames it presents.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <condition_variable>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "fake_portal.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "lavapipe_application.hpp"
#include "validation_capture.hpp"
#include "xelu/app/application.hpp"
#include "xelu/app/present_queue.hpp"
#include "xelu/debugger/file_dialog.hpp"
#include "xelu/debugger/inspector.hpp"
#include "xelu/displaylist/present_producer.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace {

using namespace xelu_app_test;

class DeveloperKeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vondo::testing::ValidationCapture::install();
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(1280, 720);
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        folder = std::make_unique<jorvo_test::TempFolder>("xelu_developer_keys");
        memory = std::make_unique<GuestMemory>();
        ASSERT_NE(memory->bytes, nullptr);
        app = makeApplication(machine, *memory, folder->path() / "renderer", true);
        ASSERT_NE(app->presentQueue, nullptr);
        app->appWindow->sdlCheckFilterInstallation();
        ASSERT_TRUE(xdotool("search --sync --name '^XELU$' windowfocus --sync"));
    }

    static void TearDownTestSuite() {
        app.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        memory.reset();
        folder.reset();
        display.reset();
    }

    void TearDown() override {
        app->userConfig.developerMode = true;
        if (overlay() != nullptr) {
            std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
            app->presentQueue->inspector.reset();
        }
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    static bool xdotool(const std::string& arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Presses the key, then Z as a marker, and pumps SDL's events (the
    // filter runs meanwhile) until the marker comes through.
    static void press(const char* key) {
        ASSERT_TRUE(xdotool(std::string("key ") + key + " key z"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            SDL_Event event;
            if ((SDL_WaitEventTimeout(&event, 100) == 1) && (event.type == SDL_KEYDOWN) &&
                (event.key.keysym.scancode == SDL_SCANCODE_Z)) {
                return;
            }
        }
        FAIL() << "the marker key after " << key << " never came through";
    }

    static XELU::Inspector* overlay() {
        std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
        return app->presentQueue->inspector.get();
    }

    // One overlay frame as the Gfx thread runs it.
    static void overlayFrame() {
        std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
        if (XELU::Inspector* inspector = app->presentQueue->inspector.get()) {
            inspector->newFrame(nullptr);
            ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
            ImGui::Begin("Keys test");
            ImGui::TextUnformatted("frame");
            ImGui::End();
            inspector->endFrame();
        }
    }

    static inline Machine machine;
    static inline std::unique_ptr<GuestMemory> memory;
    static inline std::unique_ptr<jorvo_test::XServer> display;
    static inline std::unique_ptr<jorvo_test::TempFolder> folder;
    static inline std::unique_ptr<XELU::Application> app;
};

TEST_F(DeveloperKeysTest, WithoutDeveloperModeF1SaysSoAndCreatesNothing) {
    app->userConfig.developerMode = false;
    ::testing::internal::CaptureStdout();
    press("F1");
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_EQ(overlay(), nullptr);
}

TEST_F(DeveloperKeysTest, F1CreatesDestroysAndCreatesTheOverlayWithTheSettingsFileKept) {
    const std::filesystem::path settings = app->userPaths.imGuiPath;
    ASSERT_FALSE(settings.empty());
    app->inspectorOpened = false;
    press("F1");
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(app->inspectorOpened);
    overlayFrame();
    static int marker = 0;
    {
        std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), settings.string());
        ImGui::GetIO().UserData = &marker;
    }

    press("F1");
    EXPECT_EQ(overlay(), nullptr);
    // The context went, saving the window's place there.
    std::ifstream saved(settings);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Window][Keys test]"), std::string::npos) << settings << ":\n" << text;

    press("F1");
    ASSERT_NE(overlay(), nullptr);
    overlayFrame();
    std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
    EXPECT_EQ(ImGui::GetIO().UserData, nullptr) << "the second overlay kept the first one's context";
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), settings.string());
}

// F3's switch is one flag with two readers: the present thread (the VI
// image from RAM) and the display-list state, which asks its present
// producer whether early presentation is off before each workload chooses.
TEST_F(DeveloperKeysTest, F2AndF3FlipTheQueuesSwitches) {
    const XELU::PresentProducer& producer = *app->state->ext.queues.presentQueue;
    const bool workload = app->workloadQueue->developerMode.load();
    const bool ramImage = app->presentQueue->forceRAMImage.load();
    EXPECT_EQ(producer.earlyPresentationDisabled(), ramImage);
    press("F2");
    EXPECT_EQ(app->workloadQueue->developerMode.load(), !workload);
    EXPECT_EQ(app->presentQueue->forceRAMImage.load(), ramImage);
    EXPECT_EQ(producer.earlyPresentationDisabled(), ramImage);
    press("F3");
    EXPECT_EQ(app->presentQueue->forceRAMImage.load(), !ramImage);
    EXPECT_EQ(producer.earlyPresentationDisabled(), !ramImage);
    press("F2");
    press("F3");
    EXPECT_EQ(app->workloadQueue->developerMode.load(), workload);
    EXPECT_EQ(app->presentQueue->forceRAMImage.load(), ramImage);
    EXPECT_EQ(producer.earlyPresentationDisabled(), ramImage);
    EXPECT_EQ(overlay(), nullptr);
}

// A frame of the game: the framebuffer at `address` filled with one colour,
// then the full sync that publishes it; the workload as the render thread
// took it.
const XELU::Workload& drawFrame(XELU::Application& app, GuestMemory& memory, uint32_t address, uint16_t colour) {
    std::vector<RDPCommand> frame = fillCommands(address, colour, {0, 0, FramebufferWidth, FramebufferHeight});
    frame.push_back(FullSync);
    const uint64_t submitted = app.state->counters.workloadCounter;
    processRDPList(app, memory, frame);
    EXPECT_EQ(app.state->counters.workloadCounter, submitted + 1) << "the frame was not published";
    app.workloadQueue->waitForWorkloadId(app.state->counters.workloadCounter);
    app.workloadQueue->waitForIdle();
    return app.workloadQueue->workloads[size_t(app.workloadQueue->ring.previousWriteSlot())];
}

// How a shown picture compares with the one a uniform framebuffer of one
// colour gives: the VI's 4:3 picture, 960 x 720 from x = 160 in the
// 1280 x 720 window, in that colour, black on either side. A channel may be
// off by `tolerance`; in the picture's outer band of `edge` pixels, where the
// VI pass filters the picture's edge with the black around it, by
// `edgeTolerance`.
struct UniformPicture {
    std::array<int, 3> colour;
    int tolerance;
    uint32_t edge;
    int edgeTolerance;

    PictureDifference against(const ShownPicture& picture) const {
        PictureDifference result;
        const uint32_t left = (picture.width - picture.height * 4 / 3) / 2;
        const uint32_t right = picture.width - left;
        for (uint32_t y = 0; y < picture.height; y++) {
            for (uint32_t x = 0; x < picture.width; x++) {
                const bool inside = (x >= left) && (x < right);
                const bool atTheEdge =
                    inside && ((x < left + edge) || (x >= right - edge) || (y < edge) || (y >= picture.height - edge));
                const std::array<int, 3> pixel = picture.at(x, y);
                int off = 0;
                for (int c = 0; c < 3; c++) {
                    off = std::max(off, std::abs(pixel[c] - (inside ? colour[c] : 0)));
                }
                result.largest = std::max(result.largest, off);
                result.pixelsOff += (off > (atTheEdge ? edgeTolerance : tolerance)) ? 1 : 0;
            }
        }
        return result;
    }
};

// F3's flag as both of its readers act on it, read back from the workloads
// the render thread took and the pictures the present thread showed.
// Early presentation: a frame's workload chooses to present early without
// the flag and not with it. What is shown, skipping buffering (the default):
// framebuffers A and B are drawn in turn and written back into RDRAM, the
// VI showing B, then A; then the game draws B anew in another colour while
// the VI still shows A. Without the flag the present thread shows the newest
// framebuffer the VI showed before, B, from its render target; with it, the
// VI image from RAM, A as it was written back. Each picture is compared
// whole with the uniform picture of the colour expected.
TEST_F(DeveloperKeysTest, F3TurnsEarlyPresentationOffAndShowsTheImageFromRAM) {
    const uint16_t firstB = rgba5551(0, 0, 31);
    const uint16_t inA = rgba5551(31, 0, 0);
    const uint16_t newB = rgba5551(0, 31, 0);
    struct Case {
        const char* label;
        bool flag;
        // Framebuffers of the case's own: nothing of the other case is
        // tracked there.
        uint32_t a;
        uint32_t b;
        bool earlyPresent;
        std::array<int, 3> shown;
    };
    const Case cases[] = {
        {"without the flag", false, 0x00280000, 0x00300000, true, {0, 255, 0}},
        {"with the flag", true, 0x00380000, 0x00400000, false, {255, 0, 0}},
    };
    // A channel of the picture may be off by 8 of 255; in its outer band of
    // 3 pixels (one of the framebuffer's, three times as large) by 64, the
    // corners taking the fade of two edges (seen: 26 on an edge, 50 in a
    // corner).
    constexpr int ChannelTolerance = 8;
    constexpr uint32_t EdgeBand = 3;
    constexpr int EdgeTolerance = 64;

    using Mode = XELU::EnhancementConfiguration::Presentation::Mode;
    const Mode presentation = app->enhancementConfig.presentationMode;
    const bool renderToRAM = app->emulatorConfig.renderToRAM;
    app->emulatorConfig.renderToRAM = true;
    app->updateEmulatorConfig();
    const auto presentIn = [](Mode mode) {
        app->enhancementConfig.presentationMode = mode;
        app->updateEnhancementConfig();
    };
    ShownPictures shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (app->presentQueue->forceRAMImage.load() != c.flag) {
            press("F3");
        }
        ASSERT_EQ(app->presentQueue->forceRAMImage.load(), c.flag);

        presentIn(Mode::PresentEarly);
        machine.showFramebuffer(c.b);
        app->updateScreen();
        const XELU::Workload& early = drawFrame(*app, *memory, c.b, firstB);
        EXPECT_EQ(early.earlyPresent, c.earlyPresent);
        // An early present was published for it, which the render thread
        // waits on.
        EXPECT_EQ(early.waitPresentId != 0, c.earlyPresent) << "present " << early.waitPresentId;

        presentIn(Mode::SkipBuffering);
        drawFrame(*app, *memory, c.a, inA);
        machine.showFramebuffer(c.a);
        app->updateScreen();
        drawFrame(*app, *memory, c.b, newB);
        machine.currentLine()++;
        app->updateScreen();
        machine.currentLine() = 0;
        const std::optional<ShownPicture> picture = shown.newest(*app);
        ASSERT_TRUE(picture.has_value()) << "nothing was presented";
        const PictureDifference d =
            UniformPicture{c.shown, ChannelTolerance, EdgeBand, EdgeTolerance}.against(*picture);
        EXPECT_EQ(d.pixelsOff, 0u) << "pixels unlike the picture of " << c.shown[0] << "," << c.shown[1] << ","
                                   << c.shown[2] << " (a channel off by up to " << d.largest << "); the middle shows "
                                   << picture->at(640, 360)[0] << "," << picture->at(640, 360)[1] << ","
                                   << picture->at(640, 360)[2];
    }

    if (app->presentQueue->forceRAMImage.load()) {
        press("F3");
    }
    machine.showFramebuffer(FramebufferAddress);
    presentIn(presentation);
    app->emulatorConfig.renderToRAM = renderToRAM;
    app->updateEmulatorConfig();
}

TEST_F(DeveloperKeysTest, F4SwitchesTheReplacementsOnlyWhileNoOverlayIsShown) {
    std::atomic<bool>& replacements = app->textureCache->textureMap.replacementMapEnabled;
    const bool before = replacements.load();
    press("F4");
    EXPECT_EQ(replacements.load(), !before);
    press("F4");
    EXPECT_EQ(replacements.load(), before);

    press("F1");
    ASSERT_NE(overlay(), nullptr);
    overlayFrame();
    press("F4");
    EXPECT_EQ(replacements.load(), before) << "F4 reached the texture cache while the overlay was shown";
    EXPECT_NE(overlay(), nullptr);
}

// A dialog opened from an overlay window holds the overlay's locks on the
// Gfx thread until the portal answers; the filter must pass events by
// without waiting for them (F4 then stays the overlay's).
TEST_F(DeveloperKeysTest, WhileADialogIsOpenEventsSkipTheOverlay) {
    xelu_portal_test::SessionBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
    bus.makeCurrent();
    xelu_portal_test::FakePortal portal(nlohmann::json::array({{{"response", 1}, {"hold", true}}}));
    ASSERT_TRUE(portal.ready());
    press("F1");
    ASSERT_NE(overlay(), nullptr);

    std::filesystem::path chosen = "unset";
    std::thread gfx([&] {
        std::lock_guard<std::mutex> lock(app->presentQueue->inspectorMutex);
        app->presentQueue->inspector->newFrame(nullptr);
        chosen = XELU::FileDialog::getOpenFilename({{"JSON", "json"}});
        app->presentQueue->inspector->endFrame();
    });
    ASSERT_EQ(portal.waitRequest(), "OpenFile");
    ASSERT_TRUE(XELU::FileDialog::isOpen.load());

    // Should the filter wait for the overlay, the portal answers after 20 s
    // so that the test ends with its failure.
    std::mutex watchMutex;
    std::condition_variable watch;
    bool pumped = false;
    bool releasedByWatchdog = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchMutex);
        if (!watch.wait_for(lock, std::chrono::seconds(20), [&] { return pumped; })) {
            releasedByWatchdog = true;
            portal.release();
        }
    });
    std::atomic<bool>& replacements = app->textureCache->textureMap.replacementMapEnabled;
    const bool before = replacements.load();
    press("F4");
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        pumped = true;
    }
    watch.notify_all();
    watchdog.join();
    EXPECT_FALSE(releasedByWatchdog) << "the event filter waited for the overlay during the dialog";
    EXPECT_EQ(replacements.load(), before);
    if (!releasedByWatchdog) {
        ASSERT_TRUE(portal.release());
    }
    gfx.join();
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(XELU::FileDialog::isOpen.load());
}

// Lock order: the present queue's inspector mutex, then the overlay's frame
// mutex; the filter takes the first around the overlay's events and F1.
TEST_F(DeveloperKeysTest, EventsFramesAndPresentsShareTheOverlayWhileF1TogglesIt) {
    std::atomic<bool> done{false};
    std::atomic<int> framesRun{0};
    const uint64_t presentedBefore = app->presentQueue->presentedId.value();
    std::thread gfx([&] {
        for (int i = 0; (i < 40) && !done.load(); i++) {
            // A changed picture is presented anew.
            memory->bytes[FramebufferAddress + FramebufferWidth * 2 + uint32_t(i) * 2] = uint8_t(0xF0 + i);
            app->updateScreen();
            // Each update's picture goes out, with the overlay when one is there.
            app->presentQueue->waitForPresentId(app->state->counters.presentCounter);
            overlayFrame();
            framesRun++;
        }
        done = true;
    });

    SDL_Event f1 = {};
    f1.type = SDL_KEYDOWN;
    f1.key.windowID = SDL_GetWindowID(app->appWindow->sdlWindow);
    f1.key.keysym.scancode = SDL_SCANCODE_F1;
    f1.key.keysym.sym = SDLK_F1;
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = f1.key.windowID;
    int toggles = 0;
    for (int i = 0; !done.load(); i++) {
        motion.motion.x = 100 + (i % 50);
        motion.motion.y = 100;
        SDL_PushEvent(&motion);
        if (i % 7 == 0) {
            SDL_PushEvent(&f1);
            toggles++;
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
        }
        std::this_thread::yield();
    }
    gfx.join();
    EXPECT_EQ(framesRun.load(), 40);
    EXPECT_GE(app->presentQueue->presentedId.value(), presentedBefore + 30);
    EXPECT_GT(toggles, 2);
    EXPECT_EQ(overlay() != nullptr, toggles % 2 == 1);
}

} // namespace
