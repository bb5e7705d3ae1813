// Delivery diagnostics of VI messages: what the registered callback hears
// about each tracked message, as an event log beside the game's own steps.
#include <cinttypes>
#include <cstdio>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/mesgqueue.hpp"

namespace {

using namespace kavrun_test;
using kavrun::diagnostic_vi::Event;

// Holds a scenario's guest side back until its host side has posted everything.
std::binary_semaphore host_done{0};

// Lowercase, without prefix or padding, so zero gives "0". A 64-bit value needs at most 16 digits
// and the terminator.
std::string hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

// Writes the token in decimal and the three values in hex: queue, receiving thread (0 if none) and
// ring entry (0 while the message has none). The expected lists depend on this exact format.
void record(Event event, std::uint64_t token, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    trace.add(std::string{kavrun::diagnostic_vi::event_label(event)} + " " + std::to_string(token) + " " + hex(a) +
              " " + hex(b) + " " + hex(c));
}

// Has to agree with the runtime's own slot choice, or the shared-slot scenario no longer collides.
// The multiplier is odd, so the slot depends only on address bits 2 to 13 and two entries collide
// exactly when they lie a multiple of 0x4000 bytes apart.
std::uint32_t slot_of(std::uint32_t entry) { return ((entry >> 2) * 0x9E3779B1u) & 0xFFFu; }

// A ring for queue 1 whose first entry shares its tracking slot with the
// first entry of queue 0's ring.
std::uint32_t colliding_ring() {
    // Steps by whole words, so 4096 tries cover every slot and the loop ends at most 0x3FFC bytes
    // past the start.
    for (std::uint32_t ring = mesg_ring(1);; ring += 4) {
        if (slot_of(ring) == slot_of(mesg_ring(0))) {
            return ring;
        }
    }
}

// Generated is reported at the post itself, Delivered only once a guest message call moves the
// message into its ring.
void post_vi(std::uint32_t mq, std::int32_t msg) {
    kavrun::enqueue_external_vi_message(static_cast<kavrun::PTR>(mq), msg, false, false);
}

// Delivers pending posts through a message call on an empty queue.
void deliver_pending(Guest& g) {
    // A queue of its own, so that the call takes no message from the queues under test. The last 0
    // makes the receive return at once though nothing is there.
    g.create_mesg_queue(mesg_queue(5), mesg_ring(5), 1);
    g.recv(mesg_queue(5), 0, 0);
}

// The guest runs main while the test thread runs host after the first trace entry. The expected
// list is the whole log, and its length also says how many entries to wait for.
struct Scenario {
    const char* name;
    tolvak_func_t main;
    void (*host)();
    std::vector<std::string> expected;
};

// These must stay above scenarios, whose initializers read them: globals in one source file are
// built in order of definition.
const std::string q0 = hex(mesg_queue(0));
const std::string e0 = hex(mesg_ring(0));
const std::string main_thread = hex(thread_record(1));

const Scenario scenarios[] = {
    {"ReceivedMessageIsGeneratedDeliveredAndConsumed",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         trace.add("ready");
         // Blocks until the post arrives, so no semaphore is needed. Consumed is reported inside
         // the receive and so precedes "got 5".
         trace.add("got " + std::to_string(g.recv_value(mesg_queue(0))));
     },
     [] {
         // Set before the post, or the message would go untracked.
         kavrun::diagnostic_vi::setCallback(record);
         post_vi(mesg_queue(0), 5);
     },
     {"ready", "GuestVI.Generated 1 " + q0 + " 0 0", "GuestVI.Delivered 1 " + q0 + " 0 " + e0,
      "GuestVI.Consumed 1 " + q0 + " " + main_thread + " " + e0, "got 5"}},

