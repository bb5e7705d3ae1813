// A render device that creates no GPU objects: it hands back stand-ins and
// records what it was asked for (shader code, samplers, layouts, pipelines),
// and can refuse one chosen shader module, sampler or layout by returning
// null, as the render API does when the driver creates nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU::testing {

// Lets tests run shader and pipeline setup without a GPU and then inspect what was asked for. A
// test creates the interface with a shader format, gets a recording device from it and passes both
// to the code being tested. The device's public vectors and maps are the log, and objects are tied
// together by address: a pipeline record holds its layout's pointer, which is the key into the
// layout map. Refusal numbers have to be set before the calls they aim at. Reading the log back
// needs the concrete device type, because the interface returns the base type.
struct RecordedShader {
    // Borrowed pointer: the record does not keep the bytes alive, so it is good for comparing
    // addresses once the owner has gone.
    const void* data = nullptr;
    uint64_t size = 0;
    std::string entryPoint;
    vondo::RenderShaderFormat format = vondo::RenderShaderFormat::UNKNOWN;
    std::string module; // the embedded module whose words were passed, "" for none
};

// One binding range held by value. The sampler stays a raw pointer, to be compared with the
// entries of samplerObjects.
struct RecordedRange {
    vondo::RenderDescriptorRangeType type = vondo::RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    const vondo::RenderSampler* sampler = nullptr;
};

// Both vectors own their elements, so the ranges can still be read after the description passed to
// the device has gone out of scope.
struct RecordedLayout {
    std::vector<vondo::RenderPushConstantRange> pushRanges;
    std::vector<std::vector<RecordedRange>> sets;
};

struct RecordedPipeline {
    bool compute = false;
    // Key into RecordingDevice::layouts, which leads from a pipeline to the push ranges and sets
    // it was built with.
    const vondo::RenderPipelineLayout* layout = nullptr;
    std::string computeModule;
    std::string vertexModule;
    std::string pixelModule;
    vondo::RenderGraphicsPipelineDesc graphics; // its pointers are not kept valid
    // Held by value, unlike the arrays that the graphics description points to, so these stay
    // readable for as long as the record exists.
    std::vector<vondo::RenderSpecConstant> vertexSpecConstants;
    std::vector<vondo::RenderSpecConstant> pixelSpecConstants;
};

class RecordingDevice : public vondo::RenderDevice {
public:
    RecordingDevice();

    // 1-based number of the call to refuse; 0 refuses none.
    int refuseShader = 0;
    int refuseSampler = 0;
    int refuseLayout = 0;

    std::vector<RecordedShader> shaders;
    std::vector<vondo::RenderSamplerDesc> samplers;
    // Addresses without ownership. They tell which sampler a recorded range refers to and must not
    // be dereferenced after the sampler is destroyed.
    std::vector<const vondo::RenderSampler*> samplerObjects;
    // The key is an address, so it identifies a layout only while that layout lives; a later
    // object may be given the same address.
    std::map<const vondo::RenderPipelineLayout*, RecordedLayout> layouts;
    std::vector<RecordedPipeline> pipelines;
    // Stores a position and not a pointer, because growing the pipelines vector can move its
    // records while their indices stay the same.
    std::map<const vondo::RenderPipeline*, size_t> pipelineIndex;
    vondo::RenderDeviceCapabilities capabilities;

    // Goes from the object to its index and from there to the record. Both lookups use at(), so an
    // unknown pipeline throws std::out_of_range instead of adding an entry. The reference can
    // dangle once another pipeline is recorded, so fetch it again after further create calls.
    const RecordedPipeline& pipelineOf(const vondo::RenderPipeline* pipeline) const {
        return pipelines.at(pipelineIndex.at(pipeline));
    }

    std::unique_ptr<vondo::RenderDescriptorSet>
    createDescriptorSet(const vondo::RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<vondo::RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                      vondo::RenderShaderFormat format) override;
    std::unique_ptr<vondo::RenderSampler> createSampler(const vondo::RenderSamplerDesc& desc) override;
    std::unique_ptr<vondo::RenderPipeline> createComputePipeline(const vondo::RenderComputePipelineDesc& desc) override;
    std::unique_ptr<vondo::RenderPipeline>
    createGraphicsPipeline(const vondo::RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<vondo::RenderPipeline>
    createRaytracingPipeline(const vondo::RenderRaytracingPipelineDesc& desc,
                             const vondo::RenderPipeline* previousPipeline) override;
    std::unique_ptr<vondo::RenderCommandQueue> createCommandQueue(vondo::RenderCommandListType type) override;
    std::unique_ptr<vondo::RenderBuffer> createBuffer(const vondo::RenderBufferDesc& desc) override;
    std::unique_ptr<vondo::RenderTexture> createTexture(const vondo::RenderTextureDesc& desc) override;
    std::unique_ptr<vondo::RenderAccelerationStructure>
    createAccelerationStructure(const vondo::RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<vondo::RenderPool> createPool(const vondo::RenderPoolDesc& desc) override;
    std::unique_ptr<vondo::RenderPipelineLayout>
    createPipelineLayout(const vondo::RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<vondo::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<vondo::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<vondo::RenderFramebuffer> createFramebuffer(const vondo::RenderFramebufferDesc& desc) override;
    std::unique_ptr<vondo::RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(vondo::RenderBottomLevelASBuildInfo& buildInfo,
                                   const vondo::RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(vondo::RenderTopLevelASBuildInfo& buildInfo,
                                const vondo::RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(vondo::RenderShaderBindingTableInfo& tableInfo,
                                   const vondo::RenderShaderBindingGroups& groups,
                                   const vondo::RenderPipeline* pipeline, vondo::RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    // Refers to the public member, so a test that edits capabilities changes what the next caller
    // reads.
    const vondo::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const vondo::RenderDeviceDescription& getDescription() const override { return description; }
    // A bit mask with the value 5: the bits for 1 and 4 samples are set and those for 2 and 8 are
    // clear, whatever the format.
    uint32_t getSampleCountsSupported(vondo::RenderFormat) const override { return 1 | 4; }
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }

private:
    std::string moduleName(const vondo::RenderShader* shader) const;

    int layoutCalls = 0;

    vondo::RenderDeviceDescription description;
    // Keyed by address like the public maps, and holding names by value, so a name does not depend
    // on the shader object's own storage.
    std::map<const vondo::RenderShader*, std::string> shaderModules;
};

class RecordingInterface : public vondo::RenderInterface {
public:
    // Sets just the shader format; the other capabilities keep their defaults. Code that picks
    // shader binaries by format sees this value through getCapabilities.
    explicit RecordingInterface(vondo::RenderShaderFormat format) { capabilities.shaderFormat = format; }
    // The requested name is ignored. Each call gives a fresh device with an empty log, owned by
    // the caller.
    std::unique_ptr<vondo::RenderDevice> createDevice(const std::string&) override {
        return std::make_unique<RecordingDevice>();
    }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const vondo::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    std::string getLastError() const override { return ""; }

private:
    vondo::RenderInterfaceCapabilities capabilities;
    std::vector<std::string> names;
};

} // namespace XELU::testing
