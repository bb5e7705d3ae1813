/*
 * Gives each guest thread a host thread of its own and lets them take turns by semaphores. A
 * thread that gives up the processor pops the head of the running queue, signals that thread's
 * `running` semaphore and waits on its own. The queues are linked lists through the guest records,
 * sorted by priority. Ended threads unwind with thread_terminated, and a cleaner thread joins them
 * and frees their contexts. At the end of the session a stop callback wakes the waiters so that
 * they unwind too.
 */
#include "kavrun/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "jorvo/errors/error_handling.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/session.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "session_internal.hpp"
#include "shutdown.hpp"

namespace kavrun {

// Host side of one guest thread. `running` is signalled to give the thread its turn or to make it
// notice that it has to end; `initialized` is signalled once, when the new host thread has read
// its record. The guest record points here until the thread ends or is destroyed.
struct UltraThreadContext {
    std::thread host_thread;
    moodycamel::LightweightSemaphore running{0, 10000};
    moodycamel::LightweightSemaphore initialized{0, 10000};
};

namespace {

// Guest address of the calling thread's record, or 0 on a host thread without one, such as boot
// code. osStartThread and check_running_queue branch on it.
thread_local PTR thread_self = 0;
// Kept apart from thread_self because set_main_thread raises it without giving the caller a guest
// record.
thread_local bool game_thread = false;
// Set when a wait ended because another thread destroyed the caller, so that
// the unwinding thread never reads its record again.
thread_local bool destroyed_by_other = false;

// Head of the running queue; touched only by the running guest thread.
PTR running_queue_impl = 0;

// Contexts of ended threads on their way to the cleaner. A null entry is just a wake-up.
moodycamel::BlockingConcurrentQueue<UltraThreadContext*> deleted_threads{192};
std::thread thread_cleaner_thread;

std::mutex binding_mutex;
// Holds an entry from osCreateThread until delete_context, so it lists the contexts to wake and
// join at shutdown. Entries are erased by context and not by record address, since a record can be
// created again while its old context still awaits cleanup.
std::vector<state::ThreadBinding> bindings;

threads::callbacks_t threads_callbacks{};
// Atomic so that the callback can be set or cleared from another thread while a guest thread
// idles.
std::atomic<void (*)(std::uint8_t*)> state_idle_callback{nullptr};

// Limits the priority warning to four lines for the whole process.
std::atomic<int> unavailable_reports{0};

OSThread* thread_ptr(std::uint8_t* rdram, PTR t) {
    return tolvak::guest_ptr<OSThread>(rdram, static_cast<std::uint32_t>(t));
}

// Queue -1 means the running queue, whose head lives on the host; any other value is the guest
// address of a head pointer. The same list code serves both.
PTR* queue_head(std::uint8_t* rdram, PTR queue) {
    if (queue == -1) {
        return &running_queue_impl;
    }
    return tolvak::guest_ptr<PTR>(rdram, static_cast<std::uint32_t>(queue));
}

// Throws for callers without a record before anything reads guest memory at address 0.
OSThread* self_record(std::uint8_t* rdram) {
    if (thread_self == 0) {
        throw std::logic_error("A blocking OS call was made on a host thread without a guest thread record");
    }
    return thread_ptr(rdram, thread_self);
}

// After every wake-up: the session may have ended, or another thread may have
// destroyed the caller while it waited.
void check_after_wait(OSThread* self, UltraThreadContext* context) {
    detail::throw_if_exiting();
    // osDestroyThread clears the pointer before it signals, so a mismatch means destruction.
    // Comparing with the caller's own context, rather than with null, also catches a record that
    // was created anew during the wait.
    if (self->context != context) {
        destroyed_by_other = true;
        throw thread_terminated{};
    }
}

// The semaphore counts, so a signal sent before the target reaches its wait is not lost.
void resume_thread(OSThread* t) { t->context->running.signal(); }

// Hands the processor over without waiting. The next thread may be running before this returns, so
// the caller must leave shared guest state alone afterwards.
void run_next_thread(std::uint8_t* rdram) {
    if (thread_queue_empty(rdram, -1)) {
        throw std::runtime_error("No threads left to run!\n");
    }
    PTR next = thread_queue_pop(rdram, -1);
    resume_thread(thread_ptr(rdram, next));
}

void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context) {
    context->running.wait();
    check_after_wait(thread_ptr(rdram, thread_self), context);
}

void report_thread_error(OSId id, const char* what) {
    std::string text = "Game thread " + std::to_string(id) + " stopped on an unexpected error: " + what;
    error_handling::message_box(text.c_str());
}

// Body of the host threads that osCreateThread makes: it reads the record, waits for its first
// turn, runs the guest code, then hands the processor on and queues its context for cleanup.
void _thread_func(std::uint8_t* rdram, PTR t, PTR entry, std::int32_t arg, UltraThreadContext* context) {
    thread_self = t;
    game_thread = true;
    OSThread* self = thread_ptr(rdram, t);
    // Copied while the creator still waits for `initialized`, so that later changes to the record
    // affect neither the stack pointer nor the error report.
    const OSId id = self->id;
    const std::int32_t sp = self->sp;
    set_native_thread_name(threads::get_game_thread_name(self));
    set_native_thread_priority(ThreadPriority::High);
    context->initialized.signal();

    bool hand_over = false;
    bool failed = false;
    try {
        // The thread stays here until it is started. One that is destroyed first leaves by the
        // exception without running any guest code.
        wait_for_resumed(rdram, context);
        detail::run_thread_function(rdram, tolvak::sign_extend(static_cast<std::uint32_t>(entry)),
                                    tolvak::sign_extend(static_cast<std::uint32_t>(sp)),
                                    tolvak::sign_extend(static_cast<std::uint32_t>(arg)));
        hand_over = true;
    } catch (const thread_terminated&) {
        // Ended itself (the record still points at this context) or was
        // destroyed by the running thread, which then keeps the processor.
        hand_over = !destroyed_by_other;
    } catch (const std::exception& e) {
        report_thread_error(id, e.what());
        failed = true;
    } catch (...) {
        report_thread_error(id, "unknown exception");
        failed = true;
    }

    // During the quit nobody is picked to run next, because the waiters have been woken and unwind
    // by themselves.
    if (hand_over && !detail::exiting()) {
        try {
            // Cleared before the hand-over, since the next thread may destroy or reuse this record
            // as soon as it runs.
            self->context = nullptr;
            run_next_thread(rdram);
        } catch (const std::exception& e) {
            // An empty running queue arrives here too, so the session ends when the last thread
            // that could run has gone.
            report_thread_error(id, e.what());
            failed = true;
        }
    }
    if (failed) {
        // Guest state is no longer trustworthy: end the session in order.
        quit();
    }
    // Has to be the last use of the context, which the cleaner frees once this thread has been
    // joined.
    cleanup_thread(context);
}

// The join comes first because the thread uses its context until it ends. The binding goes before
// the delete, so that wake_guest_threads, which walks the bindings under the same lock, cannot
// signal a freed semaphore.
void delete_context(UltraThreadContext* context) {
    if (context->host_thread.joinable()) {
        context->host_thread.join();
    }
    {
        std::lock_guard lock{binding_mutex};
        std::erase_if(bindings, [context](const state::ThreadBinding& b) { return b.context == context; });
    }
    delete context;
}

void thread_cleaner_func() {
    set_native_thread_name("Thread Cleaner");
    while (!detail::exiting()) {
        UltraThreadContext* context = nullptr;
        // The 10 ms limit lets the loop look at the exit flag. Contexts still queued when it ends
        // are left to join_thread_cleaner_thread.
        if (deleted_threads.wait_dequeue_timed(context, std::chrono::milliseconds(10)) && context != nullptr) {
            delete_context(context);
        }
    }
}

} // namespace

