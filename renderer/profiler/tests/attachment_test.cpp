// The attachment writer: refusals as one table, outcome and group events read
// back from the recorder, every file's checksum against Python's zlib, the
// queue and memory limits with the writer held at its first file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "writer_gate.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace xelu_attachment_test {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceAttachmentChecksum;
using XELU::PerformanceProfiler;
using xelu_profiler_test::RecordingSession;
using xelu_profiler_test::WriterGate;

// 64 * 1024 * 1024 bytes, the largest payload the writer takes: one byte more is refused in the
// table below, and exactly this size is written whole in the checksum test.
constexpr std::uint64_t MiB64 = 67'108'864;

// A linear congruential generator over wrapping 32-bit arithmetic, so the same size and seed give
// the same bytes on each run. The checksum test relies on that when it builds pattern(10, 5) a
// second time. The top byte of the state is used because the low bits of such a generator repeat
// after short periods.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The rows share one session, so the rejected counter runs on from row to row and is compared with
// a running total. Limits come in pairs that straddle the edge, such as 160 and 161 bytes for a
// name or 79 and 80 for an event, so moving a limit by one breaks a row.
TEST(ProfilerAttachments, RefusedRequestsLeaveNoFileAndCountRejected) {
    RecordingSession session;
    const std::string output = (session.folder() / "run.json").string();
    // The leading dot counts towards the length: 1 + 160 letters is 161 bytes, one too many, while
    // the name below has 1 + 159 and just fits.
    const std::string name161 = "." + std::string(160, 'a');
    const std::string name160 = "." + std::string(159, 'b');
    const std::string event80(80, 'E');
    const std::string event79(79, 'E');
    const auto bytes = pattern(100, 1);
    struct Case {
        std::string label;
        std::string name;
        std::string event = "Test.Written";
        std::string failure;
        // Held as a plain number and cast in the loop, so that a row can ask for kind 3, which has
        // to be refused.
        std::uint8_t checksum = 0;
        int form = 0; // 0 copy, 1 owned, 2 shared
        std::uint64_t size = 100;
        // Only the shared form uses this: it is both the number of bytes allocated and the number
        // reported to the writer as kept alive by the pointer. It may exceed the size but not fall
        // below it.
        std::uint64_t retained = 100;
        bool accepted;
    };
    // Rows of form 0 pass neither checksum nor failure name, so those columns must stay 0 and
    // empty there. They also copy from a buffer of 100 bytes, so their size must not exceed 100.
    const std::vector<Case> cases = {
        {"depth name", ".depth-12-3.f32", "Test.Written", "", 0, 0, 100, 100, true},
        {"no leading dot", "depth-1.f32", "Test.Written", "", 0, 0, 100, 100, false},
        {"two dots", ".a..f32", "Test.Written", "", 0, 0, 100, 100, false},
        {"a slash", ".a/b", "Test.Written", "", 0, 0, 100, 100, false},
        {"a space", ".a b", "Test.Written", "", 0, 0, 100, 100, false},
        {"161 bytes", name161, "Test.Written", "", 0, 0, 100, 100, false},
        {"160 bytes", name160, "Test.Written", "", 0, 0, 100, 100, true},
        {"a single dot", ".", "Test.Written", "", 0, 0, 100, 100, true},
        {"event name of 80", ".e80", event80, "", 0, 1, 100, 100, false},
        {"event name of 79", ".e79", event79, "", 0, 1, 100, 100, true},
        {"empty event name", ".e0", "", "", 0, 1, 100, 100, false},
        {"failure name of 80", ".f80", "Test.Written", event80, 0, 1, 100, 100, false},
        {"checksum kind 3", ".k3", "Test.Written", "", 3, 1, 100, 100, false},
        {"empty failure name", ".f0", "Test.Written", "", 1, 1, 100, 100, true},
        {"no bytes copied", ".zero", "Test.Written", "", 0, 0, 0, 0, false},
        {"no bytes owned", ".zero-owned", "Test.Written", "", 0, 1, 0, 0, false},
        {"shared, retained below size", ".short", "Test.Written", "", 2, 2, 100, 99, false},
        {"shared, retained above size", ".long", "Test.Written", "", 2, 2, 100, 4096, true},
        {"64 MiB and a byte", ".huge", "Test.Written", "", 0, 1, MiB64 + 1, MiB64 + 1, false},
    };
    // Grows by one with each refused row before the comparison, which shows that a refusal counts
    // exactly once and an accepted request not at all. The 13 refused rows of the 19 bring it to
    // 13.
    std::uint64_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto checksum = static_cast<PerformanceAttachmentChecksum>(c.checksum);
        bool queued = false;
        if (c.form == 0) {
            queued = PerformanceProfiler::writeAttachment(c.name, c.size != 0 ? bytes.data() : nullptr, c.size, c.event,
                                                          1, 2, 3);
        } else if (c.form == 1) {
            // Parentheses matter here: they ask for c.size bytes of value 7, where braces would
            // make a vector of the two elements. The largest row really allocates 64 MiB and a
            // byte.
            std::vector<std::uint8_t> owned(c.size, 7);
            queued = PerformanceProfiler::writeOwnedAttachment(c.name, std::move(owned), checksum, c.event, 1, 2, 3,
                                                               c.failure);
        } else {
            // The array deleter is needed because the pointer's element type is a single byte,
            // whose default deleter would not match new[]. In the row with 99 retained of 100,
            // only 99 bytes exist, so the request has to be refused before its bytes are read.
            std::shared_ptr<const std::uint8_t> shared(new std::uint8_t[c.retained](),
                                                       std::default_delete<std::uint8_t[]>());
            queued = PerformanceProfiler::writeSharedAttachment(c.name, shared, c.size, c.retained, checksum, c.event,
                                                                1, 2, 3, c.failure);
        }
        EXPECT_EQ(queued, c.accepted);
        refused += c.accepted ? 0 : 1;
        EXPECT_EQ(session.state().attachments.rejected.load(), refused);
        // Files are written after the request returns, so the existence check has to wait for the
        // queue to empty. Draining on each row also keeps earlier rows from filling the queue and
        // causing a refusal the row is not about.
        PerformanceProfiler::drainAttachments();
        // The attachment's name is appended to the output path as it stands: run.json with .e79
        // gives run.json.e79.
        EXPECT_EQ(fs::exists(output + c.name), c.accepted) << output + c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(output + ".")) << "a single dot names the output path and a dot";
    // Refused requests and failed writes are counted apart: 13 refusals leave this at zero.
    EXPECT_EQ(session.state().attachments.failed.load(), 0u);
}

