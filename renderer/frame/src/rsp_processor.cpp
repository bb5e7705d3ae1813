/*
 * Prepares and records the compute passes that fill the output buffers from the uploaded draw
 * data. In both classes process picks a descriptor set, works out which vertices still need
 * computing, advances the byte counts of the outputs and binds the buffers. recordCommandList then
 * dispatches with the set and constants that the latest process call left in the object. Each
 * process call therefore needs its recording before the next one replaces that state, because the
 * counts have already moved on.
 */
#include "xelu/frame/rsp_processor.hpp"

#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

constexpr uint32_t GroupSize = 64;

// Rounds up: 64 items need one group, 65 need two, and 0 needs none.
uint32_t groupCount(uint32_t count) { return (count + GroupSize - 1) / GroupSize; }

// A formatted binding: the pair's GPU buffer through its view of that index;
// nothing when the pair has no such view.
void bindFormatted(vondo::RenderDescriptorSetBase& set, uint32_t descriptor, const BufferPair& pair, size_t viewIndex) {
    if (viewIndex < pair.formattedViews.size()) {
        set.setBuffer(descriptor, pair.gpuBuffer.get(), pair.allocatedSize, nullptr,
                      pair.formattedViews[viewIndex].get());
    }
}

// A structured binding of the given stride from element 0.
void bindStructured(vondo::RenderDescriptorSetBase& set, uint32_t descriptor, const BufferPair& pair, uint32_t stride) {
    const vondo::RenderBufferStructuredView view{stride, 0};
    set.setBuffer(descriptor, pair.gpuBuffer.get(), pair.allocatedSize, &view);
}

void bindOutput(vondo::RenderDescriptorSetBase& set, uint32_t descriptor, const ComputedBuffer& buffer,
                uint32_t stride) {
    const vondo::RenderBufferStructuredView view{stride, 0};
    set.setBuffer(descriptor, buffer.buffer.get(), buffer.allocatedSize, &view);
}

// Moves the named outputs to one access state with a single barrier call. The array holds three
// entries, so callers pass at most three indices.
void outputBarriers(RenderWorker* worker, vondo::RenderBarrierStages stages, uint32_t access,
                    const OutputBuffers* outputBuffers, std::initializer_list<uint32_t> indices) {
    vondo::RenderBufferBarrier barriers[3];
    uint32_t count = 0;
    for (uint32_t index : indices) {
        barriers[count].buffer = outputBuffers->buffers[index].buffer.get();
        barriers[count].access = access;
        count++;
    }
    worker->commandList->barriers(stages, barriers, count, nullptr, 0);
}

constexpr uint32_t AccessRead = 1;
constexpr uint32_t AccessWrite = 2;

} // namespace

RSPProcessor::RSPProcessor(vondo::RenderDevice*) {}

