// Pure start-up arithmetic of the Vulkan back end: failure texts, enumeration
// retries, adapter scoring, queue-family choice and timestamp conversion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vondo/vulkan/vulkan_headers.hpp"

namespace vondo {

// "<operation>: <result name> (<result>)."
std::string startupFailure(const std::string& operation, VkResult result);

// Runs a two-call enumeration (count, then list), starting again on
// VK_INCOMPLETE, three attempts in all.
template <typename T, typename Call>
VkResult enumerateWithRetry(Call&& call, std::vector<T>& items) {
    VkResult result = VK_INCOMPLETE;
    for (int attempt = 0; attempt < 3; attempt++) {
        uint32_t count = 0;
        result = call(&count, static_cast<T*>(nullptr));
        if (result != VK_SUCCESS) {
            if (result == VK_INCOMPLETE) {
                continue;
            }
            items.clear();
            return result;
        }
        items.resize(count);
        result = call(&count, items.data());
        if (result == VK_SUCCESS) {
            items.resize(count);
            return VK_SUCCESS;
        }
        if (result != VK_INCOMPLETE) {
            items.clear();
            return result;
        }
    }
    items.clear();
    return result;
}

struct AdapterCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Score of an adapter type: other 0, integrated 3, discrete 4, virtual 2, CPU 1;
// -1 for values outside Vulkan's types (such adapters are skipped).
int adapterScore(VkPhysicalDeviceType type);

// Index of the chosen adapter: the preferred name at once, else the first of the
// best strictly positive score. Empty when nothing qualifies.
std::optional<uint32_t> chooseAdapter(const std::vector<AdapterCandidate>& candidates,
                                      const std::string& preferredName);

// Graphics, compute and copy family indices, or empty when a role finds no family.
std::optional<std::array<uint32_t, 3>> chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// The largest device-local heap, in bytes.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& properties);

// A timestamp period (ns per tick) usable for 16.16 conversion: [2^-16, 2^48).
bool timestampPeriodUsable(float period);
// The period in 16.16 fixed point, truncated.
uint64_t timestampFixedPeriod(float period);
// (ticks x fixedPeriod) >> 16 on 128 bits; false when the result exceeds 64 bits.
bool timestampTicksToNs(uint64_t ticks, uint64_t fixedPeriod, uint64_t& nanoseconds);
// The same, keeping the low 64 bits of the shifted value.
uint64_t timestampTicksToNsWrapping(uint64_t ticks, uint64_t fixedPeriod);

struct CalibrationInput {
    uint32_t timestampValidBits = 0;
    float timestampPeriod = 0.0f;
    uint64_t gpuTimestamp = 0;
    uint64_t hostTimestamp = 0;
    uint64_t maxDeviation = 0;
};

// Finishes a clock calibration from a taken timestamp pair (validity of the bit
// count, the deviation, the period, wrap and conversion). Zeroes nothing itself.
bool finishClockCalibration(const CalibrationInput& input, ProfileClockCalibration& calibration);

} // namespace vondo
