// Render workers and the buffer uploader against a device without a GPU:
// construction failures, the submission rule, and the uploader's thread,
// resource growth and recorded commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "fake_render_device.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {
namespace {

using testing::FakeBuffer;
using testing::FakeCommandList;
using testing::FakeRenderDevice;
using testing::RecordedCommand;

TEST(RenderWorkerConstruction, FailuresNameTheWorker) {
    struct Case {
        const char* label;
        bool queuesFail, listsFail, fencesFail;
        const char* message;
    } cases[] = {
        {"no queue", true, false, false, "Uploads: command queue creation failed"},
        {"no command list", false, true, false, "Uploads: command list or fence creation failed"},
        {"no fence", false, false, true, "Uploads: command list or fence creation failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeRenderDevice device;
        device.queuesFail = c.queuesFail;
        device.listsFail = c.listsFail;
        device.fencesFail = c.fencesFail;
        try {
            RenderWorker worker(&device, "Uploads", vondo::RenderCommandListType::DIRECT);
            FAIL() << "constructed";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(RenderWorkerSubmission, ResourcesOfAnUnwaitedSubmissionRefuseTheNext) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    auto resource = std::make_shared<int>(7);
    std::weak_ptr<int> watch = resource;
    worker.pendingReleases.emplace_back(std::move(resource));
    worker.execute();
    EXPECT_THROW(
        {
            try {
                worker.execute();
            } catch (const std::logic_error& error) {
                EXPECT_STREQ(error.what(), "Submission resources reused before their fence retired");
                throw;
            }
        },
        std::logic_error);

    // The queue mutex was released by the refusal: waiting and submitting go on.
    EXPECT_FALSE(watch.expired());
    worker.wait();
    EXPECT_TRUE(watch.expired());
    worker.execute();
    EXPECT_TRUE(worker.waitIfPending());
    EXPECT_FALSE(worker.waitIfPending());
}

TEST(RenderWorkerExecution, AnExceptionAbandonsTheRecording) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    auto* queue = static_cast<testing::FakeCommandQueue*>(worker.commandQueue);
    try {
        RenderWorkerExecution execution(&worker);
        throw std::runtime_error("recording failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(queue->submissions, 0u);
    EXPECT_EQ(worker.pendingExecutions.load(), 0);

    { RenderWorkerExecution execution(&worker); }
    EXPECT_EQ(queue->submissions, 1u);
    EXPECT_EQ(queue->fenceWaits, 1u);
    EXPECT_EQ(worker.pendingExecutions.load(), 0);
}

TEST(RenderWorkerSubmission, SubmissionsWithoutResourcesNeedNoWaitInBetween) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    worker.execute();
    worker.execute();
    EXPECT_EQ(worker.pendingExecutions.load(), 2);
    worker.wait();
    worker.wait();
    EXPECT_FALSE(worker.waitIfPending());
}

// The registry keeps 64 root workers; children take no slot. A root worker
// beyond the capacity still works, only without a queue identity.
TEST(RenderWorkerRegistry, RootWorkersBeyondTheCapacityHaveNoQueueIdentity) {
    FakeRenderDevice device;
    std::vector<std::unique_ptr<RenderWorker>> roots;
    for (uint32_t i = 0; i < RenderWorker::RegistrySlotCount - 1; i++) {
        roots.emplace_back(std::make_unique<RenderWorker>(&device, "Root", vondo::RenderCommandListType::DIRECT));
        ASSERT_NE(roots.back()->queueIdentity, 0u);
    }

    std::vector<std::unique_ptr<RenderWorker>> children;
    for (uint32_t i = 0; i < 8; i++) {
        children.emplace_back(
            std::make_unique<RenderWorker>(&device, "Child", vondo::RenderCommandListType::DIRECT, roots[0].get()));
        EXPECT_EQ(children.back()->queueIdentity, roots[0]->queueIdentity);
    }

    RenderWorker last(&device, "Last", vondo::RenderCommandListType::DIRECT);
    EXPECT_NE(last.queueIdentity, 0u);
    RenderWorker beyond(&device, "Beyond", vondo::RenderCommandListType::DIRECT);
    EXPECT_EQ(beyond.queueIdentity, 0u);
    beyond.execute();
    beyond.wait();

    // A slot freed by a destroyed root is taken by the next one.
    roots.pop_back();
    RenderWorker again(&device, "Again", vondo::RenderCommandListType::DIRECT);
    EXPECT_NE(again.queueIdentity, 0u);
}

// An array of n 32-bit elements whose bytes differ from position to position.
std::vector<uint32_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint32_t> values(n);
    for (size_t i = 0; i < n; i++) {
        values[i] = uint32_t(i) * 2654435761u + seed;
    }
    return values;
}

BufferUploader::Upload uploadOf(const std::vector<uint32_t>& array, uint64_t first, BufferPair& pair) {
    BufferUploader::Upload upload;
    upload.data = array.data();
    upload.range = {first, array.size()};
    upload.stride = sizeof(uint32_t);
    upload.bufferFlags = vondo::RenderBufferFlag::FORMATTED;
    upload.formats = {vondo::RenderFormat::R32_UINT};
    upload.bufferPair = &pair;
    return upload;
}

FakeBuffer* fake(vondo::RenderBuffer* buffer) { return static_cast<FakeBuffer*>(buffer); }

TEST(BufferUploaderResources, BuffersGrowByHalfAgainIn256ByteSteps) {
    struct Case {
        uint64_t neededBytes;
        uint64_t allocated;
    } cases[] = {{0, 256}, {40, 256}, {170, 256}, {171, 256}, {200, 512}, {800, 1280}, {16000, 24064}};
    for (const Case& c : cases) {
        EXPECT_EQ(BufferUploader::grownSize(c.neededBytes), c.allocated) << c.neededBytes;
    }
}

TEST(BufferUploaderResources, AReallocationCopiesFromTheStartAndRetiresTheOldBuffers) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    BufferPair pair;

    const std::vector<uint32_t> small = pattern(10, 1);
    uploader.submit(&worker, {uploadOf(small, 0, pair)});
    uploader.wait();
    ASSERT_NE(pair.gpuBuffer, nullptr);
    EXPECT_EQ(pair.allocatedSize, 256u);
    EXPECT_EQ(fake(pair.gpuBuffer.get())->desc.size, 256u);
    EXPECT_EQ(fake(pair.gpuBuffer.get())->desc.heapType, vondo::RenderHeapType::DEFAULT);
    EXPECT_EQ(fake(pair.gpuBuffer.get())->viewFormats, std::vector<vondo::RenderFormat>{vondo::RenderFormat::R32_UINT});
    ASSERT_EQ(pair.uploadBuffers.size(), 1u);
    EXPECT_EQ(fake(pair.uploadBuffers[0].get())->desc.size, 256u);
    EXPECT_EQ(fake(pair.uploadBuffers[0].get())->desc.heapType, vondo::RenderHeapType::UPLOAD);
    EXPECT_TRUE(worker.pendingReleases.empty());

    // The array grows to 200 elements; the record asks only for the new part,
    // but the new buffer must receive the whole array.
    const std::vector<uint32_t> large = pattern(200, 1);
    uploader.submit(&worker, {uploadOf(large, 10, pair)});
    auto* commands = static_cast<FakeCommandList*>(worker.commandList.get());
    commands->begin();
    uploader.commandListBeforeBarriers(&worker);
    uploader.commandListCopyResources(&worker);
    uploader.commandListAfterBarriers(&worker);
    uploader.wait();
    EXPECT_EQ(pair.allocatedSize, 1280u);
    EXPECT_EQ(worker.pendingReleases.size(), 1u);
    ASSERT_EQ(commands->commands.size(), 3u);
    const RecordedCommand& copy = commands->commands[1];
    ASSERT_EQ(copy.kind, RecordedCommand::Kind::Copy);
    EXPECT_EQ(copy.dst.ref, pair.gpuBuffer.get());
    EXPECT_EQ(copy.dst.offset, 0u);
    EXPECT_EQ(copy.src.ref, pair.uploadBuffers[0].get());
    EXPECT_EQ(copy.src.offset, 0u);
    EXPECT_EQ(copy.size, 800u);
    const FakeBuffer* staging = fake(pair.uploadBuffers[0].get());
    EXPECT_EQ(std::memcmp(staging->bytes.data(), large.data(), 800), 0);
    ASSERT_EQ(staging->writtenRanges.size(), 1u);
    EXPECT_EQ(staging->writtenRanges[0].begin, 0u);
    EXPECT_EQ(staging->writtenRanges[0].end, 800u);
}

// A pair assigned or destroyed while its buffer has views: every view goes
// before the buffer it points into.
TEST(BufferPairLifetime, ViewsNeverOutliveTheirBuffer) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    const std::vector<uint32_t> data = pattern(10, 1);
    const auto filled = [&](BufferPair& pair) {
        uploader.submit(&worker, {uploadOf(data, 0, pair)});
        uploader.wait();
        EXPECT_EQ(pair.formattedViews.size(), 1u);
        return fake(pair.gpuBuffer.get())->life;
    };
    const std::pair<const char*, std::function<void(BufferPair&)>> cases[] = {
        {"assigned an empty pair", [](BufferPair& pair) { pair = BufferPair(); }},
        {"assigned a filled pair",
         [&](BufferPair& pair) {
             BufferPair other;
             const auto otherLife = filled(other);
             pair = std::move(other);
             EXPECT_FALSE(otherLife->bufferDestroyed);
             EXPECT_EQ(pair.formattedViews.size(), 1u);
         }},
        {"assigned to itself",
         [](BufferPair& pair) {
             BufferPair& same = pair;
             pair = std::move(same);
             EXPECT_EQ(pair.formattedViews.size(), 1u);
         }},
    };
    for (const auto& [label, change] : cases) {
        SCOPED_TRACE(label);
        std::shared_ptr<testing::FakeBufferLife> life;
        {
            BufferPair pair;
            life = filled(pair);
            change(pair);
        }
        EXPECT_TRUE(life->bufferDestroyed);
        EXPECT_EQ(life->viewsDestroyedAfterBuffer, 0);
    }
}

TEST(BufferUploaderCommands, OnlyNewElementsAreCopiedBehindWriteAndReadBarriers) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    BufferPair grown, untouched, emptyRange;

