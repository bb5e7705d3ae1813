/*
 * Manages the records of one frame from reset to upload. A frame begins with begin, which empties
 * everything and seeds default entries; draw data and framebuffer pairs are then appended. Before
 * an upload, updateDrawDataRanges must bring the ranges up to the arrays' sizes, because
 * uploadDrawData and uploadTransforms send what the ranges cover. The output buffers for GPU
 * results are sized separately from the vertex and index counts. CPU vectors and GPU buffers
 * outlive a reset, so counts and ranges decide what is current.
 */
#include "xelu/records/workload.hpp"

#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {

namespace {

// Ranges by their index, each with the array it covers.
template <typename Visit>
void forEachRangedArray(DrawData& d, Visit&& visit) {
    // Both resetDrawData and updateDrawDataRanges depend on this list. An array with a range that
    // is missing here would neither be emptied between frames nor have its range extended. The
    // element types differ, so the visitor must accept any vector.
    visit(DrawRange::VertexPositions, d.vertexPositions);
    visit(DrawRange::VertexVelocities, d.vertexVelocities);
    visit(DrawRange::VertexTexcoords, d.vertexTexcoords);
    visit(DrawRange::VertexTexcoordVelocities, d.vertexTexcoordVelocities);
    visit(DrawRange::VertexNormalColors, d.vertexNormalColors);
    visit(DrawRange::VertexViewProjIndices, d.vertexViewProjIndices);
    visit(DrawRange::VertexWorldIndices, d.vertexWorldIndices);
    visit(DrawRange::VertexFogIndices, d.vertexFogIndices);
    visit(DrawRange::VertexLightIndices, d.vertexLightIndices);
    visit(DrawRange::VertexLightCounts, d.vertexLightCounts);
    visit(DrawRange::VertexLookAtIndices, d.vertexLookAtIndices);
    visit(DrawRange::FaceIndices, d.faceIndices);
    visit(DrawRange::ModifyPositions, d.modifyPositions);
    visit(DrawRange::RdpParams, d.rdpParams);
    visit(DrawRange::ExtraParams, d.extraParams);
    visit(DrawRange::RenderParams, d.renderParams);
    visit(DrawRange::ViewProjTransforms, d.viewProjTransforms);
    visit(DrawRange::WorldTransforms, d.worldTransforms);
    visit(DrawRange::RdpTiles, d.rdpTiles);
    visit(DrawRange::GpuTiles, d.gpuTiles);
    visit(DrawRange::CallTiles, d.callTiles);
    visit(DrawRange::RspViewports, d.rspViewports);
    visit(DrawRange::RspFogs, d.rspFogs);
    visit(DrawRange::RspLights, d.rspLights);
    visit(DrawRange::RspLookAts, d.rspLookAts);
    visit(DrawRange::LoadOperations, d.loadOperations);
    visit(DrawRange::TriPositions, d.triPositions);
    visit(DrawRange::TriTexcoords, d.triTexcoords);
    visit(DrawRange::TriColors, d.triColors);
}

} // namespace

// A new workload gets the same starting state as a reused one, including the seeded entries and
// the first framebuffer pair.
Workload::Workload() { reset(); }

// Not everything returns to its default: presentId, viSize, paused, the GPU draw buffers and the
// debugger members keep their values.
void Workload::reset() {
    workloadId = 0;
    taskRenderState = {};
    fbPairCount = 0;
    fbPairSubmittedCount = 0;
    callCount = 0;
    loadOperationsAttributed = 0;
    fbChangePool.reset();
    fbStorage.reset();
    gameRate = 0;
    submittedId = 0;
    waitPresentId = 0;
    commandWarnings.clear();
    spriteCommands.clear();
    pointLights.clear();
    transformIdMap.clear();
    transformAddressMap.clear();
    presentFbPairIndex = -1;
    earlyPresent = false;
    presentedVI = {};
    testZIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    if (fbPairs.capacity() < 1) {
        fbPairs.reserve(2);
    }

    // One element must exist for the access below even though no pair is in use yet.
    if (fbPairs.empty()) {
        fbPairs.emplace_back();
    }

    // Only the first pair is reset here. Later elements may hold an earlier frame's data until
    // addFramebufferPair takes and resets them.
    fbPairs[0].reset();
    resetDrawData();
    for (uint32_t i = OutputBuffers::ScreenPositions; i <= OutputBuffers::WorldVelocities; i++) {
        // The buffers and their allocated sizes stay, so updateOutputBuffers can reuse them for
        // the next frame.
        outputBuffers.buffers[i].computedCount = 0;
    }

    resetDrawDataRanges();
}