// Every outcome event carries its file's checksum as zlib computes it
// (Adler-32 in the upper half with value2's lower half below); a name taken
// already fails the write, followed by the failure event with value 3; a
// 64 MiB payload is written whole.
TEST(ProfilerAttachments, OutcomeEventsCarryTheFilesChecksums) {
    RecordingSession session;
    const fs::path folder = session.folder();
    const std::string output = (folder / "run.json").string();
    // Occupies the path of the fourth request in advance, so that this request is accepted into
    // the queue and fails only when its file is written.
    jorvo_test::write_text(output + ".taken", "already here");
    const auto crcBytes = pattern(70'000, 2);
    const auto adlerBytes = std::make_shared<std::vector<std::uint8_t>>(pattern(12'345, 3));
    const auto plainBytes = pattern(999, 4);
    // Shares ownership of the vector but points at its bytes, so the vector lives for as long as
    // any copy of this pointer does.
    const std::shared_ptr<const std::uint8_t> adlerShared(adlerBytes, adlerBytes->data());
    ASSERT_TRUE(PerformanceProfiler::writeOwnedAttachment(".crc.bin", crcBytes, PerformanceAttachmentChecksum::Crc32,
                                                          "Test.Crc", 11, 12, 13, "Test.CrcFailed"));
    // The capacity is given as the retained size, since that is the memory the vector really
    // holds; it is never below the size. The last value has bits in both halves to show which half
    // survives beside the checksum.
    ASSERT_TRUE(PerformanceProfiler::writeSharedAttachment(
        ".adler.bin", adlerShared, adlerBytes->size(), adlerBytes->capacity(), PerformanceAttachmentChecksum::Adler32,
        "Test.Adler", 21, 22, 0x1234'5678'90AB'CDEFull, ""));
    ASSERT_TRUE(PerformanceProfiler::writeAttachment(".plain.bin", plainBytes.data(), plainBytes.size(), "Test.Plain",
                                                     31, 32, 33));
    ASSERT_TRUE(PerformanceProfiler::writeOwnedAttachment(
        ".taken", pattern(10, 5), PerformanceAttachmentChecksum::Crc32, "Test.Taken", 41, 42, 43, "Test.TakenFailed"));
    // The big payload must be pending alone. The high-water mark is checked below to be exactly 64
    // MiB, and any earlier file still waiting would raise it.
    PerformanceProfiler::drainAttachments();
    ASSERT_TRUE(PerformanceProfiler::writeOwnedAttachment(".big.bin", std::vector<std::uint8_t>(MiB64, 0x5A),
                                                          PerformanceAttachmentChecksum::Adler32, "Test.Big", 51, 52,
                                                          0xFFFF'FFFF'0000'0007ull, ""));
    PerformanceProfiler::drainAttachments();

    // Python prints one line for each file, with length, CRC-32 and Adler-32, in the order of its
    // arguments. That order fixes the indices used below: 0 crc, 1 adler, 2 plain, 3 big, 4 taken.
    std::istringstream sums(jorvo_test::command_output(
        JORVO_TEST_PYTHON " -c 'import sys,zlib\nfor f in sys.argv[1:]:\n d=open(f,\"rb\").read(); "
                          "print(len(d), zlib.crc32(d), zlib.adler32(d))' '" +
        output + ".crc.bin' '" + output + ".adler.bin' '" + output + ".plain.bin' '" + output + ".big.bin' '" + output +
        ".taken'"));
    std::uint64_t size[5], crc[5], adler[5];
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sums >> size[i] >> crc[i] >> adler[i]) << "Python's output, file " << i;
    }
    EXPECT_EQ(size[0], crcBytes.size());
    EXPECT_EQ(size[1], adlerBytes->size());
    EXPECT_EQ(size[2], plainBytes.size());
    EXPECT_EQ(size[3], MiB64);
    EXPECT_EQ(jorvo_test::read_text(output + ".taken"), "already here") << "an existing file is never replaced";

    struct Expected {
        const char* name;
        std::uint64_t correlation, argument0, argument1;
    };
    // What becomes of value2 depends on the checksum kind. CRC-32 replaces it, so the 13 is gone;
    // Adler-32 keeps its lower half, so 0x1234567890ABCDEF leaves 0x90ABCDEF below the sum;
    // without a checksum, 33 passes unchanged. The failed write yields two events, the recorder's
    // and the caller's.
    const std::vector<Expected> expected = {
        {"Test.Crc", 11, 12, crc[0]},    {"Test.Adler", 21, 22, (adler[1] << 32) | 0x90AB'CDEFull},
        {"Test.Plain", 31, 32, 33},      {"Attachment.WriteFailed", 41, 42, 0},
        {"Test.TakenFailed", 41, 42, 3}, {"Test.Big", 51, 52, (adler[3] << 32) | 7},
    };
    const std::vector<XELU::Event> events = session.take();
    // Stops the test on a different count, since the loop and the later look at events[3] index
    // without checking.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::string{events[i].name}, expected[i].name);
        EXPECT_EQ(events[i].category, XELU::PerformanceCategory::Counter);
        EXPECT_EQ(events[i].kind, XELU::EventKind::Instant);
        EXPECT_EQ(events[i].correlation_id, expected[i].correlation);
        EXPECT_EQ(events[i].argument0, expected[i].argument0);
        // The argument of the failed write is not in the table, because its checksum is worked out
        // separately after the loop.
        if (i != 3) {
            EXPECT_EQ(events[i].argument1, expected[i].argument1);
        }
    }
    // The failed write's event still carries the checksum of its bytes.
    const auto takenBytes = pattern(10, 5);
    // The file was never written, so Python cannot read these bytes from disk. They are generated
    // again from the same seed and passed as a list literal; the comma after the last number is
    // valid Python.
    const std::string takenCrcText =
        jorvo_test::command_output(JORVO_TEST_PYTHON " -c 'import zlib; print(zlib.crc32(bytes([" + [&] {
            std::string list;
            for (const std::uint8_t byte : takenBytes) {
                list += std::to_string(byte) + ",";
            }
            return list;
        }() + "])))'");
    EXPECT_EQ(events[3].argument1, std::stoull(takenCrcText));
    const XELU::AttachmentWriter& writer = session.state().attachments;
    EXPECT_EQ(writer.completed.load(), 4u);
    EXPECT_EQ(writer.failed.load(), 1u);
    // Only completed files add their bytes: 70,000 + 12,345 + 999 + 67,108,864 = 67,192,208. The
    // ten bytes of the failed write are left out.
    EXPECT_EQ(writer.writtenBytes.load(), size[0] + size[1] + size[2] + size[3]);
    EXPECT_EQ(writer.pendingHighWaterBytes.load(), MiB64);
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The search covers the whole path and not just the file name, so the session's folder
        // must not have a '~' in its own path.
        EXPECT_EQ(entry.path().string().find('~'), std::string::npos) << "a temporary left: " << entry.path();
    }
}

// With the writer held at its first file: eight more wait, a ninth is
// refused; no group is admitted while they are pending; the files are
// written in queue order.
TEST(ProfilerAttachments, EightWaitingThenRefusedAndWrittenInQueueOrder) {
    RecordingSession session;
    XELU::AttachmentWriter& writer = session.state().attachments;
    std::vector<std::string> queued;
    {
        WriterGate gate;
        ASSERT_TRUE(PerformanceProfiler::writeAttachment(".held", "h", 1, "Test.File0", 0, 0, 0));
        queued.push_back("Test.File0");
        // Waiting here makes the count exact: the first file is already in the writer's hands, so
        // only the eight queued after it are waiting.
        ASSERT_TRUE(gate.waitHeld()) << "the writer never began its first file";
        for (int i = 1; i <= 8; ++i) {
            const std::string name = "Test.File" + std::to_string(i);
            EXPECT_TRUE(PerformanceProfiler::writeAttachment(".waiting-" + std::to_string(i), "w", 1, name, i, 0, 0))
                << i;
            queued.push_back(name);
        }
        EXPECT_FALSE(PerformanceProfiler::writeAttachment(".ninth", "n", 1, "Test.Ninth", 0, 0, 0));
        EXPECT_EQ(writer.rejected.load(), 1u);
        // Group admission answers 0 for a refusal and shares the rejected counter with
        // attachments, which therefore goes from 1 to 2.
        EXPECT_EQ(PerformanceProfiler::beginAttachmentGroup(1, 2), 0u) << "admitted while attachments are pending";
        EXPECT_EQ(writer.rejected.load(), 2u);
        // Has to come before the drain below, which waits for the very writer the gate is holding.
        gate.release();
    }
    PerformanceProfiler::drainAttachments();
    std::vector<std::string> written;
    for (const XELU::Event& event : session.take()) {
        written.push_back(event.name);
    }
    // Nine names: the refused ninth waiter and the refused group leave no event, only a count.
    EXPECT_EQ(written, queued);
    // The id is 1, so the refused attempt above used up none.
    EXPECT_EQ(PerformanceProfiler::beginAttachmentGroup(1, 2), 1u) << "admitted once nothing is pending";
    PerformanceProfiler::drainAttachments();
}

// Groups: admission, the slot limit, completion and failure with their
// events, unknown ids, draining an open group, and capture stopped.
TEST(ProfilerAttachments, GroupsCompleteOrFailWithTheirEvents) {
    RecordingSession session;
    const std::string output = (session.folder() / "run.json").string();
    XELU::AttachmentWriter& writer = session.state().attachments;
    // Remembered because admission spends from this budget; the check near the end compares
    // against it.
    const std::int32_t window = writer.windowCapturesRemaining.load();

    // The eleventh attachment of a group is refused and the group fails.
    const std::uint64_t first = PerformanceProfiler::beginAttachmentGroup(100, 200);
    ASSERT_EQ(first, 1u);
    EXPECT_EQ(PerformanceProfiler::beginAttachmentGroup(101, 201), 0u) << "a second group while one is active";
    // The writer is held at the first file, so that none of the requests
    // finds its lock busy (a busy lock refuses too).
    {
        WriterGate gate;
        // One file is held and nine wait behind it, one more than the ungrouped test may queue: a
        // group's files are bound by the group's own ten slots instead.
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(PerformanceProfiler::writeAttachment(".g1-" + std::to_string(i), "x", 1, "Test.Grouped", i, 0,
                                                             0, first));
            if (i == 0) {
                ASSERT_TRUE(gate.waitHeld()) << "the writer never began its first file";
            }
        }
        EXPECT_FALSE(PerformanceProfiler::writeAttachment(".g1-10", "x", 1, "Test.Grouped", 10, 0, 0, first));
        EXPECT_FALSE(PerformanceProfiler::writeAttachment(".ungrouped", "x", 1, "Test.Ungrouped", 0, 0, 0))
            << "no ungrouped attachment while a group is active";
    }
    // Sealed as a success, yet the group still fails: the refused eleventh attachment outweighs
    // what the caller says here.
    PerformanceProfiler::sealAttachmentGroup(first, true);
    PerformanceProfiler::drainAttachments();
    EXPECT_EQ(writer.groupsFailed.load(), 1u);

    // The next group gets the next id and completes.
    const std::uint64_t second = PerformanceProfiler::beginAttachmentGroup(300, 400);
    // Ids go on after a failed group, and the attempt refused while the first was active took
    // none.
    ASSERT_EQ(second, 2u);
    EXPECT_TRUE(PerformanceProfiler::writeAttachment(".g2", "y", 1, "Test.Grouped2", 0, 0, 0, second));
    // The requests refused above have already counted, so the effect of the unknown id is measured
    // as a difference.
    const std::uint64_t rejectedBefore = writer.rejected.load();
    PerformanceProfiler::sealAttachmentGroup(77, true);
    EXPECT_EQ(writer.rejected.load(), rejectedBefore + 1) << "an unknown id only counts";
    // The seal with the wrong id left this group open, so it can still be sealed and completed.
    PerformanceProfiler::sealAttachmentGroup(second, true);
    PerformanceProfiler::drainAttachments();
    EXPECT_EQ(writer.groupsCompleted.load(), 1u);

    // Draining an open group makes it fail once its file is written.
    const std::uint64_t third = PerformanceProfiler::beginAttachmentGroup(500, 600);
    ASSERT_EQ(third, 3u);
    EXPECT_TRUE(PerformanceProfiler::writeAttachment(".g3", "z", 1, "Test.Grouped3", 0, 0, 0, third));
    // The group is never sealed. The drain closes it as failed instead of waiting for a seal, and
    // frees the active place for the next group.
    PerformanceProfiler::drainAttachments();
    EXPECT_TRUE(fs::exists(output + ".g3"));
    EXPECT_EQ(writer.groupsFailed.load(), 2u);
    EXPECT_EQ(writer.activeGroup.load(), 0u);

    // Capture stopped: the active group still takes attachments; new groups
    // and ungrouped attachments are refused.
    const std::uint64_t fourth = PerformanceProfiler::beginAttachmentGroup(700, 800);
    ASSERT_EQ(fourth, 4u);
    session.state().capturing = false;
    // Stopping capture does not cut off a group already admitted, so it can finish with its full
    // set of files.
    EXPECT_TRUE(PerformanceProfiler::writeAttachment(".g4", "w", 1, "Test.Grouped4", 0, 0, 0, fourth));
    EXPECT_FALSE(PerformanceProfiler::writeAttachment(".after", "w", 1, "Test.After", 0, 0, 0));
    PerformanceProfiler::sealAttachmentGroup(fourth, true);
    PerformanceProfiler::drainAttachments();
    EXPECT_EQ(PerformanceProfiler::beginAttachmentGroup(900, 1000), 0u);
    session.state().capturing = true;
    // Each of the four admitted groups spent one capture, the two failed ones included; the
    // refused attempts spent nothing.
    EXPECT_EQ(writer.windowCapturesRemaining.load(), window - 4);
    EXPECT_EQ(writer.reservedBytes.load(), 13u) << "group reservations returned, 13 one-byte files kept";

    struct Expected {
        std::string name;
        std::uint64_t correlation, argument0, argument1;
    };
    std::vector<Expected> expected = {{"Recorder.AttachmentGroupAdmitted", 1, 100, 200}};
    for (std::uint64_t i = 0; i < 10; ++i) {
        expected.push_back({"Test.Grouped", i, 0, 0});
    }
    // Each group closes with two events after its files. The first has the two values given at
    // admission and then 1 for success or 0 for failure; the second has the group's id as
    // correlation. Refusals add no event, so the total is 1 + 10 + 14 = 25.
    const std::vector<Expected> rest = {
        {"Geometry.AttachmentGroup", 100, 200, 0},         {"Recorder.AttachmentGroupFailed", 1, 100, 200},
        {"Recorder.AttachmentGroupAdmitted", 2, 300, 400}, {"Test.Grouped2", 0, 0, 0},
        {"Geometry.AttachmentGroup", 300, 400, 1},         {"Recorder.AttachmentGroupCompleted", 2, 300, 400},
        {"Recorder.AttachmentGroupAdmitted", 3, 500, 600}, {"Test.Grouped3", 0, 0, 0},
        {"Geometry.AttachmentGroup", 500, 600, 0},         {"Recorder.AttachmentGroupFailed", 3, 500, 600},
        {"Recorder.AttachmentGroupAdmitted", 4, 700, 800}, {"Test.Grouped4", 0, 0, 0},
        {"Geometry.AttachmentGroup", 700, 800, 1},         {"Recorder.AttachmentGroupCompleted", 4, 700, 800},
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    const std::vector<XELU::Event> events = session.take();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string{events[i].name}, expected[i].name);
        EXPECT_EQ(events[i].correlation_id, expected[i].correlation);
        EXPECT_EQ(events[i].argument0, expected[i].argument0);
        EXPECT_EQ(events[i].argument1, expected[i].argument1);
    }
}

} // namespace
} // namespace xelu_attachment_test
