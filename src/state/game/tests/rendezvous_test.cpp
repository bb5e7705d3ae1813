// The rendezvous and the save-state service on hand-written guest threads
// under the OS layer, with the steady clock replaced: a root 4 held busy by
// its game flags, root 0 held away from its root, a root reached by the
// wrong thread, a sidecar that cannot be captured; the service's admission,
// status, notifications and failure lines around a fake transaction. Each
// case runs its own session in a new process; the test's thread drives the
// idle thread one pass at a time with external messages and moves the clock.
#include "jorvo/state/game/save_state_rendezvous.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_participants.hpp"
#include "guest_harness.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo/state/game_layout.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {
namespace {

using namespace kavrun_test;

constexpr std::int64_t second = 1'000'000'000;

// Each external message goes to this queue; root 0's thread receives it.
constexpr std::uint32_t pulse_queue = mesg_queue(0);
constexpr std::int32_t pulse_slots = 64;
// While non-zero, root 0's thread passes its root by (it is busy elsewhere).
constexpr std::uint32_t hold_root0 = scratch(0);
// The thread records: the idle thread, the roots' threads, a stray thread.
constexpr std::uint32_t idle_record = thread_record(0);
constexpr std::uint32_t root_record(std::uint32_t root) { return thread_record(1 + static_cast<int>(root)); }
constexpr std::uint32_t stray_record = thread_record(6);
constexpr std::uint32_t stray_queue = mesg_queue(1);

std::atomic<std::int64_t> fake_now{0};
// The game runs once the case has booted it.
std::atomic<bool> running{false};
// The sidecars root 0 captures; the capture throws this text instead while
// it is not empty.
std::string capture_refusal;

// What the transaction throws while not empty, and the write warning it
// leaves for the service.
std::string transaction_refusal;
std::string write_warning;

// A thread that reaches root `stray_root` once, with id `stray_id`, when the
// case sets one; the stray root 5 and up has no root at all.
struct Stray {
    std::int32_t id = -1;
    std::uint32_t root = 0;
};
Stray stray;

// What the guest side did: "transaction <action> <threads...>" and
// "completed <action> <error or none>".
Log events;
// One entry per pass of the idle thread through its checkpoint.
Log passes;
// What the completion does next on the guest thread, before it reports.
void (*on_completion)(std::uint8_t* rdram) = nullptr;
std::uint8_t* session_rdram = nullptr;

void root0_main(std::uint8_t* rdram, tolvak_context* ctx) {
    Guest g{rdram, ctx};
    std::uint64_t locals[4] = {};
    while (true) {
        g.recv_value(pulse_queue);
        if (tolvak::read_u32(rdram, hold_root0) == 0 && jorvo_state_requested() != 0) {
            jorvo_state_root(rdram, ctx, 0, locals);
        }
    }
}

// A worker: its root, then the work its queue brings.
template <std::uint32_t Root>
void worker_main(std::uint8_t* rdram, tolvak_context* ctx) {
    Guest g{rdram, ctx};
    std::uint64_t locals[4] = {};
    while (true) {
        jorvo_state_root(rdram, ctx, Root, locals);
        g.recv_value(game_layout.root_queues[Root]);
    }
}

void stray_main(std::uint8_t* rdram, tolvak_context* ctx) {
    Guest g{rdram, ctx};
    std::uint64_t locals[4] = {};
    jorvo_state_root(rdram, ctx, stray.root, locals);
    g.recv_value(stray_queue);
}

void idle_main(std::uint8_t* rdram, tolvak_context* ctx) {
    Guest g{rdram, ctx};
    g.create_mesg_queue(pulse_queue, mesg_ring(0), pulse_slots);
    g.create_mesg_queue(stray_queue, mesg_ring(1), 1);
    for (std::uint32_t k = 1; k < 5; ++k) {
        g.create_mesg_queue(game_layout.root_queues[k], mesg_ring(1 + static_cast<int>(k)), 8);
    }
    const tolvak_func_t mains[5] = {root0_main, worker_main<1>, worker_main<2>, worker_main<3>, worker_main<4>};
    for (std::uint32_t k = 0; k < 5; ++k) {
        const int i = 1 + static_cast<int>(k);
        g.create_thread(root_record(k), game_layout.root_ids[k], guest_function(mains[k]), 0, thread_stack(i), 10);
        g.start_thread(root_record(k));
    }
    if (stray.id >= 0) {
        g.create_thread(stray_record, stray.id, guest_function(stray_main), 0, thread_stack(6), 10);
        g.start_thread(stray_record);
    }
    // Every other thread has run until it blocked: the workers inside their
    // roots, root 0's thread on the pulse queue.
    g.pause();
}

std::string action_name(Action action) { return action == Action::save ? "save" : "restore"; }

class Rendezvous : public OsFixture {
protected:
    // Runs body in a session of its own, in a new process of the test
    // program: the runtime core starts a thread when the program starts,
    // so a forked copy of this process cannot start guest threads.
    void in_session(const std::function<void()>& body) { JORVO_EXPECT_IN_FRESH_PROCESS(run_session(body)); }

