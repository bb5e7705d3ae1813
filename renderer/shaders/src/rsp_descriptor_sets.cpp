/*
 * Describes the descriptor sets that the RSP compute passes bind, one constructor per pass. Each
 * constructor opens the builder, adds its ranges in ascending binding order from 1, keeps the
 * returned values in members and closes with end(device). The binding numbers have to agree with
 * the pipeline layouts that ShaderLibrary creates for the same passes.
 */
#include "xelu/shaders/rsp_descriptor_sets.hpp"

namespace XELU {

RSPProcessDescriptorSet::RSPProcessDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    uint32_t* formatted[] = {&srcPos,
                             &srcVel,
                             &srcTc,
                             &srcTcVel,
                             &srcCol,
                             &srcNorm,
                             &srcViewProjIndices,
                             &srcWorldIndices,
                             &srcFogIndices,
                             &srcLightIndices,
                             &srcLightCounts,
                             &srcLookAtIndices};
    // The counter runs on through all three loops: formatted buffers take 1 to 12, structured
    // buffers 13 to 18 and writable ones 19 to 21. Inserting or moving a member therefore shifts
    // the bindings after it, and the shader has to follow.
    uint32_t binding = 1;
    for (uint32_t* member : formatted) {
        *member = builder.addFormattedBuffer(binding++);
    }
    for (uint32_t* member : {&rspViewportVector, &rspFogVector, &rspLightVector, &rspLookAtVector, &viewProjTransforms,
                             &worldTransforms}) {
        *member = builder.addStructuredBuffer(binding++);
    }
    for (uint32_t* member : {&dstPos, &dstTc, &dstCol}) {
        *member = builder.addReadWriteStructuredBuffer(binding++);
    }
    end(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    srcModifyPos = builder.addFormattedBuffer(1);
    screenPos = builder.addReadWriteStructuredBuffer(2);
    end(device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcNorm = builder.addFormattedBuffer(3);
    srcIndices = builder.addFormattedBuffer(4);
    worldMats = builder.addStructuredBuffer(5);
    invTWorldMats = builder.addStructuredBuffer(6);
    prevWorldMats = builder.addStructuredBuffer(7);
    dstPos = builder.addReadWriteStructuredBuffer(8);
    dstNorm = builder.addReadWriteStructuredBuffer(9);
    dstVel = builder.addReadWriteStructuredBuffer(10);
    end(device);
}

} // namespace XELU
