/*
 * Turns environment settings into a ready ProfilerState, or leaves the profiler off. startUp
 * checks the mode and output path, records the clock anchors, claims the output names, reads the
 * numbers, allocates the storage the mode needs and publishes a startup document; only then does
 * it set the configured flag. The order matters, since later steps use or override what earlier
 * ones stored. A failing step goes through stop, whose cleared output path also makes finishing
 * refuse the state. Settings arrive through a lookup function, so the parsing does not depend on
 * the real environment.
 */
#include "xelu/profiler/profiler_startup.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/exclusive_file.hpp"
#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace XELU {
namespace ProfilerDetail {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1'048'576;
constexpr double DefaultBudgetMs = 16.667;
// Most microseconds that still fit 64 bits once turned into nanoseconds.
constexpr std::uint64_t MaximumMicroseconds = 18'446'744'073'709'551;
constexpr std::size_t MaximumSessionIdBytes = 128;

// Accepts ASCII digits only, so a sign, a space or a unit makes the text invalid. Null, empty,
// malformed and overflowing text all give nullopt, which lets the callers treat them as unset.
std::optional<std::uint64_t> digitsValue(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        // Tests before multiplying, since the product itself would wrap. With 1844674407370955161
        // read so far, a next digit of 5 reaches exactly the 64-bit maximum and passes, while 6
        // lowers the bound by one and is rejected.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t clamped(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
    return std::clamp(value, low, high);
}

bool setAndNotEmpty(const char* value) { return value != nullptr && *value != '\0'; }

// A decimal floating-point number that takes the whole text, finite and
// above 0; else the default. Then clamped to [0.001, 1000].
double frameBudget(const EnvironmentLookup& environment) {
    double budget = DefaultBudgetMs;
    if (const char* text = environment("XELU_PROFILE_BUDGET_MS"); setAndNotEmpty(text)) {
        double value = 0;
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, value, std::chars_format::general);
        // Comparing stop with end rejects trailing text such as "16.6ms". from_chars also accepts
        // "inf" and "nan", hence the finite test.
        if (error == std::errc() && stop == end && std::isfinite(value) && value > 0) {
            budget = value;
        }
    }
    return std::clamp(budget, 0.001, 1000.0);
}

// 1.5 frame budgets in nanoseconds, saturating.
std::uint64_t slowDurationFor(double budgetMs) {
    // A budget of 16.667 ms gives 25,000,500 ns. The bound is 2 to the 64th, because converting a
    // double at or above it to a 64-bit integer is undefined; the negated comparison sends a NaN
    // to the maximum as well.
    const double nanoseconds = 1.5 * budgetMs * 1'000'000.0;
    if (!(nanoseconds < 18446744073709551616.0)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(nanoseconds);
}

// Field 22 of "/proc/self/stat" (the process start in clock ticks since
// boot): the 20th token after the last ")". Empty when not found.
std::string processStartTicks() {
    std::FILE* file = std::fopen("/proc/self/stat", "re");
    if (file == nullptr) {
        return {};
    }
    char line[4096];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return {};
    }
    const std::string_view text(line);
    // The command name stands in parentheses and may itself hold spaces or a ")", so counting
    // starts after the last one. The first token there is field 3, which makes token 20 field 22.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return {};
    }
    std::string_view rest = text.substr(close + 1);
    int token = 0;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        // At the end of the text the search returns npos, which the minimum turns into the rest of
        // the line.
        const std::size_t length = std::min(rest.find_first_of(" \t\n"), rest.size());
        if (++token == 20) {
            return std::string(rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }
    return {};
}

const char* word(bool value) { return value ? "true" : "false"; }

