#pragma once

// The submission-integrity tracker's state: it watches the world's draw
// submissions ("Work.DrawCalls", "Work.Triangles",
// "Work.SpecializedPipelines.World" counters of one correlation, inside a
// "Host.Context.World") and latches when six in a row collapse against the
// largest healthy submission seen. Guarded as a whole by
// ProfilerState::submissionIntegrityMutex; updateSubmissionIntegrity
// (recorder.hpp) keeps it, the live checkpoint and the summary read it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace XELU {

// One world submission; -1 in a value: not seen yet.
struct SubmissionIntegritySample {
    std::uint64_t timestamp_ns = 0;
    std::uint64_t correlation_id = 0;
    double drawCalls = -1;
    double triangles = -1;
    double specializedPipelines = -1;
};

inline constexpr std::size_t SubmissionIntegrityPendingLimit = 4096;

struct SubmissionIntegrity {
    bool worldContextActive = false;
    std::uint64_t completedSubmissions = 0;
    bool collapseLatched = false;
    double largestDrawCalls = 0; // of healthy submissions
    double largestTriangles = 0;
    std::uint64_t onsetTimestamp = 0; // of the current collapse streak
    std::uint64_t collapsedSubmissions = 0;
    std::uint64_t streakLength = 0;
    SubmissionIntegritySample lastHealthy;
    SubmissionIntegritySample firstCollapsed; // of the current streak
    std::uint64_t latchedOnsetTimestamp = 0;
    SubmissionIntegritySample latchedLastHealthy;
    SubmissionIntegritySample latchedFirstCollapsed;
    std::array<SubmissionIntegritySample, SubmissionIntegrityPendingLimit> pending{};
    std::size_t pendingCount = 0;
};

} // namespace XELU