void Workload::begin(uint64_t id) {
    reset();
    // Must follow the reset, which sets the id to 0.
    workloadId = id;
}

// Empties the arrays without giving up their memory, then puts a default at index 0 of those that
// draw calls index, so that index 0 is valid before the display list has set anything.
void Workload::resetDrawData() {
    DrawData& d = drawData;
    for (uint32_t& counter : d.interpolationCounters) {
        counter = 0;
    }

    d.worldInterpolated = false;
    d.rectangleMatches.clear();
    d.vertexSlotIndices.clear();
    d.vertexTransformedPositions.clear();
    d.vertexScreenPositions.clear();
    d.viewTransforms.clear();
    d.projTransforms.clear();
    d.curViewTransforms.clear();
    d.curProjTransforms.clear();
    d.curViewProjTransforms.clear();
    d.prevViewTransforms.clear();
    d.prevProjTransforms.clear();
    d.prevViewProjTransforms.clear();
    d.prevWorldTransforms.clear();
    d.invTWorldTransforms.clear();
    d.interpolatedWorldTransforms.clear();
    d.processedRdpTiles.clear();
    d.viewportClipRatios.clear();
    d.viewportOrigins.clear();
    d.processedLookAts.clear();
    d.transformGroups.clear();
    d.worldTransformGroupIndices.clear();
    d.viewProjTransformGroupIndices.clear();
    d.worldTransformSegmentedAddresses.clear();
    d.worldTransformPhysicalAddresses.clear();
    d.worldTransformVertexStarts.clear();
    // Covers the arrays that have a range. Those cleared one by one above have none, so a new
    // array without a range needs its own line there.
    forEachRangedArray(d, [](uint32_t, auto& array) { array.clear(); });

    // Four values go with the single default viewport pushed below.
    d.viewportClipRatios.insert(d.viewportClipRatios.end(), {1, 1, -1, -1});
    interop::RSPViewport viewport;
    viewport.scale = {1.0f, 1.0f, 1.0f};
    d.rspViewports.push_back(viewport);
    // View, projection and their product are all identity, so the three entries agree with each
    // other.
    d.viewTransforms.push_back(interop::float4x4::identity());
    d.projTransforms.push_back(interop::float4x4::identity());
    d.viewProjTransforms.push_back(interop::float4x4::identity());
    d.worldTransforms.push_back(interop::float4x4::identity());
    // Group 0, which the two zero group indices below refer to.
    d.transformGroups.push_back(TransformGroup{});
    d.worldTransformGroupIndices.push_back(0);
    d.viewProjTransformGroupIndices.push_back(0);
    // These arrays run parallel to worldTransforms: the default transform has one element in each,
    // so one index fits them all.
    d.worldTransformSegmentedAddresses.push_back(0);
    d.worldTransformPhysicalAddresses.push_back(0);
    d.worldTransformVertexStarts.push_back(0);
    d.viewportOrigins.push_back(0);
}

void Workload::resetDrawDataRanges() {
    for (DrawDataRange& range : drawRanges) {
        range = {};
    }
}