    // Installs the rendezvous with a recording transaction and completion,
    // then boots the guest program and waits for the idle thread's first
    // pass.
    // Through the save-state service, the service's completion reports;
    // `instead` replaces the recording transaction there.
    void start(bool through_service = false, Transaction instead = nullptr) {
        session_rdram = rdram();
        detail::set_rendezvous_seams({
            .now = [] { return fake_now.load(); },
            .game_started = [] { return running.load(); },
            .capture_game =
                [](std::uint8_t*) {
                    if (!capture_refusal.empty()) {
                        const std::string text = capture_refusal;
                        capture_refusal.clear();
                        throw std::runtime_error(text);
                    }
                    return GameState{{1, 2, 3}, {4, 5}};
                },
        });
        const Transaction transaction = [](Action action, std::uint8_t*, const RootStates& roots) {
            std::string entry = "transaction " + action_name(action);
            for (const RootState& root : roots) {
                entry += " " + std::to_string(root.thread);
            }
            const GameState& sidecars = captured_game_state();
            entry += " sidecars " + std::to_string(sidecars.enhancements.size()) + "," +
                     std::to_string(sidecars.modernization.size());
            events.add(entry);
            set_transaction_warning(write_warning);
            if (!transaction_refusal.empty()) {
                throw std::runtime_error(transaction_refusal);
            }
        };
        if (through_service) {
            detail::initialize_service("/nonexistent/app", instead ? instead : transaction);
        } else {
            initialize_rendezvous(transaction, [](Action action, const char* error) {
                if (on_completion != nullptr) {
                    on_completion(session_rdram);
                }
                events.add("completed " + action_name(action) + " " + (error != nullptr ? error : "none"));
            });
        }
        kavrun::threads::set_state_idle_callback(+[](std::uint8_t* rdram) {
            idle_checkpoint(rdram);
            passes.add("pass");
        });
        boot(+[](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_thread(idle_record, game_layout.idle_thread, guest_function(idle_main), 0, thread_stack(0), 0);
            g.start_thread(idle_record);
        });
        ASSERT_TRUE(passes.wait_for(1));
        running = true;
    }

    // One external message: the idle thread wakes, the threads it makes
    // runnable run until they block, and it passes its checkpoint again.
    void pulse() {
        const std::size_t before = passes.entries().size();
        kavrun::enqueue_external_message(static_cast<kavrun::PTR>(pulse_queue), 0, false, true);
        ASSERT_TRUE(passes.wait_for(before + 1));
    }

    // Pulses until the request in flight has completed (at most `limit`
    // passes); returns the completion entry, empty when none came.
    std::string run_to_completion(int limit = 12) {
        const std::size_t before = completions().size();
        for (int i = 0; i < limit && completions().size() == before; ++i) {
            pulse();
        }
        const std::vector<std::string> done = completions();
        return done.size() > before ? done.back() : "";
    }

    // Pulses until the service has completed one more operation; returns
    // its failure line on standard error (empty on success), without its
    // timing line.
    std::string run_service_operation() {
        const std::uint64_t before = operation_status().completed;
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 12 && operation_status().completed == before; ++i) {
            pulse();
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(operation_status().completed, before + 1);
        // Each operation also writes its one timing line, the action and
        // the outcome first.
        const OperationStatus status = operation_status();
        const std::string timing = std::string("JORVO_STATE timing action=") + (status.restored ? "restore" : "save") +
                                   " succeeded=" + (status.succeeded ? "1" : "0") + " total_ms=";
        std::string rest;
        int timing_lines = 0;
        std::size_t start = 0;
        while (start < log.size()) {
            const std::size_t end = log.find('\n', start);
            const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
            if (line.rfind(timing, 0) == 0) {
                timing_lines++;
            } else {
                rest += line;
            }
            start = end == std::string::npos ? log.size() : end + 1;
        }
        EXPECT_EQ(timing_lines, 1) << log;
        return rest;
    }

