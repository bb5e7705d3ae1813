// Ray-tracing pipelines, acceleration structures and shader binding tables.
// Every driver entry point here exists only on devices with ray tracing; on
// other devices the operations report that and call nothing.
#include <cstdio>
#include <cstring>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Both arrays are per-thread scratch, resized at the start of each use. The first must match the
// geometry array entry for entry, and the second holds shader group handles packed end to end.
thread_local std::vector<uint32_t> geometryPrimitiveCounts;
thread_local std::vector<uint8_t> groupHandles;

// Gate called before the ray-tracing driver functions. It prints the operation's name and returns
// false when the device lacks the capability, and callers then return early without an exception.
bool requireRaytracing(const VulkanDevice* device, const char* operation) {
    if (device->capabilities.raytracing) {
        return true;
    }
    fprintf(stderr, "%s needs a device with ray tracing.\n", operation);
    return false;
}

// A symbol type outside the listed ones yields 0, which is no valid stage, so a new type needs its
// own case here.
VkShaderStageFlagBits symbolStage(RenderRaytracingPipelineLibrarySymbolType type) {
    switch (type) {
    case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::MISS: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::CALLABLE: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return VkShaderStageFlagBits(0);
    }
}

// Vulkan does not allow both preferences in one build, and both are passed on as given, so callers
// should set at most one. With neither set the driver uses its default balance.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild)
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace)
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    return flags;
}

} // namespace

// Rounds up to a multiple of 256, so 300 becomes 512 and 256 stays as it is. Vulkan requires
// acceleration structures to start at such offsets in their buffer, so sizes rounded this way can
// be packed one after another.
uint64_t alignTo256(uint64_t size) { return alignUp(size, 256); }

// Counts triangles from the indices when there is an index buffer and from the vertices otherwise.
// Integer division drops an incomplete last triangle: 10 indices give 3.
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh) {
    return (mesh.indexBuffer.ref != nullptr) ? mesh.indexCount / 3 : mesh.vertexCount / 3;
}

// Packs one instance into the 64-byte layout that the GPU reads. The custom index and the table
// offset are 24-bit fields and the mask is 8 bits, so higher bits are cut off: an instanceID of
// 0x1000005 is stored as 5.
VkAccelerationStructureInstanceKHR instanceRecord(const RenderTopLevelASInstance& instance,
                                                  uint64_t bottomLevelAddress) {
    VkAccelerationStructureInstanceKHR record = {};
    // Copies 48 bytes, a matrix of 3 rows by 4 columns in row order, so instance.transform must
    // already have that layout.
    memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
    record.instanceCustomIndex = instance.instanceID & 0xFFFFFFu;
    record.mask = instance.instanceMask & 0xFFu;
    record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFFu;
    record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
    record.accelerationStructureReference = bottomLevelAddress;
    return record;
}

