/*
 * Presents rendered images to an SDL window through a Vulkan swap chain. Construction creates the
 * surface and picks the formats and limits, while resize builds the actual swap chain and can run
 * again whenever needsResize reports a change. A frame then acquires an image, presents it on the
 * command queue and may wait for an earlier present. Present counters, reset with each new swap
 * chain, link these steps and tell callers which presents have completed. Native results are
 * folded into RenderSwapChainStatus for the frame calls, while resize leaves its raw code in
 * lastResult for createSwapChain to judge.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <SDL.h>
#include <SDL_vulkan.h>

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace vondo {

namespace {

// Both limits are 100 ms, so a stalled presentation engine yields a TIMEOUT status instead of
// blocking the caller indefinitely.
constexpr uint64_t AcquireTimeoutNs = 100000000ull;
constexpr uint64_t PresentWaitTimeoutNs = 100000000ull;

// Reused between presents to avoid reallocating. It is per thread because presentStatus fills it
// before taking the queue mutex.
thread_local std::vector<VkSemaphore> presentWaitSemaphores;

// SUBOPTIMAL counts as success because the image was still acquired or queued, even though the
// swap chain no longer matches the surface exactly.
bool presented(RenderSwapChainStatus status) {
    return status == RenderSwapChainStatus::SUCCESS || status == RenderSwapChainStatus::SUBOPTIMAL;
}

} // namespace

RenderSwapChainStatus toSwapChainStatus(VkResult result) {
    switch (result) {
    case VK_SUCCESS: return RenderSwapChainStatus::SUCCESS;
    case VK_SUBOPTIMAL_KHR: return RenderSwapChainStatus::SUBOPTIMAL;
    // Both codes mean that no image or completion was available in time, so callers can handle
    // them as one retryable case.
    case VK_NOT_READY:
    case VK_TIMEOUT: return RenderSwapChainStatus::TIMEOUT;
    case VK_ERROR_OUT_OF_DATE_KHR: return RenderSwapChainStatus::OUT_OF_DATE;
    case VK_ERROR_SURFACE_LOST_KHR: return RenderSwapChainStatus::SURFACE_LOST;
    case VK_ERROR_DEVICE_LOST: return RenderSwapChainStatus::DEVICE_LOST;
    default: return RenderSwapChainStatus::ERROR;
    }
}

// Raises the request to the minimum, then caps it. A maximum of 0 means no upper limit, as Vulkan
// defines it. Request 2 with limits 3 and 0 selects 3; request 5 with limits 2 and 3 also selects
// 3. Contradictory limits, or a zero minimum, select 0 and fail.
bool selectSwapChainImageCount(uint32_t requested, uint32_t minimum, uint32_t maximum, uint32_t& selected) {
    if (minimum == 0 || (maximum != 0 && maximum < minimum)) {
        selected = 0;
        return false;
    }
    selected = std::max(requested, minimum);
    if (maximum != 0) {
        selected = std::min(selected, maximum);
    }
    return true;
}

// Resolves one axis of the image size, with 0 meaning that no swap chain can be made now, as when
// a surface reports a maximum of 0.
uint32_t swapChainExtent(uint32_t current, uint32_t minimum, uint32_t maximum, uint32_t drawable) {
    if (maximum == 0 || maximum < minimum) {
        return 0;
    }
    // This special value means the surface takes its size from the swap chain, so the drawable
    // size is clamped to the limits: 5000 with a maximum of 4096 gives 4096. Any other value must
    // be used as it is.
    if (current == 0xFFFFFFFFu) {
        return std::clamp(drawable, minimum, maximum);
    }
    return (current >= minimum && current <= maximum) ? current : 0;
}

// Rounds to the nearest whole hertz: 16666667 ns gives 60. A zero duration returns 0, meaning
// unknown, and avoids the division.
uint32_t refreshRateFromCycle(uint64_t durationNs) {
    if (durationNs == 0) {
        return 0;
    }
    return uint32_t(std::llround(1000000000.0 / double(durationNs)));
}

// Reports failure by returning early with created still unset, which createSwapChain turns into an
// exception. A surface made before a later failure stays in the member, so the destructor releases
// it. No swap chain exists yet when this finishes.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
        : desc(desc), commandQueue(commandQueue) {
    VulkanDevice* device = commandQueue->device;
    if (!SDL_Vulkan_CreateSurface(desc.window, device->renderInterface->instance, &surface)) {
        // Ensures the destructor does not try to destroy a surface that was not created.
        surface = VK_NULL_HANDLE;
        fprintf(stderr, "SDL_Vulkan_CreateSurface failed with error %s.\n", SDL_GetError());
        return;
    }

    // Present support depends on the pairing of queue family and surface, so it can only be asked
    // once the surface exists.
    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                           &presentSupported);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetPhysicalDeviceSurfaceSupportKHR failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    if (!presentSupported) {
        fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities = {};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities) != VK_SUCCESS) {
        fprintf(stderr, "Unable to query Vulkan swap-chain surface capabilities.\n");
        return;
    }

    // Opaque is preferred so that the alpha channel of the image does not affect the window.
    // Inherit leaves blending to the platform's own window settings.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }

    uint32_t selected = 0;
    const uint32_t requested = this->desc.textureCount;
    if (!selectSwapChainImageCount(requested, capabilities.minImageCount, capabilities.maxImageCount, selected)) {
        this->desc.textureCount = 0;
        fprintf(stderr, "Invalid Vulkan swap-chain image-count limits.\n");
        return;
    }
    // The parameter hides the member of the same name, so this-> is needed to store the adjusted
    // count that resize will request.
    this->desc.textureCount = selected;
    fprintf(stderr, "VONDO_SWAPCHAIN_IMAGES requested=%u minimum=%u maximum=%u selected=%u\n", requested,
            capabilities.minImageCount, capabilities.maxImageCount, selected);

    std::vector<VkSurfaceFormatKHR> surfaceFormats;
    result = enumerateWithRetry<VkSurfaceFormatKHR>(
        [&](uint32_t* count, VkSurfaceFormatKHR* items) {
            return vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, count, items);
        },
        surfaceFormats);
    if (result != VK_SUCCESS) {
        return;
    }
    std::vector<VkPresentModeKHR> presentModes;
    result = enumerateWithRetry<VkPresentModeKHR>(
        [&](uint32_t* count, VkPresentModeKHR* items) {
            return vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, count, items);
        },
        presentModes);
    if (result != VK_SUCCESS || presentModes.empty()) {
        return;
    }
    // Remembered for setVsyncEnabled, which falls back to FIFO when immediate mode is not offered.
    for (VkPresentModeKHR mode : presentModes) {
        immediatePresentModeSupported = immediatePresentModeSupported || (mode == VK_PRESENT_MODE_IMMEDIATE_KHR);
    }

    const VkFormat wanted = toVk(desc.format);
    bool found = false;
    // The first entry with the wanted format wins, and its colour space is kept with it because
    // resize must pass a pair that the surface listed.
    for (const VkSurfaceFormatKHR& surfaceFormat : surfaceFormats) {
        if (surfaceFormat.format == wanted) {
            pickedSurfaceFormat = surfaceFormat;
            found = true;
            break;
        }
    }
    if (!found) {
        fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }

    // Vulkan requires surfaces that can present to support FIFO, so this default needs no check
    // against the list.
    requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    created = true;
}

VulkanSwapChain::~VulkanSwapChain() {
    // Must come first, before any handle that earlier work could still refer to is destroyed.
    commandQueue->device->settleBeforeRelease();
    // Children go before parents: views before the swap chain that owns their images, and the swap
    // chain before its surface.
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    textures.clear();
}

// Returns the drawable size in pixels, which can differ from the window size in screen units on
// high-DPI displays.
void VulkanSwapChain::getWindowSize(int& width, int& height) const {
    width = 0;
    height = 0;
    SDL_Vulkan_GetDrawableSize(desc.window, &width, &height);
}

void VulkanSwapChain::releaseSwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->device, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Clears each handle after destroying it, so a repeated call does nothing. The texture objects
// themselves stay in the list.
void VulkanSwapChain::releaseImageViews() {
    for (std::unique_ptr<VulkanTexture>& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(commandQueue->device->device, texture->imageView, nullptr);
            texture->imageView = VK_NULL_HANDLE;
        }
    }
}

// Replaces the swap chain and its textures. A zero-sized window or failed surface query returns
// before anything is released, so the old swap chain remains. From the create call onwards,
// failure leaves vk null, which makes needsResize and isEmpty return true. Texture pointers handed
// out earlier are invalid once the list is cleared.
bool VulkanSwapChain::resize() {
    VulkanDevice* device = commandQueue->device;
    // Covers the failure exits below that set no code of their own, such as a failed image view.
    lastResult = VK_ERROR_INITIALIZATION_FAILED;
    int windowWidth = 0;
    int windowHeight = 0;
    getWindowSize(windowWidth, windowHeight);
    if (windowWidth == 0 || windowHeight == 0) {
        // The value 1 marks a size that cannot be used at present, such as a minimised window.
        // createSwapChain accepts it as a temporary state, not an error.
        lastResult = 1;
        return false;
    }

    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed with error code 0x%X.\n", uint32_t(result));
        lastResult = result;
        return false;
    }

    const uint32_t newWidth = swapChainExtent(capabilities.currentExtent.width, capabilities.minImageExtent.width,
                                              capabilities.maxImageExtent.width, uint32_t(windowWidth));
    const uint32_t newHeight = swapChainExtent(capabilities.currentExtent.height, capabilities.minImageExtent.height,
                                               capabilities.maxImageExtent.height, uint32_t(windowHeight));
    uint32_t imageCount = 0;
    if (!selectSwapChainImageCount(desc.textureCount, capabilities.minImageCount, capabilities.maxImageCount,
                                   imageCount)) {
        return false;
    }
    if (newWidth == 0 || newHeight == 0) {
        lastResult = 1;
        return false;
    }

    createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = surface;
    createInfo.minImageCount = imageCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {newWidth, newHeight};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Copies out of the images (a read-back of what is presented) where the
    // surface allows them.
    createInfo.imageUsage |= capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Handing over the current swap chain lets the driver reuse its resources. It is null on the
    // first call.
    createInfo.oldSwapchain = vk;

    releaseImageViews();
    VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
    result = vkCreateSwapchainKHR(device->device, &createInfo, nullptr, &newSwapChain);
    // The old swap chain is retired by the create call even if that call fails, so it is destroyed
    // in both cases, but only after serving as oldSwapchain.
    releaseSwapChain();
    // Keeps the stored structure from holding a handle that has just been destroyed.
    createInfo.oldSwapchain = VK_NULL_HANDLE;
    textures.clear();
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateSwapchainKHR failed with error code 0x%X.\n", uint32_t(result));
        lastResult = result;
        return false;
    }
    vk = newSwapChain;
    // Present ids belong to one swap chain, so all counting restarts with the new one.
    presentCount = 0;
    createdPresentMode = requiredPresentMode;
    currentPresentId = 0;
    lastCompletedPresentId = 0;

    uint32_t returnedCount = 0;
    result = vkGetSwapchainImagesKHR(device->device, vk, &returnedCount, nullptr);
    // The count given at creation is a minimum. The driver may return more images, but fewer is
    // treated as failure.
    if (result != VK_SUCCESS || returnedCount < imageCount) {
        releaseSwapChain();
        fprintf(stderr, "Swapchain image count query failed or returned too few images: 0x%X.\n", uint32_t(result));
        return false;
    }
    // The actual count sizes the per-image records here and becomes the request for the next
    // resize.
    desc.textureCount = returnedCount;
    imagePresentCounts.assign(returnedCount, 0);
    std::vector<VkImage> images(returnedCount);
    result = vkGetSwapchainImagesKHR(device->device, vk, &returnedCount, images.data());
    if (result != VK_SUCCESS) {
        releaseSwapChain();
        fprintf(stderr, "vkGetSwapchainImagesKHR failed with error code 0x%X.\n", uint32_t(result));
        return false;
    }

    for (uint32_t i = 0; i < returnedCount; i++) {
        auto texture = std::make_unique<VulkanTexture>(device, images[i]);
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.width = newWidth;
        texture->desc.height = newHeight;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.arraySize = 1;
        texture->desc.format = desc.format;
        texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
        texture->imageFormat = pickedSurfaceFormat.format;
        texture->fillSubresourceRange();
        texture->createImageView(pickedSurfaceFormat.format);
        const bool viewCreated = (texture->imageView != VK_NULL_HANDLE);
        // Added to the list before the check, so the cleanup below also reaches the views made in
        // earlier passes. The failed texture has a null view and is skipped.
        textures.push_back(std::move(texture));
        if (!viewCreated) {
            releaseImageViews();
            releaseSwapChain();
            textures.clear();
            return false;
        }
    }

    lastResult = VK_SUCCESS;
    width = newWidth;
    height = newHeight;
    // Stores the window's own size, not the clamped image size, for needsResize to compare
    // against.
    drawableWidth = windowWidth;
    drawableHeight = windowHeight;
    return true;
}

// Compares drawable sizes because a clamped image size may differ from the window permanently and
// would ask for a resize on every call. A changed vsync setting also shows up here, as the present
// mode is fixed when the swap chain is created.
bool VulkanSwapChain::needsResize() const {
    int windowWidth = 0;
    int windowHeight = 0;
    getWindowSize(windowWidth, windowHeight);
    return vk == VK_NULL_HANDLE || windowWidth != drawableWidth || windowHeight != drawableHeight ||
           requiredPresentMode != createdPresentMode;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    return presented(presentStatus(textureIndex, waitSemaphores, waitSemaphoreCount));
}

// Queues the image for display once the given semaphores are signalled. The handles and the
// present structures only need to live until the native call returns.
RenderSwapChainStatus VulkanSwapChain::presentStatus(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                                                     uint32_t waitSemaphoreCount) {
    presentWaitSemaphores.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        presentWaitSemaphores.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }

    VkPresentInfoKHR presentInfo = {};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.waitSemaphoreCount = uint32_t(presentWaitSemaphores.size());
    presentInfo.pWaitSemaphores = presentWaitSemaphores.empty() ? nullptr : presentWaitSemaphores.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;

    VkPresentIdKHR presentId = {};
    if (desc.enablePresentWait) {
        // Vulkan requires ids to increase within a swap chain, so the id advances before each
        // attempt. It stays 0 when present wait is not enabled, and waitStatus relies on that.
        currentPresentId++;
        presentId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &currentPresentId;
        presentInfo.pNext = &presentId;
    }

    const ProfileScopeCallback callback = commandQueue->profileScopeCallback;
    VkResult result;
    {
        const uint64_t lockStart = (callback != nullptr) ? steadyNowNs() : 0;
        // The local copy keeps the mutex alive until the lock is released, since locals are
        // destroyed in reverse order.
        std::shared_ptr<QueueState> state = commandQueue->queueState;
        // Vulkan requires a queue to be used by one thread at a time, so the native present runs
        // under the queue's mutex.
        std::lock_guard<std::mutex> lock(state->mutex);
        const uint64_t lockHeld = (callback != nullptr) ? steadyNowNs() : 0;
        if (callback != nullptr) {
            // Both callbacks run with the mutex held, so a callback must not lock it again. The
            // first reports the time spent waiting for the lock, the second the native call alone.
            callback("Queue.NativePresentMutexWait", lockStart, lockHeld, commandQueue->profileScopeUserData);
        }
        result = vkQueuePresentKHR(commandQueue->queue->nativeQueue, &presentInfo);
        if (callback != nullptr) {
            callback("Queue.DriverPresent", lockHeld, steadyNowNs(), commandQueue->profileScopeUserData);
        }
    }

    const RenderSwapChainStatus status = toSwapChainStatus(result);
    // Only successful presents are counted. The count is stored against the image so that a later
    // acquire of that image can tell which present has finished.
    if (presented(status)) {
        presentCount++;
        if (textureIndex < imagePresentCounts.size()) {
            imagePresentCounts[textureIndex] = presentCount;
        }
    }
    return status;
}

void VulkanSwapChain::wait() { waitStatus(); }

// Limits how many presents may be outstanding by waiting for an older one. With maxFrameLatency 2
// and current id 5, it waits for id 4, leaving only id 5 pending. While the id is below the
// latency there is nothing old enough to wait for.
RenderSwapChainStatus VulkanSwapChain::waitStatus() {
    if (currentPresentId < desc.maxFrameLatency) {
        return RenderSwapChainStatus::SUCCESS;
    }
    // Present wait exists only when the device enabled it; without it nothing is outstanding to wait for.
    if (!commandQueue->device->capabilities.presentWait) {
        return RenderSwapChainStatus::SUCCESS;
    }
    const uint64_t waitId = currentPresentId - (desc.maxFrameLatency - 1);
    const VkResult result = vkWaitForPresentKHR(commandQueue->device->device, vk, waitId, PresentWaitTimeoutNs);
    const RenderSwapChainStatus status = toSwapChainStatus(result);
    // Moves forward only, because an acquire may already have recorded a later completion. A
    // timeout leaves the value unchanged.
    if (status == RenderSwapChainStatus::SUCCESS && waitId > lastCompletedPresentId) {
        lastCompletedPresentId = waitId;
    }
    return status;
}

// Only records the wish. It takes effect at the next successful resize, which needsResize will
// request if the mode differs.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode =
        (vsyncEnabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Reports the mode of the swap chain last created, not a pending change. Mailbox counts as vsync
// because it also swaps images without tearing.
bool VulkanSwapChain::isVsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

const char* VulkanSwapChain::getPresentModeName() const {
    switch (createdPresentMode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR: return "fifo";
    default: return "other";
    }
}

uint32_t VulkanSwapChain::getWidth() const { return width; }

uint32_t VulkanSwapChain::getHeight() const { return height; }

// The index is not checked, so it must be below getTextureCount. The swap chain keeps ownership,
// and the pointer lasts until the next rebuild.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) { return textures[textureIndex].get(); }

uint32_t VulkanSwapChain::getTextureCount() const { return uint32_t(textures.size()); }

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    return presented(acquireTextureStatus(signalSemaphore, textureIndex));
}

// Waits up to the acquire timeout for an image. The index is meaningful only when the status is
// SUCCESS or SUBOPTIMAL, which is why it is read after that check.
RenderSwapChainStatus VulkanSwapChain::acquireTextureStatus(RenderCommandSemaphore* signalSemaphore,
                                                            uint32_t* textureIndex) {
    const VkSemaphore semaphore =
        (signalSemaphore != nullptr) ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk : VK_NULL_HANDLE;
    const VkResult result = vkAcquireNextImageKHR(commandQueue->device->device, vk, AcquireTimeoutNs, semaphore,
                                                  VK_NULL_HANDLE, textureIndex);
    const RenderSwapChainStatus status = toSwapChainStatus(result);
    if (presented(status) && *textureIndex < imagePresentCounts.size()) {
        // Getting an image back is taken as proof that its previous present is over. If images 0,
        // 1 and 2 carried presents 1, 2 and 3, acquiring image 0 completes present 1. An image not
        // yet presented holds 0 and changes nothing.
        lastCompletedPresentId = std::max(lastCompletedPresentId, imagePresentCounts[*textureIndex]);
    }
    return status;
}

SDL_Window* VulkanSwapChain::getWindow() const { return desc.window; }

// The null check matters after a failed rebuild, when width and height still hold the previous
// size.
bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

// True without any device feature, because acquiring images advances the completed id even when
// present wait is absent.
bool VulkanSwapChain::supportsPresentationCompletionTracking() const { return true; }

uint64_t VulkanSwapChain::getLastPresentId() const { return presentCount; }

uint64_t VulkanSwapChain::getLastCompletedPresentId() const { return lastCompletedPresentId; }

// Asks the swap chain itself, so one must have been built by resize. A result of 0 means the rate
// is unknown.
uint32_t VulkanSwapChain::getRefreshRate() const {
    // The refresh-cycle query exists only with display timing; without it the rate is unknown.
    if (!commandQueue->device->capabilities.displayTiming) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->device, vk, &duration);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetRefreshCycleDurationGOOGLE failed with error code 0x%X.\n", uint32_t(result));
        return 0;
    }
    return refreshRateFromCycle(duration.refreshDuration);
}

// Throws when the surface setup or first build fails. With a zero-sized window the object is
// returned without a swap chain, and the caller is expected to resize it once needsResize and the
// window size allow.
std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    auto swapChain = std::make_unique<VulkanSwapChain>(this, desc);
    if (!swapChain->created) {
        throw std::runtime_error("Vulkan surface or presentation format is unsupported");
    }
    int windowWidth = 0;
    int windowHeight = 0;
    swapChain->getWindowSize(windowWidth, windowHeight);
    if (windowWidth != 0 && windowHeight != 0) {
        RenderSwapChain* base = swapChain.get();
        // An unusable size or an out-of-date surface can pass by itself, so those cases return the
        // object for a later resize. Other codes end creation.
        if (!base->resize() && swapChain->lastResult != 1 && swapChain->lastResult != VK_ERROR_OUT_OF_DATE_KHR) {
            // Copied first because reset destroys the object that holds the code.
            const VkResult result = VkResult(swapChain->lastResult);
            swapChain.reset();
            throw std::runtime_error(startupFailure("Vulkan swapchain image creation", result));
        }
    }
    return swapChain;
}

} // namespace vondo