void Workload::updateDrawDataRanges() {
    // Moves only the end. If an array has grown from 10 to 40 elements since the last call, its
    // end goes from 10 to 40 and its start stays. Seeded entries count too.
    forEachRangedArray(drawData, [this](uint32_t index, auto& array) { drawRanges[index].end = array.size(); });
}

// Belongs after the uploads of the current ranges, since those copy the ranges as they stand.
void Workload::nextDrawDataRanges() {
    for (DrawDataRange& range : drawRanges) {
        nextDrawDataRange(range);
    }
}

// Describes each array as one upload record and submits them together. Transforms and GPU tiles
// have their own methods; extraParams, callTiles and loadOperations have ranges but are not sent
// here.
void Workload::uploadDrawData(RenderWorker* worker, BufferUploader* uploader) {
    using vondo::RenderFormat;
    namespace Flag = vondo::RenderBufferFlag;
    // Records flagged as formatted name at least one view format. The plain storage, index and
    // vertex buffers pass an empty list.
    const vondo::RenderBufferFlags formatted = Flag::FORMATTED;
    const vondo::RenderBufferFlags formattedStorage = Flag::FORMATTED | Flag::STORAGE;
    const vondo::RenderBufferFlags storage = Flag::STORAGE;
    vondo::RenderBufferFlags faceIndexFlags = Flag::INDEX | Flag::STORAGE;
    // Face indices also feed acceleration structures, but that usage is requested only on devices
    // that report ray tracing.
    if (worker->device->getCapabilities().raytracing) {
        faceIndexFlags |= Flag::ACCELERATION_STRUCTURE_INPUT;
    }

    DrawData& d = drawData;
    auto upload = [this](const auto& array, uint32_t range, uint32_t pair, vondo::RenderBufferFlags flags,
                         std::vector<RenderFormat> formats) {
        using Element = typename std::decay_t<decltype(array)>::value_type;
        BufferUploader::Upload record;
        // Points at the start of the whole array and not of the range. The record only borrows the
        // memory, so the array must not grow before submit has read it.
        record.data = array.data();
        record.range = drawRanges[range];
        record.stride = sizeof(Element);
        record.bufferFlags = flags;
        record.formats = std::move(formats);
        // The pair belongs to this workload and is reached by pointer, so the workload must not
        // move while the record is in use.
        record.bufferPair = &drawBuffers.pairs[pair];
        return record;
    };

    std::vector<BufferUploader::Upload> uploads = {
        upload(d.vertexPositions, DrawRange::VertexPositions, DrawBuffers::VertexPositions, formatted,
               {RenderFormat::R32_FLOAT}),
        upload(d.vertexVelocities, DrawRange::VertexVelocities, DrawBuffers::VertexVelocities, formatted,
               {RenderFormat::R32_FLOAT}),
        upload(d.vertexTexcoords, DrawRange::VertexTexcoords, DrawBuffers::VertexTexcoords, formatted,
               {RenderFormat::R32_FLOAT}),
        upload(d.vertexTexcoordVelocities, DrawRange::VertexTexcoordVelocities, DrawBuffers::VertexTexcoordVelocities,
               formatted, {RenderFormat::R32_FLOAT}),
        // Read as unsigned colours and as signed normals.
        upload(d.vertexNormalColors, DrawRange::VertexNormalColors, DrawBuffers::VertexNormalColors, formattedStorage,
               {RenderFormat::R8_UINT, RenderFormat::R8_SINT}),
        upload(d.vertexViewProjIndices, DrawRange::VertexViewProjIndices, DrawBuffers::VertexViewProjIndices,
               formattedStorage, {RenderFormat::R16_UINT}),
        upload(d.vertexWorldIndices, DrawRange::VertexWorldIndices, DrawBuffers::VertexWorldIndices, formattedStorage,
               {RenderFormat::R16_UINT}),
        upload(d.vertexFogIndices, DrawRange::VertexFogIndices, DrawBuffers::VertexFogIndices, formattedStorage,
               {RenderFormat::R16_UINT}),
        upload(d.vertexLightIndices, DrawRange::VertexLightIndices, DrawBuffers::VertexLightIndices, formattedStorage,
               {RenderFormat::R16_UINT}),
        upload(d.vertexLightCounts, DrawRange::VertexLightCounts, DrawBuffers::VertexLightCounts, formattedStorage,
               {RenderFormat::R8_UINT}),
        upload(d.vertexLookAtIndices, DrawRange::VertexLookAtIndices, DrawBuffers::VertexLookAtIndices,
               formattedStorage, {RenderFormat::R16_UINT}),
        upload(d.faceIndices, DrawRange::FaceIndices, DrawBuffers::FaceIndices, faceIndexFlags, {}),
        upload(d.modifyPositions, DrawRange::ModifyPositions, DrawBuffers::ModifyPositions, formatted,
               {RenderFormat::R32_UINT}),
        upload(d.rdpParams, DrawRange::RdpParams, DrawBuffers::RdpParams, storage, {}),
        upload(d.renderParams, DrawRange::RenderParams, DrawBuffers::RenderParams, storage, {}),
        upload(d.rdpTiles, DrawRange::RdpTiles, DrawBuffers::RdpTiles, storage, {}),
        upload(d.rspViewports, DrawRange::RspViewports, DrawBuffers::RspViewports, storage, {}),
        upload(d.rspFogs, DrawRange::RspFogs, DrawBuffers::RspFogs, storage, {}),
        upload(d.rspLights, DrawRange::RspLights, DrawBuffers::RspLights, storage, {}),
        upload(d.rspLookAts, DrawRange::RspLookAts, DrawBuffers::RspLookAts, storage, {}),
        upload(d.triPositions, DrawRange::TriPositions, DrawBuffers::TriPositions, Flag::VERTEX, {}),
        upload(d.triTexcoords, DrawRange::TriTexcoords, DrawBuffers::TriTexcoords, Flag::VERTEX, {}),
        upload(d.triColors, DrawRange::TriColors, DrawBuffers::TriColors, Flag::VERTEX, {}),
    };

    uploader->submit(worker, uploads);
}