// Places the four kinds of record one after another in a fixed order: ray generation, miss, hit,
// callable. With 32-byte handles, a handle alignment of 32 and a base alignment of 64, the stride
// is 64. Counts of 1, 2, 3 and 0 then give sizes of 64, 128, 192 and 0 at offsets 0, 64 and 192,
// and the total of 384 is rounded up to 512.
RenderShaderBindingGroupsInfo shaderBindingTableLayout(uint32_t handleSize, uint32_t handleAlignment,
                                                       uint32_t baseAlignment, const RenderShaderBindingGroups& groups,
                                                       uint64_t& totalSize) {
    // Rounding the stride to the base alignment, not just to the handle alignment, keeps each
    // region's start aligned, because the offsets are sums of whole strides.
    const uint64_t stride = alignUp(alignUp(handleSize, handleAlignment), baseAlignment);
    const RenderShaderBindingGroup* kinds[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupsInfo info;
    RenderShaderBindingGroupInfo* infos[4] = {&info.rayGen, &info.miss, &info.hitGroup, &info.callable};
    uint64_t offset = 0;
    for (int i = 0; i < 4; i++) {
        const uint32_t count = kinds[i]->count;
        infos[i]->size = count * stride;
        // A kind with no records gets zero for size, stride and offset, and it does not move the
        // regions after it.
        infos[i]->stride = (count > 0) ? uint32_t(stride) : 0;
        infos[i]->offset = (count > 0) ? offset : 0;
        infos[i]->startIndex = 0;
        offset += infos[i]->size;
    }
    totalSize = alignTo256(offset);
    return info;
}

// Flattens the libraries into the stage and group arrays that pipeline creation needs. Two
// numberings are in play: stageIndices maps names to stages while programs maps names to groups.
// For a library with a ray generation, a miss and a closest-hit symbol plus one hit group, the
// stages are 0, 1 and 2, and the groups are 0 for ray generation, 1 for miss and 2 for the hit
// group.
VulkanRaytracingPlan::VulkanRaytracingPlan(const RenderRaytracingPipelineDesc& desc) {
    // Size every array first so that the pointers handed to the driver stay put.
    size_t symbolCount = 0;
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        symbolCount += desc.libraries[i].symbolsCount;
    }
    stages.reserve(symbolCount);
    specializations.reserve(symbolCount);
    // This is an upper bound, since a symbol adds at most one group and each hit group adds
    // exactly one.
    groups.reserve(symbolCount + desc.hitGroupsCount);

    std::unordered_map<std::string, uint32_t> stageIndices;
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[i];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[j];
            // The export name, when given, is the key for later lookups, while the import name
            // remains the entry point in the shader module. A symbol without an export name must
            // therefore have an import name. If two symbols share a key, the later one replaces
            // the earlier in the maps.
            const std::string name = (symbol.exportName != nullptr) ? symbol.exportName : symbol.importName;
            const uint32_t stageIndex = uint32_t(stages.size());
            // Ray generation and miss shaders each form a general group of their own here. Hit
            // shaders only become stages at this point and are combined by name in the hit group
            // loop below.
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group = {};
                group.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
                group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
                group.generalShader = stageIndex;
                group.closestHitShader = VK_SHADER_UNUSED_KHR;
                group.anyHitShader = VK_SHADER_UNUSED_KHR;
                group.intersectionShader = VK_SHADER_UNUSED_KHR;
                // The index is taken before the push, so it is the position the new group is about
                // to occupy.
                programs[name] = RenderPipelineProgram{uint32_t(groups.size())};
                groups.push_back(group);
            }
            const VkSpecializationInfo* specialization = nullptr;
            if (symbol.specConstantsCount > 0) {
                // The plan owns these objects because the stage keeps a raw pointer to the data,
                // which must last until the pipeline has been created.
                specializations.push_back(
                    std::make_unique<VulkanSpecialization>(symbol.specConstants, symbol.specConstantsCount));
                specialization = specializations.back()->get();
            }
            VkPipelineShaderStageCreateInfo stage = {};
            stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stage.stage = symbolStage(symbol.type);
            stage.module = (shader != nullptr) ? shader->vk : VK_NULL_HANDLE;
            // Points at the caller's string without copying it, so the description must outlive
            // the use of this plan.
            stage.pName = symbol.importName;
            stage.pSpecializationInfo = specialization;
            stages.push_back(stage);
            stageIndices[name] = stageIndex;
        }
    }

    // Turns a shader name into its stage index. A null name and a name that no library exported
    // both give VK_SHADER_UNUSED_KHR, and nothing is printed for the second case.
    auto stageOf = [&stageIndices](const char* name) {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        const auto it = stageIndices.find(name);
        return (it != stageIndices.end()) ? it->second : VK_SHADER_UNUSED_KHR;
    };
    // Runs after all libraries have been read, so a hit group may combine shaders from different
    // libraries. Its groups follow the general ones, and its name goes into the same programs map,
    // where it would replace a symbol of equal name.
    for (uint32_t i = 0; i < desc.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[i];
        VkRayTracingShaderGroupCreateInfoKHR group = {};
        group.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        programs[hitGroup.name] = RenderPipelineProgram{uint32_t(groups.size())};
        groups.push_back(group);
    }
}

