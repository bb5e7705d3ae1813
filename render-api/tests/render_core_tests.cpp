// The render API's own code: failures, shared queue state, the query-pool
// base and the pipeline-layout builder.
#include <gtest/gtest.h>

#include "vondo/render_interface.hpp"

namespace {

using namespace vondo;

// A queue with no GPU behind it. The base class takes the lock and checks the shared state before
// it calls the override below, so backendCalls counts only submissions that got past those steps.
class FakeQueue : public RenderCommandQueue {
public:
    int backendCalls = 0;
    bool throwOnSubmit = false;

    std::unique_ptr<RenderCommandList> createCommandList() override { return nullptr; }
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc&) override { return nullptr; }
    void executeCommandListsImpl(const RenderCommandList* const*, uint32_t, RenderCommandSemaphore* const*, uint32_t,
                                 RenderCommandSemaphore* const*, uint32_t, RenderCommandFence*) override {
        // Counted before the throw, so a failing submission still shows as having reached the
        // backend.
        backendCalls++;
        if (throwOnSubmit) {
            throw RenderCommandFailure(RenderCommandFailureKind::DEVICE_LOST, "vkQueueSubmit", -4);
        }
    }
    void waitForCommandFenceImpl(RenderCommandFence*) override {}
};

TEST(RenderCommandFailure, MessageNamesOperationAndCodeAndIsLogged) {
    ::testing::internal::CaptureStderr();
    // The constructor itself writes the log line, so the capture has to be running before this
    // object exists.
    RenderCommandFailure failure(RenderCommandFailureKind::TIMEOUT, "vkWaitForFences", 2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(failure.what(), "vkWaitForFences failed; GPU resource retirement is unsafe (native code 2).");
    // An exact match of prefix, message and one newline also shows that the line was written only
    // once.
    EXPECT_EQ(log, std::string("VONDO_GPU_FAILURE ") + failure.what() + "\n");
    EXPECT_EQ(failure.kind, RenderCommandFailureKind::TIMEOUT);
    EXPECT_EQ(failure.nativeCode, 2);
}

// The first queue's backend throws, and the second must then be refused although its own backend
// never failed.
TEST(RenderCommandQueue, FailedBackendSubmissionPoisonsEveryQueueOnTheNativeQueue) {
    FakeQueue first;
    FakeQueue second;
    // Replaces the state that second created for itself, which makes both the mutex and the failed
    // flag common to the two.
    second.queueState = first.queueState; // both placed on one native queue

    first.throwOnSubmit = true;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(first.executeCommandLists(nullptr, 0), RenderCommandFailure);
    EXPECT_TRUE(first.queueState->failed);

    // Caught by hand because EXPECT_THROW checks the type but gives no access to the exception's
    // fields.
    try {
        second.executeCommandLists(nullptr, 0);
        ADD_FAILURE() << "submission on a failed native queue was accepted";
    } catch (const RenderCommandFailure& failure) {
        // The refusal has its own kind, not the DEVICE_LOST thrown by the first queue, so a caller
        // can tell the two cases apart.
        EXPECT_EQ(failure.kind, RenderCommandFailureKind::SUBMISSION_FAILED);
        EXPECT_EQ(failure.nativeCode, -1);
        EXPECT_STREQ(failure.what(),
                     "Submission to failed native queue failed; GPU resource retirement is unsafe (native code -1).");
    }
    ::testing::internal::GetCapturedStderr();
    // Zero calls show that the refusal came before the backend was entered.
    EXPECT_EQ(second.backendCalls, 0);
    // Both submissions left by an exception, so this lock succeeds only if each of them released
    // the mutex. The test then owns it and must unlock, as destroying a locked mutex is undefined.
    EXPECT_TRUE(second.queueState->mutex.try_lock()) << "the mutex must be released on every exit";
    second.queueState->mutex.unlock();
}

// Null arrays with zero counts and a null fence are valid input: the base passes them on without
// looking inside.
TEST(RenderCommandQueue, SubmissionWithoutFenceOrSemaphoresReachesTheBackend) {
    FakeQueue queue;
    queue.executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(queue.backendCalls, 1);
    EXPECT_FALSE(queue.queueState->failed);
}

struct ScopeRecord {
    std::vector<std::string> names;
};

TEST(RenderCommandQueue, ProfileCallbackTimesMutexWaitAndBackend) {
    FakeQueue queue;
    ScopeRecord record;
    // The callback has no captures, so the record travels as an integer address. It must outlive
    // the submission, as this local does.
    queue.profileScopeUserData = reinterpret_cast<uint64_t>(&record);
    queue.profileScopeCallback = [](const char* name, uint64_t start, uint64_t end, uint64_t userData) {
        EXPECT_LE(start, end);
        reinterpret_cast<ScopeRecord*>(userData)->names.push_back(name);
    };
    queue.executeCommandLists(nullptr, 0);
    // Comparing the whole vector checks the order, and also fails on a missing or repeated scope.
    EXPECT_EQ(record.names, (std::vector<std::string>{"Queue.NativeMutexWait", "Queue.BackendSubmit"}));
}

TEST(RenderCommandQueue, BaseAnswersForSharingAndCalibration) {
    FakeQueue queue;
    FakeQueue other;
    EXPECT_FALSE(queue.sharesNativeQueue(nullptr));
    EXPECT_TRUE(queue.sharesNativeQueue(&queue));
    EXPECT_FALSE(queue.sharesNativeQueue(&other));

    ProfileClockCalibration calibration;
    // Filled with stale values first, so the checks below show that the base resets the struct and
    // does not merely return false.
    calibration.valid = true;
    calibration.gpuTimestampNs = 5;
    EXPECT_FALSE(queue.getProfileClockCalibration(calibration));
    EXPECT_FALSE(calibration.valid);
    EXPECT_EQ(calibration.gpuTimestampNs, 0u);
}

// A pool of 4 queries whose full read marks all of them readable. The using declaration is needed
// because the override would otherwise hide the base's ranged overload of the same name.
class FakeQueryPool : public RenderQueryPool {
public:
    int wholePoolReads = 0;
    uint64_t results[4] = {};
    void queryResults() override {
        wholePoolReads++;
        readableFirstQuery = 0;
        readableQueryCount = 4;
    }
    using RenderQueryPool::queryResults;
    const uint64_t* getResults() const override { return results; }
    uint32_t getCount() const override { return 4; }
};

TEST(RenderQueryPool, RangedReadOfTheBaseForwardsOnlyTheWholePool) {
    FakeQueryPool pool;
    pool.queryResults(0, 4);
    EXPECT_EQ(pool.wholePoolReads, 1);
    EXPECT_EQ(pool.readableQueryCount, 4u);

    // Follows a successful full read on purpose: the readable count must drop from 4 to 0 and the
    // read counter must stay at 1, so the old range does not survive a refused request.
    pool.queryResults(1, 1);
    EXPECT_EQ(pool.wholePoolReads, 1);
    EXPECT_EQ(pool.readableFirstQuery, 0u);
    EXPECT_EQ(pool.readableQueryCount, 0u);
}

TEST(RenderPipelineLayoutBuilder, KeepsItsOwnCopyOfImmutableSamplers) {
    // These pointers are only compared, never dereferenced, so no sampler has to exist.
    const RenderSampler* samplers[2] = {reinterpret_cast<const RenderSampler*>(0x10),
                                        reinterpret_cast<const RenderSampler*>(0x20)};
    RenderDescriptorRange range = {RenderDescriptorRangeType::SAMPLER, 2, 0, samplers};
    RenderDescriptorSetDesc set = {&range, 1, false, 0};

    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addDescriptorSet(set);
    builder.end();
    // Changed after end: a builder that had kept the caller's array would now show nulls instead
    // of 0x10 and 0x20.
    samplers[0] = nullptr;
    samplers[1] = nullptr;

    const RenderPipelineLayoutDesc& desc = builder.getDesc();
    ASSERT_EQ(desc.descriptorSetDescsCount, 1u);
    const RenderDescriptorRange& stored = desc.descriptorSetDescs[0].descriptorRanges[0];
    ASSERT_NE(stored.immutableSampler, samplers);
    EXPECT_EQ(stored.immutableSampler[0], reinterpret_cast<const RenderSampler*>(0x10));
    EXPECT_EQ(stored.immutableSampler[1], reinterpret_cast<const RenderSampler*>(0x20));
}

TEST(RenderPipelineLayoutBuilder, RangePointersStayValidAfterTheRangeArrayGrows) {
    std::vector<RenderDescriptorRange> firstRanges;
    std::vector<RenderDescriptorRange> secondRanges;
    // Adding 40 ranges twice makes the builder's array grow while sets are being added. Bindings 0
    // to 39 and 100 to 139 do not overlap, so a set that points at the wrong start is noticed.
    for (uint32_t i = 0; i < 40; i++) {
        firstRanges.push_back({RenderDescriptorRangeType::TEXTURE, 1, i, nullptr});
        secondRanges.push_back({RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 100 + i, nullptr});
    }

    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet({firstRanges.data(), uint32_t(firstRanges.size()), false, 0});
    builder.addDescriptorSet({secondRanges.data(), uint32_t(secondRanges.size()), true, 8});
    builder.end();
    // From here on the description may rely only on the builder's own copies.
    firstRanges.clear();
    secondRanges.clear();

    const RenderPipelineLayoutDesc& desc = builder.getDesc();
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 16u);
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    // Set 0 must begin at entry 0 of the shared array and set 1 at entry 40, so i = 0 reads
    // bindings 0 and 100.
    for (uint32_t i = 0; i < 40; i++) {
        EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[i].binding, i);
        EXPECT_EQ(desc.descriptorSetDescs[1].descriptorRanges[i].binding, 100 + i);
    }
    EXPECT_TRUE(desc.descriptorSetDescs[1].lastRangeIsBoundless);

    // The add calls only increment the counts, so without this reset a second use would start from
    // 2 sets and 1 push constant.
    builder.begin();
    EXPECT_EQ(builder.getDesc().descriptorSetDescsCount, 0u);
    EXPECT_EQ(builder.getDesc().pushConstantRangesCount, 0u);
}

// BC7_TYPELESS checks a block wider than one texel, D32_FLOAT_S8_UINT a size larger than its
// packed data, and UNKNOWN the fallback of 0.
TEST(RenderFormat, BlockSizesOfTheEdgeFormats) {
    EXPECT_EQ(RenderFormatSize(RenderFormat::BC7_TYPELESS), 16u);
    EXPECT_EQ(RenderFormatBlockWidth(RenderFormat::BC7_TYPELESS), 4u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::D32_FLOAT_S8_UINT), 8u);
    EXPECT_EQ(RenderFormatBlockWidth(RenderFormat::D32_FLOAT_S8_UINT), 1u);
    EXPECT_EQ(RenderFormatSize(RenderFormat::UNKNOWN), 0u);
}

TEST(RenderSwapChainStatus, NamesAsThePresentThreadLogsThem) {
    const char* names[] = {"success",      "suboptimal",  "timeout", "out_of_date",
                           "surface_lost", "device_lost", "error",   "unknown"};
    // Going through raw values fixes the enum's order as well as the names. Value 7 lies past the
    // last status and must give "unknown".
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_STREQ(RenderSwapChainStatusName(RenderSwapChainStatus(i)), names[i]);
    }
}

} // namespace
