#pragma once

// The renderer's fixed GPU objects that depend on no material: the samplers,
// and one pipeline with its layout for each fixed shader, all built up front
// from the embedded SPIR-V modules. After set-up the library is read-only and
// shared through const pointers; users bind the members directly.

#include <atomic>
#include <memory>

#include "vondo/render_interface.hpp"

namespace XELU {

// A pipeline and its layout, released together (the layout first).
struct ShaderPipeline {
    std::unique_ptr<vondo::RenderPipeline> pipeline;
    std::unique_ptr<vondo::RenderPipelineLayout> pipelineLayout;
};

// Ten samplers of one filter. The first word names the U address mode, the
// second the V mode; the first nine are in the order the raster shaders
// declare their samplers.
class SamplerSet {
public:
    std::unique_ptr<vondo::RenderSampler> wrapWrap;
    std::unique_ptr<vondo::RenderSampler> wrapMirror;
    std::unique_ptr<vondo::RenderSampler> wrapClamp;
    std::unique_ptr<vondo::RenderSampler> mirrorWrap;
    std::unique_ptr<vondo::RenderSampler> mirrorMirror;
    std::unique_ptr<vondo::RenderSampler> mirrorClamp;
    std::unique_ptr<vondo::RenderSampler> clampWrap;
    std::unique_ptr<vondo::RenderSampler> clampMirror;
    std::unique_ptr<vondo::RenderSampler> clampClamp;
    std::unique_ptr<vondo::RenderSampler> borderBorder;
};

class SamplerLibrary {
public:
    SamplerSet linear;
    SamplerSet nearest;
    std::unique_ptr<vondo::RenderSampler> comparison;
};

class ShaderLibrary {
public:
    SamplerLibrary samplerLibrary;
    bool usesHDR = false;
    // Read by render targets when they resolve: the command list's resolve
    // when true, a raster resolve with textureResolve when false. The
    // developer inspector changes it while render targets resolve.
    std::atomic<bool> usesHardwareResolve{false};

    ShaderPipeline bicubicScaling;
    ShaderPipeline boxFilter;
    ShaderPipeline compose;
    ShaderPipeline debug;
    ShaderPipeline fbChangesClear;
    ShaderPipeline fbChangesDrawColor;
    ShaderPipeline fbChangesDrawDepth;
    // Indexed by the pixel size of the framebuffer read: 0 8-bit, 1 16-bit, 2 32-bit.
    ShaderPipeline fbReadAnyChanges[3];
    ShaderPipeline fbReadAnyFull[3];
    ShaderPipeline fbReadAnyFullDepth;
    ShaderPipeline fbReadAnyChangesDepth;
    ShaderPipeline fbReinterpret;
    ShaderPipeline fbWriteColor;
    ShaderPipeline fbWriteDepth;
    ShaderPipeline fbWriteDepthMS;
    ShaderPipeline gaussianFilterRGB3x3;
    ShaderPipeline histogramAverage;
    ShaderPipeline histogramClear;
    ShaderPipeline histogramSet;
    ShaderPipeline idle;
    ShaderPipeline luminanceHistogram;
    ShaderPipeline modernShadow;
    ShaderPipeline modernGrapple;
    ShaderPipeline postProcess;
    ShaderPipeline rspModify;
    ShaderPipeline geometryDepth;
    ShaderPipeline geometryDepthMS;
    ShaderPipeline rspProcess;
    ShaderPipeline rspSmoothNormal;
    ShaderPipeline rspVertexTestZ;
    ShaderPipeline rspVertexTestZMS;
    ShaderPipeline rspWorld;
    ShaderPipeline rtCopyColorToDepth;
    ShaderPipeline rtCopyDepthToColor;
    ShaderPipeline rtCopyColorToDepthMS;
    ShaderPipeline rtCopyDepthToColorMS;
    ShaderPipeline textureDecode;
    ShaderPipeline textureCopy;
    ShaderPipeline textureResolve;
    ShaderPipeline videoInterfaceLinear;
    ShaderPipeline videoInterfaceNearest;
    ShaderPipeline videoInterfacePixel;

    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;
    // Members go in reverse order of declaration: the entries, then the samplers.
    ~ShaderLibrary() = default;

    // Creates the samplers and every pipeline that does not depend on the
    // sample count. Throws std::runtime_error when the device cannot create a
    // shader module, sampler or layout (after a "XELU_SHADER_LIBRARY" line on
    // standard error) and when it cannot create a pipeline; the library is
    // then partly built.
    void setupCommonShaders(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device);

    // Creates the pipelines that depend on the multisampling of the render
    // targets, replacing those of an earlier run. Runs after
    // setupCommonShaders, on the same thread, while no queued GPU work uses
    // the library. Fails as setupCommonShaders does.
    void setupMultisamplingShaders(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device,
                                   const vondo::RenderMultisampling& multisampling);
};

} // namespace XELU
