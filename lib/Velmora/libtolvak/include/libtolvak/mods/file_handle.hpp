#pragma once

// Read access to the files at the root of a mod container: a zip archive (a
// file or bytes in memory) or a folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libtolvak/mods/manifest_error.hpp"
#include "libtolvak/zip_reader.hpp"

namespace tolvak::mods {

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The file's bytes with exists true, or nothing with exists false when it
    // is missing or unreadable. Names are relative, "/"-separated.
    virtual std::vector<char> read_file(const std::string& filename, bool& exists) = 0;
    virtual bool file_exists(const std::string& filename) = 0;

    // The first name asked for whose file lies outside the container (a
    // folder's link that leads out of it), which read as missing; empty while
    // there is none.
    const std::string& refused_name() const { return refused; }

protected:
    std::string refused;
};

// Names are matched exactly, folder parts and letter case included.
class ZipModFileHandle : public ModFileHandle {
public:
    // error: Good, ErrorReadingModFiles (the file cannot be opened) or
    // InvalidZipFile.
    ZipModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error);
    // The bytes are read in place and must outlive the handle unchanged.
    // error: Good or InvalidZipFile.
    ZipModFileHandle(std::span<const std::uint8_t> mod_bytes, ModOpenError& error);

    std::vector<char> read_file(const std::string& filename, bool& exists) override;
    bool file_exists(const std::string& filename) override;

    // The archive's reader, for the mod installer (entries, names, lookups,
    // extraction).
    const ZipReader& reader() const { return *archive; }

private:
    std::unique_ptr<ZipReader> archive;
};

// Links inside the folder are followed while they stay inside it; a file
// reached through a link that leads out of the folder is refused.
class LooseModFileHandle : public ModFileHandle {
public:
    // Always Good: the opener checked the folder.
    LooseModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error);

    std::vector<char> read_file(const std::string& filename, bool& exists) override;
    bool file_exists(const std::string& filename) override;

private:
    // The name's file with every link resolved, when it is a regular file
    // inside the folder.
    std::optional<std::filesystem::path> resolve(const std::string& filename);

    std::filesystem::path root_path;
};

} // namespace tolvak::mods
