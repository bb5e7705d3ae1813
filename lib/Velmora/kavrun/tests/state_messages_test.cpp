// Pending external messages in save states: their capture out of the live
// queue, the checks a saved list must pass against the image that goes live
// with it, its installation and delivery, and the guest threads' bindings.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "state_seams.hpp"

namespace {

using namespace kavrun_test;
using kavrun::state::capture_external_messages;
using kavrun::state::ExternalMessageState;
using kavrun::state::PreparedExternalMessages;
using kavrun::state::ThreadBinding;

// Queue 0 with room for everything a case delivers, this thread marked as
// a game thread so that it delivers external messages.
void make_queue0(std::uint8_t* rdram, std::int32_t slots) {
    kavrun::set_main_thread();
    osCreateMesgQueue(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(0x80500000u), slots);
}

void post(std::uint32_t message) {
    kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<std::int32_t>(message), false,
                                     true);
}

// What reaches queue 0 now: every message delivered, in order.
std::vector<std::uint32_t> delivered(std::uint8_t* rdram) {
    std::vector<std::uint32_t> got;
    while (osRecvMesg(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(scratch(0)), 0) == 0) {
        got.push_back(tolvak::read_u32(rdram, scratch(0)));
    }
    return got;
}

// A thread the bindings know, for the checks of a saved list.
constexpr std::uint32_t bound_thread = 0x80200000u;
ThreadBinding binding(std::uint32_t thread) { return {static_cast<kavrun::PTR>(thread), 0, 0, 0, 1, nullptr}; }

// Empties the live queue and the pending messages, as a restore of an empty
// list does.
void clear_pending(std::uint8_t* rdram) {
    const ThreadBinding one = binding(bound_thread);
    PreparedExternalMessages none({}, {rdram, tolvak::rdram_size}, {&one, 1});
    none.commit();
}

std::vector<ExternalMessageState> to_queue0(const std::vector<std::uint32_t>& messages) {
    std::vector<ExternalMessageState> saved;
    for (const std::uint32_t m : messages) {
        saved.push_back({mesg_queue(0), m, false, true});
    }
    return saved;
}

using ExternalMessages = OsFixture;

// The capture takes every message not yet delivered, in delivery order,
// leaves them pending ahead of anything posted later, and refuses a list it
// cannot hold or a producer that posts meanwhile without losing a message.
TEST_F(ExternalMessages, CaptureKeepsEveryPendingMessageInOrder) {
    in_own_process(
        [this] {
            make_queue0(rdram(), 0x20000);
            std::vector<std::uint32_t> many(65'536);
            for (std::size_t i = 0; i < many.size(); i++) {
                many[i] = static_cast<std::uint32_t>(i + 1);
            }
            struct Case {
                const char* label;
                std::function<void()> before; // posts and captures first
                std::function<void()> during; // posts while the capture runs
                std::optional<std::vector<std::uint32_t>> captured;
                const char* error;
                std::vector<std::uint32_t> delivered_after; // empty: not checked
            };
            const std::vector<Case> cases = {
                {"nothing pending", [] {}, nullptr, std::vector<std::uint32_t>{}, "", {}},
                {"live messages",
                 [] {
                     for (std::uint32_t m : {1u, 2u, 3u}) {
                         post(m);
                     }
                 },
                 nullptr,
                 std::vector<std::uint32_t>{1, 2, 3},
                 "",
                 {1, 2, 3}},
                {"earlier capture first",
                 [] {
                     post(1);
                     post(2);
                     capture_external_messages();
                     post(3);
                 },
                 nullptr,
                 std::vector<std::uint32_t>{1, 2, 3},
                 "",
                 {1, 2, 3}},
                {"65,536 pending", [&] { std::for_each(many.begin(), many.end(), post); }, nullptr, many, "", many},
                {"65,537 pending",
                 [&] {
                     std::for_each(many.begin(), many.end(), post);
                     capture_external_messages();
                     post(0x10001);
                 },
                 nullptr,
                 std::nullopt,
                 "Too many pending external events for a save state",
                 {}},
                {"a producer posts meanwhile",
                 [] {
                     post(1);
                     post(2);
                 },
                 [] { post(9); },
                 std::nullopt,
                 "External-event producers were not stopped during capture",
                 {1, 2, 9}},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.label);
                clear_pending(rdram());
                c.before();
                static std::function<void()> during;
                during = c.during;
                kavrun::detail::capture_counted = during ? +[] { during(); } : nullptr;
                std::vector<ExternalMessageState> got;
                EXPECT_EQ(error_of([&] { got = capture_external_messages(); }), c.error);
                kavrun::detail::capture_counted = nullptr;
                if (c.captured) {
                    EXPECT_EQ(got, to_queue0(*c.captured));
                }
                if (!c.delivered_after.empty()) {
                    EXPECT_EQ(delivered(rdram()), c.delivered_after);
                }
            }
            clear_pending(rdram());
        },
        false);
}

