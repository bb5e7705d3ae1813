#pragma once

// The attachment writer: binary payloads stored beside the output file, one
// file each, written by one background thread in queue order within fixed
// memory and disk budgets, each outcome recorded as an instant. Attachments
// may be gathered into a group, a bounded transaction of at most ten files
// that completes, or fails, once its owner sealed it and its last file was
// written. The calls are PerformanceProfiler's (performance_profiler.hpp).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

// The most bytes of one attachment, of its retained memory, of the memory
// ungrouped attachments keep waiting, and of a group's memory and disk
// reservations.
inline constexpr std::uint64_t AttachmentByteLimit = 67'108'864;
// Jobs the queue holds; an ungrouped attachment is taken only while fewer
// than AttachmentUngroupedQueueLimit wait (the last places are the groups').
inline constexpr std::size_t AttachmentQueueLimit = 10;
inline constexpr std::size_t AttachmentUngroupedQueueLimit = 8;
inline constexpr std::uint32_t AttachmentGroupSlots = 10;

// One queued attachment.
struct AttachmentJob {
    std::filesystem::path path;
    std::vector<std::uint8_t> ownedBytes; // empty for a shared payload
    PerformanceAttachmentChecksum checksum = PerformanceAttachmentChecksum::None;
    // Records the outcome: (written, checksum).
    std::function<void(bool, std::uint32_t)> completion;
    std::shared_ptr<const std::uint8_t> sharedBytes;
    std::uint64_t size = 0;
    std::uint64_t retained = 0; // memory kept alive until written
    std::uint64_t group = 0;    // 0: ungrouped
};

struct AttachmentWriter {
    // The open group (guarded by `mutex`).
    std::uint64_t groupId = 0;
    std::uint64_t firstKey = 0;
    std::uint64_t secondKey = 0;
    std::uint64_t groupDiskRemaining = 0;
    std::uint64_t groupMemoryRemaining = 0;
    std::uint32_t groupSlotsRemaining = 0;
    std::uint32_t groupInFlight = 0;
    bool groupSealed = false;
    bool groupFailed = false;
    std::uint64_t groupCounter = 0; // last id handed out
    // The group that lost an attachment by a refusal (also set by refusals
    // made before the lock is tried).
    std::atomic<std::uint64_t> failedGroup{0};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<AttachmentJob> queue;
    std::thread thread; // started with the first accepted attachment
    bool stopping = false;
    std::uint64_t pendingBytes = 0;
    // Disk limit of the whole run (XELU_PROFILE_ATTACHMENT_BYTES).
    std::uint64_t maximumBytes = 268'435'456;

    // Read by the status and the reports from other threads.
    std::atomic<std::uint64_t> reservedBytes{0};
    std::atomic<std::uint64_t> writtenBytes{0};
    std::atomic<std::uint64_t> rejected{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> pendingHighWaterBytes{0};
    std::atomic<std::uint64_t> activeGroup{0}; // from admission until its outcome events
    std::atomic<std::uint64_t> groupsCompleted{0};
    std::atomic<std::uint64_t> groupsFailed{0};
    // More groups that may be admitted; changed under `mutex`.
    std::atomic<std::int32_t> windowCapturesRemaining{16};
};

} // namespace XELU
