// Render workers and the buffer uploader on lavapipe with the validation
// layer: queue sharing, fences and the submission rule, and uploads that are
// read back from the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gpu_fixture.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

// Checks queue sharing, submission and uploads by running real work on the fixture's device. The
// worker tests compare queues, mutexes and identities, then follow one resource from
// pendingReleases through a submission to its release. The upload tests build on a second fixture
// that owns a worker, an uploader and three buffer pairs. Each upload round records the uploader's
// steps and the readback copies into one command list, submits it, waits, and compares the
// returned bytes with the source arrays. The pairs persist between rounds of a test, so later
// rounds can append to or outgrow the earlier buffers.
class GpuPlumbingTest : public vondo::testing::GpuTest {};

TEST_F(GpuPlumbingTest, AChildWorkerSharesItsParentsQueueMutexAndIdentities) {
    RenderWorker parent(device.get(), "Parent", vondo::RenderCommandListType::DIRECT);
    // The child borrows the parent's queue and mutex and owns no queue itself. The parent is
    // declared first and therefore destroyed last, so the borrowed queue stays alive for the
    // child's whole life.
    RenderWorker child(device.get(), "Child", vondo::RenderCommandListType::DIRECT, &parent);
    EXPECT_NE(parent.ownedQueue, nullptr);
    EXPECT_EQ(child.ownedQueue, nullptr);
    EXPECT_EQ(child.commandQueue, parent.commandQueue);
    EXPECT_EQ(child.queueMutex, parent.queueMutex);
    EXPECT_EQ(child.workerOrdinal, parent.workerOrdinal);
    EXPECT_EQ(child.queueIdentity, parent.queueIdentity);
    EXPECT_NE(child.workerIdentity, parent.workerIdentity);
    EXPECT_NE(parent.queueIdentity, 0u);
    // Each worker has its own list, so both can record independently although they submit to one
    // queue under one mutex.
    EXPECT_NE(child.commandList, parent.commandList);
}

TEST_F(GpuPlumbingTest, RootWorkersOnOneNativeQueueShareItsIdentity) {
    RenderWorker first(device.get(), "First", vondo::RenderCommandListType::DIRECT);
    RenderWorker second(device.get(), "Second", vondo::RenderCommandListType::DIRECT);
    // The identity check below makes sense only if both queue objects stand on the same native
    // queue, so the test stops here if they don't. The wrappers and their mutexes differ; the
    // identity is what reveals the shared queue.
    ASSERT_TRUE(first.commandQueue->sharesNativeQueue(second.commandQueue)) << "lavapipe has one graphics queue";
    EXPECT_NE(first.commandQueue, second.commandQueue);
    EXPECT_NE(first.queueMutex, second.queueMutex);
    EXPECT_EQ(first.queueIdentity, second.queueIdentity);
    EXPECT_NE(first.workerOrdinal, second.workerOrdinal);
}

TEST_F(GpuPlumbingTest, FencesRetireSubmissionsAndTheirResources) {
    RenderWorker worker(device.get(), "Worker", vondo::RenderCommandListType::DIRECT);
    // Nothing has been submitted yet, so there is nothing to wait for and the answer is false.
    EXPECT_FALSE(worker.waitIfPending());

    // Lists are recorded for one submission each.
    auto record = [&worker] {
        worker.commandList->begin();
        worker.commandList->end();
    };
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    // Moving the pointer leaves the worker with the sole owner, so watch expires exactly when the
    // worker lets the resource go.
    worker.pendingReleases.emplace_back(std::move(resource));
    record();
    worker.execute();
    // The submission has taken over the resource: the pending list is empty, yet the object is
    // still alive. It has to stay so until the fence is waited for, since the GPU may still be
    // using it.
    EXPECT_EQ(worker.pendingExecutions.load(), 1);
    EXPECT_TRUE(worker.pendingReleases.empty());
    EXPECT_FALSE(watch.expired());

    // Another submission before the fence retired, while the first one still
    // holds a resource: refused before anything reaches the queue.
    EXPECT_THROW(worker.execute(), std::logic_error);
    // True means that a submission was pending and has now been waited for. It also shows that the
    // refused call left the first submission intact.
    EXPECT_TRUE(worker.waitIfPending());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(worker.pendingExecutions.load(), 0);

    // Later submissions retire with their own waits.
    record();
    // Two rounds of record, execute and wait show that the list and fence can be reused once the
    // preceding submission has retired.
    worker.execute();
    worker.wait();
    record();
    worker.execute();
    worker.wait();
    EXPECT_FALSE(worker.waitIfPending());
}

