// The profiler's start-up from the environment: every row an environment,
// compared by the whole standard error and the whole metadata map.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo_test::TempFolder;
using XELU::CaptureMode;
using XELU::ProfilerState;
using xelu_profiler_test::Environment;
using xelu_profiler_test::startState;
using Metadata = std::map<std::string, std::string>;

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// Field 22 of this process's stat file, as Python reads it (asked again in
// a forked child).
const std::string& processStartTicks() {
    // Kept with the pid it was asked for: a forked child inherits both values, finds another pid
    // and asks again.
    static pid_t asked = 0;
    static std::string ticks;
    if (asked != ::getpid()) {
        asked = ::getpid();
        // The command name in the second field may hold spaces and brackets, so the text is cut at
        // its last closing bracket. What remains starts at field 3, which puts field 22 at index
        // 19.
        ticks = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " -c \"print(open('/proc/" +
                                           decimal(::getpid()) + "/stat').read().rsplit(')', 1)[1].split()[19])\"");
        while (!ticks.empty() && ticks.back() == '\n') {
            ticks.pop_back();
        }
    }
    return ticks;
}

// The enabled line's values and the observation policy's, as the Part lists
// them; rows change the few they are about.
struct Expected {
    const char* mode = "passive";
    std::string budget = "16.667";
    std::uint64_t maxEvents = 262'144;
    std::uint64_t minimumUs = 0;
    // One and a half budgets: 16.667 ms gives 25,000.5 us, cut to 25,000. A row that changes the
    // budget must change this too.
    std::uint64_t slowUs = 25'000;
    std::uint64_t durationInterval = 1;
    std::uint64_t counterInterval = 1;
    std::uint64_t lowOverheadMinimumUs = 500;
    bool gpu = false;
    std::uint64_t journalIntervalMs = 250;
    std::uint64_t checkpointIntervalMs = 5000;
    // The policy's own.
    bool lowOverhead = false;
    std::uint64_t gpuFrameInterval = 64;
    bool keepDrawEvents = false;
    bool geometry = false;
    std::uint64_t geometryWindow = 16;
    bool hostObservation = false;
};

// Writes out the whole line, since the rows compare standard error byte for byte. The journal path
// is derived from the output, and the warm-up and cool-down frames are constants because no row
// changes them.
std::string enabledLine(const Expected& e, const std::string& output, const std::string& summary) {
    return "XELU_PROFILE enabled=1 mode=" + std::string(e.mode) + " output=" + output + " summary=" + summary +
           " journal=" + output + ".journal.jsonl budget_ms=" + e.budget + " max_events=" + decimal(e.maxEvents) +
           " warmup_frames=120 cooldown_frames=30 min_duration_us=" + decimal(e.minimumUs) +
           " slow_duration_us=" + decimal(e.slowUs) + " duration_interval=" + decimal(e.durationInterval) +
           " counter_interval=" + decimal(e.counterInterval) +
           " low_overhead_min_duration_us=" + decimal(e.lowOverheadMinimumUs) +
           " gpu_instrumentation=" + (e.gpu ? "1" : "0") + " journal_interval_ms=" + decimal(e.journalIntervalMs) +
           " checkpoint_interval_ms=" + decimal(e.checkpointIntervalMs) + "\n";
}

const char* word(bool value) { return value ? "true" : "false"; }

std::string policy(const Expected& e) {
    // The policy names the mode that results, so detailed wins over a GPU request and a GPU
    // request over passive. The std::string around the literal makes this a comparison of text and
    // not of two addresses.
    const std::string mode = e.mode == std::string("detailed") ? "detailed" : e.gpu ? "gpu" : "passive";
    // The metadata map holds the policy as one string, so the order of the keys and the lack of
    // spaces are part of the comparison.
    return R"({"schema":"z64uzivuruz-observation-v1","duration_selection":"per_producer_event_random_stratum_v1",)"
           R"("capture_mode":")" +
           mode + R"(","duration_sample_interval":)" + decimal(e.durationInterval) + R"(,"counter_sample_interval":)" +
           decimal(e.counterInterval) + R"(,"fast_duration_filter_us":)" + decimal(e.minimumUs) +
           R"(,"slow_duration_us":)" + decimal(e.slowUs) + R"(,"low_overhead":)" + word(e.lowOverhead) +
           R"(,"low_overhead_min_duration_us":)" + decimal(e.lowOverheadMinimumUs) +
           R"(,"gpu_instrumentation_requested":)" + word(e.gpu) + R"(,"gpu_frame_sample_interval":)" +
           decimal(e.gpuFrameInterval) + R"(,"keep_draw_events":)" + word(e.keepDrawEvents) +
           R"(,"geometry_requested":)" + word(e.geometry) + R"(,"geometry_group_window_initial":)" +
           decimal(e.geometryWindow) +
           R"(,"geometry_group_admission":"bounded_transaction_v1","host_observation_requested":)" +
           word(e.hostObservation) + R"(,"external_display_requested":false})";
}

// Steps 7 to 9 with the test's clock: origin 1000, anchors 2000 and 3000.
Metadata identityMetadata() {
    // Ten entries. With the clock's readings, 2000 - 1000 gives the relative anchor and 3000 -
    // 2000 the uncertainty. The UTC anchor is real time, so its text here is a marker that runRow
    // puts in place of the value after testing its range.
    return {
        {"recorder_revision", "z64uzivuruz-0.3"},
        {"terminal_integrity", "sha256-stream-v1"},
        {"record_identity", "producer_thread_sequence_v1"},
        {"process_id", decimal(::getpid())},
        {"steady_origin_ns", "1000"},
        {"native_clock", "CLOCK_MONOTONIC"},
        {"process_start_ticks", processStartTicks()},
        {"utc_anchor_ns", "(checked apart)"},
        {"relative_anchor_ns", "1000"},
        {"anchor_uncertainty_ns", "1000"},
    };
}

