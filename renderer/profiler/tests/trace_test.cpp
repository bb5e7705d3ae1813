// The trace writer over recorded states: the edge cases as one table of
// buffers made by hand, and whole traces of every mode read by Python's
// json and jq, their fixed lines and counters compared whole, the digest
// against sha256sum and the size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/trace_writer.hpp"

namespace xelu_trace_test {
namespace {

namespace fs = std::filesystem;
using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::ThreadBuffer;
using xelu_profiler_test::Environment;
using xelu_profiler_test::RecordingSession;

// Builds an event with a known origin: the producer index and sequence come back in the entry's
// args, and the OS thread id is 4000 plus the producer, so producer 3 shows as 4003 and the two
// numbers can't be mixed up. The category starts as Cpu; cases that need another one overwrite it.
Event made(const char* name, EventKind kind, std::uint32_t producer, std::uint64_t sequence) {
    Event event = xelu_profiler_test::event(name, kind, PerformanceCategory::Cpu);
    event.producer_thread_index = producer;
    event.producer_sequence = sequence;
    event.os_thread_id = 4000 + producer;
    return event;
}

// Runs the writer over one buffer and returns the file's text. The file is read before the local
// folder goes out of scope, so callers get the content but no path.
std::string traceOf(XELU::ProfilerState& state, std::vector<Event> events,
                    XELU::ProfilerDetail::ContentDigest* out = nullptr) {
    ThreadBuffer buffer(1, "Thread", events);
    const jorvo_test::TempFolder folder("xelu_trace_case");
    XELU::ProfilerDetail::ContentDigest digest;
    const bool written = XELU::writeTrace(state, {&buffer}, folder / "trace.json", digest);
    // An ASSERT can't be used here, because it returns void from a function that returns a string.
    // After a failed write the read below still runs.
    EXPECT_TRUE(written);
    if (out != nullptr) {
        *out = digest;
    }
    return jorvo_test::read_text(folder / "trace.json");
}

// The line of the trace that holds `needle`; empty when none does.
std::string lineWith(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) {
        return {};
    }
    // With no newline before the match, rfind gives npos and adding 1 wraps to 0, the start of the
    // text. In "ab\ncd\nef" the needle "d" is at 4, so start is 3 and the length 5 - 3 gives "cd".
    // On a last line without a newline the length is huge and substr cuts it to what remains.
    const std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// One event for each edge case, all written in a single trace. The buffer is made with index 1
// while the entries show tid 3, so the track is taken from the event and not from the buffer.
TEST(ProfilerTrace, EventEntriesAsTheFormatSaysThem) {
    RecordingSession session;
    XELU::ProfilerState& state = session.state();

    Event duration = made("Test.Span", EventKind::Duration, 3, 9);
    // Times go in as nanoseconds and come out as microseconds with three decimals: 1500 becomes
    // 1.500 and 25 becomes 0.025. The args repeat the raw nanoseconds.
    duration.timestamp_ns = 1500;
    duration.duration_ns = 25;
    duration.correlation_id = 11;
    duration.argument0 = 12;
    duration.argument1 = 13;
    duration.thread_scope = true;
    Event measured = made("Test.Measured", EventKind::Duration, 3, 10);
    // The remainder below a microsecond is 5 ns, which must be padded to 1234.005; without the
    // zeros it would read as half a microsecond.
    measured.timestamp_ns = 1'234'005;
    measured.duration_ns = 7;
    measured.thread_cpu_measured = true;
    measured.thread_cpu_duration_ns = 5;
    Event nan = made("Test.NaN", EventKind::Counter, 3, 11);
    // JSON has no literal for NaN or infinity, so both counters must come out as null or the
    // parsers would not get a standard document.
    nan.value = std::numeric_limits<double>::quiet_NaN();
    Event infinite = made("Test.Infinite", EventKind::Counter, 3, 12);
    infinite.value = -std::numeric_limits<double>::infinity();
    Event value = made("Test.Value", EventKind::Counter, 3, 13);
    // 0.1 has no exact binary form. The expected 0.10000000000000001 has 17 significant digits,
    // enough to read the same double back.
    value.value = 0.1;
    Event gpu = made("GPU.Timed", EventKind::Duration, 5, 14);
    gpu.category = PerformanceCategory::Gpu;
    // An event on the GPU clock goes to the track 4294967294, which is 2^32 - 2, while its args
    // still name producer 5. Its ts comes from timestamp_ns (7 ns, so 0.007) and not from
    // gpu_start_ns.
    gpu.gpu_clock = true;
    gpu.gpu_start_ns = 100;
    gpu.gpu_end_ns = 300;
    gpu.timestamp_ns = 7;
    gpu.duration_ns = 200;
    // A quote, a backslash and a control byte need escaping; the two bytes of the UTF-8 letter
    // after them must pass through unchanged.
    Event escaped = made("A\"b\\c\x01\xc3\xa9", EventKind::Instant, 3, 15);
    // Values outside the named enumerators: the entry is still written, with the category
    // "unknown" and no "ph" field at all.
    Event other = made("Test.Other", static_cast<EventKind>(9), 3, 16);
    other.category = static_cast<PerformanceCategory>(42);

    const std::string text = traceOf(state, {duration, measured, nan, infinite, value, gpu, escaped, other});
    // The first string is searched for as it stands in the file, so the name with a quote is given
    // in its escaped form. The second is a whole line, a line's beginning or a line's end; the
    // loop below tells them apart by their shape.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Test.Span",
         "    {\"name\":\"Test.Span\",\"cat\":\"cpu\",\"pid\":1,\"tid\":3,\"ts\":1.500,\"ph\":\"X\",\"dur\":0.025,"
         "\"args\":{\"correlation_id\":11,\"argument0\":12,\"argument1\":13,\"os_thread_id\":4003,"
         "\"producer_thread_id\":3,\"producer_sequence\":9,\"timestamp_ns\":1500,\"duration_ns\":25,"
         "\"thread_scope\":true}},"},
        {"Test.Measured",
         "    {\"name\":\"Test.Measured\",\"cat\":\"cpu\",\"pid\":1,\"tid\":3,\"ts\":1234.005,\"ph\":\"X\","
         "\"dur\":0.007,\"args\":{\"correlation_id\":0,\"argument0\":0,\"argument1\":0,\"os_thread_id\":4003,"
         "\"producer_thread_id\":3,\"producer_sequence\":10,\"timestamp_ns\":1234005,\"duration_ns\":7,"
         "\"thread_scope\":false,\"thread_cpu_duration_ns\":5}},"},
        {"Test.NaN",
         "    {\"name\":\"Test.NaN\",\"cat\":\"cpu\",\"pid\":1,\"tid\":3,\"ts\":0.000,\"ph\":\"C\",\"args\":{"
         "\"correlation_id\":0,\"argument0\":0,\"argument1\":0,\"os_thread_id\":4003,\"producer_thread_id\":3,"
         "\"producer_sequence\":11,\"timestamp_ns\":0,\"duration_ns\":0,\"thread_scope\":false,\"value\":null}},"},
        {"Test.Infinite", "\"value\":null}},"},
        {"Test.Value", "\"value\":0.10000000000000001}},"},
        {"GPU.Timed",
         "    {\"name\":\"GPU.Timed\",\"cat\":\"gpu\",\"pid\":1,\"tid\":4294967294,\"ts\":0.007,\"ph\":\"X\","
         "\"dur\":0.200,\"args\":{\"correlation_id\":0,\"argument0\":0,\"argument1\":0,\"os_thread_id\":4005,"
         "\"producer_thread_id\":5,\"producer_sequence\":14,\"timestamp_ns\":7,\"duration_ns\":200,"
         "\"thread_scope\":false,\"gpu_start_ns\":100,\"gpu_end_ns\":300,\"raw_gpu_start_ns\":100,"
         "\"raw_gpu_end_ns\":300,\"alignment\":\"fence_completion_estimate\"}},"},
        {"A\\\"b", "    {\"name\":\"A\\\"b\\\\c\\u0001\xc3\xa9\",\"cat\":\"cpu\",\"pid\":1,\"tid\":3,\"ts\":0.000,"
                   "\"ph\":\"i\",\"s\":\"t\",\"args\":{"},
        {"Test.Other", "    {\"name\":\"Test.Other\",\"cat\":\"unknown\",\"pid\":1,\"tid\":3,\"ts\":0.000,\"args\":{"},
    };
    // The comma depends on whether another entry follows, so it is taken off both sides. The last
    // event's line has none.
    const auto strip = [](std::string text) {
        if (text.ends_with(",")) {
            text.pop_back();
        }
        return text;
    };
    for (const auto& [name, entry] : expected) {
        SCOPED_TRACE(name);
        const std::string line = strip(lineWith(text, "{\"name\":\"" + name));
        const std::string wanted = strip(entry);
        // Without the four-space indent the text is an ending, with a final brace it is a
        // beginning, and otherwise the whole line must match. An entry that is missing gives an
        // empty line, which fails all three.
        if (!wanted.starts_with("    ")) {
            EXPECT_TRUE(line.ends_with(wanted)) << line;
        } else if (wanted.ends_with("{")) {
            EXPECT_TRUE(line.starts_with(wanted)) << line;
        } else {
            EXPECT_EQ(line, wanted);
        }
        const bool counter = name == "Test.NaN" || name == "Test.Infinite" || name == "Test.Value";
        EXPECT_EQ(line.find("\"value\"") != std::string::npos, counter) << "only counters carry a value";
    }
}