// Works like uploadDrawData but for the two matrix arrays alone, so they can be sent at a
// different time. The ranges must be up to date here as well.
void Workload::uploadTransforms(RenderWorker* worker, BufferUploader* uploader) {
    const auto transforms = [&](const std::vector<interop::float4x4>& array, uint32_t range, uint32_t pair) {
        BufferUploader::Upload upload;
        upload.data = array.data();
        upload.range = drawRanges[range];
        upload.stride = sizeof(interop::float4x4);
        upload.bufferFlags = vondo::RenderBufferFlag::STORAGE;
        upload.bufferPair = &drawBuffers.pairs[pair];
        return upload;
    };

    uploader->submit(
        worker,
        {transforms(drawData.viewProjTransforms, DrawRange::ViewProjTransforms, DrawBuffers::ViewProjTransforms),
         transforms(drawData.worldTransforms, DrawRange::WorldTransforms, DrawBuffers::WorldTransforms)});
}

void Workload::uploadGPUTiles(RenderWorker* worker, BufferUploader* uploader) {
    if (drawData.gpuTiles.empty()) {
        return;
    }

    BufferUploader::Upload upload;
    upload.data = drawData.gpuTiles.data();
    // Starts at 0 instead of using the tracked range, so each call sends all tiles again,
    // including those of earlier ranges.
    upload.range = {0, uint32_t(drawData.gpuTiles.size())};
    upload.stride = sizeof(interop::GPUTile);
    upload.bufferFlags = vondo::RenderBufferFlag::STORAGE;
    upload.bufferPair = &drawBuffers.pairs[DrawBuffers::GpuTiles];
    uploader->submit(worker, {upload});
}

