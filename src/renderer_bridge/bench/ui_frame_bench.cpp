// The settings-menu document drawn through the UI's render interface on the
// machine's Vulkan device (lavapipe here) into a 1920 x 1080 target: each
// frame is recorded, submitted and waited for, so the real time is what
// the device takes for a UI frame plus its recording.
#include <benchmark/benchmark.h>

#include "menu_document.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "vondo/vulkan_factory.hpp"

namespace {

using namespace vondo;

void BM_SettingsMenuFrameOnTheDevice(benchmark::State& state) {
    uiengine::bench::LoadFonts();
    std::unique_ptr<RenderInterface> render_interface = CreateVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = render_interface ? render_interface->createDevice() : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint32_t width = 1920, height = 1080;
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto target = device->createTexture(
        RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(desc);
    {
        tolvakui::RmlRenderInterface_XELU ui;
        ui.init(render_interface.get(), device.get(), uint32_t(state.range(0)));
        uiengine::bench::Menu menu(uiengine::Platform{.render = ui.get_rml_interface()});
        for (auto _ : state) {
            list->begin();
            RenderTextureBarrier to_colour{target.get(), RenderTextureLayout::COLOR_WRITE};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_colour, 1);
            list->setFramebuffer(framebuffer.get());
            list->clearColor(0, {0.1f, 0.1f, 0.1f, 1.0f});
            ui.start(list.get(), int(width), int(height));
            if (state.range(1) != 0) {
                menu.context.Render();
            }
            ui.end(list.get(), framebuffer.get());
            list->end();
            const RenderCommandList* lists[] = {list.get()};
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
        }
    }
}
// Arguments: the sample count (1, or the multisampled composite with 4)
// and whether the menu is drawn (0: the frame's clear, start and end only).
BENCHMARK(BM_SettingsMenuFrameOnTheDevice)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
