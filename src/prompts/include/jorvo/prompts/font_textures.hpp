// The rebuilt game fonts: a cache folder of their eight-times images with the
// renderer's pack database, handed to the renderer as the game's base
// texture pack when the game converts its font resource, and the menu font
// for the host's own labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "jorvo/prompts/font_reconstruction.hpp"

namespace jorvo::fonts {

// Sets the cache folder to the application folder's "cache/native-fonts-v1";
// touches no file. Called once at start-up, before any game thread runs.
void initialize(const std::filesystem::path& app_folder);
// Lets the next conversion of the font resource prepare the fonts again;
// called at every game start.
void reset();
// The menu font of the last preparation, empty before the first. The atlas
// stays alive while the pointer is held.
std::shared_ptr<const Atlas> menu_atlas();

// Brings `folder` up to date with the atlases: every DDS image whose source
// or file digest no longer matches is rebuilt, then the pack database
// "xelu.json" and the manifest "cache.json" are written (a file holding
// the same bytes already is left alone). Returns the number of images
// rebuilt; throws on file-system failures.
std::size_t prepare_cache(const std::filesystem::path& folder, const Atlases& atlases);

// The renderer's key of an atlas as the game loads it into texture memory,
// which names its image in the cache.
std::uint64_t texture_hash(const Atlas& atlas);

} // namespace jorvo::fonts
