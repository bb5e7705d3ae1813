/*
 * Carries an event from the calling thread into storage. appendEvent() checks and stamps it, then
 * writes it to the passive ring, or else to the thread's own buffer and, where there is one, the
 * detailed ring. A buffer keeps events in chunks of a shared pool while it gets room there, and
 * afterwards passes them through a ring for the journal. Index, sequence number and buffer of a
 * thread sit in a thread-local registration, so the common path needs no lock. Counters of
 * submitted work are also watched for a sudden collapse.
 */
#include "xelu/profiler/recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

#include "live_states.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace XELU {
namespace {

using ProfilerDetail::InFlight;

std::uint64_t kernelThreadId() {
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return id;
}

// The calling thread's identity and buffer in one state (the last one it
// recorded into). Destroyed when the thread ends: the buffer is released
// for a later thread, if its state still exists.
struct Registration {
    std::uint64_t stateSerial = 0;
    std::uint32_t producerIndex = 0;
    std::uint64_t producerSequence = 0;
    ThreadBuffer* buffer = nullptr;

    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }

    void release() {
        if (buffer != nullptr) {
            ProfilerDetail::releaseIfLive(stateSerial, buffer->available);
            buffer = nullptr;
        }
    }

    // Makes this the record of `state`, starting afresh when it was
    // another's.
    void bind(const ProfilerState& state) {
        // Only one state is remembered: a thread that returns to an earlier state is new to it and
        // gets another producer index.
        if (stateSerial != state.serial) {
            // Must come before the serial changes, because release() looks up the old state by it.
            release();
            stateSerial = state.serial;
            producerIndex = 0;
            producerSequence = 0;
        }
    }
};

Registration& registration(const ProfilerState& state) {
    thread_local Registration self;
    self.bind(state);
    return self;
}

// A buffer passes from thread to thread with its events and cursors; only the sampling strata
// start again.
void clearSampler(ThreadBuffer& buffer) { buffer.durationSampler.fill({}); }

// Stores a stamped event in a detailed-mode buffer: retained while the
// pool gives the buffer room, else streamed only.
void storeInBuffer(ProfilerState& state, ThreadBuffer& buffer, const Event& event) {
    if (!buffer.retainedFull) {
        bool full = false;
        if (buffer.chunkRoom == 0) {
            // Chunks are claimed whole, so threads compete for the pool once per chunk and not
            // once per event. With chunks of 256 and a maximum of 600 events, for example, the
            // claims return 0, 256 and 512; the third has room for 88 events, and a fourth, at
            // 768, finds the pool used up.
            const std::uint64_t claimed =
                state.retainedClaimCursor.fetch_add(RetainedChunkEvents, std::memory_order_relaxed);
            if (claimed >= state.maximumEvents) {
                full = true;
            } else {
                buffer.currentChunk = state.retainedPool + claimed;
                buffer.chunkRoom = std::min(RetainedChunkEvents, state.maximumEvents - claimed);
            }
        }
        const std::uint64_t count = buffer.retainedCount.load(std::memory_order_relaxed);
        const std::uint64_t entry = count / RetainedChunkEvents;
        if (!full && entry >= buffer.chunkTableSize) {
            full = true;
        }
        if (full) {
            // Nothing on this path clears the flag again, so further events of this buffer go
            // straight to the stream.
            buffer.retainedFull = true;
        } else {
            if (count % RetainedChunkEvents == 0) {
                buffer.chunkTable[entry] = buffer.currentChunk;
                buffer.currentChunk = nullptr;
            }
            Event* chunk = buffer.chunkTable[entry];
            if (chunk == nullptr) {
                buffer.droppedCount.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            chunk[count % RetainedChunkEvents] = event;
            // The release publishes the event copied just before: whoever loads the count with
            // acquire sees whole events below it.
            buffer.retainedCount.store(count + 1, std::memory_order_release);
            buffer.lastTimestamp.store(event.timestamp_ns, std::memory_order_relaxed);
            updateSubmissionIntegrity(state, event);
            --buffer.chunkRoom;
            return;
        }
    }
    appendStreamedJournalEvent(state, buffer, event);
}

enum class IntegrityName {
    None,
    World,
    DrawCalls,
    Triangles,
    SpecializedPipelines
};

IntegrityName integrityName(const Event& event) {
    const std::string_view name(event.name);
    if (event.kind == EventKind::Instant) {
        return name == "Host.Context.World" ? IntegrityName::World : IntegrityName::None;
    }
    if (event.kind != EventKind::Counter) {
        return IntegrityName::None;
    }
    if (name == "Work.DrawCalls") {
        return IntegrityName::DrawCalls;
    }
    if (name == "Work.Triangles") {
        return IntegrityName::Triangles;
    }
    if (name == "Work.SpecializedPipelines.World") {
        return IntegrityName::SpecializedPipelines;
    }
    return IntegrityName::None;
}

void appendUnsigned(std::string& out, const char* member, std::uint64_t value) {
    out += member;
    appendTraceInteger(out, value);
}

} // namespace