// A restore discards the live queue: the saved messages come, in order,
// and a message posted before the restore never does. The VI diagnostics
// hear that their tracking was reset.
TEST_F(ExternalMessages, ARestoreDeliversTheSavedMessagesAndNeverTheLiveOnes) {
    in_own_process(
        [this] {
            make_queue0(rdram(), 16);
            static std::vector<kavrun::diagnostic_vi::Event> events;
            kavrun::diagnostic_vi::setCallback([](kavrun::diagnostic_vi::Event e, std::uint64_t token, std::uint32_t a,
                                                  std::uint32_t b, std::uint32_t c) {
                events.push_back(e);
                EXPECT_EQ(token + a + b + c, 0u);
            });
            post('L');
            const ThreadBinding one = binding(bound_thread);
            std::vector<ExternalMessageState> saved = to_queue0({'A', 'B'});
            saved[0].jam = true;
            PreparedExternalMessages prepared(saved, {rdram(), tolvak::rdram_size}, {&one, 1});
            EXPECT_TRUE(events.empty()) << "prepare changed something";
            prepared.commit();
            kavrun::diagnostic_vi::setCallback(nullptr);
            EXPECT_EQ(events, std::vector{kavrun::diagnostic_vi::Event::StateReset});
            post('C');
            EXPECT_EQ(delivered(rdram()), (std::vector<std::uint32_t>{'A', 'B', 'C'}));
        },
        false);
}

