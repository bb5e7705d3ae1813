#include "recording_device.hpp"

#include <stdexcept>

#include "xelu/shaders/shader_module.hpp"

namespace XELU::testing {

namespace {

class StandInShader : public vondo::RenderShader {
public:
    void setName(const std::string&) override {}
};

class StandInSampler : public vondo::RenderSampler {};
class StandInLayout : public vondo::RenderPipelineLayout {};

// Has no state of its own; what a test wants to know about a pipeline is found through its address
// in pipelineIndex.
class StandInPipeline : public vondo::RenderPipeline {
public:
    void setName(const std::string&) override {}
    vondo::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Being [[noreturn]] lets the overrides below that have a return type end with this call and no
// return statement.
[[noreturn]] void notUsed(const char* what) {
    throw std::logic_error(std::string("RecordingDevice: ") + what + " is not used by the shader library");
}

} // namespace

RecordingDevice::RecordingDevice() { description.name = "recording device"; }

// Returns "?" for a pointer this device never handed out, null included. A shader created from
// words that match no embedded module gives an empty name instead.
std::string RecordingDevice::moduleName(const vondo::RenderShader* shader) const {
    const auto found = shaderModules.find(shader);
    return found == shaderModules.end() ? "?" : found->second;
}

std::unique_ptr<vondo::RenderDescriptorSet>
RecordingDevice::createDescriptorSet(const vondo::RenderDescriptorSetDesc&) {
    notUsed("createDescriptorSet");
}

std::unique_ptr<vondo::RenderShader> RecordingDevice::createShader(const void* data, uint64_t size,
                                                                   const char* entryPointName,
                                                                   vondo::RenderShaderFormat format) {
    RecordedShader record{data, size, entryPointName != nullptr ? entryPointName : "", format, ""};
    // Modules are recognised by the address of their words, not by content, so a copy of the same
    // words is recorded with an empty module name.
    for (const ShaderModule* module : embeddedShaderModules()) {
        if (module->words == data) {
            record.module = module->name;
        }
    }
    shaders.push_back(record);
    // The request is recorded before the refusal, so a refused shader still counts and appears in
    // the list. Counting starts at 1: a value of 3 refuses the third call, and 0 refuses none.
    if (int(shaders.size()) == refuseShader) {
        return nullptr;
    }
    auto shader = std::make_unique<StandInShader>();
    // The key is a plain address and the caller owns the shader. If a later shader reuses the
    // address of a destroyed one, this assignment replaces the old name.
    shaderModules[shader.get()] = record.module;
    return shader;
}

std::unique_ptr<vondo::RenderSampler> RecordingDevice::createSampler(const vondo::RenderSamplerDesc& desc) {
    samplers.push_back(desc);
    if (int(samplers.size()) == refuseSampler) {
        // The null entry keeps samplerObjects in step with samplers, so one index finds both the
        // description and the object.
        samplerObjects.push_back(nullptr);
        return nullptr;
    }
    auto sampler = std::make_unique<StandInSampler>();
    samplerObjects.push_back(sampler.get());
    return sampler;
}

std::unique_ptr<vondo::RenderPipelineLayout>
RecordingDevice::createPipelineLayout(const vondo::RenderPipelineLayoutDesc& desc) {
    // Needs its own counter because a refused layout leaves no record; the size of `layouts` would
    // not count that call.
    layoutCalls++;
    if (layoutCalls == refuseLayout) {
        return nullptr;
    }
    RecordedLayout record;
    // The description only points at the caller's arrays, so the push ranges, and the descriptor
    // ranges below, are copied to remain readable after the call.
    record.pushRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const vondo::RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        std::vector<RecordedRange> ranges;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const vondo::RenderDescriptorRange& range = set.descriptorRanges[r];
            // Only the first immutable sampler of a range is kept, even if the range has a larger
            // count; null means that it has none.
            ranges.push_back({range.type, range.count, range.binding,
                              range.immutableSampler != nullptr ? range.immutableSampler[0] : nullptr});
        }
        record.sets.push_back(ranges);
    }
    auto layout = std::make_unique<StandInLayout>();
    layouts[layout.get()] = record;
    return layout;
}