    static std::vector<std::string> with_prefix(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& entry : events.entries()) {
            if (entry.rfind(prefix, 0) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    }
    static std::vector<std::string> completions() { return with_prefix("completed "); }
    static std::vector<std::string> transactions() { return with_prefix("transaction "); }

    // The transaction entry of a save with all five roots parked.
    static std::string all_roots_saved() {
        std::string entry = "transaction save";
        for (std::uint32_t k = 0; k < 5; ++k) {
            entry += " " + std::to_string(root_record(k));
        }
        return entry + " sidecars 3,2";
    }

    // The log line of a timed-out gathering.
    static std::string timeout_line(std::uint32_t parked, const std::array<std::uint32_t, 4>& waiting) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", parked);
        std::string line = "JORVO_STATE rendezvous_timeout parked=0x" + std::string{hex} + " waiting=";
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            line += (k == 0 ? "" : ",") + std::to_string(static_cast<std::int32_t>(waiting[k]));
        }
        return line + "\n";
    }
};

constexpr const char* timed_out = "completed save Save-state rendezvous timed out; game state was not changed";

// Root 4 parks only while its game flags are all zero: with one of them set
// roots 0 to 3 park and wait, and 3 s after root 0 parked the request fails
// with the log line, every parked root resumes unchanged and no transaction
// runs. Once the game has lowered the flag, the next save gathers all five.
TEST_F(Rendezvous, ARootFourKeptBusyTimesOutThreeSecondsAfterRootZeroParked) {
    const struct {
        const char* label;
        std::uint32_t address;
        bool word;
    } flags[] = {
        {"first word", game_layout.root4_busy_words[0], true},
        {"second word", game_layout.root4_busy_words[1], true},
        {"first byte", game_layout.root4_busy_bytes[0], false},
        {"last byte", game_layout.root4_busy_bytes[3], false},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.label);
        in_session([&] {
            const auto set_flag = [&](std::uint8_t* rdram, std::uint32_t value) {
                if (flag.word) {
                    tolvak::write_u32(rdram, flag.address, value);
                } else {
                    tolvak::write_u8(rdram, flag.address, static_cast<std::uint8_t>(value));
                }
            };
            set_flag(rdram(), 1);
            static std::uint32_t busy;
            static bool busy_word;
            busy = flag.address;
            busy_word = flag.word;
            // The game finishes its work while the roots resume.
            on_completion = [](std::uint8_t* rdram) {
                if (busy_word) {
                    tolvak::write_u32(rdram, busy, 0);
                } else {
                    tolvak::write_u8(rdram, busy, 0);
                }
            };
            start();
            fake_now = 100 * second;
            ASSERT_TRUE(request(Action::save));
            // Root 0 parks on the first pulse; the later ones wake roots
            // 1, 2 and 3; root 4 stays in its wait.
            for (int i = 0; i < 8; ++i) {
                pulse();
            }
            fake_now = 103 * second - 1;
            pulse();
            EXPECT_TRUE(completions().empty());

            fake_now = 103 * second;
            ::testing::internal::CaptureStderr();
            const std::string outcome = run_to_completion(1);
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(outcome, timed_out);
            EXPECT_EQ(log, timeout_line(0xf, {0, 0, 0, root_record(4)}));
            EXPECT_TRUE(transactions().empty());

            on_completion = nullptr;
            ASSERT_TRUE(request(Action::save));
            EXPECT_EQ(run_to_completion(), "completed save none");
            EXPECT_EQ(transactions(), std::vector<std::string>{all_roots_saved()});
        });
    }
}