// Whole traces of every mode: Python's json and jq read them; the draw
// events are left out only in the detailed mode without keep; the fixed
// lines and the counters compared whole; the digest is the file's.
TEST(ProfilerTrace, WholeTracesOfEveryMode) {
    struct Mode {
        const char* label;
        Environment environment;
        // The name the trace reports, which can differ from the setting: "gpu" in the environment
        // is written as "sparse_gpu".
        const char* captureMode;
        bool drawsKept;
    };
    const std::vector<Mode> modes = {
        {"passive", {}, "passive", true},
        {"gpu", {{"XELU_PROFILE_MODE", "gpu"}}, "sparse_gpu", true},
        {"detailed", xelu_profiler_test::smallDetailed(), "detailed", false},
        {"detailed keeping draws", xelu_profiler_test::smallDetailed({{"XELU_PROFILE_KEEP_DRAW_EVENTS", "1"}}),
         "detailed", true},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.label);
        RecordingSession session(mode.environment);
        XELU::ProfilerState& state = session.state();
        // This gives the calling thread its track, with tid 1. The trace shows this name and not
        // the "Thread" of the buffer in traceOf, and its quotes test the escaping of track names.
        XELU::PerformanceProfiler::setThreadName("Main \"thread\"");
        std::vector<Event> events;
        // Near misses for the draw filter: "GPU.Draw.Triangles" is the one that may be left out,
        // while "GPU.Draw" and "GPU.DrawCall" stay in every mode.
        for (const char* name : {"GPU.Draw.Triangles", "GPU.Draw", "Test.One", "GPU.DrawCall", "Test.Two"}) {
            events.push_back(made(name, EventKind::Instant, 1, events.size() + 1));
        }
        // The category stays Cpu here, so the GPU track checked further down must follow from
        // gpu_clock alone.
        Event gpu = made("Renderer.Frame", EventKind::Duration, 1, 6);
        gpu.gpu_clock = true;
        events.push_back(gpu);
        {
            std::lock_guard lock(state.metadataMutex);
            // Clearing leaves just the entries set here, so the end of the file can be compared
            // whole. The passive round keeps the map empty to show that the fixed counters then
            // follow the opening brace directly.
            state.metadata.clear();
            if (std::string(mode.label) != "passive") {
                state.metadata["a key"] = "a \"value\"";
            }
        }
        XELU::ProfilerDetail::ContentDigest digest;
        const std::string text = traceOf(state, events, &digest);
        const std::string expectedHead = std::string("{\n  \"schema\": \"z64uzivuruz-trace-v1\",\n  \"clock\": "
                                                     "\"steady_clock_nanoseconds\",\n  \"capture_mode\":\"") +
                                         mode.captureMode +
                                         "\",\n  \"gpu_clock_alignment\": \"fence_completion_estimate\",\n";
        EXPECT_TRUE(text.starts_with(expectedHead)) << text.substr(0, 300);
        std::ostringstream shared;
        XELU::writeSharedContext(shared, state);
        // The shared part is compared with a second rendering from the same state, so this checks
        // its place and not its content. The state must not change between the two.
        EXPECT_EQ(text.substr(expectedHead.size(), shared.str().size()), shared.str());
        EXPECT_TRUE(text.substr(expectedHead.size() + shared.str().size())
                        .starts_with("  \"traceEvents\": [\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,"
                                     "\"args\":{\"name\":\"Main \\\"thread\\\"\"}},\n    {\"name\":\"thread_name\","
                                     "\"ph\":\"M\",\"pid\":1,\"tid\":4294967294,\"args\":{\"name\":\"XELU GPU "
                                     "samples\"}},\n"));
        const std::string metadata =
            std::string(mode.label) == "passive" ? "" : "    \"a key\": \"a \\\"value\\\"\",\n";
        // The counters stay at 6 even in the detailed round that leaves a draw event out of the
        // array: they count events recorded and retained, not entries written.
        EXPECT_TRUE(text.ends_with("\n  ],\n  \"metadata\": {\n" + metadata +
                                   "    \"budget_ms\": 16.667,\n    \"recorded_events\": 6,\n"
                                   "    \"retained_events\": 6,\n    \"streamed_only_events\": 0,\n"
                                   "    \"dropped_events\": 0\n  }\n}\n"))
            << text.substr(text.size() - 400);

        const jorvo_test::TempFolder folder("xelu_trace_mode");
        const fs::path file = folder / "trace.json";
        // The tools need a file, and the one traceOf wrote is out of reach by now, so the same
        // text is written again.
        jorvo_test::write_text(file, text);
        const std::string names = jorvo_test::command_output(
            JORVO_TEST_PYTHON " -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(\" \".join(e[\"name\"] for e in d[\"traceEvents\"] if e[\"ph\"]!=\"M\"))' '" +
            file.string() + "'");
        const std::string expectedNames = std::string(mode.drawsKept ? "GPU.Draw.Triangles " : "") +
                                          "GPU.Draw Test.One GPU.DrawCall Test.Two Renderer.Frame\n";
        EXPECT_EQ(names, expectedNames);
        // Two track names plus six events make 8, or 7 when the draw event is left out.
        EXPECT_EQ(jorvo_test::command_output("jq '.traceEvents | length' '" + file.string() + "'"),
                  std::to_string(mode.drawsKept ? 8 : 7) + "\n");
        // With -r jq prints the decoded string, so the plain quotes in the result show that the
        // escaped name survives a round trip.
        EXPECT_EQ(jorvo_test::command_output(
                      "jq -r '[.traceEvents[] | select(.ph == \"M\") | \"\\(.tid)=\\(.args.name)\"] | join(\",\")' '" +
                      file.string() + "'"),
                  "1=Main \"thread\",4294967294=XELU GPU samples\n");
        EXPECT_EQ(jorvo_test::command_output("jq '[.traceEvents[] | select(.name == \"Renderer.Frame\") | .tid] | "
                                             "first' '" +
                                             file.string() + "'"),
                  "4294967294\n");
        EXPECT_TRUE(digest.written);
        EXPECT_EQ(digest.bytes, text.size());
        // sha256sum prints the file name after the hash; the cut keeps the 64 hex digits.
        EXPECT_EQ(jorvo_test::command_output("sha256sum '" + file.string() + "' | cut -c1-64"), digest.sha256 + "\n");
    }
}

