// Recording and submission on lavapipe: implicit render passes, clears,
// scissored draws, timestamps, copies back to the host and the command
// list's own checks.
#include <array>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/gpu_fixture.hpp"
#include "support/shader_file.hpp"

namespace {

using namespace vondo;
using vondo::testing::loadShader;

// Records command lists on a device, submits them where the result matters, and checks what comes
// out: pixels read back, timestamps, the Vulkan list's own state fields, or the text of a thrown
// error. The fixture gives each test a queue, one list, a fence and a small render target with its
// framebuffer. A test records between begin and end, then submits and waits before it maps a
// readback buffer. Textures are moved by explicit barriers into the layout each step needs, and a
// last buffer barrier precedes reading on the host.
class VulkanRecordingTest : public vondo::testing::GpuTest {
protected:
    // The base fixture provides the device, so it runs first. Without a device the members stay
    // null. The order below matters: the list comes from the queue, and the framebuffer refers to
    // the target.
    void SetUp() override {
        GpuTest::SetUp();
        if (device == nullptr) {
            return;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        target = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM,
                                                                    RenderTextureFlag::RENDER_TARGET));
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
    }

    // Releases in the exact reverse of creation, so the framebuffer goes before the texture it
    // refers to and the list before its queue. Resetting an empty pointer does nothing, so this
    // also works after the early return in SetUp.
    void releaseObjects() override {
        framebuffer.reset();
        target.reset();
        fence.reset();
        list.reset();
        queue.reset();
    }

    // Submits the one list without semaphores and blocks on the fence. The list must already be
    // ended. After the wait, a test can map its readback buffer and let its local pipelines and
    // buffers go out of scope.
    void submitAndWait() {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // The loaded bytes live only until this returns; the caller owns the shader and keeps it alive
    // while building pipelines from it.
    std::unique_ptr<RenderShader> shader(const char* name) {
        const std::vector<char> code = loadShader(name);
        return device->createShader(code.data(), code.size(), "main", RenderShaderFormat::SPIRV);
    }

    // Unchecked downcast that lets tests look at backend state such as activeRenderPass. It holds
    // only while the fixture's device is a Vulkan one.
    VulkanCommandList* vulkanList() const { return static_cast<VulkanCommandList*>(list.get()); }

    // Side of the square target in texels. At 4 bytes per texel, a full copy takes 64 * 64 * 4 =
    // 16384 bytes.
    static constexpr uint32_t Size = 64;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// Turns a throw into its message so that it can be compared with the expected text. A call that
// does not throw gives an empty string, which then fails the comparison. Exceptions not derived
// from std::exception pass through.
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST_F(VulkanRecordingTest, ClearsDrawsAScissoredTriangleAndReadsItBack) {
    auto vertex = shader("fullscreen.vert");
    auto pixel = shader("push_colour.frag");
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // The 16 bytes match the four floats of the colour pushed before the draw.
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertex.get();
    pipelineDesc.pixelShader = pixel.get();
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.cullMode = RenderCullMode::NONE;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);

    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(Size * Size * 4));
    auto queryPool = device->createQueryPool(2);

