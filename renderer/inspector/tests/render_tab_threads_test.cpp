// The "Render" tab drawn while the threads that own its timers write them
// and the render side flips the shader switches: the tab reads rings of
// relaxed atomic samples and atomic switches, so ThreadSanitizer sees no
// race (the averages may mix samples of neighbouring frames).
#include <array>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "imgui_driver.hpp"
#include "xelu/inspector/render_tab.hpp"

namespace {

TEST(RenderTabThreads, TheTabReadsTimersAndSwitchesThatOtherThreadsWrite) {
    ImGuiContext* imgui = ImGui::CreateContext();
    xelu_imgui_test::Driver::prepare(ImVec2(1280.0f, 2000.0f));
    std::array<XELU::ProfilingTimer, 10> timers;
    XELU::RenderTabContext context;
    for (size_t i = 0; i < timers.size(); i++) {
        timers[i].setCount(120);
        context.timers[i] = &timers[i];
    }
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    context.ubershadersOnly = &ubershadersOnly;
    context.ubershadersVisible = &ubershadersVisible;

    // The present thread owns the first ring, the render thread the next
    // four (and flips the switches), the Gfx thread the rest, which this
    // thread writes between its frames as the Gfx thread does.
    std::atomic<bool> done{false};
    std::thread present([&] {
        for (int i = 0; !done.load(); i++) {
            timers[0].log(double(i % 17));
        }
    });
    std::thread render([&] {
        for (int i = 0; !done.load(); i++) {
            for (size_t t = 1; t < 5; t++) {
                timers[t].start();
                timers[t].end();
                timers[t].log();
                timers[t].reset();
            }
            ubershadersOnly.store((i & 1) != 0);
            ubershadersVisible.store((i & 2) != 0);
        }
    });
    for (int frame = 0; frame < 200; frame++) {
        for (size_t t = 5; t < timers.size(); t++) {
            timers[t].logAndRestart();
        }
        ImGui::NewFrame();
        ImGui::Begin("Render tab");
        XELU::inspectRenderTab(context);
        ImGui::End();
        ImGui::Render();
    }
    done = true;
    present.join();
    render.join();
    ImGui::DestroyContext(imgui);
}

} // namespace