    std::vector<uint32_t> array = pattern(40, 9);
    uploader.submit(&worker, {uploadOf(array, 0, grown)});
    uploader.wait();

    // Ten more elements; a second array with nothing new; a record without data.
    array.resize(50, 0xABCDEF01u);
    BufferUploader::Upload noData = uploadOf(array, 0, emptyRange);
    noData.data = nullptr;
    BufferUploader::Upload noNewElements = uploadOf(array, 50, untouched);
    auto* commands = static_cast<FakeCommandList*>(worker.commandList.get());
    commands->begin();
    uploader.submit(&worker, {uploadOf(array, 40, grown), noNewElements, noData});
    uploader.commandListBeforeBarriers(&worker);
    uploader.commandListCopyResources(&worker);
    uploader.commandListAfterBarriers(&worker);
    uploader.wait();

    // Destinations are created even when nothing is copied into them; a new
    // buffer receives its array from element 0, whatever the record's range.
    EXPECT_NE(untouched.gpuBuffer, nullptr);
    EXPECT_NE(emptyRange.gpuBuffer, nullptr);
    EXPECT_TRUE(emptyRange.uploadBuffers.empty());
    ASSERT_EQ(commands->commands.size(), 4u);
    const RecordedCommand& before = commands->commands[0];
    const RecordedCommand& grownCopy = commands->commands[1];
    const RecordedCommand& newCopy = commands->commands[2];
    const RecordedCommand& after = commands->commands[3];
    EXPECT_EQ(before.stages, vondo::RenderBarrierStage::COPY);
    ASSERT_EQ(before.bufferBarriers.size(), 2u);
    EXPECT_EQ(before.bufferBarriers[0].buffer, grown.gpuBuffer.get());
    EXPECT_EQ(before.bufferBarriers[1].buffer, untouched.gpuBuffer.get());
    EXPECT_EQ(before.bufferBarriers[0].access, 2u);
    EXPECT_EQ(after.stages, vondo::RenderBarrierStage::ALL);
    ASSERT_EQ(after.bufferBarriers.size(), 2u);
    EXPECT_EQ(after.bufferBarriers[0].access, 1u);
    EXPECT_EQ(grownCopy.dst.offset, 160u);
    EXPECT_EQ(grownCopy.src.offset, 160u);
    EXPECT_EQ(grownCopy.size, 40u);
    EXPECT_EQ(newCopy.dst.ref, untouched.gpuBuffer.get());
    EXPECT_EQ(newCopy.dst.offset, 0u);
    EXPECT_EQ(newCopy.size, 200u);
}

