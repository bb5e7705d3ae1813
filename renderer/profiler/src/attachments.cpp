// The attachment writer: queueing on the producers' threads (never waiting
// for the writer's lock), one writer thread writing whole files in queue
// order, and the groups.
#include "xelu/profiler/attachment_writer.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "jorvo/checksum/adler32.hpp"
#include "jorvo/checksum/crc32.hpp"
#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/exclusive_file.hpp"
#include "observer_internal.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;
using ProfilerDetail::configured;
using ProfilerDetail::recording;

constexpr std::size_t NameLimit = 160;

// The name is appended to the output path as a suffix, so it must start with a dot and cannot hold
// a path separator. ".frame_1.bin" passes; "frame.bin", ".a/b" and ".a..b" do not.
bool validAttachmentName(std::string_view name) {
    if (name.empty() || name.size() > NameLimit || name.front() != '.' || name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// The length must stay below EventNameCapacity to leave room for the terminator, and an embedded
// zero would cut the name short where it is passed on as a C string.
bool validEventName(std::string_view name, bool mayBeEmpty) {
    if (name.empty()) {
        return mayBeEmpty;
    }
    return name.size() < EventNameCapacity && name.find('\0') == std::string_view::npos;
}

// Both callers hold the writer's mutex, which keeps pendingBytes steady here. A failed exchange
// reloads the mark, and the loop ends once the mark is at least pendingBytes.
void raiseHighWater(AttachmentWriter& writer) {
    std::uint64_t highest = writer.pendingHighWaterBytes.load(std::memory_order_relaxed);
    while (writer.pendingBytes > highest && !writer.pendingHighWaterBytes.compare_exchange_weak(
                                                highest, writer.pendingBytes, std::memory_order_relaxed)) {
    }
}

// A refusal: counted, and a request of the active group makes it fail.
void reject(AttachmentWriter& writer, std::uint64_t group) {
    writer.rejected.fetch_add(1, std::memory_order_relaxed);
    // This also runs when the mutex could not be taken, so the failure is left in the atomic
    // failedGroup, which completeGroup compares with its id, and not in groupFailed, which belongs
    // to the mutex.
    if (group != 0 && group == writer.activeGroup.load(std::memory_order_relaxed)) {
        writer.failedGroup.store(group, std::memory_order_relaxed);
    }
}

// Ends the open group once it is sealed and nothing of it is in flight:
// the record is cleared, the outcome recorded outside the lock, then the
// group stops being active. Called and returning with the lock held.
void completeGroup(ProfilerState& state, std::unique_lock<std::mutex>& lock) {
    AttachmentWriter& writer = state.attachments;
    const std::uint64_t id = writer.groupId;
    const std::uint64_t first = writer.firstKey;
    const std::uint64_t second = writer.secondKey;
    // A group fails through a failed write or an unsuccessful seal (groupFailed), or through a
    // refused request (failedGroup).
    const bool failed = writer.groupFailed || id == writer.failedGroup.load(std::memory_order_relaxed);
    writer.groupId = 0;
    writer.firstKey = 0;
    writer.secondKey = 0;
    writer.groupDiskRemaining = 0;
    writer.groupMemoryRemaining = 0;
    writer.groupSlotsRemaining = 0;
    writer.groupInFlight = 0;
    writer.groupSealed = false;
    writer.groupFailed = false;
    // The record is already cleared, but activeGroup still holds the id. That keeps new groups and
    // ungrouped requests out while the lock is released, and lets attachmentInstant accept the two
    // events below.
    lock.unlock();
    (failed ? writer.groupsFailed : writer.groupsCompleted).fetch_add(1, std::memory_order_relaxed);
    ProfilerDetail::attachmentInstant(state, id, "Geometry.AttachmentGroup", first, second, failed ? 0 : 1);
    ProfilerDetail::attachmentInstant(
        state, id, failed ? "Recorder.AttachmentGroupFailed" : "Recorder.AttachmentGroupCompleted", id, first, second);
    lock.lock();
    // Cleared last, because attachmentInstant drops events of a group that is not active.
    // drainAttachments waits for this store.
    writer.activeGroup.store(0, std::memory_order_relaxed);
    writer.wake.notify_all();
}

// Seals the open group (the lock held, the group open and not sealed).
void sealGroup(ProfilerState& state, std::unique_lock<std::mutex>& lock, bool success) {
    AttachmentWriter& writer = state.attachments;
    // Admission charged the whole AttachmentByteLimit to pendingBytes, and each queued job took
    // its part out of groupMemoryRemaining. Only the unused rest is returned here: with jobs
    // retaining 30 and 20 bytes, the limit less 50 goes back now and runWriter returns the 50 as
    // the jobs finish.
    writer.pendingBytes -= writer.groupMemoryRemaining;
    writer.groupFailed = writer.groupFailed || !success;
    // The disk reservation shrinks to the bytes that were queued. runWriter does not lower it, so
    // those stay counted even when their write fails.
    writer.reservedBytes.fetch_sub(writer.groupDiskRemaining, std::memory_order_relaxed);
    writer.groupSealed = true;
    writer.groupDiskRemaining = 0;
    writer.groupMemoryRemaining = 0;
    // With no job left to finish, nothing else would complete the group. Otherwise runWriter does
    // it after the last job.
    if (writer.groupInFlight == 0) {
        completeGroup(state, lock);
    }
    writer.wake.notify_all();
}

std::uint32_t checksumOf(PerformanceAttachmentChecksum kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
    case PerformanceAttachmentChecksum::Crc32: return jorvo::crc32(bytes);
    case PerformanceAttachmentChecksum::Adler32: return jorvo::adler32(bytes);
    case PerformanceAttachmentChecksum::None: break;
    }
    return 0;
}

// Writes a job's bytes to a new file under its name: under a temporary
// first, synced, then moved onto the name without replacing anything, so
// that the name holds nothing or the whole file. A name already taken
// fails the write.
bool writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. A
    // status that cannot be read is not not_found either and fails the write.
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) {
        return false;
    }
    // '~' never appears in an attachment's name, so no attachment has this
    // name.
    const fs::path temporary = path.string() + "~writing";
    try {
        jorvo::files::ExclusiveFile file(temporary);
        const auto size = static_cast<std::streamsize>(bytes.size());
        bool ok = file.sputn(reinterpret_cast<const char*>(bytes.data()), size) == size;
        // close comes first in the expression so that it runs even after a short write; its result
        // counts too, since buffered bytes may fail only then.
        ok = file.close() && ok;
        if (ok) {
            jorvo::files::publish_new_file(temporary, path);
            return true;
        }
    } catch (const std::exception&) {
    }
    // Reached after a short write, a failed close or an exception, including one from publishing.
    // The error of the removal is ignored because the write has already failed.
    fs::remove(temporary, error);
    return false;
}

