/*
 * Brings five root guest threads to a stop so that a transaction can save or restore the game
 * while none of them runs. A host thread posts a request; root 0 parks at its next call of
 * jorvo_state_root, and the idle checkpoint then wakes the others in index order as each becomes
 * eligible. Once all are parked, the transaction runs and may stage a restore, which the roots
 * apply themselves as they resume. The last root to leave reports the result and opens the gate
 * for the next request. Errors and timeouts take the same way out through release().
 */
#include "jorvo/state/game/save_state_rendezvous.hpp"

#include <array>
#include <atomic>
#include <cfenv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "jorvo/native_render/native_render.hpp"
#include "jorvo/progress/campaign.hpp"
#include "jorvo/state/game_layout.hpp"
#include "jorvo/state/game/save_state_game.hpp"
#include "jorvo/state/game/save_state_timing.hpp"
#include "libtolvak/session.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {

namespace {

// One bit for each root, root k owning bit k: 0x1F is binary 11111, roots 0 to 4.
constexpr std::uint32_t all_parked = 0x1F;
constexpr const char* timeout_text = "Save-state rendezvous timed out; game state was not changed";

std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The runtime core's own answer: the rendezvous is installed at set-up,
// before the runtime hands its session services to the OS layer.
bool runtime_game_started() { return tolvak::session_services().is_game_started(); }

// Each replaces the bytes held before.
GameState capture_sidecars(std::uint8_t* rdram) {
    GameState state;
    state.enhancements = capture_enhancements(rdram);
    state.modernization = capture_modernization(rdram);
    return state;
}

std::atomic<std::int64_t (*)()> clock_now{steady_now};
std::atomic<bool (*)()> game_started_query{runtime_game_started};
std::atomic<GameState (*)(std::uint8_t*)> game_capture{capture_sidecars};

std::int64_t now() { return clock_now.load(std::memory_order_relaxed)(); }

bool game_started() { return game_started_query.load(std::memory_order_relaxed)(); }

// The rendezvous. A host thread touches only `requested`,
// `ready_for_request` and `request_deadline` (request() publishes the
// deadline with the action); everything else belongs to the guest threads,
// which the OS layer runs one at a time and hands over through its own
// synchronisation, and to the transaction they wait for.
struct Rendezvous {
    Transaction transaction;
    Completion completion;

    std::atomic<Action> requested{Action::none};
    // Stays false from an accepted request until finish_request(), which is longer than
    // `requested` is set: release() clears that while roots may still be resuming.
    std::atomic<bool> ready_for_request{true};
    std::atomic<std::int64_t> request_deadline{0};

