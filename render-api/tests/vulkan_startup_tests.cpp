// Start-up arithmetic of the Vulkan back end over fake driver tables.
#include <cmath>

#include <gtest/gtest.h>

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace {

using namespace vondo;

TEST(StartupFailure, WordsEachResult) {
    struct Case {
        VkResult result;
        const char* text;
    } cases[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, "op: VK_ERROR_OUT_OF_HOST_MEMORY (-1)."},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "op: VK_ERROR_OUT_OF_DEVICE_MEMORY (-2)."},
        {VK_ERROR_INITIALIZATION_FAILED, "op: VK_ERROR_INITIALIZATION_FAILED (-3)."},
        {VK_ERROR_EXTENSION_NOT_PRESENT, "op: VK_ERROR_EXTENSION_NOT_PRESENT (-7)."},
        {VK_ERROR_FEATURE_NOT_PRESENT, "op: VK_ERROR_FEATURE_NOT_PRESENT (-8)."},
        {VK_ERROR_INCOMPATIBLE_DRIVER, "op: VK_ERROR_INCOMPATIBLE_DRIVER: no compatible Vulkan driver (-9)."},
        {VK_ERROR_TOO_MANY_OBJECTS, "op: Vulkan error (-10)."},
        {VkResult(-6), "op: Vulkan error (-6)."},
        {VK_INCOMPLETE, "op: Vulkan error (5)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startupFailure("op", c.result), c.text);
    }
    EXPECT_EQ(startupFailure("vkCreateInstance (Vulkan 1.2)", VK_ERROR_INCOMPATIBLE_DRIVER),
              "vkCreateInstance (Vulkan 1.2): VK_ERROR_INCOMPATIBLE_DRIVER: no compatible Vulkan driver (-9).");
}

// A driver that answers VK_INCOMPLETE to the list call a given number of times.
struct IncompleteDriver {
    int incompleteAnswers;
    int listCalls = 0;
    VkResult operator()(uint32_t* count, int* items) {
        if (items == nullptr) {
            *count = 2;
            return VK_SUCCESS;
        }
        listCalls++;
        if (listCalls <= incompleteAnswers) {
            return VK_INCOMPLETE;
        }
        items[0] = 7;
        items[1] = 9;
        return VK_SUCCESS;
    }
};

TEST(EnumerateWithRetry, StartsAgainOnIncompleteUpToThreeAttempts) {
    IncompleteDriver twice{2};
    std::vector<int> items;
    EXPECT_EQ(enumerateWithRetry<int>(twice, items), VK_SUCCESS);
    EXPECT_EQ(items, (std::vector<int>{7, 9}));

    IncompleteDriver thrice{3};
    EXPECT_EQ(enumerateWithRetry<int>(thrice, items), VK_INCOMPLETE);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(startupFailure("vkEnumerateInstanceExtensionProperties", VK_INCOMPLETE),
              "vkEnumerateInstanceExtensionProperties: Vulkan error (5).");
}