TEST_F(GpuPlumbingTest, OneOffExecutionRecordsSubmitsAndWaits) {
    RenderWorker worker(device.get(), "Worker", vondo::RenderCommandListType::DIRECT);
    auto source = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(64));
    auto target = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(64));
    std::memset(source->map(), 0x5A, 64);
    source->unmap();
    {
        // The object's scope brackets the copy: the list is ready for recording after
        // construction, and leaving the block submits it and waits. The target may therefore be
        // mapped right after the brace.
        RenderWorkerExecution execution(&worker);
        worker.commandList->copyBufferRegion({target.get(), 0}, {source.get(), 0}, 64);
    }
    EXPECT_EQ(worker.pendingExecutions.load(), 0);
    const auto* bytes = static_cast<const uint8_t*>(target->map());
    // The first and last of the 64 bytes show that the copy covered both ends.
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[63], 0x5A);
    target->unmap();
}

class UploaderRoundTrip : public GpuPlumbingTest {
protected:
    void SetUp() override {
        // The base set-up must come first, because the worker and the uploader are built from its
        // device.
        GpuPlumbingTest::SetUp();
        worker = std::make_unique<RenderWorker>(device.get(), "Uploads", vondo::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device.get());
    }

    void releaseObjects() override {
        uploader.reset();
        for (BufferPair& pair : pairs) {
            // The pairs sit in a fixed array, so assigning an empty pair is what lets go of the
            // buffers and views of the old one.
            pair = BufferPair();
        }
        worker.reset();
    }

    // Uploads the records, copies each destination into a readback buffer in
    // the same submission and returns the destinations' bytes.
    std::vector<std::vector<uint8_t>> uploadAndReadBack(const std::vector<BufferUploader::Upload>& uploads) {
        std::vector<std::unique_ptr<vondo::RenderBuffer>> readbacks;
        // The uploader's steps record into the worker's list, so it must be open first. Their
        // order matters too: submit, barriers before the copies, the copies, then barriers after
        // them.
        worker->commandList->begin();
        uploader->submit(worker.get(), uploads);
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
        for (const BufferUploader::Upload& upload : uploads) {
            BufferPair& pair = *upload.bufferPair;
            // Size and buffer are read after the uploader's steps, because an upload that outgrows
            // its pair replaces both. Values taken earlier would describe the old buffer.
            readbacks.emplace_back(device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(pair.allocatedSize)));
            worker->commandList->copyBufferRegion({readbacks.back().get(), 0}, {pair.gpuBuffer.get(), 0},
                                                  pair.allocatedSize);
        }
        worker->commandList->end();
        // The uploader must be done before the list is submitted, because the recorded copies read
        // its upload buffers as soon as the GPU runs. The second wait, on the worker, is for the
        // GPU itself and must precede mapping the readbacks.
        uploader->wait();
        worker->execute();
        worker->wait();

        std::vector<std::vector<uint8_t>> contents;
        for (size_t i = 0; i < readbacks.size(); i++) {
            const auto* bytes = static_cast<const uint8_t*>(readbacks[i]->map());
            // Returns the whole allocation, not just the array: 40 bytes of floats come back as
            // 256 bytes.
            contents.emplace_back(bytes, bytes + uploads[i].bufferPair->allocatedSize);
            readbacks[i]->unmap();
        }
        return contents;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
    BufferPair pairs[3];
};

// Describes an upload of the elements from first up to the array's end. A first equal to the
// array's size gives an empty range, meaning nothing new. The upload keeps raw pointers to the
// array's storage and the pair, so neither may move or die before the uploader is done.
template <typename T>
BufferUploader::Upload uploadOf(const std::vector<T>& array, uint64_t first, BufferPair& pair,
                                vondo::RenderBufferFlags flags, std::vector<vondo::RenderFormat> formats) {
    BufferUploader::Upload upload;
    // Points to element 0 even when first is larger, so that a replaced buffer can be filled with
    // the whole array.
    upload.data = array.data();
    upload.range = {first, array.size()};
    upload.stride = sizeof(T);
    upload.bufferFlags = flags;
    upload.formats = std::move(formats);
    upload.bufferPair = &pair;
    return upload;
}

// Compares the leading bytes and tolerates a longer buffer. The size test comes first so that
// memcmp cannot read past the end of bytes. Comparing raw bytes requires a T without padding.
template <typename T>
bool holds(const std::vector<uint8_t>& bytes, const std::vector<T>& array) {
    return (bytes.size() >= array.size() * sizeof(T)) &&
           (std::memcmp(bytes.data(), array.data(), array.size() * sizeof(T)) == 0);
}

