// Where the generated texture archive and its installation receipt live, the
// identity of the archive file that was verified, and the receipt that lets
// a later start accept that same file without reading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace jorvo::textures {

// The one archive this build accepts: the cartridge it is made from, its
// number of textures, its length and its XXH3-64 digest.
struct ReleaseIdentity {
    std::uint64_t rom_xxh3 = 0;
    std::size_t texture_count = 0;
    std::uint64_t archive_size = 0;
    std::uint64_t archive_xxh3 = 0;
};

// The build's release identity.
ReleaseIdentity release_identity();

std::filesystem::path pack_path(const std::filesystem::path& base);
std::filesystem::path pack_receipt_path(const std::filesystem::path& base);

// Throws std::filesystem::filesystem_error "Cannot inspect texture storage"
// when a storage path cannot be examined, std::runtime_error when one is a
// link or of an unexpected type.
void validate_pack_location(const std::filesystem::path& base);

// The identity text of the archive file: empty unless it is a regular file
// (not followed through a link) of the release length.
std::string pack_file_identity(const std::filesystem::path& archive);
std::string pack_file_identity(const std::filesystem::path& archive, const ReleaseIdentity& release);

// Writes the receipt for the identity taken before a verification; throws
// when the archive has changed since.
void record_pack_installation(const std::filesystem::path& base, std::string_view identity);
void record_pack_installation(const std::filesystem::path& base, std::string_view identity,
                              const ReleaseIdentity& release);

// The archive's path when a valid receipt matches it as it is now; empty
// otherwise. Never throws.
std::filesystem::path installed_pack(const std::filesystem::path& base);
std::filesystem::path installed_pack(const std::filesystem::path& base, const ReleaseIdentity& release);

} // namespace jorvo::textures