namespace ProfilerDetail {

std::uint64_t profilerNanoseconds(const ProfilerState& state) { return steadyNanoseconds() - state.steadyOrigin; }

std::uint32_t producerThreadIndex(ProfilerState& state) {
    Registration& self = registration(state);
    // Index 0 means none assigned yet. Relaxed order is enough, since the numbers only have to
    // differ.
    if (self.producerIndex == 0) {
        self.producerIndex = state.nextProducerIndex.fetch_add(1, std::memory_order_relaxed);
    }
    return self.producerIndex;
}

void stampProducer(ProfilerState& state, Event& event) {
    Registration& self = registration(state);
    if (self.producerIndex == 0) {
        self.producerIndex = state.nextProducerIndex.fetch_add(1, std::memory_order_relaxed);
    }
    event.producer_thread_index = self.producerIndex;
    event.os_thread_id = kernelThreadId();
    // Counted before the event is stored, so an event lost afterwards leaves a gap in the thread's
    // sequence.
    event.producer_sequence = ++self.producerSequence;
}

std::uint64_t producerSequence(const ProfilerState& state) { return registration(state).producerSequence; }

} // namespace ProfilerDetail

namespace {

// The calling thread's buffer, claimed when it has none.
ThreadBuffer* ownBuffer(ProfilerState& state) {
    Registration& self = registration(state);
    if (self.buffer != nullptr) {
        return self.buffer;
    }
    std::lock_guard lock(state.threadBuffersMutex);
    for (const auto& buffer : state.threadBuffers) {
        bool expected = true;
        // Pairs with the release in releaseIfLive(), so the new owner sees what the previous one
        // wrote. When no buffer is free the result is null, and the callers count the event as
        // dropped.
        if (buffer->available.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
            clearSampler(*buffer);
            self.buffer = buffer.get();
            return self.buffer;
        }
    }
    return nullptr;
}

} // namespace

