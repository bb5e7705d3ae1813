#pragma once

// A texture pack's database "xelu.json" in memory: the replaced textures by
// key, where their images lie in the pack, how each is loaded and shifted,
// and the pack's defaults and wildcard filters. The key names, enumeration
// strings and defaults are a file-format contract shared with other tools.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "xelu/textures/replacement_resolved_path.hpp"

namespace XELU {

class FileSystem;

enum class ReplacementAutoPath : uint32_t {
    Xelu = 0,
    Rice = 1
};

// Beside ReplacementLowMipCacheFilename (low_mip_cache.hpp), at a pack's root.
inline constexpr const char* ReplacementDatabaseFilename = "xelu.json";
inline constexpr const char* ReplacementPackExtension = ".xpk";
// ".dds" first: a DDS image wins over a PNG image of the same name.
extern const std::vector<std::string> ReplacementKnownExtensions;

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Xelu;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    uint32_t hashVersion = 6;
};

struct ReplacementHashes {
    std::string xelu;
    std::string rice;
};

struct ReplacementTexture {
    // Relative to the pack root, '/' or '\\' as separator, with or without a
    // known extension; empty when the auto-path scheme finds the image.
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    bool preserveOriginalAlpha = false;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

// Not synchronised: the texture cache calls it under its replacement lock.
struct ReplacementDatabase {
    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    // Parsed `xelu` hash text to record index; the highest index wins.
    std::unordered_map<uint64_t, uint32_t> hashToTextureIndex;

    // The indexed record, or a default record.
    ReplacementTexture getReplacement(uint64_t hash) const;
    ReplacementTexture getReplacement(const std::string& hash) const;
    // Overwrites the record of the same hash, or appends; returns its index.
    uint32_t addReplacement(const ReplacementTexture& texture);
    // Replaces the record under the old hash and keys it by the new one.
    void fixReplacement(const std::string& oldHash, const ReplacementTexture& texture);
    void buildHashMaps();
    ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;
    void resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const;
    void resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const;
    // Adds one entry per hash of this database that the source can serve;
    // entries already in the map stay.
    void resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex,
                      ReplacementResolvedPathMap& resolvedPathMap, bool ddsOnly,
                      std::vector<uint64_t>* missingHashes = nullptr,
                      std::unordered_set<std::string>* preloadPaths = nullptr) const;

    // Hexadecimal with the C library's strtoull rules.
    static uint64_t stringToHash(const std::string& text);
    static std::string hashToString(uint32_t hash);
    static std::string hashToString(uint64_t hash);
    static bool isExtensionKnown(const std::string& extension);
    static bool endsWith(const std::string& text, const std::string& suffix);
    static std::string toLower(std::string text);
    static std::string removeKnownExtension(const std::string& path);
};

// Readers throw the JSON library's errors for values of the wrong type, and
// for numbers that do not fit their unsigned 32-bit field.
void from_json(const nlohmann::json& j, ReplacementOperation& value);
void from_json(const nlohmann::json& j, ReplacementShift& value);
void from_json(const nlohmann::json& j, ReplacementAutoPath& value);
void from_json(const nlohmann::json& j, ReplacementConfiguration& value);
void from_json(const nlohmann::json& j, ReplacementHashes& value);
void from_json(const nlohmann::json& j, ReplacementTexture& value);
void from_json(const nlohmann::json& j, ReplacementOperationFilter& value);
void from_json(const nlohmann::json& j, ReplacementShiftFilter& value);
void from_json(const nlohmann::json& j, ReplacementDatabase& value);

void to_json(nlohmann::json& j, const ReplacementOperation& value);
void to_json(nlohmann::json& j, const ReplacementShift& value);
void to_json(nlohmann::json& j, const ReplacementAutoPath& value);
void to_json(nlohmann::json& j, const ReplacementConfiguration& value);
void to_json(nlohmann::json& j, const ReplacementHashes& value);
void to_json(nlohmann::json& j, const ReplacementTexture& value);
void to_json(nlohmann::json& j, const ReplacementOperationFilter& value);
void to_json(nlohmann::json& j, const ReplacementShiftFilter& value);
void to_json(nlohmann::json& j, const ReplacementDatabase& value);

} // namespace XELU
