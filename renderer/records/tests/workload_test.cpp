// Workloads: the defaults of a fresh or reset workload, draw-data ranges,
// framebuffer pairs, and the GPU buffers an upload and the output buffers
// ask for (on a device without a GPU).
#include <gtest/gtest.h>

#include "fake_render_device.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {
namespace {

using testing::FakeBuffer;
using testing::FakeRenderDevice;

// Checks the state that a new workload and one after begin have in common. The ASSERT lines guard
// the element accesses after them; a failure there leaves this helper but not the calling test,
// which goes on with its own checks.
void expectDefaults(const Workload& workload) {
    const DrawData& d = workload.drawData;
    // Each matrix array starts with one identity, so index 0 is valid before a frame has added a
    // transform.
    for (const auto* matrices : {&d.viewTransforms, &d.projTransforms, &d.viewProjTransforms, &d.worldTransforms}) {
        ASSERT_EQ(matrices->size(), 1u);
        EXPECT_EQ((*matrices)[0], interop::float4x4::identity());
    }
    ASSERT_EQ(d.rspViewports.size(), 1u);
    EXPECT_EQ(d.rspViewports[0].scale, (interop::float3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(d.rspViewports[0].translate, (interop::float3{0.0f, 0.0f, 0.0f}));
    // Four values belong to the one default viewport; a frame appends four more for another, as
    // the lifecycle test does.
    EXPECT_EQ(d.viewportClipRatios, (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_EQ(d.viewportOrigins, (std::vector<uint16_t>{0}));
    ASSERT_EQ(d.transformGroups.size(), 1u);
    const TransformGroup& group = d.transformGroups[0];
    EXPECT_EQ(group.id, 0xFFFFFFFFu);
    EXPECT_TRUE(group.decompose);
    EXPECT_EQ(group.positionMode, 2);
    EXPECT_EQ(group.rotationMode, 2);
    EXPECT_EQ(group.scaleMode, 2);
    EXPECT_EQ(group.skewMode, 2);
    EXPECT_EQ(group.perspectiveMode, 2);
    EXPECT_EQ(group.vertexMode, 0);
    EXPECT_EQ(group.texcoordMode, 0);
    EXPECT_EQ(group.tileMode, 2);
    EXPECT_EQ(group.lookAtMode, 2);
    EXPECT_EQ(group.orderingMode, 1);
    EXPECT_EQ(group.aspectMode, 0);
    EXPECT_EQ(group.editable, 0);
    // These arrays run parallel to the default transforms and so start with one entry as well, a
    // zero.
    for (const auto* indices :
         {&d.worldTransformGroupIndices, &d.viewProjTransformGroupIndices, &d.worldTransformSegmentedAddresses,
          &d.worldTransformPhysicalAddresses, &d.worldTransformVertexStarts}) {
        EXPECT_EQ(*indices, std::vector<uint32_t>{0});
    }
    EXPECT_TRUE(d.vertexPositions.empty());
    EXPECT_TRUE(d.faceIndices.empty());
    EXPECT_TRUE(d.rectangleMatches.empty());
    EXPECT_FALSE(d.worldInterpolated);
    for (uint32_t counter : d.interpolationCounters) {
        EXPECT_EQ(counter, 0u);
    }
    for (const DrawDataRange& range : workload.drawRanges) {
        EXPECT_EQ(range, DrawDataRange{});
    }
    // The count, not the vector's size, tells how many pairs are in use. The vector keeps at least
    // one element even at count 0, which lets the current index be 0 before a pair has been added.
    EXPECT_EQ(workload.fbPairCount, 0u);
    EXPECT_GE(workload.fbPairs.size(), 1u);
    EXPECT_EQ(workload.presentFbPairIndex, -1);
    EXPECT_FALSE(workload.earlyPresent);
    EXPECT_EQ(workload.ditherNoiseStrength, 1.0f);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0u);
}

TEST(WorkloadLifecycle, FreshAndResetWorkloadsHoldTheDefaults) {
    Workload workload;
    expectDefaults(workload);

    // Fill a frame's worth, then begin the next frame.
    DrawData& d = workload.drawData;
    // The values set from here on differ from the defaults, so that a field which reset misses
    // shows up after begin.
    d.vertexPositions.assign(30, 1.0f);
    d.worldTransforms.push_back(interop::float4x4{});
    d.transformGroups.push_back(TransformGroup{7});
    d.viewportClipRatios.insert(d.viewportClipRatios.end(), {2, 2, -2, -2});
    d.interpolationCounters[3] = 9;
    d.worldInterpolated = true;
    workload.updateDrawDataRanges();
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    // The projection and the game call make the first pair non-empty. Without them the next
    // addFramebufferPair would overwrite it instead of adding a second one.
    workload.fbPairs[0].changeProjection(0, Projection::Type::Perspective);
    workload.fbPairs[0].addGameCall(GameCall{});
    workload.addFramebufferPair(0x180000, 0, 2, 320, 0x200000);
    workload.commandWarnings.push_back(CommandWarning::format("warning"));
    workload.spriteCommands.push_back(SpriteCommand{0, 0, 0, 1, 99});
    workload.pointLights.emplace_back();
    workload.transformAddressMap.emplace(0x1000, 1);
    workload.transformIdMap.emplace(7, 1);
    workload.callCount = 3;
    workload.testZIndexCount = 12;
    workload.ditherNoiseStrength = 0.5f;
    workload.presentFbPairIndex = 1;
    workload.earlyPresent = true;
    workload.presentedVI.origin = 0x100000;
    workload.taskRenderState.worldActive = true;
    workload.gameRate = 30;
    workload.submittedId = 4;
    workload.waitPresentId = 3;
    // Kept by reset.
    workload.presentId = 8;
    workload.paused = true;
    workload.viSize = {320, 240};
    workload.noIdTransforms.push_back(2);
    workload.texcoordWrap = {1.0f, 2.0f, 3.0f, 4.0f};
    workload.debuggerRenderer.lastDrawCall = 5;
    // Two of these three counts are cleared by begin while the test Z count is kept, so each
    // starts from a value other than zero to tell the two cases apart.
    workload.outputBuffers.buffers[OutputBuffers::ScreenPositions].computedCount = 64;
    workload.outputBuffers.buffers[OutputBuffers::WorldVelocities].computedCount = 64;
    workload.outputBuffers.buffers[OutputBuffers::TestZIndices].computedCount = 48;

    // begin resets the workload and then gives it its new id, so the earlier contents must be gone
    // and the id must be 41.
    workload.begin(41);
    EXPECT_EQ(workload.workloadId, 41u);
    expectDefaults(workload);
    EXPECT_TRUE(workload.commandWarnings.empty());
    EXPECT_TRUE(workload.spriteCommands.empty());
    EXPECT_TRUE(workload.pointLights.empty());
    EXPECT_TRUE(workload.transformAddressMap.empty());
    EXPECT_TRUE(workload.transformIdMap.empty());
    EXPECT_EQ(workload.callCount, 0u);
    EXPECT_EQ(workload.testZIndexCount, 0u);
    EXPECT_EQ(workload.presentedVI.origin, 0u);
    EXPECT_FALSE(workload.taskRenderState.worldActive);
    EXPECT_EQ(workload.gameRate, 0u);
    EXPECT_EQ(workload.submittedId, 0u);
    EXPECT_EQ(workload.waitPresentId, 0u);
    // The pair's element is still in the vector although no pair is in use, so its own counts have
    // to be cleared for the next frame that takes it over.
    EXPECT_EQ(workload.fbPairs[0].gameCallCount, 0u);
    EXPECT_EQ(workload.fbPairs[0].projectionCount, 0u);
    EXPECT_EQ(workload.presentId, 8u);
    EXPECT_TRUE(workload.paused);
    EXPECT_EQ(workload.viSize, (interop::uint2{320, 240}));
    EXPECT_EQ(workload.noIdTransforms, std::vector<uint32_t>{2});
    EXPECT_EQ(workload.texcoordWrap, (interop::float4{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(workload.debuggerRenderer.lastDrawCall, 5);
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::ScreenPositions].computedCount, 0u);
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::WorldVelocities].computedCount, 0u);
    // The vertex outputs above lose their computed count with the reset; the test Z indices keep
    // theirs.
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::TestZIndices].computedCount, 48u);
}

// Follows the ranges through one cycle: update sets the end to the array's size, next moves the
// start up to the end, and reset returns both to the default. A range is half open and counts
// array elements, so 12 position floats give {0, 12} although they are four vertices.
TEST(WorkloadRanges, RangesCoverWhatWasAppendedSinceTheLastUpload) {
    Workload workload;
    DrawData& d = workload.drawData;
    d.vertexPositions.assign(12, 0.0f);
    d.vertexNormalColors.assign(16, 0);
    d.faceIndices.assign(6, 0);
    d.triColors.assign(24, 0.0f);
    workload.updateDrawDataRanges();
    EXPECT_EQ(workload.drawRanges[DrawRange::VertexPositions], (DrawDataRange{0, 12}));
    EXPECT_EQ(workload.drawRanges[DrawRange::VertexNormalColors], (DrawDataRange{0, 16}));
    EXPECT_EQ(workload.drawRanges[DrawRange::FaceIndices], (DrawDataRange{0, 6}));
    EXPECT_EQ(workload.drawRanges[DrawRange::TriColors], (DrawDataRange{0, 24}));
    // The defaults pushed by reset are data of their arrays too.
    EXPECT_EQ(workload.drawRanges[DrawRange::WorldTransforms], (DrawDataRange{0, 1}));
    EXPECT_EQ(workload.drawRanges[DrawRange::RspViewports], (DrawDataRange{0, 1}));

    // After the step the start equals the end, {12, 12} for the positions. The update that follows
    // finds no growth and leaves the ranges empty, so an upload now would have nothing to copy.
    workload.nextDrawDataRanges();
    workload.updateDrawDataRanges();
    for (const DrawDataRange& range : workload.drawRanges) {
        EXPECT_TRUE(range.empty());
    }

    d.vertexPositions.resize(15);
    workload.updateDrawDataRanges();
    // Three more floats extend the range from where the last one ended: only 12 to 15 is new.
    EXPECT_EQ(workload.drawRanges[DrawRange::VertexPositions], (DrawDataRange{12, 15}));
    // A copy, so stepping it on its own leaves the workload's range at {12, 15} until the reset
    // below.
    DrawDataRange single = workload.drawRanges[DrawRange::VertexPositions];
    nextDrawDataRange(single);
    EXPECT_EQ(single, (DrawDataRange{15, 15}));
    workload.resetDrawDataRanges();
    EXPECT_EQ(workload.drawRanges[DrawRange::VertexPositions], DrawDataRange{});
}

// Shows when addFramebufferPair makes a new pair and when it rewrites the last one. It returns
// true for a new pair and false for a reuse; a pair counts as empty while it has neither game
// calls nor queued operations.
TEST(WorkloadPairs, AnEmptyLastPairIsReusedByTheNextOne) {
    Workload workload;
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    // Nothing was drawn to the first pair, so this call replaces its addresses, size and width,
    // and the count stays at 1.
    EXPECT_FALSE(workload.addFramebufferPair(0x180000, 0, 3, 640, 0x280000));
    EXPECT_EQ(workload.fbPairCount, 1u);
    // Used only up to the next additions: growth of the vector moves its elements and would leave
    // this reference dangling.
    const FramebufferPair& pair = workload.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x180000u);
    EXPECT_EQ(pair.colorSiz, 3);
    EXPECT_EQ(pair.colorWidth, 640);
    EXPECT_EQ(pair.depthAddress, 0x280000u);
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 0u);

    // A pair with a queued operation and no calls is not empty.
    workload.fbPairs[0].framebufferOperations.emplace_back();
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.currentFramebufferPairIndex(), 1u);
    // Two pairs still fit the capacity of 2. The third one below needs more room and raises it to
    // 6, twice the new count, so that the pairs are not moved on each addition.
    EXPECT_EQ(workload.fbPairs.capacity(), 2u);
    workload.fbPairs[1].changeProjection(0, Projection::Type::Rectangle);
    // A call makes this pair non-empty too, so the next request has to add a third one.
    workload.fbPairs[1].addGameCall(GameCall{});
    EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    EXPECT_EQ(workload.fbPairCount, 3u);
    EXPECT_EQ(workload.fbPairs.capacity(), 6u);
    // The new pair starts without projections, although the pair before it has one.
    EXPECT_EQ(workload.fbPairs[2].projectionCount, 0u);
}

