/*
 * Splits the time of one save or restore among phases and prints it as a single line on stderr.
 * start() zeroes the totals and sets the clock; each mark() then charges the time since the
 * previous mark to the phase it names, so a mark belongs at the end of its phase. report() charges
 * the remainder to release before printing, which makes the phases add up to the total.
 */
#include "jorvo/state/game/save_state_timing.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace jorvo::state::timing {

namespace {

constexpr std::size_t phase_count = static_cast<std::size_t>(Phase::count);
// Indexed by the value of Phase, so the order must follow the enumerators.
constexpr const char* phase_names[phase_count] = {"rendezvous", "read",     "pause",  "renderer_wait",
                                                  "capture",    "renderer", "write",  "prepare",
                                                  "commit",     "resume",   "release"};

// Relaxed atomics: the operation's threads hand it on through their own
// synchronisation, which orders these too.
std::atomic<std::int64_t> started{0};
std::atomic<std::int64_t> last{0};
std::array<std::atomic<std::int64_t>, phase_count> spent{};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

} // namespace

void start() {
    const std::int64_t now = now_ns();
    started.store(now, std::memory_order_relaxed);
    last.store(now, std::memory_order_relaxed);
    for (auto& phase : spent) {
        phase.store(0, std::memory_order_relaxed);
    }
}

void mark(Phase phase) {
    const std::int64_t now = now_ns();
    const std::int64_t previous = last.exchange(now, std::memory_order_relaxed);
    // Added rather than stored, since a phase may be marked more than once: a save marks capture
    // both before and after the renderer's part.
    spent[static_cast<std::size_t>(phase)].fetch_add(now - previous, std::memory_order_relaxed);
}

void report(Action action, bool succeeded) {
    mark(Phase::release);
    char line[512];
    int length = std::snprintf(line, sizeof line, "JORVO_STATE timing action=%s succeeded=%d total_ms=%.1f",
                               action == Action::restore ? "restore" : "save", succeeded ? 1 : 0,
                               ms(last.load(std::memory_order_relaxed) - started.load(std::memory_order_relaxed)));
    // snprintf returns the length it wanted, so a length at or past the buffer's size means the
    // line was cut; the loop then stops before the room left could wrap below zero.
    for (std::size_t i = 0; i < phase_count && length > 0 && static_cast<std::size_t>(length) < sizeof line; ++i) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), " %s_ms=%.1f",
                                phase_names[i], ms(spent[i].load(std::memory_order_relaxed)));
    }
    std::fprintf(stderr, "%s\n", line);
}

} // namespace jorvo::state::timing
