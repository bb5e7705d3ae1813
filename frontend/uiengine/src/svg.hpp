// SVG pictures of svg elements: their files come from the document's
// assets folder and are rasterised with librsvg and cairo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uiengine/file_interface.hpp"
#include "uiengine/types.hpp"

namespace uiengine::detail {

// The largest side, in pixels, of a rasterised picture (as of a texture).
constexpr int max_svg_side = 16384;

// The file `source` names inside the folder of the document's source
// location; empty (and one log line) when the source is absolute, climbs
// out of that folder, or there is no folder.
std::string ResolveAssetPath(const std::string& source_url, const std::string& source);

// The size svg data gives itself (its width and height, or its view box),
// in pixels; false when it gives none.
bool SvgDataNaturalSize(const std::string& data, Vector2f& size);

// The picture of the SVG file at `path`, read through `files`, rasterised
// into `pixels`, its aspect ratio kept, with `current_colour` as
// currentColor: RGBA8 pixels, not premultiplied, rows top first. False (and
// one log line) when the file cannot be read or parsed, or a side is above
// max_svg_side.
bool RasteriseSvgFile(FileInterface& files, const std::string& path, Vector2i pixels, Colourb current_colour,
                      std::vector<uint8_t>& rgba);

// The same for the document in `data`.
bool RasteriseSvg(const std::string& data, const std::string& name, Vector2i pixels, Colourb current_colour,
                  std::vector<uint8_t>& rgba);

} // namespace uiengine::detail
