// A workload's draw data uploaded on lavapipe with the validation layer:
// every draw buffer pair with its views, the output buffers, and a second
// upload of only what was appended.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gpu_fixture.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {
namespace {

// Fixture for uploads on a real device: uploadFrame plays the end of one frame, and pairHolds
// copies a buffer pair back to compare it with its CPU array. The worker, uploader and workload
// live on between the frames of a test, so buffers and ranges carry over from one uploadFrame to
// the next.
class WorkloadUpload : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker = std::make_unique<RenderWorker>(device.get(), "Workload", vondo::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device.get());
        workload = std::make_unique<Workload>();
    }

    // The worker goes last, after the workload whose buffers its command list has copied into.
    void releaseObjects() override {
        uploader.reset();
        workload.reset();
        worker.reset();
    }

    // One frame's end: ranges, upload, output buffers, copies, submission.
    void uploadFrame() {
        // The ranges have to be brought up to the arrays' current sizes after the last append and
        // before the upload, which copies by range.
        workload->updateDrawDataRanges();
        worker->commandList->begin();
        workload->uploadDrawData(worker.get(), uploader.get());
        workload->updateOutputBuffers(worker.get());
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
        worker->commandList->end();
        // The recorded copies read the staging buffers on the GPU, so the uploader has to be done
        // with them before the submission.
        uploader->wait();
        worker->execute();
        worker->wait();
        // Moves the ranges past what was just copied; without it the next upload would start again
        // from the same elements.
        workload->nextDrawDataRanges();
    }

    template <typename T>
    bool pairHolds(uint32_t pair, const std::vector<T>& array) {
        BufferPair& destination = workload->drawBuffers.pairs[pair];
        // The copy takes the whole allocation, but only the array's own bytes are compared: for
        // 1000 vertices, 12000 of the 18176 position bytes. What lies behind them is growth room
        // with no expected content.
        const uint64_t bytes = array.size() * sizeof(T);
        auto readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(destination.allocatedSize));
        {
            // The inner scope closes before the readback buffer is mapped, since the copy has to
            // be finished by then.
            RenderWorkerExecution execution(worker.get());
            worker->commandList->copyBufferRegion({readback.get(), 0}, {destination.gpuBuffer.get(), 0},
                                                  destination.allocatedSize);
        }
        const bool same = std::memcmp(readback->map(), array.data(), bytes) == 0;
        readback->unmap();
        return same;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<Workload> workload;
};

void appendVertices(DrawData& d, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // Numbering goes on from the vertices already there, so an appended vertex gets values
        // that depend on its place in the whole array.
        const uint32_t v = uint32_t(d.vertexWorldIndices.size());
        d.vertexPositions.insert(d.vertexPositions.end(), {float(v), float(v) * 0.5f, -float(v)});
        d.vertexVelocities.insert(d.vertexVelocities.end(), {0.0f, 0.0f, 0.0f});
        d.vertexTexcoords.insert(d.vertexTexcoords.end(), {float(v % 32), float(v / 32)});
        d.vertexTexcoordVelocities.insert(d.vertexTexcoordVelocities.end(), {0.0f, 0.0f});
        // The third byte starts at 0x80 and wraps to 0 at v = 128, so both halves of the byte
        // range occur.
        d.vertexNormalColors.insert(d.vertexNormalColors.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(0x80 + v), 0xFF});
        d.vertexViewProjIndices.push_back(0);
        d.vertexWorldIndices.push_back(uint16_t(v % 3));
        d.vertexFogIndices.push_back(0);
        d.vertexLightIndices.push_back(uint16_t(v % 5));
        d.vertexLightCounts.push_back(uint8_t(v % 3));
        d.vertexLookAtIndices.push_back(0);
    }
    for (uint32_t i = 0; i + 2 < count; i += 3) {
        // The faces refer to the vertices just added: with 1000 present and 30 more, the first
        // base is 1030 - 30 + 0 = 1000. A remainder of one or two vertices gets no face, so 1000
        // vertices make 333 triangles.
        const uint32_t base = uint32_t(d.vertexWorldIndices.size()) - count + i;
        d.faceIndices.insert(d.faceIndices.end(), {base, base + 1, base + 2});
    }
}

