// Swap chains of the Vulkan back end and their surface arithmetic.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// The status of an acquire, present or wait result.
RenderSwapChainStatus toSwapChainStatus(VkResult result);
// The image count from the surface limits (maximum 0: no limit); false for unusable limits.
bool selectSwapChainImageCount(uint32_t requested, uint32_t minimum, uint32_t maximum, uint32_t& selected);
// One side of the swap-chain extent; 0 when the surface offers no usable size.
uint32_t swapChainExtent(uint32_t current, uint32_t minimum, uint32_t maximum, uint32_t drawable);
// Refreshes per second of a refresh-cycle duration, rounded half away from zero.
uint32_t refreshRateFromCycle(uint64_t durationNs);

class VulkanSwapChain : public RenderSwapChain {
public:
    bool created = false;
    int32_t lastResult = 0;
    RenderSwapChainDesc desc;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint64_t presentCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int drawableWidth = 0;
    int drawableHeight = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    std::vector<uint64_t> imagePresentCounts;
    uint64_t currentPresentId = 0;
    uint64_t lastCompletedPresentId = 0;
    bool immediatePresentModeSupported = false;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    RenderSwapChainStatus presentStatus(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                                        uint32_t waitSemaphoreCount) override;
    void wait() override;
    RenderSwapChainStatus waitStatus() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    const char* getPresentModeName() const override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderSwapChainStatus acquireTextureStatus(RenderCommandSemaphore* signalSemaphore,
                                               uint32_t* textureIndex) override;
    SDL_Window* getWindow() const override;
    bool isEmpty() const override;
    bool supportsPresentationCompletionTracking() const override;
    uint64_t getLastPresentId() const override;
    uint64_t getLastCompletedPresentId() const override;
    uint32_t getRefreshRate() const override;

    void getWindowSize(int& width, int& height) const;
    void releaseSwapChain();
    void releaseImageViews();
};

} // namespace vondo