ThreadBuffer* threadBuffer(ProfilerState& state) {
    if (!state.configured.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return ownBuffer(state);
}

void appendEvent(ProfilerState& state, const Event& event, bool force) {
    // Must be entered before the flag is read. Finishing waits for the appends in flight, so an
    // append that still finds the flag set is waited for, and a later one finds it cleared.
    const InFlight inFlight(state.inFlight);
    if (!state.configured.load(std::memory_order_seq_cst)) {
        return;
    }
    // writeJournalEvent() prints the value as a JSON number, which cannot be infinite or NaN. Such
    // an event counts both as rejected and as dropped.
    if (!std::isfinite(event.value) || event.name[0] == '\0') {
        state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
        state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Outside a capture only forced events pass; the others are left out without being counted.
    if (!force && !state.capturing.load(std::memory_order_relaxed)) {
        return;
    }
    Event stamped = event;
    ProfilerDetail::stampProducer(state, stamped);
    // With a passive ring the event ends here: no buffer is claimed and the submission check does
    // not run.
    if (state.passiveRing) {
        state.passiveRing->write(stamped);
        return;
    }
    // Not threadBuffer(): this append has passed the check of `configured`
    // already, and finishing waits for it; were the flag cleared meanwhile,
    // asking again would drop an event the thread's own buffer has room for.
    ThreadBuffer* buffer = ownBuffer(state);
    if (buffer == nullptr) {
        state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (state.detailedRing) {
        state.detailedRing->write(stamped);
    }
    storeInBuffer(state, *buffer, stamped);
}

void appendStreamedJournalEvent(ProfilerState& state, ThreadBuffer& buffer, const Event& event) {
    // Before the observers have started, events may wait in the ring for them; after that they are
    // taken only while the journal runs.
    const bool accepted =
        !state.observersStarted.load(std::memory_order_acquire) || state.journalRunning.load(std::memory_order_acquire);
    const std::uint64_t write = buffer.streamWriteCursor.load(std::memory_order_relaxed);
    const std::uint64_t read = buffer.streamReadCursor.load(std::memory_order_acquire);
    // The cursors only grow here and are reduced modulo the capacity on use. With capacity 8,
    // write 10 and read 2, the ring is full and the event is dropped; with read 3 it goes into
    // slot 2 and the backlog becomes 8.
    if (!accepted || write - read >= buffer.streamCapacity) {
        buffer.droppedCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    buffer.streamRing[write % buffer.streamCapacity] = event;
    buffer.streamWriteCursor.store(write + 1, std::memory_order_release);
    const std::uint64_t backlog = write + 1 - read;
    std::uint64_t highest = state.streamHighWaterMark.load(std::memory_order_relaxed);
    // A failed exchange reloads `highest`, so the loop also ends once another thread has noted a
    // backlog at least as large.
    while (backlog > highest &&
           !state.streamHighWaterMark.compare_exchange_weak(highest, backlog, std::memory_order_relaxed)) {
    }
    updateSubmissionIntegrity(state, event);
    buffer.lastTimestamp.store(event.timestamp_ns, std::memory_order_relaxed);
    buffer.streamedCount.fetch_add(1, std::memory_order_release);
}

void appendCounterSample(ProfilerState& state, const char* name, double value, std::uint64_t correlation) {
    Event event{};
    copyEventName(event, name);
    event.category = PerformanceCategory::Counter;
    event.kind = EventKind::Counter;
    event.timestamp_ns = ProfilerDetail::profilerNanoseconds(state);
    event.value = value;
    event.correlation_id = correlation;
    appendEvent(state, event, false);
}

std::uint64_t recordedEventCount(const std::vector<ThreadBuffer*>& buffers) {
    std::uint64_t count = 0;
    for (const ThreadBuffer* buffer : buffers) {
        // An event is either retained or streamed, so none is counted twice.
        count += buffer->retainedCount.load(std::memory_order_acquire) +
                 buffer->streamedCount.load(std::memory_order_acquire);
    }
    return count;
}

std::uint64_t droppedEventCount(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers) {
    // Losses before a buffer was reached are counted in the state, later ones in the buffer.
    std::uint64_t count = state.droppedEvents.load(std::memory_order_relaxed);
    for (const ThreadBuffer* buffer : buffers) {
        count += buffer->droppedCount.load(std::memory_order_relaxed);
    }
    return count;
}

void writeJournalEvent(std::ostream& out, const ProfilerState& state, const Event& event) {
    std::string line;
    line.reserve(512);
    line += R"({"record":"event","name":")";
    line += jsonEscape(std::string_view(event.name, ::strnlen(event.name, EventNameCapacity)));
    line += R"(","category":")";
    line += categoryName(event.category);
    line += '"';
    appendUnsigned(line, ",\"kind\":", static_cast<std::uint64_t>(event.kind));
    appendUnsigned(line, ",\"timestamp_ns\":", event.timestamp_ns);
    appendUnsigned(line, ",\"duration_ns\":", event.duration_ns);
    appendUnsigned(line, ",\"thread_cpu_duration_ns\":", event.thread_cpu_duration_ns);
    appendUnsigned(line, ",\"correlation_id\":", event.correlation_id);
    appendUnsigned(line, ",\"argument0\":", event.argument0);
    appendUnsigned(line, ",\"argument1\":", event.argument1);
    appendUnsigned(line, ",\"producer_sequence\":", event.producer_sequence);
    appendUnsigned(line, ",\"producer_thread_id\":", event.producer_thread_index);
    appendUnsigned(line, ",\"gpu_start_ns\":", event.gpu_start_ns);
    appendUnsigned(line, ",\"gpu_end_ns\":", event.gpu_end_ns);
    char value[40];
    // Seventeen significant digits let a double be read back unchanged; the longest form, such as
    // -1.7976931348623157e+308, has 24 characters.
    std::snprintf(value, sizeof value, "%.17g", event.value);
    line += ",\"value\":";
    line += value;
    appendUnsigned(line, ",\"thread_id\":", event.producer_thread_index);
    appendUnsigned(line, ",\"os_thread_id\":", event.os_thread_id);
    line += ",\"thread_name\":\"";
    const std::uint64_t index = event.producer_thread_index;
    // Indices start at 1, entries at 0. Threads beyond either limit, and threads without a name so
    // far, get an empty string.
    if (index >= 1 && index <= state.maximumThreads && index <= ThreadNameEntries) {
        const ThreadNameEntry& entry = state.threadNames[index - 1];
        if (entry.written.load(std::memory_order_acquire)) {
            line += jsonEscape(std::string_view(entry.name, ::strnlen(entry.name, EventNameCapacity)));
        }
    }
    line += "\",\"gpu_clock\":";
    line += event.gpu_clock ? "true" : "false";
    line += ",\"thread_cpu_measured\":";
    line += event.thread_cpu_measured ? "true" : "false";
    line += ",\"thread_scope\":";
    line += event.thread_scope ? "true" : "false";
    line += "}\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Gathers the three counters of a submission by their correlation id, in whatever order they
// arrive, and judges the submission once it has them all. Counters that arrive outside an active
// world are ignored.
void updateSubmissionIntegrity(ProfilerState& state, const Event& event) {
    const IntegrityName which = integrityName(event);
    if (which == IntegrityName::None) {
        return;
    }
    std::lock_guard lock(state.submissionIntegrityMutex);
    SubmissionIntegrity& integrity = state.submissionIntegrity;
    if (which == IntegrityName::World) {
        integrity.worldContextActive = event.argument0 != 0;
        // Leaving the world drops the unfinished samples and the current streak; the largest
        // values and a latched collapse stay.
        if (event.argument0 == 0) {
            integrity.streakLength = 0;
            integrity.onsetTimestamp = 0;
            integrity.pendingCount = 0;
        }
        return;
    }
    if (!integrity.worldContextActive) {
        return;
    }
    std::size_t slot = 0;
    while (slot < integrity.pendingCount && integrity.pending[slot].correlation_id != event.correlation_id) {
        ++slot;
    }
    if (slot == integrity.pendingCount) {
        if (integrity.pendingCount == SubmissionIntegrityPendingLimit) {
            state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // A value of -1 marks a counter that is still to come, so a negative reading would leave
        // the sample incomplete.
        integrity.pending[integrity.pendingCount++] = SubmissionIntegritySample{0, event.correlation_id, -1, -1, -1};
    }
    SubmissionIntegritySample& sample = integrity.pending[slot];
    sample.timestamp_ns = std::max(sample.timestamp_ns, event.timestamp_ns);
    sample.correlation_id = event.correlation_id;
    if (which == IntegrityName::DrawCalls) {
        sample.drawCalls = event.value;
    } else if (which == IntegrityName::Triangles) {
        sample.triangles = event.value;
    } else {
        sample.specializedPipelines = event.value;
    }
    if (sample.drawCalls < 0 || sample.triangles < 0 || sample.specializedPipelines < 0) {
        return;
    }

    // Copied out first: the last pending sample then moves into this slot, and `sample` refers to
    // the slot.
    const SubmissionIntegritySample complete = sample;
    ++integrity.completedSubmissions;
    sample = integrity.pending[--integrity.pendingCount];
    const double draws = complete.drawCalls;
    const double triangles = complete.triangles;
    // Nothing counts as collapsed until enough work has been seen. With largest values of 2000
    // draws and 500000 triangles the limits are 100 and 25000, so a submission of 40 draws, 300
    // triangles and one pipeline is collapsed. With a largest value of 200 draws, the floor of 16
    // applies instead of 10.
    const bool collapsed = integrity.largestDrawCalls >= 128 && integrity.largestTriangles >= 1024 &&
                           draws <= std::max(0.05 * integrity.largestDrawCalls, 16.0) &&
                           triangles <= std::max(0.05 * integrity.largestTriangles, 128.0) &&
                           complete.specializedPipelines <= 1;
    if (collapsed) {
        ++integrity.collapsedSubmissions;
        if (integrity.streakLength == 0) {
            integrity.streakLength = 1;
            integrity.onsetTimestamp = complete.timestamp_ns;
            integrity.firstCollapsed = complete;
        } else {
            ++integrity.streakLength;
            // The sixth collapsed submission in a row latches the streak with its onset and its
            // neighbours; later streaks leave these latched values alone.
            if (integrity.streakLength > 5 && !integrity.collapseLatched) {
                integrity.collapseLatched = true;
                integrity.latchedOnsetTimestamp = integrity.onsetTimestamp;
                integrity.latchedLastHealthy = integrity.lastHealthy;
                integrity.latchedFirstCollapsed = integrity.firstCollapsed;
            }
        }
        return;
    }
    integrity.streakLength = 0;
    integrity.onsetTimestamp = 0;
    // A smaller submission ends a streak but does not become the measure of healthy work.
    if (draws >= 32) {
        integrity.lastHealthy = complete;
        integrity.largestDrawCalls = std::max(integrity.largestDrawCalls, draws);
        integrity.largestTriangles = std::max(integrity.largestTriangles, triangles);
    }
}

} // namespace XELU
