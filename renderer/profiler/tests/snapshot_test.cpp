// Incident snapshots within their count and byte limits, both files read by
// Python's json; the shared context compared whole, its counter names
// against a list Python makes from their recipe; a snapshot whose names are
// too long for the file system.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace xelu_snapshot_test {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using xelu_profiler_test::RecordingSession;

// The name holds quotes and a backslash, so each event that reaches a journal also tests its JSON
// escaping.
void record(int count) {
    for (int i = 0; i < count; ++i) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.\"Quoted\"\\Event", i, 0, 0);
    }
}

// Returns the common stem of the two files of a snapshot. Callers append .journal.jsonl or
// .summary.json, and no file has the stem itself as its name.
std::string snapshotBase(const RecordingSession& session, const char* output, int generation) {
    return (session.folder() / output).string() + ".snapshot-" + std::to_string(generation) + ".json";
}

// Takes one successful snapshot apart, then tries the refusals: a generation already written, one
// above the maximum, and a state without a ring.
TEST(ProfilerSnapshots, WrittenWithinTheirCountAndNeverOverwritten) {
    const jorvo_test::TempFolder folder("xelu_snapshots");
    RecordingSession session({{"XELU_PROFILE_OUTPUT", (folder / "trace.json").string()},
                              {"XELU_PROFILE_MAX_INCIDENTS", "3"},
                              {"XELU_PROFILE_BUDGET_MS", "8.5"}});
    XELU::ProfilerState& state = session.state();
    record(50);
    const std::string base3 = (folder / "trace.json.snapshot-3.json").string();
    // An ASSERT, since all that follows reads the two files this call writes.
    ASSERT_TRUE(XELU::writeIncidentSnapshot(state, 3));
    EXPECT_FALSE(fs::exists(base3)) << "no file under the base name";
    const std::string journal = jorvo_test::read_text(base3 + ".journal.jsonl");
    const std::string summary = jorvo_test::read_text(base3 + ".summary.json");
    // Compared as a whole string, so the order of the keys and the closing newline count too. The
    // 8.5 comes from the environment above and the 50 from record(50).
    EXPECT_EQ(summary, "{\"schema\":\"z64uzivuruz-snapshot-v1\",\"analysis_scope\":\"ROLLING_EVENT_WINDOW\","
                       "\"budget_ms\":8.5,\"durability\":{\"journal_healthy\":true,\"journal_events_written\":50,"
                       "\"events_dropped\":0,\"events_streamed_only\":0},\"snapshot_generation\":3}\n");
    // Only the journal is charged to the byte budget; the summary is not.
    EXPECT_EQ(state.snapshotBytesUsed.load(), journal.size());
    // Python reads both files: the journal's records in order.
    const std::string parsed = jorvo_test::command_output(
        JORVO_TEST_PYTHON " -c 'import json,sys\nkinds=[json.loads(l)[\"record\"] for l in open(sys.argv[1])]\n"
                          "json.load(open(sys.argv[2]))\nm=[json.loads(l) for l in open(sys.argv[1])][1:1+kinds.count("
                          "\"metadata\")]\nprint(kinds[0], kinds.count(\"metadata\"), kinds.count(\"event\"), "
                          "[r[\"key\"] for r in m]==sorted(r[\"key\"] for r in m), "
                          "json.loads(open(sys.argv[1]).readlines()[-1])[\"name\"])' '" +
        base3 + ".journal.jsonl' '" + base3 + ".summary.json'");
    // The expected number of metadata records is read from the live map, so a new metadata key
    // does not break the test.
    std::size_t metadata = 0;
    {
        // The braces end the lock here, so the snapshot calls further down do not run while the
        // test holds the metadata mutex.
        std::lock_guard lock(state.metadataMutex);
        metadata = state.metadata.size();
    }
    // One header, the metadata, then 50 events. True says that the metadata records directly
    // follow the header in the order of their keys, and the name read from the last line must come
    // back from its escapes unchanged.
    EXPECT_EQ(parsed, "header " + std::to_string(metadata) + " 50 True Test.\"Quoted\"\\Event\n");

    // The same generation again: refused, nothing changed.
    record(5);
    // Five more events are in the ring by now, so a rewritten journal would differ from the text
    // saved above.
    EXPECT_FALSE(XELU::writeIncidentSnapshot(state, 3));
    EXPECT_EQ(jorvo_test::read_text(base3 + ".journal.jsonl"), journal);
    EXPECT_EQ(jorvo_test::read_text(base3 + ".summary.json"), summary);
    // Beyond the maximum: refused without touching the disk.
    EXPECT_FALSE(XELU::writeIncidentSnapshot(state, 4));
    EXPECT_FALSE(fs::exists((folder / "trace.json.snapshot-4.json.journal.jsonl")));
    // Generation 1 is accepted after 3, so generations need not rise. The maximum bounds the
    // generation number: 4 was refused although only one snapshot had been written.
    EXPECT_TRUE(XELU::writeIncidentSnapshot(state, 1));

    // No ring: the profiler never configured.
    XELU::ProfilerState unconfigured;
    // Only the path is set, so a file that appeared would have this name, and the refusal must
    // come before one is created.
    unconfigured.outputPath = folder / "never.json";
    EXPECT_FALSE(XELU::writeIncidentSnapshot(unconfigured, 1));
    EXPECT_FALSE(fs::exists(folder / "never.json.snapshot-1.json.journal.jsonl"));
}

