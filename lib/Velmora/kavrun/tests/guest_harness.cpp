/*
 * Runs small hand-written guest programs against the OS layer and checks that each session ends
 * cleanly. OsFixture reserves guest memory, starts the layer's threads, runs the test's body and
 * then shuts everything down. Guest code is plain host functions: guest_function gives a function
 * an address, Guest::create_thread passes it to the OS layer, and run_thread_function turns it
 * back into the function and calls it. Guest threads and the recording renderer report through
 * logs that the test thread waits on. This state is process-wide and the stop source cannot be
 * rearmed, so a process holds one session.
 */
#include "guest_harness.hpp"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/session.hpp"
#include "kavrun/timer.hpp"
#include "kavrun/vi.hpp"
#include "libtolvak/entries/entries.hpp"

// The stand-in session of the runtime core.
namespace {
std::stop_source session;
std::atomic<bool> game_started{true};

std::mutex functions_mutex;
std::map<std::uint32_t, tolvak_func_t> functions;
std::uint32_t next_function = 0x80010000u;
} // namespace

namespace stand_in {
void quit() { session.request_stop(); }
bool is_game_started() { return game_started.load(); }
bool is_game_active() { return true; }
std::stop_token shutdown_token() { return session.get_token(); }

// Entry of a new guest thread. The table is searched by the low 32 bits, so a sign-extended
// address works too: 0xFFFFFFFF80010010 finds 0x80010010. An unknown address ends the thread by
// throwing thread_terminated, as a quit does.
void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg) {
    tolvak_func_t fn;
    {
        std::lock_guard lock{functions_mutex};
        auto it = functions.find(static_cast<std::uint32_t>(vram));
        if (it == functions.end()) {
            throw kavrun::thread_terminated{};
        }
        // The pointer is copied out so that the lock is gone before guest code runs. Guest
        // functions call guest_function themselves, and this mutex is not recursive, so holding it
        // across the call would deadlock.
        fn = it->second;
    }
    tolvak_context ctx{};
    ctx.r4 = arg;
    ctx.r29 = sp;
    // f_odd points into this same context, so each context needs it set anew; a copied context
    // would still point at the old one.
    ctx.f_odd = &ctx.f0.u32h;
    fn(rdram, &ctx);
}

// Handed to the OS layer before any test runs.
const bool session_set = [] {
    kavrun::session::set_callbacks({quit, is_game_started, is_game_active, shutdown_token, run_thread_function});
    return true;
}();
} // namespace stand_in

namespace kavrun_test {

Log trace;
tolvak_func_t idle_main = nullptr;

void set_game_started(bool started) { game_started.store(started); }

RecordingRenderer::Knobs RecordingRenderer::knobs;
Log RecordingRenderer::calls;
Log RecordingRenderer::configs;

std::unique_ptr<kavrun::renderer::RendererContext> RecordingRenderer::create(std::uint8_t*, SDL_Window*, bool) {
    if (knobs.throw_on == "create") {
        throw std::runtime_error("no device here");
    }
    return std::make_unique<RecordingRenderer>();
}

RecordingRenderer::RecordingRenderer() {
    // Copied at construction, so later changes to these two knobs do not reach an existing
    // renderer; the other knobs are read at each call.
    setup_result = knobs.setup_result;
    chosen_api = knobs.chosen_api;
}

namespace {
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}
} // namespace

void RecordingRenderer::record(const std::string& entry) {
    // The entry goes in before the throw, so a test can wait for the failing call too. rfind from
    // position 0 is a prefix test: throw_on "send_dl" matches "send_dl 80100000". An empty
    // throw_on would match everything, hence the first check.
    calls.add(entry);
    if (!knobs.throw_on.empty() && entry.rfind(knobs.throw_on, 0) == 0) {
        throw std::runtime_error("renderer fault in " + entry);
    }
}

