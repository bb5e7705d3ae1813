/*
 * Keeps generated code in anonymous pages that are mapped writable, filled by the caller and then
 * turned read-and-execute from the front. A block that could not be mapped has a null base, and
 * sealing it or registering frames on it does nothing useful. Moving hands over the base, the size
 * and the frame buffer together, so one block at a time owns them. Destruction and move assignment
 * both go through release, which withdraws the unwind data before the pages go.
 */
#include <N64Tolvak/executable_block.hpp>

#include <sys/mman.h>

#include <atomic>
#include <utility>

// The unwinder's registry of dynamically generated code (libgcc).
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace N64Tolvak {

namespace {

std::atomic<unsigned> failing_mappings{0};

std::size_t whole_pages(std::size_t size) {
    return (size + ExecutableBlock::page_size - 1) / ExecutableBlock::page_size * ExecutableBlock::page_size;
}

// Takes one unit from the counter. The compare-exchange reloads left when another thread got in
// first, so the count cannot drop below zero.
bool take_injected_failure() {
    unsigned left = failing_mappings.load();
    while (left != 0) {
        if (failing_mappings.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

void fail_executable_mappings(unsigned count) { failing_mappings.store(count); }

// The registered frame information stays where it is: a vector's move keeps
// its buffer.
ExecutableBlock::ExecutableBlock(ExecutableBlock&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
          frames_(std::move(other.frames_)) {
    other.frames_.clear();
}

ExecutableBlock& ExecutableBlock::operator=(ExecutableBlock&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        frames_ = std::move(other.frames_);
        other.frames_.clear();
    }
    return *this;
}

void ExecutableBlock::register_frames(std::vector<std::uint8_t> eh_frame) {
    if (base_ == nullptr || eh_frame.empty()) {
        return;
    }
    // The unwinder keeps the buffer's address, so the old buffer must be withdrawn before the
    // assignment frees it.
    if (!frames_.empty()) {
        __deregister_frame(frames_.data());
    }
    frames_ = std::move(eh_frame);
    __register_frame(frames_.data());
}

ExecutableBlock::~ExecutableBlock() { release(); }

ExecutableBlock ExecutableBlock::map(std::size_t size) {
    ExecutableBlock block;
    if (size == 0 || take_injected_failure()) {
        return block;
    }
    const std::size_t mapped = whole_pages(size);
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return block;
    }
    block.base_ = static_cast<std::uint8_t*>(p);
    block.size_ = mapped;
    return block;
}

bool ExecutableBlock::seal(std::size_t code_size) {
    const std::size_t pages = whole_pages(code_size);
    if (base_ == nullptr || pages > size_) {
        return false;
    }
    // Only the pages that hold code change protection; later pages of the mapping stay writable. A
    // code size of 0 succeeds without a system call.
    return pages == 0 || mprotect(base_, pages, PROT_READ | PROT_EXEC) == 0;
}

void ExecutableBlock::release() {
    if (!frames_.empty()) {
        __deregister_frame(frames_.data());
        frames_.clear();
    }
    if (base_ != nullptr) {
        munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
    }
}

} // namespace N64Tolvak
