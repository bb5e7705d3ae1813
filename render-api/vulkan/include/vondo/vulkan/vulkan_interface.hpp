// The Vulkan render interface: the instance and its devices.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Holds the Vulkan instance with the capabilities and device names reported to callers, and hands
// out devices as objects the caller owns.
class VulkanInterface : public RenderInterface {
public:
    std::string lastError;
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    std::set<std::string> enabledExtensions;

    explicit VulkanInterface(SDL_Window* window);
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
    std::string getLastError() const override;
    // Tests the instance handle alone, so the text in lastError has no part in the answer.
    bool isValid() const { return instance != VK_NULL_HANDLE; }
};

} // namespace vondo
