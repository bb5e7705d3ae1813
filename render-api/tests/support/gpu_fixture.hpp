// A live lavapipe device with the validation layer on; a test fails when the
// layer reported anything during it.
#pragma once

#include <memory>
#include <stdexcept>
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
        // Thrown, not asserted: a subclass's SetUp goes on after this one
        // returns and would use a null device. GoogleTest reports the
        // exception as the test's failure and skips the test body.
        if (renderInterface == nullptr) {
            throw std::runtime_error("no Vulkan interface: " + error);
        }
        if (device == nullptr) {
            throw std::runtime_error("no Vulkan device: " + renderInterface->getLastError());
        }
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
