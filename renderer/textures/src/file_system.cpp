/*
 * Loads a whole file into a vector sized from getSize, and turns backslashes in paths into forward
 * slashes.
 */
#include "xelu/textures/file_system.hpp"

#include <algorithm>

namespace XELU {

bool FileSystem::load(const std::string& path, std::vector<uint8_t>& destination) const {
    const uint64_t size = getSize(path);
    // A size of 0 fails, so an empty file does not load either.
    if (size == 0 || size > MaxLoadSize) {
        return false;
    }
    destination.resize(size_t(size));
    return load(path, destination.data(), size);
}

std::string FileSystem::toForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace XELU
