// Enlarging decoded tiles and packing them as DDS images with mip chains.
#pragma once

#include <cstdint>
#include <vector>

#include "jorvo/textures/texture_native.hpp"

namespace jorvo::textures {

// The image enlarged by an integer scale (1 to 16) with a separable,
// monotone cubic interpolation of each channel. Throws std::runtime_error
// "Invalid reconstruction image dimensions/payload" or "Invalid
// reconstruction scale".
Image reconstruct(const Image& image, unsigned scale);

// The nine-fold enlargement of a material texture, with local detail
// enhancement blended in away from the borders. Throws as reconstruct.
Image reconstruct_material(const Image& image);

// A DDS file (DX10 header, R8G8B8A8) holding the image and every smaller
// level down to 1 x 1. Throws std::runtime_error "Invalid reconstruction
// image dimensions/payload" for an invalid image.
std::vector<std::uint8_t> make_dds(const Image& image);

} // namespace jorvo::textures
