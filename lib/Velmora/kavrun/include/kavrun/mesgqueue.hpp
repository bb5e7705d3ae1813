// Message queues in guest memory and the external-message queue through which
// host threads hand messages to the game.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kavrun/threads.hpp"
#include "kavrun/ultra.hpp"

namespace kavrun {

// Posts a message from any thread without blocking; guest threads deliver it
// at their next message operation or in the idle loop. With
// requeue_if_blocked a message that finds its ring full waits for room
// instead of being dropped.
void enqueue_external_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked);

// The same for VI messages, which carry a sequence number while delivery
// diagnostics are registered.
void enqueue_external_vi_message(PTR mq, std::int32_t msg, bool jam, bool requeue_if_blocked);

// Guest threads only.
void dequeue_external_messages(std::uint8_t* rdram);
void wait_for_external_message(std::uint8_t* rdram);
void wait_for_external_message_timed(std::uint8_t* rdram, std::uint32_t ms);

namespace diagnostic_vi {

// What happens to a tracked VI message; the arguments (token, a, b, c) each
// event reports are listed beside it.
enum class Event : std::uint32_t {
    Invalid = 0,
    Generated = 1,       // token, queue, 0, 0
    Delivered = 2,       // token, queue, 0, ring entry
    Consumed = 3,        // token, queue, receiving thread, ring entry
    DeliveryBlocked = 4, // token, queue, 0, 0
    TrackingLost = 5,    // token, queue, 0, ring entry or 0
    QueueReset = 6,      // token, queue, 0, ring entry
    StateReset = 7,      // 0, 0, 0, 0
    SlotChanged = 8,     // token, recorded queue, receiving thread, ring entry
    SlotReplaced = 9,    // old token, its queue, 0, ring entry
};

using Callback = void (*)(Event event, std::uint64_t token, std::uint32_t a, std::uint32_t b, std::uint32_t c);

// Registers (or, with null, removes) the diagnostics; may be called at any time.
void setCallback(Callback callback);

// The label under which a profiler records the event ("GuestVI.Generated").
const char* event_label(Event event);

} // namespace diagnostic_vi

namespace state {

// An external message not yet delivered, as a save state keeps it.
struct ExternalMessageState {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    bool jam = false;
    bool requeue_if_blocked = false;

    bool operator==(const ExternalMessageState&) const = default;
};

// Every external message not yet delivered, in delivery order, taken out of
// the live queue so that they stay pending ahead of anything posted later.
// Only while every producer is stopped: std::runtime_error "Too many
// pending external events for a save state" above 65,536 messages, or
// "External-event producers were not stopped during capture" when one
// posted meanwhile (the messages taken are still delivered).
std::vector<ExternalMessageState> capture_external_messages();

// Saved external messages checked against the RDRAM image that goes live
// with them (8 MiB) and the guest threads' bindings, staged for a restore;
// std::runtime_error on the first fault. commit discards every message of
// the live queue and installs the staged ones, to be delivered in order
// before anything posted later; it is called at most once (a second call
// ends the program). Destroyed uncommitted it changes nothing.
class PreparedExternalMessages {
public:
    PreparedExternalMessages(std::span<const ExternalMessageState> messages, std::span<const std::uint8_t> rdram,
                             std::span<const ThreadBinding> bindings);
    ~PreparedExternalMessages();
    PreparedExternalMessages(const PreparedExternalMessages&) = delete;
    PreparedExternalMessages& operator=(const PreparedExternalMessages&) = delete;

    void commit() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace state

} // namespace kavrun

extern "C" {
void osCreateMesgQueue(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR msg, std::int32_t count);
std::int32_t osSendMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::OSMesg msg, std::int32_t flag);
std::int32_t osJamMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::OSMesg msg, std::int32_t flag);
std::int32_t osRecvMesg(std::uint8_t* rdram, kavrun::PTR mq, kavrun::PTR out, std::int32_t flag);
}
