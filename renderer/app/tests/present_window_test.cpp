// The present thread on lavapipe with the validation layer, on an
// application window of a private X server: a VI picture taken from the
// entry's bytes is drawn by the VI pass into the swap chain, and the screen
// shows it fitted into the window with black bars. The screen is also
// written as present_window_frame.png in the test's build folder.
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "jorvo_test/x_server.hpp"
#include "present_fixture.hpp"
#include "validation_capture.hpp"
#include "vondo/vulkan/vulkan_render.hpp"

namespace {

using namespace xelu_app_test;

constexpr uint32_t FbAddress = 0x100000;
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 720;

// Turns down both hooks of the window. The window is handed its address in SetUp, so the listener
// is declared ahead of the window in the fixture and outlives it.
class NoFilter : public XELU::ApplicationWindow::Listener {
public:
    bool usesWindowMessageFilter() override { return false; }
    bool sdlEventFilter(SDL_Event*) override { return false; }
};

// An N64 RGBA5551 pixel in the N64's byte order.
void putPixel(std::vector<uint8_t>& bytes, uint32_t index, uint32_t r, uint32_t g, uint32_t b) {
    // Red sits in bits 11 to 15, green in 6 to 10, blue in 1 to 5, and the lowest bit is set as
    // alpha. Nothing is masked, so a channel above 31 would spill into its neighbour. Pure red
    // (31, 0, 0) gives 0xF801, stored as the bytes F8 01.
    const uint16_t pixel = uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
    bytes[index * 2] = uint8_t(pixel >> 8);
    bytes[index * 2 + 1] = uint8_t(pixel);
}

class PresentWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }

    void SetUp() override {
        // Drops messages left from before, so that the check in TearDown speaks for this test
        // alone.
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(ScreenWidth, ScreenHeight);
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        // SDL reads its driver choice from the environment when video starts, so this has to
        // precede window.setup.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        window.setup("XELU", &listener);
        // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs.
        // That is why TearDown tests the queue, device and window for null.
        ASSERT_NE(window.sdlWindow, nullptr) << SDL_GetError();
        std::string error;
        renderInterface = vondo::CreateVulkanInterface(window.sdlWindow, &error);
        ASSERT_NE(renderInterface, nullptr) << error;
        ::testing::internal::CaptureStderr();
        // What creation prints to stderr is captured and discarded; failure is judged by the
        // returned pointer.
        device = renderInterface->createDevice();
        ::testing::internal::GetCapturedStderr();
        ASSERT_NE(device, nullptr) << renderInterface->getLastError();
        worker = std::make_unique<XELU::RenderWorker>(device.get(), "Present Graphics",
                                                      vondo::RenderCommandListType::DIRECT);
        ::testing::internal::CaptureStderr();
        swapChain =
            worker->commandQueue->createSwapChain({window.sdlWindow, vondo::RenderFormat::B8G8R8A8_UNORM, 3, false, 0});
        ::testing::internal::GetCapturedStderr();
        ASSERT_NE(swapChain, nullptr);
        library = std::make_unique<XELU::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), vondo::RenderMultisampling());
        source = std::make_unique<FakeFrameSource>(&journal);
        // Nearest sampling does not blend neighbouring texels, which keeps the quadrant colours
        // pure for the probes.
        source->settings.filtering = XELU::UserConfiguration::Filtering::Nearest;
        source->slots[0].totalFrames = 1;
        queue = std::make_unique<XELU::PresentQueue>();
        source->queue = queue.get();
    }

    // The test body has already stopped, released and joined when it ran to its end, so these
    // three calls must also work a second time. They matter when an ASSERT cut the test short with
    // the thread still running.
    void TearDown() override {
        if (queue != nullptr) {
            queue->stop();
            source->release();
            queue->join();
        }
        if (device != nullptr) {
            // Vulkan forbids destroying objects that pending GPU work still uses, so the device is
            // drained before the resets.
            vkDeviceWaitIdle(static_cast<vondo::VulkanDevice*>(device.get())->device);
        }
        // Users go before what they use: the swap chain before the worker whose queue made it, and
        // the device before its interface.
        queue.reset();
        source.reset();
        library.reset();
        swapChain.reset();
        worker.reset();
        device.reset();
        renderInterface.reset();
        // The window outlives the swap chain presenting to it, and the X server goes last because
        // SDL still talks to it while closing.
        if (window.sdlWindow != nullptr) {
            SDL_DestroyWindow(window.sdlWindow);
        }
        SDL_VideoQuit();
        SDL_Quit();
        display.reset();
        // Read after the device and interface are gone, so that complaints raised during
        // destruction also fail the test.
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // Returns whether the id arrived within 120 seconds. The wait for idle follows in either case,
    // so a true result means that the queue has settled too.
    bool presented(uint64_t id) {
        const bool reached = queue->presentedId.waitFor(id, std::chrono::seconds(120));
        queue->waitForIdle();
        return reached;
    }

    std::unique_ptr<jorvo_test::XServer> display;
    NoFilter listener;
    XELU::ApplicationWindow window;
    std::unique_ptr<vondo::RenderInterface> renderInterface;
    std::unique_ptr<vondo::RenderDevice> device;
    std::unique_ptr<XELU::RenderWorker> worker;
    std::unique_ptr<vondo::RenderSwapChain> swapChain;
    std::unique_ptr<XELU::ShaderLibrary> library;
    Journal journal;
    std::unique_ptr<FakeFrameSource> source;
    std::unique_ptr<XELU::PresentQueue> queue;
};

