/*
 * Admits one save or restore at a time, passes it to the rendezvous and turns its result into a
 * status and a notification. admit() takes the `busy` flag and records slot and action before it
 * posts the request; complete(), called later by the rendezvous, publishes the outcome and gives
 * the flag back. Initialisation must come first, since without a directory each operation is
 * refused. Callers poll for the status and the notification.
 */
#include "jorvo/state/game/save_state_service.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/state/game/save_state_timing.hpp"

namespace jorvo::state {

namespace {

struct SlotEntry {
    const char* file;
    const char* log_name;
    const char* success;
};

// The dash of the manual message is U+2014.
constexpr SlotEntry slots[] = {
    {"manual.jorvostate", "manual", "Manual state \u2014 persistent across game restarts."},
    {"checkpoint.jorvostate", "checkpoint", "Checkpoint state."},
};

// The last completion is packed into one word: bit 0 success, bit 1 restore, and from bit 2 up a
// count, so adding 4 counts one more. A third operation that is a successful restore gives 12 + 2
// + 1 = 15.
constexpr std::uint64_t restored_bit = 2;
constexpr std::uint64_t succeeded_bit = 1;
constexpr std::uint64_t one_completed = 4;

struct Service {
    std::filesystem::path directory;
    std::atomic<bool> busy{false};
    // The admitted operation while `busy`.
    std::atomic<Action> running{Action::none};
    std::atomic<std::uint32_t> active_slot{0};
    std::atomic<std::uint64_t> last_completion{0};

    std::mutex notification_mutex;
    std::string notification_title;
    std::string notification_message;
    std::atomic<bool> notification_pending{false};

    std::string transaction_warning;

    // Returns null when the operation may go ahead, otherwise the reason shown to the player.
    const char* (*renderer_refusal)() = nullptr;
};

Service& service() {
    static Service instance;
    return instance;
}

const char* action_word(Action action) { return action == Action::restore ? "restore" : "save"; }

// False means that nothing was started and no notification will come. A refusal by the renderer
// returns true, because it is reported as a completed, failed operation.
bool admit(Slot slot, Action action) {
    Service& s = service();
    if (s.directory.empty() || static_cast<std::uint32_t>(slot) > static_cast<std::uint32_t>(Slot::checkpoint)) {
        return false;
    }
    bool idle = false;
    if (!s.busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        return false;
    }
    s.active_slot.store(static_cast<std::uint32_t>(slot), std::memory_order_relaxed);
    s.running.store(action, std::memory_order_relaxed);
    timing::start();
    if (s.renderer_refusal != nullptr) {
        if (const char* refusal = s.renderer_refusal()) {
            // complete() also clears `busy`, so this path must not do it again.
            complete(action, refusal);
            return true;
        }
    }
    // The rendezvous did not take the request and will never call complete(), so the flag is given
    // back here.
    if (!request(action)) {
        s.busy.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

} // namespace

void detail::initialize_service(const std::filesystem::path& app_folder, Transaction transaction) {
    if (app_folder.empty()) {
        throw std::invalid_argument("Missing save-state directory");
    }
    // Comes before the directory is set: it throws once the game has started, and the empty
    // directory then keeps admit() refusing.
    initialize_rendezvous(std::move(transaction), complete);
    service().directory = app_folder / "states";
    // A save killed while it wrote left its temporary file (as large as a
    // state) beside the slot; it goes now rather than with the next save.
    for (const SlotEntry& slot : slots) {
        files::remove_stale_temporaries(service().directory / slot.file);
    }
}

void set_renderer_refusal(const char* (*refusal)()) { service().renderer_refusal = refusal; }

bool save(Slot slot) { return admit(slot, Action::save); }

bool restore(Slot slot) { return admit(slot, Action::restore); }

// `running` keeps its last value after an operation ends, so it counts only while `busy` is set.
Action operation_in_flight() {
    const Service& s = service();
    return s.busy.load(std::memory_order_acquire) ? s.running.load(std::memory_order_relaxed) : Action::none;
}

OperationStatus operation_status() {
    // One load yields count and flags together, so they belong to the same operation.
    const std::uint64_t value = service().last_completion.load(std::memory_order_acquire);
    return {value >> 2, (value & restored_bit) != 0, (value & succeeded_bit) != 0};
}

bool take_notification(std::string& title, std::string& message) {
    Service& s = service();
    // A cheap test without the lock for the usual case of nothing to show. The exchange under the
    // lock decides, since another caller may have taken the text in between.
    if (!s.notification_pending.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock{s.notification_mutex};
    if (!s.notification_pending.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    title.swap(s.notification_title);
    message.swap(s.notification_message);
    return true;
}

// Holds a single notification: a new one replaces one that was not yet taken.
void notify(const char* title, std::string message) {
    Service& s = service();
    std::lock_guard lock{s.notification_mutex};
    s.notification_title = title;
    s.notification_message = std::move(message);
    s.notification_pending.store(true, std::memory_order_release);
}

// A null `reason` means success. The result is published before the texts are built, so it counts
// even if building them throws; the exception is caught because none may leave this function.
void complete(Action action, const char* reason) noexcept {
    Service& s = service();
    timing::report(action, reason == nullptr);
    const bool restored = action == Action::restore;
    const std::uint64_t previous = s.last_completion.load(std::memory_order_relaxed);
    // Clears the old flags, adds one to the count and sets the new flags: after 7 (one successful
    // restore), a failed save gives 4 + 4 = 8, count 2 with both flags clear.
    s.last_completion.store(((previous & ~(restored_bit | succeeded_bit)) + one_completed) |
                                (restored ? restored_bit : 0) | (reason == nullptr ? succeeded_bit : 0),
                            std::memory_order_release);
    try {
        if (reason != nullptr) {
            std::fprintf(stderr, "JORVO_STATE failed=%s reason=%s\n", action_word(action), reason);
            notify(restored ? "State not restored" : "State not saved", reason);
        } else if (!s.transaction_warning.empty()) {
            notify("State saved with a warning", s.transaction_warning);
        } else {
            const std::uint32_t slot = s.active_slot.load(std::memory_order_relaxed);
            notify(restored ? "State restored" : "State saved", slots[slot].success);
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "JORVO_STATE notification_failed=1 operation_completed=%u\n", reason == nullptr ? 1u : 0u);
    }
    // Cleared last, so that no new operation can change `active_slot` while the message is being
    // chosen.
    s.busy.store(false, std::memory_order_release);
}

Slot active_slot() { return static_cast<Slot>(service().active_slot.load(std::memory_order_relaxed)); }

const std::filesystem::path& state_directory() { return service().directory; }

void set_transaction_warning(std::string warning) { service().transaction_warning = std::move(warning); }

// The mask keeps the index within the two entries of the table, whatever value is passed.
const char* slot_file_name(Slot slot) { return slots[static_cast<std::uint32_t>(slot) & 1].file; }

const char* slot_log_name(Slot slot) { return slots[static_cast<std::uint32_t>(slot) & 1].log_name; }

} // namespace jorvo::state
