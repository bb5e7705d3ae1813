/*
 * Stores the save media image, the flash write buffer and the PI handle block in one payload and
 * rebuilds them from it. Only the image has a stored length; the other two have sizes fixed by
 * their types, so both directions loop over the containers themselves.
 */
#include "jorvo/state/save_media.hpp"

#include "jorvo/state/codec.hpp"

#include <stdexcept>

namespace jorvo::state {

std::vector<std::uint8_t> encode_save_media(const SaveMediaState& state) {
    Writer writer;
    writer.u32(save_media_schema);
    writer.u32(static_cast<std::uint32_t>(state.save_type));
    writer.u32(static_cast<std::uint32_t>(state.bytes.size()));
    for (const std::uint8_t byte : state.bytes) {
        writer.scalar(byte);
    }
    for (const std::uint8_t byte : state.flash_write_buffer) {
        writer.scalar(byte);
    }
    // Four bytes are packed low byte first: 11 22 33 44 becomes 0x44332211, which the writer
    // stores as 11 22 33 44 again. The block thus appears in the payload byte for byte, and its
    // size must be a multiple of 4.
    for (std::size_t i = 0; i < state.pi_handles.size(); i += 4) {
        const auto* word = &state.pi_handles[i];
        writer.u32(static_cast<std::uint32_t>(word[0]) | (static_cast<std::uint32_t>(word[1]) << 8) |
                   (static_cast<std::uint32_t>(word[2]) << 16) | (static_cast<std::uint32_t>(word[3]) << 24));
    }
    return writer.bytes();
}

SaveMediaState decode_save_media(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != save_media_schema) {
        throw std::runtime_error("Unsupported save-media state schema");
    }
    SaveMediaState state;
    state.save_type = static_cast<tolvak::SaveType>(reader.u32());
    const std::uint32_t size = reader.u32();
    // Checked before the resize, so a damaged length can't request more than 1 MiB.
    if (size > max_save_media_size) {
        throw std::runtime_error("Invalid saved media size");
    }
    state.bytes.resize(size);
    for (auto& byte : state.bytes) {
        byte = reader.scalar<std::uint8_t>();
    }
    for (auto& byte : state.flash_write_buffer) {
        byte = reader.scalar<std::uint8_t>();
    }
    for (std::size_t i = 0; i < state.pi_handles.size(); i += 4) {
        const std::uint32_t word = reader.u32();
        for (std::size_t b = 0; b < 4; ++b) {
            state.pi_handles[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    reader.finish();
    return state;
}

} // namespace jorvo::state
