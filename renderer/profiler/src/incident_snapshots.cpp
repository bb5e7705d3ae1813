// Incident snapshots (the rolling window of events written as a numbered
// pair of files beside the output) and the members every report shares.
#include "xelu/profiler/observers.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

#include "jorvo/files/append_file.hpp"
#include "observer_internal.hpp"
#include "xelu/profiler/event_names.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;

constexpr unsigned EventVocabularyRevision = 62;

template <std::size_t N>
void writeNames(std::ostream& out, const std::array<std::string_view, N>& names, bool& first) {
    for (const std::string_view name : names) {
        out << (first ? "\"" : ",\"") << jsonEscape(name) << '"';
        first = false;
    }
}

} // namespace

// Writes object members without the surrounding braces and ends on a comma, so the caller must
// have opened the object and must write at least one more member afterwards.
std::ostream& writeSharedContext(std::ostream& out, const ProfilerState& state) {
    const char* const yes = "true";
    const char* const no = "false";
    out << "  \"xelu_event_vocabulary_revision\": " << EventVocabularyRevision << ",\n";
    out << "  \"gpu_sample_interval\": " << (state.gpuInstrumentation ? state.gpuFrameSampleInterval : 0) << ",\n";
    // The acquire load makes worker records published before a release of the count visible to the
    // loop below. The cap keeps that loop inside the fixed array even if the count has run past
    // it.
    const std::size_t workers =
        std::min<std::size_t>(state.renderWorkerCount.load(std::memory_order_acquire), RenderWorkerRecords);
    out << "  \"render_workers\": [";
    for (std::size_t i = 0; i < workers; ++i) {
        const RenderWorkerRecord& worker = state.renderWorkers[i];
        // The name is measured up to its capacity, so one that fills its array without a
        // terminator is still read within bounds.
        out << (i == 0 ? "" : ",") << "{\"worker_id\":" << worker.workerId << ",\"name\":\""
            << jsonEscape(std::string_view(worker.name, ::strnlen(worker.name, RenderWorkerNameCapacity)))
            << "\",\"logical_queue_id\":" << worker.logicalQueueId << ",\"native_queue_id\":" << worker.nativeQueueId
            << ",\"command_list_type\":" << worker.commandListType << '}';
    }
    out << "],\n";
    out << "  \"render_worker_metadata_dropped\": " << state.renderWorkerMetadataDropped.load(std::memory_order_relaxed)
        << ",\n";
    out << "  \"observer_invariants\": {\"secondary_graphics_devices\":"
        << state.secondaryGraphicsDevices.load(std::memory_order_relaxed)
        << ",\"gpu_query_commands\":" << state.gpuQueryCommands.load(std::memory_order_relaxed)
        << ",\"backend_fence_status_queries\":" << state.backendFenceStatusQueries.load(std::memory_order_relaxed)
        << ",\"frame_path_allocations\":" << state.framePathAllocations.load(std::memory_order_relaxed)
        << ",\"host_sampler\":" << (state.hostSamplerStarted.load(std::memory_order_relaxed) ? yes : no)
        << ",\"external_display_sampler\":false,\"control_thread_enabled\":" << (state.controlFolder.empty() ? no : yes)
        << "},\n";
    const bool ring = state.passiveRing != nullptr;
    // Only the passive ring is counted. Without it the reserved bytes are 0, the buffer count is
    // that of the thread buffers, and event_bytes is the size of a plain Event.
    const std::uint64_t ringBytes = ring ? state.passiveRing->capacity() * sizeof(RecorderStorage::RingSlot) : 0;
    // The index is that of the next producer, so an index of 5 reports 4 registered threads.
    const std::uint64_t registeredThreads = state.nextProducerIndex.load(std::memory_order_relaxed) - 1;
    out << "  \"storage\": {\"maximum_named_threads\":" << state.maximumThreads
        << ",\"registered_threads\":" << registeredThreads << ",\"maximum_render_workers\":" << RenderWorkerRecords
        << ",\"registered_render_workers\":" << workers << ",\"event_capacity\":" << state.maximumEvents
        << ",\"allocated_buffers\":" << (ring ? 1 : state.threadBuffers.size()) << ",\"reserved_bytes\":" << ringBytes
        << ",\"event_bytes\":" << (ring ? ringBytes / state.maximumEvents : sizeof(Event))
        << ",\"reserved_bytes_scope\":\"PASSIVE_RING_ONLY_NOT_TOTAL_PROCESS_MEMORY\"},\n";
    // One flag runs through both calls, so the second list continues the array with a comma. It
    // has to be set again before the next array, which would otherwise open with a comma.
    bool first = true;
    out << "  \"sampled_frame_counters\": [";
    writeNames(out, PerformanceEventNames::SampledRendererFrameCounters, first);
    writeNames(out, PerformanceEventNames::SampledRendererPairExtentCounters, first);
    out << "],\n";
    first = true;
    out << "  \"sampled_gpu_stage_counters\": [";
    writeNames(out, PerformanceEventNames::SampledRendererGPUStageCounters, first);
    out << "],\n";
    first = true;
    out << "  \"interpolation_batch_counters\": [";
    writeNames(out, PerformanceEventNames::WorkloadInterpolationBatchCounters, first);
    out << "],\n";
    return out;
}

