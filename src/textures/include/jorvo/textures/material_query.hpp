// The game's material routine run offline over one material stream: which
// (image, palette) pairs it would draw.
#pragma once

#include <cstdint>
#include <span>

#include "jorvo/textures/queries/queries.hpp"

namespace jorvo::textures {

// Runs the material routine's private entry on the scratch (exactly 8 MiB of
// guest memory holding the main section) over the stream (1 to 0x200000
// bytes) with the bank's image records (at most 3072 bytes, whole 12-byte
// records) and palette records (at most 2048 bytes, whole 8-byte records);
// adds every drawn pair to `pairs`. Throws std::runtime_error with the
// first failure's text; pairs found before it stay.
void collect_material_pairs(std::span<std::uint8_t> scratch, std::span<const std::uint8_t> stream,
                            std::span<const std::uint8_t> image_records, std::span<const std::uint8_t> palette_records,
                            MaterialPairs& pairs);

} // namespace jorvo::textures