// Builds the JSON by hand without escaping, which works because the inserted values are numbers,
// true or false, and fixed mode words. Durations are kept in nanoseconds and divided by 1000 for
// the microsecond members. It describes the settings in force, so it has to run after
// allocateStorage has applied the mode's overrides.
std::string observationPolicy(const ProfilerState& state, bool geometryRequested, std::uint64_t geometryWindow,
                              bool hostObservation, bool externalDisplay) {
    const char* mode = state.mode == CaptureMode::Detailed ? "detailed" : state.gpuInstrumentation ? "gpu" : "passive";
    std::string policy = R"({"schema":"z64uzivuruz-observation-v1",)"
                         R"("duration_selection":"per_producer_event_random_stratum_v1","capture_mode":")";
    policy += mode;
    policy += "\",\"duration_sample_interval\":" + std::to_string(state.durationSampleInterval);
    policy += ",\"counter_sample_interval\":" + std::to_string(state.counterSampleInterval);
    policy += ",\"fast_duration_filter_us\":" + std::to_string(state.minimumDuration / 1000);
    policy += ",\"slow_duration_us\":" + std::to_string(state.slowDuration / 1000);
    policy += std::string(",\"low_overhead\":") + word(state.lowOverhead);
    policy += ",\"low_overhead_min_duration_us\":" + std::to_string(state.lowOverheadMinimumDuration / 1000);
    policy += std::string(",\"gpu_instrumentation_requested\":") + word(state.gpuInstrumentation);
    policy += ",\"gpu_frame_sample_interval\":" + std::to_string(state.gpuFrameSampleInterval);
    policy += std::string(",\"keep_draw_events\":") + word(state.keepDrawEvents);
    policy += std::string(",\"geometry_requested\":") + word(geometryRequested);
    policy += ",\"geometry_group_window_initial\":" + std::to_string(geometryWindow);
    policy += R"(,"geometry_group_admission":"bounded_transaction_v1")";
    policy += std::string(",\"host_observation_requested\":") + word(hostObservation);
    policy += std::string(",\"external_display_requested\":") + word(externalDisplay);
    policy += '}';
    return policy;
}

// The detailed mode's storage: the detailed ring, the retained pool and the
// thread buffers with their stream rings. False (everything freed) when any
// of it cannot be had.
bool allocateDetailedStorage(ProfilerState& state) {
    try {
        state.detailedRing = std::make_unique<RecorderStorage::Ring>(state.eventCapacity);
        // Rounds up to whole chunks: if a chunk held 1000 events, a maximum of 1001 would give
        // 2000 slots.
        state.retainedPoolSlots =
            (state.maximumEvents + RetainedChunkEvents - 1) / RetainedChunkEvents * RetainedChunkEvents;
        // Zero memory the kernel maps as the pool is claimed.
        state.retainedPool = static_cast<Event*>(std::calloc(state.retainedPoolSlots, sizeof(Event)));
        // calloc reports failure by returning null; throwing here sends it through the same
        // cleanup as a failed new.
        if (state.retainedPool == nullptr) {
            throw std::bad_alloc();
        }
        state.threadBuffers.reserve(state.maximumThreads);
        // Deals the stream budget out in turn. Each buffer gets the full stream capacity while the
        // budget lasts, and the last may get a smaller ring if at least MinimumStreamSlots still
        // fit. A budget for two and a half rings thus gives two full buffers and one half-sized,
        // so there can be fewer buffers than maximumThreads.
        std::uint64_t left = state.streamBytes;
        while (state.threadBuffers.size() < state.maximumThreads && left / sizeof(Event) >= MinimumStreamSlots) {
            const std::uint64_t slots = std::min<std::uint64_t>(state.streamCapacity, left / sizeof(Event));
            // Buffers are numbered from 1, in the order they are made.
            state.threadBuffers.push_back(std::make_unique<ThreadBuffer>(
                static_cast<std::uint32_t>(state.threadBuffers.size() + 1), state.maximumEvents, slots));
            left -= slots * sizeof(Event);
        }
        state.streamBytesUsed = state.streamBytes - left;
        return true;
    } catch (const std::bad_alloc&) {
        // Works from whichever point the allocation failed: freeing a null pool and resetting an
        // empty ring do nothing. Pointer and counts are cleared too, so the state does not refer
        // to freed memory.
        state.threadBuffers.clear();
        state.threadBuffers.shrink_to_fit();
        std::free(state.retainedPool);
        state.retainedPool = nullptr;
        state.retainedPoolSlots = 0;
        state.detailedRing.reset();
        state.streamBytesUsed = 0;
        return false;
    }
}

