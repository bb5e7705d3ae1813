// The checkpoint observer: the detailed mode's events and metadata streamed
// into the journal (JSON lines, record-limited, hashed) and the live
// checkpoint beside it.
#include "xelu/profiler/observers.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "jorvo/files/append_file.hpp"
#include "observer_internal.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

constexpr char JournalHeader[] =
    "{\"record\":\"header\",\"schema\":\"xelu-performance-journal-v1\",\"clock\":\"steady_clock_nanoseconds\"}\n";

// The lock protects the copying of the pointers only. Callers use them after it is released, so
// the state must keep the buffers alive while an observer runs.
std::vector<ThreadBuffer*> bufferList(ProfilerState& state) {
    std::vector<ThreadBuffer*> buffers;
    std::lock_guard lock(state.threadBuffersMutex);
    buffers.reserve(state.threadBuffers.size());
    for (const auto& buffer : state.threadBuffers) {
        buffers.push_back(buffer.get());
    }
    return buffers;
}

} // namespace

// Opens nothing yet: open() must return true before pass() or close() is called, since both
// dereference the stream it creates.
CheckpointObserver::CheckpointObserver(ProfilerState& state) : state_(state) {}

CheckpointObserver::~CheckpointObserver() = default;

bool CheckpointObserver::open() {
    try {
        file_ = std::make_unique<jorvo::files::AppendFile>(state_.journalPath);
    } catch (const std::exception&) {
        std::fprintf(stderr, "XELU_PROFILE journal_open_failed=1 path=%s\n", state_.journalPath.c_str());
        std::fflush(stderr);
        // Withdraws the running flag, as run() returns after this without reaching close().
        state_.journalRunning.store(false, std::memory_order_release);
        return false;
    }
    // Text flows from out_ through the record limit, then the hash, then into the file. With the
    // hash behind the limit, the digest covers what was passed to the file and not what the limit
    // held back.
    hashing_ = std::make_unique<ProfilerDetail::HashingOutput>(file_.get());
    limited_ = std::make_unique<RecordLimitedOutput>(hashing_.get(), state_.journalDiskBudget, 2048);
    out_ = std::make_unique<std::ostream>(limited_.get());
    *out_ << JournalHeader;
    out_->flush();
    state_.journalHealthy.store(static_cast<bool>(*out_), std::memory_order_release);
    // Due immediately, so the first pass already writes a live checkpoint.
    nextLive_ = ProfilerDetail::steadyNanoseconds();
    return true;
}

// Writes changed metadata, then the new events buffer by buffer, and flushes once. The result says
// whether to go on: false after the last pass or once the stream has failed.
bool CheckpointObserver::pass(bool last) {
    std::ostream& out = *out_;
    const std::vector<ThreadBuffer*> buffers = bufferList(state_);
    std::map<std::string, std::string> metadata;
    {
        // Copied under the lock so that threads setting metadata do not wait for the file output
        // below.
        std::lock_guard lock(state_.metadataMutex);
        metadata = state_.metadata;
    }
    for (const auto& [key, value] : metadata) {
        const auto found = writtenMetadata_.find(key);
        // An unchanged value is skipped and a changed one is written again, so a key can occur
        // several times in the journal and its last record is the current one.
        if (found != writtenMetadata_.end() && found->second == value) {
            continue;
        }
        out << "{\"record\":\"metadata\",\"key\":\"" << jsonEscape(key) << "\",\"value\":\"" << jsonEscape(value)
            << "\"}\n";
        writtenMetadata_[key] = value;
    }
    std::uint64_t events = 0;
    for (ThreadBuffer* buffer : buffers) {
        // Both ends are read once, so the loops finish even while producers keep appending; later
        // events wait for the next pass.
        const std::uint64_t streamEnd = buffer->streamWriteCursor.load(std::memory_order_acquire);
        const std::uint64_t retained = buffer->retainedCount.load(std::memory_order_acquire);
        // A reference into the map, so advancing it also remembers the position for the next pass;
        // a buffer seen for the first time starts at 0.
        std::uint64_t& written = retainedWritten_[buffer];
        for (; written < retained; ++written) {
            writeJournalEvent(out, state_, buffer->retainedEvent(written));
            ++events;
        }
        for (std::uint64_t read = buffer->streamReadCursor.load(std::memory_order_relaxed); read < streamEnd;) {
            // The cursors count on without wrapping and the modulo picks the slot: with a capacity
            // of 4, event 5 lies in slot 1. The event is copied before the cursor moves, because
            // moving it gives the slot back to the producer.
            const Event event = buffer->streamRing[read % buffer->streamCapacity];
            ++read;
            buffer->streamReadCursor.store(read, std::memory_order_release);
            writeJournalEvent(out, state_, event);
            ++events;
        }
    }
    out.flush();
    const bool healthy = static_cast<bool>(out);
    state_.journalHealthy.store(healthy, std::memory_order_release);
    state_.journalFlushCount.fetch_add(1, std::memory_order_relaxed);
    // Events of a failed pass are left out of the total, although their cursors have already
    // advanced.
    if (healthy) {
        state_.journalEventsWritten.fetch_add(events, std::memory_order_relaxed);
    }
    const std::uint64_t now = ProfilerDetail::steadyNanoseconds();
    if (now >= nextLive_) {
        writeLiveCheckpoint();
        // Counted from now rather than from the missed time, so a late pass does not cause a burst
        // of checkpoints. The factor turns milliseconds into nanoseconds.
        nextLive_ = now + state_.liveCheckpointIntervalMs * 1'000'000;
    }
    return healthy && !last;
}

