// Layout steps as coroutines, so that laying out a child reads like a call
// but never grows the thread's stack: a step that awaits a child hands it
// to the running `TaskRunner`, which resumes one frame at a time from its
// own loop. The depth of a tree is then bounded by memory, not by the
// stack. Frames come from per-size free lists, since a layout makes and
// drops thousands of them.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace uiengine::detail {

namespace frame_pool {
void* Allocate(size_t size);
void Free(void* frame, size_t size);
// Returns pooled frames to the heap beyond a small reserve.
void Trim();
} // namespace frame_pool

class TaskRunner {
public:
    // Runs `root` (a suspended coroutine) and everything it awaits to the
    // end.
    static void Run(std::coroutine_handle<> root);
    // Called by an awaiting frame: `child` runs next.
    static void Push(std::coroutine_handle<> child);

private:
    std::vector<std::coroutine_handle<>> stack_;
};

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type {
        T value{};
        // What ended the step instead of a value: rethrown to the step that
        // awaited it, and from the outermost step to the caller of Run.
        std::exception_ptr error;

        static void* operator new(size_t size) { return frame_pool::Allocate(size); }
        static void operator delete(void* frame, size_t size) { frame_pool::Free(frame, size); }

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(T v) { value = std::move(v); }
        void unhandled_exception() { error = std::current_exception(); }
        T take() {
            if (error) {
                std::rethrow_exception(error);
            }
            return std::move(value);
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) {
            handle_.destroy();
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) { TaskRunner::Push(handle_); }
    T await_resume() { return handle_.promise().take(); }

    // Runs the task to its end outside any coroutine.
    T Run() {
        TaskRunner::Run(handle_);
        return handle_.promise().take();
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

} // namespace uiengine::detail
