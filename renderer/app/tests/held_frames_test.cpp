// The draw-call debugger's hold on an application set up on lavapipe (the
// validation layer on) in a window of the test's own X server, driven as the
// Gfx thread drives it: each frame an RDP list ending in a full sync into the
// framebuffer the VI shows, then a screen update, and while the hold lasts more
// screen updates, which draw the frame on screen again. The same frames run on
// two fresh applications, one never held and one held for two of them, and what
// the held run shows and leaves in RDRAM is held against the other run as whole
// pictures and whole framebuffers: while held, the screen keeps the picture of
// the frame before the hold, each held frame is written back into RDRAM as ever
// and its copy there stays as it was through the screen updates that follow;
// after "Resume" the frames are those of the run that was never held.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "lavapipe_application.hpp"
#include "validation_capture.hpp"
#include "xelu/app/application.hpp"
#include "xelu/displaylist/state.hpp"

namespace {

using namespace xelu_app_test;

// A frame of the game: its framebuffer filled with a background and a box of
// it with a colour of its own. A frame without a background
// colour fills with the fill colour the RDP holds, the last frame's box
// colour.
struct Frame {
    std::optional<uint16_t> background;
    PixelRect box;
    uint16_t boxColour;
};

const Frame Frames[] = {
    {rgba5551(31, 0, 0), {16, 16, 80, 64}, rgba5551(31, 31, 31)},
    {rgba5551(0, 31, 0), {48, 32, 112, 80}, rgba5551(31, 31, 0)},
    {rgba5551(0, 0, 31), {80, 48, 144, 96}, rgba5551(0, 31, 31)},
    // The last frame held sets the fill colour the first one resumed fills with.
    {rgba5551(31, 0, 31), {112, 64, 176, 112}, rgba5551(31, 16, 0)},
    {std::nullopt, {144, 80, 208, 128}, rgba5551(16, 0, 31)},
    {rgba5551(8, 8, 8), {176, 96, 240, 144}, rgba5551(0, 16, 8)},
};
constexpr size_t FrameCount = sizeof(Frames) / sizeof(Frames[0]);
// The frames the held run holds (counted from 0).
constexpr size_t FirstHeld = 2;
constexpr size_t FirstResumed = 4;

// Both runs draw the same commands on the same device: a channel of a pixel
// may be off by this much, and no pixel more.
constexpr int ChannelTolerance = 2;
// Two frames of the fixture differ in at least the box of one of them.
constexpr uint64_t FramesApart = 64 * 48;

// The screen updates after each frame of the hold's span beyond its own, in
// both runs: the VI moves on a line for each, so that each hands a present on.
constexpr int MoreUpdates = 3;

// What one frame left: the picture on screen after its screen update and its
// framebuffer in RDRAM then, and both again after the screen updates that
// follow it within the hold's span.
struct FrameResult {
    std::optional<ShownPicture> shown;
    std::vector<uint8_t> framebuffer;
    std::optional<ShownPicture> shownLater;
    std::vector<uint8_t> framebufferLater;
};

class HeldFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vondo::testing::ValidationCapture::install();
        display = std::make_unique<jorvo_test::XServer>(1280, 720);
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }

    static void TearDownTestSuite() {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        display.reset();
    }

    void SetUp() override { vondo::testing::ValidationCapture::takeMessages(); }

    void TearDown() override {
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // The frames on a fresh application, held from `heldFrom` up to
    // `resumedAt` (equal: never held).
    static std::vector<FrameResult> run(size_t heldFrom, size_t resumedAt) {
        Machine machine;
        GuestMemory memory;
        EXPECT_NE(memory.bytes, nullptr);
        if (memory.bytes == nullptr) {
            return {};
        }
        jorvo_test::TempFolder folder("xelu_held_frames");
        std::unique_ptr<XELU::Application> app = makeApplication(machine, memory, folder.path() / "renderer", false);
        EXPECT_NE(app->presentQueue, nullptr);
        if (app->presentQueue == nullptr) {
            return {};
        }
        ShownPictures shown;
        std::vector<FrameResult> results;
        for (size_t i = 0; i < FrameCount; i++) {
            app->state->debuggerInspector.paused = (i >= heldFrom) && (i < resumedAt);
            const Frame& frame = Frames[i];
            std::vector<RDPCommand> commands =
                fillCommands(FramebufferAddress, frame.background, {0, 0, FramebufferWidth, FramebufferHeight});
            const std::vector<RDPCommand> box = fillCommands(FramebufferAddress, frame.boxColour, frame.box);
            commands.insert(commands.end(), box.begin(), box.end());
            commands.push_back(FullSync);
            processRDPList(*app, memory, commands);
            app->updateScreen();
            FrameResult result{shown.newest(*app), memory.framebuffer(FramebufferAddress), std::nullopt, {}};
            if ((i >= FirstHeld) && (i < FirstResumed)) {
                for (int update = 0; update < MoreUpdates; update++) {
                    machine.currentLine()++;
                    app->updateScreen();
                }
                machine.currentLine() = 0;
                result.shownLater = shown.newest(*app);
                result.framebufferLater = memory.framebuffer(FramebufferAddress);
            }
            results.push_back(std::move(result));
        }
        app.reset();
        return results;
    }

    static inline std::unique_ptr<jorvo_test::XServer> display;
};

::testing::AssertionResult samePicture(const std::optional<ShownPicture>& shown,
                                       const std::optional<ShownPicture>& expected) {
    if (!shown.has_value() || !expected.has_value()) {
        return ::testing::AssertionFailure() << "a picture is missing";
    }
    const PictureDifference d = difference(*shown, *expected, ChannelTolerance);
    if (d.pixelsOff != 0) {
        return ::testing::AssertionFailure() << d.pixelsOff << " pixels differ, a channel by up to " << d.largest;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(HeldFrames, HeldFramesReachRDRAMAndResumedOnesEqualFramesNeverHeld) {
    const std::vector<FrameResult> never = run(FrameCount, FrameCount);
    ASSERT_EQ(never.size(), FrameCount);
    // The fixture's frames can be told apart on screen.
    for (size_t i = 1; i < FrameCount; i++) {
        ASSERT_TRUE(never[i].shown.has_value() && never[i - 1].shown.has_value()) << "frame " << i;
        EXPECT_GE(difference(*never[i].shown, *never[i - 1].shown, ChannelTolerance).pixelsOff, FramesApart)
            << "frames " << i - 1 << " and " << i << " look alike";
    }

    const std::vector<FrameResult> held = run(FirstHeld, FirstResumed);
    ASSERT_EQ(held.size(), FrameCount);
    for (size_t i = 0; i < FrameCount; i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Held or not, every frame was drawn and written back into RDRAM.
        EXPECT_TRUE(held[i].framebuffer == never[i].framebuffer) << "the framebuffer in RDRAM differs";
        // While held the screen shows the frame before the hold, and goes on
        // showing it as each screen update draws it again; the held frame's
        // copy in RDRAM stays as it was.
        const bool isHeld = (i >= FirstHeld) && (i < FirstResumed);
        EXPECT_TRUE(samePicture(held[i].shown, never[isHeld ? FirstHeld - 1 : i].shown));
        if (isHeld) {
            EXPECT_TRUE(samePicture(held[i].shownLater, never[FirstHeld - 1].shown)) << "drawn again";
            EXPECT_TRUE(held[i].framebufferLater == held[i].framebuffer) << "the copy in RDRAM changed";
        }
    }
}

} // namespace