// Every check of a saved list against the image that goes live with it.
TEST_F(ExternalMessages, PrepareRefusesEachFaultWithItsText) {
    in_own_process(
        [this] {
            std::vector<std::uint8_t> image(tolvak::rdram_size);
            const auto put = [&](std::uint32_t address, std::uint32_t value) {
                std::memcpy(image.data() + (address - 0x80000000u), &value, 4);
            };
            // Queues: head words, counters and ring.
            const auto queue = [&](std::uint32_t address, std::uint32_t receivers, std::uint32_t senders,
                                   std::int32_t valid, std::int32_t first, std::int32_t count, std::uint32_t ring) {
                put(address, receivers);
                put(address + 4, senders);
                put(address + 8, static_cast<std::uint32_t>(valid));
                put(address + 12, static_cast<std::uint32_t>(first));
                put(address + 16, static_cast<std::uint32_t>(count));
                put(address + 20, ring);
            };
            // Threads: next, queue.
            const auto thread = [&](std::uint32_t address, std::uint32_t next, std::uint32_t list) {
                put(address, next);
                put(address + 8, list);
            };
            const std::uint32_t t1 = 0x80200000, t2 = 0x80200100, stranger = 0x80200200;
            thread(t1, t2, 0x80300000);
            thread(t2, 0, 0x80300000);
            thread(stranger, 0, 0x80300040);
            queue(0x80300000, t1, 0, 0, 0, 4, 0x80310000);       // two receivers
            queue(0x80300040, 0, stranger, 0, 0, 4, 0x80310000); // a sender no binding knows
            queue(0x80300080, t1, 0, 0, 0, 4, 0x80310000);       // t1 waits in another list
            thread(0x80200500, 0, 0x803000C0);
            queue(0x803000C0, 0, 0x80200500, 0, 0, 4, 0x80310000); // a sender naming the queue, not its senders
            queue(0x80300100, 0, 0, 0, 0, 0, 0x80310000);          // no slots
            queue(0x80300140, 0, 0, 0, 4, 4, 0x80310000);          // first past the ring
            queue(0x80300180, 0, 0, 5, 0, 4, 0x80310000);          // more held than fit
            queue(0x803001C0, 0, 0, -1, 0, 4, 0x80310000);         // negative count
            queue(0x80300200, 0, 0, 0, 0, 0x200001, 0x80000000);   // too many slots
            queue(0x80300240, 0, 0, 0, 0, 4, 0x80310002);          // ring not a multiple of 4
            queue(0x80300280, 0, 0, 0, 0, 4, 0x807FFFF4);          // ring past RDRAM
            queue(0x807FFFE8, 0, 0, 0, 0, 1, 0x80310000);          // the last place a queue fits
            thread(0x80200300, 0x80200300, 0x803002C0);            // waits in a cycle
            queue(0x803002C0, 0x80200300, 0, 0, 0, 4, 0x80310000);
            // The senders list of queue 0x80300300 holds t2, whose queue field
            // names that list (the queue's address + 4).
            thread(0x80200400, 0, 0x80300304);
            queue(0x80300300, 0, 0x80200400, 0, 0, 4, 0x80310000);

            const std::vector<ThreadBinding> bindings = {binding(t1), binding(t2), binding(0x80200300),
                                                         binding(0x80200400), binding(0x80200500)};
            struct Case {
                const char* label;
                std::uint32_t queue;
                const char* error; // empty: accepted
            };
            const std::vector<Case> cases = {
                {"two waiting receivers", 0x80300000, ""},
                {"a sender whose queue field names the senders list", 0x80300300, ""},
                {"queue 24 bytes below the end", 0x807FFFE8, ""},
                {"queue 20 bytes below the end", 0x807FFFEC, "Invalid save-state event queue address"},
                {"queue not a multiple of 4", 0x80300002, "Invalid save-state event queue address"},
                {"queue below RDRAM", 0x7FFFFFF0, "Invalid save-state event queue address"},
                {"no slots", 0x80300100, "Invalid save-state event queue counters"},
                {"first index past the ring", 0x80300140, "Invalid save-state event queue counters"},
                {"more held than slots", 0x80300180, "Invalid save-state event queue counters"},
                {"negative held count", 0x803001C0, "Invalid save-state event queue counters"},
                {"too many slots", 0x80300200, "Invalid save-state event queue counters"},
                {"ring not a multiple of 4", 0x80300240, "Invalid save-state event queue address"},
                {"ring past RDRAM", 0x80300280, "Invalid save-state event queue address"},
                {"a sender no binding knows", 0x80300040, "Invalid save-state blocked event receiver"},
                {"a receiver waiting in another list", 0x80300080,
                 "Save-state blocked event thread has another queue owner"},
                {"a sender whose queue field holds the queue's own address", 0x803000C0,
                 "Save-state blocked event thread has another queue owner"},
                {"a list longer than the bindings", 0x803002C0, "Invalid save-state blocked event receiver"},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.label);
                const std::vector<ExternalMessageState> one = {{c.queue, 7, false, false}};
                EXPECT_EQ(error_of([&] { PreparedExternalMessages(one, image, bindings); }), c.error);
            }
            const std::vector<ExternalMessageState> good = {{0x80300000, 7, false, false}};
            const std::vector<ExternalMessageState> too_many(65'537, good[0]);
            const std::vector<ThreadBinding> thirty_three(33, binding(t1));
            const char* inventory = "Invalid save-state external-event inventory";
            EXPECT_EQ(error_of([&] { PreparedExternalMessages(good, image, {}); }), inventory);
            EXPECT_EQ(error_of([&] { PreparedExternalMessages(good, image, thirty_three); }), inventory);
            EXPECT_EQ(error_of([&] { PreparedExternalMessages(too_many, image, bindings); }), inventory);
            EXPECT_EQ(error_of([&] {
                          PreparedExternalMessages(good, {image.data(), image.size() - 4}, bindings);
                      }),
                      inventory);
            EXPECT_EQ(error_of([&] {
                          PreparedExternalMessages(std::vector<ExternalMessageState>(65'536, good[0]), image, bindings);
                      }),
                      "");
        },
        false);
}

// A second commit ends the program; one does not.
void commit_times(int commits) {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    if (!memory) {
        std::_Exit(3);
    }
    const ThreadBinding one = binding(bound_thread);
    PreparedExternalMessages prepared({}, {memory.rdram(), tolvak::rdram_size}, {&one, 1});
    for (int i = 0; i < commits; i++) {
        prepared.commit();
    }
    std::_Exit(0);
}

TEST(ExternalMessagesDeathTest, ASecondCommitEndsTheProgram) {
    EXPECT_EXIT(commit_times(2), ::testing::ExitedWithCode(1), "committed");
    EXPECT_EXIT(commit_times(1), ::testing::ExitedWithCode(0), "");
}

// The bindings come ordered by thread address, whatever order the threads
// were created in.
TEST_F(ExternalMessages, BindingsAreOrderedByThreadAddress) {
    in_own_process([this] {
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            for (int i : {5, 3, 4}) {
                g.create_thread(thread_record(i), 10 + i, guest_function([](std::uint8_t*, tolvak_context*) {}), 0,
                                thread_stack(i), 1);
            }
            trace.add("created");
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 1);
            g.recv_value(mesg_queue(0));
        });
        ASSERT_TRUE(trace.wait_for(1));
        std::vector<std::uint32_t> order;
        for (const ThreadBinding& b : kavrun::state::thread_bindings()) {
            order.push_back(static_cast<std::uint32_t>(b.thread));
        }
        EXPECT_EQ(order, (std::vector<std::uint32_t>{thread_record(0), thread_record(1), thread_record(3),
                                                     thread_record(4), thread_record(5)}));
    });
}

} // namespace