std::unique_ptr<vondo::RenderPipeline>
RecordingDevice::createComputePipeline(const vondo::RenderComputePipelineDesc& desc) {
    RecordedPipeline record;
    record.compute = true;
    record.layout = desc.pipelineLayout;
    record.computeModule = moduleName(desc.computeShader);
    auto pipeline = std::make_unique<StandInPipeline>();
    // The index is taken before the push_back, when the size still equals the position the new
    // record will get. Swapping the two lines would make each index one too high.
    pipelineIndex[pipeline.get()] = pipelines.size();
    pipelines.push_back(record);
    return pipeline;
}

std::unique_ptr<vondo::RenderPipeline>
RecordingDevice::createGraphicsPipeline(const vondo::RenderGraphicsPipelineDesc& desc) {
    RecordedPipeline record;
    record.layout = desc.pipelineLayout;
    record.vertexModule = moduleName(desc.vertexShader);
    record.pixelModule = moduleName(desc.pixelShader);
    record.graphics = desc;
    // The specialisation constants are copied out as well, because the description refers to them
    // by pointer and count and the caller's arrays may be gone when a test looks at the record.
    record.vertexSpecConstants.assign(desc.vertexSpecConstants,
                                      desc.vertexSpecConstants + desc.vertexSpecConstantsCount);
    record.pixelSpecConstants.assign(desc.pixelSpecConstants, desc.pixelSpecConstants + desc.pixelSpecConstantsCount);
    auto pipeline = std::make_unique<StandInPipeline>();
    pipelineIndex[pipeline.get()] = pipelines.size();
    pipelines.push_back(record);
    return pipeline;
}

std::unique_ptr<vondo::RenderPipeline>
RecordingDevice::createRaytracingPipeline(const vondo::RenderRaytracingPipelineDesc&, const vondo::RenderPipeline*) {
    notUsed("createRaytracingPipeline");
}
std::unique_ptr<vondo::RenderCommandQueue> RecordingDevice::createCommandQueue(vondo::RenderCommandListType) {
    notUsed("createCommandQueue");
}
std::unique_ptr<vondo::RenderBuffer> RecordingDevice::createBuffer(const vondo::RenderBufferDesc&) {
    notUsed("createBuffer");
}
std::unique_ptr<vondo::RenderTexture> RecordingDevice::createTexture(const vondo::RenderTextureDesc&) {
    notUsed("createTexture");
}
std::unique_ptr<vondo::RenderAccelerationStructure>
RecordingDevice::createAccelerationStructure(const vondo::RenderAccelerationStructureDesc&) {
    notUsed("createAccelerationStructure");
}
std::unique_ptr<vondo::RenderPool> RecordingDevice::createPool(const vondo::RenderPoolDesc&) { notUsed("createPool"); }
std::unique_ptr<vondo::RenderCommandFence> RecordingDevice::createCommandFence() { notUsed("createCommandFence"); }
std::unique_ptr<vondo::RenderCommandSemaphore> RecordingDevice::createCommandSemaphore() {
    notUsed("createCommandSemaphore");
}
std::unique_ptr<vondo::RenderFramebuffer> RecordingDevice::createFramebuffer(const vondo::RenderFramebufferDesc&) {
    notUsed("createFramebuffer");
}
std::unique_ptr<vondo::RenderQueryPool> RecordingDevice::createQueryPool(uint32_t) { notUsed("createQueryPool"); }
void RecordingDevice::setBottomLevelASBuildInfo(vondo::RenderBottomLevelASBuildInfo&,
                                                const vondo::RenderBottomLevelASMesh*, uint32_t, bool, bool) {
    notUsed("setBottomLevelASBuildInfo");
}
void RecordingDevice::setTopLevelASBuildInfo(vondo::RenderTopLevelASBuildInfo&, const vondo::RenderTopLevelASInstance*,
                                             uint32_t, bool, bool) {
    notUsed("setTopLevelASBuildInfo");
}
void RecordingDevice::setShaderBindingTableInfo(vondo::RenderShaderBindingTableInfo&,
                                                const vondo::RenderShaderBindingGroups&, const vondo::RenderPipeline*,
                                                vondo::RenderDescriptorSet**, uint32_t) {
    notUsed("setShaderBindingTableInfo");
}

} // namespace XELU::testing
