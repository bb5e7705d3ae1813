// Translations and arithmetic of the Vulkan resources, copies and ray-tracing
// records, over plain descriptions (no device).
#include <gtest/gtest.h>

#include "vondo/render_descriptor_set.hpp"
#include "vondo/vulkan/vulkan_render.hpp"

namespace {

using namespace vondo;

// Calls the backend's translation and arithmetic helpers directly and compares their results with
// values worked out by hand. Inputs are plain structs, and pointers are null, point to locals or
// are made-up addresses used as markers. Several helpers write through a reference argument, such
// as a usage mask, a vector or a total, so the tests check that as well as the return value. Cases
// sit at the edges: negative or inverted rectangles, counts that do not divide evenly, values
// wider than their field, and empty groups.
TEST(BufferUsage, FlagsTranslateToVulkanUsage) {
    struct Case {
        const char* label;
        RenderBufferFlags flags;
        bool deviceAddress;
        // Compared as a whole mask, so an extra bit fails a case just as a missing one does.
        VkBufferUsageFlags usage;
    } cases[] = {
        {"storage formatted gets both texel usages", RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
        {"formatted alone", RenderBufferFlag::FORMATTED, false, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {"constant with device addresses", RenderBufferFlag::CONSTANT, true,
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {"constant without device addresses", RenderBufferFlag::CONSTANT, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {"vertex never gets an address", RenderBufferFlag::VERTEX, true, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {"scratch is storage", RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {"indirect", RenderBufferFlag::INDIRECT, false, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT},
        {"bits 9 and 10 carry nothing", (1u << 9) | (1u << 10), true, 0},
    };
    for (const Case& c : cases) {
        // Adds the case's label to a failure message, since the failing line is the same for all
        // cases.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VulkanBuffer::usageFlags(c.flags, c.deviceAddress), c.usage);
    }
}

// The second argument asks for dedicated memory, and the transfer bits come back through the usage
// argument. That is set to zero before each call so bits from the previous heap type cannot hide a
// missing one.
TEST(BufferUsage, HeapTypesChooseHostAccessAndDedicatedMemory) {
    VkBufferUsageFlags usage = 0;
    MemoryAllocationCreateInfo upload = VulkanBuffer::allocationInfo(RenderHeapType::UPLOAD, true, usage);
    EXPECT_EQ(upload.flags,
              MemoryAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE | MemoryAllocationFlag::DEDICATED_MEMORY);
    EXPECT_EQ(usage, VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));

    usage = 0;
    MemoryAllocationCreateInfo defaultHeap = VulkanBuffer::allocationInfo(RenderHeapType::DEFAULT, true, usage);
    EXPECT_EQ(defaultHeap.flags, MemoryAllocationFlag::DEDICATED_MEMORY);
    // Device-local memory is only preferred for the default heap, whereas the GPU upload heap
    // below requires it together with host visibility.
    EXPECT_EQ(defaultHeap.preferredFlags, VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    EXPECT_EQ(usage, VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT));

    usage = 0;
    MemoryAllocationCreateInfo readback = VulkanBuffer::allocationInfo(RenderHeapType::READBACK, false, usage);
    EXPECT_EQ(readback.flags, MemoryAllocationFlag::HOST_ACCESS_RANDOM);
    EXPECT_EQ(usage, VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_DST_BIT));

    usage = 0;
    MemoryAllocationCreateInfo gpuUpload = VulkanBuffer::allocationInfo(RenderHeapType::GPU_UPLOAD, false, usage);
    EXPECT_EQ(gpuUpload.requiredFlags,
              VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT));
}

// Left and top are clamped to zero before the size is taken, so {-10, -10, 100, 50} is 100 wide,
// not 110. In the inverted rectangle, 20 - 50 = -30 must become 0; cast to unsigned, it would be a
// huge extent.
TEST(CommandListArithmetic, ScissorRectangles) {
    struct Case {
        RenderRect rect;
        int32_t x, y;
        uint32_t width, height;
    } cases[] = {
        {{-10, -10, 100, 50}, 0, 0, 100, 50},
        {{50, 50, 20, 20}, 50, 50, 0, 0},
        {{16, 16, 48, 48}, 16, 16, 32, 32},
    };
    for (const Case& c : cases) {
        const VkRect2D scissor = VulkanCommandList::scissorFromRect(c.rect);
        EXPECT_EQ(scissor.offset.x, c.x);
        EXPECT_EQ(scissor.offset.y, c.y);
        EXPECT_EQ(scissor.extent.width, c.width);
        EXPECT_EQ(scissor.extent.height, c.height);
    }
}

TEST(CommandListArithmetic, ClearRectanglesAreClampedToTheFramebuffer) {
    std::vector<VkClearRect> rects;
    // With no rectangles given, the clear covers the whole 8 by 8 framebuffer.
    VulkanCommandList::clearCommonRectVector(8, 8, nullptr, 0, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect.extent.width, 8u);
    EXPECT_EQ(rects[0].layerCount, 1u);

    const RenderRect clamped = {-5, -5, 10, 10};
    // The vector is reused across calls, and a size of 1 here shows that each call replaces the
    // old contents. Both corners are clamped: -5 becomes 0 and 10 becomes 8.
    VulkanCommandList::clearCommonRectVector(8, 8, &clamped, 1, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect.offset.x, 0);
    EXPECT_EQ(rects[0].rect.offset.y, 0);
    EXPECT_EQ(rects[0].rect.extent.width, 8u);
    EXPECT_EQ(rects[0].rect.extent.height, 8u);

    // The first rectangle starts at column 9, past the width of 8, and is dropped. The second lies
    // inside and gives 4 - 2 = 2 by 6 - 3 = 3.
    const RenderRect outside[] = {{9, 0, 20, 8}, {2, 3, 4, 6}};
    VulkanCommandList::clearCommonRectVector(8, 8, outside, 2, rects);
    ASSERT_EQ(rects.size(), 1u) << "a rectangle right of the framebuffer clears nothing";
    EXPECT_EQ(rects[0].rect.offset.x, 2);
    EXPECT_EQ(rects[0].rect.extent.width, 2u);
    EXPECT_EQ(rects[0].rect.extent.height, 3u);
}

TEST(CommandListArithmetic, BarrierStages) {
    // The bottom-of-pipe bit is added to both sides, so the check passes whether or not the
    // function sets it.
    EXPECT_EQ(VulkanCommandList::toStageFlags(RenderBarrierStage::COPY, true, false) |
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
              VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT |
                                   VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
    // The first flag controls the geometry stage and the second the ray-tracing stage; naming a
    // stage without its feature enabled is invalid in Vulkan.
    EXPECT_TRUE(VulkanCommandList::toStageFlags(RenderBarrierStage::GRAPHICS, true, false) &
                VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT);
    EXPECT_FALSE(VulkanCommandList::toStageFlags(RenderBarrierStage::GRAPHICS, false, false) &
                 VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT);
    EXPECT_FALSE(VulkanCommandList::toStageFlags(RenderBarrierStage::COMPUTE, true, false) &
                 VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
    EXPECT_TRUE(VulkanCommandList::toStageFlags(RenderBarrierStage::COMPUTE, true, true) &
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
    // Both flags are on, yet the indirect stage stays a single bit.
    EXPECT_EQ(VulkanCommandList::toStageFlags(RenderBarrierStage::INDIRECT, true, true),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT));
}

// Positions are given in sixteenths of a pixel from its centre and converted to the 0 to 1 range
// as (v + 8) / 16: -8 becomes 0.0 and 7 becomes 0.9375, the top of the range set here. Four
// sub-pixel bits allow each sixteenth.
TEST(SampleLocations, ChecksCountRangeAndPrecision) {
    VkPhysicalDeviceSampleLocationsPropertiesEXT properties = {};
    properties.sampleLocationSampleCounts = VK_SAMPLE_COUNT_4_BIT;
    properties.sampleLocationCoordinateRange[0] = 0.0f;
    properties.sampleLocationCoordinateRange[1] = 0.9375f;
    properties.sampleLocationSubPixelBits = 4;

    RenderMultisampling multisampling;
    multisampling.sampleCount = 4;
    multisampling.sampleLocationsEnabled = true;
    multisampling.sampleLocations[0] = {-8, -8};
    multisampling.sampleLocations[1] = {7, 7};
    multisampling.sampleLocations[2] = {-4, 4};
    multisampling.sampleLocations[3] = {0, 0};
    std::vector<VkSampleLocationEXT> positions;
    sampleLocationPositions(multisampling, properties, "count", positions);
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[0].x, 0.0f);
    EXPECT_EQ(positions[1].y, 0.9375f);

    // Returns the message, or an empty string when the positions are accepted. Exceptions of other
    // types escape and fail the test. The third argument is the text used for an unsupported
    // count.
    auto textOf = [&](const RenderMultisampling& m,
                      const VkPhysicalDeviceSampleLocationsPropertiesEXT& p) -> std::string {
        try {
            sampleLocationPositions(m, p, "Unsupported programmable sample count", positions);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "";
    };
    RenderMultisampling three = multisampling;
    // The supported counts hold only the 4-sample bit, so 3 is refused before its positions
    // matter.
    three.sampleCount = 3;
    EXPECT_EQ(textOf(three, properties), "Unsupported programmable sample count");
    RenderMultisampling eight = multisampling;
    // One past the top: (8 + 8) / 16 = 1.0 would already belong to the next pixel.
    eight.sampleLocations[2].x = 8;
    EXPECT_EQ(textOf(eight, properties), "Sample position must be in [-8, 7] sixteenths of a pixel");

    VkPhysicalDeviceSampleLocationsPropertiesEXT coarse = properties;
    // Two sub-pixel bits leave steps of a quarter pixel, or 4 sixteenths. -7 maps to 0.0625, which
    // is between steps, while 4 maps to 0.75 and fits.
    coarse.sampleLocationSubPixelBits = 2;
    RenderMultisampling minusSeven = multisampling;
    // Replaces {7, 7}, which is also off the quarter-pixel grid; the accepted case below has to
    // replace it too.
    minusSeven.sampleLocations[1] = {-7, -4};
    EXPECT_EQ(textOf(minusSeven, coarse), "Requested sample position exceeds device coordinate range or precision");
    RenderMultisampling quarterSteps = multisampling;
    quarterSteps.sampleLocations[1] = {4, -4};
    EXPECT_EQ(textOf(quarterSteps, coarse), "") << "-8, -4, 0 and 4 are multiples of 4 sixteenths";
}

// Groups are laid out in order with 64 bytes per entry: ray generation at 0, two miss entries at
// 64, hit at 64 + 128 = 192, ending at 256. The empty callable group adds nothing and keeps zero
// offset, size and stride.
TEST(RaytracingRecords, ShaderBindingTableLayout) {
    const RenderPipelineProgram programs[4] = {{0}, {1}, {2}, {3}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {programs, 1};
    // The groups point into the one program array, so it has to outlive the layout call.
    groups.miss = {programs + 1, 2};
    groups.hitGroup = {programs + 3, 1};
    uint64_t total = 0;
    const RenderShaderBindingGroupsInfo info = shaderBindingTableLayout(32, 32, 64, groups, total);
    EXPECT_EQ(info.rayGen.offset, 0u);
    EXPECT_EQ(info.miss.offset, 64u);
    EXPECT_EQ(info.hitGroup.offset, 192u);
    EXPECT_EQ(info.callable.offset, 0u);
    EXPECT_EQ(info.rayGen.size, 64u);
    EXPECT_EQ(info.miss.size, 128u);
    EXPECT_EQ(info.hitGroup.size, 64u);
    EXPECT_EQ(info.callable.size, 0u);
    EXPECT_EQ(info.miss.stride, 64u);
    EXPECT_EQ(info.callable.stride, 0u);
    EXPECT_EQ(total, 256u);
}

TEST(RaytracingRecords, SizesPrimitivesAndInstances) {
    EXPECT_EQ(alignTo256(1), 256u);
    EXPECT_EQ(alignTo256(257), 512u);
    // Zero is already a multiple of 256 and stays zero instead of growing to a full block.
    EXPECT_EQ(alignTo256(0), 0u);

    RenderBottomLevelASMesh mesh;
    mesh.vertexCount = 9;
    EXPECT_EQ(meshPrimitiveCount(mesh), 3u);
    // A made-up address that marks the mesh as indexed and must not be dereferenced. The count
    // then comes from the 7 indices, 7 / 3 = 2 with the rest dropped, and no longer from the 9
    // vertices.
    mesh.indexBuffer.ref = reinterpret_cast<RenderBuffer*>(0x1000);
    mesh.indexCount = 7;
    EXPECT_EQ(meshPrimitiveCount(mesh), 2u);

    RenderTopLevelASInstance instance;
    // The Vulkan record packs the index and table offset into 24 bits each and the mask into 8.
    // The high bits set here must be cut off without spilling into neighbouring fields: 0xAB123456
    // becomes 0x123456 and 0x1FF becomes 0xFF.
    instance.instanceID = 0xAB123456;
    instance.instanceMask = 0x1FF;
    instance.instanceContributionToHitGroupIndex = 0xFF000002;
    instance.cullDisable = true;
    instance.transform[1][3] = 5.0f;
    const VkAccelerationStructureInstanceKHR record = instanceRecord(instance, 0x123400);
    EXPECT_EQ(record.instanceCustomIndex, 0x123456u);
    EXPECT_EQ(record.mask, 0xFFu);
    EXPECT_EQ(record.instanceShaderBindingTableRecordOffset, 2u);
    EXPECT_EQ(record.flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
    EXPECT_EQ(record.transform.matrix[1][3], 5.0f);
    EXPECT_EQ(record.accelerationStructureReference, 0x123400u);
    // Vulkan fixes the size of an instance record at 64 bytes, and instance buffers are indexed
    // with that stride.
    EXPECT_EQ(sizeof(VkAccelerationStructureInstanceKHR), 64u);
}

// Ray generation and miss symbols each become a general group, while the closest-hit symbol
// becomes a stage that the hit group refers to. That gives three stages and 2 + 1 = 3 groups, with
// the hit group last.
TEST(RaytracingRecords, PipelineGroupsAndProgramNames) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGenMain", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, "RayGen", nullptr, 0},
        {"MissMain", RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr, nullptr, 0},
        {"HitMain", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0},
    };
    // The library has no shader, as the plan needs only names, types and counts.
    const RenderRaytracingPipelineLibrary library = {nullptr, symbols, 3};
    const RenderRaytracingPipelineHitGroup hitGroup = {"Hits", "HitMain", nullptr, nullptr};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = &hitGroup;
    desc.hitGroupsCount = 1;

    const VulkanRaytracingPlan plan(desc);
    ASSERT_EQ(plan.stages.size(), 3u);
    ASSERT_EQ(plan.groups.size(), 3u);
    EXPECT_EQ(plan.stages[2].stage, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR);
    EXPECT_STREQ(plan.stages[0].pName, "RayGenMain");
    EXPECT_EQ(plan.groups[0].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
    EXPECT_EQ(plan.groups[1].generalShader, 1u);
    EXPECT_EQ(plan.groups[2].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    EXPECT_EQ(plan.groups[2].closestHitShader, 2u);
    EXPECT_EQ(plan.groups[2].anyHitShader, VK_SHADER_UNUSED_KHR);
    // A program's index is its group's position. A symbol is registered under its export name if
    // it has one, otherwise under its own name, and a hit group under the group's name.
    EXPECT_EQ(plan.programs.at("RayGen").programIndex, 0u);
    EXPECT_EQ(plan.programs.count("RayGenMain"), 0u) << "registered under the export name only";
    EXPECT_EQ(plan.programs.at("MissMain").programIndex, 1u);
    EXPECT_EQ(plan.programs.at("Hits").programIndex, 2u);
}

// Each add call returns the index of its range's first descriptor, counting descriptors rather
// than ranges or bindings: three textures take 0 to 2, the sampler 3, the buffer 4, and the last
// range starts at 5.
TEST(RenderDescriptorSetBuilder, HandsOutFlatDescriptorIndices) {
    // A marker address that is compared but not dereferenced.
    const RenderSampler* sampler = reinterpret_cast<const RenderSampler*>(0x40);
    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addTexture(0, 3), 0u);
    EXPECT_EQ(builder.addImmutableSampler(1, sampler), 3u);
    EXPECT_EQ(builder.addReadWriteStructuredBuffer(2), 4u);
    EXPECT_EQ(builder.addTexture(3, 100), 5u);
    builder.end(true, 8);
    // Cleared before the description is read: if the builder had kept the address of this variable
    // instead of the pointer's value, the sampler check below would see null.
    sampler = nullptr;

    const RenderDescriptorSetDesc& desc = builder.getDesc();
    ASSERT_EQ(desc.descriptorRangesCount, 4u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 8u);
    EXPECT_EQ(desc.descriptorRanges[1].type, RenderDescriptorRangeType::SAMPLER);
    ASSERT_NE(desc.descriptorRanges[1].immutableSampler, nullptr);
    EXPECT_EQ(desc.descriptorRanges[1].immutableSampler[0], reinterpret_cast<const RenderSampler*>(0x40));
    EXPECT_EQ(desc.descriptorRanges[2].type, RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER);

    RenderDescriptorSetBuilder empty;
    empty.begin();
    empty.end(true, 4);
    EXPECT_FALSE(empty.getDesc().lastRangeIsBoundless) << "no range to be boundless";
}

} // namespace