// The plan is built before the capability check, so the program names and the descriptor set count
// are filled in even on a device without ray tracing. The plan must stay alive through the create
// call, as pipelineInfo points into its arrays.
VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
        : VulkanPipeline(device, Type::Raytracing) {
    VulkanRaytracingPlan plan(desc);
    nameProgramMap = plan.programs;
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    descriptorSetCount = (layout != nullptr) ? uint32_t(layout->descriptorSetLayouts.size()) : 0;
    if (!requireRaytracing(device, "vkCreateRayTracingPipelinesKHR")) {
        return;
    }

    VkRayTracingPipelineCreateInfoKHR pipelineInfo = {};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
    pipelineInfo.stageCount = uint32_t(plan.stages.size());
    pipelineInfo.pStages = plan.stages.data();
    pipelineInfo.groupCount = uint32_t(plan.groups.size());
    pipelineInfo.pGroups = plan.groups.data();
    pipelineInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    pipelineInfo.layout = (layout != nullptr) ? layout->vk : VK_NULL_HANDLE;
    // The two null handles stand for no deferred operation and no pipeline cache; without a
    // deferred operation the driver finishes creation inside this call.
    const VkResult result =
        vkCreateRayTracingPipelinesKHR(device->device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateRayTracingPipelinesKHR failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    // Set only after success. setShaderBindingTableInfo relies on it to know how many handles to
    // fetch.
    groupCount = uint32_t(plan.groups.size());
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, vk, nullptr);
    }
}

void VulkanRaytracingPipeline::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_PIPELINE, uint64_t(vk), name);
}

// Returns the group index recorded by the plan. An unknown name gives index 0, which is also the
// index of the first group, so the result cannot be used to test whether a name exists.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto it = nameProgramMap.find(name);
    return (it != nameProgramMap.end()) ? it->second : RenderPipelineProgram{0};
}

// Creates the structure inside a range of a buffer supplied by the caller, which must outlive it.
// Creation only reserves the place; the contents come from a later build. The size is expected to
// cover what the build info methods report, and Vulkan wants the offset to be a multiple of 256.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
        : device(device), type(desc.type) {
    if (!requireRaytracing(device, "vkCreateAccelerationStructureKHR")) {
        return;
    }
    VkAccelerationStructureCreateInfoKHR createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    createInfo.buffer =
        (desc.buffer.ref != nullptr) ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    createInfo.offset = desc.buffer.offset;
    createInfo.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default: createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR; break;
    }
    const VkResult result = vkCreateAccelerationStructureKHR(device->device, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateAccelerationStructureKHR failed with error code 0x%X.\n", uint32_t(result));
    }
}

// Destroys the structure alone; the buffer holding its memory is not released here.
VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->device, vk, nullptr);
    }
}

// The object is returned even when creation failed, unlike createComputePipeline, which throws.
// Callers must look at its handle to tell. The second pipeline argument is ignored, and
// createAccelerationStructure likewise returns its object without a check.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

// Describes each mesh as a triangle geometry, asks the driver how much memory a build would take
// and stores the answers in buildInfo. Nothing is built here. Without ray tracing buildInfo is
// left as it was, so its sizes are meaningful only on a capable device.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing(this, "vkGetAccelerationStructureBuildSizesKHR")) {
        return;
    }
    geometryPrimitiveCounts.resize(meshCount);
    // The geometry array lives in the bytes of buildInfo rather than in a local, so the
    // descriptions remain available with it after this call.
    buildInfo.buildData.resize(size_t(meshCount) * sizeof(VkAccelerationStructureGeometryKHR));
    auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    uint32_t primitiveTotal = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        VkAccelerationStructureGeometryKHR geometry = {};
        geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // The first flag makes the driver call an any-hit shader at most once for each primitive a
        // ray meets. Opaque meshes add a flag that skips any-hit shaders by default.
        geometry.flags =
            VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR | (mesh.isOpaque ? VK_GEOMETRY_OPAQUE_BIT_KHR : 0);
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVk(mesh.vertexFormat);
        triangles.vertexStride = mesh.vertexStride;
        triangles.maxVertex = mesh.vertexCount - 1;
        // Without a vertex buffer the address stays zero from the initialisation. The size query
        // does not read vertex or index memory, so this does not affect its answer.
        if (mesh.vertexBuffer.ref != nullptr) {
            triangles.vertexData.deviceAddress = mesh.vertexBuffer.ref->getDeviceAddress() + mesh.vertexBuffer.offset;
        }
        if (mesh.indexBuffer.ref != nullptr) {
            switch (mesh.indexFormat) {
            case RenderFormat::R32_UINT: triangles.indexType = VK_INDEX_TYPE_UINT32; break;
            case RenderFormat::R16_UINT: triangles.indexType = VK_INDEX_TYPE_UINT16; break;
            case RenderFormat::R8_UINT: triangles.indexType = VK_INDEX_TYPE_UINT8_EXT; break;
            default: triangles.indexType = VK_INDEX_TYPE_MAX_ENUM; break;
            }
            triangles.indexData.deviceAddress = mesh.indexBuffer.ref->getDeviceAddress() + mesh.indexBuffer.offset;
        } else {
            // Tells the driver to take vertices in sequence, three to a triangle, which matches
            // how meshPrimitiveCount counts meshes without an index buffer.
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
        }
        geometries[i] = geometry;
        // Stored at the same position as the geometry, because the driver pairs the two arrays by
        // index when it computes sizes.
        geometryPrimitiveCounts[i] = meshPrimitiveCount(mesh);
        primitiveTotal += geometryPrimitiveCounts[i];
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            geometryPrimitiveCounts.data(), &sizes);

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveTotal;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // The driver's raw sizes are rounded up before being handed out; a scratch size of 1000 bytes
    // is reported as 1024.
    buildInfo.scratchSize = alignTo256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = alignTo256(sizes.accelerationStructureSize);
}

