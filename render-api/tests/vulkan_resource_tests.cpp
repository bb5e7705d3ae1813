// Buffers, textures, samplers, framebuffers, descriptor sets, shaders and
// pipelines live on lavapipe under the validation layer.
#include <cstring>

#include <gtest/gtest.h>

#include "support/gpu_fixture.hpp"
#include "support/shader_file.hpp"
#include "vondo/render_descriptor_set.hpp"

namespace {

using namespace vondo;
using vondo::testing::GpuTest;
using vondo::testing::loadShader;

class VulkanResourceTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (device != nullptr) {
            queue = device->createCommandQueue(RenderCommandListType::DIRECT);
            list = queue->createCommandList();
            fence = device->createCommandFence();
        }
    }

    void releaseObjects() override {
        fence.reset();
        list.reset();
        queue.reset();
    }

    void submitAndWait() {
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    std::unique_ptr<RenderShader> shader(const char* name, const char* entryPoint = "main") {
        const std::vector<char> code = loadShader(name);
        EXPECT_FALSE(code.empty()) << name;
        return device->createShader(code.data(), code.size(), entryPoint, RenderShaderFormat::SPIRV);
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

std::string invalidArgumentText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST_F(VulkanResourceTest, CreatesEveryObjectKind) {
    for (RenderHeapType heap :
         {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK, RenderHeapType::GPU_UPLOAD}) {
        auto buffer = device->createBuffer({256, heap, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false});
        EXPECT_NE(static_cast<VulkanBuffer*>(buffer.get())->vk, VK_NULL_HANDLE) << uint32_t(heap);
        auto view = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
        EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
        buffer->setName("buffer");
    }
    auto committed = device->createBuffer({1u << 20, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT, true});
    EXPECT_NE(static_cast<VulkanBuffer*>(committed.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(committed->getDeviceAddress(), 0u) << "device addresses are on for this device";

    auto pool = device->createPool({RenderHeapType::DEFAULT, 0, 0, false});
    auto pooledBuffer = pool->createBuffer(RenderBufferDesc::DefaultBuffer(64, RenderBufferFlag::INDEX));
    EXPECT_EQ(static_cast<VulkanBuffer*>(pooledBuffer.get())->pool, static_cast<VulkanPool*>(pool.get()));
    auto pooledTexture = pool->createTexture(RenderTextureDesc::Texture2D(16, 16, 1, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<VulkanTexture*>(pooledTexture.get())->vk, VK_NULL_HANDLE);

    RenderTextureDesc cubeDesc =
        RenderTextureDesc::Texture2D(8, 8, 4, RenderFormat::R16G16B16A16_FLOAT, RenderTextureFlag::CUBE);
    cubeDesc.arraySize = 6;
    auto cube = device->createTexture(cubeDesc);
    RenderTextureViewDesc cubeView;
    cubeView.format = RenderFormat::R16G16B16A16_FLOAT;
    cubeView.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    cubeView.mipSlice = 1;
    auto cubeViewObject = cube->createTextureView(cubeView);
    EXPECT_NE(static_cast<VulkanTextureView*>(cubeViewObject.get())->vk, VK_NULL_HANDLE);
    cube->setName("cube");

    RenderTextureViewDesc swizzled;
    swizzled.format = RenderFormat::R16G16B16A16_FLOAT;
    swizzled.dimension = RenderTextureViewDimension::TEXTURE_2D;
    swizzled.arraySize = 1;
    swizzled.componentMapping = {RenderSwizzle::A, RenderSwizzle::ZERO, RenderSwizzle(7), RenderSwizzle::ONE};
    auto swizzledView = cube->createTextureView(swizzled);
    EXPECT_NE(static_cast<VulkanTextureView*>(swizzledView.get())->vk, VK_NULL_HANDLE);

    RenderSamplerDesc samplerDesc;
    samplerDesc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    samplerDesc.addressV = RenderTextureAddressMode::BORDER;
    samplerDesc.anisotropyEnabled = true;
    samplerDesc.comparisonEnabled = true;
    samplerDesc.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
    auto sampler = device->createSampler(samplerDesc);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);

    auto colour = device->createTexture(
        RenderTextureDesc::Texture2D(32, 16, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto colour2 = device->createTexture(
        RenderTextureDesc::Texture2D(32, 16, 1, RenderFormat::R16G16B16A16_FLOAT, RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(
        RenderTextureDesc::Texture2D(32, 16, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* colours[] = {colour.get(), colour2.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colours;
    framebufferDesc.colorAttachmentsCount = 2;
    framebufferDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    EXPECT_EQ(framebuffer->getWidth(), 32u);
    EXPECT_EQ(framebuffer->getHeight(), 16u);
    auto* vulkanFramebuffer = static_cast<VulkanFramebuffer*>(framebuffer.get());
    EXPECT_NE(vulkanFramebuffer->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(vulkanFramebuffer->contains(static_cast<VulkanTexture*>(depth.get())));
    EXPECT_FALSE(vulkanFramebuffer->contains(static_cast<VulkanTexture*>(cube.get())));

    RenderFramebufferDesc depthOnlyDesc;
    depthOnlyDesc.depthAttachment = depth.get();
    depthOnlyDesc.depthAttachmentReadOnly = true;
    auto depthOnly = device->createFramebuffer(depthOnlyDesc);
    EXPECT_EQ(depthOnly->getWidth(), 32u);

    auto stencilDepth = device->createTexture(
        RenderTextureDesc::Texture2D(24, 12, 1, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    RenderFramebufferDesc stencilDesc;
    stencilDesc.depthAttachment = stencilDepth.get();
    auto stencilFramebuffer = device->createFramebuffer(stencilDesc);
    EXPECT_EQ(stencilFramebuffer->getWidth(), 24u);
    EXPECT_EQ(stencilFramebuffer->getHeight(), 12u);
    EXPECT_NE(static_cast<VulkanFramebuffer*>(stencilFramebuffer.get())->depthView, nullptr);

    auto queryPool = device->createQueryPool(3);
    EXPECT_EQ(queryPool->getCount(), 3u);
    auto semaphore = device->createCommandSemaphore();
    EXPECT_NE(static_cast<VulkanCommandSemaphore*>(semaphore.get())->vk, VK_NULL_HANDLE);

    auto nullEntry = device->createShader(loadShader("fullscreen.vert").data(), loadShader("fullscreen.vert").size(),
                                          nullptr, RenderShaderFormat::SPIRV);
    EXPECT_EQ(static_cast<VulkanShader*>(nullEntry.get())->entryPointName, "");
    EXPECT_NE(static_cast<VulkanShader*>(nullEntry.get())->vk, VK_NULL_HANDLE);

    RenderPipelineLayoutDesc emptyLayoutDesc;
    auto emptyLayout = device->createPipelineLayout(emptyLayoutDesc);
    EXPECT_NE(static_cast<VulkanPipelineLayout*>(emptyLayout.get())->vk, VK_NULL_HANDLE);

    // Ray tracing is absent here: its objects come back empty and nothing reaches the driver.
    ASSERT_FALSE(device->getCapabilities().raytracing);
    ::testing::internal::CaptureStderr();
    auto structure =
        device->createAccelerationStructure({RenderAccelerationStructureType::TOP_LEVEL, {committed.get(), 0}, 256});
    RenderRaytracingPipelineDesc raytracingDesc;
    auto raytracingPipeline = device->createRaytracingPipeline(raytracingDesc, nullptr);
    RenderTopLevelASBuildInfo buildInfo;
    device->setTopLevelASBuildInfo(buildInfo, nullptr, 0, true, false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanRaytracingPipeline*>(raytracingPipeline.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanRaytracingPipeline*>(raytracingPipeline.get())->groupCount, 0u);
    EXPECT_NE(log.find("vkCreateAccelerationStructureKHR needs a device with ray tracing."), std::string::npos);
    EXPECT_EQ(buildInfo.accelerationStructureSize, 0u);
}

TEST_F(VulkanResourceTest, MappingChecksItsRanges) {
    auto buffer = device->createBuffer(RenderBufferDesc::UploadBuffer(64));
    const RenderRange whole = {0, 64};
    uint8_t* data = static_cast<uint8_t*>(buffer->map(0, &whole));
    ASSERT_NE(data, nullptr);
    memset(data, 0x5A, 64);
    buffer->unmap(0, &whole);

    const RenderRange beyond = {0, 65};
    EXPECT_EQ(invalidArgumentText([&] { buffer->map(0, &beyond); }),
              "Vulkan buffer read range is outside the allocation");
    const RenderRange backwards = {8, 4};
    EXPECT_EQ(invalidArgumentText([&] { buffer->map(0, &backwards); }),
              "Vulkan buffer read range is outside the allocation");

    const RenderRange empty = {10, 10};
    EXPECT_NE(buffer->map(0, &empty), nullptr);
    buffer->unmap(0, &empty);

    ASSERT_NE(buffer->map(0, nullptr), nullptr);
    EXPECT_EQ(invalidArgumentText([&] { buffer->unmap(0, &beyond); }),
              "Vulkan buffer write range is outside the allocation");
    // The rejected unmap did unmap: mapping again works and sees the data.
    data = static_cast<uint8_t*>(buffer->map(0, nullptr));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[63], 0x5A);
    buffer->unmap(0, nullptr);
}

TEST_F(VulkanResourceTest, SmallBuffersShareBlocksAndKeepTheirBytesApart) {
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (uint32_t i = 0; i < 16; i++) {
        buffers.push_back(device->createBuffer(RenderBufferDesc::UploadBuffer(100 + i)));
        auto* bytes = static_cast<uint8_t*>(buffers.back()->map(0, nullptr));
        ASSERT_NE(bytes, nullptr);
        memset(bytes, int(i), 100 + i);
        buffers.back()->unmap(0, nullptr);
    }
    EXPECT_LE(vulkanDevice()->allocator->blockCount(), 2u);
    for (uint32_t i = 0; i < 16; i++) {
        const auto* bytes = static_cast<const uint8_t*>(buffers[i]->map(0, nullptr));
        EXPECT_EQ(bytes[0], i);
        EXPECT_EQ(bytes[99 + i], i);
        buffers[i]->unmap(0, nullptr);
    }
    buffers.clear();
    EXPECT_EQ(vulkanDevice()->allocator->blockCount(), 0u);
}

TEST_F(VulkanResourceTest, FlatIndicesMapToBindingsAndArrayElements) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 1, nullptr},
    };
    auto set = device->createDescriptorSet({ranges, 2, false, 0});
    const VulkanDescriptorSetLayout& layout = *static_cast<VulkanDescriptorSet*>(set.get())->setLayout;
    EXPECT_EQ(layout.descriptorIndexBases, (std::vector<uint32_t>{0, 0, 0, 3}));
    EXPECT_EQ(layout.descriptorBindingIndices, (std::vector<uint32_t>{0, 0, 0, 1}));

    auto texture = device->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    set->setTexture(2, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(7, texture.get(), RenderTextureLayout::SHADER_READ); // beyond the set: ignored
    set->setTexture(0, nullptr, RenderTextureLayout::SHADER_READ);       // null: unchanged
}

TEST_F(VulkanResourceTest, BoundlessRangesWithoutDescriptorIndexing) {
    ASSERT_FALSE(device->getCapabilities().descriptorIndexing);
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 8192, 0, nullptr},
    };
    auto set = device->createDescriptorSet({ranges, 1, true, 0});
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    const uint32_t expected = vulkanDevice()->physicalDeviceProperties.limits.maxPerStageDescriptorSampledImages / 2;
    EXPECT_EQ(vulkanSet->setLayout->setBindings[0].descriptorCount, expected);
    EXPECT_TRUE(vulkanSet->setLayout->boundlessFixedArray);

    // A boundless flag on a set without ranges names nothing; the set is plain and empty.
    auto empty = device->createDescriptorSet({nullptr, 0, true, 5});
    EXPECT_NE(static_cast<VulkanDescriptorSet*>(empty.get())->setLayout->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(static_cast<VulkanDescriptorSet*>(empty.get())->setLayout->setBindings.empty());
}

TEST_F(VulkanResourceTest, SpecialisationConstantsReachAComputeShader) {
    auto computeShader = shader("spec_constants.comp");
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t outputIndex = setBuilder.addReadWriteStructuredBuffer(0);
    setBuilder.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 4, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.addDescriptorSet(setBuilder.getDesc());
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());

    const RenderSpecConstant constants[] = {{0, 3}, {1, 7}};
    auto pipeline = device->createComputePipeline({layout.get(), computeShader.get(), constants, 2});
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

    constexpr uint32_t Count = 100;
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(Count * 4, RenderBufferFlag::STORAGE));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(Count * 4));
    auto set = setBuilder.create(device.get());
    set->setBuffer(outputIndex, output.get());

    list->begin();
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    const uint32_t count = Count;
    list->setComputePushConstants(0, &count);
    RenderBufferBarrier toWrite = {output.get(), 2};
    list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    list->dispatch((Count + 63) / 64, 1, 1);
    list->barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
    list->copyBufferRegion({readback.get(), 0}, {output.get(), 0}, Count * 4);
    RenderBufferBarrier toRead = {readback.get(), 1};
    list->barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list->end();
    submitAndWait();

    const auto* values = static_cast<const uint32_t*>(readback->map(0, nullptr));
    ASSERT_NE(values, nullptr);
    for (uint32_t i = 0; i < Count; i++) {
        ASSERT_EQ(values[i], i * 3 + 7) << i;
    }
    readback->unmap(0, nullptr);
}

// A renderer-style set: the colour textures sampled through a fixed sampler.
class SampledOutputSet : public RenderDescriptorSetBase {
public:
    uint32_t samplerIndex;
    uint32_t outputIndex;
    SampledOutputSet(RenderDevice* device, const RenderSampler* sampler) {
        builder.begin();
        samplerIndex = builder.addImmutableSampler(1, sampler);
        outputIndex = builder.addReadWriteStructuredBuffer(2);
        end(device);
    }
};

class TextureArraySet : public RenderDescriptorSetBase {
public:
    uint32_t texturesIndex;
    TextureArraySet(RenderDevice* device, uint32_t capacity) {
        builder.begin();
        texturesIndex = builder.addTexture(0, 8192);
        end(device, true, capacity);
    }
};

TEST_F(VulkanResourceTest, BoundlessTextureRangeSamplesThreeTextures) {
    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
    auto sampler = device->createSampler(samplerDesc);
    SampledOutputSet outputSet(device.get(), sampler.get());
    TextureArraySet textureSet(device.get(), 3);
    TextureArraySet layoutOnly(nullptr, 3);
    EXPECT_EQ(layoutOnly.get(), nullptr);

    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(outputSet.getDesc());
    layoutBuilder.addDescriptorSet(layoutOnly.getDesc());
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());
    auto computeShader = shader("texture_array.comp");
    auto pipeline = device->createComputePipeline({layout.get(), computeShader.get(), nullptr, 0});

    const uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}; // red, green, blue as RGBA8 little-endian
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(sizeof(colours)));
    memcpy(upload->map(0, nullptr), colours, sizeof(colours));
    upload->unmap(0, nullptr);
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<RenderTextureBarrier> toCopy;
    std::vector<RenderTextureBarrier> toRead;
    for (int i = 0; i < 3; i++) {
        textures.push_back(device->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, RenderFormat::R8G8B8A8_UNORM)));
        toCopy.push_back({textures.back().get(), RenderTextureLayout::COPY_DEST});
        toRead.push_back({textures.back().get(), RenderTextureLayout::SHADER_READ});
    }
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(sizeof(colours), RenderBufferFlag::STORAGE));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(sizeof(colours)));
    outputSet.setBuffer(outputSet.outputIndex, output.get());
    for (uint32_t i = 0; i < 3; i++) {
        textureSet.setTexture(textureSet.texturesIndex + i, textures[i].get(), RenderTextureLayout::SHADER_READ);
    }

    list->begin();
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy.data(), 3);
    for (uint32_t i = 0; i < 3; i++) {
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(textures[i].get()),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 1, 4 * i));
    }
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead.data(), 3);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(outputSet.get(), 0);
    list->setComputeDescriptorSet(textureSet.get(), 1);
    list->dispatch(1, 1, 1);
    RenderBufferBarrier outputBarrier = {output.get(), 2};
    list->barriers(RenderBarrierStage::COPY, &outputBarrier, 1, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
    RenderBufferBarrier readbackBarrier = {readback.get(), 1};
    list->barriers(RenderBarrierStage::COPY, &readbackBarrier, 1, nullptr, 0);
    list->end();
    submitAndWait();

    const auto* sampled = static_cast<const uint32_t*>(readback->map(0, nullptr));
    ASSERT_NE(sampled, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sampled[i], colours[i]) << "texture " << i;
    }
    readback->unmap(0, nullptr);
}

