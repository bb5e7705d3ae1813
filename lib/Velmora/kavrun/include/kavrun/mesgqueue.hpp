// Message queues in guest memory and the external-message queue through which
// host threads hand messages to the game.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"

namespace kavrun {

// Posts a message from any thread without blocking; guest threads deliver it
// at their next message operation or in the idle loop. With
// requeue_if_blocked a message that finds its ring full waits for room
// instead of being dropped.
void enqueue_external_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked);

// Guest threads only.
void dequeue_external_messages(std::uint8_t* rdram);
void wait_for_external_message(std::uint8_t* rdram);
void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t ms);

} // namespace kavrun

extern "C" {
void osCreateMesgQueue(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR msg, std::int32_t count);
std::int32_t osSendMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::OSMesg msg, std::int32_t flag);
std::int32_t osJamMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::OSMesg msg, std::int32_t flag);
std::int32_t osRecvMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR out, std::int32_t flag);
}