bool RecordingRenderer::update_config(const kavrun::renderer::GraphicsConfig& old_config,
                                      const kavrun::renderer::GraphicsConfig& new_config) {
    const auto number = [](auto value) { return std::to_string(static_cast<long long>(value)); };
    configs.add("dev=" + number(new_config.developer_mode) + " res=" + number(new_config.res_option) +
                " wm=" + number(new_config.wm_option) + " hr=" + number(new_config.hr_option) +
                " api=" + number(new_config.api_option) + " ar=" + number(new_config.ar_option) +
                " msaa=" + number(new_config.msaa_option) + " rr=" + number(new_config.rr_option) +
                " hpfb=" + number(new_config.hpfb_option) + " lighting=" + number(new_config.lighting_option) +
                " rr_manual=" + number(new_config.rr_manual_value) + " ds=" + number(new_config.ds_option));
    record("config " + std::to_string(old_config.rr_manual_value) + "->" + std::to_string(new_config.rr_manual_value));
    return knobs.accept_config;
}

void RecordingRenderer::send_dl(const OSTask* task) {
    // The hook runs before the call is recorded, so whoever sees the send_dl entry in calls knows
    // that the hook has returned.
    if (knobs.during_send_dl != nullptr) {
        knobs.during_send_dl(task);
    }
    record("send_dl " + hex(task->data_ptr));
}

void RecordingRenderer::send_dummy_workload(std::uint32_t framebuffer_address) {
    record("dummy " + hex(framebuffer_address));
}

namespace {
std::mutex regs_mutex;
std::array<std::uint32_t, 14> latest_regs{};
} // namespace

std::array<std::uint32_t, 14> RecordingRenderer::last_regs() {
    std::lock_guard lock{regs_mutex};
    return latest_regs;
}

void RecordingRenderer::update_screen() {
    {
        std::lock_guard lock{regs_mutex};
        // Saved before the screen entry is logged, so a test that has waited for that entry gets
        // registers at least as new from last_regs.
        std::copy_n(kavrun::renderer::get_vi_regs(), 14, latest_regs.begin());
    }
    record("screen " + hex(kavrun::renderer::get_vi_regs()[1]));
}

std::uint32_t guest_function(tolvak_func_t fn) {
    // One function keeps one address: a second call with the same pointer returns the first
    // answer. New functions are 0x10 apart, so the first two get 0x80010000 and 0x80010010.
    std::lock_guard lock{functions_mutex};
    for (const auto& [vram, known] : functions) {
        if (known == fn) {
            return vram;
        }
    }
    std::uint32_t vram = next_function;
    next_function += 0x10;
    functions[vram] = fn;
    return vram;
}

