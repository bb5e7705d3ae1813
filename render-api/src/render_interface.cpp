/*
 * Holds the render API's backend-independent parts: format lookups, failure reporting, fallback
 * versions of backend calls, guarded queue submission and the pipeline-layout builder. The public
 * executeCommandLists runs the backend's executeCommandListsImpl under a mutex in a QueueState
 * that several queues can share, so a failed submission on one blocks them all. The layout builder
 * works in the order begin, add calls, end, create, and its description points into the builder's
 * own arrays, so the builder must stay alive and unchanged while that description is read.
 */
#include "vondo/render_interface.hpp"

#include <chrono>
#include <cstdio>

namespace vondo {

namespace {

// Sizes are per block, not per texel: BC7_TYPELESS has 16 bytes and a blockWidth of 4, while an
// uncompressed format has a blockWidth of 1.
struct FormatInfo {
    const char* name;
    uint32_t bytesPerBlock;
    uint32_t blockWidth;
};

// A format's numeric value is its row index. The macro drops its value argument, so the order of
// the included list is what ties a row to its format, with UNKNOWN in row 0.
constexpr FormatInfo FormatInfos[] = {
    {"UNKNOWN", 0, 1},
#define VONDO_FORMAT(value, name, vk, bytes, block) {#name, bytes, block},
#include "vondo/render_format_list.inc"
#undef VONDO_FORMAT
};

constexpr uint32_t FormatCount = sizeof(FormatInfos) / sizeof(FormatInfos[0]);

// A null operation becomes an empty string, because constructing std::string from a null pointer
// is undefined.
std::string failureMessage(const char* operation, int64_t nativeCode) {
    return std::string(operation != nullptr ? operation : "") +
           " failed; GPU resource retirement is unsafe (native code " + std::to_string(nativeCode) + ").";
}

} // namespace

// The steady clock's epoch is unspecified, so only the difference between two readings has a
// meaning.
uint64_t steadyNowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// UNKNOWN and values past the table, such as 75, give 0, so a caller must check before dividing by
// the result.
uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t value = uint32_t(format);
    return (value > 0 && value < FormatCount) ? FormatInfos[value].bytesPerBlock : 0;
}

// Falls back to 1 rather than 0, which keeps a division by the block width defined for unknown
// formats.
uint32_t RenderFormatBlockWidth(RenderFormat format) {
    const uint32_t value = uint32_t(format);
    return (value > 0 && value < FormatCount) ? FormatInfos[value].blockWidth : 1;
}

const char* RenderFormatName(RenderFormat format) {
    const uint32_t value = uint32_t(format);
    return (value < FormatCount) ? FormatInfos[value].name : "UNKNOWN";
}

// A fixed list: a depth format added to the format table is not recognised until it is added here
// too.
bool RenderFormatIsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
           format == RenderFormat::D16_UNORM;
}

const char* RenderSwapChainStatusName(RenderSwapChainStatus status) {
    // Without a default label a compiler can warn about a status that has no name. A value outside
    // the enum drops through to the final return.
    switch (status) {
    case RenderSwapChainStatus::SUCCESS: return "success";
    case RenderSwapChainStatus::SUBOPTIMAL: return "suboptimal";
    case RenderSwapChainStatus::TIMEOUT: return "timeout";
    case RenderSwapChainStatus::OUT_OF_DATE: return "out_of_date";
    case RenderSwapChainStatus::SURFACE_LOST: return "surface_lost";
    case RenderSwapChainStatus::DEVICE_LOST: return "device_lost";
    case RenderSwapChainStatus::ERROR: return "error";
    }
    return "unknown";
}

// Logs on construction, so a failure that is caught and dropped still leaves a line on stderr.
RenderCommandFailure::RenderCommandFailure(RenderCommandFailureKind kind, const char* operation, int64_t nativeCode)
        : std::runtime_error(failureMessage(operation, nativeCode)), kind(kind), nativeCode(nativeCode) {
    fprintf(stderr, "VONDO_GPU_FAILURE %s\n", what());
}

void RenderQueryPool::queryResults(uint32_t firstQuery, uint32_t queryCount) {
    // Cleared first so that a refused request does not leave an earlier range marked readable.
    // Only a request for the whole pool is forwarded, and that read has to set the range again.
    readableFirstQuery = 0;
    readableQueryCount = 0;
    if (firstQuery == 0 && queryCount == getCount()) {
        queryResults();
    }
}

// A bool carries no reason, so every failure becomes ERROR here and a timeout cannot be told from
// a lost device.
RenderSwapChainStatus RenderSwapChain::presentStatus(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                                                     uint32_t waitSemaphoreCount) {
    return present(textureIndex, waitSemaphores, waitSemaphoreCount) ? RenderSwapChainStatus::SUCCESS
                                                                     : RenderSwapChainStatus::ERROR;
}

