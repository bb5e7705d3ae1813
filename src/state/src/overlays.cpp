/*
 * Writes the loaded overlay sections as a schema, a count and three words per section, and reads
 * them back in the same order. Nothing here judges whether an address or size makes sense.
 */
#include "jorvo/state/overlays.hpp"

#include "jorvo/state/codec.hpp"

#include <stdexcept>

namespace jorvo::state {

std::vector<std::uint8_t> encode_overlays(std::span<const OverlayBinding> inventory) {
    Writer writer;
    writer.u32(overlays_schema);
    writer.u32(static_cast<std::uint32_t>(inventory.size()));
    for (const auto& binding : inventory) {
        writer.u32(binding.rom_addr);
        writer.u32(binding.ram_addr);
        writer.u32(binding.size);
    }
    return writer.bytes();
}

std::vector<OverlayBinding> decode_overlays(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != overlays_schema) {
        throw std::runtime_error("Unsupported overlay state schema");
    }
    const std::uint32_t count = reader.u32();
    // Bounds the allocation by the payload's length. For 32 bytes the quotient is 2, so a count of
    // 3 is refused; a shorter payload that slips through makes a record read throw.
    if (count > max_overlay_records || count > payload.size() / 12) {
        throw std::runtime_error("Invalid overlay state count");
    }
    std::vector<OverlayBinding> inventory(count, OverlayBinding{});
    for (auto& binding : inventory) {
        binding.rom_addr = reader.u32();
        binding.ram_addr = reader.u32();
        binding.size = reader.u32();
    }
    reader.finish();
    return inventory;
}

} // namespace jorvo::state