class WorkloadBuffers : public ::testing::Test {
protected:
    // The device comes first because the worker takes its address. Members are destroyed in
    // reverse order, so the workload's buffers go before the worker and the device.
    FakeRenderDevice device;
    RenderWorker worker{&device, "Workload", vondo::RenderCommandListType::DIRECT};
    Workload workload;
};

// Output buffers are sized by the vertex count, or by the test Z count for the last one, with half
// as much again as growth room. A buffer that is large enough is kept together with its computed
// count; one that is too small is replaced and its count returns to 0.
TEST_F(WorkloadBuffers, OutputBuffersGrowByHalfAgainAndStayWhenLargeEnough) {
    workload.drawData.vertexWorldIndices.assign(1000, 0);
    workload.testZIndexCount = 30;
    workload.updateOutputBuffers(&worker);
    // Needed bytes times 1.5, rounded up to 256. At 16 bytes a vertex, 1000 vertices give 16000,
    // 24000 and then 24064; at 8 bytes they give 8000, 12000 and then 12032. The 30 test Z indices
    // end up in the smallest step, 256.
    const uint64_t sizes[OutputBuffers::Count] = {24064, 12032, 24064, 24064, 24064, 24064, 256};
    const vondo::RenderBufferFlags flags[OutputBuffers::Count] = {1 | 4 | 512, 1 | 4 | 512, 1 | 4 | 512, 1 | 4 | 512,
                                                                  4 | 512,     4 | 512,     2 | 4 | 512};
    for (uint32_t i = 0; i < OutputBuffers::Count; i++) {
        const ComputedBuffer& output = workload.outputBuffers.buffers[i];
        EXPECT_EQ(output.allocatedSize, sizes[i]) << i;
        const auto* buffer = static_cast<const FakeBuffer*>(output.buffer.get());
        // The buffer is dereferenced in the checks below, so a missing one has to end the test
        // here.
        ASSERT_NE(buffer, nullptr) << i;
        EXPECT_EQ(buffer->desc.size, sizes[i]) << i;
        EXPECT_EQ(buffer->desc.flags, flags[i]) << i;
        EXPECT_EQ(buffer->desc.heapType, vondo::RenderHeapType::DEFAULT) << i;
    }

    const size_t created = device.createdBuffers.size();
    // Marks the colours as computed, to see that an update which keeps the buffer keeps this count
    // as well.
    workload.outputBuffers.buffers[OutputBuffers::Colors].computedCount = 160;
    workload.updateOutputBuffers(&worker);
    EXPECT_EQ(device.createdBuffers.size(), created);
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::Colors].computedCount, 160u);

    // 1001 vertices need 16016 bytes, well inside the 24064 allocated, so no buffer is created.
    workload.drawData.vertexWorldIndices.assign(1001, 0);
    workload.updateOutputBuffers(&worker);
    EXPECT_EQ(device.createdBuffers.size(), created);
    workload.drawData.vertexWorldIndices.assign(1600, 0);
    workload.updateOutputBuffers(&worker);
    // 1600 vertices need 25600 bytes at 16 each and 12800 at 8 each, more than was allocated. The
    // six vertex outputs are replaced; the test Z buffer stays because its count has not changed.
    EXPECT_EQ(device.createdBuffers.size(), created + 6);
    // The new buffer holds no computed colours, so the 160 from before must not survive.
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::Colors].computedCount, 0u);
    // 12800 x 1.5 = 19200 is already a multiple of 256 and is not rounded further.
    EXPECT_EQ(workload.outputBuffers.buffers[OutputBuffers::Texcoords].allocatedSize, 19200u);

    workload.resetRSPOutputBuffers();
    workload.resetWorldOutputBuffers();
}

