/*
 * Makes the start-up choices of adapter and queue families, words Vulkan failures, and converts
 * GPU timestamps to nanoseconds. The functions keep no state and make no Vulkan calls; they work
 * on values the caller has already queried. Timestamp conversion runs in a fixed order: the period
 * is range-checked, turned into 16.16-style fixed point, then multiplied by ticks in 128 bits.
 * Clock calibration chains those steps and reports failure through its return value.
 */
#include "vondo/vulkan/vulkan_startup.hpp"

#include <bit>
#include <cmath>

namespace vondo {

// Codes without a case keep the generic name, so the number in brackets still identifies them.
// Example: operation "Create" with VK_ERROR_OUT_OF_DEVICE_MEMORY gives "Create:
// VK_ERROR_OUT_OF_DEVICE_MEMORY (-2)."
std::string startupFailure(const std::string& operation, VkResult result) {
    const char* name = "Vulkan error";
    switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: name = "VK_ERROR_OUT_OF_HOST_MEMORY"; break;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: name = "VK_ERROR_OUT_OF_DEVICE_MEMORY"; break;
    case VK_ERROR_INITIALIZATION_FAILED: name = "VK_ERROR_INITIALIZATION_FAILED"; break;
    case VK_ERROR_EXTENSION_NOT_PRESENT: name = "VK_ERROR_EXTENSION_NOT_PRESENT"; break;
    case VK_ERROR_FEATURE_NOT_PRESENT: name = "VK_ERROR_FEATURE_NOT_PRESENT"; break;
    case VK_ERROR_INCOMPATIBLE_DRIVER: name = "VK_ERROR_INCOMPATIBLE_DRIVER: no compatible Vulkan driver"; break;
    default: break;
    }
    return operation + ": " + name + " (" + std::to_string(int32_t(result)) + ").";
}

int adapterScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return -1;
    }
}

// An exact name match wins at once, whatever its score, unless the type is unknown (-1). Otherwise
// the highest score wins and the earlier candidate keeps a tie. OTHER scores 0 and cannot beat the
// starting 0, so it is chosen by name or not at all.
std::optional<uint32_t> chooseAdapter(const std::vector<AdapterCandidate>& candidates,
                                      const std::string& preferredName) {
    std::optional<uint32_t> chosen;
    int bestScore = 0;
    for (uint32_t i = 0; i < candidates.size(); i++) {
        const int score = adapterScore(candidates[i].type);
        if (score < 0) {
            continue;
        }
        if (!preferredName.empty() && candidates[i].name == preferredName) {
            return i;
        }
        if (score > bestScore) {
            bestScore = score;
            chosen = i;
        }
    }
    return chosen;
}

// Fills one family index per role, and roles may share a family. The fewest capability bits win,
// which favours specialised families; then more queues, then a family no earlier role took. With
// family 0 graphics+compute+transfer, 1 transfer and 2 compute+transfer, the result is {0, 2, 1}.
std::optional<std::array<uint32_t, 3>> chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    const VkQueueFlags roleFlags[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_TRANSFER_BIT,
    };
    std::vector<bool> chosenFamilies(families.size(), false);
    std::array<uint32_t, 3> indices = {};
    for (uint32_t role = 0; role < 3; role++) {
        int best = -1;
        for (uint32_t i = 0; i < families.size(); i++) {
            const VkQueueFamilyProperties& family = families[i];
            if ((family.queueFlags & roleFlags[role]) != roleFlags[role] || family.queueCount == 0) {
                continue;
            }
            if (best < 0) {
                best = int(i);
                continue;
            }
            const VkQueueFamilyProperties& current = families[size_t(best)];
            const int bits = std::popcount(uint32_t(family.queueFlags));
            const int bestBits = std::popcount(uint32_t(current.queueFlags));
            if (bits < bestBits) {
                best = int(i);
            } else if (bits == bestBits) {
                if (family.queueCount > current.queueCount) {
                    best = int(i);
                } else if (!chosenFamilies[i] && chosenFamilies[size_t(best)]) {
                    best = int(i);
                }
            }
        }
        if (best < 0) {
            return std::nullopt;
        }
        indices[role] = uint32_t(best);
        chosenFamilies[size_t(best)] = true;
    }
    return indices;
}