// When the events do not fit, the call fails but leaves the journal it has written so far. The
// missing summary marks such a snapshot as incomplete.
TEST(ProfilerSnapshots, ABudgetSmallerThanTheWindowEndsTheJournalWithoutASummary) {
    RecordingSession session(xelu_profiler_test::Environment{{"XELU_PROFILE_SNAPSHOT_BYTES", "4096"}});
    XELU::ProfilerState& state = session.state();
    record(200);
    const std::string base = snapshotBase(session, "run.json", 1);
    EXPECT_FALSE(XELU::writeIncidentSnapshot(state, 1));
    const std::string journal = jorvo_test::read_text(base + ".journal.jsonl");
    // The journal stops between records: a line cut in the middle would lack its newline.
    EXPECT_TRUE(journal.ends_with("\n"));
    EXPECT_LE(journal.size(), 4096u);
    // The lower bound shows that the budget was mostly used before the writer stopped. The gap up
    // to 4096 leaves room for a last record that did not fit.
    EXPECT_GT(journal.size(), 3000u);
    EXPECT_FALSE(fs::exists(base + ".summary.json"));
    // A failed snapshot is charged as well, so repeated failures cannot write more than the budget
    // in total.
    EXPECT_EQ(state.snapshotBytesUsed.load(), journal.size());
    // json.loads raises an error on a broken line, and the count is then never printed. An equal
    // count therefore means that each line parses by itself.
    EXPECT_EQ(jorvo_test::command_output(JORVO_TEST_PYTHON " -c 'import json,sys; print(sum(1 for l in "
                                                           "open(sys.argv[1]) if json.loads(l)))' '" +
                                         base + ".journal.jsonl'"),
              std::to_string(std::count(journal.begin(), journal.end(), '\n')) + "\n");
    // What is left of the budget holds no whole window: refused again.
    state.snapshotBytesUsed = 4096;
    // With all 4096 bytes spent, the refusal comes before the journal is opened, unlike the first
    // failure, which left a partial one.
    EXPECT_FALSE(XELU::writeIncidentSnapshot(state, 2));
    EXPECT_FALSE(fs::exists(snapshotBase(session, "run.json", 2) + ".journal.jsonl")) << "the budget was used up";
}