// Before any thread was handed an index the array begins with the GPU
// track; a path that cannot be created leaves the digest as it was.
TEST(ProfilerTrace, NoThreadsYetAndAnUncreatablePath) {
    RecordingSession session;
    XELU::ProfilerState& state = session.state();
    // No thread was named in this session, so the buffer passed by traceOf adds no track of its
    // own. With no events either, the GPU entry is the last one and must carry no comma.
    const std::string text = traceOf(state, {});
    EXPECT_NE(text.find("  \"traceEvents\": [\n    {\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":4294967294,"
                        "\"args\":{\"name\":\"XELU GPU samples\"}}\n  ],\n"),
              std::string::npos)
        << text;
    XELU::ProfilerDetail::ContentDigest digest;
    // A marker that differs from a fresh digest, so that a reset on the failure path would show as
    // well as a stray update.
    digest.bytes = 5;
    const jorvo_test::TempFolder folder("xelu_trace_folder");
    // The target path is itself a directory with something in it, so it can neither be opened for
    // writing as a file nor be replaced by one through a rename.
    fs::create_directories(folder / "taken" / "inside");
    EXPECT_FALSE(XELU::writeTrace(state, {}, folder / "taken", digest));
    EXPECT_EQ(digest.bytes, 5u);
    EXPECT_FALSE(digest.written);
}

} // namespace
} // namespace xelu_trace_test