TEST_F(WorkloadBuffers, WorldPositionsAreRayTracingInputsOnDevicesThatTraceRays) {
    // Has to be set before the buffers are created, since their flags are chosen at creation.
    device.capabilities.raytracing = true;
    workload.drawData.vertexWorldIndices.assign(10, 0);
    workload.drawData.faceIndices.assign(3, 0);
    workload.updateOutputBuffers(&worker);
    const auto* world =
        static_cast<const FakeBuffer*>(workload.outputBuffers.buffers[OutputBuffers::WorldPositions].buffer.get());
    // The capability adds 64 to the flags. The face indices below get it too, on top of the 2 | 4
    // they have on a device without ray tracing.
    EXPECT_EQ(world->desc.flags, 1u | 64u | 4u | 512u);

    BufferUploader uploader(&device);
    // A new workload's ranges are empty; without this update the upload would not see the three
    // indices.
    workload.updateDrawDataRanges();
    workload.uploadDrawData(&worker, &uploader);
    uploader.wait();
    const auto* faces =
        static_cast<const FakeBuffer*>(workload.drawBuffers.pairs[DrawBuffers::FaceIndices].gpuBuffer.get());
    EXPECT_EQ(faces->desc.flags, 2u | 4u | 64u);
}

// Fills some arrays and leaves others empty. An empty array must still get its GPU buffer with the
// right flags and views, since the shaders' bindings need one, but no staging buffer.
TEST_F(WorkloadBuffers, AnUploadFillsTheDrawBufferPairsWithTheirFlagsAndViews) {
    using vondo::RenderFormat;
    DrawData& d = workload.drawData;
    d.vertexPositions.assign(9, 1.0f);
    d.vertexNormalColors.assign(12, 0x7F);
    d.vertexLightCounts.assign(3, 1);
    d.faceIndices = {0, 1, 2};
    d.rdpParams.resize(2);
    d.renderParams.resize(2);
    d.triPositions.assign(12, 0.0f);
    workload.updateDrawDataRanges();
    BufferUploader uploader(&device);
    workload.uploadDrawData(&worker, &uploader);
    // The staging buffers are inspected below, so the uploader has to be finished with them.
    uploader.wait();

    // One row per pair. The byte counts follow from the arrays above: 9 floats make 36, two RDP
    // parameter blocks 256, two render parameter blocks 40. The viewport's 24 bytes come from the
    // default entry that a new workload already holds.
    struct Expected {
        uint32_t pair;
        vondo::RenderBufferFlags flags;
        std::vector<RenderFormat> formats;
        uint64_t bytes; // Of the array, as the staging buffer holds them.
    } expected[] = {
        {DrawBuffers::VertexPositions, 16, {RenderFormat::R32_FLOAT}, 36},
        {DrawBuffers::VertexVelocities, 16, {RenderFormat::R32_FLOAT}, 0},
        {DrawBuffers::VertexTexcoords, 16, {RenderFormat::R32_FLOAT}, 0},
        {DrawBuffers::VertexTexcoordVelocities, 16, {RenderFormat::R32_FLOAT}, 0},
        {DrawBuffers::VertexNormalColors, 20, {RenderFormat::R8_UINT, RenderFormat::R8_SINT}, 12},
        {DrawBuffers::VertexViewProjIndices, 20, {RenderFormat::R16_UINT}, 0},
        {DrawBuffers::VertexWorldIndices, 20, {RenderFormat::R16_UINT}, 0},
        {DrawBuffers::VertexFogIndices, 20, {RenderFormat::R16_UINT}, 0},
        {DrawBuffers::VertexLightIndices, 20, {RenderFormat::R16_UINT}, 0},
        {DrawBuffers::VertexLightCounts, 20, {RenderFormat::R8_UINT}, 3},
        {DrawBuffers::VertexLookAtIndices, 20, {RenderFormat::R16_UINT}, 0},
        {DrawBuffers::FaceIndices, 6, {}, 12},
        {DrawBuffers::ModifyPositions, 16, {RenderFormat::R32_UINT}, 0},
        {DrawBuffers::RdpParams, 4, {}, 256},
        {DrawBuffers::RenderParams, 4, {}, 40},
        {DrawBuffers::RdpTiles, 4, {}, 0},
        {DrawBuffers::RspViewports, 4, {}, 24},
        {DrawBuffers::RspFogs, 4, {}, 0},
        {DrawBuffers::RspLights, 4, {}, 0},
        {DrawBuffers::RspLookAts, 4, {}, 0},
        {DrawBuffers::TriPositions, 1, {}, 48},
        {DrawBuffers::TriTexcoords, 1, {}, 0},
        {DrawBuffers::TriColors, 1, {}, 0},
    };
    for (const Expected& e : expected) {
        // Adds the pair's number to the message of a failed check inside the loop.
        SCOPED_TRACE(e.pair);
        const BufferPair& pair = workload.drawBuffers.pairs[e.pair];
        const auto* gpu = static_cast<const FakeBuffer*>(pair.gpuBuffer.get());
        ASSERT_NE(gpu, nullptr);
        EXPECT_EQ(gpu->desc.flags, e.flags);
        EXPECT_EQ(gpu->viewFormats, e.formats);
        EXPECT_EQ(pair.uploadBuffers.size(), (e.bytes > 0) ? 1u : 0u);
        if (e.bytes > 0) {
            const auto* staging = static_cast<const FakeBuffer*>(pair.uploadBuffers[0].get());
            ASSERT_EQ(staging->writtenRanges.size(), 1u);
            // The written range ends at the array's size, not at the larger size of the
            // allocation.
            EXPECT_EQ(staging->writtenRanges[0].end, e.bytes);
        }
    }

    // The pairs the other stages fill are left alone.
    for (uint32_t untouched : {14u, 15u, uint32_t(DrawBuffers::GpuTiles), uint32_t(DrawBuffers::WorldTransforms),
                               uint32_t(DrawBuffers::ViewProjTransforms), uint32_t(DrawBuffers::PrevWorldTransforms),
                               uint32_t(DrawBuffers::InvTWorldTransforms)}) {
        // World transforms stay out as well, although their array holds the default matrix and
        // their range is not empty: uploadDrawData does not create that pair.
        EXPECT_EQ(workload.drawBuffers.pairs[untouched].gpuBuffer, nullptr) << untouched;
    }
}

} // namespace
} // namespace XELU