TEST_F(WorkloadUpload, DrawDataReachesItsPairsAndLaterFramesCopyOnlyTheirAppendix) {
    workload->begin(1);
    DrawData& d = workload->drawData;
    appendVertices(d, 1000);
    d.modifyPositions = {2, 0x00100020, 5, 0x00080000};
    d.rdpParams.resize(2);
    d.rdpParams[1].primColor = {1.0f, 0.5f, 0.25f, 1.0f};
    d.rdpParams[1].convertK[5] = -7;
    d.renderParams.push_back({0xFC121824, 0xFF33FFFF, 0x00504240, 0xEF182C00, 3});
    d.rdpTiles.emplace_back();
    d.rdpTiles[0].nativeSampler = 9;
    d.rspFogs.push_back({128.0f, -64.0f});
    d.rspLights.emplace_back();
    d.rspLookAts.emplace_back();
    d.triPositions.assign(12, 2.0f);
    d.triTexcoords.assign(6, 0.5f);
    d.triColors.assign(12, 1.0f);
    uploadFrame();

    // Sizes are the bytes needed plus half, rounded up to 256: 1000 x 16 = 16000 becomes 24000,
    // then 24064. The positions below need 12000, which becomes 18000, then 18176.
    EXPECT_EQ(workload->outputBuffers.buffers[OutputBuffers::ScreenPositions].allocatedSize, 24064u);
    EXPECT_EQ(workload->outputBuffers.buffers[OutputBuffers::Texcoords].allocatedSize, 12032u);
    EXPECT_EQ(workload->drawBuffers.pairs[DrawBuffers::VertexPositions].allocatedSize, 18176u);
    EXPECT_EQ(workload->drawBuffers.pairs[DrawBuffers::VertexNormalColors].formattedViews.size(), 2u);
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexPositions, d.vertexPositions));
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexNormalColors, d.vertexNormalColors));
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexLightCounts, d.vertexLightCounts));
    EXPECT_TRUE(pairHolds(DrawBuffers::FaceIndices, d.faceIndices));
    EXPECT_TRUE(pairHolds(DrawBuffers::ModifyPositions, d.modifyPositions));
    EXPECT_TRUE(pairHolds(DrawBuffers::RdpParams, d.rdpParams));
    EXPECT_TRUE(pairHolds(DrawBuffers::RenderParams, d.renderParams));
    EXPECT_TRUE(pairHolds(DrawBuffers::RdpTiles, d.rdpTiles));
    EXPECT_TRUE(pairHolds(DrawBuffers::RspViewports, d.rspViewports));
    EXPECT_TRUE(pairHolds(DrawBuffers::RspFogs, d.rspFogs));
    EXPECT_TRUE(pairHolds(DrawBuffers::TriColors, d.triColors));

    // The same workload gets more vertices after its upload: only they are
    // copied, into the same buffers while they fit.
    vondo::RenderBuffer* positions = workload->drawBuffers.pairs[DrawBuffers::VertexPositions].gpuBuffer.get();
    appendVertices(d, 30);
    d.rdpParams.emplace_back();
    d.rdpParams.back().envColor = {0.0f, 1.0f, 0.0f, 1.0f};
    // Called here so that the ranges can be checked; uploadFrame computes them again before it
    // copies.
    workload->updateDrawDataRanges();
    // Ranges count floats, not vertices: 30 vertices add 90 to the 3000 uploaded before.
    EXPECT_EQ(workload->drawRanges[DrawRange::VertexPositions], (DrawDataRange{3000, 3090}));
    EXPECT_EQ(workload->drawRanges[DrawRange::RdpParams], (DrawDataRange{2, 3}));
    uploadFrame();
    EXPECT_EQ(workload->drawBuffers.pairs[DrawBuffers::VertexPositions].gpuBuffer.get(), positions);
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexPositions, d.vertexPositions));
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexNormalColors, d.vertexNormalColors));
    EXPECT_TRUE(pairHolds(DrawBuffers::RdpParams, d.rdpParams));

    // The next frame reuses every buffer.
    workload->begin(2);
    // begin emptied the arrays, so these vertices are numbered from 0 again and their 1200
    // position bytes fit the existing buffer. The reference d stays valid because drawData is a
    // member of the workload.
    appendVertices(d, 100);
    uploadFrame();
    EXPECT_EQ(workload->drawBuffers.pairs[DrawBuffers::VertexPositions].gpuBuffer.get(), positions);
    EXPECT_TRUE(pairHolds(DrawBuffers::VertexPositions, d.vertexPositions));
}

} // namespace
} // namespace XELU
