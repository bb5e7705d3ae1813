/*
 * Builds the general raster pipelines that work for any material because the state words are not
 * compiled in, plus three that blend dither noise. The constructor creates the modules, the layout
 * and the dither pipelines itself, then splits eight state combinations among worker threads.
 * Worker 0 finishes pipeline 0 before the others begin, and the first exception from any worker
 * stops the rest. waitForPipelineCreation joins the workers and rethrows that exception; it has to
 * be called before getPipeline, which reads the array without a lock.
 */
#include "xelu/shaders/raster_shader_uber.hpp"

#include <algorithm>
#include <stdexcept>

#include "xelu/shaders/raster_descriptor_sets.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/shaders/shader_modules.hpp"

namespace XELU {

namespace {

std::unique_ptr<vondo::RenderShader> createModule(vondo::RenderDevice* device, const ShaderModule& module,
                                                  const char* entry) {
    return device->createShader(module.words, module.byteSize(), entry, vondo::RenderShaderFormat::SPIRV);
}

// Noise is added to or subtracted from the colour already in the target. No constants besides the
// texture count are passed, and the same one goes to both stages.
std::unique_ptr<vondo::RenderPipeline>
createDitherPipeline(vondo::RenderDevice* device, const vondo::RenderPipelineLayout* layout,
                     const vondo::RenderShader* vertexShader, const vondo::RenderShader* pixelShader,
                     const vondo::RenderMultisampling& multisampling, bool usesHDR,
                     vondo::RenderBlendOperation operation, const vondo::RenderSpecConstant& textureCount) {
    vondo::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.primitiveTopology = vondo::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = vondo::RenderCullMode::NONE;
    desc.depthClipEnabled = true;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] =
        usesHDR ? vondo::RenderFormat::R16G16B16A16_UNORM : vondo::RenderFormat::R8G8B8A8_UNORM;
    desc.depthTargetFormat = vondo::RenderFormat::D32_FLOAT;
    desc.multisampling = multisampling;
    desc.vertexSpecConstants = &textureCount;
    desc.vertexSpecConstantsCount = 1;
    desc.pixelSpecConstants = &textureCount;
    desc.pixelSpecConstantsCount = 1;
    vondo::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.renderTargetWriteMask = 0xF;
    // With both factors at ONE, ADD gives destination + source and REV_SUBTRACT gives destination
    // - source: 0.5 in the target and 0.1 of noise give 0.6 or 0.4. Results are clamped to the 0
    // to 1 range of the target formats.
    blend.srcBlend = vondo::RenderBlend::ONE;
    blend.dstBlend = vondo::RenderBlend::ONE;
    blend.blendOp = operation;
    // ZERO and ONE leave the stored alpha as it was, so the noise changes colour only.
    blend.srcBlendAlpha = vondo::RenderBlend::ZERO;
    blend.dstBlendAlpha = vondo::RenderBlend::ONE;
    blend.blendOpAlpha = vondo::RenderBlendOperation::ADD;
    return device->createGraphicsPipeline(desc);
}

} // namespace

// The order of the addDescriptorSet calls fixes the set numbers that shaders and binding code rely
// on: 0 is the common set, 1 and 2 are two texture sets of the same shape, 3 is the framebuffer
// set. RasterShaderCache passes this layout to the material pipelines as well, so a change affects
// them too.
std::unique_ptr<vondo::RenderPipelineLayout>
RasterShaderUber::createPipelineLayout(vondo::RenderDevice* device, const ShaderLibrary* shaderLibrary) {
    const FramebufferRendererDescriptorCommonSet commonSet(shaderLibrary->samplerLibrary, false, nullptr);
    // The same function supplies the RasterTextureCountSpecId constant, which keeps the array
    // length in the shaders equal to the one in the layout.
    const uint32_t textureCount = RasterTextureCount(device->getCapabilities());
    vondo::RenderDescriptorSetBuilder textureSet;
    textureSet.begin();
    textureSet.addTexture(0, textureCount);
    textureSet.end(true, textureCount);
    vondo::RenderDescriptorSetBuilder framebufferSet;
    buildRasterFramebufferSet(framebufferSet);

    vondo::RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, 32, vondo::RenderShaderStageFlag::VERTEX | vondo::RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(commonSet.getDesc());
    builder.addDescriptorSet(textureSet.getDesc());
    builder.addDescriptorSet(textureSet.getDesc());
    builder.addDescriptorSet(framebufferSet.getDesc());
    builder.end();
    return builder.create(device);
}

