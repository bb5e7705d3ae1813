/*
 * Shows the stages of a long job in a UI prompt and carries the user's cancel back to the working
 * thread. The worker calls report, pulse and check, while everything that touches the prompt is
 * queued for the UI. The two sides share three atomic flags, held by shared pointers because
 * queued actions can run after the Progress object is gone. A cancel only sets a flag; the job
 * stops when the worker next checks.
 */
#include "jorvo/local_aot/progress.hpp"

#include <cstdio>
#include <utility>

#include <kavrun/session.hpp>
#include <tolvakui/runtime/prompt.hpp>
#include <tolvakui/runtime/ui_queues.hpp>

namespace jorvo::local_aot {
namespace {

const std::string kHeader = "Preparing native game code";
const std::string kFirstText =
    "Preparing your validated ROM locally. This one-time step can take several minutes. No download is needed.";
const std::string kCancelLabel = "Cancel";
const std::string kCancellingHeader = "Cancelling native code setup";
const std::string kCancellingText =
    "Stopping the compiler and removing temporary files. The launcher will return when cleanup finishes.";

} // namespace

Progress::Progress() : Progress(Clock::now) {}

// The clock is a parameter, so a caller can supply its own time.
Progress::Progress(std::function<Clock::time_point()> now)
        : now_(std::move(now)), cancelled_(std::make_shared<std::atomic<bool>>(false)),
          finished_(std::make_shared<std::atomic<bool>>(false)), shown_(std::make_shared<std::atomic<bool>>(false)),
          created_(now_()) {
    tolvakui::queue_ui_action(
        [cancelled = cancelled_, finished = finished_, shown = shown_](const tolvakui::UiLock& lock) {
            // Work that ends before the UI runs this action shows no prompt.
            if (finished->load()) {
                return;
            }
            shown->store(true);
            // Pressing Cancel hides the prompt before this runs.
            auto on_cancel = tolvakui::answer_with_hold([cancelled, finished, shown](const tolvakui::UiLock& answer) {
                shown->store(false);
                if (finished->load()) {
                    return;
                }
                cancelled->store(true);
                // Set again because the notification takes the prompt's place, and the destructor
                // must close that as well.
                shown->store(true);
                tolvakui::open_notification_locked(answer, kCancellingHeader, kCancellingText);
            });
            tolvakui::open_info_prompt_locked(lock, kHeader, kFirstText, kCancelLabel, std::move(on_cancel),
                                              tolvakui::ButtonStyle::Secondary);
        });
}

Progress::~Progress() {
    finished_->store(true);
    tolvakui::queue_ui_action([shown = shown_](const tolvakui::UiLock& lock) {
        // The exchange closes the prompt only if this object still has one up, so a prompt opened
        // by other code is left alone.
        if (shown->exchange(false)) {
            tolvakui::close_prompt_locked(lock);
        }
    });
}

void Progress::check() const {
    if (cancelled_->load() || kavrun::shutdown_token().stop_requested()) {
        throw Cancelled();
    }
}

void Progress::pulse(bool force, bool check) {
    if (check) {
        this->check();
    }
    const auto now = now_();
    // Unforced refreshes need a full second between them: 999,999,999 ns is skipped, 1,000,000,000
    // ns goes through. The cancel check above runs even when the refresh is skipped.
    if (!force && now - last_refresh_ <= std::chrono::nanoseconds(999'999'999)) {
        return;
    }
    last_refresh_ = now;
    std::string text = stage_;
    // A total of zero means no count: "Compiling" with 3 of 12 reads "Compiling: 3 / 12", and with
    // 0 just "Compiling".
    if (total_ != 0) {
        text += ": " + std::to_string(completed_) + " / " + std::to_string(total_);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - created_).count() / 1'000'000'000;
    text += "\n" + std::to_string(seconds) +
            " seconds elapsed. First setup runs offline; later launches reuse the native module.";
    tolvakui::queue_ui_action([text = std::move(text), cancelled = cancelled_, finished = finished_,
                               shown = shown_](const tolvakui::UiLock& lock) {
        // Tested when the action runs, not when it is queued, so late text cannot overwrite the
        // cancelling notification.
        if (shown->load() && !cancelled->load() && !finished->load()) {
            tolvakui::update_prompt_text_locked(lock, text);
        }
    });
}

void Progress::report(const std::string& stage, std::uint32_t completed, std::uint32_t total, bool check) {
    stage_ = stage;
    completed_ = completed;
    total_ = total;
    // Runs before the log line, so a stage refused by a cancel is not logged.
    pulse(true, check);
    std::fprintf(stderr, "JORVO_LOCAL_AOT stage=%s completed=%u total=%u\n", stage_.c_str(), completed_, total_);
    std::fflush(stderr);
}

} // namespace jorvo::local_aot
