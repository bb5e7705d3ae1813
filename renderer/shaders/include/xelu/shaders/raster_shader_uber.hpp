#pragma once

// The generic raster pipelines that draw any material, reading its five words
// from a buffer at draw time: eight pipelines, one per (depth test, depth
// write, additive alpha), built on worker threads; the layout every raster
// pipeline shares; and the three post-blend dither pipelines.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/shaders/raster_shader.hpp"

namespace XELU {

class ShaderLibrary;

class RasterShaderUber {
public:
    std::unique_ptr<vondo::RenderPipeline> pipelines[8];
    std::unique_ptr<vondo::RenderPipeline> postBlendDitherNoiseAddPipeline;
    std::unique_ptr<vondo::RenderPipeline> postBlendDitherNoiseSubPipeline;
    std::unique_ptr<vondo::RenderPipeline> postBlendDitherNoiseSubNegativePipeline;
    std::mutex pipelinesMutex;
    std::condition_variable pipelinesCondition;
    std::exception_ptr pipelinesException;
    bool pipelinesJoined = false;
    std::unique_ptr<vondo::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<PipelineCreation>> pipelineCreations;
    std::vector<std::unique_ptr<std::thread>> pipelineThreads;
    std::unique_ptr<vondo::RenderShader> vertexShader;
    std::unique_ptr<vondo::RenderShader> pixelShader;

    RasterShaderUber(vondo::RenderDevice* device, vondo::RenderShaderFormat shaderFormat,
                     const vondo::RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                     uint32_t threadCount);
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // Joins the workers if needed, then rethrows the first error they hit.
    void waitForPipelineCreation();
    void joinPipelineCreation();
    static uint32_t pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd);
    const vondo::RenderPipeline* getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const;

    // The raster pipelines' layout description, as the constructor builds it.
    static std::unique_ptr<vondo::RenderPipelineLayout> createPipelineLayout(vondo::RenderDevice* device,
                                                                             const ShaderLibrary* shaderLibrary);

private:
    void threadCreatePipelines(uint32_t listIndex);
};

} // namespace XELU
