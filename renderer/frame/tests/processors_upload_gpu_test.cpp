// The processors' uploads reach the workload's buffers (lavapipe with the
// validation layer): the blended arrays of a matched workload land in the
// view-projection, world, tile and look-at buffers the shaders read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gpu_fixture.hpp"
#include "matching_fixture.hpp"
#include "xelu/frame/look_at_processor.hpp"
#include "xelu/frame/projection_processor.hpp"
#include "xelu/frame/tile_processor.hpp"
#include "xelu/frame/transform_processor.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

using testing::translation;
using testing::WorkloadBuilder;

// Runs the projection, transform, tile and look-at processors over two small workloads and reads
// back the GPU buffers of the second. Slot 0 stands for the previous frame and slot 1 for the
// current one; their world, tile and look-at values differ, so a halfway blend equals neither.
// Each processor computes in process and hands its arrays over in upload, after which its uploader
// records the copies into the worker's command list. Only when that list has run does readPair
// fetch the results. The processors are set up with one shared worker, so it is created first and
// released last.
class ProcessorUpload : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker = std::make_unique<RenderWorker>(device.get(), "Processors", vondo::RenderCommandListType::DIRECT);
        queue = std::make_unique<WorkloadQueue>();
        projection.setup(worker.get());
        transform.setup(worker.get());
        tile.setup(worker.get());
        lookAt.setup(worker.get());
    }

    void releaseObjects() override {
        // The processors are plain members that live as long as the fixture, so their uploaders
        // are dropped by hand here, ahead of the queue and the worker.
        projection.uploader.reset();
        transform.uploader.reset();
        tile.uploader.reset();
        lookAt.uploader.reset();
        queue.reset();
        worker.reset();
    }

    template <typename T>
    std::vector<T> readPair(Workload& workload, uint32_t pair, size_t count) {
        BufferPair& destination = workload.drawBuffers.pairs[pair];
        EXPECT_GE(destination.allocatedSize, count * sizeof(T));
        // Sized for the whole allocation, which may exceed the values asked for; only the first
        // count elements are copied out below.
        auto readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(destination.allocatedSize));
        {
            // The braces destroy the execution object before the readback buffer is mapped,
            // because the copied bytes are needed from then on.
            RenderWorkerExecution execution(worker.get());
            worker->commandList->copyBufferRegion({readback.get(), 0}, {destination.gpuBuffer.get(), 0},
                                                  destination.allocatedSize);
        }
        std::vector<T> values(count);
        std::memcpy(values.data(), readback->map(), count * sizeof(T));
        readback->unmap();
        return values;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<WorkloadQueue> queue;
    ProjectionProcessor projection;
    TransformProcessor transform;
    TileProcessor tile;
    LookAtProcessor lookAt;
};

