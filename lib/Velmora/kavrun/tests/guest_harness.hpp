// A stand-in runtime for OS-layer tests: a real guest-memory reservation, a
// table of hand-written guest functions that new guest threads run, the
// session's quit, and helpers that call the OS layer the way translated code
// does (arguments in the context's registers and on the guest stack).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kavrun/renderer_context.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvak.h"

namespace kavrun_test {

// Guest functions get addresses from 0x80010000 up.
std::uint32_t guest_function(tolvak_func_t fn);

// Events written by guest code (and the test) in order.
class Log {
public:
    void add(std::string entry);
    std::vector<std::string> entries();
    // Waits until the log holds at least n entries; false on timeout.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

extern Log trace;

// What the stand-in runtime answers to is_game_started (true unless a case
// shows the launcher).
void set_game_started(bool started);

// A renderer that writes every call the Gfx thread makes into `calls` (the
// argument in hexadecimal where there is one): "send_dl 80100000",
// "dummy 80700000", "screen 80700280" (the origin register), "config",
// "instant", "shutdown". A case sets its knobs before the layer starts.
class RecordingRenderer : public kavrun::renderer::RendererContext {
public:
    struct Knobs {
        bool valid = true;
        kavrun::renderer::SetupResult setup_result = kavrun::renderer::SetupResult::Success;
        kavrun::renderer::GraphicsApi chosen_api = kavrun::renderer::GraphicsApi::Vulkan;
        // Thrown from the call whose record starts with this text.
        std::string throw_on;
        bool accept_config = true;
        // Called inside send_dl, on the Gfx thread.
        void (*during_send_dl)(const OSTask* task) = nullptr;
    };
    static Knobs knobs;
    static Log calls;
    // Each settings record update_config receives, whole:
    // "dev=0 res=2 wm=0 hr=1 api=0 ar=1 msaa=1 rr=1 hpfb=2 lighting=0
    // rr_manual=60 ds=0" (one line).
    static Log configs;
    // The VI registers of the latest update_screen.
    static std::array<std::uint32_t, 14> last_regs();
    static std::unique_ptr<kavrun::renderer::RendererContext> create(std::uint8_t* rdram, SDL_Window* window,
                                                                     bool developer_mode);

