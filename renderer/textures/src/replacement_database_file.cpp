// The edited database written back into its pack folder, and pruned.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "jorvo/files/atomic_file.hpp"
#include "xelu/textures/replacement_database_file.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace fs = std::filesystem;

namespace {

// One durable replacement of `destination`; false with the reason on
// standard error.
bool replaceFile(const fs::path& destination, const std::string& contents) {
    // Failures reach the caller as a plain false: the exception's text is printed here and nothing
    // is thrown on to the save.
    try {
        const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
        const jorvo::files::AtomicWriteResult result = jorvo::files::write_atomic(destination, bytes);
        // A write that is not durable still counts as done: its warning is printed and the result
        // stays true.
        if (!result.durable) {
            fprintf(stderr, "%s\n", result.warning.c_str());
        }
        return true;
    } catch (const std::exception& exception) {
        fprintf(stderr, "%s\n", exception.what());
        return false;
    }
}

} // namespace

// Converts the database through its to_json functions. nlohmann::json throws while dumping text
// that is not valid UTF-8, and that becomes false here.
bool ReplacementMap::saveDatabase(std::ostream& stream) const {
    try {
        const nlohmann::json value = database;
        // The whole text is built before the first character is written, so a dump that throws
        // leaves the stream untouched.
        stream << value.dump(4) << '\n';
    } catch (const nlohmann::json::exception& exception) {
        fprintf(stderr, "JSON writing error: %s\n", exception.what());
        return false;
    }
    // Flushing first brings out errors of buffered output, which the fail test below would
    // otherwise miss.
    stream.flush();
    return !stream.fail();
}

// Keeps an entry that names its own path, or whose hash the first directory's resolved map ties to
// a non-empty path. It takes no lock; TextureCache calls it with textureMapMutex held.
void ReplacementMap::removeUnusedEntriesFromDatabase() {
    const ReplacementResolvedPathMap* resolved = resolvedPathMaps.empty() ? nullptr : &resolvedPathMaps.front();
    std::vector<ReplacementTexture> kept;
    kept.reserve(database.textures.size());
    for (ReplacementTexture& texture : database.textures) {
        bool keep = !texture.path.empty();
        if (!keep && (resolved != nullptr)) {
            const auto found = resolved->find(ReplacementDatabase::stringToHash(texture.hashes.xelu));
            keep = (found != resolved->end()) && !found->second.relativePath.empty();
        }
        if (keep) {
            kept.push_back(std::move(texture));
        }
    }
    // The list must be replaced before the hash maps are rebuilt, since entries have moved to new
    // positions.
    database.textures = std::move(kept);
    database.buildHashMaps();
}

bool saveReplacementDatabaseFile(const ReplacementMap& map) {
    if (!map.databaseEditable || map.replacementDirectories.empty()) {
        return false;
    }
    const fs::path folder = map.replacementDirectories.front().sourcePath;
    // A zipped pack, or a folder gone since it was mounted, has no place for
    // the file.
    if (!fs::is_directory(folder)) {
        return false;
    }
    // Serialised in memory first, so a JSON failure returns before any file on disk is touched.
    std::ostringstream text;
    if (!map.saveDatabase(text)) {
        return false;
    }

    const fs::path current = folder / ReplacementDatabaseFilename;
    const fs::path previous = folder / (std::string(ReplacementDatabaseFilename) + ".old");
    if (fs::exists(current)) {
        std::string previousText;
        std::error_code error;
        const uintmax_t size = fs::file_size(current, error);
        std::ifstream stream(current, std::ios::binary);
        if (!error) {
            previousText.resize(size_t(size));
            stream.read(previousText.data(), std::streamsize(size));
        }
        // A size error, a failed read or a short count stops the save, so an incomplete backup is
        // not written.
        if (error || !stream || (uintmax_t(stream.gcount()) != size)) {
            fprintf(stderr, "%s cannot be read\n", current.c_str());
            return false;
        }
        // The backup must succeed before the current file is replaced; otherwise the current file
        // stays as it was.
        if (!replaceFile(previous, previousText)) {
            return false;
        }
    }
    return replaceFile(current, text.str());
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return saveReplacementDatabaseFile(textureMap.replacementMap);
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (textureMap.replacementMap.databaseEditable) {
        textureMap.replacementMap.removeUnusedEntriesFromDatabase();
    }
}

} // namespace XELU
