// The velocity arrays matching wrote reach their GPU buffers through the
// buffer uploader (lavapipe with the validation layer).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gpu_fixture.hpp"
#include "matching_fixture.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

using testing::translation;
using testing::WorkloadBuilder;

// Uses a real device, worker and uploader where the matching fixture passes null, and reads the
// velocities back from GPU memory.
class MatchingUpload : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker = std::make_unique<RenderWorker>(device.get(), "Matching", vondo::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device.get());
        queue = std::make_unique<WorkloadQueue>();
    }

    // The uploader and the queue, whose workloads hold the GPU buffers, go before the worker that
    // ran the copies.
    void releaseObjects() override {
        uploader.reset();
        queue.reset();
        worker.reset();
    }

    // Copies the whole allocation but returns only the first count floats, so count must not
    // exceed what the buffer holds.
    std::vector<float> readPair(Workload& workload, uint32_t pair, size_t count) {
        BufferPair& destination = workload.drawBuffers.pairs[pair];
        auto readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(destination.allocatedSize));
        {
            // The inner braces end this object before the buffer is mapped, as the copy has to be
            // finished by then.
            RenderWorkerExecution execution(worker.get());
            worker->commandList->copyBufferRegion({readback.get(), 0}, {destination.gpuBuffer.get(), 0},
                                                  destination.allocatedSize);
        }
        std::vector<float> values(count);
        std::memcpy(values.data(), readback->map(), count * sizeof(float));
        readback->unmap();
        return values;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<WorkloadQueue> queue;
};

TEST_F(MatchingUpload, MovedVerticesAndScrolledTexcoordsAreUploaded) {
    // One transform of explicit id 3 with vertex and texture-coordinate
    // interpolation, in three frames so that the second one's id map exists.
    TransformGroup g;
    g.id = 3;
    g.orderingMode = 0;
    g.vertexMode = 1;
    g.texcoordMode = 1;
    for (uint32_t slot = 0; slot < 3; slot++) {
        WorkloadBuilder b(queue->workloads[slot], slot + 1);
        const float f = float(slot);
        // Everything grows linearly with the slot, so one step between frames is a fixed
        // difference: 1 in x for the first vertex, 2 in y for the second and 8 in the first
        // texture coordinate.
        b.world(translation(0, 0, 0), b.group(g), {{f, 0, 0}, {0, 2 * f, 0}}, {{8 * f, 0}, {0, 0}});
    }
    // The two frames take turns as current and previous, so the third workload goes into frames[0]
    // again.
    GameFrame frames[2];
    bool matchUploaded = false, tilesUploaded = false, lookAtUploaded = false;
    const uint32_t slots[3] = {0, 1, 2};
    frames[0].set(*queue, &slots[0], 1);
    frames[1].set(*queue, &slots[1], 1);
    frames[1].match(worker.get(), *queue, frames[0], uploader.get(), matchUploaded, tilesUploaded, lookAtUploaded);
    EXPECT_FALSE(matchUploaded); // the first frame's workload has no id map

    frames[0].set(*queue, &slots[2], 1);
    // Opened before the match, and closed only after the uploader has recorded its copies between
    // its two sets of barriers.
    worker->commandList->begin();
    frames[0].match(worker.get(), *queue, frames[1], uploader.get(), matchUploaded, tilesUploaded, lookAtUploaded);
    ASSERT_TRUE(matchUploaded);
    uploader->commandListBeforeBarriers(worker.get());
    uploader->commandListCopyResources(worker.get());
    uploader->commandListAfterBarriers(worker.get());
    worker->commandList->end();
    // Waits for the uploader's own work before the list runs, because the recorded copies read the
    // data it prepares.
    uploader->wait();
    worker->execute();
    worker->wait();

    Workload& w = queue->workloads[2];
    // Slot 2 minus slot 1, three floats to a vertex: 2 - 1 = 1 for the first and 4 - 2 = 2 for the
    // second.
    EXPECT_EQ(readPair(w, DrawBuffers::VertexVelocities, 6), (std::vector<float>{1, 0, 0, 0, 2, 0}));
    // Two floats to a vertex: 16 - 8 = 8 for the first, while the second never moves.
    EXPECT_EQ(readPair(w, DrawBuffers::VertexTexcoordVelocities, 4), (std::vector<float>{8, 0, 0, 0}));
}

} // namespace
} // namespace XELU