RenderSwapChainStatus RenderSwapChain::acquireTextureStatus(RenderCommandSemaphore* signalSemaphore,
                                                            uint32_t* textureIndex) {
    return acquireTexture(signalSemaphore, textureIndex) ? RenderSwapChainStatus::SUCCESS
                                                         : RenderSwapChainStatus::ERROR;
}

// Each queue starts with a state of its own. Queues on one native queue must be given the same
// pointer, and not during a submission, as it is read without a lock.
RenderCommandQueue::RenderCommandQueue() : queueState(std::make_shared<QueueState>()) {}

RenderCommandQueue::~RenderCommandQueue() {}

bool RenderCommandQueue::getProfileClockCalibration(ProfileClockCalibration& calibration) {
    // Reset before refusing, so values from an earlier call cannot pass for a calibration.
    calibration = ProfileClockCalibration();
    return false;
}

bool RenderCommandQueue::sharesNativeQueue(const RenderCommandQueue* other) const { return other == this; }

void RenderCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    // Read once for the whole submission; a callback set midway would otherwise be given a start
    // time of 0.
    const ProfileScopeCallback callback = profileScopeCallback;
    const uint64_t waitStart = (callback != nullptr) ? steadyNowNs() : 0;
    // This reference keeps the mutex alive until the guard declared after it has unlocked, even if
    // queueState is replaced meanwhile.
    std::shared_ptr<QueueState> state = queueState;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (callback != nullptr) {
        // Runs with the mutex held, so the callback must not submit to a queue that shares this
        // state.
        callback("Queue.NativeMutexWait", waitStart, steadyNowNs(), profileScopeUserData);
    }

    // Checked under the lock, so a queue that was waiting while another one's submission failed
    // stops before it reaches the backend.
    if (state->failed) {
        throw RenderCommandFailure(RenderCommandFailureKind::SUBMISSION_FAILED, "Submission to failed native queue",
                                   -1);
    }

    const uint64_t submitStart = (callback != nullptr) ? steadyNowNs() : 0;
    try {
        executeCommandListsImpl(commandLists, commandListCount, waitSemaphores, waitSemaphoreCount, signalSemaphores,
                                signalSemaphoreCount, signalFence);
    } catch (...) {
        // Any exception marks the state while the lock is still held, and nothing here clears the
        // mark again.
        state->failed = true;
        throw;
    }

    if (callback != nullptr) {
        callback("Queue.BackendSubmit", submitStart, steadyNowNs(), profileScopeUserData);
    }
}

// Does not take the queue mutex, so a long wait does not hold up submissions.
void RenderCommandQueue::waitForCommandFence(RenderCommandFence* fence) { waitForCommandFenceImpl(fence); }

void RenderPipelineLayoutBuilder::begin() {
    pushConstantRanges.clear();
    samplerPointerVectorList.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeIndexPerSet.clear();
    layoutDesc = RenderPipelineLayoutDesc();
}

void RenderPipelineLayoutBuilder::addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                                                  RenderShaderStageFlags stageFlags) {
    pushConstantRanges.push_back({binding, set, offset, size, stageFlags});
    layoutDesc.pushConstantRangesCount++;
}

// Appends the set's ranges to one array shared by all sets. The start is kept as an index because
// later sets can move that array: two sets of 40 ranges start at 0 and 40.
void RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc) {
    descriptorRangeIndexPerSet.push_back(uint32_t(descriptorRanges.size()));
    descriptorSetDescs.push_back(descriptorSetDesc);
    for (uint32_t i = 0; i < descriptorSetDesc.descriptorRangesCount; i++) {
        descriptorRanges.push_back(descriptorSetDesc.descriptorRanges[i]);
        RenderDescriptorRange& range = descriptorRanges.back();
        if (range.immutableSampler != nullptr) {
            // The copied range still refers to the caller's pointer array, so that array is copied
            // as well.
            samplerPointerVectorList.emplace_front(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = samplerPointerVectorList.front().data();
        }
    }
    layoutDesc.descriptorSetDescsCount++;
}

// Pointers are set only now that the arrays have their final size; after a further add call, end
// must run again.
void RenderPipelineLayoutBuilder::end() {
    if (!pushConstantRanges.empty()) {
        layoutDesc.pushConstantRanges = pushConstantRanges.data();
    }
    for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
        // Replaces the caller's range pointer. A set without ranges gets the position where the
        // next set starts, so the pointer means nothing without its count.
        descriptorSetDescs[i].descriptorRanges = descriptorRanges.data() + descriptorRangeIndexPerSet[i];
    }
    layoutDesc.descriptorSetDescs = descriptorSetDescs.data();
}

std::unique_ptr<RenderPipelineLayout> RenderPipelineLayoutBuilder::create(RenderDevice* device) const {
    return device->createPipelineLayout(layoutDesc);
}

} // namespace vondo