// A request that root 0 never reaches fails 10 s after it was made, and the
// rendezvous takes the next one.
TEST_F(Rendezvous, ARequestRootZeroNeverReachesFailsAfterTheRequestWindow) {
    in_session([this] {
        tolvak::write_u32(rdram(), hold_root0, 1);
        on_completion = [](std::uint8_t* rdram) { tolvak::write_u32(rdram, hold_root0, 0); };
        start();
        fake_now = 50 * second;
        ASSERT_TRUE(request(Action::save));
        EXPECT_FALSE(request(Action::save));
        fake_now = 50 * second + std::chrono::nanoseconds(request_window).count() - 1;
        for (int i = 0; i < 3; ++i) {
            pulse();
        }
        EXPECT_TRUE(completions().empty());
        EXPECT_FALSE(request(Action::restore));

        fake_now = 50 * second + std::chrono::nanoseconds(request_window).count();
        ::testing::internal::CaptureStderr();
        const std::string outcome = run_to_completion(1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, timed_out);
        EXPECT_EQ(log, timeout_line(0, {root_record(1), root_record(2), root_record(3), root_record(4)}));
        EXPECT_TRUE(transactions().empty());

        on_completion = nullptr;
        ASSERT_TRUE(request(Action::save));
        EXPECT_EQ(run_to_completion(), "completed save none");
        EXPECT_EQ(transactions(), std::vector<std::string>{all_roots_saved()});
        EXPECT_EQ(completions().size(), 2u);
    });
}

// A root reached by another thread than its own fails the next request with
// "Unexpected thread at save-state root" before any root parks; the request
// after that gathers all five. A root index of 5 or more is no root.
TEST_F(Rendezvous, ARootReachedByAnotherThreadFailsTheNextRequest) {
    const struct {
        const char* label;
        Stray stray;
        const char* first;
    } cases[] = {
        {"root 3 on thread id 5", {5, 3}, "completed save Unexpected thread at save-state root"},
        {"root 0 on the idle thread's id", {1, 0}, "completed save Unexpected thread at save-state root"},
        {"root 1 on root 2's thread id", {0, 1}, "completed save Unexpected thread at save-state root"},
        {"root 5", {6, 5}, "completed save none"},
        {"root 200", {5, 200}, "completed save none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        in_session([&] {
            stray = c.stray;
            start();
            ASSERT_TRUE(request(Action::save));
            EXPECT_EQ(run_to_completion(), c.first);
            ASSERT_TRUE(request(Action::save));
            EXPECT_EQ(run_to_completion(), "completed save none");
            const std::size_t saves = std::string{c.first} == "completed save none" ? 2 : 1;
            EXPECT_EQ(transactions(), std::vector<std::string>(saves, all_roots_saved()));
        });
    }
}

// A sidecar root 0 cannot capture fails the request with its text before
// any root parks; the next request captures them and gathers all five.
TEST_F(Rendezvous, ASidecarRootZeroCannotCaptureFailsTheRequest) {
    in_session([this] {
        capture_refusal = "Oversized state owner";
        start();
        ASSERT_TRUE(request(Action::restore));
        EXPECT_EQ(run_to_completion(), "completed restore Oversized state owner");
        EXPECT_TRUE(transactions().empty());
        ASSERT_TRUE(request(Action::save));
        EXPECT_EQ(run_to_completion(), "completed save none");
        EXPECT_EQ(transactions(), std::vector<std::string>{all_roots_saved()});
    });
}

using Notice = std::pair<std::string, std::string>;

// The pending notification, or two empty strings when there is none.
Notice take() {
    Notice notice;
    if (!take_notification(notice.first, notice.second)) {
        return {};
    }
    return notice;
}

// Starting the service removes what saves killed while they wrote left
// beside the slots; a temporary that a live writer holds, the slots
// themselves and other files stay.
TEST_F(Rendezvous, StartingTheServiceRemovesTheTemporariesOfKilledSaves) {
    in_session([] {
        const jorvo_test::TempFolder app;
        const std::filesystem::path states = app.path() / "states";
        std::filesystem::create_directories(states);
        const std::vector<std::string> stale = {"manual.jorvostate.tmp-4242-0", "checkpoint.jorvostate.stream-4242-3",
                                                "manual.jorvostate.tmp-1-17"};
        const std::vector<std::string> kept = {"checkpoint.jorvostate.tmp-4242-1", "manual.jorvostate",
                                               "manual.jorvostate.bak", "notes.txt"};
        for (const std::vector<std::string>* names : {&stale, &kept}) {
            for (const std::string& name : *names) {
                std::FILE* file = std::fopen((states / name).c_str(), "wb");
                ASSERT_NE(file, nullptr) << name;
                std::fputs("bytes", file);
                std::fclose(file);
            }
        }
        const int held = ::open((states / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        detail::initialize_service(app.path(), nullptr);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(states)) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, kept);
        ::close(held);
    });
}