RasterShaderUber::RasterShaderUber(vondo::RenderDevice* device, vondo::RenderShaderFormat shaderFormat,
                                   const vondo::RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                                   uint32_t threadCount) {
    if (shaderFormat != vondo::RenderShaderFormat::SPIRV) {
        // No workers exist in this case, so later joins return at once and getPipeline returns
        // null.
        pipelinesJoined = true;
        return;
    }

    vertexShader = createModule(device, shader_modules::RasterVSDynamic, "VSMain");
    pixelShader = createModule(
        device, (multisampling.sampleCount > 1) ? shader_modules::RasterPSDynamicMS : shader_modules::RasterPSDynamic,
        "PSMain");
    pipelineLayout = createPipelineLayout(device, shaderLibrary);

    const vondo::RenderSpecConstant textureCountConstant{RasterTextureCountSpecId,
                                                         RasterTextureCount(device->getCapabilities())};
    // A request for 0 still gives one worker and 20 gives eight. With eight pipelines to build, no
    // list ends up empty.
    const uint32_t workerCount = std::clamp(threadCount, 1u, 8u);
    pipelineCreations.resize(workerCount);
    for (uint32_t i = 0; i < 8; i++) {
        PipelineCreation creation;
        creation.device = device;
        creation.pipelineLayout = pipelineLayout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        creation.alphaBlend = true;
        creation.culling = false;
        creation.zClamp = true;
        // The bits of i use the weights of pipelineStateIndex: i = 5 gives zCmp and cvgAdd without
        // zUpd, and the index for those is again 1 + 4 = 5. The two must change together.
        creation.zCmp = (i & 1) != 0;
        creation.zUpd = (i & 2) != 0;
        creation.cvgAdd = (i & 4) != 0;
        creation.usesHDR = shaderLibrary->usesHDR;
        creation.vertexSpecConstants = {textureCountConstant};
        creation.pixelSpecConstants = {textureCountConstant};
        creation.multisampling = multisampling;
        // Deals the work out in turn: with three workers, list 0 gets 0, 3 and 6, list 1 gets 1, 4
        // and 7, and list 2 gets 2 and 5. Combination 0 is always first in list 0, which the wait
        // in threadCreatePipelines depends on.
        pipelineCreations[i % workerCount].push_back(std::move(creation));
    }

    const bool usesHDR = shaderLibrary->usesHDR;
    {
        // These modules are needed only until their pipelines exist and are freed at the end of
        // the block. All this runs before any worker starts, so an exception here leaves no thread
        // to join.
        auto add = createModule(device, shader_modules::PostBlendDitherNoiseAddPS, "PSMain");
        auto sub = createModule(device, shader_modules::PostBlendDitherNoiseSubPS, "PSMain");
        auto subNegative = createModule(device, shader_modules::PostBlendDitherNoiseSubNegativePS, "PSMain");
        postBlendDitherNoiseAddPipeline =
            createDitherPipeline(device, pipelineLayout.get(), vertexShader.get(), add.get(), multisampling, usesHDR,
                                 vondo::RenderBlendOperation::ADD, textureCountConstant);
        postBlendDitherNoiseSubPipeline =
            createDitherPipeline(device, pipelineLayout.get(), vertexShader.get(), sub.get(), multisampling, usesHDR,
                                 vondo::RenderBlendOperation::REV_SUBTRACT, textureCountConstant);
        // Uses the same blend operation as the pipeline before it; only the pixel shader differs.
        postBlendDitherNoiseSubNegativePipeline =
            createDitherPipeline(device, pipelineLayout.get(), vertexShader.get(), subNegative.get(), multisampling,
                                 usesHDR, vondo::RenderBlendOperation::REV_SUBTRACT, textureCountConstant);
    }

    try {
        for (uint32_t i = 0; i < workerCount; i++) {
            pipelineThreads.push_back(std::make_unique<std::thread>(&RasterShaderUber::threadCreatePipelines, this, i));
        }
    } catch (...) {
        // If a thread fails to start, those already running still use this object. The destructor
        // does not run for a constructor that throws, and destroying a joinable std::thread
        // terminates the process, so they are joined here first.
        if (!pipelinesJoined) {
            joinPipelineCreation();
        }
        throw;
    }
}