void runWriter(ProfilerState& state) {
    AttachmentWriter& writer = state.attachments;
    std::unique_lock lock(writer.mutex);
    for (;;) {
        // Stopping alone does not end the thread: it returns only when the queue is empty, so jobs
        // queued before the stop are still written.
        writer.wake.wait(lock, [&] { return !writer.queue.empty() || writer.stopping; });
        if (writer.queue.empty()) {
            return;
        }
        AttachmentJob job = std::move(writer.queue.front());
        writer.queue.pop_front();
        // Checksum and file output run without the lock. Producers only try the lock, so holding
        // it during a write would get their requests refused.
        lock.unlock();

        const std::uint8_t* data = job.sharedBytes ? job.sharedBytes.get() : job.ownedBytes.data();
        const std::span<const std::uint8_t> bytes(data, job.size);
        const std::uint32_t checksum = checksumOf(job.checksum, bytes);
        const bool written = writeFile(job.path, bytes);
        if (written) {
            writer.writtenBytes.fetch_add(job.size, std::memory_order_relaxed);
            writer.completed.fetch_add(1, std::memory_order_relaxed);
        } else {
            writer.failed.fetch_add(1, std::memory_order_relaxed);
        }
        // Called without the lock, and before groupInFlight drops below: the group is still active
        // then, which attachmentInstant requires to record the job's event.
        job.completion(written, checksum);
        // The payload is released before pendingBytes falls, so the budget is not handed out again
        // while the memory is still held, and the freeing happens outside the lock.
        job.completion = nullptr;
        job.ownedBytes = {};
        job.sharedBytes.reset();

        lock.lock();
        writer.pendingBytes -= job.retained;
        // The job that brings a sealed group to zero in flight completes it. An unsealed group
        // stays open at zero, since more requests may follow.
        if (job.group != 0 && job.group == writer.groupId) {
            writer.groupFailed = writer.groupFailed || !written;
            --writer.groupInFlight;
            if (writer.groupSealed && writer.groupInFlight == 0) {
                completeGroup(state, lock);
            }
        }
        writer.wake.notify_all();
    }
}

