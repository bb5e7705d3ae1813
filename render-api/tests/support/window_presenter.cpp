/*
 * Owns one window's Vulkan objects and carries a test frame from acquire to present. open has to
 * succeed before createSwapChain, which uses its queue and device; presentFrame then reuses the
 * one command list, fence and acquire semaphore, which works because it waits on the fence before
 * presenting. Framebuffers and render-finished semaphores are indexed by swap-chain image, so
 * createFramebuffers rebuilds both vectors together. Resizing and closing drain the device first,
 * because the frame's fence covers the submission but not the present that follows it.
 */
#include "window_presenter.hpp"

#include <gtest/gtest.h>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo::testing {

namespace {

constexpr int AcquireAttempts = 50;

// SUBOPTIMAL still hands over an image and signals the acquire semaphore, so the frame has to go
// on and consume both.
bool presentable(RenderSwapChainStatus status) {
    return (status == RenderSwapChainStatus::SUCCESS) || (status == RenderSwapChainStatus::SUBOPTIMAL);
}

} // namespace

std::string WindowPresenter::open(SDL_Window* sdlWindow) {
    window = sdlWindow;
    std::string error;
    renderInterface = CreateVulkanInterface(window, &error);
    if (renderInterface == nullptr) {
        // Callers read an empty string as success, so a failure without a message gets a text of
        // its own.
        return error.empty() ? "no Vulkan interface" : error;
    }

    ::testing::internal::CaptureStderr();
    device = renderInterface->createDevice();
    ::testing::internal::GetCapturedStderr();
    if (device == nullptr) {
        return renderInterface->getLastError();
    }

    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    fence = device->createCommandFence();
    acquired = device->createCommandSemaphore();
    return {};
}

// The destructor calls this too, so it must stand a second run or a failed open: drainDevice skips
// a null device, and resetting an empty pointer does nothing.
void WindowPresenter::close() {
    drainDevice();
    // Framebuffers refer to the swap chain's textures and so go before it.
    framebuffers.clear();
    swapChain.reset();
    rendered.clear();
    acquired.reset();
    fence.reset();
    list.reset();
    queue.reset();
    device.reset();
    renderInterface.reset();
}

std::string WindowPresenter::createSwapChain() {
    ::testing::internal::CaptureStderr();
    swapChain = queue->createSwapChain({window, RenderFormat::B8G8R8A8_UNORM, 2, false, 0});
    std::string log = ::testing::internal::GetCapturedStderr();
    // On failure the framebuffers are skipped and only the log comes back, so callers have to test
    // swapChain itself.
    if (swapChain != nullptr) {
        createFramebuffers();
    }

    return log;
}

void WindowPresenter::createFramebuffers() {
    framebuffers.clear();
    rendered.clear();
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        const RenderTexture* attachment = swapChain->getTexture(i);
        RenderFramebufferDesc desc;
        // Points at the loop's local, so the framebuffer must be created within the same
        // iteration.
        desc.colorAttachments = &attachment;
        desc.colorAttachmentsCount = 1;
        framebuffers.push_back(device->createFramebuffer(desc));
        rendered.push_back(device->createCommandSemaphore());
    }
}

bool WindowPresenter::resizeSwapChain() {
    drainDevice();
    // The images behind these are replaced by the resize. When it fails, framebuffers stays empty
    // while rendered keeps its semaphores.
    framebuffers.clear();
    if (!swapChain->resize()) {
        return false;
    }

    createFramebuffers();
    return true;
}

void WindowPresenter::drainDevice() {
    if (device != nullptr) {
        vkDeviceWaitIdle(static_cast<VulkanDevice*>(device.get())->device);
    }
}

RenderSwapChainStatus WindowPresenter::presentFrame(const RenderColor& clear, const Draw& draw,
                                                    bool resizeWhenOutOfDate) {
    uint32_t index = 0;
    RenderSwapChainStatus status = RenderSwapChainStatus::TIMEOUT;
    // The initial TIMEOUT lets the loop start; any other status, errors included, ends it.
    for (int attempt = 0; (attempt < AcquireAttempts) && (status == RenderSwapChainStatus::TIMEOUT); attempt++) {
        status = swapChain->acquireTextureStatus(acquired.get(), &index);
    }

    if (resizeWhenOutOfDate && (status == RenderSwapChainStatus::OUT_OF_DATE)) {
        EXPECT_TRUE(resizeSwapChain());
        status = swapChain->acquireTextureStatus(acquired.get(), &index);
    }

    if (!presentable(status)) {
        ADD_FAILURE() << "no swap-chain image: " << RenderSwapChainStatusName(status);
        return status;
    }

    RenderTexture* image = swapChain->getTexture(index);
    list->begin();
    RenderTextureBarrier toColour = {image, RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColour, 1);
    list->setFramebuffer(framebuffers[index].get());
    list->clearColor(0, clear);
    draw(list.get(), framebuffers[index].get());
    RenderTextureBarrier toPresent = {image, RenderTextureLayout::PRESENT};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
    list->end();

    const RenderCommandList* lists[] = {list.get()};
    RenderCommandSemaphore* waits[] = {acquired.get()};
    // The present waits on the semaphore belonging to this image, not on a shared one, since an
    // earlier image's present may still be using its own.
    RenderCommandSemaphore* signals[] = {rendered[index].get()};
    queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
    queue->waitForCommandFence(fence.get());
    return swapChain->presentStatus(index, signals, 1);
}

} // namespace vondo::testing
