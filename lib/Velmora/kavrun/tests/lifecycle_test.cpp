// How guest threads end: the session's quit, errors, destruction; and how
// their host threads are named.
#include <algorithm>
#include <chrono>
#include <future>
#include <semaphore>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/session.hpp"

namespace {

using namespace kavrun_test;
using std::chrono::milliseconds;

// Logs when the guest function's frame is unwound.
struct Unwind {
    std::string name;
    // Runs on a normal return as well as on an exception, so a case that means to prove unwinding
    // also logs after the blocking call and checks that this second entry is missing.
    ~Unwind() { trace.add("unwound " + name); }
};

// Waiting on this blocks the guest thread's host thread without a call into the OS layer, so the
// layer still takes that guest thread to be the running one.
std::binary_semaphore quit_seen{0};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The host threads' names once the wanted ones show up (threads name
// themselves when they run).
std::vector<std::string> names_with(const std::vector<std::string>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto names = thread_names();
    auto all = [&] {
        return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return contains(names, w); });
    };
    // The latest list is returned even when the wait times out, so the callers' own checks report
    // which name is missing.
    while (!all() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
        names = thread_names();
    }
    return names;
}

using SessionEnd = OsFixture;

TEST_F(SessionEnd, QuitUnwindsEveryGuestThreadAndJoinsItsHostThread) {
    // Three threads block in three ways (an empty queue, a full queue, a stop of themselves), a
    // fourth is created but not started, and main is the running thread when the quit comes. All
    // must end, and none may get past its blocking call.
    in_own_process([this] {
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Unwind unwind{"main"};
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
            g.create_mesg_queue(mesg_queue(1), mesg_ring(1), 1);
            // Fills the only slot of queue 1, so the sender's blocking send finds no room.
            g.send(mesg_queue(1), 1, 0);
            auto receiver = +[](std::uint8_t* rdram, tolvak_context* ctx) {
                Unwind unwind{"receiver"};
                Guest{rdram, ctx}.recv_value(mesg_queue(0));
                trace.add("receiver returned");
            };
            auto sender = +[](std::uint8_t* rdram, tolvak_context* ctx) {
                Unwind unwind{"sender"};
                Guest{rdram, ctx}.send(mesg_queue(1), 2, 1);
                trace.add("sender returned");
            };
            auto stopper = +[](std::uint8_t* rdram, tolvak_context* ctx) {
                Unwind unwind{"stopper"};
                Guest{rdram, ctx}.stop_thread(0);
                trace.add("stopper returned");
            };
            auto never = +[](std::uint8_t*, tolvak_context*) { trace.add("never-started thread ran"); };
            g.create_thread(thread_record(2), 2, guest_function(receiver), 0, thread_stack(2), 5);
            g.create_thread(thread_record(3), 3, guest_function(sender), 0, thread_stack(3), 6);
            g.create_thread(thread_record(4), 4, guest_function(stopper), 0, thread_stack(4), 7);
            g.create_thread(thread_record(5), 5, guest_function(never), 0, thread_stack(5), 8);
            // Main runs at 10, so starting threads of 5, 6 and 7 does not take the turn from it.
            // They run when it drops itself to 1: stopper, sender, then receiver, each up to its
            // blocking call. Main logs "ready" once it has the turn again, with all three blocked.
            g.start_thread(thread_record(2));
            g.start_thread(thread_record(3));
            g.start_thread(thread_record(4));
            // Let the three block, then keep running while the session quits.
            g.set_thread_pri(0, 1);
            trace.add("ready");
            quit_seen.acquire();
            // The receiver waits on queue 0, so in a live session this send would succeed. It is
            // main's first OS call after the quit and the place where main is unwound.
            g.send(mesg_queue(0), 3, 0);
            trace.add("main went on after the quit");
        });
        ASSERT_TRUE(trace.wait_for(1));
        // The semaphore is released only after the quit, so main's send cannot slip in before it.
        kavrun::quit();
        quit_seen.release();
        finish();

        const auto log = trace.entries();
        for (const char* name : {"unwound main", "unwound receiver", "unwound sender", "unwound stopper"}) {
            EXPECT_TRUE(contains(log, name)) << name;
        }
        for (const char* name : {"main went on after the quit", "receiver returned", "sender returned",
                                 "stopper returned", "never-started thread ran"}) {
            EXPECT_FALSE(contains(log, name)) << name;
        }
        EXPECT_TRUE(kavrun::state::thread_bindings().empty());
    });
}

