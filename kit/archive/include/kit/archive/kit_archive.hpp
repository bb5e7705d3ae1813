// The compilation kit the program carries: a zip archive in its read-only
// data, and the archive's identity (its SHA-256 in lower-case hexadecimal).
#pragma once

#include <cstdint>
#include <span>

#include <jorvo/kit_identity.hpp>

namespace jorvo::local_aot {

std::span<const std::uint8_t> kit_archive();

} // namespace jorvo::local_aot
