#pragma once

// Small helpers shared by the profiler's report writers (trace, journal,
// snapshots, summary, completion receipt).

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace XELU {

// A stream buffer that passes only whole records (everything up to and
// including a line feed, at most 1 MiB) to its target (not owned), each in
// one call, and stops at a byte budget: a record that does not fit is
// refused and the stream on it goes bad, so the target always ends after a
// whole record and never holds more than the budget. An unfinished record
// is never passed on; destroying the buffer discards it.
class RecordLimitedOutput : public std::streambuf {
public:
    static constexpr std::size_t MaximumRecordBytes = 1'048'576;

    // `reserve`: room made up front for the unfinished record.
    RecordLimitedOutput(std::streambuf* target, std::uint64_t budget, std::size_t reserve = 0);

    // Bytes it may still pass on.
    std::uint64_t remaining() const noexcept { return remaining_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool passRecord();

    std::streambuf* target_;
    std::uint64_t remaining_;
    std::string pending_;
};

// The JSON string body of the bytes (without the quotes): \b \t \n \f \r \"
// and \\, other bytes below 0x20 as \u00XX; every other byte unchanged.
std::string jsonEscape(std::string_view text);

// Appends the value's decimal digits.
void appendTraceInteger(std::string& out, std::uint64_t value);

// Retained "GPU.Draw." events the trace leaves out: 0 with a passive ring or
// when draw events are kept.
std::uint64_t omittedTraceEvents(const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers);

// Linear interpolation between the closest ranks of the sorted values at
// `fraction` (0: minimum, 1: maximum); 0 for no values.
double percentile(std::vector<double> values, double fraction);

// The members every report shares ("xelu_event_vocabulary_revision" to
// "interpolation_batch_counters"), each on a line of its own that begins
// with two blanks and ends with a comma and a line feed.
std::ostream& writeSharedContext(std::ostream& out, const ProfilerState& state);

// One phase of the finishing pass in the completion record.
struct PhaseTiming {
    std::string_view name; // written as it is
    std::uint64_t wallStart;
    std::uint64_t wallEnd;
    std::uint64_t cpuStart; // 0: the CPU time could not be read
    std::uint64_t cpuEnd;
};

// {"name":"...","wall_ns":N,"caller_cpu_ns":N or null}
void writePhaseTiming(std::ostream& out, const PhaseTiming& phase);

// "member":{"bytes":N,"sha256":"...","written":true|false}
void writeOutputDigest(std::ostream& out, std::string_view member, const ProfilerDetail::ContentDigest& digest);

} // namespace XELU