    list->begin();
    // Vulkan requires a query to be reset before a timestamp is written to it, so both are reset
    // ahead of the first write.
    list->resetQueryPool(queryPool.get(), 0, 2);
    list->writeTimestamp(queryPool.get(), 0);
    RenderTextureBarrier toColour = {target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColour, 1);
    list->setFramebuffer(framebuffer.get());
    // Clears the whole target to blue before the draw, so a pixel outside the scissor has a known
    // colour to be compared with.
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
    const RenderViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    // Left, top, right, bottom, with right and bottom exclusive: columns and rows 16 to 47 are
    // drawn.
    const RenderRect scissor = {16, 16, 48, 48};
    list->setScissors(&scissor, 1);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    list->setGraphicsPushConstants(0, red);
    list->drawInstanced(3, 1, 0, 0);
    list->writeTimestamp(queryPool.get(), 1);
    // The target has to leave the colour layout before it can be the source of the copy.
    RenderTextureBarrier toCopy = {target.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The last footprint argument gives rows of 64 texels, the same as the image width, so rows
    // follow each other in the buffer without padding. The pixelAt lambda relies on this.
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size),
        RenderTextureCopyLocation::Subresource(target.get()));
    // Makes the copy's writes available to the host before the buffer is mapped.
    RenderBufferBarrier toHost = {readback.get(), 1};
    list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    list->end();
    submitAndWait();

    const RenderRange whole = {0, Size * Size * 4};
    const auto* pixels = static_cast<const uint8_t*>(readback->map(0, &whole));
    ASSERT_NE(pixels, nullptr);
    // Finds a texel in the tightly packed rows: (47, 47) starts at byte (47 * 64 + 47) * 4 =
    // 12220.
    auto pixelAt = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = pixels + (y * Size + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> blue = {0, 0, 255, 255};
    const std::array<int, 4> drawn = {255, 0, 0, 255};
    EXPECT_EQ(pixelAt(0, 0), blue);
    EXPECT_EQ(pixelAt(32, 32), drawn);
    // The next four checks pin the scissor edges: 16 and 47 are the first and last covered
    // coordinates, 15 and 48 the nearest ones outside.
    EXPECT_EQ(pixelAt(16, 16), drawn);
    EXPECT_EQ(pixelAt(47, 47), drawn);
    EXPECT_EQ(pixelAt(15, 32), blue);
    EXPECT_EQ(pixelAt(48, 32), blue);
    EXPECT_EQ(pixelAt(32, 63), blue);
    readback->unmap(0, nullptr);

    // Fetches the timestamps, which is why it comes after the wait. Equal values are accepted,
    // since a coarse timer may not advance between the two writes.
    queryPool->queryResults();
    EXPECT_EQ(queryPool->readableFirstQuery, 0u);
    EXPECT_EQ(queryPool->readableQueryCount, 2u);
    EXPECT_GE(queryPool->getResults()[1], queryPool->getResults()[0]);
}

// Follows activeRenderPass through recording: null after the framebuffer is set, open from the
// first clear or draw, shared by later draws, and closed by a new setFramebuffer or by end.
TEST_F(VulkanRecordingTest, RenderPassesBeginLazilyAndEndImplicitly) {
    auto vertex = shader("fullscreen.vert");
    auto pixel = shader("push_colour.frag");
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertex.get();
    pipelineDesc.pixelShader = pixel.get();
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);

    list->begin();
    RenderTextureBarrier toColour = {target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColour, 1);
    list->setFramebuffer(framebuffer.get());
    EXPECT_EQ(vulkanList()->activeRenderPass, VK_NULL_HANDLE) << "naming a framebuffer begins nothing";
    list->clearDepthStencil(false, false, 1.0f, 0);
    EXPECT_NE(vulkanList()->activeRenderPass, VK_NULL_HANDLE)
        << "a clear begins the render pass even with nothing to clear";
    const RenderViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
    list->setScissors(&scissor, 1);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    list->setGraphicsPushConstants(0, green);
    // Kept so that the check after the draws shows the same pass is still open, not merely some
    // pass.
    const VkRenderPass open = vulkanList()->activeRenderPass;
    list->drawInstanced(3, 1, 0, 0);
    list->drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(vulkanList()->activeRenderPass, open) << "two draws share one render pass";
    // Naming a framebuffer ends the open pass even when it is the one already set; the next draw
    // has to begin another.
    list->setFramebuffer(framebuffer.get());
    EXPECT_EQ(vulkanList()->activeRenderPass, VK_NULL_HANDLE);
    list->drawInstanced(3, 1, 0, 0);
    EXPECT_NE(vulkanList()->activeRenderPass, VK_NULL_HANDLE);
    // Ending the list closes the pass and drops the framebuffer and layout, so the next recording
    // starts without them. The submission then runs the recorded passes on the device.
    list->end();
    EXPECT_EQ(vulkanList()->activeRenderPass, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanList()->targetFramebuffer, nullptr);
    EXPECT_EQ(vulkanList()->activeGraphicsPipelineLayout, nullptr);
    submitAndWait();
}

