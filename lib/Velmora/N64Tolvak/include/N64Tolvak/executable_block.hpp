// Host memory for generated machine code. A block is one private mapping:
// the code at its start becomes readable and executable once it is in
// place, and the pages after the code (the call-site slots that linking
// rewrites) stay readable and writable. No page is ever writable and
// executable at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace N64Tolvak {

class ExecutableBlock {
public:
    static constexpr std::size_t page_size = 4096;

    ExecutableBlock() = default;
    ExecutableBlock(ExecutableBlock&& other) noexcept;
    ExecutableBlock& operator=(ExecutableBlock&& other) noexcept;
    ExecutableBlock(const ExecutableBlock&) = delete;
    ExecutableBlock& operator=(const ExecutableBlock&) = delete;
    ~ExecutableBlock();

    // size bytes (rounded up to whole pages), readable and writable; an
    // empty block when the system gives none.
    static ExecutableBlock map(std::size_t size);

    // Makes the first code_size bytes (rounded up to whole pages) readable
    // and executable and no longer writable; false when the system refuses.
    bool seal(std::size_t code_size);

    // Registers call-frame information for code in the block (the contents
    // of an .eh_frame section, ended by a zero word) with the unwinder, so
    // that exceptions thrown by the functions the code calls unwind through
    // it; it stays registered while the block lives.
    void register_frames(std::vector<std::uint8_t> eh_frame);

    std::uint8_t* data() const { return base_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return base_ != nullptr; }

private:
    void release();

    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> frames_;
};

// Test seam: the next count calls of ExecutableBlock::map fail as they do
// when the address space is exhausted.
void fail_executable_mappings(unsigned count);

} // namespace N64Tolvak