std::mutex error_mutex;
std::string error_text;

TEST_F(SessionEnd, AnErrorOnAGuestThreadReachesTheErrorCallbackAndEndsTheSession) {
    in_own_process([this] {
        kavrun::error_handling::set_callbacks({[](const char* text) {
            {
                // The callback runs on the guest thread while the test reads from its own. The
                // text is stored before the entry is logged, so it is there once wait_for returns.
                std::lock_guard lock{error_mutex};
                error_text = text;
            }
            trace.add("message box");
        }});
        boot_with_idle([](std::uint8_t*, tolvak_context*) { throw std::runtime_error("guest fault 17"); });
        ASSERT_TRUE(trace.wait_for(1));
        {
            std::lock_guard lock{error_mutex};
            EXPECT_NE(error_text.find("guest fault 17"), std::string::npos) << error_text;
        }
        // The session quits by itself, on the guest thread once the message is
        // shown; the rest of the shut-down joins everything.
        std::promise<void> stopped;
        std::future<void> stop_seen = stopped.get_future();
        // If the stop has already been requested, the callback runs right here in the constructor,
        // so an early quit is not missed. It runs at most once, which matters because a second
        // set_value would throw.
        std::stop_callback on_stop(kavrun::shutdown_token(), [&stopped] { stopped.set_value(); });
        EXPECT_EQ(stop_seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        finish();
    });
}

TEST_F(SessionEnd, ADestroyedThreadThatNeverRanIsJoinedAndForgotten) {
    in_own_process([this] {
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            // At 20 it outranks main at 10, so it would run as soon as it was started; the log
            // must show that it did not.
            g.create_thread(thread_record(2), 2,
                            guest_function([](std::uint8_t*, tolvak_context*) { trace.add("destroyed thread ran"); }),
                            0, thread_stack(2), 20);
            g.destroy_thread(thread_record(2));
            trace.add("ready");
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
            // Nothing is sent to this queue. Main blocks here and so keeps its binding, which the
            // count of two below relies on.
            g.recv_value(mesg_queue(0));
        });
        ASSERT_TRUE(trace.wait_for(1));
        // The cleaner joins it within a few of its 10 ms rounds (the limit is
        // far beyond what a busy machine adds to them).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto bound = [] {
            auto b = kavrun::state::thread_bindings();
            return std::any_of(b.begin(), b.end(), [](const auto& x) { return x.id == 2; });
        };
        while (bound() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(2));
        }
        EXPECT_FALSE(bound());
        EXPECT_EQ(kavrun::state::thread_bindings().size(), 2u); // idle and main
        finish();
        EXPECT_EQ(trace.entries(), std::vector<std::string>{"ready"});
    });
}

TEST_F(SessionEnd, GuestHostThreadsAreNamedAfterTheirIds) {
    in_own_process([this] {
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            auto nothing = guest_function([](std::uint8_t*, tolvak_context*) {});
            // The ids differ from the record numbers, which shows that the names come from the
            // ids. Neither thread is started, so the name must not depend on a start.
            g.create_thread(thread_record(2), 7, nothing, 0, thread_stack(2), 5);
            g.create_thread(thread_record(3), -3, nothing, 0, thread_stack(3), 5);
            trace.add("ready");
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
            g.recv_value(mesg_queue(0));
        });
        ASSERT_TRUE(trace.wait_for(1));
        const auto names = names_with({"Game Thread 7", "Game Thread -3", "Game Thread 1", "Timer Thread"});
        EXPECT_TRUE(contains(names, "Game Thread 7"));
        EXPECT_TRUE(contains(names, "Game Thread -3"));
        EXPECT_TRUE(contains(names, "Game Thread 1"));
        EXPECT_TRUE(contains(names, "Timer Thread"));
        finish();
    });
}

