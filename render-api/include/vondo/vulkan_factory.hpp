// Creation of the Vulkan render interface; needs no Vulkan header.
#pragma once

#include <memory>
#include <string>

#include "vondo/render_interface.hpp"

namespace vondo {

// The Vulkan interface for a window (null: no window), or null when no
// instance could be created.
std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window);
// The same; errorOut, when given, receives the start-up failure text.
std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window, std::string* errorOut);

} // namespace vondo
