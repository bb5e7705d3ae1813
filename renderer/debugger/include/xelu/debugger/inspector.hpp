#pragma once

// The developer inspector: an overlay drawn over the presented frame. Its
// owner creates, feeds and destroys it under the present queue's inspector
// mutex, which the present thread also holds while it draws it.

#include <cstdint>
#include <filesystem>

struct SDL_Window;
union SDL_Event;

namespace vondo {
class RenderDevice;
class RenderSwapChain;
class RenderCommandList;
} // namespace vondo

namespace XELU {

class Inspector {
public:
    // graphicsAPI is the renderer's UserConfiguration::GraphicsAPI value.
    Inspector(vondo::RenderDevice* device, vondo::RenderSwapChain* swapChain, int32_t graphicsAPI, SDL_Window* window);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    void setIniPath(const std::filesystem::path& path);
    // True when the overlay wants the mouse or keyboard input.
    bool handleSdlEvent(SDL_Event* event);
    // Records the overlay's draw data into the list.
    void draw(vondo::RenderCommandList* commandList);
};

} // namespace XELU
