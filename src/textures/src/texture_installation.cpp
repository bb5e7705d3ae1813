/*
 * Keeps a receipt that spares an unchanged texture archive from being hashed again.
 * record_pack_installation stores a text that pack_file_identity builds from the release's size
 * and hash and the file's device, inode and times. installed_pack builds that text afresh and
 * accepts the archive when it equals the stored receipt byte for byte. The receipt alone proves
 * nothing about the contents, so a caller must have compared the archive's hash with the release
 * before recording it.
 */
#include "jorvo/textures/texture_installation.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/textures/texture_archive_identity.hpp"

namespace jorvo::textures {

namespace fs = std::filesystem;

namespace {

// installed_pack must reach the end of the file within this buffer, so a receipt of 512 bytes or
// more is refused. A 28-character heading and nine short lines stay well below that.
constexpr std::size_t receipt_limit = 512;

} // namespace

ReleaseIdentity release_identity() {
    return {texture_rom_xxh3, texture_count, texture_archive_size, texture_archive_xxh3};
}

fs::path pack_path(const fs::path& base) { return base / "cache" / "textures" / "coordinate-v5.xpk"; }

fs::path pack_receipt_path(const fs::path& base) { return base / "cache" / "textures" / "coordinate-v5.installed"; }

void validate_pack_location(const fs::path& base) {
    const fs::path paths[] = {base / "cache", base / "cache" / "textures", pack_path(base), pack_receipt_path(base)};
    for (int k = 0; k < 4; ++k) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(paths[k], error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("Cannot inspect texture storage", paths[k], error);
        }
        if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) {
            continue;
        }
        // The first two paths are folders and the last two files, so this test depends on the
        // order of the list. symlink_status does not follow a link, which therefore fails either
        // comparison.
        const bool folder = k < 2;
        if (folder ? status.type() != fs::file_type::directory : status.type() != fs::file_type::regular) {
            throw std::runtime_error("Enhanced texture storage must contain regular files and directories, not links");
        }
    }
}

std::string pack_file_identity(const fs::path& archive) { return pack_file_identity(archive, release_identity()); }

std::string pack_file_identity(const fs::path& archive, const ReleaseIdentity& release) {
    struct stat info {};
    // An empty result means there is no regular file of the expected size. The hash written below
    // is the release's, not one computed from the file.
    if (::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != release.archive_size) {
        return {};
    }
    std::string text = "JORVO textures v5 receipt 1\n";
    for (const std::string& line : {std::to_string(release.archive_size), std::to_string(release.archive_xxh3),
                                    std::string("posix"), std::to_string(info.st_dev), std::to_string(info.st_ino),
                                    std::to_string(info.st_mtim.tv_sec), std::to_string(info.st_mtim.tv_nsec),
                                    std::to_string(info.st_ctim.tv_sec), std::to_string(info.st_ctim.tv_nsec)}) {
        text += line + "\n";
    }
    return text;
}

void record_pack_installation(const fs::path& base, std::string_view identity) {
    record_pack_installation(base, identity, release_identity());
}

void record_pack_installation(const fs::path& base, std::string_view identity, const ReleaseIdentity& release) {
    validate_pack_location(base);
    // Without the test for empty, a missing archive would match, since both texts would be empty.
    if (identity.empty() || identity != pack_file_identity(pack_path(base), release)) {
        throw std::runtime_error("Enhanced texture archive changed during verification; retry with an unchanged file");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(identity.data());
    const files::AtomicWriteResult result =
        files::write_atomic(pack_receipt_path(base), std::span<const std::uint8_t>(bytes, identity.size()));
    // A lost receipt costs just another full hash in find_prepared_pack, so this is a warning and
    // not a failure.
    if (!result.durable) {
        std::fprintf(stderr, "Enhanced textures: %s\n", result.warning.c_str());
    }
}

fs::path installed_pack(const fs::path& base) { return installed_pack(base, release_identity()); }

fs::path installed_pack(const fs::path& base, const ReleaseIdentity& release) {
    try {
        validate_pack_location(base);
        const std::string identity = pack_file_identity(pack_path(base), release);
        if (identity.empty()) {
            return {};
        }
        std::ifstream in(pack_receipt_path(base), std::ios::binary);
        if (!in) {
            return {};
        }
        std::vector<char> buffer(receipt_limit, 0);
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        // End of file shows that the whole receipt was read: 200 bytes against a request for 512
        // set it, a full buffer does not.
        if (!in.eof() || in.bad() || count != identity.size() || std::string_view(buffer.data(), count) != identity) {
            return {};
        }
        return pack_path(base);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace jorvo::textures
