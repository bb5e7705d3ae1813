#pragma once

// The developer inspector: a Dear ImGui overlay drawn over the presented
// frame, on the game window and the renderer's own device. Its owner
// creates and destroys it under the present queue's inspector mutex; while
// it exists the window's event filter offers events to handleSdlEvent, the
// Gfx thread runs frames (newFrame, the debugger's windows, endFrame) and
// the present thread records the last finished frame with draw.
//
// Lock order: the present queue's inspector mutex, then frameMutex. Dear
// ImGui's current context is one pointer for the whole process: every entry
// point makes this overlay's context current first, and the three threads
// take their turns under those locks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xelu/debugger/graphics_api.hpp"

struct SDL_Window;
union SDL_Event;
struct ImGuiContext;

namespace vondo {
class RenderDevice;
class RenderSwapChain;
class RenderCommandList;
} // namespace vondo

namespace XELU {

class RenderWorker;
// The Vulkan objects the overlay made for its renderer back end.
struct VulkanContext;

class Inspector {
public:
    // graphicsAPI is the one the renderer's back end runs on; only Vulkan
    // gets a renderer back end. A null
    // window gives no platform back end: no input and no display size from
    // SDL.
    Inspector(vondo::RenderDevice* device, const vondo::RenderSwapChain* swapChain, GraphicsAPI graphicsAPI,
              SDL_Window* window);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Window placement is loaded from and saved to this file (UTF-8); the
    // path outlives the overlay, for the next one of the process.
    void setIniPath(const std::filesystem::path& path);
    // Begins an overlay frame and holds frameMutex until endFrame.
    void newFrame(RenderWorker* worker);
    // Ends the frame; its draw data is what draw records from now on.
    void endFrame();
    // Records the last finished frame into the list, which must be recording
    // inside a render pass compatible with the swap chain's colour format.
    // Before the first endFrame, and with another graphics API, nothing.
    void draw(vondo::RenderCommandList* commandList);
    // Gives the event to Dear ImGui; true when the overlay consumes it: a
    // key event when Dear ImGui wants the keyboard, a mouse event when it
    // wants the mouse, never any other event.
    bool handleSdlEvent(SDL_Event* event);

    // Held from newFrame to endFrame and during draw.
    std::mutex frameMutex;

private:
    // The settings file's path for every overlay of the process; Dear
    // ImGui's IniFilename points into it.
    static std::string iniPath;

    vondo::RenderDevice* device = nullptr;
    const vondo::RenderSwapChain* swapChain = nullptr;
    GraphicsAPI graphicsAPI = GraphicsAPI::D3D12;
    SDL_Window* window = nullptr;
    std::unique_ptr<VulkanContext> vulkanContext;
    ImGuiContext* context = nullptr;
    // The pointer in window pixels as the window's mouse events last placed
    // it (the owner offers every event). The SDL back end polls the
    // desktop's pointer instead, which an X server that sends no raw motion
    // stops updating once a held button has captured the pointer (a drag),
    // and after it: newFrame puts this one in its place. Like the context,
    // used under the owner's inspector mutex.
    bool pointerKnown = false;
    float pointerX = 0.0f;
    float pointerY = 0.0f;
    // Dear ImGui reads which keys are down once a frame, so a key pressed
    // and released between two frames would never be seen. The keys that
    // went down since the last frame began, by scancode, and the releases
    // of such keys held back until the frame that sees them down ends.
    std::vector<int> downSinceFrame;
    std::vector<int> heldReleases;

    bool usesVulkan() const;
    void uploadFonts();
};

} // namespace XELU
