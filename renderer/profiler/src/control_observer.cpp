// The control observer: numbered commands dropped into the control folder,
// claimed by renaming "command.txt" to "processing.txt", executed, and
// answered in "status.json", republished every tenth of a second.
#include "xelu/profiler/observers.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "observer_internal.hpp"
#include "recording_internal.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

namespace fs = std::filesystem;

// A command file of exactly 512 bytes is still accepted.
constexpr std::uintmax_t CommandByteLimit = 512;
constexpr std::uint32_t GeometryWindowLimit = 256;

// Reads the words of a command text one by one.
class CommandWords {
public:
    // Keeps a view, and the words it returns are views too, so the text must outlive both.
    explicit CommandWords(std::string_view text) : text_(text) {}

    // The next run of characters without white space; empty at the end.
    std::string_view word() {
        skipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && !space(text_[at_])) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // The next number: decimal digits only (a sign is no number), at most
    // `limit`. The digits are taken even when something else follows them.
    bool number(std::uint64_t& value, std::uint64_t limit) {
        skipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        // Without a digit the value is left as it was and the position stays at the offending
        // character, so a following word() returns that text.
        if (at_ == start) {
            return false;
        }
        // Digits too large for 64 bits fail through the error code instead of wrapping. From
        // "12abc" this takes 12, and the next word is "abc".
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
        return error == std::errc{} && value <= limit;
    }

private:
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void skipSpace() {
        while (at_ < text_.size() && space(text_[at_])) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

const char* word(bool value) { return value ? "true" : "false"; }

} // namespace

ControlObserver::ControlObserver(ProfilerState& state) : state_(state), folder_(state.controlFolder) {}

void ControlObserver::requestSnapshot() {
    // The generation is used up even when writing fails, so a number does not stand for two
    // attempts.
    const std::uint64_t generation = state_.snapshotGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    // Replaces the "ok" that execute() has set, so the status reports the outcome of the snapshot
    // itself.
    result_ = writeIncidentSnapshot(state_, generation) ? "snapshot_written" : "snapshot_failed";
}

void ControlObserver::execute() {
    const fs::path processing = folder_ / "processing.txt";
    // Checked before reading, so a huge file is not pulled into memory. If the size cannot be read
    // this throws, and cycle() turns that into a control failure.
    if (fs::file_size(processing) > CommandByteLimit) {
        result_ = "rejected_oversized_command";
        return;
    }
    std::ifstream in(processing, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "reading the claimed command");
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CommandWords words(text);
    std::uint64_t sequence = 0;
    const bool numbered = words.number(sequence, UINT64_MAX);
    const std::string_view command = numbered ? words.word() : std::string_view();
    // Numbers must rise strictly: after command 7, another 7 or a 5 is refused and 8 is accepted.
    // A refusal here leaves lastRequest_ unchanged.
    if (!numbered || command.empty() || sequence <= lastRequest_) {
        result_ = "rejected_stale_or_invalid_command";
        return;
    }
    // The number is consumed before the command is looked at, so an unknown or refused command
    // needs a new number to be tried again.
    lastRequest_ = sequence;
    result_ = "ok";
    // The state before this command; the geometry and mark branches depend on it.
    const bool capturing = state_.capturing.load(std::memory_order_acquire);
    const auto record = [&](const char* name, std::uint64_t argument0) {
        ProfilerDetail::recordInstantIn(state_, PerformanceCategory::Cpu, name, sequence, argument0, 0, true);
    };
    const auto setWindow = [&](std::int32_t count) {
        // The counter is atomic, but taking the mutex keeps the change from landing in the middle
        // of a section that holds it.
        std::lock_guard lock(state_.attachments.mutex);
        state_.attachments.windowCapturesRemaining.store(count, std::memory_order_relaxed);
    };
    if (command == "start") {
        // Set before `capturing` is released, so a thread that sees capturing with an acquire load
        // also sees the new window start. The instant follows once capturing is on.
        state_.captureWindowStart.store(ProfilerDetail::configured(state_) ? ProfilerDetail::profilerNanoseconds(state_)
                                                                           : 0,
                                        std::memory_order_relaxed);
        state_.capturing.store(true, std::memory_order_release);
        record("Recorder.CaptureStarted", 0);
    } else if (command == "stop") {
        // The reverse order of a start: the window is closed and the instant recorded while
        // capturing is still on, then capturing ends, and the snapshot comes last.
        setWindow(0);
        record("Recorder.CaptureStopped", 0);
        state_.capturing.store(false, std::memory_order_release);
        requestSnapshot();
    } else if (command == "capture-geometry") {
        std::uint64_t count = 0;
        // Accepts 1 to 256 and nothing after it: "capture-geometry 3" passes, while 0, 257 or "3
        // x" are refused. An invalid count is reported even when nothing is recording.
        if (!words.number(count, 0xFFFF'FFFFu) || count < 1 || count > GeometryWindowLimit || !words.word().empty()) {
            result_ = "rejected_invalid_capture_window";
        } else if (!capturing) {
            result_ = "rejected_not_recording";
        } else {
            setWindow(static_cast<std::int32_t>(count));
            record("Recorder.GeometryWindow", count);
        }
    } else if (command == "stop-geometry") {
        // Needs no recording: setting the remaining count to 0 also works while capture is off.
        setWindow(0);
        record("Recorder.GeometryWindow", 0);
    } else if (command == "mark") {
        if (!capturing) {
            result_ = "rejected_not_recording";
        } else {
            record("Recorder.Marker", 0);
            // Only sets the time; cycle() writes the snapshot once it has passed, so events after
            // the mark are included. A second mark before then moves the time on: with a delay of
            // 5 s, marks at 10 s and 12 s give one snapshot at about 17 s.
            state_.snapshotDeadline.exchange(ProfilerDetail::profilerNanoseconds(state_) + state_.postTriggerDelay,
                                             std::memory_order_relaxed);
        }
    } else if (command == "snapshot") {
        requestSnapshot();
    } else if (command != "status") {
        // "status" does nothing and keeps "ok", because cycle() publishes the status anyway.
        result_ = "rejected_unknown_command";
    }
}

std::string ControlObserver::statusLine() {
    std::vector<ThreadBuffer*> buffers;
    {
        // Held just for copying the pointers; the dropped events are counted further down without
        // it.
        std::lock_guard lock(state_.threadBuffersMutex);
        for (const auto& buffer : state_.threadBuffers) {
            buffers.push_back(buffer.get());
        }
    }
    const bool configured = ProfilerDetail::configured(state_);
    const bool capturing = state_.capturing.load(std::memory_order_acquire);
    const AttachmentWriter& attachments = state_.attachments;
    const RecorderStorage::Ring* ring = state_.passiveRing.get();
    std::string line = "{\"schema\":\"z64uzivuruz-control-v1\",\"pid\":" + std::to_string(state_.processId);
    line += ",\"capture\":\"" + jsonEscape(state_.outputPath.string()) + "\"";
    line += std::string(",\"recording\":") + word(capturing);
    line += std::string(",\"gpu_configured\":") + word(state_.gpuInstrumentation);
    // Configured instrumentation alone is not enough: the recorder must be configured and
    // capturing at the same moment.
    line += std::string(",\"gpu_active\":") + word(configured && capturing && state_.gpuInstrumentation);
    line += ",\"last_request\":" + std::to_string(lastRequest_);
    // Written without escaping, since the results assigned in this class are plain literals; a
    // result taken from the command text would need jsonEscape.
    line += ",\"result\":\"" + result_ + "\"";
    line += ",\"snapshot_generation\":" + std::to_string(state_.snapshotGeneration.load(std::memory_order_relaxed));
    // A reader can tell a live recorder by this value moving between two statuses; it is 0 while
    // the recorder is not configured.
    line += ",\"heartbeat_ns\":" + std::to_string(configured ? ProfilerDetail::profilerNanoseconds(state_) : 0);
    line += ",\"dropped\":" + std::to_string(droppedEventCount(state_, buffers));
    line += std::string(",\"host_sampler\":") + word(state_.hostSamplerStarted.load(std::memory_order_relaxed));
    line += ",\"invalid_events\":" + std::to_string(state_.rejectedEvents.load(std::memory_order_relaxed));
    // Without a passive ring, the three ring fields report 0 instead of being left out, so the set
    // of keys stays the same.
    line += ",\"ring_rejected\":" + std::to_string(ring != nullptr ? ring->lost() : 0);
    line += ",\"ring_submitted\":" + std::to_string(ring != nullptr ? ring->submitted() : 0);
    line += ",\"ring_capacity\":" + std::to_string(ring != nullptr ? state_.eventCapacity : 0);
    line += ",\"aggregate_storage_bytes\":" + std::to_string(sizeof(RecorderStorage::Aggregates));
    line += ",\"stream_high_water_per_thread\":" +
            std::to_string(state_.streamHighWaterMark.load(std::memory_order_relaxed));
    line += std::string(",\"journal_running\":") + word(state_.journalRunning.load(std::memory_order_acquire));
    line += std::string(",\"journal_healthy\":") + word(state_.journalHealthy.load(std::memory_order_acquire));
    line += std::string(",\"rolling_tail_available\":") + word(state_.detailedRing != nullptr);
    line +=
        ",\"journal_events_written\":" + std::to_string(state_.journalEventsWritten.load(std::memory_order_relaxed));
    line += ",\"snapshot_bytes\":" + std::to_string(state_.snapshotBytesUsed.load(std::memory_order_relaxed));
    line += ",\"attachment_rejected\":" + std::to_string(attachments.rejected.load(std::memory_order_relaxed));
    line += ",\"attachment_failed\":" + std::to_string(attachments.failed.load(std::memory_order_relaxed));
    line += ",\"attachment_group\":" + std::to_string(attachments.activeGroup.load(std::memory_order_relaxed));
    line += ",\"geometry_captures_remaining\":" +
            std::to_string(attachments.windowCapturesRemaining.load(std::memory_order_relaxed));
    line += ",\"attachment_groups_failed\":" + std::to_string(attachments.groupsFailed.load(std::memory_order_relaxed));
    line += ",\"attachment_written_bytes\":" + std::to_string(attachments.writtenBytes.load(std::memory_order_relaxed));
    line += "}\n";
    return line;
}

// One round: claim and run a waiting command, write a snapshot that has become due, then publish
// the status, which thus already shows this round's result.
void ControlObserver::cycle() {
    const fs::path command = folder_ / "command.txt";
    const fs::path processing = folder_ / "processing.txt";
    bool claimed = false;
    try {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as present too. An
        // existing "processing.txt" holds back new commands until it is gone.
        if (fs::exists(fs::symlink_status(command)) && !fs::exists(fs::symlink_status(processing))) {
            // The rename takes the command out of the sender's reach before it is read. A failed
            // rename leaves `claimed` false, and the next round tries again.
            fs::rename(command, processing, error);
            claimed = !error;
        }
        if (claimed) {
            execute();
            fs::remove(processing, error);
            // Cleared so that a failure further down, in the snapshot or the status, does not make
            // the handler remove the file a second time.
            claimed = false;
        }
        const std::uint64_t deadline = state_.snapshotDeadline.load(std::memory_order_relaxed);
        // A deadline of 0 means that no snapshot is pending.
        if (deadline != 0 && ProfilerDetail::configured(state_) &&
            ProfilerDetail::profilerNanoseconds(state_) >= deadline) {
            requestSnapshot();
            // Cleared whether the snapshot was written or reported as failed, so a failed one is
            // not repeated in each round.
            state_.snapshotDeadline.store(0, std::memory_order_relaxed);
        }
        if (!ProfilerDetail::publishTextFile(folder_ / "status.json", statusLine())) {
            throw std::system_error(std::make_error_code(std::errc::io_error), "publishing the status");
        }
    } catch (const std::exception&) {
        // The claimed command is finished anyway, so that it does not block
        // every later one; the next status says what happened.
        result_ = "control_io_failure";
        if (claimed) {
            // The error_code form does not throw for a file system error, which would otherwise
            // escape from this handler and end the observer's loop.
            std::error_code ignored;
            fs::remove(processing, ignored);
        }
    }
}

void ControlObserver::writeFinalStatus() {
    // Taken without the configured check that statusLine() makes, so the recorder must be
    // configured when the observer ends.
    const std::uint64_t heartbeat = ProfilerDetail::profilerNanoseconds(state_);
    const std::string line = "{\"schema\":\"z64uzivuruz-control-v1\",\"pid\":" + std::to_string(state_.processId) +
                             ",\"capture\":\"" + jsonEscape(state_.outputPath.string()) +
                             "\",\"recording\":false,\"last_request\":" + std::to_string(lastRequest_) +
                             ",\"result\":\"finalizing\",\"snapshot_generation\":" +
                             std::to_string(state_.snapshotGeneration.load(std::memory_order_relaxed)) +
                             ",\"heartbeat_ns\":" + std::to_string(heartbeat) + "}\n";
    // The result is ignored: this is the observer's last step and no later round could report a
    // failure.
    ProfilerDetail::publishTextFile(folder_ / "status.json", line);
}

void ControlObserver::run(ProfilerState& state) {
    ControlObserver observer(state);
    while (state.controlRunning.load(std::memory_order_acquire)) {
        observer.cycle();
        ProfilerDetail::observerPause(state, state.controlRunning, std::chrono::milliseconds(100));
    }
    // Replaces the last periodic status, which may still say that recording is on. Commands
    // dropped after the final round are not executed.
    observer.writeFinalStatus();
}

} // namespace XELU