void CheckpointObserver::close() {
    bool ok = static_cast<bool>(*out_);
    out_->flush();
    ok = static_cast<bool>(*out_) && ok;
    // The call stands left of && so that the file is closed even when an earlier step failed.
    ok = file_->close() && ok;
    if (!ok) {
        state_.journalHealthy.store(false, std::memory_order_release);
    }
    // Read after the final flush, so the digest and byte count include the last text still
    // buffered in the chain.
    state_.journalDigest = hashing_->hash().hex();
    state_.journalDigestBytes = hashing_->bytes();
    state_.journalHealthyAtEnd = state_.journalHealthy.load(std::memory_order_acquire);
    state_.journalRunning.store(false, std::memory_order_release);
}

void CheckpointObserver::writeLiveCheckpoint() {
    const std::vector<ThreadBuffer*> buffers = bufferList(state_);
    std::uint64_t retained = 0;
    std::uint64_t streamed = 0;
    std::uint64_t latest = 0;
    for (const ThreadBuffer* buffer : buffers) {
        retained += buffer->retainedCount.load(std::memory_order_acquire);
        streamed += buffer->streamedCount.load(std::memory_order_acquire);
        latest = std::max(latest, buffer->lastTimestamp.load(std::memory_order_relaxed));
    }
    // Stored back only after the file was published, so a failed attempt uses the same number
    // again.
    const std::uint64_t generation = state_.liveGeneration.load(std::memory_order_relaxed) + 1;
    bool detected;
    std::uint64_t completedSubmissions;
    std::uint64_t collapsed;
    std::uint64_t onset;
    {
        // One lock for all four values keeps them consistent with each other. Count and onset stay
        // 0 unless a collapse is latched.
        std::lock_guard lock(state_.submissionIntegrityMutex);
        const SubmissionIntegrity& integrity = state_.submissionIntegrity;
        detected = integrity.collapseLatched;
        completedSubmissions = integrity.completedSubmissions;
        collapsed = detected ? integrity.collapsedSubmissions : 0;
        onset = detected ? integrity.latchedOnsetTimestamp : 0;
    }
    // A latched collapse wins over everything else; completed submissions merely separate "none
    // seen" from "nothing observed".
    const char* status = detected                   ? "WORLD_SUBMISSION_COLLAPSE"
                         : completedSubmissions > 0 ? "NO_SUSTAINED_GAMEPLAY_COLLAPSE"
                                                    : "UNOBSERVED_REQUIRED_PRODUCERS";
    std::string text;
    // Ends each entry with a comma, so the last field of the object is written by hand without
    // one.
    const auto line = [&text](const char* key, std::uint64_t value) {
        text += "  \"";
        text += key;
        text += "\": ";
        text += std::to_string(value);
        text += ",\n";
    };
    text += "{\n  \"schema\": \"xelu-performance-live-v1\",\n";
    line("generation", generation);
    text += "  \"journal\": \"" + jsonEscape(state_.journalPath.string()) + "\",\n";
    text += std::string("  \"journal_healthy\": ") +
            (state_.journalHealthy.load(std::memory_order_acquire) ? "true" : "false") + ",\n";
    line("journal_events_written", state_.journalEventsWritten.load(std::memory_order_relaxed));
    line("journal_flush_count", state_.journalFlushCount.load(std::memory_order_relaxed));
    line("recorded_events", retained + streamed);
    line("retained_events", retained);
    line("streamed_only_events", streamed);
    line("dropped_events", droppedEventCount(state_, buffers));
    text += std::string("  \"submission_integrity\": {\"status\":\"") + status +
            "\",\"detected\":" + (detected ? "true" : "false") +
            ",\"collapsed_sample_count\":" + std::to_string(collapsed) +
            ",\"onset_timestamp_ns\":" + std::to_string(onset) + "},\n";
    text += "  \"latest_timestamp_ns\": " + std::to_string(latest) + "\n}\n";
    if (ProfilerDetail::publishTextFile(state_.livePath, text)) {
        state_.liveGeneration.store(generation, std::memory_order_relaxed);
    }
}

void CheckpointObserver::run(ProfilerState& state) {
    CheckpointObserver observer(state);
    if (!observer.open()) {
        return;
    }
    for (;;) {
        // Read before the pass: a stop request that arrives during a pass is noticed in the next
        // round, which then makes one more full pass and picks up the events written in between.
        const bool running = state.journalRunning.load(std::memory_order_acquire);
        if (!observer.pass(!running)) {
            break;
        }
        if (state.journalIntervalMs > 0) {
            ProfilerDetail::observerPause(state, state.journalRunning,
                                          std::chrono::milliseconds(state.journalIntervalMs));
        }
    }
    observer.close();
}

} // namespace XELU
