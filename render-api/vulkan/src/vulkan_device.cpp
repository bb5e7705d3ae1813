/*
 * Brings up a logical Vulkan device and owns it until teardown. The constructor runs as one
 * sequence: pick an adapter, check extensions, query features, enable the usable ones, choose
 * queue families, create the device, then its allocator. Each stage uses results of the stages
 * before it, and a failing stage writes lastError and returns early instead of throwing. Teardown
 * goes through release, which first waits for unsettled GPU work and then frees what depends on
 * the device before the device itself. The create methods build objects around this device, and
 * some of them turn a null handle into an exception.
 */
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace vondo {

namespace {

// Upper bound on the queues requested from one family. The priorities array in the constructor has
// this size, with one initializer per entry, so raising the number means adding priorities as
// well.
constexpr uint32_t MaxQueuesPerFamily = 4;

// A fence still unsignalled after this long is taken for a hung GPU. A
// driver that runs on the CPU, and any driver in the build with
// AddressSanitizer, can take longer than that for one submission when the
// machine is busy (41 s seen, four such programs on four cores with a cold
// shader cache): those get ten times as long.
constexpr uint64_t FenceTimeoutNs = 30000000000ull;
// Ten times 30 s is 300 s, or 300,000,000,000 ns. That does not fit in 32 bits, so the value has
// to stay a uint64_t.
constexpr uint64_t SlowDriverFenceTimeoutNs = 10 * FenceTimeoutNs;
#ifdef JORVO_ADDRESS_SANITIZER
// Turning the macro into a constant lets the constructor choose the timeout in an ordinary
// expression that is compiled in both kinds of build.
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif

// Types outside the four listed, including VK_PHYSICAL_DEVICE_TYPE_OTHER, become UNKNOWN. The
// constructor also relies on the CPU result to pick the longer fence timeout.
RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// Puts a record at the front of a pNext list. The record is zeroed first, so earlier contents are
// lost, and the list then runs from the newest record to the oldest. The list holds plain
// pointers, so each record must outlive the Vulkan call that walks it.
template <typename T>
void chain(void*& head, T& record, VkStructureType type) {
    record = {};
    record.sType = type;
    record.pNext = head;
    head = &record;
}

} // namespace

// A failure does not throw: the constructor finishes normally with lastError filled in, so whoever
// creates the device has to check the outcome before using it.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
        : renderInterface(renderInterface) {
    std::vector<VkPhysicalDevice> physicalDevices;
    VkResult result = enumerateWithRetry<VkPhysicalDevice>(
        [renderInterface](uint32_t* count, VkPhysicalDevice* items) {
            return vkEnumeratePhysicalDevices(renderInterface->instance, count, items);
        },
        physicalDevices);
    // A failed call and an empty list both end here, but they get different texts, since only the
    // first has a result code to report.
    if (result != VK_SUCCESS || physicalDevices.empty()) {
        lastError = (result != VK_SUCCESS) ? startupFailure("vkEnumeratePhysicalDevices", result)
                                           : "No GPU with a Vulkan driver is available.";
        fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }

    // The candidates are pushed in the order of physicalDevices, so the index returned by
    // chooseAdapter is valid for physicalDevices and candidateProperties alike. Skipping an
    // adapter in this loop would break that match.
    std::vector<AdapterCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> candidateProperties(physicalDevices.size());
    for (size_t i = 0; i < physicalDevices.size(); i++) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &candidateProperties[i]);
        candidates.push_back({candidateProperties[i].deviceName, candidateProperties[i].deviceType});
    }
    const std::optional<uint32_t> chosen = chooseAdapter(candidates, preferredDeviceName);
    if (!chosen) {
        lastError = "No compatible Vulkan graphics adapter was found.";
        fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = physicalDevices[*chosen];
    const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[*chosen];
    description.name = chosenProperties.deviceName;
    description.type = toRenderDeviceType(chosenProperties.deviceType);
    // Needs description.type, which is set just above. A CPU driver gets the long timeout in any
    // build, and a sanitized build gets it on any adapter.
    fenceTimeoutNs =
        (SanitizedBuild || description.type == RenderDeviceType::CPU) ? SlowDriverFenceTimeoutNs : FenceTimeoutNs;
    description.vendor = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;

    std::vector<VkExtensionProperties> available;
    result = enumerateWithRetry<VkExtensionProperties>(
        [this](uint32_t* count, VkExtensionProperties* items) {
            return vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, items);
        },
        available);
    if (result != VK_SUCCESS) {
        lastError = startupFailure("vkEnumerateDeviceExtensionProperties", result);
        return;
    }

    // Starts as a copy of the full required set and shrinks with each extension the adapter
    // reports. What is left at the end is what the adapter lacks, and all of it goes into one
    // error message.
    std::set<std::string> missing = RequiredDeviceExtensions;
    std::set<std::string> supported;
    for (const VkExtensionProperties& extension : available) {
        missing.erase(extension.extensionName);
        // Only names from OptionalDeviceExtensions are collected. Other extensions of the adapter
        // are ignored and are not enabled later.
        if (OptionalDeviceExtensions.count(extension.extensionName) != 0) {
            supported.insert(extension.extensionName);
        }
    }
    if (!missing.empty()) {
        lastError = description.name + ": missing required Vulkan device extensions:";
        for (const std::string& name : missing) {
            lastError += " " + name;
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    // Answers for optional extensions found on this adapter. A name that is listed only in
    // RequiredDeviceExtensions gives false here, even though the adapter has it.
    auto has = [&supported](const char* name) { return supported.count(name) != 0; };

    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Query the features of every supported extension group.
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockFeatures = {};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {};
    VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlockFeatures = {};
    VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures = {};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures = {};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingFeatures = {};
    const bool hasIndexing = has("VK_EXT_descriptor_indexing");
    const bool hasScalar = has("VK_EXT_scalar_block_layout");
    const bool hasPresentWait = has("VK_KHR_present_id") && has("VK_KHR_present_wait");
    const bool hasRobustness = has("VK_EXT_robustness2");
    const bool hasInterlock = has("VK_EXT_fragment_shader_interlock");
    const bool hasAddress = has("VK_KHR_buffer_device_address");
    const bool hasRayTracing = has("VK_KHR_acceleration_structure") && has("VK_KHR_ray_tracing_pipeline");

    // Only records whose extension is present are linked in. The others stay zeroed, so their
    // features read as unsupported. Paired extensions, such as present id and present wait, count
    // only when both are there.
    void* queryChain = nullptr;
    if (hasIndexing)
        chain(queryChain, indexingFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    if (hasScalar)
        chain(queryChain, scalarBlockFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    if (hasPresentWait) {
        chain(queryChain, presentIdFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
        chain(queryChain, presentWaitFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    }
    if (hasRobustness)
        chain(queryChain, robustnessFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    if (hasInterlock)
        chain(queryChain, interlockFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT);
    if (hasAddress)
        chain(queryChain, addressFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    if (hasRayTracing) {
        chain(queryChain, accelerationFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
        chain(queryChain, rayTracingFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    }
    // The core features are read in the same call as the chained records. They are used again
    // below, for the interlock test, the geometry shader capability and the device creation.
    VkPhysicalDeviceFeatures2 features = {};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = queryChain;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    if (hasRayTracing) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        VkPhysicalDeviceProperties2 properties2 = {};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties2.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // The record is a member that outlives this block, so it is left without a link to any
        // other structure. The sample location record below is treated in the same way.
        rtPipelineProperties.pNext = nullptr;
    }
    if (has("VK_EXT_sample_locations")) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 properties2 = {};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties2.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        sampleLocationProperties.pNext = nullptr;
    }

    // Decide what to enable: a second chain made of the records whose features hold.
    void* enableChain = nullptr;
    // Moves a record to the second list by overwriting its pNext, which cuts up the query list.
    // The query must therefore be finished by now. The record keeps the values that the driver
    // wrote, so enabling it requests every feature it reports, not just the ones tested in the
    // condition.
    auto enable = [&enableChain](auto& record) {
        record.pNext = enableChain;
        enableChain = &record;
    };
    if (hasInterlock && interlockFeatures.fragmentShaderPixelInterlock && features.features.fragmentStoresAndAtomics) {
        // The rest of the record is passed on as reported, but this one feature is switched off,
        // so the device is created without shading rate interlock.
        interlockFeatures.fragmentShaderShadingRateInterlock = VK_FALSE;
        enable(interlockFeatures);
    }
    // Both features are needed before either is enabled, so the capability does not depend on half
    // of the pair.
    if (hasRayTracing && accelerationFeatures.accelerationStructure && rayTracingFeatures.rayTracingPipeline) {
        enable(accelerationFeatures);
        enable(rayTracingFeatures);
        capabilities.raytracing = true;
    }
    // Descriptor indexing is used only if partially bound bindings, variable descriptor counts and
    // runtime arrays are all available. If one is missing, the record stays out of the list and
    // the capability is not set.
    if (hasIndexing && indexingFeatures.descriptorBindingPartiallyBound &&
        indexingFeatures.descriptorBindingVariableDescriptorCount && indexingFeatures.runtimeDescriptorArray) {
        enable(indexingFeatures);
        capabilities.descriptorIndexing = true;
    }
    if (hasScalar && scalarBlockFeatures.scalarBlockLayout) {
        enable(scalarBlockFeatures);
        capabilities.scalarBlockLayout = true;
    }
    if (hasPresentWait && presentIdFeatures.presentId && presentWaitFeatures.presentWait) {
        enable(presentIdFeatures);
        enable(presentWaitFeatures);
        capabilities.presentWait = true;
    }
    // This result decides at the end of the constructor whether nullBuffer has to be created.
    if (hasRobustness && robustnessFeatures.nullDescriptor) {
        enable(robustnessFeatures);
        nullDescriptorSupported = true;
    }
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test. "llvmpipe (LLVM)" matches, while "Mesa llvmpipe" does not.
    if (description.name.rfind("llvmpipe", 0) == 0) {
        capabilities.dynamicTextureSampling = false;
    }
    if (hasAddress && addressFeatures.bufferDeviceAddress) {
        enable(addressFeatures);
        capabilities.bufferDeviceAddress = true;
    }

    std::vector<VkQueueFamilyProperties> familyProperties;
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    familyProperties.resize(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, familyProperties.data());
    // The second call writes back the number of entries it filled, so the list is trimmed to that
    // number.
    familyProperties.resize(familyCount);
    if (familyProperties.empty()) {
        lastError = "The Vulkan adapter has no command queue families.";
        return;
    }
    const std::optional<std::array<uint32_t, 3>> families = chooseQueueFamilies(familyProperties);
    if (!families) {
        lastError = "The Vulkan adapter lacks required graphics, compute or transfer queues.";
        return;
    }
    // Keeps one family index per role and a second list without duplicates. With families 0, 0 and
    // 1, queueFamilyIndices holds {0, 0, 1} and uniqueQueueFamilyIndices holds {0, 1}. The second
    // list is needed because Vulkan does not accept two plain create records for the same family.
    for (uint32_t i = 0; i < 3; i++) {
        queueFamilyIndices[i] = (*families)[i];
        if (std::find(uniqueQueueFamilyIndices.begin(), uniqueQueueFamilyIndices.end(), queueFamilyIndices[i]) ==
            uniqueQueueFamilyIndices.end()) {
            uniqueQueueFamilyIndices.push_back(queueFamilyIndices[i]);
        }
    }

    // Sized for all families of the adapter so that it can be indexed directly by family index.
    // Families that were not chosen keep an empty queue list, which loops over the queues simply
    // pass by.
    queueFamilies.resize(familyProperties.size());
    std::vector<VkDeviceQueueCreateInfo> queueCreateInfos;
    static const float priorities[MaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t familyIndex : uniqueQueueFamilyIndices) {
        // A family with 16 queues gets 4 and a family with 1 gets 1. Requesting more than the
        // family offers would be invalid.
        const uint32_t queueCount = std::min(familyProperties[familyIndex].queueCount, MaxQueuesPerFamily);
        VkDeviceQueueCreateInfo queueInfo = {};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = familyIndex;
        queueInfo.queueCount = queueCount;
        queueInfo.pQueuePriorities = priorities;
        queueCreateInfos.push_back(queueInfo);
        // The slots are made now and hold no Vulkan queue until the device exists. The loop after
        // vkCreateDevice fills them, using this size as the number of queues.
        queueFamilies[familyIndex].queues.resize(queueCount);
    }

    if (has("VK_EXT_calibrated_timestamps")) {
        calibratedTimestampsMode = 1;
    }
    // Tested after the EXT variant so that it overrides it: an adapter with both extensions ends
    // up with mode 2.
    if (has("VK_KHR_calibrated_timestamps")) {
        calibratedTimestampsMode = 2;
    }

    // These are pointers into the strings of the two sets, so neither set may change before
    // vkCreateDevice has returned.
    std::vector<const char*> extensionNames;
    for (const std::string& name : RequiredDeviceExtensions) {
        extensionNames.push_back(name.c_str());
    }
    for (const std::string& name : supported) {
        extensionNames.push_back(name.c_str());
    }

    VkDeviceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.pNext = enableChain;
    createInfo.queueCreateInfoCount = uint32_t(queueCreateInfos.size());
    createInfo.pQueueCreateInfos = queueCreateInfos.data();
    createInfo.enabledExtensionCount = uint32_t(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // All core features that the adapter reports are enabled. They are passed here and not in the
    // pNext list, because Vulkan forbids giving VkPhysicalDeviceFeatures2 in the list together
    // with this pointer.
    createInfo.pEnabledFeatures = &features.features;
    result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &device);
    if (result != VK_SUCCESS) {
        // Makes sure that release sees no device to destroy after a failed creation.
        device = VK_NULL_HANDLE;
        lastError = startupFailure("vkCreateDevice", result);
        fprintf(stderr, "vkCreateDevice failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    enabledExtensions = RequiredDeviceExtensions;
    enabledExtensions.insert(supported.begin(), supported.end());

    for (uint32_t familyIndex : uniqueQueueFamilyIndices) {
        std::vector<VulkanQueue>& queues = queueFamilies[familyIndex].queues;
        for (uint32_t i = 0; i < queues.size(); i++) {
            vkGetDeviceQueue(device, familyIndex, i, &queues[i].nativeQueue);
        }
    }

    // The allocator may rely only on what both sides support, so it gets the lower version. A 1.3
    // adapter used by an application that asked for 1.2 gives 1.2.
    const uint32_t allocatorApiVersion =
        std::min(physicalDeviceProperties.apiVersion, renderInterface->appInfo.apiVersion);
    fprintf(stderr, "VONDO_VULKAN_DEVICE name=%s api=%u.%u driver=0x%X allocator_api=%u.%u\n", description.name.c_str(),
            VK_API_VERSION_MAJOR(physicalDeviceProperties.apiVersion),
            VK_API_VERSION_MINOR(physicalDeviceProperties.apiVersion), physicalDeviceProperties.driverVersion,
            VK_API_VERSION_MAJOR(allocatorApiVersion), VK_API_VERSION_MINOR(allocatorApiVersion));

    // A device without a working allocator cannot create any resource: report it as failed.
    result = VulkanMemoryAllocator::create(physicalDevice, device, allocatorApiVersion,
                                           capabilities.bufferDeviceAddress, allocator);
    if (result != VK_SUCCESS) {
        lastError = startupFailure("Vulkan memory allocator creation", result);
        fprintf(stderr, "VulkanMemoryAllocator::create failed with error code 0x%X.\n", uint32_t(result));
        // The logical device already exists at this point, so it has to be destroyed here. The
        // destructor may run release again later, which then finds a null handle.
        release();
        return;
    }

    capabilities.unalignedBlockCompression = true;
    capabilities.nativeResolve = true;
    capabilities.geometryShader = features.features.geometryShader != VK_FALSE;
    // The mask has one bit per sample count that allows custom positions, so zero means that the
    // feature cannot be used at all.
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.displayTiming = has("VK_GOOGLE_display_timing");
    capabilities.samplerMirrorClampToEdge = has("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    capabilities.maxPerStageSampledImages = physicalDeviceProperties.limits.maxPerStageDescriptorSampledImages;
    capabilities.maxPerStageSamplers = physicalDeviceProperties.limits.maxPerStageDescriptorSamplers;
    capabilities.maxPerStageResources = physicalDeviceProperties.limits.maxPerStageResources;
    capabilities.maxDescriptorSetSampledImages = physicalDeviceProperties.limits.maxDescriptorSetSampledImages;
    description.dedicatedVideoMemory = largestDeviceLocalHeap(allocator->memoryProperties());
    // The limit is 512 * 1024 * 1024 and the comparison is strict, so a heap of exactly that size
    // does not set the preference.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;
    loadStoreOpNoneSupported = has("VK_EXT_load_store_op_none");

    // Comes last because the buffer is created through this device and needs the allocator to be
    // in place.
    if (!nullDescriptorSupported) {
        nullBuffer = std::make_unique<VulkanBuffer>(this, nullptr,
                                                    RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::VERTEX));
    }
}

VulkanDevice::~VulkanDevice() { release(); }

// The order matters: pending GPU work ends first, then the buffer goes while its allocator exists,
// then the allocator while its device exists. Handles are cleared on the way, so a second call
// does nothing harmful.
void VulkanDevice::release() {
    settleBeforeRelease();
    nullBuffer.reset();
    allocator.reset();
    if (device != VK_NULL_HANDLE) {
        vkDestroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
    }
}

// Waits for all used queues if work was left unsettled, so that objects can be destroyed
// afterwards. Destructors of dependent objects call it too, hence the cheap test without a lock
// for the usual case.
void VulkanDevice::settleBeforeRelease() {
    if (!unsettledWork.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard settleLock(settleMutex);
    // Tested again under the lock, because another thread may have done the waiting while this one
    // was blocked on the mutex.
    if (!unsettledWork.load(std::memory_order_acquire)) {
        return;
    }
    // No time limit: a GPU that really hangs is reported lost by its driver.
    for (VulkanQueueFamily& family : queueFamilies) {
        for (VulkanQueue& queue : family.queues) {
            // A queue without a state has no mutex to lock, and it is left out of the wait.
            if (queue.queueState == nullptr) {
                continue;
            }
            // Vulkan requires that no other thread uses the queue during vkQueueWaitIdle, so the
            // queue's own mutex is held for the whole wait.
            std::lock_guard queueLock(queue.queueState->mutex);
            const VkResult result = vkQueueWaitIdle(queue.nativeQueue);
            fprintf(stderr, "VONDO_GPU_SETTLE family=%u result=%d\n", unsigned(&family - queueFamilies.data()),
                    int(result));
        }
    }
    // Cleared only after every queue has been visited. The release store pairs with the acquire
    // loads above, so a thread that reads false also sees the effects of the finished wait. A wait
    // that returns an error is logged and does not stop the loop.
    unsettledWork.store(false, std::memory_order_release);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

// A failed creation shows up as a null handle on the finished object. It is turned into an
// exception here, and the unique_ptr frees the object on the way out. createCommandSemaphore
// follows the same pattern.
std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    auto fence = std::make_unique<VulkanCommandFence>(this);
    if (fence->vk == VK_NULL_HANDLE) {
        throw std::runtime_error("Vulkan fence creation failed");
    }
    return fence;
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    auto semaphore = std::make_unique<VulkanCommandSemaphore>(this);
    if (semaphore->vk == VK_NULL_HANDLE) {
        throw std::runtime_error("Vulkan semaphore creation failed");
    }
    return semaphore;
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& VulkanDevice::getDescription() const { return description; }

// Returns a bit mask of sample counts, built from two limits: what the format allows for this
// usage and what the device allows for framebuffers. If the format gives 1, 2, 4 and 8 (0xF) and
// the device gives 1 and 4 (0x5), the result is 0x5.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const bool depth = RenderFormatIsDepth(format);
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Usage is part of the question, since a format may allow fewer samples, or none, as an
    // attachment. Sampling and copying are included as well.
    usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImageFormatProperties properties = {};
    const VkResult result = vkGetPhysicalDeviceImageFormatProperties(physicalDevice, toVk(format), VK_IMAGE_TYPE_2D,
                                                                     VK_IMAGE_TILING_OPTIMAL, usage, 0, &properties);
    // An unsupported format is a normal answer and gives an empty mask. Any other error means that
    // the query itself failed, and that throws.
    if (result == VK_ERROR_FORMAT_NOT_SUPPORTED) {
        return 0;
    }
    if (result != VK_SUCCESS) {
        throw std::runtime_error("Vulkan attachment format capability query failed");
    }
    const VkSampleCountFlags limit = depth ? physicalDeviceProperties.limits.framebufferDepthSampleCounts
                                           : physicalDeviceProperties.limits.framebufferColorSampleCounts;
    return uint32_t(properties.sampleCounts & limit);
}

// Capturing is not available in this backend, so both calls report false and do nothing.
bool VulkanDevice::beginCapture() { return false; }

bool VulkanDevice::endCapture() { return false; }

} // namespace vondo
