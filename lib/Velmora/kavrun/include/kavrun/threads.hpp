// Guest threads on host threads, one guest running at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "kavrun/ultra.hpp"

namespace kavrun {

// Unwinds a guest thread's host thread when the thread has to end: it was
// destroyed, destroyed itself, or the session is over.
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "guest thread terminated"; }
};

enum class ThreadPriority : int {
    Low = 0,
    Normal = 1,
    High = 2,     // every guest thread
    VeryHigh = 3, // timer and audio DMA threads
    Critical = 4, // VI thread
};

PTR this_thread();
bool is_game_thread();
void set_main_thread();

void schedule_running_thread(std::uint8_t* rdram, PTR t);
void check_running_queue(std::uint8_t* rdram);
void run_next_thread_and_wait(std::uint8_t* rdram);
void resume_thread_and_wait(std::uint8_t* rdram, OSThread* t);

// Thread queues are named by the guest address of their head word, or -1 for
// the running queue. Kept in descending priority; an inserted thread goes
// ahead of threads of equal priority.
void thread_queue_insert(std::uint8_t* rdram, PTR queue, PTR t);
PTR thread_queue_pop(std::uint8_t* rdram, PTR queue);
bool thread_queue_remove(std::uint8_t* rdram, PTR queue, PTR t);
bool thread_queue_empty(std::uint8_t* rdram, PTR queue);
PTR thread_queue_peek(std::uint8_t* rdram, PTR queue);

void set_native_thread_name(const std::string& name);
void set_native_thread_priority(ThreadPriority level);

void init_thread_cleanup();
// Joins the cleaner and then every guest host thread that is still alive:
// after it returns no host thread runs guest code, so guest memory may go.
// Call it only after the session has quit.
void join_thread_cleaner_thread();
void cleanup_thread(UltraThreadContext* context);

namespace threads {
struct callbacks_t {
    std::string (*get_game_thread_name)(const OSThread* t) = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
std::string get_game_thread_name(const OSThread* t);
void set_state_idle_callback(void (*callback)(std::uint8_t* rdram));
void state_idle_checkpoint(std::uint8_t* rdram);
} // namespace threads

namespace state {
struct ThreadBinding {
    PTR thread;
    PTR entrypoint;
    std::int32_t arg;
    std::int32_t sp;
    std::int32_t id;
    UltraThreadContext* context;
};
// The guest threads created by osCreateThread and not yet destroyed, by
// guest address of their records (compared as signed words).
std::vector<ThreadBinding> thread_bindings();
} // namespace state

} // namespace kavrun

extern "C" {
void osCreateThread(std::uint8_t* rdram, kavrun::PTR t, kavrun::OSId id, kavrun::PTR entry, std::int32_t arg,
                    kavrun::PTR sp, kavrun::OSPri pri);
void osStartThread(std::uint8_t* rdram, kavrun::PTR t);
void osStopThread(std::uint8_t* rdram, kavrun::PTR t);
void osDestroyThread(std::uint8_t* rdram, kavrun::PTR t);
void osSetThreadPri(std::uint8_t* rdram, kavrun::PTR t, kavrun::OSPri pri);
kavrun::OSPri osGetThreadPri(std::uint8_t* rdram, kavrun::PTR t);
kavrun::OSId osGetThreadId(std::uint8_t* rdram, kavrun::PTR t);
void pause_self(std::uint8_t* rdram); // the idle loop; never returns
void yield_self(std::uint8_t* rdram);
void yield_self_1ms(std::uint8_t* rdram);
}
