#pragma once

// Encoder and decoder of save-state section payloads: little-endian u32
// scalars (narrow fields widened to four bytes), 64-bit values as two u32
// low half first, and length-prefixed blobs. No tags, padding or alignment:
// a payload is the fixed sequence of values its participant writes.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace jorvo::state {

// The field types that travel as one u32.
template <class T>
concept Scalar = std::same_as<T, bool> || std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> || std::same_as<T, float>;

// Largest blob a Writer accepts (128 MiB).
inline constexpr std::size_t max_blob_size = 134'217'728;

class Writer {
public:
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);

    template <Scalar T>
    void scalar(T value) {
        if constexpr (std::same_as<T, float>) {
            u32(std::bit_cast<std::uint32_t>(value));
        } else {
            u32(static_cast<std::uint32_t>(value));
        }
    }

    // Throws std::runtime_error "Oversized state owner" above 128 MiB,
    // before anything is appended.
    void blob(std::span<const std::uint8_t> data);

    // Bytes as they are, without a length: for payloads whose layout fixes
    // or announces the length itself.
    void raw(std::span<const std::uint8_t> data);

    // Gives up the payload written so far; the Writer is left empty.
    std::vector<std::uint8_t> bytes();

private:
    std::vector<std::uint8_t> payload_;
};

// Reads a payload in place. The bytes must outlive the Reader and every
// view returned by blob(). After a failed read the Reader is not used again.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> payload) noexcept
            : cursor_(payload.data()), remaining_(payload.size()) {}

    std::uint32_t u32();
    std::uint64_t u64();

    template <Scalar T>
    T scalar() {
        const std::uint32_t value = u32();
        if constexpr (std::same_as<T, bool>) {
            check_range(value, 1);
            return value != 0;
        } else if constexpr (std::same_as<T, std::uint8_t>) {
            check_range(value, 0xFF);
            return static_cast<std::uint8_t>(value);
        } else if constexpr (std::same_as<T, std::uint16_t>) {
            check_range(value, 0xFFFF);
            return static_cast<std::uint16_t>(value);
        } else if constexpr (std::same_as<T, float>) {
            return std::bit_cast<float>(value);
        } else if constexpr (std::same_as<T, std::int32_t>) {
            return static_cast<std::int32_t>(value);
        } else {
            return value;
        }
    }

    // A view of the next blob; its length may be at most `max_size` and at
    // most the bytes left.
    std::span<const std::uint8_t> blob(std::size_t max_size);

    // A view of the next `size` bytes; "Truncated save-state section" when
    // fewer are left.
    std::span<const std::uint8_t> raw(std::size_t size);

    std::size_t remaining() const noexcept { return remaining_; }

    // Throws "Trailing save-state section data" when bytes are left unread.
    void finish() const;

private:
    static void check_range(std::uint32_t value, std::uint32_t max);

    const std::uint8_t* cursor_;
    std::size_t remaining_;
};

} // namespace jorvo::state