TEST(BufferUploaderResources, TwoWorkersGetTwoStagingBuffers) {
    FakeRenderDevice device;
    RenderWorker first(&device, "First", vondo::RenderCommandListType::DIRECT);
    RenderWorker second(&device, "Second", vondo::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    BufferPair pair;
    const std::vector<uint32_t> array = pattern(16, 3);
    uploader.submit(&first, {uploadOf(array, 0, pair)});
    uploader.wait();
    uploader.submit(&second, {uploadOf(array, 0, pair)});
    uploader.wait();
    uploader.submit(&first, {uploadOf(array, 0, pair)});
    uploader.wait();
    ASSERT_EQ(pair.uploadBuffers.size(), 2u);
    EXPECT_NE(pair.uploadBuffers[0], pair.uploadBuffers[1]);
    EXPECT_EQ(pair.uploadWorkers, (std::vector<RenderWorker*>{&first, &second}));
}

TEST(BufferUploaderThread, WaitWithNothingSubmittedReturns) {
    FakeRenderDevice device;
    BufferUploader uploader(&device);
    uploader.wait();
}

// Frames of growing arrays go through one uploader, and a second uploader runs
// beside it on another thread; every staging buffer holds its frame's bytes
// after each wait.
TEST(BufferUploaderThread, StagingBuffersHoldEachFramesBytes) {
    auto run = [](uint32_t seed) {
        FakeRenderDevice device;
        RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
        BufferUploader uploader(&device);
        BufferPair pairs[3];
        for (uint32_t frame = 0; frame < 50; frame++) {
            const std::vector<uint32_t> a = pattern(10 + frame * 7, seed + frame);
            const std::vector<uint32_t> b = pattern(3 + frame, seed * 3 + frame);
            const std::vector<uint32_t> c = pattern(100, seed ^ frame);
            uploader.submit(&worker, {uploadOf(a, 0, pairs[0]), uploadOf(b, 0, pairs[1]), uploadOf(c, 0, pairs[2])});
            uploader.wait();
            const std::vector<uint32_t>* arrays[] = {&a, &b, &c};
            for (int i = 0; i < 3; i++) {
                const FakeBuffer* staging = fake(pairs[i].uploadBuffers[0].get());
                ASSERT_EQ(std::memcmp(staging->bytes.data(), arrays[i]->data(), arrays[i]->size() * 4), 0)
                    << "frame " << frame << " array " << i;
            }
            worker.execute();
            worker.wait();
        }
    };
    std::thread other(run, 1000);
    run(1);
    other.join();
}

// Threads of this process named "XELU Buffer".
int uploadThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += (name == "XELU Buffer") ? 1 : 0;
    }
    return count;
}

