// The geometry profiler's capture on workloads built here: its switches and
// interval, sampling and limits, the modify, vertex, index and draw passes,
// the configuration word, the group and its lease, and the raster instants
// of the framebuffer renderer's hooks. Every records file is read back by
// geometry_files.py (struct and zlib: header, count, kinds, reserved words,
// CRC-32 against its event), and the rebuilt and rendered positions are
// compared with glm doing the same from the same matrices.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "jorvo_test/reference_tool.hpp"
#include "profiler_test_support.hpp"
#include "xelu/draw/geometry_raster.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/geometry_capture.hpp"
#include "xelu/profiler/attachment_writer.hpp"
#include "xelu/profiler/geometry_records.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;
namespace detail = GeometryCaptureDetail;
using xelu_profiler_test::RecordingSession;

// The position in the name table is the kind number stored in the files, so tests that compare
// plain kind numbers depend on the order of that table. A name that is not found gives 99.
constexpr uint32_t kindOf(std::string_view name) {
    for (uint32_t k = 0; k < GeometryRecordNames.size(); ++k) {
        if (GeometryRecordNames[k] == name) {
            return k;
        }
    }
    return 99;
}

// One record as the script prints it. In the keys checked here the upper half is the output number
// and the lower half a vertex, word, index or draw number, depending on the kind.
struct Record {
    uint32_t kind = 0;
    uint64_t key = 0;
    uint64_t value = 0;
};

// Many values hold two floats by their bit patterns. This one and the next take them apart without
// any rounding, so exact comparison is possible.
float high(uint64_t v) { return std::bit_cast<float>(uint32_t(v >> 32)); }
float low(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }

// The switches for one test, the previous ones back afterwards.
class Switched {
public:
    // The old switches are read in the initializer, before the body replaces them. The switches
    // are global, so without the restore in the destructor one test would change the settings of
    // the next.
    explicit Switched(detail::Switches s) : saved_(detail::switches()) { detail::setSwitches(s); }
    ~Switched() { detail::setSwitches(saved_); }

private:
    detail::Switches saved_;
};

// The interval of 1 samples each workload id, so a test that is not about sampling may use any id.
detail::Switches captureOn(bool gpu = false, bool coverage = false, uint32_t interval = 1) {
    return {true, gpu, coverage, interval};
}

// A workload of `v` vertices with everything a capture reads: two world
// transforms and two view-projections with their interpolated forms and
// viewports, positions and deltas, owner words, and native positions.
struct Fixture {
    Workload workload;
    GameFrameMap frameMap;

    // With v = 0 the per-vertex lists stay empty while the matrices are still filled in, which
    // lets a test set the sizes of the lists itself.
    explicit Fixture(uint64_t id, size_t v = 4, uint32_t seed = 1) {
        workload.submittedId = id;
        DrawData& d = workload.drawData;
        // A fixed seed gives the same fixture on each run, so a failure can be repeated.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (size_t j = 0; j < v; ++j) {
            // World transforms alternate by vertex and view-projections by pairs of vertices, so
            // four vertices cover the four combinations of the two.
            d.vertexWorldIndices.push_back(uint16_t(j % 2));
            d.vertexViewProjIndices.push_back(uint16_t((j / 2) % 2));
            for (int c = 0; c < 3; ++c) {
                d.vertexPositions.push_back(10.0f * unit(random));
                d.vertexVelocities.push_back(unit(random));
            }
            // A different word for each vertex, so that an owner record taken from the wrong
            // vertex is noticed.
            d.vertexSlotIndices.push_back(0x1000u + 16u * uint32_t(j));
            // The last component lies between 1 and 3 while the screen position below has 1, which
            // shows from which of the two lists a recorded w was taken.
            d.vertexTransformedPositions.push_back({unit(random), unit(random), unit(random), 2.0f + unit(random)});
            d.vertexScreenPositions.push_back({160.0f * unit(random), 120.0f * unit(random), unit(random), 1.0f});
        }
        // Only the transforms of the fixture, none of a new workload's own.
        d.worldTransforms.clear();
        d.interpolatedWorldTransforms.clear();
        d.viewProjTransforms.clear();
        d.curViewProjTransforms.clear();
        d.rspViewports.clear();
        // Two entries in each list, with the second viewport shifted by 8, so that using the wrong
        // index changes the result.
        for (int t = 0; t < 2; ++t) {
            d.worldTransforms.push_back(matrix(random, t == 0 ? 0.0f : 5.0f));
            d.interpolatedWorldTransforms.push_back(matrix(random, 1.0f));
            d.viewProjTransforms.push_back(projection(random));
            d.curViewProjTransforms.push_back(projection(random));
            d.rspViewports.push_back({{160.0f, 120.0f, 0.5f}, {160.0f + 8.0f * t, 120.0f, 0.5f}});
        }
        // Index 2 is the workload index that capture passes by default. Only transform 1 of it is
        // mapped, so vertices with an odd number count as matched and the even ones do not.
        frameMap.workloadMaps.resize(3);
        frameMap.workloadMaps[2].transforms.resize(2);
        frameMap.workloadMaps[2].transforms[1].mapped = true;
    }

    // Identity with noise of up to 0.3 in the rotation part and the translation in the last row,
    // as row vectors need. The translation of about -30 keeps the points in front of the camera:
    // with coordinates up to 10, z reaches at most -29 + 13 + 3 + 3 = -10, so w = -z is positive
    // and the division by it is well defined.
    static interop::float4x4 matrix(std::mt19937& random, float shift) {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        interop::float4x4 m = interop::float4x4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m[r][c] += 0.3f * unit(random);
            }
        }
        m[3] = {shift + unit(random), unit(random), -30.0f + unit(random), 1.0f};
        return m;
    }

    // A perspective projection (w = -z) with a little noise.
    static interop::float4x4 projection(std::mt19937& random) {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        interop::float4x4 p{};
        p[0] = {1.2f + 0.05f * unit(random), 0.0f, 0.0f, 0.0f};
        p[1] = {0.0f, 1.6f, 0.0f, 0.0f};
        p[2] = {0.01f * unit(random), 0.01f * unit(random), -1.02f, -1.0f};
        p[3] = {0.0f, 0.0f, -2.02f, 0.0f};
        return p;
    }
};

// What one capture left: its answer, the lease, the events since it began
// and the records of its file as geometry_files.py read them.
struct Outcome {
    bool captured = false;
    // The group the call left in the lease, read before sealing. It is 0 if the group was already
    // sealed inside the call or was never admitted.
    uint64_t lease = 0;
    std::vector<Event> events;
    // The first line of the script's output: workload, output, record count, records per kind and
    // the result of the checksum.
    std::string summary;
    std::vector<Record> records;

