// The replacement database's hash index, look-ups and edits, the pack
// defaults and filters, and the matching of records to a pack's images.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "xelu/textures/file_system.hpp"
#include "xelu/textures/replacement_database.hpp"

namespace XELU {

namespace {

// The whole text against the whole pattern: '*' any run (also across '/'),
// '?' one character, anything else the same byte. A pattern character that
// equals the text's is taken as itself first, so a '*' in the text is
// matched by a '*' of the pattern before the star's wider meaning.
bool wildcardMatch(const std::string& text, const std::string& pattern) {
    const size_t n = text.size();
    const size_t m = pattern.size();
    // An empty text matches an empty pattern or one made of stars alone.
    if (n == 0) {
        return pattern.find_first_not_of('*') == std::string::npos;
    }
    size_t i = 0;
    size_t j = 0;
    bool starRemembered = false;
    size_t starPattern = 0;
    size_t starText = 0;
    // Only the latest star is remembered. On a mismatch the star takes one more character and
    // matching resumes behind it. With "a/bcbd" against "a*bd", the first 'b' fits but 'c' isn't
    // 'd', so the star grows until it covers "/bc" and the rest matches "bd".
    while (i < n) {
        if ((j < m) && ((pattern[j] == '?') || (pattern[j] == text[i]))) {
            i++;
            j++;
        } else if ((j < m) && (pattern[j] == '*')) {
            starRemembered = true;
            starPattern = j;
            starText = i;
            j++;
        } else if (starRemembered) {
            j = starPattern + 1;
            starText++;
            i = starText;
        } else {
            return false;
        }
    }
    // The text is used up; stars left over match nothing, but any other leftover pattern character
    // makes the match fail.
    while ((j < m) && (pattern[j] == '*')) {
        j++;
    }
    return j == m;
}

// The key an image's file name gives under the auto-path scheme; false
// when it gives none.
bool autoPathKey(const std::string& fileName, ReplacementAutoPath autoPath, std::string& key) {
    // Rice names carry the key between the first '#' and the last '_': "Name#1A2B#0#2_all.png"
    // gives "1a2b#0#2".
    if (autoPath == ReplacementAutoPath::Rice) {
        const size_t hash = fileName.find('#');
        const size_t underscore = fileName.rfind('_');
        if ((hash == std::string::npos) || (underscore == std::string::npos) || (hash >= underscore)) {
            return false;
        }
        key = ReplacementDatabase::toLower(fileName.substr(hash + 1, underscore - hash - 1));
        return true;
    }
    // Other names give the part before the first dot, not the last, so "1A2B.extra.png" gives
    // "1a2b".
    const size_t dot = fileName.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    key = ReplacementDatabase::toLower(fileName.substr(0, dot));
    return true;
}

} // namespace

// Returns a copy, so changing it doesn't change the database. An unknown hash gives a
// default-constructed record.
ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto found = hashToTextureIndex.find(hash);
    return (found != hashToTextureIndex.end()) ? textures[found->second] : ReplacementTexture();
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hash) const {
    return getReplacement(stringToHash(hash));
}

// A record whose hash is already indexed is overwritten in place and keeps its index; otherwise
// the record is appended. Either way the index returned is the record's position in textures.
uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const uint64_t hash = stringToHash(texture.hashes.xelu);
    const auto found = hashToTextureIndex.find(hash);
    if (found != hashToTextureIndex.end()) {
        textures[found->second] = texture;
        return found->second;
    }
    const uint32_t index = uint32_t(textures.size());
    hashToTextureIndex[hash] = index;
    textures.push_back(texture);
    return index;
}

