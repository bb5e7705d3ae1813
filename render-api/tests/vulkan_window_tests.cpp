// A swap chain on an SDL window of a private X server: frames are presented,
// the window is resized, and the screen shows what was drawn.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "jorvo_test/x_server.hpp"
#include "support/shader_file.hpp"
#include "support/validation_capture.hpp"
#include "support/window_presenter.hpp"
#include "vondo/vulkan/vulkan_render.hpp"

namespace {

using namespace vondo;

// Takes a swap chain through its whole life on a private X server: create, present, resize,
// present again, compare a screen pixel, then switch vsync off. SetUp builds upwards from the
// display to the window and presenter, and createPipeline adds the objects that presentFrame binds
// in its recording callback. presentedFrames ties the loops to the swap chain's own present ids.
// TearDown takes everything down in reverse and fails the test if the validation layer reported
// anything, destruction included.
class SwapChainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }

    void SetUp() override {
        // Drops messages left from earlier work, so that the check in TearDown judges this test
        // alone.
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(640, 480);
        // A failed assertion here leaves SetUp at once; GoogleTest then skips the test body but
        // still runs TearDown, which can therefore meet a null window.
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        // SDL picks its display and video driver from the environment during SDL_Init, so both
        // have to be set before that call.
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("vondo", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        const std::string error = presenter.open(window);
        ASSERT_TRUE(error.empty()) << error;
    }

    void TearDown() override {
        // Submitted frames may still be using the pipeline on the GPU, so the device is drained
        // before anything they refer to is destroyed.
        presenter.drainDevice();
        pipeline.reset();
        layout.reset();
        vertexShader.reset();
        pixelShader.reset();
        // Comes after the release of the objects made from presenter.device and before the window
        // goes, because the presenter was opened on that window.
        presenter.close();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        display.reset();
        // Read last, so that messages raised while objects were being destroyed count as well.
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    void createPipeline() {
        RenderDevice* device = presenter.device.get();
        const std::vector<char> vertexCode = vondo::testing::loadShader("fullscreen.vert");
        const std::vector<char> pixelCode = vondo::testing::loadShader("push_colour.frag");
        vertexShader = device->createShader(vertexCode.data(), vertexCode.size(), "main", RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(pixelCode.data(), pixelCode.size(), "main", RenderShaderFormat::SPIRV);
        RenderPipelineLayoutBuilder builder;
        builder.begin();
        // 16 bytes hold the four 32-bit floats of the colour that presentFrame pushes to range 0.
        builder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
        builder.end();
        layout = builder.create(device);
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.renderTargetCount = 1;
        // Vulkan wants a pipeline's render pass to be compatible with the one it draws in, so this
        // must agree with the format of the swap chain images.
        desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
        pipeline = device->createGraphicsPipeline(desc);
    }

    // Clears to blue and draws a red full-window triangle into the next image, then presents it.
    void presentFrame() {
        RenderSwapChain* swapChain = presenter.swapChain.get();
        const RenderSwapChainStatus presentStatus = presenter.presentFrame(
            {0.0f, 0.0f, 1.0f, 1.0f},
            [&](RenderCommandList* list, RenderFramebuffer*) {
                // The size is read again for each frame, so the same code fills 320x240 before the
                // resize and 400x300 after it.
                const RenderViewport viewport = {
                    0.0f, 0.0f, float(swapChain->getWidth()), float(swapChain->getHeight()), 0.0f, 1.0f};
                list->setViewports(&viewport, 1);
                const RenderRect scissor = {0, 0, int32_t(swapChain->getWidth()), int32_t(swapChain->getHeight())};
                list->setScissors(&scissor, 1);
                list->setPipeline(pipeline.get());
                list->setGraphicsPipelineLayout(layout.get());
                const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
                list->setGraphicsPushConstants(0, red);
                // No vertex buffer is bound; the vertex shader has to derive the three corners by
                // itself.
                list->drawInstanced(3, 1, 0, 0);
            },
            true);
        // An assertion in a helper returns from the helper alone, which is why the callers check
        // HasFatalFailure after each frame.
        ASSERT_TRUE(presentStatus == RenderSwapChainStatus::SUCCESS ||
                    presentStatus == RenderSwapChainStatus::SUBOPTIMAL ||
                    presentStatus == RenderSwapChainStatus::OUT_OF_DATE)
            << RenderSwapChainStatusName(presentStatus);
        // An out-of-date present is tolerated but not counted, which keeps the counter comparable
        // with getLastPresentId.
        if (presentStatus != RenderSwapChainStatus::OUT_OF_DATE) {
            presentedFrames++;
        }
    }

    std::unique_ptr<jorvo_test::XServer> display;
    SDL_Window* window = nullptr;
    vondo::testing::WindowPresenter presenter;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    // Runs on across the resize, whereas the swap chain's present ids start again from 0.
    uint32_t presentedFrames = 0;
};

TEST_F(SwapChainWindowTest, PresentsFramesSurvivesAResizeAndShowsTheDrawnColour) {
    createPipeline();
    const std::string log = presenter.createSwapChain();
    RenderSwapChain* swapChain = presenter.swapChain.get();
    ASSERT_NE(swapChain, nullptr);

    std::smatch match;
    const std::regex line("VONDO_SWAPCHAIN_IMAGES requested=2 minimum=([0-9]+) maximum=([0-9]+) selected=([0-9]+)\n");
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    const uint32_t minimum = uint32_t(std::stoul(match[1]));
    const uint32_t maximum = uint32_t(std::stoul(match[2]));
    const uint32_t selected = uint32_t(std::stoul(match[3]));
    // In Vulkan a maximum of 0 means that there is no upper limit, so it must not be used for
    // clamping. A minimum of 3 with maximum 0 gives 3; a minimum of 1 with maximum 8 gives the
    // requested 2.
    EXPECT_EQ(selected, (maximum != 0) ? std::min(std::max(2u, minimum), maximum) : std::max(2u, minimum));
    // The driver may create more images than it was asked for, so equality would be too strict.
    EXPECT_GE(swapChain->getTextureCount(), selected);
    EXPECT_EQ(swapChain->getWidth(), 320u);
    EXPECT_EQ(swapChain->getHeight(), 240u);
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_STREQ(swapChain->getPresentModeName(), "fifo");
    EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "no display timing here";
    EXPECT_EQ(swapChain->waitStatus(), RenderSwapChainStatus::SUCCESS);

    for (int frame = 0; frame < 6; frame++) {
        presentFrame();
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(swapChain->getLastPresentId(), uint64_t(presentedFrames));

    SDL_SetWindowSize(window, 400, 300);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The X server handles the new size asynchronously, so the loop pumps events and polls every
    // 10 ms; the deadline turns a resize that never arrives into a failure instead of a hang.
    while (!swapChain->needsResize() && std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(swapChain->needsResize());
    // The raw swapChain pointer stays in use below, so this relies on the presenter resizing the
    // same object and not replacing it.
    ASSERT_TRUE(presenter.resizeSwapChain());
    EXPECT_EQ(swapChain->getWidth(), 400u);
    EXPECT_EQ(swapChain->getHeight(), 300u);
    EXPECT_EQ(swapChain->getLastPresentId(), 0u) << "counters restart with the new swap chain";

    for (int frame = 0; frame < 6; frame++) {
        presentFrame();
        ASSERT_FALSE(HasFatalFailure());
    }
    // The two loops make 12 attempts, so at most two of them may have ended out of date.
    EXPECT_GE(presentedFrames, 10u);
    EXPECT_GT(swapChain->getLastCompletedPresentId(), 0u);

    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // The pixel is addressed in screen coordinates, hence the window position is added; (200, 150)
    // is the centre of the 400x300 window. Blue here would mean that the clear arrived without the
    // triangle.
    const std::optional<std::array<int, 3>> centre = display->grab_pixel(x + 200, y + 150);
    ASSERT_TRUE(centre.has_value()) << "window at " << x << "," << y;
    EXPECT_EQ(*centre, (std::array<int, 3>{255, 0, 0}));

    // Vsync off on a surface that has the immediate mode takes effect at the next resize.
    swapChain->setVsyncEnabled(false);
    if (static_cast<VulkanSwapChain*>(swapChain)->immediatePresentModeSupported) {
        // The window has kept its size; the changed present mode alone asks for the rebuild.
        EXPECT_TRUE(swapChain->needsResize());
        EXPECT_TRUE(presenter.resizeSwapChain());
        EXPECT_STREQ(swapChain->getPresentModeName(), "immediate");
        EXPECT_FALSE(swapChain->isVsyncEnabled());
    }
}

} // namespace
