#pragma once

// Section 3: the loaded overlay sections. Payload (8 + 12 × count bytes):
// schema 1, count (at most 1024), then per section its ROM address, the
// RDRAM address it is loaded at and its size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libtolvak/overlays.hpp"

namespace jorvo::state {

// The overlay participant's own record: ROM address, RDRAM address, size.
using OverlayBinding = tolvak::overlays::SectionBinding;

inline constexpr std::uint32_t overlays_schema = 1;
inline constexpr std::size_t max_overlay_records = 1024;

std::vector<std::uint8_t> encode_overlays(std::span<const OverlayBinding> inventory);

// Throws std::runtime_error on a damaged or foreign payload; checks the
// framing only (the records are checked against the game's section table
// when they are prepared).
std::vector<OverlayBinding> decode_overlays(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
