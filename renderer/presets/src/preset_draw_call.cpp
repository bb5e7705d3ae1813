#include "xelu/presets/preset_draw_call.hpp"

namespace XELU {

namespace {

constexpr uint64_t CombineBit = 1ull << 7;
constexpr uint64_t TextureBit = 1ull << 8;
constexpr uint64_t OtherModeBit = 1ull << 9;
constexpr uint64_t GeometryModeBit = 1ull << 11;

// Every non-zero hash of `from` stands among the slots of `in` before the
// first zero slot of `in`.
bool hashesFoundIn(const DrawCallKey& from, const DrawCallKey& in) {
    for (uint64_t hash : from.tmemHashes) {
        if (hash == 0) {
            continue;
        }
        bool found = false;
        for (uint64_t slot : in.tmemHashes) {
            if (slot == 0) {
                break;
            }
            if (slot == hash) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

} // namespace

void DrawCallMask::defaultAll() {
    otherModeL = 0xFFFFFFFFu;
    otherModeH = 0xFFFFFFFFu;
    geometryMode = 0xFFFFFFFFu;
    attribute = ~0ull;
}

bool PresetDrawCall::matches(const DrawCallKey& drawn) const {
    const uint64_t attribute = mask.attribute;
    if ((attribute & TextureBit) != 0) {
        if (!hashesFoundIn(key, drawn) || !hashesFoundIn(drawn, key)) {
            return false;
        }
    }
    if ((attribute & CombineBit) != 0) {
        if ((key.combineL != drawn.combineL) && (key.combineH != drawn.combineH)) {
            return false;
        }
    }
    if ((attribute & OtherModeBit) != 0) {
        if ((((key.otherModeL ^ drawn.otherModeL) & mask.otherModeL) != 0) ||
            (((key.otherModeH ^ drawn.otherModeH) & mask.otherModeH) != 0)) {
            return false;
        }
    }
    if ((attribute & GeometryModeBit) != 0) {
        return ((key.geometryMode ^ drawn.geometryMode) & mask.geometryMode) == 0;
    }
    return true;
}

PresetDrawCallLibrary::Range PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey& key,
                                                                         const PresetMaterialLibrary& materials) {
    const uint64_t hash = key.hash();
    const auto searched = searchedKeys.find(hash);
    if ((searched == searchedKeys.end()) || !searched->second) {
        searchedKeys[hash] = true;
        for (const auto& [name, preset] : presetMap) {
            if (!preset.enabled || !preset.matches(key)) {
                continue;
            }
            const auto material = materials.presetMap.find(preset.materialPresetName);
            if (material == materials.presetMap.end()) {
                continue;
            }
            uint32_t index = 0;
            const auto cached = materialCacheIndices.find(preset.materialPresetName);
            if (cached != materialCacheIndices.end()) {
                index = cached->second;
            } else {
                index = uint32_t(materialCache.size());
                materialCache.push_back(material->second);
                materialCacheIndices.emplace(preset.materialPresetName, index);
            }
            keyMaterialIndices.insert({hash, index});
        }
    }
    return keyMaterialIndices.equal_range(hash);
}

void PresetDrawCallLibrary::clearCache() {
    materialCache.clear();
    materialCache.shrink_to_fit();
    materialCacheIndices.clear();
    keyMaterialIndices.clear();
    searchedKeys.clear();
}

void PresetDrawCallLibrary::updateMaterialInCache(const std::string& name, const PresetMaterial& material) {
    const auto cached = materialCacheIndices.find(name);
    if (cached != materialCacheIndices.end()) {
        materialCache[cached->second] = material;
    }
}

} // namespace XELU