TEST_F(SessionEnd, TheHostsThreadNameCallbackNamesGuestThreads) {
    in_own_process([this] {
        kavrun::threads::set_callbacks({[](const kavrun::OSThread* t) { return "JORVO " + std::to_string(t->id); }});
        boot_with_idle([](std::uint8_t*, tolvak_context*) { trace.add("ready"); });
        ASSERT_TRUE(trace.wait_for(1));
        // Looks for idle, id 0, which stays until the quit. Main, id 1, returns right after its
        // entry, and its host thread may already be gone.
        const auto names = names_with({"JORVO 0"});
        EXPECT_TRUE(contains(names, "JORVO 0"));
        finish();
    });
}

TEST_F(SessionEnd, PreinitStartsTheLayerAndMarksTheGameStartThread) {
    in_own_process(
        [this] {
            // Set before preinit, which starts the threads that need the renderer and the naming
            // callback. The false passed to in_own_process keeps the fixture from starting the
            // timer and cleaner threads first.
            kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {},
                                  {[](const kavrun::OSThread* t) { return "JORVO " + std::to_string(t->id); }});
            boot([](std::uint8_t* rdram, tolvak_context* ctx) {
                kavrun::preinit(rdram, nullptr);
                // The boot thread must count as a game thread although no OSThread record stands
                // for it, hence the comparison with 0.
                trace.add(kavrun::is_game_thread() && kavrun::this_thread() == 0 ? "game thread without a record"
                                                                                 : "not a game thread");
                Guest g{rdram, ctx};
                g.create_thread(thread_record(0), 3, guest_function([](std::uint8_t*, tolvak_context*) {}), 0,
                                thread_stack(0), 1);
            });
            ASSERT_TRUE(trace.wait_for(1));
            // Once this join returns, thread 3 has been created. finish then finds boot_thread_ no
            // longer joinable and skips its own join.
            boot_thread_.join();
            const std::vector<std::string> wanted{"Timer Thread",   "Thread Cleaner", "JORVO 3",  "Gfx Thread",
                                                  "SP Task Thread", "VI Thread",      "AI Thread"};
            const auto names = names_with(wanted);
            for (const auto& name : wanted) {
                EXPECT_TRUE(contains(names, name)) << name;
            }
            finish();
            EXPECT_EQ(trace.entries(), std::vector<std::string>{"game thread without a record"});
        },
        false);
}

// Thread queues in guest memory, without any thread running.
TEST(ThreadQueue, OrdersByPriorityNewestFirstAmongEquals) {
    auto memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    std::uint8_t* rdram = memory.rdram();
    const auto head = static_cast<kavrun::PTR>(mesg_queue(0));
    struct Row {
        int record;
        std::int32_t priority;
    };
    // A new thread goes in front of its equals: the first three give 3, 2, 1, then 4 goes to the
    // front and 5 to the end, for 4, 3, 2, 1, 5. Taking out 2 leaves 4, 3, 1, 5.
    const Row inserted[] = {{1, 10}, {2, 10}, {3, 10}, {4, 11}, {5, 9}};
    for (const Row& row : inserted) {
        tolvak::guest_ptr<kavrun::OSThread>(rdram, thread_record(row.record))->priority = row.priority;
        kavrun::thread_queue_insert(rdram, head, static_cast<kavrun::PTR>(thread_record(row.record)));
    }
    EXPECT_EQ(tolvak::guest_ptr<kavrun::OSThread>(rdram, thread_record(2))->queue, head);
    EXPECT_TRUE(kavrun::thread_queue_remove(rdram, head, static_cast<kavrun::PTR>(thread_record(2))));
    // Removing a thread that is no longer queued reports false and leaves the rest of the queue as
    // it was.
    EXPECT_FALSE(kavrun::thread_queue_remove(rdram, head, static_cast<kavrun::PTR>(thread_record(2))));
    EXPECT_EQ(tolvak::guest_ptr<kavrun::OSThread>(rdram, thread_record(2))->queue, 0);
    std::vector<int> order;
    while (!kavrun::thread_queue_empty(rdram, head)) {
        // Turns an address back into a record number: 0x80200400 - 0x80200000 = 0x400, and 0x400 /
        // 0x100 = 4.
        order.push_back(static_cast<int>(
            (static_cast<std::uint32_t>(kavrun::thread_queue_pop(rdram, head)) - thread_record(0)) / 0x100));
    }
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 5}));
    EXPECT_EQ(kavrun::thread_queue_peek(rdram, head), 0);
}

} // namespace