    RecordingRenderer();
    bool valid() override { return knobs.valid; }
    bool update_config(const kavrun::renderer::GraphicsConfig& old_config,
                       const kavrun::renderer::GraphicsConfig& new_config) override;
    void enable_instant_present() override { record("instant"); }
    void send_dl(const OSTask* task) override;
    void send_dummy_workload(std::uint32_t framebuffer_address) override;
    void update_screen() override;
    void run_state_operation(void (*operation)(void*), void* data) override { operation(data); }
    std::vector<std::uint8_t> capture_state() override { return {}; }
    std::unique_ptr<kavrun::renderer::PreparedRendererState> prepare_state(const std::vector<std::uint8_t>&) override {
        return nullptr;
    }
    void shutdown() override { record("shutdown"); }
    std::uint32_t get_display_framerate() const override { return 75; }
    std::uint64_t get_presented_frame_count() const override { return 9; }
    float get_resolution_scale() const override { return 2.0f; }
    float get_aspect_ratio_scale() const override { return 1.5f; }

private:
    void record(const std::string& entry);
};

// Layout of the test programs' records in guest memory.
constexpr std::uint32_t thread_record(int i) { return 0x80200000u + 0x100u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t thread_stack(int i) {
    return 0x80300000u + 0x1000u * static_cast<std::uint32_t>(i + 1) - 0x40u;
}
constexpr std::uint32_t mesg_queue(int i) { return 0x80400000u + 0x40u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t mesg_ring(int i) { return 0x80410000u + 0x100u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t timer_record(int i) { return 0x80420000u + 0x40u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t scratch(int i) { return 0x80430000u + 4u * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t boot_stack = 0x80380000u - 0x40u;

// Calls of the game's OS interface through the entry points.
class Guest {
public:
    Guest(std::uint8_t* rdram, tolvak_context* ctx) : rdram(rdram), ctx(ctx) {}

    void create_thread(std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg, std::uint32_t sp,
                       std::int32_t pri);
    void start_thread(std::uint32_t t);
    void stop_thread(std::uint32_t t);
    void destroy_thread(std::uint32_t t);
    void set_thread_pri(std::uint32_t t, std::int32_t pri);
    std::uint64_t get_thread_pri(std::uint32_t t);
    std::uint64_t get_thread_id(std::uint32_t t);

    void create_mesg_queue(std::uint32_t mq, std::uint32_t ring, std::int32_t count);
    std::uint64_t send(std::uint32_t mq, std::uint32_t msg, std::int32_t flag);
    std::uint64_t jam(std::uint32_t mq, std::uint32_t msg, std::int32_t flag);
    std::uint64_t recv(std::uint32_t mq, std::uint32_t out, std::int32_t flag);
    // Blocking receive into a scratch word; returns the message.
    std::uint32_t recv_value(std::uint32_t mq);

    std::uint64_t set_timer(std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval, std::uint32_t mq,
                            std::uint32_t msg);
    std::uint64_t stop_timer(std::uint32_t timer);
    std::uint64_t get_count();

    void pause(); // never returns

    std::uint8_t* rdram;
    tolvak_context* ctx;

private:
    void args(std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0);
};

// One test program: guest memory, the layer's timer and cleaner threads, a
// "Game Start Thread" that runs the boot function, and the orderly end of
// the session (quit, joins, release of guest memory). A process has one
// session, as the program has, so every case runs its session in a child
// process of its own; the parent creates no threads before it forks.
class OsFixture : public ::testing::Test {
protected:
    // Starts a session in a child process, runs body there, ends the session
    // and reports the child's failures as this case's.
    // With start_layer false the case starts the timer and cleaner threads
    // itself (through the layer's pre-initialisation).
    void in_own_process(const std::function<void()>& body, bool start_layer = true);
    // The session itself, in this process: guest memory, the layer's
    // threads, body, the end of the session. For a case that starts its own
    // process another way (a program whose runtime starts a thread before
    // main cannot fork a copy that starts guest threads).
    void run_session(const std::function<void()>& body, bool start_layer = true);

    // Runs boot on a new host thread marked as the game's main thread.
    void boot(tolvak_func_t boot_fn);
    // Boot that starts an idle thread (priority 0) which starts `main_fn` at
    // priority 10 and then idles.
    void boot_with_idle(tolvak_func_t main_fn);
    // Quits and joins everything; afterwards no host thread of the layer or
    // of a guest thread is left.
    void finish();

    std::uint8_t* rdram() const { return memory_.rdram(); }

    tolvak::GuestMemory memory_;
    std::thread boot_thread_;
    std::size_t baseline_tasks_ = 0;
    bool finished_ = false;
};

std::size_t task_count();
// The count once the threads of the harness's own making have left the list.
std::size_t settled_task_count();
std::vector<std::string> thread_names();

// Set by the harness before a guest program starts; what main_fn runs when
// booted through boot_with_idle.
extern tolvak_func_t idle_main;

// The text of the exception the body throws; empty when it throws none.
std::string error_of(const std::function<void()>& body);

// Count ticks of the guest clock in one millisecond.
constexpr std::uint64_t ticks_per_ms = 46'875;
// Count ticks of the wall time since start, plus a millisecond for rounding:
// the most a running guest clock can have advanced since then.
std::uint64_t ticks_since(std::chrono::steady_clock::time_point start);
// Sets timer `timer` to post msg to queue 0 after countdown ticks.
void arm(std::uint8_t* rdram, int timer, std::uint64_t countdown, std::uint32_t msg);
// Receives on queue 0 from this (host) thread marked as a game thread,
// polling without a guest record; 0 when nothing came in time.
std::uint32_t poll_queue0(std::uint8_t* rdram, std::chrono::milliseconds limit);

} // namespace kavrun_test
