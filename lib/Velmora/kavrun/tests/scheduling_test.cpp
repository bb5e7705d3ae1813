// Guest programs whose threads, messages and timers leave an event log; each
// row runs in a process of its own with the idle thread (priority 0) and the
// row's main thread (id 1, priority 10).
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"

namespace {

using namespace kavrun_test;
using std::chrono::milliseconds;

constexpr std::uint64_t ticks_per_ms = 46'875;

std::string hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

// Released by the test's host side when a row's host step has run.
std::binary_semaphore host_done{0};

// The idle thread (priority 0) runs only while every other game thread
// waits; it passes its checkpoint each time it starts to idle. The log's
// length at the latest checkpoint: once that reaches n, the game waited
// after the n-th entry, and no game thread adds one by itself any more.
std::mutex idle_mutex;
std::condition_variable idle_changed;
std::size_t idle_log_length = 0;

void note_idle(std::uint8_t*) {
    const std::size_t length = trace.entries().size();
    {
        std::lock_guard lock{idle_mutex};
        idle_log_length = length;
    }
    idle_changed.notify_all();
}

bool wait_until_idle_after(std::size_t n) {
    std::unique_lock lock{idle_mutex};
    return idle_changed.wait_for(lock, std::chrono::seconds(10), [n] { return idle_log_length >= n; });
}

void worker(std::uint8_t*, tolvak_context* ctx) {
    trace.add("worker " + std::to_string(static_cast<std::int32_t>(ctx->r4)));
}

void receiver(std::uint8_t* rdram, tolvak_context* ctx) {
    Guest g{rdram, ctx};
    const auto id = static_cast<std::int32_t>(ctx->r4);
    trace.add("receiver " + std::to_string(id) + " got " + std::to_string(g.recv_value(mesg_queue(0))));
}

void start_worker(Guest& g, int index, std::int32_t pri, tolvak_func_t entry = worker) {
    g.create_thread(thread_record(index), index, guest_function(entry), static_cast<std::uint32_t>(index),
                    thread_stack(index), pri);
    g.start_thread(thread_record(index));
}

// Blocks the caller for good (nothing is ever sent to queue 7).
void block(Guest& g) {
    g.create_mesg_queue(mesg_queue(7), mesg_ring(7), 1);
    g.recv_value(mesg_queue(7));
}

struct Scenario {
    const char* name;
    tolvak_func_t main;
    std::vector<std::string> expected;
    void (*host)(std::uint8_t* rdram) = nullptr; // run once the log says "ready"
};

const Scenario scenarios[] = {
    {"EqualPriorityThreadsRunNewestFirst",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         start_worker(g, 2, 5);
         start_worker(g, 3, 5);
         start_worker(g, 4, 5);
         trace.add("main");
         block(g);
     },
     {"main", "worker 4", "worker 3", "worker 2"}},

