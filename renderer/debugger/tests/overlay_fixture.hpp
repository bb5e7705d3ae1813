// A window of a private X server with the render API's swap chain on
// lavapipe (validation layer on), the overlay drawn into the present's
// render pass and the swap-chain image read back, SDL's events pumped from
// the real X input, and the fixed test frame the overlay tests draw.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "jorvo_test/x_server.hpp"
#include "validation_capture.hpp"
#include "vondo/vulkan/vulkan_render.hpp"
#include "window_presenter.hpp"
#include "xelu/debugger/inspector.hpp"

namespace xelu_overlay_test {

constexpr int WindowWidth = 640;
constexpr int WindowHeight = 400;
// The test frame's window, in window coordinates.
constexpr float TestWindowX = 40.0f;
constexpr float TestWindowY = 30.0f;
constexpr float TestWindowWidth = 360.0f;
constexpr float TestWindowHeight = 260.0f;

// The fixed frame: a window with a line of text, filled (one opaque, one
// half transparent) and outlined rectangles, and a child region that clips
// a long line and a rectangle reaching out of it; with `textField`, a text
// field that holds the keyboard focus.
inline void buildTestFrame(bool textField = false) {
    ImGui::SetNextWindowPos(ImVec2(TestWindowX, TestWindowY), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(TestWindowWidth, TestWindowHeight), ImGuiCond_Always);
    ImGui::Begin("Overlay test", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Inspector overlay 0123456789 AaBbQq");
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    list->AddRectFilled(ImVec2(o.x, o.y), ImVec2(o.x + 80, o.y + 40), IM_COL32(220, 60, 40, 255));
    list->AddRectFilled(ImVec2(o.x + 100, o.y), ImVec2(o.x + 180, o.y + 40), IM_COL32(40, 200, 90, 128));
    list->AddRect(ImVec2(o.x + 200, o.y), ImVec2(o.x + 280, o.y + 40), IM_COL32(250, 250, 80, 255), 0.0f, 0, 3.0f);
    ImGui::Dummy(ImVec2(300, 50));
    if (textField) {
        static char text[64] = "";
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof(text));
    }
    ImGui::BeginChild("clipped", ImVec2(200, 80), true);
    ImGui::TextUnformatted("A line far longer than the child region that clips it");
    const ImVec2 c = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(c.x + 20, c.y), ImVec2(c.x + 400, c.y + 200),
                                              IM_COL32(80, 120, 250, 255));
    ImGui::EndChild();
    ImGui::End();
}

class OverlayWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }

    void SetUp() override {
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(WindowWidth + 200, WindowHeight + 100);
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("Overlay", 0, 0, WindowWidth, WindowHeight, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        const std::string error = presenter.open(window);
        ASSERT_TRUE(error.empty()) << error;
        presenter.createSwapChain();
        ASSERT_NE(presenter.swapChain, nullptr);
        presenter.createFramebuffers();
        width = presenter.swapChain->getWidth();
        height = presenter.swapChain->getHeight();
        readback =
            presenter.device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(uint64_t(width) * height * 4));
    }

    void TearDown() override {
        inspector.reset();
        readback.reset();
        presenter.close();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        display.reset();
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    void makeInspector(XELU::GraphicsAPI graphicsAPI = XELU::GraphicsAPI::Vulkan) {
        inspector =
            std::make_unique<XELU::Inspector>(presenter.device.get(), presenter.swapChain.get(), graphicsAPI, window);
    }

    // Frames of the overlay, each built by `build`.
    void runFrames(int count, const std::function<void()>& build) {
        for (int i = 0; i < count; i++) {
            inspector->newFrame(nullptr);
            build();
            inspector->endFrame();
        }
    }

    // One presented frame: cleared to `clear`, the overlay drawn into the
    // framebuffer's pass, the image read back (BGRA rows).
    std::vector<uint8_t> presentAndRead(const vondo::RenderColor& clear) {
        presenter.presentFrame(clear, [&](vondo::RenderCommandList* list, vondo::RenderFramebuffer* framebuffer) {
            inspector->draw(list);
            uint32_t index = 0;
            while ((index < presenter.framebuffers.size()) && (presenter.framebuffers[index].get() != framebuffer)) {
                index++;
            }
            vondo::RenderTexture* image = presenter.swapChain->getTexture(index);
            vondo::RenderTextureBarrier toCopy = {image, vondo::RenderTextureLayout::COPY_SOURCE};
            list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(vondo::RenderTextureCopyLocation::PlacedFootprint(
                                        readback.get(), vondo::RenderFormat::B8G8R8A8_UNORM, width, height, 1, width),
                                    vondo::RenderTextureCopyLocation::Subresource(image));
            vondo::RenderTextureBarrier toColour = {image, vondo::RenderTextureLayout::COLOR_WRITE};
            list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColour, 1);
        });
        const size_t size = size_t(width) * height * 4;
        const vondo::RenderRange range{0, size};
        const auto* bytes = static_cast<const uint8_t*>(readback->map(0, &range));
        std::vector<uint8_t> pixels(bytes, bytes + size);
        readback->unmap(0, &range);
        return pixels;
    }

    // Pumps SDL's events until one of `type` arrives (10 s at most, waiting
    // on the queue); returns every event taken, in order.
    std::vector<SDL_Event> pumpUntil(uint32_t type) {
        std::vector<SDL_Event> events;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 100) == 1) {
                events.push_back(event);
                if (event.type == type) {
                    return events;
                }
            }
        }
        ADD_FAILURE() << "no SDL event of type 0x" << std::hex << type << " arrived";
        return events;
    }

    // Takes every event already queued.
    // Takes the waiting events, each offered to the overlay (when there is
    // one) as the application's event filter offers every event.
    void drainEvents() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            if (inspector != nullptr) {
                inspector->handleSdlEvent(&event);
            }
        }
    }

    static bool xdotool(const std::string& arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::unique_ptr<jorvo_test::XServer> display;
    SDL_Window* window = nullptr;
    vondo::testing::WindowPresenter presenter;
    std::unique_ptr<vondo::RenderBuffer> readback;
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<XELU::Inspector> inspector;
};

} // namespace xelu_overlay_test
