#pragma once

// Draw-call presets: a draw call's key, a mask of what must agree, and the
// material preset to dress matching calls with; their library resolves each
// key hash once to the materials that apply and keeps copies of those
// materials until its cache is cleared.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xelu/presets/draw_call_key.hpp"
#include "xelu/presets/preset_base.hpp"
#include "xelu/presets/preset_library.hpp"
#include "xelu/presets/preset_material.hpp"

namespace XELU {

// Which parts of a key a preset compares. Of `attribute`, bit n stands for
// draw attribute n; Combine (7), Texture (8), OtherMode (9) and
// GeometryMode (11) take part in matching, the other bits are kept.
struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;

    void defaultAll();
};

class PresetDrawCall : public PresetBase {
public:
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName; // Empty: applies nothing.

    // Whether a drawn call's key agrees with the preset's where the mask
    // says; `enabled` and the material play no part.
    bool matches(const DrawCallKey& drawn) const;

    // "enabled", then "key", "mask" and "materialPresetName"; an older
    // preset's "filter" gives the key and, with full masks, the attributes
    // of its "enabledAttributes". Errors are the JSON library's.
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;
};

// The JSON objects of a key ("tmemHashes", the combiner, other-mode and
// geometry-mode words; older "textureHashes" and "combine" read too) and of
// a mask.
void to_json(nlohmann::json& j, const DrawCallKey& key);
void from_json(const nlohmann::json& j, DrawCallKey& key);
void to_json(nlohmann::json& j, const DrawCallMask& mask);
void from_json(const nlohmann::json& j, DrawCallMask& mask);

class PresetDrawCallLibrary : public PresetLibrary<PresetDrawCall> {
public:
    using KeyMaterials = std::unordered_multimap<uint64_t, uint32_t>;
    using Range = std::pair<KeyMaterials::const_iterator, KeyMaterials::const_iterator>;

    // Copies of the material presets resolved so far; an element keeps its
    // index until clearCache.
    std::vector<PresetMaterial> materialCache;
    std::unordered_map<std::string, uint32_t> materialCacheIndices;
    // Key hash to the index of one material that applies, one entry per
    // matching preset.
    KeyMaterials keyMaterialIndices;
    std::unordered_map<uint64_t, bool> searchedKeys;

    // The entries whose hash is the key's: each value indexes materialCache,
    // the material of the preset whose name sorts first last. A hash is
    // resolved against the presets the first time it is seen; the range
    // stays valid until the cache changes.
    Range findMaterialsInCache(const DrawCallKey& key, const PresetMaterialLibrary& materials);
    void clearCache();
    // The cached copy of that material takes the given value; nothing when
    // it is not cached.
    void updateMaterialInCache(const std::string& name, const PresetMaterial& material);
};

} // namespace XELU