    // Gives the first event of that name, or null. The pointer leads into events, so it is valid
    // only as long as this outcome lives and the list is unchanged.
    const Event* event(const std::string& name) const {
        for (const Event& e : events) {
            if (name == e.name) {
                return &e;
            }
        }
        return nullptr;
    }
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const Event& e : events) {
            n += (name == e.name) ? 1 : 0;
        }
        return n;
    }
    // Keeps the order of the file, so position j in the result is vertex j for a kind that has one
    // record per vertex.
    std::vector<Record> of(uint32_t kind) const {
        std::vector<Record> found;
        for (const Record& r : records) {
            if (r.kind == kind) {
                found.push_back(r);
            }
        }
        return found;
    }
};

// The open attachment group as the writer's lock shows it: its id (0 once
// it ended) and whether it is sealed. The writer thread ends a sealed group
// whenever it has written the group's last file.
struct OpenGroup {
    uint64_t id = 0;
    bool sealed = false;
};

// Both fields are copied under one lock, because the writer thread may end the group at any time
// and the id and the flag have to belong to the same moment.
OpenGroup openGroup(RecordingSession& session) {
    AttachmentWriter& writer = session.state().attachments;
    const std::lock_guard lock(writer.mutex);
    return {writer.groupId, writer.groupSealed};
}

// Waits until the writer thread has written the files of the open group
// and recorded their outcome instants, which it does whenever it gets to
// them; the group stays open. False if that takes longer than a loaded
// machine ever needs.
bool filesOfTheOpenGroupWritten(RecordingSession& session) {
    AttachmentWriter& writer = session.state().attachments;
    std::unique_lock lock(writer.mutex);
    // The lock is released during the wait, so the writer thread can lower the count. The result
    // is that of the predicate, so reaching the time limit gives false unless the count is 0 by
    // then.
    return writer.wake.wait_for(lock, std::chrono::seconds(60), [&] { return writer.groupInFlight == 0; });
}

// Takes one capture through its whole life: older events are discarded, the capture runs, a group
// still held is sealed, the writer is drained, and the file is read back. An outcome without a
// records file has an empty summary and no records.
Outcome capture(RecordingSession& session, const Fixture& f, uint64_t output = 5, float weight = 0.25f,
                bool transforms = true, bool projections = true, uint32_t workloadIndex = 2) {
    (void)session.take();
    Outcome outcome;
    AttachmentGroupLease lease;
    outcome.captured =
        profileGeometry(f.workload, f.frameMap, workloadIndex, output, weight, transforms, projections, lease);
    outcome.lease = lease.group;
    // With GPU read-back on, the group is still open here and the caller has to seal it, or it
    // would not end. Sealing comes before the drain for that reason.
    if (lease.group != 0) {
        PerformanceProfiler::sealAttachmentGroup(lease.group, true);
    }
    // The raster context outlives the call, so it is cleared to keep a later draw or test from
    // reporting into this capture.
    geometryRasterContext() = {};
    PerformanceProfiler::drainAttachments();
    outcome.events = session.take();
    // This instant stands for the records file. A capture that was not sampled, was rejected or
    // was not admitted has none, and there is nothing to read.
    const Event* binary = outcome.event("Geometry.BinaryCPU");
    if (binary == nullptr) {
        return outcome;
    }
    // The name is built from the workload id and the output number, for example
    // run.json.geometry-cpu-64-5.bin.
    const fs::path file = session.folder() / ("run.json.geometry-cpu-" + std::to_string(f.workload.submittedId) + "-" +
                                              std::to_string(output) + ".bin");
    // The event's second argument goes to the script, which compares the file's checksum with it.
    // Error output is merged in, so a failing script shows up in the summary and not as silently
    // missing records.
    std::istringstream read(jorvo_test::command_output(JORVO_TEST_PYTHON " " XELU_GEOMETRY_FILES " records '" +
                                                       file.string() + "' " + std::to_string(binary->argument1) +
                                                       " --dump 2>&1"));
    std::getline(read, outcome.summary);
    Record r;
    // Each further line is a kind, a key and a value. Reading ends at the first text that is not a
    // number.
    while (read >> r.kind >> r.key >> r.value) {
        outcome.records.push_back(r);
    }
    return outcome;
}

// The switches: each on only for exactly "1"; the interval 1 to 4096, else
// 64.
TEST(GeometryCapture, SwitchesAndIntervalFromTheirVariables) {
    // Near misses such as "01", "1 " and "true" are in the list because a looser parser would
    // accept some of them.
    const std::pair<const char*, bool> switches[] = {{"1", true},     {nullptr, false}, {"0", false},
                                                     {"true", false}, {"1 ", false},    {"01", false}};
    for (const char* variable :
         {"XELU_PROFILE_GEOMETRY", "XELU_PROFILE_GEOMETRY_GPU", "XELU_PROFILE_GEOMETRY_COVERAGE"}) {
        for (const auto& [set, on] : switches) {
            const char* const value = set; // captured by the lambda below (clang 14 cannot capture a binding)
            SCOPED_TRACE(std::string(variable) + "=" + (value == nullptr ? "(unset)" : value));
            // The lookup answers for one variable and returns null for the others, so a switch
            // that reads the wrong name is caught by the sum below.
            const detail::Switches s = detail::readSwitches(
                [&](const char* name) -> const char* { return std::string(name) == variable ? value : nullptr; });
            const bool read = std::string(variable) == "XELU_PROFILE_GEOMETRY"       ? s.capture
                              : std::string(variable) == "XELU_PROFILE_GEOMETRY_GPU" ? s.gpu
                                                                                     : s.coverage;
            EXPECT_EQ(read, on);
            // At most one of the three may be on. The switches are read independently here: the
            // GPU one reads as on even though capture itself is off.
            EXPECT_EQ(s.capture + s.gpu + s.coverage, on ? 1 : 0);
        }
    }
    // Values just outside the range, trailing letters, empty text and a number too large for the
    // integer type all fall back to 64. They are not clamped to the nearest limit.
    const std::pair<const char*, uint32_t> intervals[] = {
        {nullptr, 64}, {"0", 64}, {"4097", 64},   {"12ab", 64},
        {"", 64},      {"1", 1},  {"4096", 4096}, {"99999999999999999999", 64}};
    for (const auto& [value, interval] : intervals) {
        SCOPED_TRACE(value == nullptr ? "(unset)" : value);
        EXPECT_EQ(detail::parseInterval(value), interval);
    }
}