// Replaces the record found under oldHash and files it under the new record's hash, at the same
// position. An unknown oldHash changes nothing.
void ReplacementDatabase::fixReplacement(const std::string& oldHash, const ReplacementTexture& texture) {
    const uint64_t oldKey = stringToHash(oldHash);
    const auto found = hashToTextureIndex.find(oldKey);
    if (found == hashToTextureIndex.end()) {
        return;
    }
    // The index is read first because erasing invalidates the iterator. The old entry goes before
    // the new one is added; the other way round, an unchanged hash would lose its entry.
    const uint32_t index = found->second;
    textures[index] = texture;
    hashToTextureIndex.erase(found);
    hashToTextureIndex[stringToHash(texture.hashes.xelu)] = index;
}

// The map stores positions in textures, so it has to be rebuilt after that list is reordered,
// shortened or replaced. Records without a hash are left out, and of several with the same hash
// the last one wins.
void ReplacementDatabase::buildHashMaps() {
    hashToTextureIndex.clear();
    for (uint32_t i = 0; i < uint32_t(textures.size()); i++) {
        if (!textures[i].hashes.xelu.empty()) {
            hashToTextureIndex[stringToHash(textures[i].hashes.xelu)] = i;
        }
    }
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) {
        return operation;
    }
    ReplacementOperation result = configuration.defaultOperation;
    for (const ReplacementOperationFilter& filter : operationFilters) {
        if (wildcardMatch(relativePath, filter.wildcard)) {
            result = filter.operation;
        }
    }
    return result;
}

// Follows the same precedence as resolveOperation, with the shift filters and the default shift.
ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) {
        return shift;
    }
    ReplacementShift result = configuration.defaultShift;
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        if (wildcardMatch(relativePath, filter.wildcard)) {
            result = filter.shift;
        }
    }
    return result;
}

// Starts from recordOperation, the value as written in the record, because operation already holds
// an earlier result. This lets the map be brought up to date after filters or defaults change,
// without another scan of the files.
void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, resolved] : resolvedPathMap) {
        resolved.operation = resolveOperation(resolved.relativePath, resolved.recordOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, resolved] : resolvedPathMap) {
        resolved.shift = resolveShift(resolved.relativePath, resolved.recordShift);
    }
}

// First indexes the pack's images by auto-path key, then resolves each record, either by its
// explicit path or through that index. Results are added to the caller's map, which may already
// have entries from other directories; existing entries are kept, so the order of the calls sets
// the priority.
void ReplacementDatabase::resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPathMap, bool ddsOnly,
                                       std::vector<uint64_t>* missingHashes,
                                       std::unordered_set<std::string>* preloadPaths) const {
    // One pass over the pack: the images by the key their names give.
    std::unordered_map<std::string, std::string> autoPathIndex;
    const FileSystemIterator endIterator = fileSystem.end();
    for (FileSystemIterator it = fileSystem.begin(); !it->compare(endIterator.get()); it->increment()) {
        const std::string& relativePath = it->value();
        const std::filesystem::path path(relativePath);
        if (!isExtensionKnown(toLower(path.extension().string()))) {
            continue;
        }
        std::string key;
        if (autoPathKey(path.filename().string(), configuration.autoPath, key)) {
            // If several files give the same key, the one visited last is kept.
            autoPathIndex[key] = FileSystem::toForwardSlashes(relativePath);
        }
    }

    for (const ReplacementTexture& texture : textures) {
        uint64_t hash = 0;
        std::string relativePath;
        if (!texture.path.empty()) {
            hash = stringToHash(texture.hashes.xelu);
            // The extension written in the record is dropped and the known ones are tried in list
            // order, so a record can name one format while the pack holds another. The first
            // existing file ends the search.
            const std::string stem = removeKnownExtension(FileSystem::toForwardSlashes(texture.path));
            bool found = false;
            bool dropped = false;
            for (const std::string& extension : ReplacementKnownExtensions) {
                const std::string canonical = fileSystem.makeCanonical(stem + extension);
                if (canonical.empty() || !fileSystem.exists(canonical)) {
                    continue;
                }
                // With ddsOnly just the first known extension counts. A record found under a
                // different one is skipped, but not reported as missing, since its file does
                // exist.
                if (ddsOnly && (extension != ReplacementKnownExtensions.front())) {
                    dropped = true;
                } else {
                    relativePath = FileSystem::toForwardSlashes(canonical);
                    found = true;
                }
                break;
            }
            if (dropped) {
                continue;
            }
            if (!found) {
                if (missingHashes != nullptr) {
                    missingHashes->push_back(hash);
                }
                continue;
            }
        } else {
            // This is a comparison of text, not of numbers, and autoPathKey has put the index keys
            // in lower case. A record without a match is passed over and not added to
            // missingHashes, as it never named a file.
            const std::string& key =
                (configuration.autoPath == ReplacementAutoPath::Rice) ? texture.hashes.rice : texture.hashes.xelu;
            const auto found = autoPathIndex.find(key);
            if (found == autoPathIndex.end()) {
                continue;
            }
            relativePath = found->second;
            hash = stringToHash(texture.hashes.xelu);
        }

        // The first record to claim a hash keeps it. The test comes before the preload list is
        // filled, so a losing record doesn't add its path there.
        if (resolvedPathMap.count(hash) != 0) {
            continue;
        }
        ReplacementResolvedPath& resolved = resolvedPathMap[hash];
        resolved.directoryIndex = directoryIndex;
        resolved.hash = hash;
        resolved.relativePath = relativePath;
        // The values from the record are stored beside the resolved ones so that resolveOperations
        // and resolveShifts can work them out again later.
        resolved.recordOperation = texture.operation;
        resolved.recordShift = texture.shift;
        resolved.operation = resolveOperation(relativePath, texture.operation);
        resolved.shift = resolveShift(relativePath, texture.shift);
        resolved.preserveOriginalAlpha = texture.preserveOriginalAlpha;
        if ((resolved.operation == ReplacementOperation::Preload) && (preloadPaths != nullptr)) {
            preloadPaths->insert(relativePath);
        }
    }
}

