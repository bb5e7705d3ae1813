// Host views of the libultra records the OS layer reads and writes in guest
// memory. Offsets are host offsets: words match the guest's, halfwords and
// bytes inside a word are swapped (a guest halfword at +16 is the host
// halfword at +18).
#pragma once

#include <cstddef>
#include <cstdint>

// The records shared with generated code (OSMesgQueue, OSTask, the message
// flags and task types).
#include "kavrun/ultra64.h"

namespace kavrun {

using PTR = std::int32_t; // guest address as the game passes it
using ::OSId;
using ::OSMesg;
using ::OSMesgQueue;
using ::OSPri;
using ::OSTask;

struct UltraThreadContext;

enum OSThreadState : std::uint16_t {
    OS_STATE_STOPPED = 0,
    OS_STATE_QUEUED = 1,
};

struct OSThread {
    PTR next; // next thread of the queue holding this one
    OSPri priority;
    PTR queue; // head word of the holding queue, -1 running queue, 0 none
    std::uint32_t pad2;
    std::uint16_t flags;
    std::uint16_t state;
    OSId id;
    std::int32_t pad3;
    std::int32_t pad4;
    UltraThreadContext* context; // host pointer in the unused register save area
    std::int32_t sp;             // initial stack pointer (creation value - 16)
};
static_assert(offsetof(OSThread, state) == 18);
static_assert(offsetof(OSThread, id) == 20);
static_assert(offsetof(OSThread, context) == 32);
static_assert(offsetof(OSThread, sp) == 40);

struct OSTimer {
    PTR next;
    PTR prev;
    std::uint64_t interval; // period in count ticks, 0 for one shot
    std::uint64_t value;    // absolute expiry in count ticks
    PTR mq;
    OSMesg msg;
};
static_assert(offsetof(OSTimer, interval) == 8);
static_assert(offsetof(OSTimer, value) == 16);
static_assert(offsetof(OSTimer, mq) == 24);
static_assert(offsetof(OSTimer, msg) == 28);

// One controller's read-out in host memory (the host-table adapter copies it
// into the guest's records).
struct OSContPad {
    std::uint16_t button;
    std::int8_t stick_x;
    std::int8_t stick_y;
    std::uint8_t errno_;
    std::uint8_t pad;
};
static_assert(sizeof(OSContPad) == 6);

inline constexpr std::uint8_t CONT_NO_RESPONSE_ERROR = 8;
inline constexpr std::uint16_t CONT_TYPE_NORMAL = 0x0005;

} // namespace kavrun
