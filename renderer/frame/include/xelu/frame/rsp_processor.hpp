#pragma once

// The GPU compute passes that do the RSP's vertex work for a workload.
//
// RSPProcessor transforms every vertex the way the RSP microcode does
// (RSPProcessCS) into the workload's screen position, texture coordinate and
// colour buffers, then applies the game's edits of single screen vertices
// (RSPModifyCS). VertexProcessor computes world-space positions, normals and
// velocities (RSPWorldCS).
//
// process binds the workload's buffers into the descriptor sets of an index
// and moves the output buffers' computed counts on, so that a later call
// with the same output buffers transforms only the vertices appended since;
// recordCommandList records the dispatches with their barriers. Descriptor
// sets are made on first use of an index and rebound by every process call,
// so the work recorded for one workload must have finished on the GPU before
// process runs for the next. Each processor is used by one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/draw/setup_pass.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/rsp_descriptor_sets.hpp"

namespace vondo {
class RenderDevice;
}

namespace XELU {

class RenderWorker;
class ShaderLibrary;
struct DrawBuffers;
struct DrawData;
struct OutputBuffers;

class RSPProcessor : public SetupPass {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        const DrawData* drawData = nullptr;
        const DrawBuffers* drawBuffers = nullptr;
        OutputBuffers* outputBuffers = nullptr;
        float prevFrameWeight = 0.0f;
        float curFrameWeight = 1.0f;
        uint32_t descriptorSetIndex = 0;
    };

    interop::RSPProcessCB processConstants;
    interop::RSPModifyCB modifyConstants;
    std::vector<std::unique_ptr<RSPProcessDescriptorSet>> processSets;
    std::vector<std::unique_ptr<RSPModifyDescriptorSet>> modifySets;
    RSPProcessDescriptorSet* processSet = nullptr;
    RSPModifyDescriptorSet* modifySet = nullptr;

    explicit RSPProcessor(vondo::RenderDevice* device);

    void process(const ProcessParams& params);
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                           const OutputBuffers* outputBuffers) override;
};

class VertexProcessor : public SetupPass {
public:
    // The weights are in the opposite order to RSPProcessor's.
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        const DrawData* drawData = nullptr;
        const DrawBuffers* drawBuffers = nullptr;
        OutputBuffers* outputBuffers = nullptr;
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f;
        uint32_t descriptorSetIndex = 0;
    };

    interop::RSPWorldCB worldConstants;
    std::vector<std::unique_ptr<RSPWorldDescriptorSet>> worldSets;
    RSPWorldDescriptorSet* worldSet = nullptr;

    explicit VertexProcessor(vondo::RenderDevice* device);

    void process(const ProcessParams& params);
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                           const OutputBuffers* outputBuffers) override;
};

} // namespace XELU
