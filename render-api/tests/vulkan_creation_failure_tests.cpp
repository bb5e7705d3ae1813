// A shader module, sampler or pipeline layout that the driver does not create
// comes back as null (after the driver's error on standard error), never as an
// object without a native handle. The driver's failure is simulated by
// pointing the loaded entry point at a stand-in for the duration of a call.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/gpu_fixture.hpp"
#include "support/shader_file.hpp"
#include "vondo/render_descriptor_set.hpp"

namespace {

using namespace vondo;
using vondo::testing::GpuTest;
using vondo::testing::loadShader;

VkResult VKAPI_PTR failShaderModule(VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                                    VkShaderModule*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

VkResult VKAPI_PTR failSampler(VkDevice, const VkSamplerCreateInfo*, const VkAllocationCallbacks*, VkSampler*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult VKAPI_PTR failPipelineLayout(VkDevice, const VkPipelineLayoutCreateInfo*, const VkAllocationCallbacks*,
                                      VkPipelineLayout*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult VKAPI_PTR failSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*, const VkAllocationCallbacks*,
                                 VkDescriptorSetLayout*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Runs the call with the entry point replaced, and returns what it wrote to
// standard error.
template <typename Entry>
std::string withFailingEntry(Entry& entry, Entry replacement, const std::function<void()>& call) {
    const Entry saved = entry;
    entry = replacement;
    ::testing::internal::CaptureStderr();
    call();
    const std::string log = ::testing::internal::GetCapturedStderr();
    entry = saved;
    return log;
}

using VulkanCreationFailureTest = GpuTest;

TEST_F(VulkanCreationFailureTest, ShaderModuleTheDriverRefusesIsNull) {
    const std::vector<char> code = loadShader("fullscreen.vert");
    ASSERT_FALSE(code.empty());
    std::unique_ptr<RenderShader> shader;
    const std::string log = withFailingEntry(vkCreateShaderModule, &failShaderModule, [&] {
        shader = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::SPIRV);
    });
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(log, "vkCreateShaderModule failed with error code 0xFFFFFFFE.\n");
    EXPECT_NE(device->createShader(code.data(), code.size(), "main", RenderShaderFormat::SPIRV), nullptr);
}

TEST_F(VulkanCreationFailureTest, SamplerTheDriverRefusesIsNull) {
    std::unique_ptr<RenderSampler> sampler;
    const std::string log =
        withFailingEntry(vkCreateSampler, &failSampler, [&] { sampler = device->createSampler(RenderSamplerDesc()); });
    EXPECT_EQ(sampler, nullptr);
    EXPECT_EQ(log, "vkCreateSampler failed with error code 0xFFFFFFFF.\n");
    EXPECT_NE(device->createSampler(RenderSamplerDesc()), nullptr);
}

TEST_F(VulkanCreationFailureTest, PipelineLayoutTheDriverRefusesIsNull) {
    RenderDescriptorSetBuilder set;
    set.begin();
    set.addTexture(1);
    set.end();
    RenderPipelineLayoutBuilder layout;
    layout.begin();
    layout.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::COMPUTE);
    layout.addDescriptorSet(set.getDesc());
    layout.end();

    std::unique_ptr<RenderPipelineLayout> created;
    std::string log =
        withFailingEntry(vkCreatePipelineLayout, &failPipelineLayout, [&] { created = layout.create(device.get()); });
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(log, "vkCreatePipelineLayout failed with error code 0xFFFFFFFF.\n");

    // A set layout the driver refuses leaves no pipeline layout either.
    log = withFailingEntry(vkCreateDescriptorSetLayout, &failSetLayout, [&] { created = layout.create(device.get()); });
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(log, "vkCreateDescriptorSetLayout failed with error code 0xFFFFFFFF.\n");

    EXPECT_NE(layout.create(device.get()), nullptr);
}

} // namespace