namespace detail {

std::atomic<bool> exiting_flag{false};

void wake_guest_threads() {
    std::lock_guard lock{binding_mutex};
    for (const auto& binding : bindings) {
        binding.context->running.signal();
    }
}

void watch_shutdown() {
    // Never destroyed: a stop callback's destructor would wait for a
    // callback running on another thread at process exit. The static
    // pointer keeps it reachable.
    static const auto* const callback = new std::stop_callback(shutdown_token(), [] {
        // Raised before the wake-ups, so that a woken thread finds the flag set and throws instead
        // of going back to its wait.
        exiting_flag.store(true, std::memory_order_release);
        wake_guest_threads();
        wake_external_message_waiter();
        // Wakes the cleaner, whose timed wait is not to be trusted when
        // the system clock has gone back.
        deleted_threads.enqueue(nullptr);
    });
    static_cast<void>(callback);
}

} // namespace detail

PTR this_thread() { return thread_self; }

bool is_game_thread() { return game_thread; }

void set_main_thread() { game_thread = true; }

// Queues the thread but leaves the processor with the caller, who decides when to call
// check_running_queue.
void schedule_running_thread(std::uint8_t* rdram, PTR t) {
    thread_queue_insert(rdram, -1, t);
    thread_ptr(rdram, t)->state = OS_STATE_QUEUED;
}

