// The end of profiling: the observers and the recording stopped in order,
// then the summary and the trace written under temporary names, published,
// sized and verified, the completion receipt, and the journal dropped when
// it has become redundant. Nothing thrown inside reaches the caller: finish
// runs from the exit handlers too.
#include "xelu/profiler/performance_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/exclusive_file.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/finish.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_report.hpp"
#include "xelu/profiler/trace_writer.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;
using ProfilerDetail::ContentDigest;

// One moment on two clocks, the profiler's wall time and the calling thread's CPU time, both in
// nanoseconds. Two readings bound a phase.
struct Reading {
    std::uint64_t wall;
    std::uint64_t cpu;
};

Reading reading(const ProfilerState& state) {
    return {ProfilerDetail::profilerNanoseconds(state), PerformanceProfiler::currentThreadCpuNanoseconds()};
}

PhaseTiming phase(std::string_view name, const Reading& start, const Reading& end) {
    return {name, start.wall, end.wall, start.cpu, end.cpu};
}

// Moves a written report onto its name; false (the temporary left) when
// that fails.
bool publish(const fs::path& temporary, const fs::path& destination) {
    try {
        jorvo::files::publish_prepared_file(temporary, destination);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The flag separates a file that is really empty from one whose size could not be read, since both
// return 0.
std::uint64_t sizeOf(const fs::path& path, bool& known) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    known = !error;
    return known ? static_cast<std::uint64_t>(size) : 0;
}

// The passive ring's events as one buffer, with the ring's counts in the
// metadata (whose lock the caller holds); nothing without a ring, or when
// the copy cannot be had, whose events then count as dropped.
std::unique_ptr<ThreadBuffer> snapshotPassiveRing(ProfilerState& state) {
    std::unique_ptr<ThreadBuffer> passiveEvents;
    if (!state.passiveRing) {
        return passiveEvents;
    }
    RecorderStorage::Ring& ring = *state.passiveRing;
    std::uint64_t skipped = 0;
    try {
        const std::vector<Event> events = ring.snapshot(skipped);
        // The copied events take the form of an ordinary thread buffer, so the writers and the
        // counting loop in finishState treat them like any recorded thread.
        passiveEvents = std::make_unique<ThreadBuffer>(1, "XELU passive events", events, state.eventCapacity);
        const std::uint64_t submitted = ring.submitted();
        state.droppedEvents.fetch_add(ring.lost() + skipped, std::memory_order_relaxed);
        state.metadata["ring_events_submitted"] = std::to_string(submitted);
        state.metadata["ring_storage_bytes"] = std::to_string(ring.capacity() * sizeof(RecorderStorage::RingSlot));
        // Submitted events that are not in the copy. With 1000 submitted and 800 copied this
        // stores 200; the comparison keeps the unsigned subtraction from wrapping below zero.
        state.metadata["ring_history_evicted"] =
            std::to_string(submitted > events.size() ? submitted - events.size() : 0);
    } catch (const std::bad_alloc&) {
        state.droppedEvents.fetch_add(ring.submitted(), std::memory_order_relaxed);
    }
    return passiveEvents;
}

} // namespace