// Adds seven entries to the ten of the identity, and two more in the detailed mode. The budget,
// the incident limit and the session id are written here as they are when the environment does not
// set them; rows that set them patch the map through configured().
Metadata configuredMetadata(const Expected& e) {
    Metadata metadata = identityMetadata();
    metadata["journal_disk_budget_bytes"] = "268435456";
    metadata["maximum_incident_snapshots"] = "16";
    metadata["attachment_group_api"] = "bounded_geometry_transaction_v1";
    // Without a session id in the environment it is made of the pid, the start ticks and the
    // clock's origin, 1000.
    metadata["session_id"] = decimal(::getpid()) + ":" + processStartTicks() + ":1000";
    metadata["requested_budget_ms"] = "16.667000";
    metadata["observation_policy"] = policy(e);
    metadata["duration_sampler_maximum_bytes"] = "0";
    if (e.mode == std::string("detailed")) {
        metadata["detailed_storage_owner"] = "capture_initialization";
        metadata["retained_storage_bytes"] = "184082432";       // 1,000,448 slots of 184 bytes
        metadata["duration_sampler_maximum_bytes"] = "1835008"; // 128 buffers of 14,336 bytes
    }
    return metadata;
}

struct Row {
    const char* label;
    Environment environment; // "<out>" in a value stands for the row's output path
    // The expected standard error and metadata, given the output path.
    std::function<std::string(const std::string& output)> line;
    // A function, so that the pid and start ticks are read when the row runs, in the process that
    // runs it.
    std::function<Metadata()> metadata;
    // Makes what the row needs in its folder before the start-up.
    std::function<void(const TempFolder&, const std::string& output)> prepare = {};
    // Further checks of the state.
    std::function<void(const ProfilerState&, const std::string& output)> check = {};
};

// Takes the summary path for the default one next to the output; the row with a summary path of
// its own builds its line itself.
std::function<std::string(const std::string&)> enabled(Expected e) {
    return [e](const std::string& output) { return enabledLine(e, output, output + ".summary.json"); };
}

std::function<std::string(const std::string&)> fixedLine(std::string text) {
    return [text](const std::string&) { return text; };
}

// The change is made last, on the finished map, so it can replace an entry of any kind, the policy
// string among them.
std::function<Metadata()> configured(Expected e, std::function<void(Metadata&)> change = {}) {
    return [e, change] {
        Metadata metadata = configuredMetadata(e);
        if (change) {
            change(metadata);
        }
        return metadata;
    };
}

std::function<std::string(const std::string&)> unavailable() {
    return [](const std::string& output) { return "XELU_PROFILE capture_path_unavailable=1 output=" + output + "\n"; };
}

// Just the ten identity entries: a start-up refused at its paths has stored these and no budget,
// session id or policy yet.
Metadata identityAndSettings() { return identityMetadata(); }

// Claims the prefix and lets the state go at once. The claim is a folder on disk and outlasts it,
// which is what the second start runs into. A failed ASSERT ends this function, not the test that
// called it.
void startOnce(const std::string& output) {
    const Environment first{{"XELU_PROFILE_OUTPUT", output}};
    std::string log;
    const auto state = startState(first, &log);
    ASSERT_TRUE(state->configured) << log;
}

void expectOff(const ProfilerState& state) {
    EXPECT_FALSE(state.configured);
    EXPECT_TRUE(state.outputPath.empty());
}