// Gives way to a strictly higher priority only: a caller at 10 keeps running against a head at 10
// and yields to one at 11. The caller is put back in the queue before it waits, or no later pop
// would find it.
void check_running_queue(std::uint8_t* rdram) {
    if (thread_self == 0 || thread_queue_empty(rdram, -1)) {
        return;
    }
    OSThread* self = thread_ptr(rdram, thread_self);
    PTR head = thread_queue_peek(rdram, -1);
    if (thread_ptr(rdram, head)->priority > self->priority) {
        thread_queue_pop(rdram, -1);
        thread_queue_insert(rdram, -1, thread_self);
        self->state = OS_STATE_QUEUED;
        resume_thread_and_wait(rdram, thread_ptr(rdram, head));
    }
}

// The caller is not put in the running queue here, so whoever is to wake it must already be able
// to find it, for example through a message queue's list.
void run_next_thread_and_wait(std::uint8_t* rdram) {
    detail::throw_if_exiting();
    OSThread* self = self_record(rdram);
    // Kept in a local because osDestroyThread may clear the record's pointer during the wait.
    UltraThreadContext* context = self->context;
    run_next_thread(rdram);
    context->running.wait();
    check_after_wait(self, context);
}

// Wakes the given thread instead of the head of the queue. The caller must have taken it off its
// queue, or it would be resumed a second time later.
void resume_thread_and_wait(std::uint8_t* rdram, OSThread* t) {
    detail::throw_if_exiting();
    OSThread* self = self_record(rdram);
    UltraThreadContext* context = self->context;
    resume_thread(t);
    context->running.wait();
    check_after_wait(self, context);
}

// Keeps the list in falling priority. The walk stops at the first thread of equal or lower
// priority, so a newcomer goes ahead of its equals: a 10 inserted into 12, 10, 5 gives 12, new 10,
// old 10, 5.
void thread_queue_insert(std::uint8_t* rdram, PTR queue, PTR t) {
    OSThread* thread = thread_ptr(rdram, t);
    // Walking by the address of the link lets one store change either the head or an inner `next`
    // field, with no special case for the front.
    PTR* link = queue_head(rdram, queue);
    while (*link != 0 && thread_ptr(rdram, *link)->priority > thread->priority) {
        link = &thread_ptr(rdram, *link)->next;
    }
    thread->next = *link;
    *link = t;
    thread->queue = queue;
}

// The queue must not be empty, since a head of 0 would be followed as a record address. The popped
// record keeps its old `next`, which the next insertion overwrites.
PTR thread_queue_pop(std::uint8_t* rdram, PTR queue) {
    PTR* head = queue_head(rdram, queue);
    PTR t = *head;
    OSThread* thread = thread_ptr(rdram, t);
    *head = thread->next;
    thread->queue = 0;
    return t;
}

// Returns false and changes nothing when the thread is not in this queue.
bool thread_queue_remove(std::uint8_t* rdram, PTR queue, PTR t) {
    PTR* link = queue_head(rdram, queue);
    while (*link != 0) {
        if (*link == t) {
            OSThread* thread = thread_ptr(rdram, t);
            *link = thread->next;
            thread->next = 0;
            thread->queue = 0;
            return true;
        }
        link = &thread_ptr(rdram, *link)->next;
    }
    return false;
}

bool thread_queue_empty(std::uint8_t* rdram, PTR queue) { return *queue_head(rdram, queue) == 0; }

PTR thread_queue_peek(std::uint8_t* rdram, PTR queue) { return *queue_head(rdram, queue); }

// Linux keeps 15 bytes of a thread name, so "Game Thread 1234" is cut to "Game Thread 123".
void set_native_thread_name(const std::string& name) { prctl(PR_SET_NAME, name.c_str(), 0, 0, 0); }

