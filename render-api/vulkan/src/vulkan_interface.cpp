/*
 * Brings up a Vulkan 1.2 instance and hands out devices made on it. The constructor runs the
 * start-up in a fixed order: load the loader through volk, check its version, match extensions,
 * create the instance, load its functions, then list the adapters. A step that fails leaves its
 * reason in lastError and returns early, so callers have to ask isValid(). The
 * CreateVulkanInterface functions do that and turn a failed object into a null pointer. Each
 * device is given a pointer to the interface, and Vulkan wants child objects gone before the
 * instance, so the interface must outlive its devices.
 */
#include <cstdio>

#include <SDL_vulkan.h>

#ifdef JORVO_ADDRESS_SANITIZER
#include <dlfcn.h>
#include <link.h>
#endif

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace vondo {

namespace {

#ifdef JORVO_ADDRESS_SANITIZER
// The file names of the shared objects the process has loaded.
std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The main program is commonly reported with an empty name, which dlopen could not use
            // to pin a library, so such entries are skipped.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
            }
            // A nonzero return would end the walk at this object.
            return 0;
        },
        &names);
    return names;
}
#endif

// Creates the instance. In the build with LeakSanitizer, the driver and the
// layers the loader loads for it then stay mapped until the process ends:
// the loader unloads them at vkDestroyInstance, and the blocks a driver
// still holds from its own globals then (lavapipe and LLVM keep some for
// the process) belong to no module any more, so that LeakSanitizer reports
// them as leaks it can neither attribute nor tell from the program's own.
// Mapped, they stay reachable from the driver's globals. The handles are
// never closed.
VkResult createInstance(const VkInstanceCreateInfo& createInfo, VkInstance* instance) {
#ifdef JORVO_ADDRESS_SANITIZER
    // The difference between this set and the one taken after the call is what the instance
    // creation brought in.
    const std::set<std::string> before = loadedObjects();
    const VkResult result = vkCreateInstance(&createInfo, nullptr, instance);
    for (const std::string& name : loadedObjects()) {
        if (before.count(name) == 0) {
            // RTLD_NOLOAD loads nothing new and just finds the object already mapped, while
            // RTLD_NODELETE marks it to stay when its last handle is closed.
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }
    return result;
#else
    return vkCreateInstance(&createInfo, nullptr, instance);
#endif
}

} // namespace

const std::set<std::string> RequiredInstanceExtensions = {"VK_KHR_surface"};
// Enabled when the loader offers them; their absence does not stop the start-up.
const std::set<std::string> OptionalInstanceExtensions = {"VK_EXT_debug_utils"};
const std::set<std::string> RequiredDeviceExtensions = {"VK_KHR_swapchain"};
const std::set<std::string> OptionalDeviceExtensions = {
    "VK_EXT_calibrated_timestamps",
    "VK_KHR_calibrated_timestamps",
    "VK_EXT_descriptor_indexing",
    "VK_EXT_scalar_block_layout",
    "VK_EXT_robustness2",
    "VK_EXT_fragment_shader_interlock",
    "VK_KHR_buffer_device_address",
    "VK_KHR_sampler_mirror_clamp_to_edge",
    "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_pipeline_library",
    "VK_KHR_deferred_host_operations",
    "VK_EXT_sample_locations",
    "VK_EXT_load_store_op_none",
    "VK_KHR_present_id",
    "VK_KHR_present_wait",
    "VK_GOOGLE_display_timing",
    "VK_KHR_portability_subset",
};