void RSPProcessor::process(const ProcessParams& params) {
    const uint32_t index = params.descriptorSetIndex;
    // Both vectors grow together and their sets are created together, so testing processSets
    // answers for modifySets too.
    if (processSets.size() <= index) {
        processSets.resize(index + 1);
        modifySets.resize(index + 1);
    }

    if (processSets[index] == nullptr) {
        processSets[index] = std::make_unique<RSPProcessDescriptorSet>(params.worker->device);
        modifySets[index] = std::make_unique<RSPModifyDescriptorSet>(params.worker->device);
    }

    // Plain pointers to sets the vectors own; growing the vectors later moves the owners but not
    // the sets.
    processSet = processSets[index].get();
    modifySet = modifySets[index].get();

    OutputBuffers& outputs = *params.outputBuffers;
    ComputedBuffer& positions = outputs.buffers[OutputBuffers::ScreenPositions];
    const uint64_t vertexTotal = params.drawData->vertexWorldIndices.size();
    // Counts are in bytes, 16 per position, and only vertices past them are processed. With 1600
    // bytes computed and 150 vertices in total, the range starts at 100 and holds 50. The total
    // must not be below the start, as the subtraction is unsigned.
    processConstants.vertexStart = uint32_t(positions.computedCount / 16);
    processConstants.vertexCount = uint32_t(vertexTotal - processConstants.vertexStart);
    processConstants.prevFrameWeight = params.prevFrameWeight;
    processConstants.curFrameWeight = params.curFrameWeight;
    // Advanced here, not when the work is recorded, and after vertexStart has been read from it.
    // The texcoord and colour counts move by the same number of vertices, so the position count
    // alone can give the start.
    positions.computedCount += uint64_t(processConstants.vertexCount) * 16;
    outputs.buffers[OutputBuffers::Texcoords].computedCount += uint64_t(processConstants.vertexCount) * 8;
    outputs.buffers[OutputBuffers::Colors].computedCount += uint64_t(processConstants.vertexCount) * 16;

    const BufferPair* pairs = params.drawBuffers->pairs;
    RSPProcessDescriptorSet& p = *processSet;
    bindFormatted(p, p.srcPos, pairs[DrawBuffers::VertexPositions], 0);
    bindFormatted(p, p.srcVel, pairs[DrawBuffers::VertexVelocities], 0);
    bindFormatted(p, p.srcTc, pairs[DrawBuffers::VertexTexcoords], 0);
    bindFormatted(p, p.srcTcVel, pairs[DrawBuffers::VertexTexcoordVelocities], 0);
    // One buffer serves two descriptors: view 0 supplies the colours and view 1 the normals.
    bindFormatted(p, p.srcCol, pairs[DrawBuffers::VertexNormalColors], 0);
    bindFormatted(p, p.srcNorm, pairs[DrawBuffers::VertexNormalColors], 1);
    bindFormatted(p, p.srcViewProjIndices, pairs[DrawBuffers::VertexViewProjIndices], 0);
    bindFormatted(p, p.srcWorldIndices, pairs[DrawBuffers::VertexWorldIndices], 0);
    bindFormatted(p, p.srcFogIndices, pairs[DrawBuffers::VertexFogIndices], 0);
    bindFormatted(p, p.srcLightIndices, pairs[DrawBuffers::VertexLightIndices], 0);
    bindFormatted(p, p.srcLightCounts, pairs[DrawBuffers::VertexLightCounts], 0);
    bindFormatted(p, p.srcLookAtIndices, pairs[DrawBuffers::VertexLookAtIndices], 0);
    // The numbers are element sizes in bytes and must agree with the layout of the uploaded
    // records; 64 is a 4x4 matrix of 32-bit floats.
    bindStructured(p, p.rspViewportVector, pairs[DrawBuffers::RspViewports], 24);
    bindStructured(p, p.rspFogVector, pairs[DrawBuffers::RspFogs], 8);
    bindStructured(p, p.rspLightVector, pairs[DrawBuffers::RspLights], 48);
    bindStructured(p, p.rspLookAtVector, pairs[DrawBuffers::RspLookAts], 24);
    bindStructured(p, p.viewProjTransforms, pairs[DrawBuffers::ViewProjTransforms], 64);
    bindStructured(p, p.worldTransforms, pairs[DrawBuffers::WorldTransforms], 64);
    // The outputs are bound from element 0 rather than from the new range, which reaches the pass
    // through vertexStart in the constants.
    bindOutput(p, p.dstPos, positions, 16);
    bindOutput(p, p.dstTc, outputs.buffers[OutputBuffers::Texcoords], 8);
    bindOutput(p, p.dstCol, outputs.buffers[OutputBuffers::Colors], 16);

    // Each edit is two words.
    modifyConstants.modifyCount = uint32_t(params.drawData->modifyPositions.size() / 2);
    // The count covers the entire edit list, not just new entries: 6 words make 3 edits. The edits
    // write to the same position buffer that the vertex pass fills.
    RSPModifyDescriptorSet& m = *modifySet;
    bindFormatted(m, m.srcModifyPos, pairs[DrawBuffers::ModifyPositions], 0);
    bindOutput(m, m.screenPos, positions, 16);
}

// Records up to two passes, and expects process to have set the constants and descriptor sets.
// Edits come second, because the vertex pass would otherwise overwrite the positions they change.
void RSPProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                     const OutputBuffers* outputBuffers) {
    namespace Stage = vondo::RenderBarrierStage;
    vondo::RenderCommandList* list = worker->commandList.get();
    const std::initializer_list<uint32_t> rspOutputs = {OutputBuffers::ScreenPositions, OutputBuffers::Texcoords,
                                                        OutputBuffers::Colors};
    if (processConstants.vertexCount > 0) {
        // Makes the outputs writable for compute; the matching barrier after the dispatch makes
        // them readable for graphics.
        outputBarriers(worker, Stage::COMPUTE, AccessWrite, outputBuffers, rspOutputs);
        list->setPipeline(shaderLibrary->rspProcess.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->rspProcess.pipelineLayout.get());
        list->setComputePushConstants(0, &processConstants);
        list->setComputeDescriptorSet(processSet->get(), 0);
        list->dispatch(groupCount(processConstants.vertexCount), 1, 1);
        outputBarriers(worker, Stage::GRAPHICS, AccessRead, outputBuffers, rspOutputs);
    }

    // Tested apart from the vertex count, so edits are applied even when no new vertices arrived.
    if (modifyConstants.modifyCount > 0) {
        // Only the positions go back to compute writes; texcoords and colours stay readable for
        // graphics.
        outputBarriers(worker, Stage::COMPUTE, AccessWrite, outputBuffers, {OutputBuffers::ScreenPositions});
        list->setPipeline(shaderLibrary->rspModify.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->rspModify.pipelineLayout.get());
        list->setComputePushConstants(0, &modifyConstants);
        list->setComputeDescriptorSet(modifySet->get(), 0);
        list->dispatch(groupCount(modifyConstants.modifyCount), 1, 1);
        outputBarriers(worker, Stage::GRAPHICS, AccessRead, outputBuffers, {OutputBuffers::ScreenPositions});
    }
}