// The producer metadata names the switches; the contract entries are fixed.
TEST(GeometryCapture, MetadataOfTheSwitchesAndTheContract) {
    struct Case {
        detail::Switches switches;
        const char* enabled; // geometry, gpu geometry, depth coverage
    };
    // A later switch counts only together with the earlier ones. Without capture all three read 0
    // although two are set, and without GPU read-back the coverage switch reads 0 as well.
    const Case cases[] = {{{false, true, true, 64}, "000"},
                          {{true, false, true, 64}, "100"},
                          {{true, true, false, 64}, "110"},
                          {{true, true, true, 64}, "111"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        RecordingSession session;
        detail::setProducerMetadata(c.switches);
        detail::setContractMetadata();
        const std::map<std::string, std::string> expected = {
            {"producer.geometry.supported", "1"},
            {"producer.geometry.enabled", std::string(1, c.enabled[0])},
            {"producer.gpu_geometry.supported", "1"},
            {"producer.gpu_geometry.position_encoding", "divided-screen-v1"},
            {"producer.gpu_geometry.enabled", std::string(1, c.enabled[1])},
            {"producer.depth_coverage.supported", "1"},
            {"producer.depth_coverage.enabled", std::string(1, c.enabled[2])},
            {"geometry_contract", "n64-geometry-v1"},
            {"geometry_numeric_encoding", "xelu-binary-records-v1"},
            {"geometry_position_stage", "CPU_INPUT_WITH_OPTIONAL_FENCE_RETIRED_GPU_READBACK"},
        };
        // The metadata is shared with the profiler, so it is read under its own mutex.
        std::lock_guard lock(session.state().metadataMutex);
        for (const auto& [key, value] : expected) {
            // The presence check stops the test first, because at would throw for a missing key.
            ASSERT_EQ(session.state().metadata.count(key), 1u) << key;
            EXPECT_EQ(session.state().metadata.at(key), value) << key;
        }
    }
}

// The body of the first-call child, run in a fresh process of this program
// (the switches and the once-only metadata start from the environment):
// with geometry capture unset, the first call sets the seven producer
// entries, the enabled ones "0", and does nothing else.
TEST(GeometryCapture, FirstCallChild) {
    // In an ordinary run of the test program the variable is not set and the body is skipped.
    if (std::getenv("XELU_GEOMETRY_FIRST_CALL_CHILD") == nullptr) {
        GTEST_SKIP() << "run by TheFirstCallSetsTheProducerMetadataWithCaptureOff";
    }
    RecordingSession session;
    // Workload 64 is a multiple of the default interval of 64, so it would have been sampled. That
    // no event appears is therefore due to the switch.
    Fixture f(64, 2);
    AttachmentGroupLease lease;
    EXPECT_FALSE(profileGeometry(f.workload, f.frameMap, 2, 5, 1.0f, false, false, lease));
    EXPECT_EQ(lease.group, 0u);
    EXPECT_TRUE(session.take().empty());
    std::lock_guard lock(session.state().metadataMutex);
    // Entries with either prefix are collected and compared as one text, so an additional one
    // fails the test too. The contract entries start with geometry_ and must not be there yet.
    std::string entries;
    for (const auto& [key, value] : session.state().metadata) {
        if (key.rfind("producer.", 0) == 0 || key.rfind("geometry_", 0) == 0) {
            entries += key + "=" + value + "\n";
        }
    }
    EXPECT_EQ(entries, "producer.depth_coverage.enabled=0\nproducer.depth_coverage.supported=1\n"
                       "producer.geometry.enabled=0\nproducer.geometry.supported=1\n"
                       "producer.gpu_geometry.enabled=0\nproducer.gpu_geometry.position_encoding=divided-screen-v1\n"
                       "producer.gpu_geometry.supported=1\n");
}

TEST(GeometryCapture, TheFirstCallSetsTheProducerMetadataWithCaptureOff) {
    // The link names the running program, so the child is the same test binary whatever its path
    // or working directory.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Capture is unset while the other two are set to 1, so the child also shows that they are
    // reported as 0 without it.
    const std::string out = jorvo_test::command_output(
        "env -u XELU_PROFILE_GEOMETRY XELU_PROFILE_GEOMETRY_GPU=1 XELU_PROFILE_GEOMETRY_COVERAGE=1 "
        "XELU_GEOMETRY_FIRST_CALL_CHILD=1 '" +
        self + "' --gtest_filter=GeometryCapture.FirstCallChild 2>&1");
    // A skipped test is not counted as passed, so the exact line also proves that the child really
    // ran its body.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// Sampling by the interval, and the limits of one capture: 32,768 vertices
// and 196,608 indices are captured, one more of either or an output above
// 32 bits is rejected with no group.
TEST(GeometryCapture, SamplingAndLimits) {
    // Unsampled and rejected captures both return false but differ in their traces: the first
    // records nothing, and the second records one instant that names the workload and the sizes.
    enum Expect {
        Captured,
        Unsampled,
        Rejected
    };
    struct Case {
        const char* label;
        uint32_t interval;
        uint64_t id;
        size_t vertices;
        size_t indices;
        uint64_t output;
        Expect expect;
    };
    // A workload is sampled when its id is a multiple of the interval, so 0, 4096 and 8192 pass
    // and 4095 does not. The other rows stand in pairs, one exactly on a limit and one just past
    // it.
    const Case cases[] = {
        {"id 0 of 4096", 4096, 0, 3, 6, 1, Captured},
        {"id 4096 of 4096", 4096, 4096, 3, 6, 1, Captured},
        {"id 8192 of 4096", 4096, 8192, 3, 6, 1, Captured},
        {"id 4095 of 4096", 4096, 4095, 3, 6, 1, Unsampled},
        {"id 7 of 1", 1, 7, 3, 6, 1, Captured},
        {"32,768 vertices", 1, 1, 32'768, 0, 1, Captured},
        {"32,769 vertices", 1, 1, 32'769, 0, 1, Rejected},
        {"196,608 indices", 1, 1, 1, 196'608, 1, Captured},
        {"196,609 indices", 1, 1, 1, 196'609, 1, Rejected},
        {"output 0xFFFFFFFF", 1, 1, 1, 1, 0xFFFF'FFFFull, Captured},
        {"output 0x100000000", 1, 1, 1, 1, 0x1'0000'0000ull, Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Switched switched(captureOn(false, false, c.interval));
        RecordingSession session;
        // The fixture starts with no vertices, and the next lines set just the two lists whose
        // lengths are the vertex and index counts. The remaining vertex data stays empty.
        Fixture f(c.id, 0);
        f.workload.drawData.vertexWorldIndices.assign(c.vertices, 0);
        f.workload.drawData.faceIndices.assign(c.indices, 0);
        const Outcome o = capture(session, f, c.output);
        // Both counts share one word, vertices above and indices below. Rejection and begin carry
        // the same form.
        const uint64_t shape = (uint64_t(c.vertices) << 32) | c.indices;
        EXPECT_EQ(o.captured, c.expect == Captured);
        if (c.expect == Unsampled) {
            EXPECT_TRUE(o.events.empty());
        } else if (c.expect == Rejected) {
            ASSERT_NE(o.event("Geometry.Rejected"), nullptr);
            EXPECT_EQ(o.event("Geometry.Rejected")->correlation_id, c.id);
            EXPECT_EQ(o.event("Geometry.Rejected")->argument0, c.output);
            EXPECT_EQ(o.event("Geometry.Rejected")->argument1, shape);
            // Rejection comes before a group is asked for, so an oversized workload does not use
            // up an admission.
            EXPECT_EQ(o.event("Recorder.AttachmentGroupAdmitted"), nullptr);
        } else {
            ASSERT_NE(o.event("Geometry.Begin"), nullptr);
            EXPECT_EQ(o.event("Geometry.Begin")->argument1, shape);
            // Indices are stored two to a record with the odd one rounded up. For 3 vertices and 6
            // indices that makes 3 index pairs and 3 invalid vertices, so count 6 and kinds
            // 10:3,13:3.
            EXPECT_EQ(o.summary, "workload " + std::to_string(c.id) + " output " + std::to_string(c.output) +
                                     " count " + std::to_string(c.vertices + (c.indices + 1) / 2) + " kinds " +
                                     (c.indices != 0 ? "10:" + std::to_string((c.indices + 1) / 2) + "," : "") +
                                     "13:" + std::to_string(c.vertices) + " crc ok")
                << "every vertex lacks its data: one InvalidVertex each";
        }
    }
}

// The modify list's pairs: a lone word is ignored, pairs of no vertex are
// invalid with their word index, a repeated override is recorded and the
// later one wins, a Z override is 16.16.
TEST(GeometryCapture, ModifyListOverrides) {
    Switched switched(captureOn());
    // The first word of a pair holds the vertex number times two, plus 1 for a Z override. So 2
    // means XY of vertex 1, 5 means Z of vertex 2, and 8 means vertex 4, which a list of four does
    // not have.
    struct Case {
        const char* label;
        size_t vertices;
        std::vector<uint32_t> words;
        std::vector<Record> invalid;  // InvalidModify and RepeatedModify, in order
        // Bit 0 is the matched flag, 4 marks an XY override and 8 a Z override. An overridden and
        // matched vertex 1 gives 1 | 4, and vertex 2, which is not matched, gives 8.
        std::vector<uint64_t> states; // VertexState of each vertex (flags << 2 | matched)
    };
    // The output number 5 that capture uses by default, placed in the upper half of the keys.
    const uint64_t o = 5ull << 32;
    const Case cases[] = {
        {"one word", 4, {2}, {}, {0, 1, 0, 1}},
        {"no vertices", 0, {2, 7, 9, 8}, {{11, o | 0, 2}, {11, o | 2, 9}}, {}},
        {"vertex beyond the list", 4, {8, 1}, {{11, o | 0, 8}}, {0, 1, 0, 1}},
        {"two XY overrides", 4, {2, 0x0010FFF8u, 2, 0xFFF40020u}, {{12, o | 1, 2}}, {0, 1 | 4, 0, 1}},
        {"a Z override", 4, {5, 0x8000u}, {}, {0, 1, 8, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session;
        Fixture f(64, c.vertices);
        f.workload.drawData.modifyPositions = c.words;
        const Outcome out = capture(session, f);
        ASSERT_TRUE(out.captured);
        // Both kinds are joined into one list for the comparison, invalid ones first. No case
        // produces both, so the joining cannot change the order.
        std::vector<Record> invalid = out.of(kindOf("Geometry.InvalidModify"));
        for (const Record& r : out.of(kindOf("Geometry.RepeatedModify"))) {
            invalid.push_back(r);
        }
        ASSERT_EQ(invalid.size(), c.invalid.size());
        for (size_t i = 0; i < invalid.size(); ++i) {
            EXPECT_EQ(invalid[i].kind, c.invalid[i].kind);
            EXPECT_EQ(invalid[i].key, c.invalid[i].key);
            EXPECT_EQ(invalid[i].value, c.invalid[i].value);
        }
        const std::vector<Record> states = out.of(kindOf("Geometry.VertexState"));
        ASSERT_EQ(states.size(), c.states.size());
        for (size_t j = 0; j < states.size(); ++j) {
            EXPECT_EQ(states[j].value, c.states[j]) << "vertex " << j;
        }
        const std::vector<Record> rebuilt = out.of(kindOf("Geometry.RebuiltXY"));
        const std::vector<Record> rendered = out.of(kindOf("Geometry.RenderXY"));
        const std::vector<Record> depths = out.of(kindOf("Geometry.RebuiltZW"));
        if (std::string(c.label) == "two XY overrides") {
            // The second: x = -12 / 4, y = 32 / 4.
            EXPECT_EQ(high(rebuilt[1].value), -3.0f);
            EXPECT_EQ(low(rebuilt[1].value), 8.0f);
            // The override is already in screen units, so the interpolated matrices must not move
            // it and both positions are the same bits.
            EXPECT_EQ(rendered[1].value, rebuilt[1].value);
        }
        if (std::string(c.label) == "a Z override") {
            // 0x8000 is 32768, and divided by 65536 that is one half.
            EXPECT_EQ(high(depths[2].value), 0.5f);
            EXPECT_NE(low(depths[2].value), 0.0f) << "w is the clip w, not overridden";
        }
    }
}

// A vertex without its data is recorded as invalid (1: no view-projection
// index, 2: anything else missing) and skipped; the others are captured.
// Vertices 0 to 3 use world transforms 0, 1, 0, 1 and view-projections 0,
// 0, 1, 1.
TEST(GeometryCapture, VerticesWithMissingData) {
    Switched switched(captureOn());
    // The damage is a plain function pointer, so each lambda in the table has to do without
    // captures.
    struct Case {
        const char* label;
        void (*damage)(DrawData&);
        bool transforms;
        bool projections;
        uint64_t reason;
        std::vector<uint32_t> invalid;
    };
    // Removing the last entry of a per-vertex list harms vertex 3 alone, while removing a matrix
    // or viewport harms each vertex that uses number 1: vertices 1 and 3 for world transforms, 2
    // and 3 for view-projections. Interpolated matrices count as missing only if their flag asks
    // for them, so the unused cases expect no invalid vertex.
    const Case cases[] = {
        {"no view-projection index", [](DrawData& d) { d.vertexViewProjIndices.pop_back(); }, true, true, 1, {3}},
        {"no position", [](DrawData& d) { d.vertexPositions.pop_back(); }, true, true, 2, {3}},
        {"no transformed position", [](DrawData& d) { d.vertexTransformedPositions.pop_back(); }, true, true, 2, {3}},
        {"no screen position", [](DrawData& d) { d.vertexScreenPositions.pop_back(); }, true, true, 2, {3}},
        {"no owner word", [](DrawData& d) { d.vertexSlotIndices.pop_back(); }, true, true, 2, {3}},
        {"no world matrix", [](DrawData& d) { d.vertexWorldIndices[3] = 2; }, true, true, 2, {3}},
        {"no view-projection matrix", [](DrawData& d) { d.vertexViewProjIndices[3] = 2; }, true, true, 2, {3}},
        {"no viewport", [](DrawData& d) { d.rspViewports.pop_back(); }, true, true, 2, {2, 3}},
        {"no interpolated world",
         [](DrawData& d) { d.interpolatedWorldTransforms.pop_back(); },
         true,
         false,
         2,
         {1, 3}},
        {"no interpolated world, unused",
         [](DrawData& d) { d.interpolatedWorldTransforms.pop_back(); },
         false,
         true,
         0,
         {}},
        {"no interpolated projection", [](DrawData& d) { d.curViewProjTransforms.pop_back(); }, false, true, 2, {2, 3}},
        {"no interpolated projection, unused",
         [](DrawData& d) { d.curViewProjTransforms.pop_back(); },
         true,
         false,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session;
        Fixture f(64, 4);
        c.damage(f.workload.drawData);
        const Outcome out = capture(session, f, 5, 0.5f, c.transforms, c.projections);
        ASSERT_TRUE(out.captured);
        const std::vector<Record> invalid = out.of(kindOf("Geometry.InvalidVertex"));
        ASSERT_EQ(invalid.size(), c.invalid.size()) << out.summary;
        // Starts with the four vertices and loses each invalid one, which leaves those that must
        // have an owner record.
        std::vector<uint64_t> whole = {0, 1, 2, 3};
        for (size_t i = 0; i < invalid.size(); ++i) {
            EXPECT_EQ(invalid[i].key, (5ull << 32) | c.invalid[i]);
            EXPECT_EQ(invalid[i].value, c.reason);
            std::erase(whole, c.invalid[i]);
        }
        const std::vector<Record> owners = out.of(kindOf("Geometry.VertexOwner"));
        ASSERT_EQ(owners.size(), whole.size());
        for (size_t i = 0; i < owners.size(); ++i) {
            // The key keeps the vertex's own number, so skipping a vertex does not renumber those
            // after it.
            EXPECT_EQ(owners[i].key, (5ull << 32) | whole[i]);
        }
    }
}

// The index list in pairs, an odd count ending with 0xFFFFFFFF; the draws
// that can test or write depth, numbered across pairs, skipping rectangle
// projections and draws without either bit, each with its seven records.
TEST(GeometryCapture, IndexPairsAndDepthDraws) {
    Switched switched(captureOn());
    RecordingSession session;
    Fixture f(64, 2);
    // The workload has two vertices, yet 0x12345 and 7 are in the list. Indices are recorded as
    // they are, without a check against the vertex count.
    f.workload.drawData.faceIndices = {1, 0, 1, 0x12345, 7};
    // The call number is worked into several fields, so a record that takes a field from another
    // draw has a different value. The colours have just their alpha set, since that is the
    // component the records hold.
    const auto call = [](uint32_t callIndex, uint32_t otherModeL, uint32_t triangles, uint32_t first) {
        GameCall g;
        g.drawCall.callIndex = callIndex;
        g.drawCall.otherModeL = otherModeL;
        g.drawCall.otherModeH = 0xEF000000u | callIndex;
        g.drawCall.triangleCount = triangles;
        g.drawCall.combine = {0x00121824u + callIndex, 0xFF5FFEF8u};
        g.drawCall.rdpParams.primColor = {0.0f, 0.0f, 0.0f, 0.25f};
        g.drawCall.rdpParams.envColor = {0.0f, 0.0f, 0.0f, 0.75f};
        g.drawCall.rdpParams.blendColor = {0.0f, 0.0f, 0.0f, 0.125f};
        g.drawCall.rdpParams.primLOD = {0.5f, 2.0f};
        g.faceIndicesStart = first;
        return g;
    };
    const auto projection = [](Projection::Type type, uint32_t transform, std::vector<GameCall> calls) {
        Projection p;
        p.type = type;
        p.transformIndex = transform;
        p.gameCalls = calls;
        // The capture goes by the counts beside the lists, so they have to be set along with them.
        p.gameCallCount = uint32_t(calls.size());
        return p;
    };
    Workload& w = f.workload;
    // Three pairs are stored but the count says two. The third holds a draw with depth bits, which
    // must not show up.
    w.fbPairs.resize(3);
    w.fbPairCount = 2;
    w.fbPairs[0].colorAddress = 0x100000;
    // What matters is whether the mode has 0x10 or 0x20. Call 1 has 0x0C and so neither, and call
    // 3 has both but belongs to a rectangle projection. Calls 0, 2 and 4 are left.
    w.fbPairs[0].projections = {
        projection(Projection::Type::Perspective, 1,
                   {call(0, 0x10, 2, 0), call(1, 0x0C, 1, 6), call(2, 0x20 | 0xC00, 1, 9)}),
        projection(Projection::Type::Rectangle, 0, {call(3, 0x30, 2, 0)}),
        projection(Projection::Type::Orthographic, 1, {}),
    };
    w.fbPairs[0].projectionCount = 3;
    w.fbPairs[1].colorAddress = 0x200000;
    w.fbPairs[1].projections = {projection(Projection::Type::Triangle, 0, {call(4, 0x30, 3, 12)})};
    w.fbPairs[1].projectionCount = 1;
    w.fbPairs[2].projections = {projection(Projection::Type::Perspective, 0, {call(5, 0x30, 1, 0)})};
    w.fbPairs[2].projectionCount = 1; // beyond fbPairCount

    const Outcome out = capture(session, f);
    ASSERT_TRUE(out.captured);
    const uint64_t o = 5ull << 32;
    // The key's lower half is the position of the first index of the pair, so it goes 0, 2, 4. The
    // last pair has no second index and is filled up with 0xFFFFFFFF, which keeps it apart from a
    // real index 0.
    const std::vector<Record> pairs = out.of(kindOf("Geometry.IndexPair"));
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].key, o | 0);
    EXPECT_EQ(pairs[0].value, (1ull << 32) | 0);
    EXPECT_EQ(pairs[1].key, o | 2);
    EXPECT_EQ(pairs[1].value, (1ull << 32) | 0x12345);
    EXPECT_EQ(pairs[2].key, o | 4);
    EXPECT_EQ(pairs[2].value, (7ull << 32) | 0xFFFF'FFFFu);

    // Draws: calls 0 and 2 of pair 0, call 4 of pair 1, in this record order.
    struct Draw {
        uint32_t call, pair, transform, color, otherModeL, triangles, first;
    };
    const Draw draws[] = {
        {0, 0, 1, 0x100000, 0x10, 2, 0}, {2, 0, 1, 0x100000, 0x20 | 0xC00, 1, 9}, {4, 1, 0, 0x200000, 0x30, 3, 12}};
    const char* order[] = {"Geometry.DrawRange",       "Geometry.DrawOwner",    "Geometry.DrawMode",
                           "Geometry.DrawIdentity",    "Geometry.DrawCombiner", "Geometry.DrawAlpha",
                           "Geometry.DrawAlphaCompare"};
    std::vector<Record> drawRecords;
    for (const Record& r : out.records) {
        // Kinds 15 to 21 are the seven draw records. Taking them in file order also checks that
        // the seven of one draw stay together.
        if (r.kind >= 15 && r.kind <= 21) {
            drawRecords.push_back(r);
        }
    }
    ASSERT_EQ(drawRecords.size(), 21u);
    for (size_t d = 0; d < 3; ++d) {
        SCOPED_TRACE("draw " + std::to_string(d));
        const Draw& x = draws[d];
        // The range record holds the first index and the index count, three for each triangle: the
        // last draw starts at 12 and has 9 indices.
        const uint64_t expected[] = {
            (uint64_t(x.first) << 32) | (3 * x.triangles),
            (uint64_t(x.color) << 32) | x.transform,
            (uint64_t(0xEF000000u | x.call) << 32) | x.otherModeL,
            (uint64_t(x.call) << 32) | x.pair,
            (uint64_t(0x00121824u + x.call) << 32) | 0xFF5FFEF8u,
            (uint64_t(std::bit_cast<uint32_t>(0.25f)) << 32) | std::bit_cast<uint32_t>(0.75f),
            (uint64_t(std::bit_cast<uint32_t>(0.125f)) << 32) | std::bit_cast<uint32_t>(0.5f),
        };
        for (size_t k = 0; k < 7; ++k) {
            const Record& r = drawRecords[7 * d + k];
            EXPECT_EQ(r.kind, kindOf(order[k])) << order[k];
            // The draw number runs on across framebuffer pairs and counts only recorded draws, so
            // call 4 of pair 1 is draw 2.
            EXPECT_EQ(r.key, o | d) << order[k];
            EXPECT_EQ(r.value, expected[k]) << order[k];
        }
    }
    ASSERT_NE(out.event("Geometry.End"), nullptr);
    EXPECT_EQ(out.event("Geometry.End")->argument0, 5u);
    // The closing instant carries the totals, 2 vertices above and 3 draws below.
    EXPECT_EQ(out.event("Geometry.End")->argument1, (2ull << 32) | 3);
}

// The configuration word: the two interpolation flags, the GPU switch twice,
// coverage only with it, bits 4 and 6 always, the weight above.
TEST(GeometryCapture, ConfigurationWord) {
    struct Case {
        bool transforms, projections, gpu, coverage;
        float weight;
        uint64_t low;
    };
    // Transforms are bit 0x01, projections 0x02, GPU 0x04 and 0x20, and coverage 0x08, while 0x10
    // and 0x40 are always set. The first row asks for coverage without GPU read-back and gets 0x40
    // + 0x10 + 0x01 = 0x51. The second has the rest but no transforms: 0x40 + 0x20 + 0x10 + 0x08 +
    // 0x04 + 0x02 = 0x7E.
    const Case cases[] = {{true, false, false, true, 0.5f, 0x51},
                          {false, true, true, true, 0.25f, 0x7E},
                          {false, false, true, false, 1.0f, 0x74},
                          {true, true, false, false, 0.0f, 0x53}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        Switched switched(captureOn(c.gpu, c.coverage));
        RecordingSession session;
        Fixture f(64, 1);
        const Outcome out = capture(session, f, 9, c.weight, c.transforms, c.projections);
        ASSERT_TRUE(out.captured);
        ASSERT_NE(out.event("Geometry.Config"), nullptr);
        EXPECT_EQ(out.event("Geometry.Config")->argument0, 9u);
        // The weight is stored by its bits in the upper half, so the comparison is exact.
        EXPECT_EQ(out.event("Geometry.Config")->argument1, (uint64_t(std::bit_cast<uint32_t>(c.weight)) << 32) | c.low);
    }
}

// Without GPU read-back the group is sealed as completed before the call
// returns; with it the group stays in the lease; with no group admitted
// nothing is captured.
TEST(GeometryCapture, TheGroupAndItsLease) {
    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "gpu" : "cpu only");
        Switched switched(captureOn(gpu));
        RecordingSession session;
        Fixture f(64, 2);
        (void)session.take();
        AttachmentGroupLease lease;
        ASSERT_TRUE(profileGeometry(f.workload, f.frameMap, 2, 5, 1.0f, false, false, lease));
        EXPECT_EQ(lease.group != 0, gpu);
        // The raster hooks have something to report only while a GPU capture is live, so this flag
        // must follow the switch.
        EXPECT_EQ(geometryRasterContext().capture, gpu);
        const OpenGroup open = openGroup(session);
        if (gpu) {
            EXPECT_EQ(open.id, lease.group);
            EXPECT_FALSE(open.sealed);
        } else {
            // The writer thread may already have ended the sealed group, in which case the id is
            // 0. Both states show that the call did not leave it open.
            EXPECT_TRUE(open.id == 0 || open.sealed) << "sealed before the call returned";
        }
        if (lease.group != 0) {
            PerformanceProfiler::sealAttachmentGroup(lease.group, true);
        }
        geometryRasterContext() = {};
        PerformanceProfiler::drainAttachments();
        // Each turn of the loop has its own session, so the count is 1 in both modes and also
        // shows that the group ended just once.
        EXPECT_EQ(session.state().attachments.groupsCompleted.load(), 1u);
    }

    Switched switched(captureOn());
    RecordingSession session;
    // No captures are left in the window, so the request for a group is refused although the
    // workload is sampled and within the limits.
    session.state().attachments.windowCapturesRemaining.store(0);
    Fixture f(64, 2);
    const Outcome out = capture(session, f);
    EXPECT_FALSE(out.captured);
    EXPECT_EQ(out.lease, 0u);
    ASSERT_NE(out.event("Profiler.GeometryNotAdmitted"), nullptr);
    EXPECT_EQ(out.event("Profiler.GeometryNotAdmitted")->correlation_id, 64u);
    EXPECT_EQ(out.event("Profiler.GeometryNotAdmitted")->argument0, 5u);
    EXPECT_EQ(out.event("Profiler.GeometryNotAdmitted")->argument1, 0u);
    // Refusal comes before any data is recorded: there is no begin without a group to hold the
    // files.
    EXPECT_EQ(out.event("Geometry.Begin"), nullptr);
}

// The raster hooks of a live GPU capture: fourteen instants of the draw's
// state in order, with their packing, and the submission; with no capture
// live, nothing. The capture's own records file is written first, so that
// its outcome instant is not among the hooks' ones.
TEST(GeometryCapture, RasterInstantsOfALiveCapture) {
    vondo::RenderMultisampling multisampling;
    multisampling.sampleCount = 4;
    multisampling.sampleLocationsEnabled = true;
    for (int i = 0; i < 16; ++i) {
        // The x values run from -8 to 7 and the y values the other way, so the sixteen locations
        // differ and negative values are covered as well.
        multisampling.sampleLocations[i] = {int8_t(i - 8), int8_t(7 - i)};
    }
    // The hooks get a draw number but neither a workload nor an output number. Those have to come
    // from the context that the capture left behind.
    const auto report = [&] {
        profileGeometryRasterState(7, {320.0f, 240.0f}, {1.0f, 2.0f, 640.0f, 480.0f, 0.0f, 1.0f}, {-1, 2, 630, 470},
                                   {1.0f, 0.5f}, {0.001f, -0.002f}, 0x1234u, {0.25f, 0.5f}, multisampling);
        profileGeometryRasterSubmitted(7);
    };

    for (const bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "a live capture" : "no capture live");
        Switched switched(captureOn(gpu));
        RecordingSession session;
        Fixture f(64, 1);
        AttachmentGroupLease lease;
        ASSERT_TRUE(profileGeometry(f.workload, f.frameMap, 2, 5, 1.0f, false, false, lease));
        if (gpu) {
            // The group must stay open while the hooks report, so this branch waits for the files
            // that are in flight and does not seal. Otherwise their outcome instant could appear
            // among the hooks' events at any moment.
            ASSERT_TRUE(filesOfTheOpenGroupWritten(session)) << "the capture's files were not written";
        } else {
            PerformanceProfiler::drainAttachments();
        }
        (void)session.take();
        report();
        // Taken before the group is sealed and drained, since both may record events of their own.
        std::vector<Event> events = session.take();
        if (lease.group != 0) {
            PerformanceProfiler::sealAttachmentGroup(lease.group, true);
        }
        geometryRasterContext() = {};
        PerformanceProfiler::drainAttachments();
        if (!gpu) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        const auto pair = [](float a, float b) {
            return (uint64_t(std::bit_cast<uint32_t>(a)) << 32) | std::bit_cast<uint32_t>(b);
        };
        uint64_t patterns[4] = {};
        // Each word holds four locations of two bytes, x before y, starting from the lowest byte.
        // The first location is -8 and 7, so the first word ends in 0x07F8. The cast to an
        // unsigned byte keeps the sign of a negative value from spilling into the bytes above.
        for (int g = 0; g < 4; ++g) {
            for (int b = 0; b < 8; ++b) {
                const int location = 4 * g + b / 2;
                const int8_t byte = (b % 2 == 0) ? int8_t(location - 8) : int8_t(7 - location);
                patterns[g] |= uint64_t(uint8_t(byte)) << (8 * b);
            }
        }
        // The scissor's left edge of -1 becomes 0xFFFFFFFF in the upper half, so negative edges
        // keep their bits. The sample word is the count 4 with the enabled flag below it, and all
        // sixteen locations are recorded although the count is 4.
        const std::vector<std::pair<std::string, uint64_t>> expected = {
            {"Geometry.RasterResolution", pair(320.0f, 240.0f)},
            {"Geometry.RasterViewportXY", pair(1.0f, 2.0f)},
            {"Geometry.RasterViewportWH", pair(640.0f, 480.0f)},
            {"Geometry.RasterScale", pair(1.0f, 0.5f)},
            {"Geometry.RasterOffset", pair(0.001f, -0.002f)},
            {"Geometry.RasterScissorLT", 0xFFFF'FFFF'0000'0002ull},
            {"Geometry.RasterScissorRB", (630ull << 32) | 470},
            {"Geometry.RasterFlags", 0x1234},
            {"Geometry.RasterPrimDepth", pair(0.25f, 0.5f)},
            {"Geometry.RasterSamples", (4ull << 32) | 1},
            {"Geometry.RasterSamplePattern0", patterns[0]},
            {"Geometry.RasterSamplePattern1", patterns[1]},
            {"Geometry.RasterSamplePattern2", patterns[2]},
            {"Geometry.RasterSamplePattern3", patterns[3]},
            {"Geometry.RasterSubmitted", 1},
        };
        // Fourteen state instants and the submission. The size is asserted first because the loop
        // reads events by position.
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(std::string(events[i].name), expected[i].first);
            EXPECT_EQ(events[i].kind, EventKind::Instant);
            EXPECT_EQ(events[i].category, PerformanceCategory::Counter);
            EXPECT_EQ(events[i].correlation_id, 64u);
            // Output 5 above and draw 7 below, the same form as the keys in the records file,
            // which lets an instant be joined with its draw.
            EXPECT_EQ(events[i].argument0, (5ull << 32) | 7);
            EXPECT_EQ(events[i].argument1, expected[i].second);
        }
    }
}

// glm, from the same matrices: the row vector times W times P is
// P^T W^T v with the matrices loaded as glm's column-major ones.
glm::vec4 screenOf(const float* position, const interop::float4x4& w, const interop::float4x4& p,
                   const interop::RSPViewport& viewport) {
    const glm::vec4 c =
        glm::make_mat4(&p[0].x) * glm::make_mat4(&w[0].x) * glm::vec4(position[0], position[1], position[2], 1.0f);
    // x, y and z are divided by w before the viewport is applied, and y changes sign because
    // screen rows count downwards. The w returned is the clip value itself, not divided.
    return {c.x / c.w * viewport.scale.x + viewport.translate.x, -c.y / c.w * viewport.scale.y + viewport.translate.y,
            c.z / c.w * viewport.scale.z + viewport.translate.z, c.w};
}

// The allowed error is relative for values above 1 and absolute below: 0.002 for a screen
// coordinate of 200, but 0.00001 near zero, where a relative limit would be far too strict.
void expectClose(float seen, float expected, const std::string& what) {
    EXPECT_LE(std::fabs(seen - expected), 1e-5f * std::max(1.0f, std::fabs(expected)))
        << what << ": " << seen << " against " << expected;
}

// The source, native, rebuilt and rendered positions of every vertex: the
// rebuilt and rendered ones against glm (plain and interpolated matrices,
// the position moved back by its delta times one minus the weight), the
// owner word with both indices, and the matched state of the transform.
TEST(GeometryCapture, PositionsAgainstGlm) {
    Switched switched(captureOn());
    struct Case {
        const char* label;
        bool transforms, projections, deltas;
        float weight;
    };
    // The rows switch the two kinds of interpolated matrix separately, so a flag that selects the
    // wrong list is found. With weight 1 and plain matrices the rendered position is the rebuilt
    // one.
    const Case cases[] = {{"interpolated, with deltas", true, true, true, 0.3f},
                          {"interpolated transforms only", true, false, true, 0.75f},
                          {"plain matrices", false, false, true, 1.0f},
                          {"no deltas", true, true, false, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session;
        Fixture f(128, 8, 7);
        DrawData& d = f.workload.drawData;
        // An empty delta list is allowed and means no motion. It does not make the vertices
        // invalid, as the count of 80 records below confirms.
        if (!c.deltas) {
            d.vertexVelocities.clear();
        }
        const Outcome out = capture(session, f, 11, c.weight, c.transforms, c.projections);
        ASSERT_TRUE(out.captured);
        const char* names[] = {"Geometry.VertexOwner", "Geometry.SourceXY",   "Geometry.SourceZW",  "Geometry.NativeXY",
                               "Geometry.NativeZW",    "Geometry.RebuiltXY",  "Geometry.RebuiltZW", "Geometry.RenderXY",
                               "Geometry.RenderZW",    "Geometry.VertexState"};
        // Kinds 0 to 9 are the ten records of a vertex. Eight vertices give 80, and they are
        // expected grouped by vertex in the order of the names above.
        std::vector<Record> perVertex;
        for (const Record& r : out.records) {
            if (r.kind <= 9) {
                perVertex.push_back(r);
            }
        }
        ASSERT_EQ(perVertex.size(), 80u);
        for (size_t j = 0; j < 8; ++j) {
            SCOPED_TRACE("vertex " + std::to_string(j));
            // Points at the first of this vertex's ten records, so r[k] is the record named
            // names[k].
            const Record* r = &perVertex[10 * j];
            for (size_t k = 0; k < 10; ++k) {
                EXPECT_EQ(r[k].kind, kindOf(names[k]));
                EXPECT_EQ(r[k].key, (11ull << 32) | j);
            }
            const uint32_t g = d.vertexWorldIndices[j];
            const uint32_t h = d.vertexViewProjIndices[j];
            // The owner word lies in the upper half, then 16 bits of world index and 16 bits of
            // view-projection index. Vertex 3 has 0x1030 with both indices 1, so the value is
            // 0x0000103000010001.
            EXPECT_EQ(r[0].value, (uint64_t(d.vertexSlotIndices[j]) << 32) | (g << 16) | h);
            // Source and native values are copied, so they must agree exactly. Only the computed
            // positions further down get a tolerance.
            EXPECT_EQ(high(r[1].value), d.vertexPositions[3 * j]);
            EXPECT_EQ(low(r[1].value), d.vertexPositions[3 * j + 1]);
            EXPECT_EQ(high(r[2].value), d.vertexPositions[3 * j + 2]);
            EXPECT_EQ(low(r[2].value), 1.0f);
            EXPECT_EQ(high(r[3].value), d.vertexScreenPositions[j].x);
            EXPECT_EQ(low(r[3].value), d.vertexScreenPositions[j].y);
            EXPECT_EQ(high(r[4].value), d.vertexScreenPositions[j].z);
            // The native w comes from the transformed position, because the screen position has
            // already been divided and holds 1 there.
            EXPECT_EQ(low(r[4].value), d.vertexTransformedPositions[j].w);

            // The rebuilt position uses the plain matrices and the unmoved vertex in each case,
            // whatever the flags and the weight are.
            const glm::vec4 rebuilt =
                screenOf(&d.vertexPositions[3 * j], d.worldTransforms[g], d.viewProjTransforms[h], d.rspViewports[h]);
            float moved[3];
            for (int a = 0; a < 3; ++a) {
                // At weight 0.3 the vertex goes back by 0.7 of its delta, and at weight 1 it stays
                // where the game put it.
                moved[a] = d.vertexPositions[3 * j + a] -
                           (c.deltas ? d.vertexVelocities[3 * j + a] * (1.0f - c.weight) : 0.0f);
            }
            // Each flag chooses its own matrix, but the viewport is the same one as for the
            // rebuilt position, as there is no interpolated form of it.
            const glm::vec4 rendered =
                screenOf(moved, c.transforms ? d.interpolatedWorldTransforms[g] : d.worldTransforms[g],
                         c.projections ? d.curViewProjTransforms[h] : d.viewProjTransforms[h], d.rspViewports[h]);
            expectClose(high(r[5].value), rebuilt.x, "rebuilt x");
            expectClose(low(r[5].value), rebuilt.y, "rebuilt y");
            expectClose(high(r[6].value), rebuilt.z, "rebuilt z");
            expectClose(low(r[6].value), rebuilt.w, "rebuilt w");
            expectClose(high(r[7].value), rendered.x, "rendered x");
            expectClose(low(r[7].value), rendered.y, "rendered y");
            expectClose(high(r[8].value), rendered.z, "rendered z");
            expectClose(low(r[8].value), rendered.w, "rendered w");
            // No override is set in these cases, so the flag bits above the matched bit must be
            // zero too.
            EXPECT_EQ(r[9].value, g == 1 ? 1u : 0u) << "transform 1 of workload index 2 is matched";
        }
    }
}

} // namespace
} // namespace XELU