TEST_F(ProcessorUpload, BlendedArraysLandInTheWorkloadBuffers) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(queue->workloads[slot], slot + 1);
        b.viewProj(translation(float(slot), 0, 0), float4x4::identity());
        b.world(translation(0, float(slot) * 4, 0));
        b.d.rdpTiles.resize(1);
        b.d.rdpTiles[0].uls = float(slot) * 8;
        b.d.rspLookAts.assign(1, interop::RSPLookAt{{float(slot), 0, 0}, {0, 1, 0}});
    }
    GameFrame frames[2];
    const uint32_t slots[2] = {0, 1};
    frames[0].set(*queue, &slots[0], 1);
    frames[1].set(*queue, &slots[1], 1);
    // The map is indexed by the current workload's slot, 1, and points back to slot 0 as the
    // workload to blend from.
    GameFrameMap::WorkloadMap& map = frames[1].frameMap.workloadMaps[1];
    map.mapped = true;
    map.prevWorkloadId = 0;
    // The matrix given to the builder is read back at index 1 below, so the map needs two entries;
    // entry 0 keeps its defaults.
    map.transforms.resize(2);
    map.transforms[1].mapped = true;
    map.transforms[1].prevIndex = 1;
    // The order of the two updates matters: the earlier pose (y = 0) goes in first and the current
    // one (y = 4) second, which gives the rigid body both ends of its blend.
    map.transforms[1].rigidBody.updateDecomposition(translation(0, 0, 0), true);
    map.transforms[1].rigidBody.updateDecomposition(translation(0, 4, 0), true);
    map.transforms[1].rigidBody.linearInterpolation = true;
    map.tiles.assign(1, GameFrameMap::TileMap{{}, {0, 0, 0, 0}, true});
    map.lookAts.assign(1, GameFrameMap::LookAtMap{{1, 0, 0, 0}, {}, true});

    const float weight = 0.5f;
    worker->commandList->begin();
    const ProjectionProcessor::ProcessParams projectionParams{worker.get(), queue.get(), &frames[1], &frames[0],
                                                              weight,       0.0f,        1.0f};
    projection.process(projectionParams);
    projection.upload(projectionParams);
    const TransformProcessor::ProcessParams transformParams{worker.get(), queue.get(), &frames[1], &frames[0],
                                                            weight,       0.0f,        true};
    transform.process(transformParams);
    transform.upload(transformParams);
    const TileProcessor::ProcessParams tileParams{worker.get(), queue.get(), &frames[1], &frames[0], weight, 0.0f};
    tile.process(tileParams);
    tile.upload(tileParams);
    const LookAtProcessor::ProcessParams lookAtParams{worker.get(), queue.get(), &frames[1], &frames[0], weight, 0.0f};
    lookAt.process(lookAtParams);
    lookAt.upload(lookAtParams);
    EXPECT_EQ(projection.uploads.size(), 1u);
    // The transforms fill three buffers, world, previous world and inverse transpose, each read
    // back below.
    EXPECT_EQ(transform.uploads.size(), 3u);
    EXPECT_EQ(tile.uploads.size(), 1u);
    EXPECT_EQ(lookAt.uploads.size(), 1u);
    for (BufferUploader* uploader :
         {projection.uploader.get(), transform.uploader.get(), tile.uploader.get(), lookAt.uploader.get()}) {
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
    }
    worker->commandList->end();
    // The recorded copies run at execute, so each uploader has to finish before the list is
    // submitted.
    for (BufferUploader* uploader :
         {projection.uploader.get(), transform.uploader.get(), tile.uploader.get(), lookAt.uploader.get()}) {
        uploader->wait();
    }
    worker->execute();
    worker->wait();

    Workload& w = queue->workloads[1];
    const auto viewProj = readPair<float4x4>(w, DrawBuffers::ViewProjTransforms, 2);
    EXPECT_EQ(viewProj[1], translation(1, 0, 0)); // No scene reaches it: the recorded matrix.
    const auto world = readPair<float4x4>(w, DrawBuffers::WorldTransforms, 2);
    // Halfway between y = 0 and y = 4 at weight 0.5.
    testing::expectNear(world[1], translation(0, 2, 0), 1e-5f);
    const auto prevWorld = readPair<float4x4>(w, DrawBuffers::PrevWorldTransforms, 2);
    // The previous weight is 0, so this buffer holds the starting pose, y = 0.
    testing::expectNear(prevWorld[1], translation(0, 0, 0), 1e-5f);
    const auto invT = readPair<float4x4>(w, DrawBuffers::InvTWorldTransforms, 2);
    // The inverse of a move by y = 2 is a move by y = -2, stored transposed.
    testing::expectNear(invT[1], interop::transpose(translation(0, -2, 0)), 1e-5f);
    const auto tiles = readPair<interop::RDPTile>(w, DrawBuffers::RdpTiles, 1);
    // From 0 in slot 0 to 8 in slot 1, half the way is 4.
    EXPECT_FLOAT_EQ(tiles[0].uls, 4.0f);
    const auto lookAts = readPair<interop::RSPLookAt>(w, DrawBuffers::RspLookAts, 1);
    // The x direction goes from 0 to 1 and lands on 0.5, while y is the same in both workloads and
    // stays 1.
    EXPECT_FLOAT_EQ(lookAts[0].x.x, 0.5f);
    EXPECT_FLOAT_EQ(lookAts[0].y.y, 1.0f);
}

} // namespace
} // namespace XELU