    // Bit k is set from the moment root k parks until it has resumed and applied any restore, so
    // zero means that nobody is left inside.
    std::uint32_t parked = 0;
    // The thread of root k while it blocks on its queue, otherwise 0. Entry 0 stays 0, because
    // root 0 never waits in this way.
    std::array<kavrun::PTR, 5> waiting{};
    RootStates roots{};
    RootStates staged_roots{};
    bool roots_staged = false;
    GameState game_state;
    std::unique_ptr<PreparedEnhancements> staged_enhancements;
    std::unique_ptr<PreparedModernization> staged_modernization;
    // Set only after a restore transaction returned with everything staged; the first root to park
    // in the next gathering clears it.
    bool restore_pending = false;
    // Limits the gathering once a first root has parked; `request_deadline` covers the wait before
    // that.
    std::int64_t deadline = 0;
    // Not owned: points to a literal or into `owner_capture_error`, which must stay unchanged
    // while this is set. While non-null, no further root parks.
    const char* boundary_error = nullptr;
    std::string owner_capture_error;
    Action completed_action = Action::none;
    std::string completion_error;
};

// Set up on first use: the rendezvous may be installed while the program's
// static objects are still being initialised.
Rendezvous& rendezvous() {
    static Rendezvous instance;
    return instance;
}

kavrun::OSThread* thread_record(std::uint8_t* rdram, kavrun::PTR thread) {
    return tolvak::guest_ptr<kavrun::OSThread>(rdram, static_cast<std::uint32_t>(thread));
}

OSMesgQueue* root_queue(std::uint8_t* rdram, std::uint32_t root) {
    return tolvak::guest_ptr<OSMesgQueue>(rdram, game_layout.root_queues[root]);
}

// Tells whether a root may park now. Roots park in index order: for root 3, `earlier` is (1 << 3)
// - 1 = 7, so roots 0, 1 and 2 must be parked already.
bool eligible(std::uint8_t* rdram, std::uint32_t root) {
    if (root == 0) {
        return true;
    }
    const std::uint32_t earlier = (1u << root) - 1;
    if ((rendezvous().parked & earlier) != earlier) {
        return false;
    }
    // Roots 3 and 4 may not park with messages still queued; jorvo_state_root returns instead, so
    // that its caller can go on with them.
    if (root >= 3 && root_queue(rdram, root)->validCount != 0) {
        return false;
    }
    // Root 4 also has to wait until each of the listed words and bytes reads zero.
    if (root == 4) {
        for (const std::uint32_t word : game_layout.root4_busy_words) {
            if (tolvak::read_u32(rdram, word) != 0) {
                return false;
            }
        }
        for (const std::uint32_t byte : game_layout.root4_busy_bytes) {
            if (tolvak::read_u8(rdram, byte) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Turns the host rounding mode into the index that set_rounding() uses; the two orders must agree.
// Nearest, and any mode not listed, gives 0.
std::uint32_t rounding_code() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

void set_rounding(std::uint32_t code) {
    static constexpr int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    // The mask keeps a stored code inside the table: 6 & 3 = 2 selects FE_UPWARD.
    std::fesetround(modes[code & 3]);
}

void destroy_staged_sidecars() {
    rendezvous().staged_enhancements.reset();
    rendezvous().staged_modernization.reset();
}

// Ends the request. The error text is valid only during the callback, as it is cleared right
// after, and the gate opens last so that no new request can begin while these fields are still in
// use.
void finish_request() {
    Rendezvous& r = rendezvous();
    if (r.completion) {
        r.completion(r.completed_action, r.completion_error.empty() ? nullptr : r.completion_error.c_str());
    }
    r.completed_action = Action::none;
    r.completion_error.clear();
    destroy_staged_sidecars();
    r.ready_for_request.store(true, std::memory_order_release);
}

// Ends the gathering with `outcome`, where an empty text means success, and schedules the parked
// roots. The action is copied first because `requested` is cleared before finish_request() needs
// it.
void release(std::uint8_t* rdram, std::string outcome) {
    Rendezvous& r = rendezvous();
    r.completed_action = r.requested.load(std::memory_order_acquire);
    r.completion_error = std::move(outcome);
    r.boundary_error = nullptr;
    for (std::uint32_t k = 0; k < r.roots.size(); ++k) {
        if ((r.parked & (1u << k)) != 0) {
            kavrun::schedule_running_thread(rdram, static_cast<kavrun::PTR>(r.roots[k].thread));
        }
    }
    // Must be cleared before the roots run again: jorvo_state_root loops after park(), and would
    // park a second time for the same request.
    r.requested.store(Action::none, std::memory_order_release);
    // With no root parked, none will be the last to leave park(), so the request has to be
    // finished here.
    if (r.parked == 0) {
        finish_request();
    }
    kavrun::check_running_queue(rdram);
}

// No transaction has run in this gathering, so roots that had parked find `restore_pending` false
// and carry on with their own state.
void time_out(std::uint8_t* rdram) {
    const Rendezvous& r = rendezvous();
    std::fprintf(stderr, "JORVO_STATE rendezvous_timeout parked=0x%x waiting=%d,%d,%d,%d\n", r.parked, r.waiting[1],
                 r.waiting[2], r.waiting[3], r.waiting[4]);
    release(rdram, timeout_text);
}

// Runs with all roots parked. Staged data is dropped first, so that leftovers of an earlier
// request cannot pass the restore check below. An exception becomes the failure text, and
// `restore_pending` then keeps the false it got when gathering began.
void run_transaction(std::uint8_t* rdram) {
    Rendezvous& r = rendezvous();
    r.roots_staged = false;
    destroy_staged_sidecars();
    const Action action = r.requested.load(std::memory_order_acquire);
    timing::mark(timing::Phase::rendezvous);
    std::string outcome;
    try {
        r.transaction(action, rdram, r.roots);
        if (action == Action::restore && (!r.roots_staged || !r.staged_enhancements || !r.staged_modernization)) {
            outcome = "Restore transaction did not preflight native roots and game sidecars";
        } else {
            r.restore_pending = action == Action::restore;
        }
    } catch (const std::exception& error) {
        outcome = error.what();
    }
    release(rdram, std::move(outcome));
}

// Parks the calling root thread until the idle checkpoint releases it, and
// applies a successful restore when it resumes.
void park(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t root, std::uint64_t* locals, kavrun::PTR self) {
    Rendezvous& r = rendezvous();
    // Root 0 comes here without testing for a request, so this is its ordinary way out when there
    // is nothing to do.
    if (r.requested.load(std::memory_order_acquire) == Action::none || r.boundary_error != nullptr ||
        (r.parked & (1u << root)) != 0) {
        return;
    }
    // Root 0 parks before the others, so the sidecars are captured at the start of the gathering.
    // If that fails, it runs on unparked and the idle checkpoint ends the request with the
    // recorded error.
    if (root == 0) {
        try {
            r.game_state = game_capture.load(std::memory_order_relaxed)(rdram);
        } catch (const std::exception& error) {
            r.owner_capture_error = error.what();
            r.boundary_error = r.owner_capture_error.c_str();
            return;
        }
    }
    if (r.parked == 0) {
        r.restore_pending = false;
        r.deadline = now() + std::chrono::nanoseconds(game_layout.gathering_window).count();
    }
    // The snapshot has to be complete before the thread stops, since the transaction reads it from
    // `roots` while this thread is suspended.
    r.roots[root] = capture_root(static_cast<std::uint32_t>(self), *ctx, locals, rounding_code());
    r.parked |= 1u << root;
    // Gives up the processor as a stopped thread; release() is what schedules it again, after the
    // transaction, an error or a timeout.
    thread_record(rdram, self)->state = kavrun::OS_STATE_STOPPED;
    kavrun::run_next_thread_and_wait(rdram);

    if (r.restore_pending) {
        // The sidecars are shared, so root 0 alone commits them; each root then restores its own
        // context, locals and rounding mode from its staged entry.
        if (root == 0) {
            r.staged_enhancements->commit();
            r.staged_modernization->commit();
            jorvo::campaign::restore_state_options(rdram);
        }
        restore_root(r.staged_roots[root], *ctx, locals);
        set_rounding(r.staged_roots[root].rounding_mode);
    }
    // Cleared only after the restore is applied, so the completion callback runs when every parked
    // root has finished its part.
    r.parked &= ~(1u << root);
    if (r.parked == 0) {
        finish_request();
    }
}

} // namespace

// A null member puts the default back, so passing an empty set of seams undoes earlier
// replacements.
void detail::set_rendezvous_seams(const RendezvousSeams& seams) {
    clock_now.store(seams.now != nullptr ? seams.now : steady_now, std::memory_order_relaxed);
    game_started_query.store(seams.game_started != nullptr ? seams.game_started : runtime_game_started,
                             std::memory_order_relaxed);
    game_capture.store(seams.capture_game != nullptr ? seams.capture_game : capture_sidecars,
                       std::memory_order_relaxed);
}

void initialize_rendezvous(Transaction transaction, Completion completion) {
    if (game_started()) {
        throw std::logic_error("State rendezvous must be installed before boot");
    }
    rendezvous().transaction = std::move(transaction);
    rendezvous().completion = std::move(completion);
    kavrun::threads::set_state_idle_callback(idle_checkpoint);
}

// Returns false, changing nothing, for any action but save or restore, without a transaction,
// before the game has started, or while an earlier request is unfinished. True means only that the
// request was accepted; its result comes through the completion callback.
bool request(Action action) {
    Rendezvous& r = rendezvous();
    if ((action != Action::save && action != Action::restore) || !r.transaction || !game_started()) {
        return false;
    }
    bool ready = true;
    if (!r.ready_for_request.compare_exchange_strong(ready, false, std::memory_order_acq_rel)) {
        return false;
    }
    // Stored before the action: the idle checkpoint reads the action with acquire order and so
    // sees this deadline, not the one of an earlier request that has long passed.
    r.request_deadline.store(now() + std::chrono::nanoseconds(request_window).count(), std::memory_order_relaxed);
    r.requested.store(action, std::memory_order_release);
    return true;
}

// Moves the request on by one step at each call: wait for root 0, fail on a boundary error, run
// the transaction, wake the next root, or time out.
void idle_checkpoint(std::uint8_t* rdram) {
    Rendezvous& r = rendezvous();
    if (r.requested.load(std::memory_order_acquire) == Action::none) {
        return;
    }
    if (r.parked == 0 && r.boundary_error == nullptr) {
        // Root 0 has not come yet; the request fails only when it never does.
        if (now() >= r.request_deadline.load(std::memory_order_relaxed)) {
            time_out(rdram);
        }
        return;
    }
    if (r.boundary_error != nullptr) {
        release(rdram, r.boundary_error);
        return;
    }
    if (r.parked == all_parked) {
        run_transaction(rdram);
        return;
    }
    if (now() < r.deadline) {
        // Wakes one root at a time: with `parked` at binary 00011, only root 2 passes. It is
        // scheduled only if it was really removed from its queue, and parks when its loop in
        // jorvo_state_root checks again.
        for (std::uint32_t k = 1; k < r.waiting.size(); ++k) {
            const kavrun::PTR thread = r.waiting[k];
            if (thread != 0 && eligible(rdram, k) &&
                kavrun::thread_queue_remove(rdram, static_cast<kavrun::PTR>(game_layout.root_queues[k]), thread)) {
                kavrun::schedule_running_thread(rdram, thread);
            }
        }
        kavrun::check_running_queue(rdram);
        return;
    }
    time_out(rdram);
}

// The reference is to the rendezvous's own copy, which the next capture overwrites, so use it
// inside the transaction.
const GameState& captured_game_state() {
    if (rendezvous().parked != all_parked) {
        throw std::logic_error("Game sidecar capture requires all roots parked");
    }
    return rendezvous().game_state;
}

void stage_restore_roots(const RootStates& roots) {
    Rendezvous& r = rendezvous();
    if (r.parked != all_parked || r.requested.load(std::memory_order_acquire) != Action::restore) {
        throw std::logic_error("Root restore preflight requires a complete rendezvous");
    }
    // Every root is checked against its live snapshot before anything is stored; a throw leaves
    // `roots_staged` false, and nothing is restored.
    for (std::size_t k = 0; k < roots.size(); ++k) {
        validate_root(roots[k], r.roots[k]);
    }
    r.roots_staged = true;
    r.staged_roots = roots;
}

void stage_restore_game(std::uint8_t* rdram, const GameState& state) {
    Rendezvous& r = rendezvous();
    if (r.parked != all_parked || r.requested.load(std::memory_order_acquire) != Action::restore) {
        throw std::logic_error("Game sidecar preparation requires a restore rendezvous");
    }
    // Both are built before either is stored, so a throw from the second leaves no half-staged
    // pair. The game itself changes later, when root 0 commits them.
    auto enhancements = std::make_unique<PreparedEnhancements>(state.enhancements);
    auto modernization = std::make_unique<PreparedModernization>(rdram, state.modernization);
    r.staged_enhancements = std::move(enhancements);
    r.staged_modernization = std::move(modernization);
}

} // namespace jorvo::state

extern "C" std::uint32_t jorvo_state_requested(void) {
    return jorvo::state::rendezvous().requested.load(std::memory_order_acquire) != jorvo::state::Action::none ? 1 : 0;
}

// Called by a root thread at its stopping point. Root 0 parks if asked and returns; for the others
// this also replaces the blocking wait, returning once their queue holds a message.
extern "C" void jorvo_state_root(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t root, std::uint64_t* locals) {
    using namespace jorvo::state;
    if (root >= game_layout.root_ids.size()) {
        return;
    }
    Rendezvous& r = rendezvous();
    const kavrun::PTR self = kavrun::this_thread();
    kavrun::OSThread* record = thread_record(rdram, self);
    // Recorded instead of thrown: the idle checkpoint reports it as the failure of the request.
    if (record->id != game_layout.root_ids[root]) {
        r.boundary_error = "Unexpected thread at save-state root";
        return;
    }
    if (root == 0) {
        park(rdram, ctx, root, locals, self);
        return;
    }
    const auto queue = static_cast<kavrun::PTR>(game_layout.root_queues[root]);
    while (true) {
        if (r.requested.load(std::memory_order_acquire) != Action::none && r.boundary_error == nullptr &&
            eligible(rdram, root)) {
            // Parks, and once released reads the queue afresh.
            park(rdram, ctx, root, locals, self);
            continue;
        }
        if (root_queue(rdram, root)->validCount != 0) {
            return;
        }
        // Set before the thread blocks, so that the idle checkpoint can find it. Either a message
        // or the checkpoint may wake it, so the loop tests both conditions again.
        r.waiting[root] = self;
        kavrun::thread_queue_insert(rdram, queue, self);
        kavrun::run_next_thread_and_wait(rdram);
        r.waiting[root] = 0;
    }
}