// The service admits one operation at a time into slot 0 or 1 while the game
// runs, and turns each completion into the status, one notification and, on
// failure, one log line.
TEST_F(Rendezvous, TheServiceAdmitsOneOperationAndReportsItsEnd) {
    in_session([this] {
        EXPECT_FALSE(save(Slot::manual));
        EXPECT_EQ(error_of([] { detail::initialize_service("", nullptr); }), "Missing save-state directory");
        EXPECT_FALSE(save(Slot::manual));
        start(true);
        running = false;
        EXPECT_FALSE(save(Slot::manual));
        running = true;
        EXPECT_FALSE(save(static_cast<Slot>(2)));
        EXPECT_FALSE(restore(static_cast<Slot>(2)));
        EXPECT_EQ(operation_status().completed, 0u);

        ASSERT_TRUE(save(Slot::manual));
        EXPECT_FALSE(save(Slot::checkpoint));
        EXPECT_FALSE(restore(Slot::manual));
        EXPECT_EQ(run_service_operation(), "");
        EXPECT_EQ(operation_status(), (OperationStatus{1, false, true}));
        const Notice manual = take();
        EXPECT_EQ(manual, Notice("State saved", "Manual state \xE2\x80\x94 persistent across game restarts."));
        EXPECT_EQ(manual.second.size(), 49u);
        EXPECT_EQ(take(), Notice());

        ASSERT_TRUE(save(Slot::checkpoint));
        EXPECT_EQ(run_service_operation(), "");
        EXPECT_EQ(take(), Notice("State saved", "Checkpoint state."));

        write_warning = "The file may not survive a power loss";
        ASSERT_TRUE(save(Slot::checkpoint));
        EXPECT_EQ(run_service_operation(), "");
        EXPECT_EQ(take(), Notice("State saved with a warning", "The file may not survive a power loss"));
        write_warning.clear();

        // Two completions before a take: only the second is shown.
        transaction_refusal = "Fake participant refused";
        ASSERT_TRUE(save(Slot::manual));
        EXPECT_EQ(run_service_operation(), "JORVO_STATE failed=save reason=Fake participant refused\n");
        EXPECT_EQ(operation_status(), (OperationStatus{4, false, false}));
        ASSERT_TRUE(restore(Slot::checkpoint));
        EXPECT_EQ(run_service_operation(), "JORVO_STATE failed=restore reason=Fake participant refused\n");
        EXPECT_EQ(operation_status(), (OperationStatus{5, true, false}));
        EXPECT_EQ(take(), Notice("State not restored", "Fake participant refused"));
        EXPECT_EQ(take(), Notice());

        // A restore the fake does not stage fails with the rendezvous's
        // reason; the service is free again afterwards.
        transaction_refusal.clear();
        ASSERT_TRUE(restore(Slot::manual));
        EXPECT_EQ(run_service_operation(),
                  "JORVO_STATE failed=restore reason=Restore transaction did not preflight native roots and game "
                  "sidecars\n");
        EXPECT_EQ(take(),
                  Notice("State not restored", "Restore transaction did not preflight native roots and game sidecars"));
        ASSERT_TRUE(save(Slot::manual));
        EXPECT_EQ(run_service_operation(), "");
        EXPECT_EQ(transactions().size(), 7u);
    });
}