TEST_F(VulkanResourceTest, GraphicsPipelinesOfSeveralShapes) {
    auto vertex = shader("fullscreen.vert");
    auto pixel = shader("push_colour.frag");
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device.get());

    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertex.get();
    desc.pixelShader = pixel.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetBlend[0].blendEnabled = true;
    desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
    desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
    desc.renderTargetBlend[0].blendOp = RenderBlendOperation::REV_SUBTRACT;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.dynamicDepthBiasEnabled = true;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    desc.cullMode = RenderCullMode::FRONT;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    auto withDepth = device->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(withDepth.get())->vk, VK_NULL_HANDLE);
    withDepth->setName("with depth");

    RenderGraphicsPipelineDesc depthOnly = desc;
    depthOnly.renderTargetCount = 0;
    depthOnly.pixelShader = nullptr;
    depthOnly.dynamicDepthBiasEnabled = false;
    depthOnly.slopeScaledDepthBias = 0.5f;
    auto depthPipeline = device->createGraphicsPipeline(depthOnly);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(depthPipeline.get())->vk, VK_NULL_HANDLE);

    RenderGraphicsPipelineDesc locations = desc;
    locations.multisampling.sampleLocationsEnabled = true;
    locations.multisampling.sampleCount = 4;
    EXPECT_EQ(invalidArgumentText([&] { device->createGraphicsPipeline(locations); }),
              "Unsupported programmable sample count")
        << "this device cannot program sample locations";
}

} // namespace