namespace ProfilerDetail {

// Runs the whole ending on the calling thread, and each stage feeds the next: writers give
// digests, publishing gives sizes, both decide the verification, and the receipt records the
// result. A failed report does not stop the later stages, so a receipt is still attempted and says
// what is absent.
FinishOutcome finishState(ProfilerState& state, const FinishWriters& writers) {
    FinishOutcome outcome;
    // When beginFinish refuses, the outcome goes back untouched and no file is written or removed.
    if (!beginFinish(state)) {
        return outcome;
    }
    outcome.finished = true;
    const Reading start = reading(state);
    // Has to come before the buffers are gathered and counted, so that the reports, the totals and
    // the digests describe the same set of events.
    stopEverything(state);

    // Borrowed pointers: state.threadBuffers owns the recorded ones and passiveEvents the copied
    // ring, which therefore has to stay alive until the last use of this list.
    std::vector<ThreadBuffer*> buffers;
    {
        std::lock_guard lock(state.threadBuffersMutex);
        for (const auto& buffer : state.threadBuffers) {
            buffers.push_back(buffer.get());
        }
    }
    // Held until the function returns, covering the ring's entries, the counters stored below and
    // the session_id lookup for the receipt.
    std::unique_lock metadataLock(state.metadataMutex);
    const std::unique_ptr<ThreadBuffer> passiveEvents = snapshotPassiveRing(state);
    if (passiveEvents) {
        buffers.push_back(passiveEvents.get());
    }
    // The observer totals go into the metadata before the writers are given the state; stored any
    // later, they could not appear in the reports.
    state.metadata["observer_gpu_query_commands"] = std::to_string(state.gpuQueryCommands.load());
    state.metadata["observer_backend_fence_status_queries"] = std::to_string(state.backendFenceStatusQueries.load());
    state.metadata["observer_secondary_graphics_devices"] = std::to_string(state.secondaryGraphicsDevices.load());
    state.metadata["observer_frame_path_allocations"] = std::to_string(state.framePathAllocations.load());
    state.metadata["interrupted_scopes"] = std::to_string(state.interruptedScopes.load());

    const fs::path& tracePath = state.outputPath;
    const fs::path& summaryPath = state.summaryPath;
    // The suffix is appended to the full path, which keeps the temporary file in the same
    // directory as its destination.
    const fs::path summaryTemporary = summaryPath.string() + ".final.tmp";
    const fs::path traceTemporary = tracePath.string() + ".final.tmp";
    ContentDigest summaryDigest;
    ContentDigest traceDigest;

    // A writer that throws (the summary's analysis may run out of memory)
    // counts as a failed writer.
    const Reading summaryStart = reading(state);
    bool summaryWritten = false;
    try {
        summaryWritten = writers.summary(state, buffers, summaryTemporary, summaryDigest);
    } catch (const std::exception&) {
        summaryWritten = false;
    }
    // Taken between the two writers, this reading both closes the summary phase and opens the
    // trace phase.
    const Reading traceStart = reading(state);
    bool traceWritten = false;
    try {
        traceWritten = writers.trace(state, buffers, traceTemporary, traceDigest);
    } catch (const std::exception&) {
        traceWritten = false;
    }
    const Reading publishStart = reading(state);
    // The short circuit leaves whatever already stands under the final name alone when the writer
    // failed. The two reports are published independently, so one can succeed without the other.
    const bool summaryPublished = summaryWritten && publish(summaryTemporary, summaryPath);
    const bool tracePublished = traceWritten && publish(traceTemporary, tracePath);

    const fs::path receiptPath = tracePath.string() + ".completion.json";
    const fs::path receiptTemporary = receiptPath.string() + ".tmp";
    bool traceSized = false;
    bool summarySized = false;
    const std::uint64_t traceBytes = tracePublished ? sizeOf(tracePath, traceSized) : 0;
    const std::uint64_t summaryBytes = summaryPublished ? sizeOf(summaryPath, summarySized) : 0;
    // A report counts as written only when it is under its final name and its size could be read;
    // the receipt would otherwise have to give a size nobody knows.
    outcome.traceWritten = tracePublished && traceSized;
    outcome.summaryWritten = summaryPublished && summarySized;

    std::uint64_t retained = 0;
    std::uint64_t streamedOnly = 0;
    // An event is counted either as retained in memory or as streamed only, and the closing line
    // prints the sum of the two as the total.
    for (const ThreadBuffer* buffer : buffers) {
        retained += buffer->retainedCount.load(std::memory_order_acquire);
        streamedOnly += buffer->streamedCount.load(std::memory_order_acquire);
    }
    const std::uint64_t dropped = droppedEventCount(state, buffers);
    // Omitted trace events matter only in a run with no passive ring that was not asked to keep
    // draw events; otherwise the count is not even taken.
    const bool omitted = !state.passiveRing && !state.keepDrawEvents && omittedTraceEvents(state, buffers) > 0;
    // Complete means that nothing recorded is absent from the reports. A single streamed-only,
    // omitted, dropped or rejected event is enough to make it false, and the journal is then kept.
    outcome.complete =
        streamedOnly == 0 && !omitted && dropped == 0 && state.rejectedEvents.load(std::memory_order_relaxed) == 0;

    const fs::path startupPath = tracePath.string() + ".startup.json";
    // The startup file is checked along with the two reports. The file checks come last in the
    // chain, so nothing is read back when either report was not written.
    outcome.contentVerified = outcome.traceWritten && outcome.summaryWritten && verifyContent(tracePath, traceDigest) &&
                              verifyContent(summaryPath, summaryDigest) &&
                              verifyContent(startupPath, state.startupDigest);
    const bool journalHealthy = state.journalHealthyAtEnd;
    // A passive ring decides first, whatever the other flags say. Without one, the journal is
    // redundant only if the reports are complete, verified and the journal itself ended healthy;
    // one false flag gives REQUIRED.
    outcome.journalDisposition = state.passiveRing ? "NOT_WRITTEN"
                                 : outcome.complete && outcome.contentVerified && journalHealthy
                                     ? "REDUNDANT_MAY_REMOVE"
                                     : "REQUIRED";

    // Closes the last phase before the receipt is opened, because the receipt holds these timings
    // and cannot contain the time of its own writing.
    const Reading receiptStart = reading(state);
    try {
        // Written in full under a temporary name and then published, so a reader who finds the
        // receipt under its final name does not see a half-written one.
        jorvo::files::ExclusiveFile file(receiptTemporary);
        std::ostream out(&file);
        const auto word = [](bool value) { return value ? "true" : "false"; };
        const auto sessionId = state.metadata.find("session_id");
        // A session without an id gets an empty string here, and a report that was not written
        // gets a size of 0 next to its false flag, so the fields are present in every receipt.
        out << "{\"schema\":\"z64uzivuruz-completion-v1\",\"pid\":" << state.processId << ",\"session_id\":\""
            << jsonEscape(sessionId != state.metadata.end() ? sessionId->second : std::string())
            << "\",\"trace_written\":" << word(outcome.traceWritten)
            << ",\"summary_written\":" << word(outcome.summaryWritten)
            << ",\"trace_bytes\":" << (outcome.traceWritten ? traceBytes : 0)
            << ",\"summary_bytes\":" << (outcome.summaryWritten ? summaryBytes : 0)
            << ",\"terminal_integrity\":\"sha256-stream-v1\",\"content_verified\":" << word(outcome.contentVerified)
            << ",\"journal_disposition\":\"" << outcome.journalDisposition << "\",\"artifacts\":{";
        writeOutputDigest(out, "trace", traceDigest);
        out << ',';
        writeOutputDigest(out, "summary", summaryDigest);
        out << ',';
        writeOutputDigest(out, "startup", state.startupDigest);
        // The journal's digest comes from totals already held in the state, not from reading the
        // file back. With a ring the entry is left out, matching NOT_WRITTEN.
        if (!state.passiveRing) {
            ContentDigest journal;
            journal.bytes = state.journalDigestBytes;
            journal.sha256 = state.journalDigest;
            journal.written = journalHealthy;
            out << ',';
            writeOutputDigest(out, "journal", journal);
        }
        out << "},\"finalization\":{\"window_ns\":[" << start.wall << ',' << receiptStart.wall
            << "],\"scope\":\"CALLER_CPU_AND_WALL_PREFIX_EXCLUDES_COMPLETION_RECEIPT_AND_WORKER_CPU\",\"phases\":[";
        // The four phases share their boundary readings, so in wall time they cover the window
        // from start to receiptStart without gap or overlap.
        writePhaseTiming(out, phase("drain_and_snapshot", start, summaryStart));
        out << ',';
        writePhaseTiming(out, phase("summary_analysis_and_write", summaryStart, traceStart));
        out << ',';
        writePhaseTiming(out, phase("trace_write", traceStart, publishStart));
        out << ',';
        writePhaseTiming(out, phase("publish_and_size", publishStart, receiptStart));
        out << "]}}\n";
        // Flushed before the stream's state is read, so that a failure to write the buffered tail
        // shows up in good.
        out.flush();
        const bool good = static_cast<bool>(out);
        // close() stands first so that it runs even when the stream has failed. Only a clean
        // stream and a successful close let the receipt be published.
        if (file.close() && good) {
            jorvo::files::publish_prepared_file(receiptTemporary, receiptPath);
            outcome.receiptWritten = true;
        }
    } catch (const std::exception&) {
        outcome.receiptWritten = false;
    }
    // The journal goes only after the receipt is in place, so a failure at any earlier stage
    // leaves it available as the fuller record.
    if (outcome.receiptWritten && summaryPublished && tracePublished && outcome.contentVerified && outcome.complete &&
        (state.passiveRing || journalHealthy)) {
        std::error_code ignored;
        // symlink_status looks at the entry itself, so a symbolic link under the journal's name is
        // not a regular file here and stays. Errors in removing do not change the outcome.
        if (fs::is_regular_file(fs::symlink_status(state.journalPath, ignored))) {
            fs::remove(state.journalPath, ignored);
        }
        fs::remove(state.livePath, ignored);
    }
    // The two written flags here speak of publishing alone, while the receipt also asks for a
    // readable size. A published trace whose size could not be read shows 1 here and false there.
    std::fprintf(stderr,
                 "XELU_PROFILE finished=1 trace_written=%d summary_written=%d journal_healthy=%d journal_events=%llu "
                 "events=%llu retained=%llu streamed_only=%llu dropped=%llu trace=%s summary=%s\n",
                 tracePublished ? 1 : 0, summaryPublished ? 1 : 0, journalHealthy ? 1 : 0,
                 static_cast<unsigned long long>(state.journalEventsWritten.load()),
                 static_cast<unsigned long long>(retained + streamedOnly), static_cast<unsigned long long>(retained),
                 static_cast<unsigned long long>(streamedOnly), static_cast<unsigned long long>(dropped),
                 tracePath.c_str(), summaryPath.c_str());
    std::fflush(stderr);
    return outcome;
}

} // namespace ProfilerDetail

void PerformanceProfiler::finish() {
    try {
        // The default-made FinishWriters supplies the writers; finishState takes them as a
        // parameter, so a caller can pass others.
        ProfilerDetail::finishState(state(), ProfilerDetail::FinishWriters{});
    } catch (const std::exception&) {
        // A lock that failed: nothing more can be done at exit.
    }
}

// Both arguments are ignored and nothing is started here; the answer is only whether the profiler
// is configured.
bool PerformanceProfiler::startDisplayObservation(void*, std::uint32_t) { return ProfilerDetail::configured(state()); }

} // namespace XELU

#endif