TEST_F(UploaderRoundTrip, ArraysArriveInDeviceLocalBuffersAcrossGrowth) {
    using vondo::RenderFormat;
    namespace Flag = vondo::RenderBufferFlag;
    std::vector<float> positions(10);
    for (size_t i = 0; i < positions.size(); i++) {
        positions[i] = 0.25f * float(i) - 1.0f;
    }
    std::vector<uint8_t> colors(13);
    for (size_t i = 0; i < colors.size(); i++) {
        colors[i] = uint8_t(0xF0 - 7 * i);
    }
    // Five floats and a 32-bit tag make 24 bytes without padding, which the byte comparison relies
    // on.
    struct Record {
        float value[5];
        uint32_t tag;
    };
    std::vector<Record> records(3);
    for (size_t i = 0; i < records.size(); i++) {
        records[i] = {{1.0f, 2.0f, 3.0f, 4.0f, float(i)}, uint32_t(0xC0DE0000 + i)};
    }

    // Captures the arrays by reference, so each call picks up their present storage and size. The
    // list must be rebuilt after every resize, since growing a vector can move its data.
    auto uploads = [&](uint64_t positionsFirst, uint64_t colorsFirst, uint64_t recordsFirst) {
        return std::vector<BufferUploader::Upload>{
            uploadOf(positions, positionsFirst, pairs[0], Flag::FORMATTED, {RenderFormat::R32_FLOAT}),
            uploadOf(colors, colorsFirst, pairs[1], Flag::FORMATTED | Flag::STORAGE,
                     {RenderFormat::R8_UINT, RenderFormat::R8_SINT}),
            uploadOf(records, recordsFirst, pairs[2], Flag::STORAGE, {}),
        };
    };

    std::vector<std::vector<uint8_t>> contents = uploadAndReadBack(uploads(0, 0, 0));
    // The arrays take 40, 13 and 72 bytes, and each still gets a 256-byte buffer, which leaves
    // room for the next round.
    EXPECT_EQ(pairs[0].allocatedSize, 256u);
    EXPECT_EQ(pairs[1].allocatedSize, 256u);
    EXPECT_EQ(pairs[2].allocatedSize, 256u);
    EXPECT_EQ(pairs[1].formattedViews.size(), 2u);
    EXPECT_TRUE(holds(contents[0], positions));
    EXPECT_TRUE(holds(contents[1], colors));
    EXPECT_TRUE(holds(contents[2], records));

    // New elements at odd byte offsets, within the buffers.
    const size_t oldColors = colors.size();
    // The 100 new bytes start at offset 13 and end at 113, still within 256. The new record
    // occupies bytes 72 to 96. Positions get the empty range 10 to 10.
    colors.resize(oldColors + 100, 0x3C);
    records.push_back({{-1.0f, -2.0f, -3.0f, -4.0f, -5.0f}, 0xFEEDu});
    contents = uploadAndReadBack(uploads(positions.size(), oldColors, 3));
    EXPECT_EQ(pairs[1].allocatedSize, 256u);
    EXPECT_TRUE(holds(contents[1], colors));
    EXPECT_TRUE(holds(contents[2], records));
    EXPECT_TRUE(worker->pendingReleases.empty());

    // 200 floats need 800 bytes: a 1,280-byte buffer replaces the 256-byte
    // one, which lives until the worker's next submission retires, and the
    // whole array reaches the new buffer although only the tail is new.
    const size_t oldPositions = positions.size();
    positions.resize(200);
    for (size_t i = oldPositions; i < positions.size(); i++) {
        positions[i] = float(i * i);
    }
    // Kept to compare addresses, not to be dereferenced. The old buffer is still alive when the
    // new one is created, so the two cannot share an address.
    vondo::RenderBuffer* replaced = pairs[0].gpuBuffer.get();
    contents = uploadAndReadBack(uploads(oldPositions, colors.size(), records.size()));
    EXPECT_EQ(pairs[0].allocatedSize, 1280u);
    EXPECT_NE(pairs[0].gpuBuffer.get(), replaced);
    EXPECT_EQ(pairs[0].uploadBuffers.size(), 1u);
    EXPECT_EQ(pairs[0].formattedViews.size(), 1u);
    // The range covered elements 10 to 199 only, so a match from element 0 proves that the first
    // ten were carried over as well.
    EXPECT_TRUE(holds(contents[0], positions));
    EXPECT_TRUE(holds(contents[1], colors));
}

} // namespace
} // namespace XELU