// The count of upload threads once it reaches `expected`, or the last count
// seen after a limit no loaded machine needs. A joined thread has ended, but
// the kernel takes its entry out of /proc/self/task a moment later (a
// moment that a busy machine stretches), so a count right after a join may
// still hold it.
int uploadThreadsOnceThereAre(int expected) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int count = uploadThreads();
    while (count != expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = uploadThreads();
    }
    return count;
}

TEST(BufferUploaderThread, EachUploaderHasANamedThreadThatEndsWithIt) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Worker", vondo::RenderCommandListType::DIRECT);
    BufferPair pair;
    const std::vector<uint32_t> array = pattern(64, 5);
    // The uploaders of earlier tests are gone, their threads joined.
    ASSERT_EQ(uploadThreadsOnceThereAre(0), 0);
    {
        BufferUploader uploader(&device);
        BufferUploader idle(&device);
        uploader.submit(&worker, {uploadOf(array, 0, pair)});
        uploader.wait();
        idle.wait();
        // Each thread names itself when it starts: the one that did the upload
        // has; the idle one may not have run yet.
        const int running = uploadThreads();
        EXPECT_GE(running, 1);
        EXPECT_LE(running, 2);
        // Destroyed with a submission the thread may not have taken yet.
        uploader.submit(&worker, {uploadOf(array, 0, pair)});
    }
    EXPECT_EQ(uploadThreadsOnceThereAre(0), 0);
}

} // namespace
} // namespace XELU
