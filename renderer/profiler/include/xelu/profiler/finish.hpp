#pragma once

// The end of profiling on a given state (PerformanceProfiler::finish is it
// on the process's state, with the real writers).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/summary_report.hpp"
#include "xelu/profiler/thread_buffer.hpp"
#include "xelu/profiler/trace_writer.hpp"

namespace XELU::ProfilerDetail {

using ReportWriter = std::function<bool(ProfilerState&, const std::vector<ThreadBuffer*>&, const std::filesystem::path&,
                                        ContentDigest&)>;

// The two report writers finishing calls (tests put failing ones in).
struct FinishWriters {
    ReportWriter summary = writeSummary;
    ReportWriter trace = [](ProfilerState& state, const std::vector<ThreadBuffer*>& buffers,
                            const std::filesystem::path& path,
                            ContentDigest& digest) { return writeTrace(state, buffers, path, digest); };
};

struct FinishOutcome {
    bool finished = false;     // this call did the work
    bool traceWritten = false; // published and sized
    bool summaryWritten = false;
    bool complete = false;
    bool contentVerified = false;
    bool receiptWritten = false;
    std::string journalDisposition;
};

// Stops everything, writes, publishes and verifies the reports, writes the
// receipt and prints the final line; once per state.
FinishOutcome finishState(ProfilerState& state, const FinishWriters& writers);

} // namespace XELU::ProfilerDetail
