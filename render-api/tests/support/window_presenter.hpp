// The Vulkan present sequence of the window tests: an SDL window's render
// interface and device, a direct queue with one command list, a fence and
// the acquire semaphore, the swap chain with a framebuffer and a
// render-finished semaphore per image, and one frame recorded into the next
// image and presented.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "vondo/render_interface.hpp"

namespace vondo::testing {

class WindowPresenter {
public:
    // What a frame draws between the clear and the present barrier.
    using Draw = std::function<void(RenderCommandList* list, RenderFramebuffer* framebuffer)>;

    WindowPresenter() = default;
    ~WindowPresenter() { close(); }
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // The interface and device of the window (the device's start-up log on
    // standard error is dropped), its direct queue, command list, fence and
    // acquire semaphore. Returns what could not be made (empty when all was).
    std::string open(SDL_Window* window);
    // Waits for the device, then releases what open and the swap chain made,
    // device last. Call it before the window and its X server go.
    void close();

    // The swap chain (two BGRA8 images, vsync on), with a framebuffer and a
    // render-finished semaphore per image. Returns what the back end wrote
    // on standard error meanwhile.
    std::string createSwapChain();
    void createFramebuffers();
    // The swap chain at the window's new size, its framebuffers anew; false
    // when the swap chain could not be resized.
    bool resizeSwapChain();
    // Presents wait on semaphores outside any fence: drain the device before
    // anything they use goes.
    void drainDevice();

    // Acquires the next image (a timeout is retried up to 50 times; with
    // `resizeWhenOutOfDate` an out-of-date swap chain is resized and asked
    // once more), clears it to `clear`, lets `draw` record, executes, waits
    // for the fence and presents. A failed acquire fails the test and
    // returns its status; otherwise the present's status is returned.
    RenderSwapChainStatus presentFrame(const RenderColor& clear, const Draw& draw, bool resizeWhenOutOfDate = false);

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

} // namespace vondo::testing