bool writeIncidentSnapshot(ProfilerState& state, std::uint64_t generation) {
    // Generations above the limit write nothing: with a limit of 16, generation 17 returns here.
    if (generation > state.maximumIncidentSnapshots) {
        return false;
    }
    // Start-up makes one ring or the other according to the capture mode, so this picks whichever
    // exists; a state with neither has no window to save.
    RecorderStorage::Ring* ring = state.passiveRing ? state.passiveRing.get() : state.detailedRing.get();
    if (ring == nullptr) {
        return false;
    }
    std::uint64_t skipped = 0;
    const std::vector<Event> window = ring->snapshot(skipped);
    const std::string base = state.outputPath.string() + ".snapshot-" + std::to_string(generation) + ".json";
    const fs::path journalPath = base + ".journal.jsonl";
    const fs::path summaryPath = base + ".summary.json";
    // A file-system error of the check (a name too long, a folder that may
    // not be searched) fails the snapshot: it never throws to the control
    // observer or to finishing at exit.
    std::error_code error;
    // Both names are checked before either is written, so files of an earlier snapshot are not
    // replaced. The link itself is examined, so a dangling link also counts as taken.
    for (const fs::path& path : {journalPath, summaryPath}) {
        if (fs::symlink_status(path, error).type() != fs::file_type::not_found) {
            return false;
        }
    }
    // The budget adds up over snapshots: with 1000 bytes allowed and 900 used, this journal is
    // given the remaining 100.
    const std::uint64_t used = state.snapshotBytesUsed.load(std::memory_order_relaxed);
    if (used >= state.snapshotByteBudget) {
        return false;
    }
    std::map<std::string, std::string> metadata;
    {
        // The entries are copied so that the lock is not held during the file writing below.
        std::lock_guard lock(state.metadataMutex);
        metadata = state.metadata;
    }
    bool good = false;
    try {
        jorvo::files::AppendFile file(journalPath);
        RecordLimitedOutput limited(&file, state.snapshotByteBudget - used, 2048);
        {
            std::ostream out(&limited);
            out << "{\"record\":\"header\",\"schema\":\"xelu-performance-journal-v1\"}\n";
            for (const auto& [key, value] : metadata) {
                out << "{\"record\":\"metadata\",\"key\":\"" << jsonEscape(key) << "\",\"value\":\""
                    << jsonEscape(value) << "\"}\n";
            }
            for (const Event& event : window) {
                writeJournalEvent(out, state, event);
            }
            out.flush();
            good = static_cast<bool>(out);
        }
        // close() stands first so that it runs even after a failed write; with the operands
        // swapped, a bad stream would skip it.
        good = file.close() && good;
        // Bytes are charged even when the snapshot turned out bad, so failed attempts also use up
        // the budget.
        state.snapshotBytesUsed.fetch_add(file.written(), std::memory_order_relaxed);
    } catch (const std::exception&) {
        return false;
    }
    if (!good) {
        return false;
    }
    // Reached only after the journal was written and closed without error, which is why
    // journal_healthy can be a constant. The dropped count adds the ring's own losses to the
    // events its snapshot skipped. The summary's bytes are not charged to the budget.
    std::ostringstream summary;
    summary << "{\"schema\":\"z64uzivuruz-snapshot-v1\",\"analysis_scope\":\"ROLLING_EVENT_WINDOW\",\"budget_ms\":"
            << state.frameBudgetMs
            << ",\"durability\":{\"journal_healthy\":true,\"journal_events_written\":" << window.size()
            << ",\"events_dropped\":" << ring->lost() + skipped
            << ",\"events_streamed_only\":0},\"snapshot_generation\":" << generation << "}\n";
    return ProfilerDetail::publishTextFile(summaryPath, summary.str());
}

} // namespace XELU