// The views and the data pointer refer to the caller's memory and need to last only until
// queueAttachment returns, which copies what it keeps. If several payloads were set, data would
// win over shared, and shared over bytes.
struct Request {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
    PerformanceAttachmentChecksum checksum = PerformanceAttachmentChecksum::None;
    std::string_view eventName;
    std::uint64_t value0 = 0;
    std::uint64_t value1 = 0;
    std::uint64_t value2 = 0;
    const void* data = nullptr;
    std::uint64_t dataSize = 0;
    std::shared_ptr<const std::uint8_t> shared;
    std::uint64_t sharedSize = 0;
    std::uint64_t retained = 0;
    std::string_view failureEventName;
    std::uint64_t group = 0;
};

// Every form of attachment request.
bool queueAttachment(ProfilerState& state, Request request) {
    AttachmentWriter& writer = state.attachments;
    const std::uint64_t group = request.group;
    // A request of the active group is admitted even after recording has ended, so that a group
    // already begun can be finished. The acquire load pairs with the release store in
    // beginAttachmentGroup.
    const bool gate = group != 0 ? (recording(state) || group == writer.activeGroup.load(std::memory_order_acquire))
                                 : recording(state);
    if (!gate) {
        writer.rejected.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const bool copied = request.data != nullptr;
    const bool sharedForm = request.shared != nullptr;
    // An empty shared payload passes here and is refused below by the test for a job size of 0.
    const bool hasPayload = sharedForm || (copied && request.dataSize != 0) || !request.bytes.empty();
    if (!hasPayload || !validAttachmentName(request.name) || !validEventName(request.eventName, false) ||
        static_cast<std::uint8_t>(request.checksum) > 2 || !validEventName(request.failureEventName, true)) {
        reject(writer, group);
        return false;
    }
    AttachmentJob job;
    job.path = state.outputPath.string() + std::string(request.name);
    job.checksum = request.checksum;
    job.group = group;
    if (copied) {
        job.size = request.dataSize;
        job.retained = request.dataSize;
    } else if (sharedForm) {
        job.size = request.sharedSize;
        job.retained = request.retained;
    } else {
        job.size = request.bytes.size();
        // The budget counts the memory held, not the bytes written: a vector of 100 bytes with a
        // capacity of 128 is charged 128.
        job.retained = request.bytes.capacity();
    }

    std::unique_lock lock(writer.mutex, std::try_to_lock);
    // A lock held elsewhere costs the attachment, and makes the active group fail if the request
    // belonged to it.
    if (!lock.owns_lock()) {
        reject(writer, group);
        return false;
    }
    const auto refuse = [&] {
        reject(writer, group);
        return false;
    };
    // These limits hold for every form. A retained size below the payload size would undercharge
    // the budget, so it is refused.
    if (writer.stopping || job.size == 0 || job.size > job.retained || job.size > AttachmentByteLimit ||
        job.retained > AttachmentByteLimit || writer.queue.size() >= AttachmentQueueLimit) {
        return refuse();
    }
    const bool grouped = group != 0;
    // A grouped request draws on the disk, memory and slot budgets reserved at admission. An
    // ungrouped one must fit the shared budgets and is refused while a group is open or
    // completing.
    if (grouped) {
        if (group != writer.groupId || writer.groupSealed || writer.groupDiskRemaining < job.size ||
            writer.groupMemoryRemaining < job.retained || writer.groupSlotsRemaining == 0) {
            return refuse();
        }
    } else if (writer.activeGroup.load(std::memory_order_relaxed) != 0 || writer.groupId != 0 ||
               writer.queue.size() >= AttachmentUngroupedQueueLimit ||
               writer.pendingBytes + job.retained > AttachmentByteLimit ||
               writer.reservedBytes.load(std::memory_order_relaxed) + job.size > writer.maximumBytes) {
        return refuse();
    }
    if (copied) {
        // The copy waits until the checks have passed, so a request refused by them costs no
        // allocation.
        try {
            const auto* from = static_cast<const std::uint8_t*>(request.data);
            job.ownedBytes.assign(from, from + job.size);
        } catch (const std::bad_alloc&) {
            return refuse();
        }
        // The copy's capacity may exceed its size, so the charge is taken again from the real
        // vector and compared with the limits once more.
        job.retained = job.ownedBytes.capacity();
        const bool fits = job.retained <= AttachmentByteLimit &&
                          (grouped ? job.retained <= writer.groupMemoryRemaining
                                   : writer.pendingBytes + job.retained <= AttachmentByteLimit);
        if (!fits) {
            return refuse();
        }
    } else if (sharedForm) {
        job.sharedBytes = std::move(request.shared);
    } else {
        job.ownedBytes = std::move(request.bytes);
    }
    // The closure runs later on the writer thread, when the request's views may no longer be
    // valid, so it owns copies of both names.
    job.completion = [&state, group, checksum = request.checksum, eventName = std::string(request.eventName),
                      failureName = std::string(request.failureEventName), value0 = request.value0,
                      value1 = request.value1, value2 = request.value2](bool written, std::uint32_t sum) {
        std::uint64_t value = value2;
        // The checksum travels in the event's last value. A CRC-32 replaces value2; an Adler-32
        // takes the upper half above the low 32 bits of value2, so a sum of 0x12 with a value2 of
        // 5 gives 0x1200000005.
        if (checksum == PerformanceAttachmentChecksum::Crc32) {
            value = sum;
        } else if (checksum == PerformanceAttachmentChecksum::Adler32) {
            value = (static_cast<std::uint64_t>(sum) << 32) | (value2 & 0xFFFF'FFFFu);
        }
        const auto record = [&](const char* name, std::uint64_t last) {
            if (group != 0) {
                ProfilerDetail::attachmentInstant(state, group, name, value0, value1, last);
            } else {
                ProfilerDetail::recordInstantIn(state, PerformanceCategory::Counter, name, value0, value1, last, true);
            }
        };
        record(written ? eventName.c_str() : "Attachment.WriteFailed", value);
        // The caller's own failure event follows the general one, with the same first two values.
        if (!written && !failureName.empty()) {
            record(failureName.c_str(), 3);
        }
    };
    // The writer thread starts with the first accepted attachment. It blocks on the mutex held
    // here until the job is queued, and if it cannot be started the request is refused before any
    // budget has changed.
    if (!writer.thread.joinable()) {
        try {
            writer.thread = std::thread(runWriter, std::ref(state));
        } catch (const std::system_error&) {
            return refuse();
        }
    }
    // Read before the move below, which hands the job to the queue.
    const std::uint64_t size = job.size;
    const std::uint64_t retained = job.retained;
    writer.queue.push_back(std::move(job));
    // A group's share is already in pendingBytes and reservedBytes since admission, so only its
    // own remainders shrink. Adding it again would charge it twice.
    if (grouped) {
        writer.groupDiskRemaining -= size;
        writer.groupMemoryRemaining -= retained;
        --writer.groupSlotsRemaining;
        ++writer.groupInFlight;
    } else {
        writer.pendingBytes += retained;
        writer.reservedBytes.fetch_add(size, std::memory_order_relaxed);
    }
    raiseHighWater(writer);
    writer.wake.notify_one();
    return true;
}

} // namespace

namespace ProfilerDetail {

// The test is for configured, not recording, so a group still being written when recording ends
// can get its outcome past it. Events of a group that is not active are counted as rejected and
// dropped.
void attachmentInstant(ProfilerState& state, std::uint64_t group, const char* name, std::uint64_t correlation,
                       std::uint64_t argument0, std::uint64_t argument1) {
    if (!configured(state)) {
        return;
    }
    if (group == 0 || group != state.attachments.activeGroup.load(std::memory_order_acquire)) {
        state.attachments.rejected.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Event event{};
    copyEventName(event, name);
    event.timestamp_ns = profilerNanoseconds(state);
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.category = PerformanceCategory::Counter;
    event.kind = EventKind::Instant;
    appendEvent(state, event, true);
}

// Does nothing without an open group or when it is already sealed. The lock must be held, but it
// may be released and taken again inside when the group completes at once, so state read before
// the call can be stale.
void sealOpenGroupAsFailed(ProfilerState& state, std::unique_lock<std::mutex>& lock) {
    AttachmentWriter& writer = state.attachments;
    if (writer.groupId != 0 && !writer.groupSealed) {
        sealGroup(state, lock, false);
    }
}

} // namespace ProfilerDetail

// The bytes are copied before this returns, so the caller may reuse its memory at once. A null
// pointer is turned into an empty payload, which queueAttachment refuses. No checksum is computed,
// so value2 reaches the event unchanged.
bool PerformanceProfiler::writeAttachment(std::string_view name, const void* data, std::uint64_t size,
                                          std::string_view eventName, std::uint64_t value0, std::uint64_t value1,
                                          std::uint64_t value2, std::uint64_t group) {
    if (ProfilerDetail::processNotConfigured()) {
        return false;
    }
    Request request;
    request.name = name;
    request.eventName = eventName;
    request.value0 = value0;
    request.value1 = value1;
    request.value2 = value2;
    request.data = data;
    request.dataSize = data != nullptr ? size : 0;
    request.group = group;
    return queueAttachment(state(), std::move(request));
}

// The vector is taken over without copying its bytes. They are gone after a refusal too, because
// they have already moved into the request.
bool PerformanceProfiler::writeOwnedAttachment(std::string_view name, std::vector<std::uint8_t> bytes,
                                               PerformanceAttachmentChecksum checksum, std::string_view eventName,
                                               std::uint64_t value0, std::uint64_t value1, std::uint64_t value2,
                                               std::string_view failureEventName, std::uint64_t group) {
    if (ProfilerDetail::processNotConfigured()) {
        return false;
    }
    Request request;
    request.name = name;
    request.bytes = std::move(bytes);
    request.checksum = checksum;
    request.eventName = eventName;
    request.value0 = value0;
    request.value1 = value1;
    request.value2 = value2;
    request.failureEventName = failureEventName;
    request.group = group;
    return queueAttachment(state(), std::move(request));
}

// The bytes are not copied; the shared pointer keeps them alive until the writer has finished, so
// they must not change before then. The caller states how much memory they hold: a size of 100
// with 80 retained is refused.
bool PerformanceProfiler::writeSharedAttachment(std::string_view name, std::shared_ptr<const std::uint8_t> bytes,
                                                std::uint64_t size, std::uint64_t retained,
                                                PerformanceAttachmentChecksum checksum, std::string_view eventName,
                                                std::uint64_t value0, std::uint64_t value1, std::uint64_t value2,
                                                std::string_view failureEventName, std::uint64_t group) {
    if (ProfilerDetail::processNotConfigured()) {
        return false;
    }
    Request request;
    request.name = name;
    request.shared = std::move(bytes);
    request.sharedSize = size;
    request.retained = retained;
    request.checksum = checksum;
    request.eventName = eventName;
    request.value0 = value0;
    request.value1 = value1;
    request.value2 = value2;
    request.failureEventName = failureEventName;
    request.group = group;
    return queueAttachment(state(), std::move(request));
}

// Returns the id of the new group, or 0 when none is admitted. A group gets the whole memory
// budget, so it must start with nothing pending, and the caller has to seal it before other
// attachments are accepted again.
std::uint64_t PerformanceProfiler::beginAttachmentGroup(std::uint64_t firstKey, std::uint64_t secondKey) {
    if (ProfilerDetail::processNotRecording()) {
        return 0;
    }
    ProfilerState& current = state();
    AttachmentWriter& writer = current.attachments;
    if (!recording(current) || current.finishing.load(std::memory_order_acquire)) {
        return 0;
    }
    std::unique_lock lock(writer.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        writer.rejected.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Having used up the captures is an ordinary outcome and is not counted as a rejection, unlike
    // the refusals around it.
    if (writer.windowCapturesRemaining.load(std::memory_order_relaxed) <= 0) {
        return 0;
    }
    // The limit is subtracted instead of added so that the sum cannot overflow, and the comparison
    // before it keeps the subtraction from wrapping below zero.
    if (writer.stopping || writer.activeGroup.load(std::memory_order_relaxed) != 0 || writer.groupId != 0 ||
        writer.pendingBytes != 0 || writer.maximumBytes < AttachmentByteLimit ||
        writer.maximumBytes - AttachmentByteLimit < writer.reservedBytes.load(std::memory_order_relaxed)) {
        writer.rejected.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Charged in full up front, so that the group's later requests cannot fail for lack of shared
    // budget. sealGroup returns what was not used.
    writer.pendingBytes += AttachmentByteLimit;
    // Counting from the previous id plus one keeps 0 free to mean that there is no group.
    const std::uint64_t id = writer.groupCounter + 1;
    writer.groupCounter = id;
    writer.groupId = id;
    writer.firstKey = firstKey;
    writer.secondKey = secondKey;
    writer.groupSlotsRemaining = AttachmentGroupSlots;
    writer.groupInFlight = 0;
    writer.groupSealed = false;
    writer.groupFailed = false;
    writer.groupDiskRemaining = AttachmentByteLimit;
    writer.groupMemoryRemaining = AttachmentByteLimit;
    writer.reservedBytes.fetch_add(AttachmentByteLimit, std::memory_order_relaxed);
    raiseHighWater(writer);
    writer.windowCapturesRemaining.fetch_sub(1, std::memory_order_relaxed);
    // Published once the record is filled in: from here on queueAttachment and attachmentInstant
    // accept the id.
    writer.activeGroup.store(id, std::memory_order_release);
    lock.unlock();
    // Has to follow the store above, since the event of an inactive group would be rejected.
    ProfilerDetail::attachmentInstant(current, id, "Recorder.AttachmentGroupAdmitted", id, firstKey, secondKey);
    return id;
}

// Unlike queueing, this waits for the lock: a seal dropped because of a busy lock would leave the
// group open. Passing false fails the group even if all its files are written. An unknown id or a
// second seal is only counted.
void PerformanceProfiler::sealAttachmentGroup(std::uint64_t group, bool success) {
    if (ProfilerDetail::processNotConfigured()) {
        return;
    }
    ProfilerState& current = state();
    if (!configured(current)) {
        return;
    }
    AttachmentWriter& writer = current.attachments;
    std::unique_lock lock(writer.mutex);
    if (group == 0 || group != writer.groupId || writer.groupSealed) {
        writer.rejected.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    sealGroup(current, lock, success);
}

// Blocks until the queued jobs are written and any group has completed. An open group is sealed as
// failed first, because its unused reservation would otherwise keep pendingBytes above 0 and the
// wait would not end.
void PerformanceProfiler::drainAttachments() {
    if (ProfilerDetail::processNotConfigured()) {
        return;
    }
    ProfilerState& current = state();
    AttachmentWriter& writer = current.attachments;
    std::unique_lock lock(writer.mutex);
    ProfilerDetail::sealOpenGroupAsFailed(current, lock);
    // Both conditions are needed: pendingBytes can reach 0 while completeGroup is still recording
    // the outcome with the lock released.
    writer.wake.wait(
        lock, [&] { return writer.pendingBytes == 0 && writer.activeGroup.load(std::memory_order_relaxed) == 0; });
}

void PerformanceProfiler::recordAttachmentInstant(std::uint64_t group, const char* name, std::uint64_t correlation,
                                                  std::uint64_t argument0, std::uint64_t argument1) {
    if (ProfilerDetail::processNotConfigured()) {
        return;
    }
    ProfilerDetail::attachmentInstant(state(), group, name, correlation, argument0, argument1);
}

} // namespace XELU

#endif
