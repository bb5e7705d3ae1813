// The control observer driven through its folder: each command dropped as
// "command.txt", one cycle, and "status.json" read by Python's json; the
// snapshots the commands ask for; the final status.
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
#include "xelu/profiler/profiler_state.hpp"

namespace xelu_control_test {
namespace {

namespace fs = std::filesystem;
using xelu_profiler_test::ManualClock;
using xelu_profiler_test::RecordingSession;

// One row of the table: the text dropped and what the status must hold after that cycle. The rows
// share one observer and build on each other, so inserting or moving one changes the request
// numbers, remaining captures and generations that later rows expect.
struct Step {
    std::string label;
    std::string command; // empty: none dropped
    // Expected in the status after the cycle.
    std::uint64_t lastRequest;
    std::string result;
    bool recording;
    std::int64_t geometryRemaining;
    std::uint64_t snapshotGeneration;
};

TEST(ProfilerControl, CommandsAreAnsweredInTheStatus) {
    ManualClock clock(1'000'000'000);
    const jorvo_test::TempFolder control("xelu_control");
    RecordingSession session({{"XELU_PROFILE_CONTROL", (control / "commands").string()},
                              {"XELU_PROFILE_POST_MS", "500"},
                              {"XELU_PROFILE_GEOMETRY_CAPTURES", "16"}});
    XELU::ProfilerState& state = session.state();
    // Taken from the state rather than from the path configured above, so the test drops its files
    // in the folder the state resolved.
    const fs::path folder = state.controlFolder;
    fs::create_directories(folder);
    XELU::ControlObserver observer(state);
    std::vector<std::string> statuses;
    // Drops the command if there is one, moves the clock 1 ms, runs a cycle and keeps the status
    // text for the later comparison. It also demands that both files are gone afterwards, so a
    // cycle meant to leave one behind has to call the observer directly.
    const auto cycle = [&](const std::string& command) {
        if (!command.empty()) {
            jorvo_test::write_text(folder / "command.txt", command);
        }
        clock.advance(1'000'000);
        observer.cycle();
        statuses.push_back(jorvo_test::read_text(folder / "status.json"));
        EXPECT_FALSE(fs::exists(folder / "processing.txt")) << command;
        EXPECT_FALSE(fs::exists(folder / "command.txt")) << command;
    };

    // A readable command uses up its number even when refused: "15 dance" moves the last request
    // to 15. The bare "16", "-17 status" and the 513-byte text leave it at 15, so 17 is still free
    // for the 512-byte row. "17 status" is 9 characters, hence the 504 and 503 spaces. Stopping
    // writes generation 1 and drops the 16 remaining captures to 0, and starting again does not
    // bring them back. Windows of 4 and 256 are taken, 0 and 257 refused.
    const std::vector<Step> steps = {
        {"nothing yet", "", 0, "ready", true, 16, 0},
        {"start", "1 start", 1, "ok", true, 16, 0},
        {"stale", "1 stop", 1, "rejected_stale_or_invalid_command", true, 16, 0},
        {"stop", "2 stop", 2, "snapshot_written", false, 0, 1},
        {"geometry while stopped", "3 capture-geometry 4", 3, "rejected_not_recording", false, 0, 1},
        {"mark while stopped", "4 mark", 4, "rejected_not_recording", false, 0, 1},
        {"start again", "5\tstart\n", 5, "ok", true, 0, 1},
        {"window of 0", "6 capture-geometry 0", 6, "rejected_invalid_capture_window", true, 0, 1},
        {"window of 257", "7 capture-geometry 257", 7, "rejected_invalid_capture_window", true, 0, 1},
        {"window and more", "8 capture-geometry 4 5", 8, "rejected_invalid_capture_window", true, 0, 1},
        {"window without count", "9 capture-geometry", 9, "rejected_invalid_capture_window", true, 0, 1},
        {"window of 4", "10 capture-geometry 4\n", 10, "ok", true, 4, 1},
        {"stop geometry", "11 stop-geometry", 11, "ok", true, 0, 1},
        {"window of 256", "12 capture-geometry 256", 12, "ok", true, 256, 1},
        {"snapshot", "13 snapshot", 13, "snapshot_written", true, 256, 2},
        {"status", "14 status", 14, "ok", true, 256, 2},
        {"unknown", "15 dance", 15, "rejected_unknown_command", true, 256, 2},
        {"no word", "16", 15, "rejected_stale_or_invalid_command", true, 256, 2},
        {"a sign", "-17 status", 15, "rejected_stale_or_invalid_command", true, 256, 2},
        {"513 bytes", "17 status" + std::string(504, ' '), 15, "rejected_oversized_command", true, 256, 2},
        {"512 bytes", "17 status" + std::string(503, ' '), 17, "ok", true, 256, 2},
        {"mark", "18 mark", 18, "ok", true, 256, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        cycle(step.command);
    }
    // The mark's snapshot is due 500 ms later: not before, at the first
    // cycle after.
    clock.advance(497'000'000);
    cycle("");
    // Another 2 ms and the cycle's own 1 ms reach T + 501 ms, so this cycle must write the
    // snapshot that becomes generation 3.
    clock.advance(2'000'000);
    cycle("");
    // A command waits while "processing.txt" exists.
    jorvo_test::write_text(folder / "processing.txt", "30 status");
    // The number 30 in the waiting claim is higher on purpose: had the observer executed it, 19
    // would be stale and the "waited command" row below would fail.
    jorvo_test::write_text(folder / "command.txt", "19 status");
    // Called directly because both files must survive this cycle, which the lambda would report as
    // a failure. No status is collected here, so the expected rows have no entry for it.
    observer.cycle();
    EXPECT_EQ(jorvo_test::read_text(folder / "command.txt"), "19 status");
    fs::remove(folder / "processing.txt");
    cycle("");
    // An empty folder dropped as the command: the cycle fails, the claim is
    // removed, the next status says so, later commands are served.
    fs::create_directory(folder / "command.txt");
    // The status text from before the failing cycle, to show that the cycle left it untouched.
    const std::string before = jorvo_test::read_text(folder / "status.json");
    observer.cycle();
    EXPECT_EQ(jorvo_test::read_text(folder / "status.json"), before) << "a failed cycle publishes nothing";
    EXPECT_FALSE(fs::exists(folder / "processing.txt"));
    // Nothing is dropped here: this cycle only has to report the earlier failure, with the last
    // request still 19.
    cycle("");
    cycle("20 status");
    // Heartbeats must grow from one status to the next, so the clock has to move before the final
    // one is written.
    clock.advance(1'000'000);
    observer.writeFinalStatus();
    statuses.push_back(jorvo_test::read_text(folder / "status.json"));

    // The rows for the cycles run after the table, in the order of those calls. The collected
    // statuses and these rows are matched by index.
    std::vector<Step> expected = steps;
    expected.push_back({"before the deadline", "", 18, "ok", true, 256, 2});
    expected.push_back({"after the deadline", "", 18, "snapshot_written", true, 256, 3});
    expected.push_back({"waited command", "", 19, "ok", true, 256, 3});
    expected.push_back({"after the failed cycle", "", 19, "control_io_failure", true, 256, 3});
    expected.push_back({"served again", "", 20, "ok", true, 256, 3});
    // One more status than rows, because the final status is checked separately. The loop below
    // indexes the rows by status number, so a mismatch has to end the test here.
    ASSERT_EQ(statuses.size(), expected.size() + 1);

    // Python reads every status.
    const jorvo_test::TempFolder copies("xelu_control_status");
    std::string files;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const fs::path file = copies / ("status-" + std::to_string(i) + ".json");
        jorvo_test::write_text(file, statuses[i]);
        files += " '" + file.string() + "'";
    }
    // One Python run prints a line of nine words per file, in argument order. The remaining
    // captures fall back to -1 when the member is absent, so a status without it still yields nine
    // words and the reading below stays aligned.
    std::istringstream parsed(jorvo_test::command_output(
        JORVO_TEST_PYTHON " -c 'import json,sys\nfor f in sys.argv[1:]:\n d=json.load(open(f))\n"
                          " print(d[\"last_request\"], d[\"result\"], d[\"recording\"], "
                          "d.get(\"geometry_captures_remaining\", -1), d[\"snapshot_generation\"], "
                          "d[\"heartbeat_ns\"], len(d), d[\"schema\"], d[\"capture\"])'" +
        files));
    std::uint64_t previousHeartbeat = 0;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        std::uint64_t last = 0, generation = 0, heartbeat = 0, members = 0;
        std::string result, recording, schema, capture;
        std::int64_t remaining = 0;
        // Extraction splits at white space, so a printed value containing a space would shift all
        // later fields. Stopping at the first failed read avoids comparing leftovers.
        ASSERT_TRUE(parsed >> last >> result >> recording >> remaining >> generation >> heartbeat >> members >>
                    schema >> capture)
            << "status " << i << ": " << statuses[i];
        EXPECT_EQ(schema, "z64uzivuruz-control-v1");
        EXPECT_EQ(capture, (session.folder() / "run.json").string());
        EXPECT_GT(heartbeat, previousHeartbeat) << "status " << i;
        previousHeartbeat = heartbeat;
        // The last status has no row. It must report recording as off although the capture was
        // still running, keep request 20, and hold 8 members instead of 29.
        if (i == expected.size()) {
            SCOPED_TRACE("final status");
            EXPECT_EQ(last, 20u);
            EXPECT_EQ(result, "finalizing");
            EXPECT_EQ(recording, "False");
            EXPECT_EQ(members, 8u);
            continue;
        }
        const Step& step = expected[i];
        SCOPED_TRACE(step.label);
        EXPECT_EQ(members, 29u);
        EXPECT_EQ(last, step.lastRequest);
        EXPECT_EQ(result, step.result);
        // Python prints its booleans capitalised, so the comparison is with words and not with
        // JSON's true and false.
        EXPECT_EQ(recording, step.recording ? "True" : "False");
        EXPECT_EQ(remaining, step.geometryRemaining);
        EXPECT_EQ(generation, step.snapshotGeneration);
    }
    // Generation 1 came from the stop, 2 from the snapshot command and 3 from the delayed mark.
    // Each must have left its own journal and summary.
    for (int generation = 1; generation <= 3; ++generation) {
        const std::string base =
            (session.folder() / "run.json.snapshot-").string() + std::to_string(generation) + ".json";
        EXPECT_TRUE(fs::exists(base + ".journal.jsonl")) << generation;
        EXPECT_TRUE(fs::exists(base + ".summary.json")) << generation;
    }

    // The observer's events.
    std::vector<std::string> recorder;
    // Reduces each recorder event to its name, correlation id and first argument. In the expected
    // list the id is the request number and the argument is the window size, 0 where the window is
    // closed.
    for (const XELU::Event& event : session.take()) {
        const std::string name = event.name;
        if (name.starts_with("Recorder.")) {
            recorder.push_back(name + " " + std::to_string(event.correlation_id) + " " +
                               std::to_string(event.argument0));
        }
    }
    // Refused commands leave no entry, such as the mark and window sent while stopped. The first
    // start does leave one although recording was already on.
    const std::vector<std::string> expectedEvents = {
        "Recorder.CaptureStarted 1 0",  "Recorder.CaptureStopped 2 0",  "Recorder.CaptureStarted 5 0",
        "Recorder.GeometryWindow 10 4", "Recorder.GeometryWindow 11 0", "Recorder.GeometryWindow 12 256",
        "Recorder.Marker 18 0",
    };
    EXPECT_EQ(recorder, expectedEvents);
}

// A number is digits only: "-1" is no number (a stream would read it as
// the largest one and make every later command stale).
TEST(ProfilerControl, ASignIsNoSequenceNumber) {
    const jorvo_test::TempFolder control("xelu_control");
    RecordingSession session({{"XELU_PROFILE_CONTROL", (control / "c").string()}});
    const fs::path folder = session.state().controlFolder;
    fs::create_directories(folder);
    XELU::ControlObserver observer(session.state());
    jorvo_test::write_text(folder / "command.txt", "-1 start");
    observer.cycle();
    EXPECT_EQ(observer.result(), "rejected_stale_or_invalid_command");
    EXPECT_EQ(observer.lastRequest(), 0u);
    // Number 1 is accepted only if the refused text left the last request at 0.
    jorvo_test::write_text(folder / "command.txt", "1 start");
    observer.cycle();
    EXPECT_EQ(observer.result(), "ok");
    EXPECT_EQ(observer.lastRequest(), 1u);
}

} // namespace
} // namespace xelu_control_test