// Parses as hexadecimal with or without a "0x" prefix and stops at the first character that isn't
// a digit, so "1a2b" gives 6699. Text without digits gives 0, and a value too large for 64 bits
// gives the maximum.
uint64_t ReplacementDatabase::stringToHash(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// Pads with zeros to 8 lower-case digits, so 6699 becomes "00001a2b"; the 64-bit overload pads to
// 16. The argument's type therefore decides the length of the text.
std::string ReplacementDatabase::hashToString(uint32_t hash) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", hash);
    return text;
}

std::string ReplacementDatabase::hashToString(uint64_t hash) {
    char text[24];
    // The cast is needed because uint64_t may be a plain unsigned long, which doesn't match the
    // %llx format. Sixteen digits and the terminator fit the 24 bytes.
    std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)hash);
    return text;
}

// The comparison is exact, so the caller passes the extension in lower case and with its dot, as
// resolvePaths does.
bool ReplacementDatabase::isExtensionKnown(const std::string& extension) {
    for (const std::string& known : ReplacementKnownExtensions) {
        if (extension == known) {
            return true;
        }
    }
    return false;
}

bool ReplacementDatabase::endsWith(const std::string& text, const std::string& suffix) {
    // The length is tested first, otherwise the subtraction would wrap around for a suffix longer
    // than the text.
    return (text.size() >= suffix.size()) && (text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string ReplacementDatabase::toLower(std::string text) {
    for (char& c : text) {
        // The cast matters for bytes above 127: where char is signed they would be negative, and
        // tolower is undefined for such values.
        c = char(std::tolower((unsigned char)c));
    }
    return text;
}

// Compares in lower case but cuts the original text, so the case of the remaining path is kept.
// The lengths agree because toLower works byte by byte. At most one extension is removed, and a
// path without a known one comes back unchanged.
std::string ReplacementDatabase::removeKnownExtension(const std::string& path) {
    const std::string lower = toLower(path);
    for (const std::string& known : ReplacementKnownExtensions) {
        if (endsWith(lower, known)) {
            return path.substr(0, path.size() - known.size());
        }
    }
    return path;
}

} // namespace XELU
