// The observers' start (on the first use of the process's state) and their
// stop in finishing's order; the small file and pause helpers they share.
#include "xelu/profiler/observers.hpp"

#include <system_error>
#include <thread>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/exclusive_file.hpp"
#include "observer_internal.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/profiler_startup.hpp"

namespace XELU::ProfilerDetail {
namespace {

namespace fs = std::filesystem;

// A thread that never started, or was joined before, is not joinable, so the stop functions may
// call this whatever the start managed to do.
void join(std::thread& thread) {
    if (thread.joinable()) {
        thread.join();
    }
}

// Starts a thread running `body` on the state; false when the system
// refused a thread.
template <class Body>
bool startThread(std::thread& thread, Body body, ProfilerState& state) {
    try {
        // std::thread copies its arguments, so the state is passed by reference wrapper. It must
        // therefore outlive the thread, which the joins below provide for.
        thread = std::thread(body, std::ref(state));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void setMetadataEntry(ProfilerState& state, const char* key, std::string value) {
    std::lock_guard lock(state.metadataMutex);
    state.metadata[key] = std::move(value);
}

void stopAttachmentWriter(ProfilerState& state) {
    AttachmentWriter& writer = state.attachments;
    {
        // The flag changes under the writer's lock, so a writer that tests it under that lock
        // before waiting cannot miss the wake. Sealing comes before the wake and the join, while
        // the writer thread can still deal with the group.
        std::lock_guard lock(writer.mutex);
        writer.stopping = true;
    }
    {
        std::unique_lock lock(writer.mutex);
        sealOpenGroupAsFailed(state, lock);
    }
    writer.wake.notify_all();
    join(writer.thread);
}

} // namespace

void stopObserver(ProfilerState& state, std::atomic<bool>& running) {
    {
        // observerPause tests the flag under this same mutex. Storing it without the lock could
        // fall between that test and the wait, and the observer would then sleep out its whole
        // pause.
        std::lock_guard lock(state.observerWakeMutex);
        running.store(false, std::memory_order_release);
    }
    state.observerWake.notify_all();
}

bool publishTextFile(const fs::path& path, const std::string& text) {
    ensureParentDirectory(path);
    try {
        jorvo::files::ExclusiveFile file(path.string() + ".tmp");
        const auto size = static_cast<std::streamsize>(text.size());
        // A short write is remembered but the file is still closed; only a complete, closed
        // temporary goes on to be published.
        bool ok = file.sputn(text.data(), size) == size;
        ok = file.close() && ok;
        if (!ok) {
            return false;
        }
        jorvo::files::publish_prepared_file(file.path(), path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void startObservers(ProfilerState& state) {
    // The configured test comes first so that a call on an unconfigured state does not use up the
    // one start. After that, the exchange lets a single caller through.
    if (!configured(state) || state.observersStarted.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // A capture with a passive ring runs neither the journal thread nor the host observer; it can
    // still have the control observer.
    if (!state.passiveRing) {
        {
            std::lock_guard lock(state.checkpointMutex);
            if (!state.checkpointThread.joinable()) {
                ensureParentDirectory(state.journalPath);
                setMetadataEntry(state, "capture_durability", "incremental_jsonl_journal");
                setMetadataEntry(state, "journal_path", state.journalPath.string());
                setMetadataEntry(state, "journal_interval_ms", std::to_string(state.journalIntervalMs));
                setMetadataEntry(state, "live_checkpoint_interval_ms", std::to_string(state.liveCheckpointIntervalMs));
                // Raised before the thread exists, because observerPause returns at once when it
                // finds the flag clear. It is taken back if the system refuses the thread.
                state.journalRunning.store(true, std::memory_order_release);
                if (!startThread(state.checkpointThread, &CheckpointObserver::run, state)) {
                    state.journalRunning.store(false, std::memory_order_release);
                }
            }
        }
        if (state.hostObservationRequested) {
            std::lock_guard lock(state.hostMutex);
            state.hostRunning.store(true, std::memory_order_release);
            state.hostSamplerStarted.store(true, std::memory_order_release);
            if (!startThread(state.hostThread, &runHostObserver, state)) {
                state.hostRunning.store(false, std::memory_order_release);
            }
        }
    }
    if (!state.controlFolder.empty()) {
        std::error_code error;
        fs::create_directories(state.controlFolder, error);
        // An unusable control folder counts as one rejected event and costs only the control
        // observer; those started above keep running.
        if (error || !fs::is_directory(state.controlFolder, error)) {
            state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        state.controlRunning.store(true, std::memory_order_release);
        state.controlStarted.store(true, std::memory_order_release);
        if (!startThread(state.controlThread, &ControlObserver::run, state)) {
            state.controlRunning.store(false, std::memory_order_release);
        }
    }
}

// A start-up that was stopped has an empty output path, so there is nothing to finish. Otherwise
// the exchange gives the finish to the first caller, and later ones get false.
bool beginFinish(ProfilerState& state) {
    return !state.outputPath.empty() && !state.finishing.exchange(true, std::memory_order_acq_rel);
}

void stopEverything(ProfilerState& state) {
    // The control, host and attachment threads end while recording is still configured, and the
    // journal thread ends last, after the producers have drained.
    stopObserver(state, state.controlRunning);
    join(state.controlThread);
    stopObserver(state, state.hostRunning);
    {
        std::lock_guard lock(state.hostMutex);
        join(state.hostThread);
    }
    stopAttachmentWriter(state);

    // Recording is switched off before the wait for calls in flight. Sequential consistency keeps
    // the load from moving ahead of the store, which release and acquire alone would allow.
    state.configured.store(false, std::memory_order_seq_cst);
    while (state.inFlight.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }

    stopObserver(state, state.journalRunning);
    {
        std::lock_guard lock(state.checkpointMutex);
        join(state.checkpointThread);
    }
    if (state.detailedRing && !state.journalHealthyAtEnd) {
        // fetch_add returns the old count, so a counter at 0 gives generation 1. A generation
        // beyond the snapshot limit is refused and recorded as "failed".
        const std::uint64_t generation = state.snapshotGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
        const bool written = writeIncidentSnapshot(state, generation);
        // Locked only after the snapshot returns, because writeIncidentSnapshot takes the same
        // mutex to copy the metadata; holding it across the call would deadlock.
        std::lock_guard lock(state.metadataMutex);
        state.metadata["journal_failure_tail_snapshot"] = written ? "written" : "failed";
        state.metadata["journal_failure_tail_generation"] = std::to_string(generation);
    }
}

bool stopForFinish(ProfilerState& state) {
    if (!beginFinish(state)) {
        return false;
    }
    stopEverything(state);
    return true;
}

// Only ends the threads: unlike stopEverything it seals no group, leaves the configured flag
// alone, waits for no calls in flight and writes no tail snapshot.
void joinObservers(ProfilerState& state) {
    stopObserver(state, state.controlRunning);
    join(state.controlThread);
    stopObserver(state, state.hostRunning);
    join(state.hostThread);
    {
        std::lock_guard lock(state.attachments.mutex);
        state.attachments.stopping = true;
    }
    state.attachments.wake.notify_all();
    join(state.attachments.thread);
    stopObserver(state, state.journalRunning);
    join(state.checkpointThread);
}

} // namespace XELU::ProfilerDetail
