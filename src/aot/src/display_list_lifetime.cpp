// Frame hooks that keep the game's display list alive until the renderer has
// parsed it. The game builds each frame's display list in memory its own
// simulation overwrites soon after the task is handed over, while the host
// renderer reads it asynchronously; the game thread therefore waits, right
// after handing a graphics task over, until the renderer reports the list
// parsed.
//
// The wait record lives on the guest stack between the two hooks: sp is
// lowered by 32 bytes, holding an OSMesgQueue (24 bytes) at sp and its
// one-message buffer at sp + 24.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/events.hpp"
#include "kavrun/mesgqueue.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvak.h"

namespace {

constexpr std::uint32_t task_size = 64;
constexpr std::uint32_t task_data_ptr = 0x30;
constexpr std::uint32_t record_size = 32;
constexpr std::uint32_t queue_buffer_offset = 24;
constexpr std::uint32_t display_list_parsed = 1;

[[noreturn]] void fail(const char* text) {
    kavrun::error_handling::fatal((std::string("Display-list lifetime failed: ") + text).c_str());
}

} // namespace

extern "C" void jorvo_begin_display_list_read(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto task = static_cast<std::uint32_t>(ctx->r17);
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    // The whole task inside RDRAM; room for the record below sp.
    const bool task_valid =
        task % 8 == 0 && task >= tolvak::guest_base_address && task <= tolvak::rdram_end - task_size;
    const bool stack_valid = sp % 8 == 0 && sp >= tolvak::guest_base_address + record_size && sp <= tolvak::rdram_end;
    if (!task_valid || !stack_valid) {
        fail("invalid task or stack");
    }
    const std::uint32_t display_list = tolvak::read_u32(rdram, task + task_data_ptr);
    const std::uint32_t record = sp - record_size;
    ctx->r29 = tolvak::sign_extend(record);
    osCreateMesgQueue(rdram, static_cast<kavrun::PTR>(record), static_cast<kavrun::PTR>(record + queue_buffer_offset),
                      1);
    osExQueueDisplaylistEvent(record, 0, display_list, display_list_parsed);
}

extern "C" void jorvo_finish_display_list_read(std::uint8_t* rdram, tolvak_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r29);
    // Only a record the first hook could have placed is read.
    if (record % 8 != 0 || record < tolvak::guest_base_address || record > tolvak::rdram_end - record_size) {
        fail("invalid task or stack");
    }
    if (osRecvMesg(rdram, static_cast<kavrun::PTR>(record), 0, OS_MESG_BLOCK) != 0) {
        fail("parse completion was not received");
    }
    ctx->r29 = tolvak::sign_extend(record + record_size);
}
