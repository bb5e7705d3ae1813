/*
 * Turns state into a flat little-endian byte payload and back. Writer only appends to its buffer,
 * and Reader walks a borrowed span with a cursor and a remaining count that move together,
 * throwing before it would read past the end. Integers carry no type tags, so a decoder must ask
 * for fields in exactly the order and width the encoder used, then call finish to refuse
 * leftovers.
 */
#include "jorvo/state/codec.hpp"

#include <stdexcept>

namespace jorvo::state {

// Shifting rather than copying memory keeps the layout independent of the host's byte order:
// 0x12345678 is stored as 78 56 34 12.
void Writer::u32(std::uint32_t value) {
    const std::uint8_t le[4] = {
        static_cast<std::uint8_t>(value),
        static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 24),
    };
    payload_.insert(payload_.end(), le, le + 4);
}

void Writer::u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
}

void Writer::blob(std::span<const std::uint8_t> data) {
    if (data.size() > max_blob_size) {
        throw std::runtime_error("Oversized state owner");
    }
    u32(static_cast<std::uint32_t>(data.size()));
    payload_.insert(payload_.end(), data.begin(), data.end());
}

// Stores no length, so the reading side must know the size and pass it to Reader::raw.
void Writer::raw(std::span<const std::uint8_t> data) { payload_.insert(payload_.end(), data.begin(), data.end()); }

std::vector<std::uint8_t> Writer::bytes() {
    std::vector<std::uint8_t> out = std::move(payload_);
    // A moved-from vector has unspecified contents; clearing it leaves the writer empty.
    payload_.clear();
    return out;
}

std::uint32_t Reader::u32() {
    if (remaining_ < 4) {
        throw std::runtime_error("Truncated save-state section");
    }
    const std::uint32_t value = static_cast<std::uint32_t>(cursor_[0]) | (static_cast<std::uint32_t>(cursor_[1]) << 8) |
                                (static_cast<std::uint32_t>(cursor_[2]) << 16) |
                                (static_cast<std::uint32_t>(cursor_[3]) << 24);
    cursor_ += 4;
    remaining_ -= 4;
    return value;
}

std::uint64_t Reader::u64() {
    // Separate statements fix the order of the two reads; operands of one expression could be
    // evaluated high word first.
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return low | (high << 32);
}

std::span<const std::uint8_t> Reader::blob(std::size_t max_size) {
    const std::size_t size = u32();
    if (size > remaining_ || size > max_size) {
        throw std::runtime_error("Invalid state owner extent");
    }
    // The view points into the caller's payload and is valid only while that buffer lives.
    const std::span<const std::uint8_t> view(cursor_, size);
    cursor_ += size;
    remaining_ -= size;
    return view;
}

std::span<const std::uint8_t> Reader::raw(std::size_t size) {
    if (size > remaining_) {
        throw std::runtime_error("Truncated save-state section");
    }
    const std::span<const std::uint8_t> view(cursor_, size);
    cursor_ += size;
    remaining_ -= size;
    return view;
}

void Reader::finish() const {
    if (remaining_ != 0) {
        throw std::runtime_error("Trailing save-state section data");
    }
}

// The maximum is inclusive: with max 1, a value of 2 throws.
void Reader::check_range(std::uint32_t value, std::uint32_t max) {
    if (value > max) {
        throw std::runtime_error("Save-state integer or boolean is outside its field range");
    }
}

} // namespace jorvo::state