std::vector<Row> rows() {
    // The detailed mode's defaults, the base for the detailed rows below. They copy this and
    // change what they are about; the other rows start from Expected's passive defaults.
    Expected detailed;
    detailed.mode = "detailed";
    detailed.maxEvents = 1'000'000;
    detailed.minimumUs = 250;
    detailed.durationInterval = 16;
    detailed.counterInterval = 16;
    detailed.gpuFrameInterval = 1;

    std::vector<Row> table;
    // Mode names are matched by case, and a wrong one ends the start-up before any metadata is
    // stored, hence the empty map.
    table.push_back({"a mode in capitals",
                     {{"XELU_PROFILE_MODE", "Detailed"}, {"XELU_PROFILE_OUTPUT", "<out>"}},
                     fixedLine("XELU_PROFILE error=invalid_mode\n"),
                     [] { return Metadata{}; }});
    // Set but empty is an invalid mode; leaving the variable out gives passive, as the row with
    // only the output shows.
    table.push_back({"an empty mode",
                     {{"XELU_PROFILE_MODE", ""}, {"XELU_PROFILE_OUTPUT", "<out>"}},
                     fixedLine("XELU_PROFILE error=invalid_mode\n"),
                     [] { return Metadata{}; }});
    // An empty output path means no profiling: nothing is printed, although a valid mode is given.
    table.push_back({"no output", {{"XELU_PROFILE_MODE", "detailed"}, {"XELU_PROFILE_OUTPUT", ""}}, fixedLine(""), [] {
                         return Metadata{};
                     }});
    table.push_back({"only the output: passive",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}},
                     enabled({}),
                     configured({}),
                     {},
                     [](const ProfilerState& state, const std::string& output) {
                         EXPECT_EQ(state.mode, CaptureMode::Passive);
                         ASSERT_TRUE(state.passiveRing);
                         EXPECT_EQ(state.passiveRing->capacity(), 262'144u);
                         EXPECT_FALSE(state.detailedRing);
                         EXPECT_TRUE(state.threadBuffers.empty());
                         EXPECT_TRUE(state.capturing);
                         EXPECT_TRUE(fs::is_regular_file(output + ".startup.json"));
                         EXPECT_FALSE(fs::exists(output + ".startup.json.tmp"));
                         // Folders serve as claims on the output and the summary; later rows make
                         // them by hand to have a start-up refused.
                         EXPECT_TRUE(fs::is_directory(output + ".owner"));
                         EXPECT_TRUE(fs::is_directory(output + ".summary.json.owner"));
                         EXPECT_EQ(state.summaryPath, output + ".summary.json");
                         EXPECT_EQ(state.journalPath, output + ".journal.jsonl");
                         EXPECT_EQ(state.livePath, output + ".live.json");
                         EXPECT_TRUE(state.startupDigest.written);
                     }});
    table.push_back({"a second start on the same prefix",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}},
                     unavailable(),
                     identityAndSettings,
                     [](const TempFolder&, const std::string& output) { startOnce(output); }});
    // Setting the variable is enough to select the detailed mode when no mode is named; its value
    // decides whether low overhead is on.
    table.push_back({"low overhead 0 without a mode: detailed, low overhead off",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_LOW_OVERHEAD", "0"}},
                     enabled(detailed),
                     configured(detailed),
                     {},
                     [](const ProfilerState& state, const std::string&) {
                         EXPECT_EQ(state.mode, CaptureMode::Detailed);
                         EXPECT_FALSE(state.lowOverhead);
                         ASSERT_TRUE(state.detailedRing);
                         EXPECT_EQ(state.detailedRing->capacity(), 262'144u);
                         EXPECT_FALSE(state.passiveRing);
                         // 976 chunks of 1024 slots hold 999,424 events, too few for 1,000,000, so
                         // the pool has 977, the size of the chunk table checked below.
                         EXPECT_EQ(state.retainedPoolSlots, 1'000'448u);
                         // 22 rings of 32,768 slots, then one of the 8,548
                         // slots the last 1,572,864 bytes hold.
                         ASSERT_EQ(state.threadBuffers.size(), 23u);
                         EXPECT_EQ(state.threadBuffers[21]->streamCapacity, 32'768u);
                         EXPECT_EQ(state.threadBuffers[22]->streamCapacity, 8'548u);
                         EXPECT_EQ(state.threadBuffers[22]->id, 23u);
                         EXPECT_EQ(state.threadBuffers[0]->chunkTableSize, 977u);
                         // 22 rings of 32,768 slots of 184 bytes are 132,644,864 bytes, and 8,548
                         // slots add 1,572,832. That is 32 bytes below 134,217,728, too little for
                         // one more slot.
                         EXPECT_EQ(state.streamBytesUsed, 134'217'696u);
                     }});
    {
        Expected low = detailed;
        low.lowOverhead = true;
        low.gpuFrameInterval = 8;
        // A mode that is named wins over the one low overhead would select. The policy still
        // reports low overhead, and the GPU frame interval keeps its 64.
        table.push_back(
            {"low overhead 1 in the passive mode stays passive",
             {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_MODE", "passive"}, {"XELU_PROFILE_LOW_OVERHEAD", "1"}},
             enabled([] {
                 Expected e;
                 e.lowOverhead = true;
                 return e;
             }()),
             configured([] {
                 Expected e;
                 e.lowOverhead = true;
                 return e;
             }())});
        table.push_back({"low overhead 1 without a mode: GPU frames every 8th",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_LOW_OVERHEAD", "1"}},
                         enabled(low),
                         configured(low)});
    }
    // Numbers outside 25 to 5000 are moved to the nearer end, so 10 becomes 25 and 99999 becomes
    // 5000. A text with a suffix and 0 do not count as positive integers and give the default of
    // 250.
    for (const auto& [text, value] :
         std::vector<std::pair<const char*, std::uint64_t>>{{"10", 25}, {"99999", 5000}, {"12ms", 250}, {"0", 250}}) {
        Expected e;
        e.journalIntervalMs = value;
        table.push_back({"journal interval",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_JOURNAL_INTERVAL_MS", text}},
                         enabled(e),
                         configured(e)});
    }
    // None of these is clamped: zero, a negative value, text, a number too large for a double and
    // nan are all refused, and 16.667 stays.
    for (const char* text : {"0", "abc", "-5", "1e400", "nan"}) {
        table.push_back({"a budget kept at its default",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_BUDGET_MS", text}},
                         enabled({}),
                         configured({})});
    }
    {
        Expected slow;
        slow.budget = "1000.000";
        // 1.5 times the clamped 1000 ms, not the 2000 ms asked for.
        slow.slowUs = 1'500'000; // 1,500,000,000 ns
        table.push_back(
            {"a budget of 2000 clamped to 1000",
             {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_BUDGET_MS", "2000"}},
             enabled(slow),
             configured(slow, [](Metadata& m) { m["requested_budget_ms"] = "1000.000000"; }),
             {},
             [](const ProfilerState& state, const std::string&) { EXPECT_EQ(state.slowDuration, 1'500'000'000u); }});
        Expected fine;
        fine.budget = "8.300";
        fine.slowUs = 12'450;
        table.push_back({"a budget of 8.3",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_BUDGET_MS", "8.3"}},
                         enabled(fine),
                         configured(fine, [](Metadata& m) { m["requested_budget_ms"] = "8.300000"; })});
    }
    table.push_back({"1000 incidents clamped to 64",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_MAX_INCIDENTS", "1000"}},
                     enabled({}),
                     configured({}, [](Metadata& m) { m["maximum_incident_snapshots"] = "64"; })});
    // Too long by one byte, the id is dropped as a whole and not cut to 128, so the one made from
    // the pid, ticks and clock origin stands.
    table.push_back({"a 129-byte session id is ignored",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_SESSION_ID", std::string(129, 's')}},
                     enabled({}),
                     configured({})});
    table.push_back({"a 128-byte session id is taken",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_SESSION_ID", std::string(128, 's')}},
                     enabled({}),
                     configured({}, [](Metadata& m) { m["session_id"] = std::string(128, 's'); })});
    // C0 80 is an overlong form of the zero byte, which UTF-8 forbids; a check that decodes
    // loosely would take it.
    table.push_back({"a session id that is not UTF-8 is ignored",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_SESSION_ID", "run\xC0\x80"}},
                     enabled({}),
                     configured({})});
    {
        Expected armed;
        // Being armed overrides the 5 captures asked for: the policy and the live counter both
        // start at 0.
        armed.geometryWindow = 0;
        table.push_back({"geometry armed: no initial window",
                         {{"XELU_PROFILE_OUTPUT", "<out>"},
                          {"XELU_PROFILE_GEOMETRY_ARMED", "1"},
                          {"XELU_PROFILE_GEOMETRY_CAPTURES", "5"}},
                         enabled(armed),
                         configured(armed),
                         {},
                         [](const ProfilerState& state, const std::string&) {
                             EXPECT_EQ(state.attachments.windowCapturesRemaining, 0);
                         }});
        Expected window;
        window.geometryWindow = 256;
        table.push_back({"geometry captures clamped to 256",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_GEOMETRY_CAPTURES", "1000"}},
                         enabled(window),
                         configured(window)});
        // Truthiness: set, not empty, first character not "0".
        Expected geometry = detailed;
        // Here the geometry request beats a mode that is named, unlike low overhead above. The
        // detailed defaults then apply throughout, with the GPU still off.
        geometry.geometry = true;
        table.push_back(
            {"geometry \"true\" selects the detailed mode over passive",
             {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_MODE", "passive"}, {"XELU_PROFILE_GEOMETRY", "true"}},
             enabled(geometry),
             configured(geometry)});
        table.push_back({"geometry \"0\" is off",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_GEOMETRY", "0"}},
                         enabled({}),
                         configured({})});
    }
    {
        Expected gpu;
        gpu.gpu = true;
        gpu.mode = "gpu";
        table.push_back({"the gpu mode",
                         {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_MODE", "gpu"}},
                         enabled(gpu),
                         configured(gpu)});
        // Asking for the GPU turns passive into gpu, so this row expects the same line as the one
        // before it.
        table.push_back({"passive with GPU requested records as gpu",
                         {{"XELU_PROFILE_OUTPUT", "<out>"},
                          {"XELU_PROFILE_MODE", "passive"},
                          {"XELU_PROFILE_GPU", "1"},
                          {"XELU_PROFILE_GPU_INTERVAL", "99999999999"}},
                         enabled(gpu),
                         configured(gpu, [](Metadata& m) {
                             // 99,999,999,999 is cut to 4,294,967,295, the largest 32-bit value.
                             // The enabled line has no frame interval, so gpu serves it unchanged
                             // and the policy alone is rebuilt.
                             Expected clamped;
                             clamped.gpu = true;
                             clamped.mode = "gpu";
                             clamped.gpuFrameInterval = 4'294'967'295;
                             m["observation_policy"] = policy(clamped);
                         })});
        // Draw detail is what turns the GPU on here, as XELU_PROFILE_GPU is not set. The frame
        // interval of 3 replaces the detailed mode's 1.
        Expected detailedGpu = detailed;
        detailedGpu.gpu = true;
        detailedGpu.gpuFrameInterval = 3;
        detailedGpu.keepDrawEvents = true;
        detailedGpu.hostObservation = true;
        table.push_back({"detailed with draw detail, kept draw events and host observation",
                         {{"XELU_PROFILE_OUTPUT", "<out>"},
                          {"XELU_PROFILE_MODE", "detailed"},
                          {"XELU_PROFILE_DRAW_DETAIL", "yes"},
                          {"XELU_PROFILE_GPU_FRAME_INTERVAL", "3"},
                          {"XELU_PROFILE_KEEP_DRAW_EVENTS", "1"},
                          {"XELU_PROFILE_HOST_OBSERVATION", "1"}},
                         enabled(detailedGpu),
                         configured(detailedGpu)});
    }
    {
        // Small storage: 1000 events (one pool of 1024 slots), 3 threads at
        // most, rings of 64 slots from 11,776 bytes (64 rings' worth: only 1).
        Expected small = detailed;
        // The settings of 1 and 5 below are raised to a floor: 1000 events, 64 slots in a stream
        // ring, 1024 slots in detailedRing, and stream bytes for one ring, 64 * 184 = 11,776. The
        // two minimum durations are taken as 0, since zero is valid for them.
        small.maxEvents = 1000;
        small.minimumUs = 0;
        small.lowOverheadMinimumUs = 0;
        table.push_back({"the smallest detailed storage",
                         {{"XELU_PROFILE_OUTPUT", "<out>"},
                          {"XELU_PROFILE_MODE", "detailed"},
                          {"XELU_PROFILE_MAX_EVENTS", "1"},
                          {"XELU_PROFILE_MAX_THREADS", "3"},
                          {"XELU_PROFILE_STREAM_BYTES", "1"},
                          {"XELU_PROFILE_STREAM_CAPACITY", "1"},
                          {"XELU_PROFILE_EVENT_CAPACITY", "5"},
                          {"XELU_PROFILE_MIN_DURATION_US", "0"},
                          {"XELU_PROFILE_LOW_OVERHEAD_MIN_DURATION_US", "0"}},
                         enabled(small),
                         configured(small,
                                    [](Metadata& m) {
                                        m["retained_storage_bytes"] = "188416";        // 1024 slots
                                        // 3 * 14,336: counted from the greatest number of threads,
                                        // although the stream bytes allow one buffer.
                                        m["duration_sampler_maximum_bytes"] = "43008"; // 3 buffers
                                    }),
                         {},
                         [](const ProfilerState& state, const std::string&) {
                             EXPECT_EQ(state.detailedRing->capacity(), 1024u);
                             ASSERT_EQ(state.threadBuffers.size(), 1u);
                             EXPECT_EQ(state.threadBuffers[0]->streamCapacity, 64u);
                             EXPECT_EQ(state.threadBuffers[0]->chunkTableSize, 1u);
                             EXPECT_EQ(state.streamBytesUsed, 11'776u);
                         }});
    }
    // Nothing in the line or the metadata tells an armed run from a plain one, so the state is
    // what must be looked at.
    table.push_back({"armed: not capturing until told",
                     {{"XELU_PROFILE_OUTPUT", "<out>"},
                      {"XELU_PROFILE_ARMED", "1"},
                      {"XELU_PROFILE_POST_MS", "20000"},
                      {"XELU_PROFILE_TRIGGER_US", "7"}},
                     enabled({}),
                     configured({}),
                     {},
                     [](const ProfilerState& state, const std::string&) {
                         EXPECT_FALSE(state.capturing);
                         // 20,000 ms is cut to 10 s, and both values are kept in nanoseconds, so 7
                         // us reads 7000.
                         EXPECT_EQ(state.postTriggerDelay, 10'000'000'000u);
                         EXPECT_EQ(state.triggerThreshold, 7000u);
                     }});
    table.push_back({"an output path that is not UTF-8",
                     {{"XELU_PROFILE_OUTPUT", "<out>\xFF"}},
                     fixedLine("XELU_PROFILE invalid_output_path_encoding=1\n"),
                     [] { return Metadata{}; }});
    table.push_back({"a summary path equal to the output",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_SUMMARY", "<out>"}},
                     unavailable(),
                     identityAndSettings});
    // The row makes no folder for the summary, so the start-up has to create the one it needs
    // before it can claim the path.
    table.push_back({"a summary path of its own",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_SUMMARY", "<out>-s/x.json"}},
                     [](const std::string& output) { return enabledLine({}, output, output + "-s/x.json"); },
                     configured({}),
                     {},
                     [](const ProfilerState&, const std::string& output) {
                         EXPECT_TRUE(fs::is_directory(output + "-s/x.json.owner"));
                     }});
    // Builds the rows in which something is already in the way. Each must be refused before the
    // summary is claimed, which the missing owner folder shows.
    const auto existing = [](const char* label, std::function<void(const std::string&)> make) {
        return Row{label,
                   {{"XELU_PROFILE_OUTPUT", "<out>"}},
                   unavailable(),
                   identityAndSettings,
                   [make](const TempFolder&, const std::string& output) { make(output); },
                   [](const ProfilerState&, const std::string& output) {
                       EXPECT_FALSE(fs::exists(output + ".summary.json.owner")) << "nothing more is claimed";
                   }};
    };
    table.push_back(existing("a file at the output", [](const std::string& o) { jorvo_test::write_text(o, "x"); }));
    table.push_back(existing("a folder at the startup document",
                             [](const std::string& o) { fs::create_directory(o + ".startup.json"); }));
    // A link to nothing looks absent to a test that follows links, so the link itself has to be
    // looked at.
    table.push_back(existing("a dangling link at the startup document",
                             [](const std::string& o) { fs::create_symlink(o + ".nowhere", o + ".startup.json"); }));
    table.push_back(existing("a file at the journal",
                             [](const std::string& o) { jorvo_test::write_text(o + ".journal.jsonl", "x"); }));
    table.push_back(existing("a file at the summary",
                             [](const std::string& o) { jorvo_test::write_text(o + ".summary.json", "x"); }));
    table.push_back(
        existing("the output claimed already", [](const std::string& o) { fs::create_directory(o + ".owner"); }));
    // The output is claimed before the summary, and this later refusal has a line of its own and
    // does not give the first claim back.
    table.push_back({"the summary claimed already",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}},
                     fixedLine("XELU_PROFILE summary_path_reserved=1\n"),
                     identityAndSettings,
                     [](const TempFolder&, const std::string& o) { fs::create_directory(o + ".summary.json.owner"); },
                     [](const ProfilerState&, const std::string& output) {
                         EXPECT_TRUE(fs::is_directory(output + ".owner")) << "the output's claim stays";
                     }});
    // A folder at the output does not refuse the start-up, while one at the startup document does.
    table.push_back({"a folder at the output is no file",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}},
                     enabled({}),
                     configured({}),
                     [](const TempFolder&, const std::string& o) { fs::create_directory(o); }});
    table.push_back({"an output folder that is a regular file",
                     {{"XELU_PROFILE_OUTPUT", "<out>"}},
                     unavailable(),
                     identityAndSettings,
                     [](const TempFolder& dir, const std::string&) {
                         // runRow has just made this folder and it is empty, so remove works; the
                         // file then put in its place keeps anything from being created beside the
                         // output.
                         fs::remove(dir / "profiles");
                         jorvo_test::write_text(dir / "profiles", "a file, not a folder");
                     }});
    return table;
}

// Replaces until none is left, searching from the start each time, so an output path that held the
// marker itself would never end the loop. A text without the marker comes back unchanged.
std::string substitute(std::string text, const std::string& output) {
    for (std::size_t at; (at = text.find("<out>")) != std::string::npos;) {
        text.replace(at, 5, output);
    }
    return text;
}

// Runs one row in `dir`, comparing everything; the state for more checks.
std::unique_ptr<ProfilerState> runRow(const Row& row, const TempFolder& dir) {
    // The output lies one folder down, so that a row can replace its folder without touching the
    // temporary one.
    const std::string output = (dir / "profiles" / "run.json").string();
    fs::create_directories(dir / "profiles");
    // Runs after the folder is made and before the test's clock exists: the row that replaces the
    // folder needs it there, and startOnce would otherwise use up the clock's first readings.
    if (row.prepare) {
        row.prepare(dir, output);
    }
    Environment environment;
    for (const auto& [name, value] : row.environment) {
        environment[name] = substitute(value, output);
    }
    const xelu_profiler_test::CountingClock clock;
    const auto utcBefore = std::chrono::system_clock::now();
    std::string log;
    auto state = startState(environment, &log);
    const auto utcAfter = std::chrono::system_clock::now();

    // The substituted value and not output: one row adds a byte to the path and one leaves it
    // empty.
    EXPECT_EQ(log, row.line(environment["XELU_PROFILE_OUTPUT"]));
    Metadata metadata = state->metadata;
    Metadata expected = row.metadata();
    if (expected.contains("utc_anchor_ns")) {
        EXPECT_TRUE(metadata.contains("utc_anchor_ns"));
        const auto nanoseconds = [](auto time) {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
        };
        // A missing entry reads as empty, and the leading 0 lets stoull return 0 for it instead of
        // throwing; in front of digits it changes nothing. The range check then reports the
        // failure.
        const std::uint64_t anchor = std::stoull("0" + metadata["utc_anchor_ns"]);
        EXPECT_GE(anchor, nanoseconds(utcBefore));
        EXPECT_LE(anchor, nanoseconds(utcAfter));
        metadata["utc_anchor_ns"] = expected["utc_anchor_ns"];
    }
    EXPECT_EQ(metadata, expected);
    // The line printed decides which state is required, so a refusal that leaves a configured
    // state fails, as does the reverse.
    if (log.starts_with("XELU_PROFILE enabled=1")) {
        EXPECT_TRUE(state->configured);
        EXPECT_EQ(state->outputPath, environment["XELU_PROFILE_OUTPUT"]);
    } else {
        expectOff(*state);
    }
    if (row.check) {
        row.check(*state, output);
    }
    return state;
}

TEST(ProfilerConfiguration, EnvironmentsGiveTheirLineAndMetadata) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.label);
        // A folder for each row, since claims stay on disk and would refuse the next row's
        // start-up.
        const TempFolder dir{"xelu_profiler_config"};
        runRow(row, dir);
    }
}

TEST(ProfilerConfiguration, IntervalInstrumentationRange) {
    // Both ends, 30 and 1,000,000, are inside the range, and a value outside it turns the setting
    // off instead of being clamped.
    const std::pair<const char*, bool> cases[] = {{nullptr, false},  {"29", false},      {"30", true},
                                                  {"1000000", true}, {"1000001", false}, {"30ms", false}};
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        Environment environment;
        if (value != nullptr) {
            environment["XELU_PROFILE_INTERVAL"] = value;
        }
        EXPECT_EQ(XELU::ProfilerDetail::intervalInstrumentationSetting(xelu_profiler_test::lookupIn(environment)), on);
    }
}

TEST(ProfilerConfiguration, IntegerRules) {
    struct Case {
        const char* value;
        std::uint64_t positive;
        std::uint64_t nonNegative;
    };
    // 7 is the fallback, so a 7 means the text was refused: signs, spaces and fractions are,
    // leading zeros are not. The two parsers differ at 0 alone. The largest 64-bit value is taken,
    // and one more falls back instead of wrapping to 0.
    const Case cases[] = {
        {nullptr, 7, 7},
        {"", 7, 7},
        {"0", 7, 0},
        {"12", 12, 12},
        {"+12", 7, 7},
        {" 12", 7, 7},
        {"12 ", 7, 7},
        {"-1", 7, 7},
        {"0012", 12, 12},
        {"1.5", 7, 7},
        {"18446744073709551615", 18446744073709551615u, 18446744073709551615u},
        {"18446744073709551616", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        Environment environment;
        if (c.value != nullptr) {
            environment["V"] = c.value;
        }
        const auto lookup = xelu_profiler_test::lookupIn(environment);
        EXPECT_EQ(XELU::ProfilerDetail::parsePositiveInteger(lookup, "V", 7), c.positive);
        EXPECT_EQ(XELU::ProfilerDetail::parseNonNegativeInteger(lookup, "V", 7), c.nonNegative);
    }
}

// The detailed storage refused: the process may map little more than it
// has, so the retained pool (184 MB by default) cannot be had.
TEST(ProfilerConfiguration, DetailedStorageRefusedLeavesTheProfilerOff) {
#if defined(JORVO_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#else
    const TempFolder dir{"xelu_profiler_config"};
    // Flushed before the fork, or text still buffered could be written by both processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Asked before the limit is set, because it starts Python, which would inherit the limit.
        // The answer is kept for this pid, so identityMetadata does not have to ask again.
        processStartTicks();
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Leaves 96 MiB, or 100,663,296 bytes, above what is mapped: room for the start-up's small
        // allocations, too little for the pool's 184,082,432.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (96u << 20);
        const rlimit space{limit, limit};
        ::setrlimit(RLIMIT_AS, &space);
        // The ten identity entries and these two are what is stored before the memory is refused;
        // the session id and the policy are not there yet.
        Metadata expected = identityMetadata();
        expected["journal_disk_budget_bytes"] = "268435456";
        expected["maximum_incident_snapshots"] = "16";
        const Row row{"refused",
                      {{"XELU_PROFILE_OUTPUT", "<out>"}, {"XELU_PROFILE_MODE", "detailed"}},
                      fixedLine("XELU_PROFILE capture_memory_unavailable=1; reduce the explicit capture storage "
                                "budgets\n"),
                      [expected] { return expected; },
                      {},
                      [](const ProfilerState& state, const std::string& output) {
                          EXPECT_FALSE(state.detailedRing);
                          EXPECT_EQ(state.retainedPool, nullptr);
                          EXPECT_TRUE(state.threadBuffers.empty());
                          // The refusal comes after the output was claimed and before the document
                          // is written.
                          EXPECT_TRUE(fs::is_directory(output + ".owner"));
                          EXPECT_FALSE(fs::exists(output + ".startup.json"));
                      }};
        // The child ends with _exit, so the folder, which the parent still uses, is not removed by
        // its destructor and the remaining tests do not run a second time in the child. Its
        // failures travel in the exit code.
        runRow(row, dir);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
#endif
}

// The startup document as Python's json reads it: keys in byte order, every
// entry the state keeps, the observation policy a JSON object of its own.
TEST(ProfilerStartupDocument, ReadsBackAsTheMetadataWithItsDigest) {
    const TempFolder dir{"xelu_profiler_startup"};
    const std::string output = (dir / "run.json").string();
    // The session id holds a quote, a backslash, a tab and a two-byte character, so the writer's
    // escapes have to survive a real JSON reader. The low event and stream limits keep the
    // detailed storage small.
    const auto state = startState({{"XELU_PROFILE_OUTPUT", output},
                                   {"XELU_PROFILE_MODE", "detailed"},
                                   {"XELU_PROFILE_MAX_EVENTS", "1000"},
                                   {"XELU_PROFILE_STREAM_BYTES", "1"},
                                   {"XELU_PROFILE_SESSION_ID", "quote\" back\\slash tab\t \xC3\xA9"}});
    ASSERT_TRUE(state->configured);
    const std::string document = output + ".startup.json";
    const std::string script = dir.path().string() + "/read.py";
    // A failed assertion prints a traceback, which 2>&1 brings into the text compared below. The
    // count of one newline rules out a raw one within the document.
    jorvo_test::write_text(script, R"(import json, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
assert raw.endswith(b'}}\n') and raw.count(b'\n') == 1, raw
document = json.loads(raw)
assert list(document) == ['schema', 'metadata'], list(document)
assert document['schema'] == 'z64uzivuruz-startup-v1'
metadata = document['metadata']
keys = list(metadata)
assert keys == sorted(keys, key=lambda k: k.encode()), keys
policy = json.loads(metadata['observation_policy'])
assert policy['schema'] == 'z64uzivuruz-observation-v1' and policy['capture_mode'] == 'detailed', policy
for key in keys:
    sys.stdout.buffer.write(key.encode() + b'=' + metadata[key].encode() + b'\n')
)");
    const std::string read =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + script + " '" + document + "' 2>&1");
    std::string expected;
    // The map walks its keys in byte order, the order the script has just required of the
    // document, so both texts line up.
    for (const auto& [key, value] : state->metadata) {
        expected += key + "=" + value + "\n";
    }
    EXPECT_EQ(read, expected);

    const std::string sum = jorvo_test::command_output("sha256sum '" + document + "'");
    EXPECT_EQ(sum.substr(0, 64), state->startupDigest.sha256);
    EXPECT_EQ(state->startupDigest.bytes, fs::file_size(document));
    EXPECT_TRUE(state->startupDigest.written);
}

// A start-up killed at each step of the document's publication leaves no
// document or the whole one.
int readyPipe = -1;
// Plain globals, because the observer is a bare function pointer and can capture nothing. They are
// set in the child after the fork, so each point starts from their first values.
jorvo::files::detail::WriteStep killedAt{};
int killedAtWrite = 0;
int writes = 0;

// Reports through the pipe and then pauses for good, so the parent's SIGKILL finds the process at
// exactly this step. The wrote step can come several times and is picked by its count; the others
// stop the process whatever the number.
void stopHere(jorvo::files::detail::WriteStep step, std::size_t) {
    if (step == jorvo::files::detail::WriteStep::wrote) {
        ++writes;
    }
    if (step == killedAt && (step != jorvo::files::detail::WriteStep::wrote || writes == killedAtWrite)) {
        const char byte = 1;
        (void)!::write(readyPipe, &byte, 1);
        for (;;) {
            ::pause();
        }
    }
}

TEST(ProfilerStartupDocument, KilledAtEachStepOfItsPublicationLeavesNothingOrTheWhole) {
    using jorvo::files::detail::WriteStep;
    // The second number picks a chunk and matters for wrote alone. With chunks of at most 100
    // bytes the third one leaves at most 300 bytes written, part of the document.
    const std::pair<WriteStep, int> points[] = {{WriteStep::created, 0},
                                                {WriteStep::wrote, 1},
                                                {WriteStep::wrote, 3},
                                                {WriteStep::synced, 0},
                                                {WriteStep::renamed, 0}};
    for (const auto& [step, write] : points) {
        SCOPED_TRACE(static_cast<int>(step) * 10 + write);
        const TempFolder dir{"xelu_profiler_kill"};
        const std::string output = (dir / "run.json").string();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            readyPipe = fds[1];
            killedAt = step;
            killedAtWrite = write;
            jorvo::files::detail::set_write_chunk_limit(100);
            jorvo::files::detail::set_step_observer(&stopHere);
            const Environment environment{{"XELU_PROFILE_OUTPUT", output}};
            const auto state = std::make_unique<ProfilerState>();
            // If this returns, the step never came. The child then exits, its end of the pipe
            // closes and the parent reads nothing.
            XELU::ProfilerDetail::startUp(*state, xelu_profiler_test::lookupIn(environment));
            ::_exit(2);
        }
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char byte = 0;
        // The parent has closed its own write end, so a child that exits early gives end of file,
        // which makes this false without waiting out the 60 s.
        const bool reached = ::poll(&ready, 1, 60'000) == 1 && ::read(fds[0], &byte, 1) == 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        // Asserted after the child is killed and reaped and the pipe closed, so that a failure
        // leaves none of them behind.
        ASSERT_TRUE(reached) << "the start-up never reached its step";

        const std::string document = output + ".startup.json";
        // Before the rename the bytes lie under another name, complete or not, so the document
        // itself must not exist.
        const bool published = step == WriteStep::renamed;
        ASSERT_EQ(fs::exists(document), published);
        if (published) {
            const std::string check =
                jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) +
                                           " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                           "print(len(d['metadata']))\" '" +
                                           document + "' 2>&1");
            // The identity's ten entries and the seven that configuredMetadata adds.
            EXPECT_EQ(check, "17\n") << "the whole document, with the passive mode's 17 entries";
        }
        // The next run is refused only because the claim stays; a fresh
        // prefix in the same folder starts, and removes no one's temporary.
        const auto next = startState({{"XELU_PROFILE_OUTPUT", (dir / "next.json").string()}});
        EXPECT_TRUE(next->configured);
    }
}

// state() in a process of its own: started from the real environment, it
// registers the finishing pass with exit and quick_exit; off, it registers
// nothing.
struct ChildRun {
    int status = 0;
    std::string error;
};

// Runs body in a fork with standard error sent into a pipe, and returns what was written there and
// how the process ended. The body is expected to exit by itself; status 99 shows that it came
// back.
ChildRun runChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        body();
        ::_exit(99);
    }
    ::close(fds[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t count;
    // Read to the end of file before the wait: a child blocked on a full pipe would never exit.
    // The end comes because the parent has closed its own write end.
    while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        run.error.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    ::waitpid(child, &run.status, 0);
    return run;
}

TEST(ProfilerProcessState, StartsOnceAndRegistersTheFinishAtExit) {
    const TempFolder dir{"xelu_profiler_process"};
    const std::string output = (dir / "run.json").string();
    struct Case {
        const char* label;
        bool profiled;
        bool quick;
    };
    const Case cases[] = {{"exit", true, false}, {"quick_exit", true, true}, {"off", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A prefix for each case, as the claim left by one would refuse the next.
        const std::string prefix = output + "." + c.label;
        // state() is called in the child alone. Were it called in this process first, each fork
        // would inherit the result, and the environment set in the child would come too late.
        const ChildRun run = runChild([&] {
            if (c.profiled) {
                ::setenv("XELU_PROFILE_OUTPUT", prefix.c_str(), 1);
            } else {
                ::unsetenv("XELU_PROFILE_OUTPUT");
            }
            XELU::ProfilerState& first = XELU::state();
            const bool same = &first == &XELU::state();
            const bool expected = first.configured == c.profiled;
            std::fprintf(stderr, "same=%d expected=%d\n", same ? 1 : 0, expected ? 1 : 0);
            // quick_exit does not run the handlers registered with atexit, so the finish shows
            // here only if it was registered with at_quick_exit too.
            if (c.quick) {
                std::quick_exit(0);
            }
            std::exit(0);
        });
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        if (c.profiled) {
            EXPECT_TRUE(run.error.starts_with("XELU_PROFILE enabled=1 mode=passive output=" + prefix + " "))
                << run.error;
            // The finish line must follow the body's line directly, so the pass ran at exit and
            // not before.
            EXPECT_NE(run.error.find("same=1 expected=1\nXELU_PROFILE finished=1 trace_written=1 summary_written=1 "),
                      std::string::npos)
                << run.error;
            EXPECT_TRUE(fs::exists(prefix + ".startup.json"));
        } else {
            // The whole text is compared: with the profiler off, neither an enabled nor a finish
            // line may appear.
            EXPECT_EQ(run.error, "same=1 expected=1\n");
        }
    }
}

} // namespace