// Level 0 lowers the thread to nice value 5. Levels 2 to 4 try real-time scheduling first and a
// negative nice value second. Other levels leave the thread as it is.
void set_native_thread_priority(ThreadPriority priority) {
    const int level = static_cast<int>(priority);
    // On Linux, setpriority with a thread id changes that one thread and not the whole process.
    const pid_t tid = static_cast<pid_t>(gettid());
    if (level == 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5);
        return;
    }
    if (level < 2 || level > 4) {
        return;
    }
    const int min = sched_get_priority_min(SCHED_RR);
    const int max = sched_get_priority_max(SCHED_RR);
    if (min >= 0 && max >= min) {
        sched_param param{};
        // Level 2 takes the lowest round-robin priority and level 4 the one two above it: with
        // Linux's range of 1 to 99, levels 2, 3 and 4 become 1, 2 and 3.
        param.sched_priority = std::min(max, min + level - 2);
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
            return;
        }
    }
    // Reached when real-time scheduling was refused. Levels 2, 3 and 4 ask for nice values -2, -5
    // and -8, which also need a privilege.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 4 - 3 * level) == 0) {
        return;
    }
    if (unavailable_reports.fetch_add(1, std::memory_order_relaxed) < 4) {
        std::fprintf(stderr, "Native timing-thread priority unavailable; using normal Linux scheduling\n");
    }
}

// The watch comes first, because the cleaner's loop ends only once the stop callback has raised
// the exit flag.
void init_thread_cleanup() {
    detail::watch_shutdown();
    thread_cleaner_thread = std::thread{thread_cleaner_func};
}

// Must be called after the quit: before it, the cleaner would not end and the joins would wait for
// guest threads that are still blocked.
void join_thread_cleaner_thread() {
    if (thread_cleaner_thread.joinable()) {
        thread_cleaner_thread.join();
    }
    // Every context still known has a binding until it is deleted; its host
    // thread ends once it reaches an OS call after the quit.
    std::vector<UltraThreadContext*> contexts;
    {
        std::lock_guard lock{binding_mutex};
        for (const auto& binding : bindings) {
            contexts.push_back(binding.context);
        }
    }
    // delete_context takes binding_mutex and erases from `bindings`, so this loop runs over a copy
    // with the lock released.
    for (UltraThreadContext* context : contexts) {
        delete_context(context);
    }
    // These pointers may already be freed, so they are taken out of the queue and not followed.
    UltraThreadContext* stale = nullptr;
    while (deleted_threads.try_dequeue(stale)) {
        // Deleted above through its binding, or the quit's wake-up.
    }
}

void cleanup_thread(UltraThreadContext* context) { deleted_threads.enqueue(context); }

namespace threads {

void set_callbacks(const callbacks_t& callbacks) { threads_callbacks = callbacks; }

std::string get_game_thread_name(const OSThread* t) {
    if (threads_callbacks.get_game_thread_name != nullptr) {
        return threads_callbacks.get_game_thread_name(t);
    }
    return "Game Thread " + std::to_string(t->id);
}

void set_state_idle_callback(void (*callback)(std::uint8_t* rdram)) { state_idle_callback.store(callback); }

void state_idle_checkpoint(std::uint8_t* rdram) {
    // Loaded once, so that clearing the callback between the test and the call cannot lead to a
    // call through null.
    if (auto callback = state_idle_callback.load()) {
        callback(rdram);
    }
}

} // namespace threads

namespace state {
// Returns a snapshot sorted by record address, so the result does not depend on the order in which
// threads were created.
std::vector<ThreadBinding> thread_bindings() {
    std::vector<ThreadBinding> sorted;
    {
        std::lock_guard lock{binding_mutex};
        sorted = bindings;
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const ThreadBinding& a, const ThreadBinding& b) { return a.thread < b.thread; });
    return sorted;
}
} // namespace state

} // namespace kavrun

using namespace kavrun;

// Fills the guest record, lists the new context and starts its host thread, then returns once that
// thread has read the record. The thread runs no guest code until it is started.
extern "C" void osCreateThread(std::uint8_t* rdram, PTR t, OSId id, PTR entry, std::int32_t arg, PTR sp, OSPri pri) {
    detail::watch_shutdown();
    OSThread* thread = thread_ptr(rdram, t);
    thread->id = id;
    thread->sp = sp - 16;
    thread->state = OS_STATE_STOPPED;
    thread->next = 0;
    thread->queue = 0;
    thread->priority = pri;

    auto* context = new UltraThreadContext{};
    {
        // Checked under the binding lock: the quit's wake-up either sees
        // this binding or this call sees the quit.
        std::lock_guard lock{binding_mutex};
        if (detail::exiting()) {
            delete context;
            throw thread_terminated{};
        }
        bindings.push_back(state::ThreadBinding{t, entry, arg, sp - 16, id, context});
    }
    // Set before the host thread exists, because that thread compares this pointer with its own
    // context after its first wake-up.
    thread->context = context;
    try {
        context->host_thread = std::thread{_thread_func, rdram, t, entry, arg, context};
    } catch (...) {
        // No host thread was made, so the cleaner will not get this context; the record, the
        // binding and the memory are put right here.
        thread->context = nullptr;
        {
            std::lock_guard lock{binding_mutex};
            std::erase_if(bindings, [context](const state::ThreadBinding& b) { return b.context == context; });
        }
        delete context;
        throw;
    }
    // Without this wait the game could change the record before the new thread has copied its id
    // and stack pointer.
    context->initialized.wait();
}

