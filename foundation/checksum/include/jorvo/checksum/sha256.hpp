#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace jorvo {

// SHA-256 (FIPS 180-4). The only output form is 64 lower-case hexadecimal
// characters. A value is single-use: after finish() it is spent.
class Sha256 {
public:
    void update(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        total_ += size;
        while (size > 0) {
            if (buffered_ == 0 && size >= block_size) {
                const std::size_t whole = size / block_size;
                blocks(bytes, whole);
                bytes += whole * block_size;
                size -= whole * block_size;
                continue;
            }
            std::size_t take = block_size - buffered_;
            if (take > size) {
                take = size;
            }
            for (std::size_t i = 0; i < take; ++i) {
                buffer_[buffered_ + i] = bytes[i];
            }
            buffered_ += take;
            bytes += take;
            size -= take;
            if (buffered_ == block_size) {
                block(buffer_.data());
                buffered_ = 0;
            }
        }
    }

    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

    // Compresses one 64-byte block into the hash state.
    void block(const std::uint8_t* data) { blocks(data, 1); }
    // Compresses `count` consecutive 64-byte blocks, with the processor's
    // SHA instructions where it has them.
    void blocks(const std::uint8_t* data, std::size_t count);

    // Pads, compresses the rest and returns the digest text.
    std::string finish();

    static std::string digest(std::span<const std::uint8_t> bytes);

    static constexpr std::size_t block_size = 64;

private:
    void portable_block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_{0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                        0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    std::array<std::uint8_t, block_size> buffer_{};
    std::uint64_t total_ = 0;
    std::size_t buffered_ = 0;
};

namespace detail {
// Whether the processor's SHA instructions are used where it has them (the
// default); tests turn them off to check the portable rounds too.
void use_sha_instructions(bool use) noexcept;
// Whether this processor has them (x86-64 SHA extensions with SSE4.1).
bool has_sha_instructions() noexcept;
} // namespace detail

} // namespace jorvo
