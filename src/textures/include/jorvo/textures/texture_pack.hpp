// The generated texture archive: writing it from the cartridge's texture
// banks, proving it to be the released archive and publishing it, finding
// and proving an archive already in place, and removing what the feature
// stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <utility>

#include "jorvo/textures/texture_installation.hpp"

namespace jorvo::textures {

using PackProgress = std::function<void(std::size_t)>;
using VerifyProgress = std::function<void(std::size_t, std::size_t)>;

// Streams the whole archive into `out` from its position: one DDS image per
// distinct tile in first-visit order, then "xelu.json". `progress` gets the
// texture count at every multiple of 64 and the final count.
void write_pack(std::span<const std::uint8_t> rom, std::FILE* out, const PackProgress& progress, std::stop_token stop);
void write_pack(std::span<const std::uint8_t> rom, std::FILE* out, const PackProgress& progress, std::stop_token stop,
                const ReleaseIdentity& release);

// The archive's path once a verified archive is in place under `base`,
// found or freshly written, proven and published; throws otherwise.
std::filesystem::path prepare_pack(std::span<const std::uint8_t> rom, const std::filesystem::path& base,
                                   const PackProgress& progress, std::stop_token stop,
                                   const VerifyProgress& verify_progress);
std::filesystem::path prepare_pack(std::span<const std::uint8_t> rom, const std::filesystem::path& base,
                                   const PackProgress& progress, std::stop_token stop,
                                   const VerifyProgress& verify_progress, const ReleaseIdentity& release);

// Whether any generation of the archive is a regular file (links followed).
bool has_pack_cache(const std::filesystem::path& base);
// Whether the current archive is a regular file of the release length.
bool has_prepared_pack(const std::filesystem::path& base);
bool has_prepared_pack(const std::filesystem::path& base, const ReleaseIdentity& release);

// The current archive's path when its receipt matches or a full hash proves
// it the released one; empty otherwise.
std::filesystem::path find_prepared_pack(const std::filesystem::path& base, std::stop_token stop,
                                         const VerifyProgress& progress);
std::filesystem::path find_prepared_pack(const std::filesystem::path& base, std::stop_token stop,
                                         const VerifyProgress& progress, const ReleaseIdentity& release);

// Deletes the receipt, every generation of the archive and the files of the
// legacy per-texture cache.
void remove_pack_cache(const std::filesystem::path& base);

// The storage checks of discovery and removal: no link in place of the
// cache folders or an archive name.
void validate_cache_path(const std::filesystem::path& base);

// (size measured at opening, XXH3-64 of every byte read); (0, 0) when the
// file cannot be opened, is over 8 GiB or fails to read.
std::pair<std::uint64_t, std::uint64_t> digest_file(const std::filesystem::path& file, std::stop_token stop,
                                                    const VerifyProgress& progress);

} // namespace jorvo::textures