// The shared context of a passive recorder with two render workers and
// more than 1024, compared whole; the counter names against their recipe.
TEST(ProfilerSharedContext, TheBlockComparedWhole) {
    // Prints the number of frame counters on a line of its own, then the three lists as the lines
    // that must end the block. The number is 1 + 21 + 4 * 21 = 106 for the frame and 4 * 24 = 96
    // for the extents, 202 together.
    const std::string recipe = jorvo_test::command_output(
        JORVO_TEST_PYTHON
        " -c '"
        "import json\n"
        "q=lambda xs: \"[\"+\",\".join(json.dumps(x) for x in xs)+\"]\"\n"
        "w=\"SourceGameCalls RawTriVertices RenderedFramebufferPairs SourceFramebufferPairs RenderedGameCalls "
        "UnrenderedGameCalls TargetPixelWork MaxTargetPixels MSAASamples CurrentWeight ModernLightingCalls "
        "OriginalTextureTiles ReplacementTextureTiles FramebufferCopyTiles MissingTextureTiles RasterDrawCalls "
        "RasterVertices DitherExtraDrawCalls DitherExtraVertices FillRectClears VertexTestDispatches\".split()\n"
        "p=\"Valid SourceIndex TargetPixels GameCalls RasterScenes RasterDrawCalls RasterVertices "
        "SpecializedDrawCalls SpecializedVertices UbershaderDrawCalls UbershaderVertices IndexedDrawCalls "
        "RawTriangleDrawCalls RectangleDrawCalls RasterPipelineBinds ScissorBinds DepthTransitions "
        "DitherExtraDrawCalls DitherExtraVertices FillRectClears VertexTestDispatches\".split()\n"
        "e=\"NativeWidth NativeDrawHeight TrackedHeight RequestedWidth RequestedHeight AllocatedWidth "
        "AllocatedHeight VIWidth VIHeight DrawLeft DrawTop DrawRight DrawBottom ScissorLeft ScissorTop ScissorRight "
        "ScissorBottom ColorAddress EarlyPresentCandidate InterpolationTarget ResolutionScaleX ResolutionScaleY "
        "DownsampleMultiplier TargetMisalignment\".split()\n"
        "frame=[\"Renderer.Context.Workloads\"]+[\"Renderer.SampledWorkload.\"+n for n in w]"
        "+[\"Renderer.Pair%d.%s\"%(i,n) for i in range(4) for n in p]\n"
        "extent=[\"Renderer.Pair%d.%s\"%(i,n) for i in range(4) for n in e]\n"
        "g=\"DurationMs SetupMs FramebuffersMs\".split()+[\"Pair%d%s\"%(i,k) for i in range(4) for k in "
        "(\"RasterMs\",\"PostMs\")]+[\"FramebufferRemainderMs\"]\n"
        "print(len(frame)+len(extent))\n"
        "print(\"  \\\"sampled_frame_counters\\\": \"+q(frame+extent)+\",\")\n"
        "print(\"  \\\"sampled_gpu_stage_counters\\\": \"+q([\"Renderer.GPU.\"+n for n in g])+\",\")\n"
        "print(\"  \\\"interpolation_batch_counters\\\": \"+q([\"Workload.Interpolation.\"+n for n in "
        "(\"Requested\",\"Rendered\",\"TimeSkipped\",\"QueueSkipped\")])+\",\")'");
    // Catches a failed Python run or a changed list before the long comparison. These are also the
    // four characters that substr(4) removes below.
    ASSERT_TRUE(recipe.starts_with("202\n")) << recipe;

    // The interval 5 and the control setting both come back in the expected text, as
    // gpu_sample_interval and control_thread_enabled.
    RecordingSession session(
        {{"XELU_PROFILE_MODE", "gpu"}, {"XELU_PROFILE_GPU_INTERVAL", "5"}, {"XELU_PROFILE_CONTROL", "unused-control"}});
    XELU::ProfilerState& state = session.state();
    // The quotes and the tab in the name must come out as \" and \t. The numbers differ, so
    // swapped fields would show.
    PerformanceProfiler::registerRenderWorker(7, "Main \"render\"\tworker", 1, 2, 3);
    PerformanceProfiler::registerRenderWorker(8, "Second", 4, 5, 6);
    // Four different values, 11 to 14, so a counter written under the key of another is caught.
    PerformanceProfiler::noteGPUQueryCommand(11);
    PerformanceProfiler::noteBackendFenceStatusQuery(12);
    PerformanceProfiler::noteSecondaryGraphicsDevice(13);
    PerformanceProfiler::noteFramePathAllocation(14);
    // The expected text counts one registered thread and one allocated buffer, with this event
    // recorded on the test's own thread.
    record(1);
    // The reserved bytes are the capacity times the size of an event, 4096 * 200 = 819200. A
    // change to either alters this text.
    const std::string fixed =
        "  \"xelu_event_vocabulary_revision\": 62,\n"
        "  \"gpu_sample_interval\": 5,\n"
        "  \"render_workers\": [{\"worker_id\":7,\"name\":\"Main \\\"render\\\"\\tworker\",\"logical_queue_id\":1,"
        "\"native_queue_id\":2,\"command_list_type\":3},{\"worker_id\":8,\"name\":\"Second\",\"logical_queue_id\":4,"
        "\"native_queue_id\":5,\"command_list_type\":6}],\n"
        "  \"render_worker_metadata_dropped\": 0,\n"
        "  \"observer_invariants\": {\"secondary_graphics_devices\":13,\"gpu_query_commands\":11,"
        "\"backend_fence_status_queries\":12,\"frame_path_allocations\":14,\"host_sampler\":false,"
        "\"external_display_sampler\":false,\"control_thread_enabled\":true},\n"
        "  \"storage\": {\"maximum_named_threads\":128,\"registered_threads\":1,\"maximum_render_workers\":1024,"
        "\"registered_render_workers\":2,\"event_capacity\":4096,\"allocated_buffers\":1,\"reserved_bytes\":819200,"
        "\"event_bytes\":200,\"reserved_bytes_scope\":\"PASSIVE_RING_ONLY_NOT_TOTAL_PROCESS_MEMORY\"},\n";
    std::ostringstream out;
    XELU::writeSharedContext(out, state);
    EXPECT_EQ(out.str(), fixed + recipe.substr(4));

    // More than 1024 workers: 1024 listed and registered, the rest dropped.
    for (int i = 0; i < 1030; ++i) {
        // With the two workers above, this makes 1032 registrations, so 1024 are kept and 8 are
        // counted as dropped.
        PerformanceProfiler::registerRenderWorker(100 + i, "W", 0, 0, 0);
    }
    std::ostringstream many;
    XELU::writeSharedContext(many, state);
    const std::string text = many.str();
    EXPECT_NE(text.find("\"registered_render_workers\":1024,"), std::string::npos);
    EXPECT_NE(text.find("  \"render_worker_metadata_dropped\": 8,\n"), std::string::npos);
    const std::string workers = text.substr(text.find("  \"render_workers\": "));
    // The key and its indent take 20 characters, which substr(20) removes, and the + 1 keeps the
    // closing bracket, so jq gets just the array. The names hold no single quote, which would end
    // the quoting of the shell.
    EXPECT_EQ(jorvo_test::command_output("printf '%s' '" + workers.substr(0, workers.find("],\n") + 1).substr(20) +
                                         "' | jq length"),
              "1024\n");
}