VertexProcessor::VertexProcessor(vondo::RenderDevice*) {}

// Works like RSPProcessor::process but keeps its own progress in the WorldPositions count, so the
// two processors can advance independently within the same output buffers.
void VertexProcessor::process(const ProcessParams& params) {
    const uint32_t index = params.descriptorSetIndex;
    if (worldSets.size() <= index) {
        worldSets.resize(index + 1);
    }

    if (worldSets[index] == nullptr) {
        worldSets[index] = std::make_unique<RSPWorldDescriptorSet>(params.worker->device);
    }

    worldSet = worldSets[index].get();

    OutputBuffers& outputs = *params.outputBuffers;
    const uint64_t vertexTotal = params.drawData->vertexWorldIndices.size();
    worldConstants.vertexStart = uint32_t(outputs.buffers[OutputBuffers::WorldPositions].computedCount / 16);
    worldConstants.vertexCount = uint32_t(vertexTotal - worldConstants.vertexStart);
    worldConstants.prevFrameWeight = params.prevFrameWeight;
    worldConstants.curFrameWeight = params.curFrameWeight;
    // All three world outputs hold 16 bytes per vertex and advance together; only the first is
    // read back for the start.
    for (uint32_t i : {OutputBuffers::WorldPositions, OutputBuffers::WorldNormals, OutputBuffers::WorldVelocities}) {
        outputs.buffers[i].computedCount += uint64_t(worldConstants.vertexCount) * 16;
    }

    const BufferPair* pairs = params.drawBuffers->pairs;
    RSPWorldDescriptorSet& w = *worldSet;
    bindFormatted(w, w.srcPos, pairs[DrawBuffers::VertexPositions], 0);
    bindFormatted(w, w.srcVel, pairs[DrawBuffers::VertexVelocities], 0);
    bindFormatted(w, w.srcNorm, pairs[DrawBuffers::VertexNormalColors], 1);
    bindFormatted(w, w.srcIndices, pairs[DrawBuffers::VertexWorldIndices], 0);
    bindStructured(w, w.worldMats, pairs[DrawBuffers::WorldTransforms], 64);
    bindStructured(w, w.invTWorldMats, pairs[DrawBuffers::InvTWorldTransforms], 64);
    bindStructured(w, w.prevWorldMats, pairs[DrawBuffers::PrevWorldTransforms], 64);
    bindOutput(w, w.dstPos, outputs.buffers[OutputBuffers::WorldPositions], 16);
    bindOutput(w, w.dstNorm, outputs.buffers[OutputBuffers::WorldNormals], 16);
    bindOutput(w, w.dstVel, outputs.buffers[OutputBuffers::WorldVelocities], 16);
}

void VertexProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                        const OutputBuffers* outputBuffers) {
    namespace Stage = vondo::RenderBarrierStage;
    // With no new vertices neither barriers nor a dispatch are recorded.
    if (worldConstants.vertexCount == 0) {
        return;
    }

    const std::initializer_list<uint32_t> worldOutputs = {OutputBuffers::WorldPositions, OutputBuffers::WorldNormals,
                                                          OutputBuffers::WorldVelocities};
    vondo::RenderCommandList* list = worker->commandList.get();
    outputBarriers(worker, Stage::COMPUTE, AccessWrite, outputBuffers, worldOutputs);
    list->setPipeline(shaderLibrary->rspWorld.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->rspWorld.pipelineLayout.get());
    list->setComputePushConstants(0, &worldConstants);
    list->setComputeDescriptorSet(worldSet->get(), 0);
    list->dispatch(groupCount(worldConstants.vertexCount), 1, 1);
    // Compute is included among the readers, unlike in RSPProcessor, so later compute passes may
    // read the world data too.
    outputBarriers(worker, Stage::GRAPHICS | Stage::COMPUTE, AccessRead, outputBuffers, worldOutputs);
}

} // namespace XELU