// Each call breaks one rule and must throw while recording. The list is ended but not submitted,
// so none of this reaches the device.
TEST_F(VulkanRecordingTest, InvalidIndirectDispatchesAndTextureCopiesThrow) {
    const std::vector<char> code = loadShader("spec_constants.comp");
    auto compute = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::SPIRV);
    const RenderDescriptorRange range = {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
    const RenderDescriptorSetDesc setDesc = {&range, 1, false, 0};
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 4, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.addDescriptorSet(setDesc);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());
    // Both buffers hold 16 bytes, and an indirect dispatch reads three 32-bit group counts, 12
    // bytes. The offsets below are chosen around that.
    auto indirect = device->createBuffer(RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::INDIRECT));
    auto plain = device->createBuffer(RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag::STORAGE));
    // Same size and format as the target but with two subresources instead of one, which is enough
    // for copyTexture to refuse the pair.
    auto other = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 2, RenderFormat::R8G8B8A8_UNORM));

    list->begin();
    const char* invalidDispatch = "Invalid Vulkan indirect dispatch arguments";
    EXPECT_EQ(errorText([&] {
                  // Offset 4 is aligned and leaves exactly 12 bytes, so the missing layout is the
                  // one thing wrong.
                  list->dispatchIndirect({indirect.get(), 4});
              }),
              invalidDispatch)
        << "no compute layout set";
    // With the layout set, the remaining dispatches fail for their own reasons. Offset 8 leaves 8
    // bytes; offset 2 leaves 14, enough, but is not a multiple of 4.
    list->setComputePipelineLayout(layout.get());
    EXPECT_EQ(errorText([&] {
                  list->dispatchIndirect({indirect.get(), 8});
              }),
              invalidDispatch)
        << "fewer than 12 bytes left";
    EXPECT_EQ(errorText([&] { list->dispatchIndirect({indirect.get(), 2}); }), invalidDispatch) << "unaligned offset";
    EXPECT_EQ(errorText([&] {
                  list->dispatchIndirect({plain.get(), 0});
              }),
              invalidDispatch)
        << "not an indirect buffer";
    EXPECT_EQ(errorText([&] { list->dispatchIndirect({nullptr, 0}); }), invalidDispatch);

    EXPECT_EQ(errorText([&] { list->copyTexture(other.get(), target.get()); }),
              "Whole-texture copy requires matching subresource dimensions");
    EXPECT_EQ(errorText([&] {
                  // Valid indices are 0 and 1, so 2 is the first one out of range.
                  list->copyTextureRegion(RenderTextureCopyLocation::Subresource(other.get(), 2),
                                          RenderTextureCopyLocation::Subresource(target.get()));
              }),
              "Texture copy subresource is out of range");
    EXPECT_EQ(errorText([&] {
                  list->copyTextureRegion(RenderTextureCopyLocation::Subresource(nullptr),
                                          RenderTextureCopyLocation::Subresource(target.get()));
              }),
              "Texture copy requires image subresources or one placed buffer footprint");
    list->end();
}

TEST_F(VulkanRecordingTest, UploadedPatternSurvivesATextureToTextureCopy) {
    // Upload a pattern, copy it texture to texture, and read it back.
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(Size * Size * 4));
    auto* bytes = static_cast<uint32_t*>(upload->map(0, nullptr));
    for (uint32_t i = 0; i < Size * Size; i++) {
        // The product wraps modulo 2^32, and since the multiplier is odd, different indices give
        // different values. Index 1 gives 2654435761 and index 2 gives 1013904226, so a shifted or
        // swapped texel shows up in the comparison.
        bytes[i] = i * 2654435761u;
    }
    upload->unmap(0, nullptr);
    auto copyTarget = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(Size * Size * 4));

    list->begin();
    RenderTextureBarrier toDest[] = {{target.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(target.get()),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size));
    // One call changes both textures: the target turns from destination into source, and the
    // second texture becomes the new destination.
    RenderTextureBarrier toCopy[] = {{target.get(), RenderTextureLayout::COPY_SOURCE},
                                     {copyTarget.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
    // Accepted because both textures have the same size and a single subresource.
    list->copyTexture(copyTarget.get(), target.get());
    RenderTextureBarrier toRead[] = {{copyTarget.get(), RenderTextureLayout::COPY_SOURCE}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toRead, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size),
        RenderTextureCopyLocation::Subresource(copyTarget.get()));
    RenderBufferBarrier toHost = {readback.get(), 1};
    list->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    list->end();
    submitAndWait();

    const auto* copied = static_cast<const uint32_t*>(readback->map(0, nullptr));
    ASSERT_NE(copied, nullptr);
    for (uint32_t i = 0; i < Size * Size; i++) {
        // Stops at the first mismatch and prints its index; texel i lies at column i % 64, row i /
        // 64.
        ASSERT_EQ(copied[i], i * 2654435761u) << i;
    }
    readback->unmap(0, nullptr);
}

} // namespace