// While the renderer refuses save states (its debugger holds the picture,
// and with it the game threads' gathering), a save or a restore is answered
// before save() or restore() returns: one failure line, one notification
// with the renderer's reason, a failed status, no request left for the
// roots and no transaction; the game threads never park. Once the renderer
// lets go, the next save gathers them as ever.
TEST_F(Rendezvous, AnOperationTheRendererRefusesEndsAtOnceWithoutAGathering) {
    static std::atomic<bool> held{false};
    in_session([this] {
        start(true);
        set_renderer_refusal([]() -> const char* { return held.load() ? "Renderer holds the picture" : nullptr; });
        held = true;
        const struct {
            const char* name;
            bool (*ask)(Slot);
            Slot slot;
            const char* title;
            const char* line;
        } cases[] = {
            {"save", save, Slot::manual, "State not saved",
             "JORVO_STATE failed=save reason=Renderer holds the picture\n"},
            {"restore", restore, Slot::checkpoint, "State not restored",
             "JORVO_STATE failed=restore reason=Renderer holds the picture\n"},
        };
        std::uint64_t completed = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ::testing::internal::CaptureStderr();
            const bool accepted = c.ask(c.slot);
            const std::string log = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(accepted);
            ++completed;
            EXPECT_EQ(operation_status(), (OperationStatus{completed, c.slot == Slot::checkpoint, false}));
            EXPECT_EQ(operation_in_flight(), Action::none);
            EXPECT_EQ(jorvo_state_requested(), 0u);
            EXPECT_EQ(take(), Notice(c.title, "Renderer holds the picture"));
            // The timing line (nothing spent gathering the roots), then the
            // failure line.
            const std::string timing = std::string("JORVO_STATE timing action=") + c.name + " succeeded=0 total_ms=";
            EXPECT_EQ(log.rfind(timing, 0), 0u) << log;
            EXPECT_NE(log.find(" rendezvous_ms=0.0 "), std::string::npos) << log;
            EXPECT_EQ(log.substr(log.find('\n') + 1), c.line);
            // The idle thread passes on with nothing to gather.
            for (int i = 0; i < 3; ++i) {
                pulse();
            }
            EXPECT_EQ(jorvo_state_requested(), 0u);
        }
        EXPECT_TRUE(transactions().empty());

        held = false;
        ASSERT_TRUE(save(Slot::manual));
        EXPECT_EQ(run_service_operation(), "");
        EXPECT_EQ(transactions(), std::vector<std::string>{all_roots_saved()});
        EXPECT_EQ(take(), Notice("State saved", "Manual state \xE2\x80\x94 persistent across game restarts."));
    });
}

// The completion a successful restore gets: the status and the message of
// the slot.
TEST_F(Rendezvous, TheServiceReportsASuccessfulRestore) {
    in_session([this] {
        start(true);
        ASSERT_TRUE(save(Slot::checkpoint));
        run_service_operation();
        take();
        complete(Action::restore, nullptr);
        EXPECT_EQ(operation_status(), (OperationStatus{2, true, true}));
        EXPECT_EQ(take(), Notice("State restored", "Checkpoint state."));
    });
}

// A restore refused at any of its prepare steps, run by the transaction on
// fake participants, ends in exactly one failure line and one "State not
// restored" notification carrying the step's reason; the next operation is
// admitted.
TEST_F(Rendezvous, ARestoreRefusedWhilePreparingReportsOnceThroughTheService) {
    static std::string refuse_at;
    in_session([this] {
        start(true, [](Action action, std::uint8_t* rdram, const RootStates& roots) {
            test::FakeParticipants fake;
            fake.fail_at = refuse_at;
            detail::run_transaction(action, rdram, roots, state_directory() / slot_file_name(active_slot()),
                                    slot_log_name(active_slot()), fake);
        });
        for (const char* step :
             {"read file", "prepare memory", "prepare events", "prepare overlays", "prepare timers", "prepare audio",
              "prepare save media", "stage roots", "stage game", "prepare renderer"}) {
            SCOPED_TRACE(step);
            refuse_at = step;
            const std::string reason = test::FakeParticipants::refusal(step);
            ASSERT_TRUE(restore(Slot::manual));
            EXPECT_EQ(run_service_operation(), "JORVO_STATE failed=restore reason=" + reason + "\n");
            EXPECT_EQ(take(), Notice("State not restored", reason));
            EXPECT_EQ(take(), Notice());
        }
        refuse_at.clear();
        ASSERT_TRUE(save(Slot::manual));
        const std::string log = run_service_operation();
        EXPECT_EQ(log.rfind("JORVO_STATE saved=1 slot=manual abi=1 durable=1 source=", 0), 0u) << log;
        EXPECT_EQ(take(), Notice("State saved", "Manual state \xE2\x80\x94 persistent across game restarts."));
    });
}

} // namespace
} // namespace jorvo::state
