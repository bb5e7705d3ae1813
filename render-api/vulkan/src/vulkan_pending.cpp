// Operations whose Vulkan halves are not built yet.
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

#define VONDO_PENDING(name) throw std::logic_error(name ": not built yet")


std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc &) { VONDO_PENDING("createSwapChain"); }



} // namespace vondo