    {"StartingAHigherPriorityThreadSwitchesAtOnce",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         start_worker(g, 2, 10);
         trace.add("main started an equal");
         start_worker(g, 3, 20);
         // The preempted caller went ahead of the equal-priority thread.
         trace.add("main resumed");
         block(g);
     },
     {"main started an equal", "worker 3", "main resumed", "worker 2"}},

    {"RaisingAThreadAboveTheCallerSwitches",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         start_worker(g, 2, 5);
         g.set_thread_pri(0, 10); // unchanged: no switch
         trace.add("main");
         g.set_thread_pri(thread_record(2), 15);
         trace.add("main resumed");
         block(g);
     },
     {"main", "worker 2", "main resumed"}},

    {"LoweringTheCallerYieldsToTheQueueHead",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         start_worker(g, 2, 5);
         trace.add("main");
         g.set_thread_pri(0, 4);
         trace.add("main resumed at " + std::to_string(static_cast<std::int64_t>(g.get_thread_pri(0))));
         block(g);
     },
     {"main", "worker 2", "main resumed at 4"}},

    {"PriorityChangeReordersAWaitList",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 4);
         start_worker(g, 2, 12, receiver);
         start_worker(g, 3, 14, receiver);
         // Raised within the wait list, ahead of 3.
         g.set_thread_pri(thread_record(2), 16);
         g.set_thread_pri(0, 20);
         g.send(mesg_queue(0), 1, 0);
         g.send(mesg_queue(0), 2, 0);
         trace.add("main sent");
         g.set_thread_pri(0, 10);
         block(g);
     },
     {"main sent", "receiver 2 got 1", "receiver 3 got 2"}},

    {"SendWakesAHigherPriorityReceiverBeforeReturning",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         start_worker(g, 2, 15, receiver);
         trace.add("main");
         g.send(mesg_queue(0), 7, 0);
         trace.add("main after send");
         block(g);
     },
     {"main", "receiver 2 got 7", "main after send"}},

    {"SendToAnEqualPriorityReceiverDoesNotSwitch",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         start_worker(g, 2, 10, receiver);
         g.set_thread_pri(0, 9); // lets the receiver reach its wait
         g.set_thread_pri(0, 10);
         trace.add("main");
         g.send(mesg_queue(0), 7, 0);
         trace.add("main after send");
         block(g);
     },
     {"main", "main after send", "receiver 2 got 7"}},

    {"ReceiversWakeByPriorityThenLatestWaiter",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 4);
         start_worker(g, 2, 12, receiver);
         start_worker(g, 3, 14, receiver);
         start_worker(g, 4, 14, receiver);
         g.send(mesg_queue(0), 1, 0);
         g.send(mesg_queue(0), 2, 0);
         g.send(mesg_queue(0), 3, 0);
         block(g);
     },
     {"receiver 4 got 1", "receiver 3 got 2", "receiver 2 got 3"}},

    {"BlockingSendWaitsForRoom",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
         g.send(mesg_queue(0), 1, 0);
         start_worker(g, 2, 15, [](std::uint8_t* rdram, tolvak_context* ctx) {
             Guest g{rdram, ctx};
             auto v0 = g.send(mesg_queue(0), 2, 1);
             trace.add("sender sent, v0 " + hex(v0));
         });
         trace.add("main");
         trace.add("main got " + std::to_string(g.recv_value(mesg_queue(0))));
         trace.add("main got " + std::to_string(g.recv_value(mesg_queue(0))));
         block(g);
     },
     {"main", "sender sent, v0 0", "main got 1", "main got 2"}},

    {"NonBlockingCallsOnFullAndEmptyRings",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         const std::uint32_t out = scratch(0);
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
         trace.add("send " + hex(g.send(mesg_queue(0), 1, 0)));
         trace.add("send to full " + hex(g.send(mesg_queue(0), 2, 0)));
         trace.add("jam to full " + hex(g.jam(mesg_queue(0), 2, 0)));
         const auto received = g.recv(mesg_queue(0), out, 0);
         trace.add("recv " + hex(received) + " value " + std::to_string(tolvak::read_u32(rdram, out)));
         trace.add("recv from empty " + hex(g.recv(mesg_queue(0), out, 0)));
         g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 0);
         const auto sent = g.send(mesg_queue(1), 1, 0);
         trace.add("no-entry send " + hex(sent) + " recv " + hex(g.recv(mesg_queue(1), out, 0)));
         block(g);
     },
     {"send 0", "send to full ffffffffffffffff", "jam to full ffffffffffffffff", "recv 0 value 1",
      "recv from empty ffffffffffffffff", "no-entry send ffffffffffffffff recv ffffffffffffffff"}},

    {"JamPutsTheMessageInFront",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 3);
         g.send(mesg_queue(0), 'A', 0);
         g.send(mesg_queue(0), 'B', 0);
         g.jam(mesg_queue(0), 'C', 0);
         trace.add("first " + std::to_string(tolvak::read_u32(rdram, mesg_queue(0) + 12)));
         std::string order;
         for (int i = 0; i < 3; i++) {
             order += static_cast<char>(g.recv_value(mesg_queue(0)));
         }
         trace.add(order);
         // Receiving into address 0 consumes without storing.
         g.send(mesg_queue(0), 'D', 0);
         const auto consumed = g.recv(mesg_queue(0), 0, 0);
         trace.add("recv to 0 " + hex(consumed) + ", then " + hex(g.recv(mesg_queue(0), 0, 0)));
         block(g);
     },
     {"first 2", "CAB", "recv to 0 0, then ffffffffffffffff"}},

    {"HostPostsArriveAtTheNextMessageCallOrInTheIdleLoop",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 2);
         trace.add("ready");
         host_done.acquire();
         // Posted while this thread ran: delivered by this call's own pass.
         trace.add("q0 " + std::to_string(g.recv_value(mesg_queue(0))));
         trace.add("blocking");
         // Posted while the game waits: the idle loop delivers it.
         trace.add("q1 " + std::to_string(g.recv_value(mesg_queue(1))));
         block(g);
     },
     {"ready", "host send 0", "q0 5", "blocking", "q1 6"},
     [](std::uint8_t* rdram) {
         trace.add("host send " + std::to_string(osSendMesg(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), 5, 1)));
         host_done.release();
         // "blocking" is the fourth entry: post once the game waits.
         ASSERT_TRUE(wait_until_idle_after(4));
         kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(1)), 6, false, true);
     }},

    {"KeptMessagesWaitForRoomAndDroppedOnesAreLost",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
         g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 1);
         g.send(mesg_queue(0), 1, 0);
         trace.add("ready");
         // The host posts to the full queue 0 and then wakes this thread
         // through queue 1.
         g.recv_value(mesg_queue(1));
         trace.add("q0 " + std::to_string(g.recv_value(mesg_queue(0))));
         trace.add("q0 " + std::to_string(g.recv_value(mesg_queue(0))));
         trace.add("q0 then " + hex(g.recv(mesg_queue(0), scratch(0), 0)));
         block(g);
     },
     {"ready", "idle used little processor time", "q0 1", "q0 2", "q0 then ffffffffffffffff"},
     [](std::uint8_t*) {
         kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(0)), 3, false, false);
         kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(0)), 2, false, true);
         // The idle thread holds a message it cannot deliver: it must wait,
         // not retry in a loop.
         timespec cpu0{}, cpu1{};
         clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
         std::this_thread::sleep_for(milliseconds(200));
         clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
         const double used_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
         trace.add(used_ms < 100 ? "idle used little processor time" : "idle spun: " + std::to_string(used_ms) + " ms");
         kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(1)), 9, false, true);
     }},

    {"OneShotTimerFiresAfterItsCountdown",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         const auto start = std::chrono::steady_clock::now();
         trace.add("set " + hex(g.set_timer(timer_record(0), 20 * ticks_per_ms, 0, mesg_queue(0), 'T')));
         const auto msg = g.recv_value(mesg_queue(0));
         const auto waited = std::chrono::steady_clock::now() - start;
         trace.add(std::string{"got "} + static_cast<char>(msg));
         trace.add(waited >= milliseconds(19) && waited < milliseconds(1000) ? "after about 20 ms"
                                                                             : "after a wrong time");
         block(g);
     },
     {"set 0", "got T", "after about 20 ms"}},

    {"PeriodicTimerRepeatsUntilStopped",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 8);
         const auto start = std::chrono::steady_clock::now();
         g.set_timer(timer_record(0), 0, 5 * ticks_per_ms, mesg_queue(0), 'P');
         for (int i = 0; i < 3; i++) {
             g.recv_value(mesg_queue(0));
         }
         const auto waited = std::chrono::steady_clock::now() - start;
         trace.add(waited >= milliseconds(14) ? "three periods" : "too early");
         trace.add("stop " + hex(g.stop_timer(timer_record(0))));
         // The timer thread takes its requests in order: the fence E is armed
         // after the stop took effect, so every expiry of P comes before E
         // (the backlog, and one that may have been under way). Between E
         // and the next fence F, six periods later, nothing may come.
         g.set_timer(timer_record(1), 30 * ticks_per_ms, 0, mesg_queue(0), 'E');
         while (g.recv_value(mesg_queue(0)) != 'E') {
         }
         g.set_timer(timer_record(1), 30 * ticks_per_ms, 0, mesg_queue(0), 'F');
         trace.add(std::string{"after stop "} + static_cast<char>(g.recv_value(mesg_queue(0))));
         block(g);
     },
     {"three periods", "stop 0", "after stop F"}},

    {"RearmingStoppingAndRewritingArmedTimers",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 8);
         // Re-armed while armed: only the new expiry counts.
         g.set_timer(timer_record(0), 300 * ticks_per_ms, 0, mesg_queue(0), 'A');
         g.set_timer(timer_record(0), 10 * ticks_per_ms, 0, mesg_queue(0), 'B');
         // Stopped while it is the next to fire.
         g.set_timer(timer_record(1), 100 * ticks_per_ms, 0, mesg_queue(0), 'S');
         g.stop_timer(timer_record(1));
         // The game scribbles over an armed record: the timer fires once, on time.
         g.set_timer(timer_record(2), 20 * ticks_per_ms, 0, mesg_queue(0), 'C');
         auto* record = tolvak::guest_ptr<kavrun::OSTimer>(rdram, timer_record(2));
         std::atomic_ref<std::uint64_t>{record->value}.store(0);
         record->interval = 1;
         std::string order;
         order += static_cast<char>(g.recv_value(mesg_queue(0)));
         order += static_cast<char>(g.recv_value(mesg_queue(0)));
         trace.add(order);
         // A fence after every earlier expiry (A's first one at 300 ms, S's
         // at 100 ms, C's repeats): nothing of them may come before it.
         g.set_timer(timer_record(3), 400 * ticks_per_ms, 0, mesg_queue(0), 'Z');
         trace.add(std::string{"then "} + static_cast<char>(g.recv_value(mesg_queue(0))));
         trace.add("then " + hex(g.recv(mesg_queue(0), scratch(0), 0)));
         block(g);
     },
     {"BC", "then Z", "then ffffffffffffffff"}},

    {"StoppedThreadResumesOnlyWhenStartedAgain",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         const auto pri = g.get_thread_pri(0);
         trace.add("pri " + std::to_string(pri) + " id " + std::to_string(g.get_thread_id(0)));
         g.create_thread(thread_record(3), 3, guest_function(worker), 3, thread_stack(3), 20);
         g.stop_thread(thread_record(3)); // another thread: no effect
         start_worker(g, 2, 15, [](std::uint8_t* rdram, tolvak_context* ctx) {
             Guest g{rdram, ctx};
             trace.add("stopper stops");
             g.stop_thread(0);
             trace.add("stopper resumed");
         });
         trace.add("main");
         g.start_thread(thread_record(2));
         trace.add("main again");
         block(g);
     },
     {"pri 10 id 1", "stopper stops", "main", "stopper resumed", "main again"}},

    {"DestroyingItselfHandsOverToTheQueueHead",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         start_worker(g, 2, 5);
         trace.add("main");
         g.destroy_thread(0);
         trace.add("main after destroying itself");
     },
     {"main", "worker 2"}},

    {"DestroyingAWaitingThreadEndsIt",
     [](std::uint8_t* rdram, tolvak_context* ctx) {
         Guest g{rdram, ctx};
         g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 2);
         start_worker(g, 2, 15, receiver);
         g.destroy_thread(thread_record(2));
         g.send(mesg_queue(0), 1, 0);
         trace.add("queue holds " + std::to_string(tolvak::read_u32(rdram, mesg_queue(0) + 8)));
         block(g);
     },
     {"queue holds 1"}},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Scheduling : public OsFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scheduling, LeavesTheExpectedLog) {
    in_own_process([this] {
        const Scenario& s = GetParam();
        kavrun::threads::set_state_idle_callback(note_idle);
        boot_with_idle(s.main);
        if (s.host != nullptr) {
            ASSERT_TRUE(trace.wait_for(1));
            ASSERT_EQ(trace.entries().front(), "ready");
            s.host(rdram());
        }
        // Every entry the program makes by itself is in once it idles after
        // the expected ones (a wrong extra entry comes before that).
        EXPECT_TRUE(wait_until_idle_after(s.expected.size()));
        finish();
        EXPECT_EQ(trace.entries(), s.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Programs, Scheduling, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string{info.param.name}; });

} // namespace