void Log::add(std::string entry) {
    {
        std::lock_guard lock{mutex_};
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

std::vector<std::string> Log::entries() {
    std::lock_guard lock{mutex_};
    return entries_;
}

bool Log::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock{mutex_};
    // The count covers the log's whole life, since nothing takes entries out. The predicate is
    // tested before sleeping, so entries added before the call count too.
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
}

void Guest::args(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    // 32-bit values sit sign-extended in the 64-bit registers: 0x80200100 becomes
    // 0xFFFFFFFF80200100. Unused arguments are written as 0, so nothing is left over from an
    // earlier call.
    ctx->r4 = tolvak::sign_extend(a0);
    ctx->r5 = tolvak::sign_extend(a1);
    ctx->r6 = tolvak::sign_extend(a2);
    ctx->r7 = tolvak::sign_extend(a3);
}

void Guest::create_thread(std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg, std::uint32_t sp,
                          std::int32_t pri) {
    args(t, static_cast<std::uint32_t>(id), entry, arg);
    const auto guest_sp = static_cast<std::uint32_t>(ctx->r29);
    // Arguments five and six go on the caller's stack, above the 16 bytes reserved for the four
    // register arguments. With r29 at thread_stack(1), 0x80301FC0, they land at 0x80301FD0 and
    // 0x80301FD4, inside the 0x40 bytes left free above the stack pointer.
    tolvak::write_u32(rdram, guest_sp + 16, sp);
    tolvak::write_u32(rdram, guest_sp + 20, static_cast<std::uint32_t>(pri));
    osCreateThread_tolvak(rdram, ctx);
}

void Guest::start_thread(std::uint32_t t) {
    args(t);
    osStartThread_tolvak(rdram, ctx);
}

void Guest::stop_thread(std::uint32_t t) {
    args(t);
    osStopThread_tolvak(rdram, ctx);
}

void Guest::destroy_thread(std::uint32_t t) {
    args(t);
    osDestroyThread_tolvak(rdram, ctx);
}

void Guest::set_thread_pri(std::uint32_t t, std::int32_t pri) {
    args(t, static_cast<std::uint32_t>(pri));
    osSetThreadPri_tolvak(rdram, ctx);
}

std::uint64_t Guest::get_thread_pri(std::uint32_t t) {
    args(t);
    osGetThreadPri_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint64_t Guest::get_thread_id(std::uint32_t t) {
    args(t);
    osGetThreadId_tolvak(rdram, ctx);
    return ctx->r2;
}

void Guest::create_mesg_queue(std::uint32_t mq, std::uint32_t ring, std::int32_t count) {
    args(mq, ring, static_cast<std::uint32_t>(count));
    osCreateMesgQueue_tolvak(rdram, ctx);
}

std::uint64_t Guest::send(std::uint32_t mq, std::uint32_t msg, std::int32_t flag) {
    args(mq, msg, static_cast<std::uint32_t>(flag));
    osSendMesg_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint64_t Guest::jam(std::uint32_t mq, std::uint32_t msg, std::int32_t flag) {
    args(mq, msg, static_cast<std::uint32_t>(flag));
    osJamMesg_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint64_t Guest::recv(std::uint32_t mq, std::uint32_t out, std::int32_t flag) {
    args(mq, out, static_cast<std::uint32_t>(flag));
    osRecvMesg_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint32_t Guest::recv_value(std::uint32_t mq) {
    // The message lands in a word of the caller's own stack frame.
    const auto out = static_cast<std::uint32_t>(ctx->r29) + 8;
    recv(mq, out, 1);
    return tolvak::read_u32(rdram, out);
}

std::uint64_t Guest::set_timer(std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval, std::uint32_t mq,
                               std::uint32_t msg) {
    // A 64-bit argument starts at an even register, so a1 is skipped and the countdown fills a2
    // (high half) and a3 (low half): 46875 goes in as 0 and 0xB71B. The interval follows on the
    // stack, high word first.
    args(timer, 0, static_cast<std::uint32_t>(countdown >> 32), static_cast<std::uint32_t>(countdown));
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    tolvak::write_u32(rdram, sp + 16, static_cast<std::uint32_t>(interval >> 32));
    tolvak::write_u32(rdram, sp + 20, static_cast<std::uint32_t>(interval));
    tolvak::write_u32(rdram, sp + 24, mq);
    tolvak::write_u32(rdram, sp + 28, msg);
    osSetTimer_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint64_t Guest::stop_timer(std::uint32_t timer) {
    args(timer);
    osStopTimer_tolvak(rdram, ctx);
    return ctx->r2;
}

std::uint64_t Guest::get_count() {
    osGetCount_tolvak(rdram, ctx);
    return ctx->r2;
}

void Guest::pause() { pause_self(rdram); }

std::size_t task_count() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                n++;
            }
        }
        closedir(dir);
    }
    return n;
}

namespace {

// How long a joined thread's entry may stay in /proc/self/task: the kernel
// takes it out a moment after the join returns, a moment that a busy machine
// stretches; far longer than any machine needs.
constexpr auto TaskListLimit = std::chrono::seconds(60);

bool task_listed(pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

} // namespace

std::size_t settled_task_count() {
    // A first thread makes any helper thread of the runtime (the thread
    // sanitizer's) appear; the count is taken once the first thread's own
    // entry has gone.
    pid_t first = 0;
    std::thread{[&first] { first = gettid(); }}.join();
    const auto deadline = std::chrono::steady_clock::now() + TaskListLimit;
    while (task_listed(first) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return task_count();
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm{std::string{"/proc/self/task/"} + e->d_name + "/comm"};
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

void OsFixture::run_session(const std::function<void()>& body, bool start_layer) {
    // A case that hangs (a guest thread that never unwinds) ends here.
    alarm(20);
    // Counted before the layer starts, so that finish can demand a return to this number.
    baseline_tasks_ = settled_task_count();
    memory_ = tolvak::GuestMemory::reserve();
    if (memory_) {
        if (start_layer) {
            kavrun::init_timers(rdram());
            kavrun::init_thread_cleanup();
        }
        body();
        // A failed ASSERT in body returns from body only, so this still runs. When body has called
        // finish itself, finished_ makes this call do nothing.
        finish();
    } else {
        ADD_FAILURE() << "guest memory could not be reserved";
    }
}

void OsFixture::in_own_process(const std::function<void()>& body, bool start_layer) {
    // Output still in the buffers would be copied by the fork and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        run_session(body, start_layer);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the static destructors and exit handlers inherited from the parent, and also
        // the flush of stdio, which is why the two flushes come first. The exit code is what
        // carries the child's failures to the parent's test result.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, such as the alarm's, has not exited normally and fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case's process failed (its messages are above), status " << status;
}

void OsFixture::boot(tolvak_func_t boot_fn) {
    boot_thread_ = std::thread{[this, boot_fn] {
        kavrun::set_native_thread_name("Game Start Thread");
        kavrun::set_main_thread();
        tolvak_context ctx{};
        ctx.r29 = tolvak::sign_extend(boot_stack);
        ctx.f_odd = &ctx.f0.u32h;
        // thread_terminated is how a quit unwinds this thread. An exception that leaves a thread's
        // function ends the whole process, and that still holds for other types.
        try {
            boot_fn(rdram(), &ctx);
        } catch (const kavrun::thread_terminated&) {
        }
    }};
}

void OsFixture::boot_with_idle(tolvak_func_t main_fn) {
    // The functions below become plain function pointers and cannot capture main_fn, so it passes
    // through this global, which must be set before boot starts the thread.
    idle_main = main_fn;
    boot(+[](std::uint8_t* rdram, tolvak_context* ctx) {
        Guest g{rdram, ctx};
        auto idle = +[](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_thread(thread_record(1), 1, guest_function(idle_main), 0, thread_stack(1), 10);
            g.start_thread(thread_record(1));
            g.pause();
        };
        g.create_thread(thread_record(0), 0, guest_function(idle), 0, thread_stack(0), 0);
        g.start_thread(thread_record(0));
    });
}

void OsFixture::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    // Quit comes before the joins: guest code blocked in an OS call is unwound by the stop, and a
    // join made earlier could wait for ever.
    kavrun::quit();
    if (boot_thread_.joinable()) {
        boot_thread_.join();
    }
    kavrun::signal_graphics_shutdown_ready();
    kavrun::join_event_threads();
    kavrun::join_timer_thread();
    kavrun::join_thread_cleaner_thread();
    // A joined thread leaves the task list a moment after the join returns.
    const auto deadline = std::chrono::steady_clock::now() + TaskListLimit;
    while (task_count() > baseline_tasks_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(task_count(), baseline_tasks_) << "host threads left after the session ended";
    // Released last, as the threads may use guest memory until they are gone.
    EXPECT_TRUE(memory_.release());
}

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::uint64_t ticks_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Multiplying first keeps the fraction, as a microsecond is 46.875 ticks. For 2000
    // microseconds: 2000 * 46875 / 1000 = 93750, plus 46875, gives 140625.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
               ticks_per_ms / 1000 +
           ticks_per_ms;
}

void arm(std::uint8_t* rdram, int timer, std::uint64_t countdown, std::uint32_t msg) {
    osSetTimer(rdram, static_cast<kavrun::PTR>(timer_record(timer)), countdown, 0,
               static_cast<kavrun::PTR>(mesg_queue(0)), msg);
}

std::uint32_t poll_queue0(std::uint8_t* rdram, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // Flag 0 makes the receive return at once when the queue is empty. The queue is tried at
        // least once, even with a limit of 0. A message whose value is 0 cannot be told from a
        // timeout, so callers need nonzero messages.
        if (osRecvMesg(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(scratch(0)), 0) == 0) {
            return tolvak::read_u32(rdram, scratch(0));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

} // namespace kavrun_test