    {"RecreatingTheQueueResetsItsMessages",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         trace.add("ready");
         // Without this wait the delivery could run before the post and find nothing pending.
         host_done.acquire();
         deliver_pending(g);
         // Message 5 is still unread in the ring, so creating the queue again reports QueueReset
         // with its old entry address.
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         trace.add("recreated");
     },
     [] {
         kavrun::diagnostic_vi::setCallback(record);
         post_vi(mesg_queue(0), 5);
         host_done.release();
     },
     {"ready", "GuestVI.Generated 1 " + q0 + " 0 0", "GuestVI.Delivered 1 " + q0 + " 0 " + e0,
      "GuestVI.QueueReset 1 " + q0 + " 0 " + e0, "recreated"}},

    {"MessageForAFullQueueIsBlockedAndDropped",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
         // Fills the only entry, so the posted 5 has nowhere to go.
         g.send(mesg_queue(0), 1, 0);
         trace.add("ready");
         host_done.acquire();
         deliver_pending(g);
         trace.add("got " + std::to_string(g.recv_value(mesg_queue(0))));
         // The non-blocking receive returns -1, sixteen f digits as a 64-bit value, which shows
         // that the blocked message was dropped and not kept for later.
         trace.add("then " + hex(g.recv(mesg_queue(0), scratch(0), 0)));
     },
     [] {
         kavrun::diagnostic_vi::setCallback(record);
         post_vi(mesg_queue(0), 5);
         host_done.release();
     },
     {"ready", "GuestVI.Generated 1 " + q0 + " 0 0", "GuestVI.DeliveryBlocked 1 " + q0 + " 0 0", "got 1",
      "then ffffffffffffffff"}},

    {"ARewrittenRingEntryIsReportedAsChanged",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         trace.add("ready");
         host_done.acquire();
         deliver_pending(g);
         // Overwrites the delivered 5 in place. The receive hands out 99 and reports SlotChanged
         // instead of Consumed.
         tolvak::write_u32(rdram, mesg_ring(0), 99);
         trace.add("got " + std::to_string(g.recv_value(mesg_queue(0))));
     },
     [] {
         kavrun::diagnostic_vi::setCallback(record);
         post_vi(mesg_queue(0), 5);
         host_done.release();
     },
     {"ready", "GuestVI.Generated 1 " + q0 + " 0 0", "GuestVI.Delivered 1 " + q0 + " 0 " + e0,
      "GuestVI.SlotChanged 1 " + q0 + " " + main_thread + " " + e0, "got 99"}},

    {"ASharedSlotLosesTheEarlierMessage",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         g.create_mesg_queue(mesg_queue(1), colliding_ring(), 2);
         trace.add("ready");
         host_done.acquire();
         // Delivers both posts in order. The second takes over the slot of the first, hence
         // TrackingLost 1 just before Delivered 2. Only tracking suffers: queue 0 still yields 5,
         // but without a Consumed event.
         deliver_pending(g);
         trace.add("q0 " + std::to_string(g.recv_value(mesg_queue(0))));
         trace.add("q1 " + std::to_string(g.recv_value(mesg_queue(1))));
     },
     [] {
         kavrun::diagnostic_vi::setCallback(record);
         post_vi(mesg_queue(0), 5);
         post_vi(mesg_queue(1), 6);
         host_done.release();
     },
     {"ready", "GuestVI.Generated 1 " + q0 + " 0 0", "GuestVI.Generated 2 " + hex(mesg_queue(1)) + " 0 0",
      "GuestVI.Delivered 1 " + q0 + " 0 " + e0, "GuestVI.TrackingLost 1 " + q0 + " 0 " + e0,
      "GuestVI.Delivered 2 " + hex(mesg_queue(1)) + " 0 " + hex(colliding_ring()), "q0 5",
      "GuestVI.Consumed 2 " + hex(mesg_queue(1)) + " " + main_thread + " " + hex(colliding_ring()), "q1 6"}},

    {"WithoutACallbackNothingIsTracked",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         trace.add("ready");
         // The message arrives as usual, but the log holds only the guest's own two entries.
         trace.add("got " + std::to_string(g.recv_value(mesg_queue(0))));
     },
     [] { post_vi(mesg_queue(0), 5); },
     {"ready", "got 5"}},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ViDiagnostics : public OsFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ViDiagnostics, ReportsEachStepOfATrackedMessage) {
    in_own_process([this] {
        const Scenario& s = GetParam();
        boot_with_idle(s.main);
        // The queues must exist before the host side posts to them.
        ASSERT_TRUE(trace.wait_for(1));
        s.host();
        trace.wait_for(s.expected.size());
        // The wait above ends at the expected count, so this pause gives a surplus event time to
        // show up and fail the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finish();
        EXPECT_EQ(trace.entries(), s.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Messages, ViDiagnostics, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string{info.param.name}; });

} // namespace