VulkanInterface::VulkanInterface(SDL_Window* window) {
    // Has to come first: volk's Vulkan function pointers, including those used for the version and
    // extension queries below, are null until it succeeds.
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        lastError = startupFailure("Vulkan loader", result);
        fprintf(stderr, "volkInitialize failed with error code 0x%X.\n", uint32_t(result));
        return;
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "vondo";
    appInfo.applicationVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    appInfo.pEngineName = "vondo";
    appInfo.engineVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    // A Vulkan 1.0 loader does not export this function, so a null pointer already means the
    // version is too low.
    if (vkEnumerateInstanceVersion == nullptr) {
        lastError = "The installed Vulkan loader does not support the required Vulkan 1.2 instance API.";
        return;
    }
    uint32_t loaderVersion = 0;
    result = vkEnumerateInstanceVersion(&loaderVersion);
    if (result != VK_SUCCESS) {
        lastError = startupFailure("vkEnumerateInstanceVersion", result);
        return;
    }
    // Packed versions compare as plain integers because major and minor sit above the patch
    // number: 1.1.300 is below 1.2.0, and 1.2.5 passes.
    if (loaderVersion < VK_API_VERSION_1_2) {
        lastError = "The installed Vulkan loader does not support the required Vulkan 1.2 instance API.";
        return;
    }

    std::vector<VkExtensionProperties> available;
    // Passing null as the layer name asks for the extensions of the loader and its implicitly
    // enabled layers.
    result = enumerateWithRetry<VkExtensionProperties>(
        [](uint32_t* count, VkExtensionProperties* items) {
            return vkEnumerateInstanceExtensionProperties(nullptr, count, items);
        },
        available);
    if (result != VK_SUCCESS) {
        lastError = startupFailure("vkEnumerateInstanceExtensionProperties", result);
        return;
    }

    std::set<std::string> required = RequiredInstanceExtensions;
    // Without a window just the fixed set is required. With one, SDL adds the surface extensions
    // of its platform, first reporting the count and then filling the names; the set drops names
    // that are already in it.
    if (window != nullptr) {
        unsigned int sdlCount = 0;
        if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, nullptr)) {
            std::vector<const char*> sdlNames(sdlCount);
            if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, sdlNames.data())) {
                for (unsigned int i = 0; i < sdlCount; i++) {
                    required.insert(sdlNames[i]);
                }
            }
        }
    }

    // Starts as everything required and loses each name the loader offers, so what remains is
    // exactly what is absent.
    std::set<std::string> missing = required;
    std::set<std::string> optional;
    for (const VkExtensionProperties& extension : available) {
        missing.erase(extension.extensionName);
        if (OptionalInstanceExtensions.count(extension.extensionName) != 0) {
            optional.insert(extension.extensionName);
        }
    }

    if (!missing.empty()) {
        lastError = "Missing required Vulkan instance extensions:";
        for (const std::string& name : missing) {
            lastError += " " + name;
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    // Holds pointers into the strings of required and optional, so neither set may change before
    // the instance has been created.
    std::vector<const char*> enabled;
    for (const std::string& name : required) {
        enabled.push_back(name.c_str());
    }
    for (const std::string& name : optional) {
        enabled.push_back(name.c_str());
    }

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = uint32_t(enabled.size());
    createInfo.ppEnabledExtensionNames = enabled.data();
    result = createInstance(createInfo, &instance);
    if (result != VK_SUCCESS) {
        // Keeps the destructor from destroying a handle that a failed call may have left behind.
        instance = VK_NULL_HANDLE;
        lastError = startupFailure("vkCreateInstance (Vulkan 1.2)", result);
        fprintf(stderr, "vkCreateInstance failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    enabledExtensions = required;
    enabledExtensions.insert(optional.begin(), optional.end());

    // Fetches the instance-level functions; vkEnumeratePhysicalDevices and the property query
    // below cannot be called before this.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    std::vector<VkPhysicalDevice> physicalDevices;
    result = enumerateWithRetry<VkPhysicalDevice>(
        [this](uint32_t* count, VkPhysicalDevice* items) { return vkEnumeratePhysicalDevices(instance, count, items); },
        physicalDevices);
    if (result != VK_SUCCESS) {
        // The instance already exists here and stays in the object, so the destructor still
        // releases it.
        lastError = startupFailure("vkEnumeratePhysicalDevices", result);
        return;
    }
    for (VkPhysicalDevice physicalDevice : physicalDevices) {
        VkPhysicalDeviceProperties properties = {};
        vkGetPhysicalDeviceProperties(physicalDevice, &properties);
        // A negative score marks a device type that is not offered, so its name never reaches the
        // list.
        if (adapterScore(properties.deviceType) >= 0) {
            deviceNames.push_back(properties.deviceName);
        }
    }
}

VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

// Builds a device and returns it only if it came up valid. The reason for a failure is copied out
// before the rejected device is destroyed on return; a success clears whatever an earlier attempt
// left in lastError.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) {
        lastError = device->lastError;
        return nullptr;
    }
    lastError.clear();
    return device;
}

const std::vector<std::string>& VulkanInterface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const { return capabilities; }

std::string VulkanInterface::getLastError() const { return lastError; }

// On failure the reason is destroyed together with the object; the overload with errorOut keeps
// it.
std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window) {
    auto renderInterface = std::make_unique<VulkanInterface>(window);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

// Copies lastError out before the validity check, because a failed interface is destroyed on
// return. The target is overwritten on success too, so text from an earlier call does not linger;
// a null errorOut skips the copy.
std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window, std::string* errorOut) {
    auto renderInterface = std::make_unique<VulkanInterface>(window);
    if (errorOut != nullptr) {
        *errorOut = renderInterface->lastError;
    }
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

} // namespace vondo