// Names longer than the file system allows: the existence check fails, the
// snapshot is answered "snapshot_failed", the observer goes on, and
// finishing records the failed tail snapshot and returns.
TEST(ProfilerSnapshots, NamesTooLongFailTheSnapshotAndNothingThrows) {
    const jorvo_test::TempFolder folder("xelu_snapshots_long");
    // Fits as a file name by itself, but .snapshot-1.json.journal.jsonl adds 30 characters. The
    // 260 that result exceed the usual limit of 255 bytes.
    const std::string name = std::string(230, 'n');
    RecordingSession session(xelu_profiler_test::smallDetailed(
        {{"XELU_PROFILE_OUTPUT", (folder / name).string()}, {"XELU_PROFILE_CONTROL", (folder / "c").string()}}));
    XELU::ProfilerState& state = session.state();
    record(3);
    // The test makes the folder itself, since it puts command.txt there before the first cycle.
    fs::create_directories(state.controlFolder);
    XELU::ControlObserver observer(state);
    jorvo_test::write_text(state.controlFolder / "command.txt", "1 snapshot");
    // Each cycle is called by hand, so the result can be read right after it without waiting for a
    // thread.
    observer.cycle();
    EXPECT_EQ(observer.result(), "snapshot_failed");
    // A new request number with the second command. The status file must name request 2 and its
    // own result, not the earlier failure.
    jorvo_test::write_text(state.controlFolder / "command.txt", "2 status");
    observer.cycle();
    EXPECT_EQ(observer.result(), "ok");
    EXPECT_NE(jorvo_test::read_text(state.controlFolder / "status.json").find("\"last_request\":2,\"result\":\"ok\""),
              std::string::npos);

    // Runs before the lock below is taken, as finishing writes the metadata that is read there.
    ASSERT_TRUE(XELU::ProfilerDetail::stopForFinish(state)) << "the journal never ran: a tail snapshot is due";
    std::lock_guard lock(state.metadataMutex);
    // operator[] yields an empty string for a missing key, so an absent entry fails the comparison
    // and does not throw.
    EXPECT_EQ(state.metadata["journal_failure_tail_snapshot"], "failed");
    // The failed request above used up generation 1, so the tail snapshot gets the next one.
    EXPECT_EQ(state.metadata["journal_failure_tail_generation"], "2");
}

} // namespace
} // namespace xelu_snapshot_test
