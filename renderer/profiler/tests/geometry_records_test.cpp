// The geometry records and their binary file: the record limit, the names
// that stay instants, the empty file and the file names; every file written
// is read by geometry_files.py (struct and zlib), which checks its header,
// count, kinds, reserved words and CRC-32 against the outcome event's value.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/geometry_records.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace xelu_geometry_records_test {
namespace {

namespace fs = std::filesystem;
using XELU::GeometryRecords;
using XELU::PerformanceProfiler;
using xelu_profiler_test::RecordingSession;

std::string nameOf(const XELU::Event& event) { return event.name; }

// What geometry_files.py says of a records file whose outcome event carried
// `value`.
std::string readRecords(const fs::path& file, std::uint64_t value, bool dump = false) {
    return jorvo_test::command_output(JORVO_TEST_PYTHON " " XELU_GEOMETRY_FILES " records '" + file.string() + "' " +
                                      std::to_string(value) + (dump ? " --dump" : "") + " 2>&1");
}

// The outcome event of the files written meanwhile, by name.
const XELU::Event* find(const std::vector<XELU::Event>& events, const std::string& name) {
    for (const XELU::Event& event : events) {
        if (nameOf(event) == name) {
            return &event;
        }
    }
    return nullptr;
}

// The 699,050th record is kept and written; the 699,051st overflows the
// capture, which then writes nothing and records "Geometry.Rejected" with the
// count reached.
TEST(GeometryRecords, TheLimitKeepsTheLastRecordAndRefusesOneMore) {
    struct Case {
        const char* label;
        std::size_t events;
        bool written;
    };
    const Case cases[] = {{"at the limit", 699'050, true}, {"one more", 699'051, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session;
        const std::uint64_t group = PerformanceProfiler::beginAttachmentGroup(7, 3);
        ASSERT_NE(group, 0u);
        GeometryRecords records(7, 3, group, false);
        records.reserve(c.events);
        for (std::size_t i = 0; i < c.events; ++i) {
            records.event("Geometry.IndexPair", (3ull << 32) | (2 * i), i);
        }
        EXPECT_EQ(records.records().size(), GeometryRecords::RecordLimit);
        EXPECT_EQ(records.overflowed(), !c.written);
        EXPECT_EQ(records.finish(), c.written);
        PerformanceProfiler::sealAttachmentGroup(group, c.written);
        PerformanceProfiler::drainAttachments();

        const fs::path file = session.folder() / "run.json.geometry-cpu-7-3.bin";
        const std::vector<XELU::Event> events = session.take();
        const XELU::Event* rejected = find(events, "Geometry.Rejected");
        const XELU::Event* binary = find(events, "Geometry.BinaryCPU");
        if (c.written) {
            EXPECT_EQ(rejected, nullptr);
            ASSERT_NE(binary, nullptr);
            EXPECT_EQ(binary->correlation_id, 7u);
            EXPECT_EQ(binary->argument0, 3u);
            EXPECT_EQ(readRecords(file, binary->argument1),
                      "workload 7 output 3 count 699050 kinds 10:699050 crc ok\n");
        } else {
            EXPECT_EQ(binary, nullptr);
            EXPECT_FALSE(fs::exists(file));
            ASSERT_NE(rejected, nullptr);
            EXPECT_EQ(rejected->category, XELU::PerformanceCategory::Counter);
            EXPECT_EQ(rejected->correlation_id, 7u);
            EXPECT_EQ(rejected->argument0, 3u);
            EXPECT_EQ(rejected->argument1, 699'050u);
        }
    }
}

// Names that are no record kind pass through as instants: of the group with
// one, critical counter instants without; the file holds only the records,
// in the order added, with every kind's number; an empty capture is a
// 32-byte file. The names say cpu or gpu, the workload and the output.
TEST(GeometryRecords, InstantsPassThroughAndTheFileHoldsTheRecordsInOrder) {
    struct Case {
        const char* label;
        bool grouped;
        bool gpu;
        std::uint64_t workload;
        std::uint64_t output;
        bool empty;
        const char* file;
    };
    const Case cases[] = {
        {"cpu, grouped", true, false, 4096, 17, false, "run.json.geometry-cpu-4096-17.bin"},
        {"gpu, grouped", true, true, 4096, 17, false, "run.json.geometry-gpu-4096-17.bin"},
        {"cpu, no group", false, false, 12, 0, false, "run.json.geometry-cpu-12-0.bin"},
        {"empty", true, false, 18446744073709551615ull, 4294967295ull, true,
         "run.json.geometry-cpu-18446744073709551615-4294967295.bin"},
    };
    const char* instants[] = {"Geometry.Begin", "Geometry.Config", "Geometry.End", "Geometry.GPUEnd"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session;
        const std::uint64_t group = c.grouped ? PerformanceProfiler::beginAttachmentGroup(c.workload, c.output) : 0;
        ASSERT_EQ(group != 0, c.grouped);
        (void)session.take();
        GeometryRecords records(c.workload, c.output, group, c.gpu);
        std::string dumped;
        if (!c.empty) {
            for (std::size_t kind = 0; kind < XELU::GeometryRecordNames.size(); ++kind) {
                if (kind == 14 || kind == 25 || kind == 26) {
                    continue;
                }
                const std::string name(XELU::GeometryRecordNames[kind]);
                records.event(name.c_str(), kind * 1000 + 1, ~kind);
                records.event(instants[kind % 4], kind, kind + 1);
                dumped += std::to_string(kind) + " " + std::to_string(kind * 1000 + 1) + " " +
                          std::to_string(~std::uint64_t(kind)) + "\n";
            }
        }
        ASSERT_TRUE(records.finish());
        if (c.grouped) {
            PerformanceProfiler::sealAttachmentGroup(group, true);
        }
        PerformanceProfiler::drainAttachments();

        const std::vector<XELU::Event> events = session.take();
        const XELU::Event* binary = find(events, c.gpu ? "Geometry.BinaryGPU" : "Geometry.BinaryCPU");
        ASSERT_NE(binary, nullptr);
        std::size_t passed = 0;
        for (const XELU::Event& event : events) {
            for (const char* instant : instants) {
                if (nameOf(event) == instant) {
                    ++passed;
                    EXPECT_EQ(event.kind, XELU::EventKind::Instant);
                    EXPECT_EQ(event.category, XELU::PerformanceCategory::Counter);
                    EXPECT_EQ(event.correlation_id, c.workload);
                    EXPECT_EQ(event.argument1, event.argument0 + 1);
                }
            }
        }
        EXPECT_EQ(passed, c.empty ? 0u : 24u);

        const fs::path file = session.folder() / c.file;
        ASSERT_TRUE(fs::exists(file));
        const std::string read = readRecords(file, binary->argument1, true);
        if (c.empty) {
            EXPECT_EQ(fs::file_size(file), 32u);
            EXPECT_EQ(read, "workload " + std::to_string(c.workload) + " output " + std::to_string(c.output) +
                                " count 0 kinds  crc ok\n");
        } else {
            EXPECT_EQ(fs::file_size(file), 32u + 24u * 24u);
            EXPECT_EQ(read.substr(read.find('\n') + 1), dumped);
        }
    }
}

} // namespace
} // namespace xelu_geometry_records_test