TEST_F(PresentWindowTest, TheVIPictureFromRDRAMBytesIsShownFittedIntoTheWindow) {
    // Quadrants: red, green / blue, white.
    const uint32_t width = 320, height = 240;
    std::vector<uint8_t> image(width * height * 2);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            // Red is lit top left and bottom right, green in the right half and blue in the bottom
            // half. At bottom right all three are 31, which makes white.
            const uint32_t r = (!bottom && !right) || (bottom && right) ? 31 : 0;
            const uint32_t g = (!bottom && right) || (bottom && right) ? 31 : 0;
            const uint32_t b = bottom ? 31 : 0;
            putPixel(image, y * width + x, r, g, b);
        }
    }

    XELU::PresentQueue::External external;
    external.appWindow = &window;
    external.device = device.get();
    external.swapChain = swapChain.get();
    external.presentGraphicsWorker = worker.get();
    external.frameSource = source.get();
    external.shaderLibrary = library.get();
    queue->setup(external);

    const uint64_t entries = 4;
    for (uint64_t id = 1; id <= entries; id++) {
        // An entry is filled in the ring's write slot before advanceToNextPresent hands it over,
        // and is waited for before the next one is written.
        XELU::Present& present = queue->presents[queue->ring.writeSlot()];
        present.screenVI = visibleVI(FbAddress);
        present.fbStorage = image;
        present.presentId = id;
        present.workloadId = id;
        queue->advanceToNextPresent(id);
        ASSERT_TRUE(presented(id));
    }
    {
        // The present thread is still running here, so the counter is read under the source's
        // mutex.
        std::lock_guard<std::mutex> lock(source->configurationMutex);
        EXPECT_GE(source->presentedFrames, 1u);
    }

    // A 320 x 240 picture in a 1280 x 720 window: 960 x 720 from x = 160.
    struct Probe {
        const char* label;
        int x;
        int y;
        std::array<int, 3> rgb;
    };
    // The probes sit far from any edge: x = 160 + 240 is the middle of the picture's left half, y
    // = 180 the middle of its upper half, and x = 80 and 1200 are the middles of the two bars.
    const std::vector<Probe> probes = {
        {"top left quadrant", 160 + 240, 180, {255, 0, 0}},
        {"top right quadrant", 160 + 720, 180, {0, 255, 0}},
        {"bottom left quadrant", 160 + 240, 540, {0, 0, 255}},
        {"bottom right quadrant", 160 + 720, 540, {255, 255, 255}},
        {"left bar", 80, 360, {0, 0, 0}},
        {"right bar", 1200, 360, {0, 0, 0}},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.label);
        const std::optional<std::array<int, 3>> pixel = display->grab_pixel(probe.x, probe.y);
        // Has to be fatal, because the loop below dereferences the optional.
        ASSERT_TRUE(pixel.has_value());
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR((*pixel)[c], probe.rgb[c], 2) << "channel " << c;
        }
    }
    // The shell reports the exit status of the last command in the pipe, so the check below sees
    // the result of convert. The file name is relative and lands in the working directory.
    const std::string png =
        "xwd -root -silent -display " + display->display() + " | convert xwd:- present_window_frame.png";
    EXPECT_EQ(system(png.c_str()), 0);

    // Joining first makes the journal final before it is counted: one wait for a workload per
    // entry.
    queue->stop();
    source->release();
    queue->join();
    EXPECT_EQ(countLines(journal.take(), "waitForWorkload"), entries);
}

} // namespace