// Writes the instance records into buildInfo and asks the driver for the memory needed to build
// over them. The records are plain bytes in instancesBufferData, which must reach a GPU buffer
// before a build can read them. As with the bottom level, buildInfo is untouched on a device
// without ray tracing.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (!requireRaytracing(this, "vkGetAccelerationStructureBuildSizesKHR")) {
        return;
    }
    buildInfo.instancesBufferData.assign(size_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR), 0);
    auto* records = reinterpret_cast<VkAccelerationStructureInstanceKHR*>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        // The reference is the bottom-level structure's buffer address plus its offset. A missing
        // one gives 0, which Vulkan treats as an inactive instance that rays never hit, so the
        // other instances keep their positions.
        const uint64_t address = (instance.bottomLevelAS.ref != nullptr)
                                     ? instance.bottomLevelAS.ref->getDeviceAddress() + instance.bottomLevelAS.offset
                                     : 0;
        records[i] = instanceRecord(instance, address);
    }

    // A top level has exactly one geometry holding all instances, and instanceCount serves as its
    // primitive count in the query below. The instance data address stays zero, since only sizes
    // are requested.
    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The records are laid out back to back in the buffer, not reached through a list of pointers.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);

    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignTo256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = alignTo256(sizes.accelerationStructureSize);
}

// Fetches the handles of all groups in the pipeline, lays out the table and copies each requested
// handle to its record. The pipeline must be a successfully created ray-tracing pipeline. If the
// handle fetch fails, the error is printed and tableInfo keeps its earlier contents. The
// descriptor set arguments are not used.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet**, uint32_t) {
    if (!requireRaytracing(this, "vkGetRayTracingShaderGroupHandlesKHR")) {
        return;
    }
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    const uint32_t groupCount = raytracingPipeline->groupCount;
    // Handles arrive without padding, so group n starts at n times handleSize; the alignment
    // needed in the table is added only when copying.
    groupHandles.resize(size_t(handleSize) * groupCount);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(device, raytracingPipeline->vk, 0, groupCount,
                                                                 groupHandles.size(), groupHandles.data());
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0x%X.\n", uint32_t(result));
        return;
    }

    uint64_t totalSize = 0;
    tableInfo.groups = shaderBindingTableLayout(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                                rtPipelineProperties.shaderGroupBaseAlignment, groups, totalSize);
    // Clearing first makes the resize write zeros over the whole buffer, so no bytes of an earlier
    // table survive in the padding between records.
    tableInfo.tableBufferData.clear();
    tableInfo.tableBufferData.resize(totalSize, 0);
    // Both arrays must list the kinds in the same order as shaderBindingTableLayout, because index
    // i pairs the programs of a kind with its region.
    const RenderShaderBindingGroup* kinds[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    const RenderShaderBindingGroupInfo* infos[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                    &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    for (int i = 0; i < 4; i++) {
        for (uint32_t j = 0; j < kinds[i]->count; j++) {
            // This is a group index as returned by getProgram and must be below groupCount, since
            // it selects the source handle directly.
            const uint32_t programIndex = kinds[i]->programs[j].programIndex;
            // With a stride of 64, a miss region at offset 64 and 32-byte handles, record 1 for
            // program 2 copies bytes 64 to 95 of the handles to byte 128 of the table.
            memcpy(tableInfo.tableBufferData.data() + infos[i]->offset + uint64_t(j) * infos[i]->stride,
                   groupHandles.data() + size_t(programIndex) * handleSize, handleSize);
        }
    }
}

} // namespace vondo