TEST(ChooseAdapter, ScoresTypesAndHonoursThePreferredName) {
    const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    const auto other = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    struct Case {
        const char* label;
        std::vector<AdapterCandidate> candidates;
        std::string preferred;
        std::optional<uint32_t> chosen;
    } cases[] = {
        {"discrete over integrated", {{"igpu", integrated}, {"dgpu", discrete}}, "", 1},
        {"preferred integrated listed second", {{"dgpu", discrete}, {"igpu", integrated}}, "igpu", 1},
        {"first of two discrete", {{"a", discrete}, {"b", discrete}}, "", 0},
        {"unknown preferred name falls back", {{"a", integrated}, {"b", discrete}}, "zzz", 1},
        {"other only by name", {{"x", other}, {"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU}}, "", 1},
        {"other taken by name", {{"x", other}, {"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU}}, "x", 0},
        {"other alone", {{"x", other}}, "", std::nullopt},
        {"unknown type skipped even by name",
         {{"weird", VkPhysicalDeviceType(7)}, {"v", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}},
         "weird",
         1},
        {"virtual over cpu", {{"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU}, {"v", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(chooseAdapter(c.candidates, c.preferred), c.chosen);
    }
}

TEST(ChooseQueueFamilies, PrefersDedicatedFamiliesAndKeepsRolesApart) {
    const VkQueueFlags gct = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags ct = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags t = VK_QUEUE_TRANSFER_BIT;
    struct Case {
        const char* label;
        std::vector<VkQueueFamilyProperties> families;
        std::optional<std::array<uint32_t, 3>> chosen;
    } cases[] = {
        {"one family serves all", {{gct, 1, 64, {}}}, std::array<uint32_t, 3>{0, 0, 0}},
        {"transfer-only family for copy", {{gct, 1, 64, {}}, {t, 2, 64, {}}}, std::array<uint32_t, 3>{0, 0, 1}},
        {"compute family for compute", {{gct, 1, 64, {}}, {ct, 2, 64, {}}}, std::array<uint32_t, 3>{0, 1, 1}},
        {"all three apart", {{gct, 16, 64, {}}, {t, 2, 64, {}}, {ct, 8, 64, {}}}, std::array<uint32_t, 3>{0, 2, 1}},
        {"unchosen family wins a tie with fewer queues",
         {{ct, 4, 64, {}}, {ct, 2, 64, {}}, {gct, 1, 64, {}}},
         std::array<uint32_t, 3>{2, 0, 1}},
        {"no graphics family", {{ct, 4, 64, {}}}, std::nullopt},
        {"family without queues does not qualify", {{gct, 0, 64, {}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(chooseQueueFamilies(c.families), c.chosen);
    }
}

TEST(LargestDeviceLocalHeap, DecidesHighPrecisionPreference) {
    VkPhysicalDeviceMemoryProperties properties = {};
    properties.memoryHeapCount = 3;
    properties.memoryHeaps[0] = {256ull << 20, 0};
    properties.memoryHeaps[1] = {6ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    properties.memoryHeaps[2] = {512ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    EXPECT_EQ(largestDeviceLocalHeap(properties), 6ull << 30);
    properties.memoryHeapCount = 1;
    properties.memoryHeaps[0] = {512ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    EXPECT_EQ(largestDeviceLocalHeap(properties), 0x20000000ull); // not above 512 MiB: no HDR preference
}

TEST(TimestampConversion, FixedPointPeriods) {
    struct Case {
        float period;
        uint64_t ticks;
        uint64_t ns;
    } cases[] = {
        {1.0f, 123456789, 123456789},
        {0.5f, 7, 3},
        {83.333f, 1000, 83332},
        {1.0f, ~0ull, ~0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        ASSERT_TRUE(timestampPeriodUsable(c.period));
        uint64_t ns = 0;
        EXPECT_TRUE(timestampTicksToNs(c.ticks, timestampFixedPeriod(c.period), ns));
        EXPECT_EQ(ns, c.ns);
        // An independent form: ticks x period, rounded down on the fixed-point period.
        EXPECT_EQ(ns, uint64_t((static_cast<unsigned __int128>(c.ticks) * uint64_t(double(c.period) * 65536.0)) >> 16));
    }
    EXPECT_FALSE(timestampPeriodUsable(0.0f));
    EXPECT_FALSE(timestampPeriodUsable(std::nanf("")));
    EXPECT_FALSE(timestampPeriodUsable(std::ldexp(1.0f, 48)));
    EXPECT_TRUE(timestampPeriodUsable(std::ldexp(1.0f, -16)));
    uint64_t ns = 0;
    EXPECT_FALSE(timestampTicksToNs(~0ull, timestampFixedPeriod(2.0f), ns));
}

TEST(ClockCalibration, WrapPeriodErrorAndRejections) {
    CalibrationInput input;
    input.timestampValidBits = 36;
    input.timestampPeriod = 1.0f;
    input.gpuTimestamp = (1ull << 40) | 1000; // bits above the valid ones are dropped
    input.hostTimestamp = 555;
    input.maxDeviation = 10;
    ProfileClockCalibration calibration;
    ASSERT_TRUE(finishClockCalibration(input, calibration));
    EXPECT_TRUE(calibration.valid);
    EXPECT_EQ(calibration.gpuTimestampWrapNs, 1ull << 36);
    EXPECT_EQ(calibration.periodErrorPpb, 0.0);
    EXPECT_EQ(calibration.gpuTimestampNs, 1000u);
    EXPECT_EQ(calibration.hostTimestampNs, 555u);
    EXPECT_EQ(calibration.maxDeviationNs, 10u);

    CalibrationInput full = input;
    full.timestampValidBits = 64;
    ProfileClockCalibration fullCalibration;
    ASSERT_TRUE(finishClockCalibration(full, fullCalibration));
    EXPECT_EQ(fullCalibration.gpuTimestampWrapNs, 0u);

    CalibrationInput odd = input;
    odd.timestampPeriod = 83.333f;
    ProfileClockCalibration oddCalibration;
    ASSERT_TRUE(finishClockCalibration(odd, oddCalibration));
    const double fixedPeriod = std::floor(double(83.333f) * 65536.0) / 65536.0;
    EXPECT_NEAR(oddCalibration.periodErrorPpb, (double(83.333f) / fixedPeriod - 1.0) * 1e9, 1e-3);

    struct Rejection {
        const char* label;
        CalibrationInput input;
    } rejections[] = {
        {"no deviation", {36, 1.0f, 1, 1, 0}},
        {"no valid bits", {0, 1.0f, 1, 1, 5}},
        {"too many valid bits", {65, 1.0f, 1, 1, 5}},
        {"zero period", {36, 0.0f, 1, 1, 5}},
        {"conversion overflows", {64, 4.0f, ~0ull, 1, 5}},
    };
    for (const Rejection& r : rejections) {
        SCOPED_TRACE(r.label);
        ProfileClockCalibration rejected;
        EXPECT_FALSE(finishClockCalibration(r.input, rejected));
        EXPECT_FALSE(rejected.valid);
    }
}

TEST(Translation, TextureLayouts) {
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(toVk(RenderTextureLayout(11)), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(toVk(RenderTextureLayout::UNKNOWN), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(Translation, ShaderStagesBitByBit) {
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL),
              VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(toVkShaderStages(1u << 8), 0u);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::CALLABLE), VkShaderStageFlags(VK_SHADER_STAGE_CALLABLE_BIT_KHR));
}

TEST(Translation, SpecialisationConstants) {
    const RenderSpecConstant constants[] = {{7, 1}, {3, 9}};
    VulkanSpecialization specialization(constants, 2);
    ASSERT_NE(specialization.get(), nullptr);
    EXPECT_EQ(specialization.info.mapEntryCount, 2u);
    EXPECT_EQ(specialization.entries[0].constantID, 7u);
    EXPECT_EQ(specialization.entries[0].offset, 0u);
    EXPECT_EQ(specialization.entries[1].constantID, 3u);
    EXPECT_EQ(specialization.entries[1].offset, 4u);
    EXPECT_EQ(specialization.entries[1].size, 4u);
    EXPECT_EQ(specialization.data, (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(specialization.info.dataSize, 8u);
    EXPECT_EQ(VulkanSpecialization(nullptr, 0).get(), nullptr);
}

} // namespace
