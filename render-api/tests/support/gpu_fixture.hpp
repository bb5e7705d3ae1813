// A live lavapipe device with the validation layer on; a test fails when the
// layer reported anything during it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "validation_capture.hpp"
#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo::testing {

class GpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ValidationCapture::install(); }

    void SetUp() override {
        ValidationCapture::takeMessages();
        ::testing::internal::CaptureStderr();
        std::string error;
        renderInterface = CreateVulkanInterface(nullptr, &error);
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice();
        }
        startupLog = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(renderInterface, nullptr) << error;
        ASSERT_NE(device, nullptr) << renderInterface->getLastError();
    }

    void TearDown() override {
        releaseObjects();
        device.reset();
        renderInterface.reset();
        const std::string messages = ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // Tests release their own objects here (before the device goes).
    virtual void releaseObjects() {}

    VulkanDevice* vulkanDevice() const { return static_cast<VulkanDevice*>(device.get()); }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::string startupLog;
};

} // namespace vondo::testing
