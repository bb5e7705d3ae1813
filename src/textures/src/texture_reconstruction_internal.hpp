// Shared by the reconstruction units.
#pragma once

#include "jorvo/textures/texture_native.hpp"

namespace jorvo::textures {

// Throws "Invalid reconstruction image dimensions/payload" unless both sides
// are 1 to 4096 and the payload holds exactly four bytes per pixel.
void check_image(const Image& image);

} // namespace jorvo::textures