RasterShaderUber::~RasterShaderUber() {
    // Comes first because running workers still write to the pipelines and use the layout released
    // below.
    joinPipelineCreation();
    postBlendDitherNoiseSubNegativePipeline.reset();
    postBlendDitherNoiseSubPipeline.reset();
    postBlendDitherNoiseAddPipeline.reset();
    for (auto& pipeline : pipelines) {
        pipeline.reset();
    }
    pipelineLayout.reset();
}

void RasterShaderUber::threadCreatePipelines(uint32_t listIndex) {
    try {
        if (listIndex != 0) {
            std::unique_lock lock(pipelinesMutex);
            // The exception is part of the condition so that a failure in worker 0 releases the
            // others; pipelines[0] would then stay null and they would wait forever.
            pipelinesCondition.wait(lock, [this] { return (pipelines[0] != nullptr) || pipelinesException; });
            if (pipelinesException) {
                return;
            }
        }
        for (const PipelineCreation& creation : pipelineCreations[listIndex]) {
            {
                std::lock_guard lock(pipelinesMutex);
                // Checked before each pipeline, so after a failure a worker finishes at most the
                // one it is building.
                if (pipelinesException) {
                    return;
                }
            }
            std::unique_ptr<vondo::RenderPipeline> pipeline = RasterShader::createPipeline(creation);
            // A null result is treated like an exception, so it reaches the caller through
            // waitForPipelineCreation.
            if (pipeline == nullptr) {
                throw std::runtime_error("Required raster pipeline creation returned no pipeline");
            }
            const uint32_t index = pipelineStateIndex(creation.zCmp, creation.zUpd, creation.cvgAdd);
            if (index == 0) {
                {
                    // Slot 0 needs the lock because waiting workers read it in their condition.
                    // Every other slot is written by a single worker and read only after the join.
                    std::lock_guard lock(pipelinesMutex);
                    pipelines[0] = std::move(pipeline);
                }
                pipelinesCondition.notify_all();
            } else {
                pipelines[index] = std::move(pipeline);
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(pipelinesMutex);
            // Keeps the first failure; later ones are dropped.
            if (!pipelinesException) {
                pipelinesException = std::current_exception();
            }
        }
        pipelinesCondition.notify_all();
    }
}

// Repeated calls do nothing after the first. The flag has no lock, so calls must not overlap.
void RasterShaderUber::joinPipelineCreation() {
    if (pipelinesJoined) {
        return;
    }
    for (auto& thread : pipelineThreads) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    // Only now can the creations and modules go, since the workers read both through plain
    // pointers and references. The finished pipelines no longer need them.
    pipelineThreads.clear();
    pipelineCreations.clear();
    pixelShader.reset();
    vertexShader.reset();
    pipelinesJoined = true;
}

// The exception stays stored after being rethrown, so later calls report the same failure again.
void RasterShaderUber::waitForPipelineCreation() {
    joinPipelineCreation();
    std::exception_ptr error;
    {
        std::lock_guard lock(pipelinesMutex);
        error = pipelinesException;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Gives each combination its own slot from 0 to 7, for example zUpd with cvgAdd is 2 + 4 = 6.
uint32_t RasterShaderUber::pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) {
    return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd);
}

// The pipeline remains owned by this object, so the pointer must not be used after its
// destruction.
const vondo::RenderPipeline* RasterShaderUber::getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
    return pipelines[pipelineStateIndex(zCmp, zUpd, cvgAdd)].get();
}

} // namespace XELU
