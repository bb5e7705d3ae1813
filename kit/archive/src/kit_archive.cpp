/*
 * Turns the two linker symbols around the embedded zip into a span over those bytes, without
 * copying them.
 */
#include "kit/archive/kit_archive.hpp"

extern "C" {
extern const std::uint8_t _binary_bundle_zip_start[];
extern const std::uint8_t _binary_bundle_zip_end[];
}

namespace jorvo::local_aot {

std::span<const std::uint8_t> kit_archive() {
    return {_binary_bundle_zip_start, static_cast<std::size_t>(_binary_bundle_zip_end - _binary_bundle_zip_start)};
}

} // namespace jorvo::local_aot
