#pragma once

// The recorder's append path and the counts the reports read. Every append
// increments the state's in-flight counter for its duration, takes no lock
// (but the submission-integrity mutex, for the few events that tracker
// reads, and the buffer-list mutex when a thread first claims a buffer),
// never allocates after a thread's first append and never blocks; what it
// cannot store is only counted.

#include <cstdint>
#include <ostream>
#include <vector>

#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

// Stores one finished event: into the passive ring (passive and gpu modes),
// or into the detailed ring and the calling thread's buffer, retained while
// the retained pool has room, else streamed only. Nothing while the state
// is not configured; a non-finite value or an empty name is counted
// rejected and dropped; while not capturing only `force` lets it through.
// The producer fields are the recorder's.
void appendEvent(ProfilerState& state, const Event& event, bool force = false);

// Puts an event into a buffer's stream ring; counted dropped (in the
// buffer) when the ring is full, or when the journal writer has stopped
// after the observers started.
void appendStreamedJournalEvent(ProfilerState& state, ThreadBuffer& buffer, const Event& event);

// A counter of category counter at the profiler's now, without the counter
// sampling of the recording interface.
void appendCounterSample(ProfilerState& state, const char* name, double value, std::uint64_t correlation);

// The calling thread's buffer in the detailed mode, claimed on first use
// and released when the thread ends; null when the state is not configured
// or every buffer is owned.
ThreadBuffer* threadBuffer(ProfilerState& state);

// Retained plus streamed-only events of the buffers.
std::uint64_t recordedEventCount(const std::vector<ThreadBuffer*>& buffers);
// The state's dropped events plus the buffers'.
std::uint64_t droppedEventCount(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers);

// The journal line of one event: a compact JSON object and a line feed.
void writeJournalEvent(std::ostream& out, const ProfilerState& state, const Event& event);

// Feeds one stored event to the submission-integrity tracker.
void updateSubmissionIntegrity(ProfilerState& state, const Event& event);

namespace ProfilerDetail {

// Profiler time: the steady clock since the state's steady origin, ns.
std::uint64_t profilerNanoseconds(const ProfilerState& state);

// The calling thread's producer thread index in this state, handed out on
// first use (1, 2, ...; never reused).
std::uint32_t producerThreadIndex(ProfilerState& state);

// Counts one more accepted append of the calling thread and fills the
// event's producer fields (index, kernel thread id, sequence).
void stampProducer(ProfilerState& state, Event& event);

// The calling thread's appends in this state that passed the validity and
// capture checks (its last producer sequence).
std::uint64_t producerSequence(const ProfilerState& state);

} // namespace ProfilerDetail

} // namespace XELU
