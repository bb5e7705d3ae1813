#include <cstdlib>
#include <new>

#include "layout_task.hpp"

namespace uiengine::detail {

namespace {

// Free frames of one size, linked through their first bytes.
struct FreeList {
    size_t size = 0;
    void* head = nullptr;
    size_t count = 0;
};

struct Pool {
    std::vector<FreeList> lists;
    ~Pool() {
        for (FreeList& list : lists) {
            while (list.head) {
                void* next = *static_cast<void**>(list.head);
                std::free(list.head);
                list.head = next;
            }
        }
    }
    FreeList& For(size_t size) {
        for (FreeList& list : lists) {
            if (list.size == size) {
                return list;
            }
        }
        lists.push_back({size, nullptr, 0});
        return lists.back();
    }
};

thread_local Pool pool;
thread_local TaskRunner* current_runner = nullptr;

// Frames kept per size after a layout; a deep tree needs many more while
// it is laid out.
constexpr size_t kept_frames = 64;

} // namespace

namespace frame_pool {

void* Allocate(size_t size) {
    FreeList& list = pool.For(size);
    if (list.head) {
        void* frame = list.head;
        list.head = *static_cast<void**>(frame);
        list.count--;
        return frame;
    }
    void* frame = std::malloc(size < sizeof(void*) ? sizeof(void*) : size);
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

void Free(void* frame, size_t size) {
    FreeList& list = pool.For(size);
    *static_cast<void**>(frame) = list.head;
    list.head = frame;
    list.count++;
}

void Trim() {
    for (FreeList& list : pool.lists) {
        while (list.count > kept_frames) {
            void* next = *static_cast<void**>(list.head);
            std::free(list.head);
            list.head = next;
            list.count--;
        }
    }
}

} // namespace frame_pool

void TaskRunner::Run(std::coroutine_handle<> root) {
    TaskRunner runner;
    TaskRunner* const previous = current_runner;
    current_runner = &runner;
    runner.stack_.push_back(root);
    while (!runner.stack_.empty()) {
        const std::coroutine_handle<> top = runner.stack_.back();
        top.resume();
        // A frame that awaited a child left it on top; one that ended is
        // taken off, and the frame that awaited it resumes next.
        if (top.done()) {
            runner.stack_.pop_back();
        }
    }
    current_runner = previous;
}

void TaskRunner::Push(std::coroutine_handle<> child) { current_runner->stack_.push_back(child); }

} // namespace uiengine::detail