extern "C" void osStartThread(std::uint8_t* rdram, PTR t) {
    if (thread_self != 0) {
        detail::throw_if_exiting();
        // Queued first and compared afterwards: the thread takes over at once if it outranks the
        // caller, and otherwise waits for its turn.
        schedule_running_thread(rdram, t);
        check_running_queue(rdram);
    } else {
        // Boot code without a record of its own: the thread starts at once
        // and the caller carries on.
        OSThread* thread = thread_ptr(rdram, t);
        thread->state = OS_STATE_QUEUED;
        resume_thread(thread);
    }
}

extern "C" void osStopThread(std::uint8_t* rdram, PTR t) {
    if (t == 0 || t == thread_self) {
        detail::throw_if_exiting();
        OSThread* self = self_record(rdram);
        UltraThreadContext* context = self->context;
        // The caller is not queued, so it sleeps until osStartThread makes it ready again.
        run_next_thread(rdram);
        wait_for_resumed(rdram, context);
    }
}

extern "C" void osDestroyThread(std::uint8_t* rdram, PTR t) {
    if (t == 0 || t == thread_self) {
        // Unwinds the guest code back to _thread_func, which clears the record, hands the
        // processor on and queues the context for cleanup.
        throw thread_terminated{};
    }
    OSThread* thread = thread_ptr(rdram, t);
    // A thread that stopped itself is in no queue (queue 0).
    if (thread->state != OS_STATE_STOPPED && thread->queue != 0) {
        // Done while the record still names its queue, or a later pop would pick a thread that no
        // longer exists.
        thread_queue_remove(rdram, thread->queue, t);
    }
    if (UltraThreadContext* context = thread->context) {
        // Cleared before the signal, so that the woken thread sees the mismatch and unwinds. A
        // null context means that the thread has already ended or been destroyed, and nothing is
        // left to wake.
        thread->context = nullptr;
        context->running.signal();
    }
}

extern "C" void osSetThreadPri(std::uint8_t* rdram, PTR t, OSPri pri) {
    if (t == 0) {
        t = thread_self;
    }
    OSThread* thread = thread_ptr(rdram, t);
    if (thread->priority == pri) {
        return;
    }
    thread->priority = pri;
    // Queues are sorted by priority, so a queued thread is taken out and inserted again to reach
    // its new place. The caller is running and in no queue.
    if (t != thread_self && thread->state != OS_STATE_STOPPED && thread->queue != 0) {
        PTR queue = thread->queue;
        if (thread_queue_remove(rdram, queue, t)) {
            thread_queue_insert(rdram, queue, t);
        }
    }
    // Raising another thread or lowering the caller can both leave the caller outranked.
    check_running_queue(rdram);
}

extern "C" OSPri osGetThreadPri(std::uint8_t* rdram, PTR t) {
    return thread_ptr(rdram, t == 0 ? thread_self : t)->priority;
}

extern "C" OSId osGetThreadId(std::uint8_t* rdram, PTR t) { return thread_ptr(rdram, t == 0 ? thread_self : t)->id; }

namespace {

void idle_pass(std::uint8_t* rdram, bool timed) {
    if (timed) {
        wait_for_external_message_timed(rdram, 1);
    } else {
        wait_for_external_message(rdram);
    }
    // A message from outside may have made a higher-priority thread ready, so the queue is looked
    // at after each wait.
    check_running_queue(rdram);
}

} // namespace

// Idle loop of a guest thread, left only by an exception. The save-state callback gets its chance
// before each wait.
extern "C" void pause_self(std::uint8_t* rdram) {
    while (true) {
        threads::state_idle_checkpoint(rdram);
        idle_pass(rdram, false);
    }
}

extern "C" void yield_self(std::uint8_t* rdram) { idle_pass(rdram, false); }

extern "C" void yield_self_1ms(std::uint8_t* rdram) { idle_pass(rdram, true); }