void Workload::updateOutputBuffers(RenderWorker* worker) {
    namespace Flag = vondo::RenderBufferFlag;
    // vertexWorldIndices holds one entry per vertex, so its size serves as the vertex count.
    const uint64_t vertexCount = drawData.vertexWorldIndices.size();
    vondo::RenderBufferFlags worldPositionFlags = Flag::VERTEX;
    if (worker->device->getCapabilities().raytracing) {
        worldPositionFlags |= Flag::ACCELERATION_STRUCTURE_INPUT;
    }

    // The rows must stand in the order of the OutputBuffers indices, because the loop below uses
    // one index for both. Sizes are in bytes: 16 for four floats, 8 for two, 4 for an index.
    const struct {
        uint64_t size;
        vondo::RenderBufferFlags flags;
    } needed[OutputBuffers::Count] = {
        {vertexCount * 16, Flag::VERTEX},
        {vertexCount * 8, Flag::VERTEX},
        {vertexCount * 16, Flag::VERTEX},
        {vertexCount * 16, worldPositionFlags},
        {vertexCount * 16, Flag::NONE},
        {vertexCount * 16, Flag::NONE},
        {uint64_t(testZIndexCount) * 4, Flag::INDEX | Flag::STORAGE},
    };

    for (uint32_t i = 0; i < OutputBuffers::Count; i++) {
        // Buffers only grow. For 100 vertices a 16-byte row needs 1600 bytes and gets 2560, so it
        // is kept up to 160 vertices. A row that needs nothing creates no buffer. Replacement
        // discards earlier results, so this must run before the passes that fill the buffers.
        if (outputBuffers.buffers[i].allocatedSize < needed[i].size) {
            updateOutputBuffer(worker, outputBuffers.buffers[i], needed[i].size, needed[i].flags);
        }
    }
}

// Marks the RSP results as not computed without touching the world results, so that one group can
// be redone alone.
void Workload::resetRSPOutputBuffers() {
    for (uint32_t i = OutputBuffers::ScreenPositions; i <= OutputBuffers::Colors; i++) {
        outputBuffers.buffers[i].computedCount = 0;
    }
}

// The counterpart for the world-space results; the RSP results stay valid.
void Workload::resetWorldOutputBuffers() {
    for (uint32_t i = OutputBuffers::WorldPositions; i <= OutputBuffers::WorldVelocities; i++) {
        outputBuffers.buffers[i].computedCount = 0;
    }
}

bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t fmt, uint8_t siz, uint16_t width,
                                  uint32_t depthAddress) {
    auto store = [&](FramebufferPair& pair) {
        // Reset comes first because it leaves the image fields alone; they are then all
        // overwritten, so nothing of an earlier use remains.
        pair.reset();
        pair.colorAddress = colorAddress;
        pair.colorFmt = fmt;
        pair.colorSiz = siz;
        pair.colorWidth = width;
        pair.depthAddress = depthAddress;
    };

    // Image changes with nothing recorded between them share one pair: setting three colour images
    // in a row and then drawing leaves only the third.
    if ((fbPairCount > 0) && fbPairs[fbPairCount - 1].isEmpty()) {
        store(fbPairs[fbPairCount - 1]);
        return false;
    }

    fbPairCount++;
    // A count of 3 at capacity 2 reserves 6. Growth can move the pairs, so callers should hold
    // indices across this call and not references.
    if (fbPairs.capacity() < fbPairCount) {
        fbPairs.reserve(size_t(fbPairCount) * 2);
    }

    // Elements left from an earlier frame are taken over as they are, with their projection
    // storage; new ones are made only beyond them.
    if (fbPairs.size() < fbPairCount) {
        fbPairs.resize(fbPairCount);
    }

    store(fbPairs[fbPairCount - 1]);
    return true;
}

// Returns 0 both for the first pair and when there is none, so a caller that must tell these apart
// has to check fbPairCount.
uint32_t Workload::currentFramebufferPairIndex() const { return (fbPairCount > 0) ? (fbPairCount - 1) : 0; }

} // namespace XELU