// Gives the largest single heap, not the sum, and 0 when no heap is device-local.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& properties) {
    uint64_t largest = 0;
    for (uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
        if ((properties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 &&
            properties.memoryHeaps[i].size > largest) {
            largest = properties.memoryHeaps[i].size;
        }
    }
    return largest;
}

// The lower bound makes the fixed-point period at least 1; the upper bound keeps it below 2^64, so
// the cast in timestampFixedPeriod stays in range.
bool timestampPeriodUsable(float period) {
    // Written so that NaN fails.
    return (period >= std::ldexp(1.0f, -16)) && (double(period) < std::ldexp(1.0, 48));
}

uint64_t timestampFixedPeriod(float period) { return uint64_t(double(period) * 65536.0); }

// The 128-bit product cannot overflow. A period of 2.5 is 163840 in fixed point, so 1000 ticks
// give 2500 ns. On failure the output is left unchanged.
bool timestampTicksToNs(uint64_t ticks, uint64_t fixedPeriod, uint64_t& nanoseconds) {
    const unsigned __int128 value = (static_cast<unsigned __int128>(ticks) * fixedPeriod) >> 16;
    if ((value >> 64) != 0) {
        return false;
    }
    nanoseconds = uint64_t(value);
    return true;
}

// Keeps the low 64 bits of the result, so large values wrap instead of failing.
uint64_t timestampTicksToNsWrapping(uint64_t ticks, uint64_t fixedPeriod) {
    return uint64_t((static_cast<unsigned __int128>(ticks) * fixedPeriod) >> 16);
}

// On failure only timestampValidBits has been written; the other fields keep the caller's values.
bool finishClockCalibration(const CalibrationInput& input, ProfileClockCalibration& calibration) {
    calibration.timestampValidBits = input.timestampValidBits;
    if (input.timestampValidBits == 0 || input.timestampValidBits > 64) {
        return false;
    }
    if (input.maxDeviation == 0) {
        return false;
    }
    if (!timestampPeriodUsable(input.timestampPeriod)) {
        return false;
    }
    const uint64_t fixedPeriod = timestampFixedPeriod(input.timestampPeriod);
    uint64_t gpuTimestamp = input.gpuTimestamp;
    uint64_t wrapNs = 0;
    // A 64-bit counter skips this block because shifting a 64-bit one by 64 is undefined; its wrap
    // stays 0. With 36 valid bits and a period of 1, the wrap is 2^36 = 68719476736 ns.
    if (input.timestampValidBits < 64) {
        gpuTimestamp &= (uint64_t(1) << input.timestampValidBits) - 1;
        const unsigned __int128 wrap =
            ((static_cast<unsigned __int128>(1) << input.timestampValidBits) * fixedPeriod) >> 16;
        if ((wrap >> 64) != 0) {
            return false;
        }
        wrapNs = uint64_t(wrap);
    }
    uint64_t gpuNs = 0;
    if (!timestampTicksToNs(gpuTimestamp, fixedPeriod, gpuNs)) {
        return false;
    }
    calibration.valid = true;
    calibration.maxDeviationNs = input.maxDeviation;
    // Measures what truncation to fixed point lost, in parts per billion. A period of 2.5 is exact
    // and gives 0.
    calibration.periodErrorPpb =
        (double(input.timestampPeriod) / (double(fixedPeriod) * std::ldexp(1.0, -16)) - 1.0) * 1000000000.0;
    calibration.gpuTimestampNs = gpuNs;
    calibration.hostTimestampNs = input.hostTimestamp;
    calibration.gpuTimestampWrapNs = wrapNs;
    return true;
}

} // namespace vondo
