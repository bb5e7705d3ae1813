#include "libtolvak/mods/file_handle.hpp"

#include <fstream>
#include <system_error>

namespace tolvak::mods {

namespace fs = std::filesystem;

namespace {

ModOpenError zip_error(ZipReader::OpenResult result) {
    switch (result) {
    case ZipReader::OpenResult::Good: return ModOpenError::Good;
    case ZipReader::OpenResult::CannotOpenFile: return ModOpenError::ErrorReadingModFiles;
    case ZipReader::OpenResult::NotZip: break;
    }
    return ModOpenError::InvalidZipFile;
}

// A regular file (links followed) whose status could be read.
bool is_readable_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status);
}

} // namespace

ZipModFileHandle::ZipModFileHandle(const fs::path& mod_path, ModOpenError& error) {
    ZipReader::OpenResult result = ZipReader::OpenResult::Good;
    archive = std::make_unique<ZipReader>(mod_path, result);
    error = zip_error(result);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> mod_bytes, ModOpenError& error) {
    ZipReader::OpenResult result = ZipReader::OpenResult::Good;
    archive = std::make_unique<ZipReader>(mod_bytes, result);
    error = zip_error(result);
}

std::vector<char> ZipModFileHandle::read_file(const std::string& filename, bool& exists) {
    exists = false;
    const std::optional<std::size_t> index = archive->locate(filename, false);
    if (!index) {
        return {};
    }
    std::optional<std::vector<char>> bytes = archive->read(*index);
    if (!bytes) {
        return {};
    }
    exists = true;
    return std::move(*bytes);
}

bool ZipModFileHandle::file_exists(const std::string& filename) { return archive->locate(filename, false).has_value(); }

LooseModFileHandle::LooseModFileHandle(const fs::path& mod_path, ModOpenError& error) : root_path(mod_path) {
    error = ModOpenError::Good;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& filename, bool& exists) {
    exists = false;
    const fs::path path = root_path / filename;
    if (!is_readable_file(path)) {
        return {};
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream.good()) {
        return {};
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    // The same bound as for archive entries: the size is the file's word.
    if (size < 0 || static_cast<std::uint64_t>(size) > max_zip_entry_bytes) {
        return {};
    }
    stream.seekg(0, std::ios::beg);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    stream.read(bytes.data(), size);
    exists = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& filename) { return is_readable_file(root_path / filename); }

} // namespace tolvak::mods
