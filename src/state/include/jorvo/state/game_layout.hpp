#pragma once

// Where the supported release keeps what a save state depends on: its seven
// guest threads (ids and entry routines), the five save-state roots with the
// threads and queues that reach them, the pre-NMI thread's queue, the game
// flags that keep root 4 from parking while its work is under way, and how
// long the roots may take to gather. Guest addresses are KSEG0 addresses.

#include <array>
#include <chrono>
#include <cstdint>

namespace jorvo::state {

struct GuestThread {
    std::int32_t id;
    std::uint32_t entry;
};

struct GameLayout {
    // Every save state covers exactly these threads, each created with
    // argument 0; id 1 is the idle thread and id 3 the pre-NMI thread.
    std::array<GuestThread, 7> threads;
    std::int32_t idle_thread;
    std::int32_t prenmi_thread;
    // The pre-NMI thread blocks receiving on this queue, of 1 to 16 slots.
    std::uint32_t prenmi_queue;
    std::int32_t prenmi_queue_max_slots;
    // Root k: the thread id expected there and the queue its thread waits
    // on (none for root 0).
    std::array<std::int32_t, 5> root_ids;
    std::array<std::uint32_t, 5> root_queues;
    // Root 4 parks only while these words and bytes are zero.
    std::array<std::uint32_t, 2> root4_busy_words;
    std::array<std::uint32_t, 4> root4_busy_bytes;
    // The roots must all park within this window from the first parking.
    std::chrono::nanoseconds gathering_window;
};

inline constexpr GameLayout game_layout{
    .threads = {{{0, 0x80088FB0u},
                 {1, 0x800009A4u},
                 {2, 0x80000570u},
                 {3, 0x800004BCu},
                 {6, 0x8000B690u},
                 {7, 0x8000AECCu},
                 {8, 0x8000ADB8u}}},
    .idle_thread = 1,
    .prenmi_thread = 3,
    .prenmi_queue = 0x80112E80u,
    .prenmi_queue_max_slots = 16,
    .root_ids = {2, 8, 0, 6, 7},
    .root_queues = {0, 0x80108948u, 0x800E4144u, 0x80102CA0u, 0x80109C00u},
    .root4_busy_words = {0x800DD798u, 0x800DD79Cu},
    .root4_busy_bytes = {0x80112FD0u, 0x800E0710u, 0x800DD7A4u, 0x800DD7A5u},
    .gathering_window = std::chrono::seconds(3),
};

} // namespace jorvo::state
