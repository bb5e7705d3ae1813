#pragma once

// The rendezvous of the game threads: a save or a restore touches the game
// only while the five threads that carry its running work stand parked at
// their save-state roots (fixed points of the translated game, reached in
// the order 0 to 4) and the other two are blocked or idle. When all five
// are parked the installed transaction runs on the game's idle thread;
// afterwards the roots resume, with the registers a successful restore
// staged or with their own. Each accepted request is reported exactly once
// through the completion callback.
//
// Apart from request(), which a host thread calls, everything here runs on
// guest threads, which the OS layer runs one at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "jorvo/state/save_state_memory.hpp"
#include "tolvak.h"

// Host functions 196 (jorvo_state_requested: whether a request is in
// flight) and 197 (jorvo_state_root: a root's arrival, with the root index
// and the hook's four locals) are declared with the host function list.
#include "jorvo_tolvak.h"

namespace jorvo::state {

enum class Action : std::uint8_t {
    none = 0,
    save = 1,
    restore = 2
};

// The game sidecars root 0 captures when it parks: the enhancement sidecar
// (section 8) and the modernization sidecar (section 9).
struct GameState {
    std::vector<std::uint8_t> enhancements;
    std::vector<std::uint8_t> modernization;
};

// Runs with all five roots parked; reports a failure by throwing.
using Transaction = std::function<void(Action action, std::uint8_t* rdram, const RootStates& roots)>;
// Gets the action and the failure text, or null on success; must not throw.
using Completion = std::function<void(Action action, const char* error)>;

// A request that root 0 has not reached within this time fails, so that a
// game thread held elsewhere cannot keep every later request refused.
inline constexpr std::chrono::seconds request_window{10};

// Installs both callbacks and registers the idle checkpoint with the OS
// layer. Throws std::logic_error once the game has started.
void initialize_rendezvous(Transaction transaction, Completion completion);

// Accepts a save or a restore while the game runs and no other request is
// in flight or unreported; false changes nothing.
bool request(Action action);

// The OS layer's state-idle callback, on each pass of the idle thread.
void idle_checkpoint(std::uint8_t* rdram);

// For the transaction, while all roots are parked. Each throws
// std::logic_error outside the rendezvous it needs; stage_restore_roots
// throws std::runtime_error for a root that cannot replace the parked one,
// stage_restore_game an owner's refusal; neither stages anything then.
const GameState& captured_game_state();
void stage_restore_roots(const RootStates& roots);
void stage_restore_game(std::uint8_t* rdram, const GameState& state);

namespace detail {
// What the rendezvous asks of the rest of the program, for tests that run
// guest threads without the runtime core or the game's owners. A null entry
// keeps the program's own: the steady clock in nanoseconds, the runtime
// core's lifecycle, and the sidecars of the game-feature owners and of the
// modern renderer. Set before the game starts.
struct RendezvousSeams {
    std::int64_t (*now)() = nullptr;
    bool (*game_started)() = nullptr;
    GameState (*capture_game)(std::uint8_t* rdram) = nullptr;
};
void set_rendezvous_seams(const RendezvousSeams& seams);
} // namespace detail

} // namespace jorvo::state