// "<output>.startup.json": written under "<output>.startup.json.tmp" (made
// exclusively) through a hashing output, then moved into place. Fills the
// state's startup digest on success.
bool publishStartupDocument(ProfilerState& state) {
    // Reads the metadata without locking; the caller must hold metadataMutex.
    const fs::path document = state.outputPath.string() + ".startup.json";
    const fs::path temporary = document.string() + ".tmp";
    try {
        jorvo::files::ExclusiveFile file(temporary);
        HashingOutput hashing(&file);
        std::ostream out(&hashing);
        out << R"({"schema":"z64uzivuruz-startup-v1","metadata":{)";
        bool first = true;
        for (const auto& [key, value] : state.metadata) {
            out << (first ? "\"" : ",\"") << jsonEscape(key) << "\":\"" << jsonEscape(value) << '"';
            first = false;
        }
        out << "}}\n";
        // Pushes the buffered text through the hashing output before the file closes and the
        // digest is taken. Stream errors show up as state bits, not exceptions, so they are tested
        // explicitly.
        out.flush();
        const bool streamed = !out.fail() && !out.bad();
        if (!file.close() || !streamed) {
            return false;
        }
        jorvo::files::publish_prepared_file(temporary, document);
        // Set only once the document is in place, so a failed publication leaves no digest behind.
        // Size and hash cover the bytes as streamed, including the final newline.
        state.startupDigest = {hashing.bytes(), hashing.hash().hex(), true};
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Stops a start-up: the profiler stays off.
bool stop(ProfilerState& state) {
    state.outputPath.clear();
    return false;
}

// Matches the %llu conversions in announce, as std::uint64_t is unsigned long on some platforms.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

} // namespace

// A value of 0 counts as unset and gives the fallback, unlike in parseNonNegativeInteger, where 0
// is a setting of its own.
std::uint64_t parsePositiveInteger(const EnvironmentLookup& environment, const char* name, std::uint64_t fallback) {
    const std::optional<std::uint64_t> value = digitsValue(environment(name));
    return value && *value != 0 ? *value : fallback;
}

std::uint64_t parseNonNegativeInteger(const EnvironmentLookup& environment, const char* name, std::uint64_t fallback) {
    return digitsValue(environment(name)).value_or(fallback);
}

// Only the first character decides: "1", "yes" and even "false" are true, while "0" and "01" are
// false, as is an unset or empty variable.
bool truthy(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return setAndNotEmpty(value) && value[0] != '0';
}

void ensureParentDirectory(const fs::path& path) {
    if (path.has_parent_path()) {
        // The error is dropped here because a folder that could not be made shows up when the file
        // inside it is created.
        std::error_code ignored;
        fs::create_directories(path.parent_path(), ignored);
    }
}

bool intervalInstrumentationSetting(const EnvironmentLookup& environment) {
    // Unset or malformed text becomes 0, which lies below the range and so means off. Values
    // outside the range are refused, not clamped: 29 is off and 30 is on.
    const std::uint64_t interval = parseNonNegativeInteger(environment, "XELU_PROFILE_INTERVAL", 0);
    return interval >= 30 && interval <= 1'000'000;
}

namespace {

// Takes metadataMutex itself, so it must not be called with that lock held. A repeated key
// replaces the earlier value.
void recordMetadata(ProfilerState& state, const char* key, std::string value) {
    std::lock_guard lock(state.metadataMutex);
    state.metadata[key] = std::move(value);
}

const char* const MemoryUnavailable =
    "XELU_PROFILE capture_memory_unavailable=1; reduce the explicit capture storage budgets\n";

// The recorder's identity and the anchors of its clocks; the process's
// start ticks, which the session id also uses.
std::string recordIdentity(ProfilerState& state) {
    recordMetadata(state, "recorder_revision", RecorderRevision);
    recordMetadata(state, "terminal_integrity", "sha256-stream-v1");
    recordMetadata(state, "record_identity", "producer_thread_sequence_v1");
    recordMetadata(state, "process_id", std::to_string(state.processId));
    recordMetadata(state, "steady_origin_ns", std::to_string(state.steadyOrigin));
    recordMetadata(state, "native_clock", "CLOCK_MONOTONIC");
    const std::string startTicks = processStartTicks();
    recordMetadata(state, "process_start_ticks", startTicks);
    // The wall clock is read between two steady reads, so the distance between them bounds the
    // error of pairing the two clocks. If the reads fall 1000 and 1200 ns after the origin, the
    // relative anchor is 1000 and the uncertainty 200.
    const std::uint64_t before = steadyNanoseconds();
    const auto utc =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::uint64_t after = steadyNanoseconds();
    recordMetadata(state, "utc_anchor_ns", std::to_string(utc.count()));
    recordMetadata(state, "relative_anchor_ns", std::to_string(before - state.steadyOrigin));
    recordMetadata(state, "anchor_uncertainty_ns", std::to_string(after - before));
    return startTicks;
}

// The derived paths and the claims on every output; false, with its line
// written, when one is taken.
bool claimOutputs(ProfilerState& state, const EnvironmentLookup& environment, const char* output) {
    // Suffixes go onto the text of the output path.
    const std::string outputText = state.outputPath.string();
    const char* summary = environment("XELU_PROFILE_SUMMARY");
    state.summaryPath = setAndNotEmpty(summary) ? fs::path(summary) : fs::path(outputText + ".summary.json");
    state.journalPath = outputText + ".journal.jsonl";
    state.livePath = outputText + ".live.json";

    ensureParentDirectory(state.outputPath);
    std::error_code error;
    const auto regularFile = [&](const fs::path& path) { return fs::is_regular_file(path, error); };
    // Looks at the link itself, so even a dangling link at this name counts as an existing
    // document.
    const bool startupExists =
        fs::symlink_status(outputText + ".startup.json", error).type() != fs::file_type::not_found;
    // The owner folder is made last, only when the tests before it have passed. create_directory
    // returns false for a folder that already exists, so of two processes racing for one output
    // only one gets the claim. A summary path equal to the output is refused because the two would
    // overwrite each other.
    if (regularFile(state.outputPath) || startupExists || regularFile(state.journalPath) ||
        regularFile(state.summaryPath) || state.summaryPath == state.outputPath ||
        !fs::create_directory(outputText + ".owner", error)) {
        std::fprintf(stderr, "XELU_PROFILE capture_path_unavailable=1 output=%s\n", output);
        return false;
    }
    ensureParentDirectory(state.summaryPath);
    // The summary may be set to a path elsewhere, even one that captures with different outputs
    // share, so it needs a claim of its own.
    if (!fs::create_directory(state.summaryPath.string() + ".owner", error)) {
        std::fputs("XELU_PROFILE summary_path_reserved=1\n", stderr);
        return false;
    }
    return true;
}

// The numeric settings, each clamped to its range; the GPU sampling
// interval of a passive capture, which the mode applies.
std::uint64_t readNumericSettings(ProfilerState& state, const EnvironmentLookup& environment) {
    const auto positive = [&](const char* name, std::uint64_t fallback) {
        return parsePositiveInteger(environment, name, fallback);
    };
    const auto nonNegative = [&](const char* name, std::uint64_t fallback) {
        return parseNonNegativeInteger(environment, name, fallback);
    };
    // This interval has a floor but no ceiling, unlike the journal interval below, where 10
    // becomes 25 and 9000 becomes 5000.
    state.liveCheckpointIntervalMs =
        std::max<std::uint64_t>(positive("XELU_PROFILE_CHECKPOINT_INTERVAL_MS", 5000), 1000);
    state.journalIntervalMs = clamped(positive("XELU_PROFILE_JOURNAL_INTERVAL_MS", 250), 25, 5000);
    state.frameBudgetMs = frameBudget(environment);
    state.maximumEvents = clamped(positive("XELU_PROFILE_MAX_EVENTS", 1'000'000), 1000, 4'194'304);
    state.journalDiskBudget = clamped(positive("XELU_PROFILE_DISK_BYTES", 256 * MiB), 4096, 17'179'869'184);
    recordMetadata(state, "journal_disk_budget_bytes", std::to_string(state.journalDiskBudget));
    state.snapshotByteBudget = clamped(positive("XELU_PROFILE_SNAPSHOT_BYTES", 256 * MiB), 4096, 4'294'967'296);
    state.maximumIncidentSnapshots = clamped(positive("XELU_PROFILE_MAX_INCIDENTS", 16), 1, 64);
    recordMetadata(state, "maximum_incident_snapshots", std::to_string(state.maximumIncidentSnapshots));
    state.streamBytes = clamped(positive("XELU_PROFILE_STREAM_BYTES", 128 * MiB), 11'776, 1'073'741'824);
    state.streamCapacity = clamped(positive("XELU_PROFILE_STREAM_CAPACITY", 32'768), 64, 262'144);
    state.maximumThreads = clamped(positive("XELU_PROFILE_MAX_THREADS", 128), 2, ThreadNameEntries);
    state.warmupFrames = nonNegative("XELU_PROFILE_WARMUP_FRAMES", 120);
    state.cooldownFrames = nonNegative("XELU_PROFILE_COOLDOWN_FRAMES", 30);
    // Capped before the multiplication so that the nanosecond value cannot wrap; the default 250
    // becomes 250,000 ns.
    state.minimumDuration = std::min(nonNegative("XELU_PROFILE_MIN_DURATION_US", 250), MaximumMicroseconds) * 1000;
    // Derived from the frame budget, so it has to follow the line that reads it.
    state.slowDuration = slowDurationFor(state.frameBudgetMs);
    state.durationSampleInterval = positive("XELU_PROFILE_DURATION_INTERVAL", 16);
    state.counterSampleInterval = positive("XELU_PROFILE_COUNTER_INTERVAL", 16);
    state.lowOverheadMinimumDuration =
        std::min(nonNegative("XELU_PROFILE_LOW_OVERHEAD_MIN_DURATION_US", 500), MaximumMicroseconds) * 1000;
    state.lowOverhead = truthy(environment, "XELU_PROFILE_LOW_OVERHEAD");
    // The default depends on lowOverhead, which must be read first: every 8th frame with it, every
    // frame without.
    state.gpuFrameSampleInterval = positive("XELU_PROFILE_GPU_FRAME_INTERVAL", state.lowOverhead ? 8 : 1);
    state.keepDrawEvents = truthy(environment, "XELU_PROFILE_KEEP_DRAW_EVENTS");
    // Returned instead of stored, because a detailed capture keeps the frame interval read above
    // and only the other modes replace it. The cap is the largest 32-bit value.
    const std::uint64_t gpuInterval = std::min<std::uint64_t>(positive("XELU_PROFILE_GPU_INTERVAL", 64), 4'294'967'295);
    state.eventCapacity = clamped(positive("XELU_PROFILE_EVENT_CAPACITY", 262'144), 1024, 4'194'304);
    return gpuInterval;
}

// The capture mode and its storage; false, with its line written, when the
// storage cannot be had.
bool allocateStorage(ProfilerState& state, bool detailed, bool gpuRequested, std::uint64_t gpuInterval) {
    if (detailed) {
        state.mode = CaptureMode::Detailed;
        state.gpuInstrumentation = gpuRequested;
        if (!allocateDetailedStorage(state)) {
            std::fputs(MemoryUnavailable, stderr);
            return false;
        }
        recordMetadata(state, "detailed_storage_owner", "capture_initialization");
        // Reports the pool after rounding to whole chunks, so it can exceed maximumEvents times
        // the event size.
        recordMetadata(state, "retained_storage_bytes", std::to_string(state.retainedPoolSlots * sizeof(Event)));
    } else {
        state.mode = gpuRequested ? CaptureMode::Gpu : CaptureMode::Passive;
        state.gpuInstrumentation = gpuRequested;
        state.gpuFrameSampleInterval = gpuInterval;
        // In these modes the ring is the only event store, so its requested capacity replaces the
        // configured maximum, and the storage report divides by this value to get the bytes per
        // event.
        state.maximumEvents = state.eventCapacity;
        try {
            state.passiveRing = std::make_unique<RecorderStorage::Ring>(state.eventCapacity);
        } catch (const std::bad_alloc&) {
            std::fputs(MemoryUnavailable, stderr);
            return false;
        }
        // Overrides whatever the environment set: no minimum duration, and sampling intervals of
        // 1. readNumericSettings must have run before, or it would put its own values back.
        state.minimumDuration = 0;
        state.durationSampleInterval = 1;
        state.counterSampleInterval = 1;
    }
    try {
        // Needed in both branches, so it is allocated once the mode's own storage exists.
        state.aggregates = std::make_unique<RecorderStorage::Aggregates>();
    } catch (const std::bad_alloc&) {
        std::fputs(MemoryUnavailable, stderr);
        return false;
    }
    return true;
}

// The attachments' bound and the geometry group window, which it returns.
std::uint64_t configureAttachments(ProfilerState& state, const EnvironmentLookup& environment) {
    std::uint64_t geometryWindow = 0;
    {
        std::lock_guard lock(state.attachments.mutex);
        state.attachments.maximumBytes =
            clamped(parsePositiveInteger(environment, "XELU_PROFILE_ATTACHMENT_BYTES", 256 * MiB), 4096, 4'294'967'296);
        // When geometry is armed the window stays 0, so no captures are available at the start.
        // Otherwise it opens with 1 to 256 captures, which also fits the signed 32-bit counter
        // below.
        if (!truthy(environment, "XELU_PROFILE_GEOMETRY_ARMED")) {
            geometryWindow = clamped(parsePositiveInteger(environment, "XELU_PROFILE_GEOMETRY_CAPTURES", 16), 1, 256);
        }
        state.attachments.windowCapturesRemaining.store(static_cast<std::int32_t>(geometryWindow),
                                                        std::memory_order_relaxed);
    }
    recordMetadata(state, "attachment_group_api", "bounded_geometry_transaction_v1");
    return geometryWindow;
}

// The session, the budget and the observation policy.
void recordSession(ProfilerState& state, const EnvironmentLookup& environment, const std::string& startTicks,
                   bool geometryRequested, std::uint64_t geometryWindow) {
    // Joins process id, start ticks and steady origin with colons. The start ticks tell apart two
    // processes that were given the same id at different times.
    std::string session = std::to_string(state.processId) + ":" + startTicks + ":" + std::to_string(state.steadyOrigin);
    // A given id replaces the built one only if it is not empty, has at most 128 bytes and is
    // valid UTF-8; otherwise it is ignored without a message.
    if (const char* given = environment("XELU_PROFILE_SESSION_ID");
        setAndNotEmpty(given) && std::strlen(given) <= MaximumSessionIdBytes && validUTF8(given, false)) {
        session = given;
    }
    recordMetadata(state, "session_id", session);
    char budget[64];
    // %f writes six decimals, so 16.667 is recorded as "16.667000". The budget is at most 1000,
    // which fits the buffer easily.
    std::snprintf(budget, sizeof budget, "%f", state.frameBudgetMs);
    recordMetadata(state, "requested_budget_ms", budget);
    // Kept in the state because startObservers reads it later to decide on the host thread.
    state.hostObservationRequested = truthy(environment, "XELU_PROFILE_HOST_OBSERVATION");
    recordMetadata(state, "observation_policy",
                   observationPolicy(state, geometryRequested, geometryWindow, state.hostObservationRequested,
                                     truthy(environment, "XELU_PROFILE_EXTERNAL_DISPLAY_OBSERVATION")));
    // An upper bound, as if each permitted thread had a full set of sampler slots; the other modes
    // report 0.
    recordMetadata(state, "duration_sampler_maximum_bytes",
                   std::to_string(state.mode == CaptureMode::Detailed
                                      ? state.maximumThreads * DurationSamplerSlots * sizeof(DurationSamplerSlot)
                                      : 0));
}

void announce(const ProfilerState& state) {
    std::fprintf(stderr,
                 "XELU_PROFILE enabled=1 mode=%s output=%s summary=%s journal=%s budget_ms=%.3f max_events=%llu "
                 "warmup_frames=%llu cooldown_frames=%llu min_duration_us=%llu slow_duration_us=%llu "
                 "duration_interval=%llu counter_interval=%llu low_overhead_min_duration_us=%llu "
                 "gpu_instrumentation=%d journal_interval_ms=%llu checkpoint_interval_ms=%llu\n",
                 captureModeName(state.mode), state.outputPath.c_str(), state.summaryPath.c_str(),
                 state.journalPath.c_str(), state.frameBudgetMs, ull(state.maximumEvents), ull(state.warmupFrames),
                 ull(state.cooldownFrames), ull(state.minimumDuration / 1000), ull(state.slowDuration / 1000),
                 ull(state.durationSampleInterval), ull(state.counterSampleInterval),
                 ull(state.lowOverheadMinimumDuration / 1000), state.gpuInstrumentation ? 1 : 0,
                 ull(state.journalIntervalMs), ull(state.liveCheckpointIntervalMs));
    std::fflush(stderr);
}

} // namespace

bool startUp(ProfilerState& state, const EnvironmentLookup& environment) {
    // The mode.
    const char* modeText = environment("XELU_PROFILE_MODE");
    const std::string_view mode = modeText != nullptr ? modeText : "";
    // An unset mode is allowed and settled further down, but a variable set to an empty string
    // matches none of the names and is an error.
    if (modeText != nullptr && mode != "passive" && mode != "gpu" && mode != "detailed") {
        std::fputs("XELU_PROFILE error=invalid_mode\n", stderr);
        return stop(state);
    }

    // The output.
    const char* output = environment("XELU_PROFILE_OUTPUT");
    // Without an output path the profiler stays off silently; this is the ordinary case of a run
    // that is not profiled.
    if (!setAndNotEmpty(output)) {
        return stop(state);
    }
    state.outputPath = output;
    if (!validUTF8(state.outputPath.native(), true)) {
        std::fputs("XELU_PROFILE invalid_output_path_encoding=1\n", stderr);
        return stop(state);
    }
    if (const char* control = environment("XELU_PROFILE_CONTROL"); setAndNotEmpty(control)) {
        state.controlFolder = control;
    }
    // An armed start is configured but not yet capturing.
    state.capturing.store(!truthy(environment, "XELU_PROFILE_ARMED"), std::memory_order_relaxed);
    // Milliseconds to nanoseconds, capped first: the default 500 becomes 500,000,000, and the cap
    // keeps the delay within 10 seconds. The trigger threshold below is given in microseconds and
    // is capped at 10 seconds too.
    state.postTriggerDelay =
        std::min<std::uint64_t>(parseNonNegativeInteger(environment, "XELU_PROFILE_POST_MS", 500), 10'000) * 1'000'000;
    state.triggerThreshold =
        std::min<std::uint64_t>(parseNonNegativeInteger(environment, "XELU_PROFILE_TRIGGER_US", 0), 10'000'000) * 1000;

    const std::string startTicks = recordIdentity(state);
    if (!claimOutputs(state, environment, output)) {
        return stop(state);
    }
    const std::uint64_t gpuInterval = readNumericSettings(state, environment);

    const bool gpuRequested =
        truthy(environment, "XELU_PROFILE_GPU") || truthy(environment, "XELU_PROFILE_DRAW_DETAIL") || mode == "gpu";
    const bool geometryRequested = truthy(environment, "XELU_PROFILE_GEOMETRY");
    // Three ways lead to detailed mode. With no mode set, the mere presence of the low-overhead
    // variable is enough, even as "0". A geometry request wins over an explicit "passive" or
    // "gpu".
    const bool detailed = mode == "detailed" ||
                          (modeText == nullptr && environment("XELU_PROFILE_LOW_OVERHEAD") != nullptr) ||
                          geometryRequested;
    if (!allocateStorage(state, detailed, gpuRequested, gpuInterval)) {
        return stop(state);
    }
    const std::uint64_t geometryWindow = configureAttachments(state, environment);
    recordSession(state, environment, startTicks, geometryRequested, geometryWindow);

    // The startup document, then on.
    bool published;
    {
        // Held for the whole write, since publishStartupDocument walks the metadata map. Entries
        // recorded later, such as the journal path from startObservers, are not in this document.
        std::lock_guard lock(state.metadataMutex);
        published = publishStartupDocument(state);
    }
    if (!published) {
        std::fputs("XELU_PROFILE startup_metadata_publication_failed=1\n", stderr);
        return stop(state);
    }
    // Set last, so whoever sees the flag also sees the finished settings and storage.
    // startObservers does nothing until then.
    state.configured.store(true, std::memory_order_seq_cst);
    announce(state);
    return true;
}

} // namespace ProfilerDetail

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)
bool PerformanceProfiler::intervalInstrumentationEnabled() {
    // Evaluated once, on the first call, with initialization that is thread-safe by the language;
    // later changes to the environment have no effect.
    static const bool enabled = ProfilerDetail::intervalInstrumentationSetting(
        [](const char* name) -> const char* { return std::getenv(name); });
    return enabled;
}
#endif

} // namespace XELU
