#pragma once

// The summary report's writer, shared by the files that write its parts:
// summary_report.cpp writes the header and the intervals,
// summary_report_stages.cpp the interpolation and the stages.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "summary_detail.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_analysis.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"

namespace XELU::SummaryReport {

using namespace SummaryDetail;

constexpr std::size_t ListedSlowFrames = 20;
constexpr std::size_t ListedStages = 40;
constexpr std::size_t ListedProcesses = 8;
constexpr std::size_t ListedBackgroundStages = 12;

// One JSON object on one line: members joined by `separator`, each key
// followed by ":" (compact and spaced forms).
class Object {
public:
    explicit Object(std::ostream& out, const char* separator = ",") : out_(out), separator_(separator) { out_ << '{'; }
    ~Object() { out_ << '}'; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Starts a member; its value follows. `colon` is what comes after the key.
    std::ostream& key(std::string_view name, const char* colon = ":") {
        out_ << (first_ ? "" : separator_) << '"' << name << '"' << colon;
        first_ = false;
        return out_;
    }
    Object& number(std::string_view name, std::uint64_t value) {
        key(name) << value;
        return *this;
    }
    Object& number(std::string_view name, double value) {
        key(name) << value + 0.0; // never "-0.000"
        return *this;
    }
    Object& flag(std::string_view name, bool value) {
        key(name) << (value ? "true" : "false");
        return *this;
    }
    // Text written as it is: codes, words, sources.
    Object& word(std::string_view name, std::string_view value) {
        key(name) << '"' << value << '"';
        return *this;
    }
    // Names, metadata, identities.
    Object& text(std::string_view name, std::string_view value) {
        key(name) << '"' << jsonEscape(value) << '"';
        return *this;
    }
    Object& percentiles(const std::vector<double>& series) {
        return number("p50_ms", percentile(series, 0.5))
            .number("p95_ms", percentile(series, 0.95))
            .number("p99_ms", percentile(series, 0.99))
            .number("max_ms", percentile(series, 1));
    }

private:
    std::ostream& out_;
    const char* separator_;
    bool first_ = true;
};

// A one-line array: elements joined by ",".
class Array {
public:
    explicit Array(std::ostream& out) : out_(out) { out_ << '['; }
    ~Array() { out_ << ']'; }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    std::ostream& next() {
        out_ << (first_ ? "" : ",");
        first_ = false;
        return out_;
    }

private:
    std::ostream& out_;
    bool first_ = true;
};

// The whole-recording counts of the buffers.
struct EventCounts {
    std::uint64_t recorded = 0;
    std::uint64_t retained = 0;
    std::uint64_t streamedOnly = 0;
    std::uint64_t dropped = 0;
};

// Values the attachment writer and the checkpoint observer keep for the
// reports.
struct ObserverValues {
    std::uint64_t maximumBytes = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t writtenBytes = 0;
    std::uint64_t pendingHighWaterBytes = 0;
    std::uint64_t activeGroup = 0;
    std::int64_t windowCapturesRemaining = 0;
    std::uint64_t completed = 0;
    std::uint64_t rejected = 0;
    std::uint64_t failed = 0;
    std::uint64_t groupsCompleted = 0;
    std::uint64_t groupsFailed = 0;
    bool journalHealthy = false;
    std::uint64_t journalEventsWritten = 0;
    std::uint64_t journalFlushCount = 0;
    std::uint64_t checkpointGeneration = 0;
};

ObserverValues observerValues(const ProfilerState& state);

class SummaryWriter {
public:
    SummaryWriter(std::ostream& out, const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers,
                  const SummaryAnalysis& analysis, const SummaryDiagnosis& diagnosis);

    void write();

private:
    std::ostream& member(std::string_view key) { return out << "  \"" << key << "\": "; }
    void end() { out << ",\n"; }

    // A multi-line array: "[", one element a line, "  ]".
    template <typename Element>
    void lines(std::string_view key, std::size_t count, const Element& element) {
        member(key) << "[\n";
        for (std::size_t i = 0; i < count; ++i) {
            out << (i == 0 ? "    " : ",\n    ");
            element(i);
        }
        out << "\n  ]";
        end();
    }

    void writeHeader();
    void writeCapture();
    void writeVerdict();
    void writePresentationRegimes();
    void writeHostResources();
    void writeIntervals();
    void writeOutputCadence();
    void writeThreadsAndOwnership();
    void writeFifoPacing();
    void writeScanout();
    void writeCompletionAndWaits();
    void writeInterpolation();
    void writeStages();
    void writeStutters();
    void writeGpuStages();
    void writeCoverage();
    void writeRankings();
    void writeSlowScanout(const Event& stutter);
    void writeWholeSessionScopes();

    std::ostream& out;
    const ProfilerState& state;
    const std::vector<ThreadBuffer*>& buffers;
    const SummaryAnalysis& a;
    const SummaryDiagnosis& d;
    const ObserverValues observers;
    EventCounts counts;
    bool rolling = false;
    bool complete = false;
};

} // namespace XELU::SummaryReport
