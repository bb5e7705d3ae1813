/*
 * Decides which material presets apply to a drawn call and remembers the answer per key hash. A
 * lookup hashes the key; an unseen hash is tested against the enabled presets, their materials are
 * copied into materialCache, and the indices are filed under that hash, from which later lookups
 * answer directly. Changes to presets or materials therefore reach resolved hashes only through
 * clearCache or updateMaterialInCache. The second half converts keys, masks and presets to and
 * from JSON, accepting the older forms on reading.
 */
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
        // Both directions are needed: one alone would let a preset with {A} accept a call with {A,
        // B}. Order and repeats do not count, so {A, B} agrees with {B, A, A}, and two keys
        // without hashes agree.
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
        // The XOR leaves the bits that differ and the mask keeps those that count: 0x0F against
        // 0x1F under mask 0x0F leaves 0x10, then 0, so they agree.
        if ((((key.otherModeL ^ drawn.otherModeL) & mask.otherModeL) != 0) ||
            (((key.otherModeH ^ drawn.otherModeH) & mask.otherModeH) != 0)) {
            return false;
        }
    }
    if ((attribute & GeometryModeBit) != 0) {
        return ((key.geometryMode ^ drawn.geometryMode) & mask.geometryMode) == 0;
    }
    // A mask with none of the four tested bits set gets here without a comparison, so such a
    // preset matches every key.
    return true;
}

PresetDrawCallLibrary::Range PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey& key,
                                                                         const PresetMaterialLibrary& materials) {
    const uint64_t hash = key.hash();
    const auto searched = searchedKeys.find(hash);
    if ((searched == searchedKeys.end()) || !searched->second) {
        // Marked before the search, whatever it finds, so a key without materials is not searched
        // again and yields an empty range.
        searchedKeys[hash] = true;
        for (const auto& [name, preset] : presetMap) {
            if (!preset.enabled || !preset.matches(key)) {
                continue;
            }
            const auto material = materials.presetMap.find(preset.materialPresetName);
            // A preset whose material is not in the library adds nothing. The hash stays marked,
            // so a material added afterwards is picked up only after clearCache.
            if (material == materials.presetMap.end()) {
                continue;
            }
            uint32_t index = 0;
            const auto cached = materialCacheIndices.find(preset.materialPresetName);
            if (cached != materialCacheIndices.end()) {
                index = cached->second;
            } else {
                // The size before the push is the new element's index. Indices are stored rather
                // than pointers because a growing vector moves its elements. Presets naming the
                // same material share one copy, but each adds its own entry below.
                index = uint32_t(materialCache.size());
                materialCache.push_back(material->second);
                materialCacheIndices.emplace(preset.materialPresetName, index);
            }
            keyMaterialIndices.insert({hash, index});
        }
    }
    return keyMaterialIndices.equal_range(hash);
}

// The containers must be emptied together: old entries in keyMaterialIndices would index past the
// emptied materialCache, and old marks in searchedKeys would make those hashes return empty ranges
// without a new search.
void PresetDrawCallLibrary::clearCache() {
    materialCache.clear();
    materialCache.shrink_to_fit();
    materialCacheIndices.clear();
    keyMaterialIndices.clear();
    searchedKeys.clear();
}

// Overwrites the copy in place, so the indices filed under the key hashes stay right and nothing
// is resolved again.
void PresetDrawCallLibrary::updateMaterialInCache(const std::string& name, const PresetMaterial& material) {
    const auto cached = materialCacheIndices.find(name);
    if (cached != materialCacheIndices.end()) {
        materialCache[cached->second] = material;
    }
}

} // namespace XELU

namespace XELU {

namespace {

using nlohmann::json;

// Hashes that an older document names by another scheme: no texture has
// them.
constexpr uint64_t UnusableHash = 0xFFFFFFFFFFFFFFFFull;

// Needed because find() on a value that is not an object returns end(), which the readers below
// would take for absent members and turn into zeros.
const json& requireObject(const json& j) {
    if (!j.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + j.type_name(), &j);
    }
    return j;
}

// A number read as unsigned 64 bits (a floating-point value converted);
// 0 when absent. Booleans count as 0 and 1 only where allowed.
uint64_t unsignedOf(const json& value, bool booleans) {
    switch (value.type()) {
    case json::value_t::number_unsigned: return value.get<uint64_t>();
    // A negative integer wraps: -1 sets all 64 bits, and a caller narrowing it to 32 bits gets
    // 0xFFFFFFFF.
    case json::value_t::number_integer: return uint64_t(value.get<int64_t>());
    case json::value_t::number_float: return uint64_t(value.get<double>());
    case json::value_t::boolean:
        if (booleans) {
            return value.get<bool>() ? 1 : 0;
        }
        break;
    default: break;
    }
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// Only an absent member gives 0; one that is present but null or a string raises type error 302.
uint64_t numberMember(const json& j, const char* name, bool booleans = false) {
    const auto found = j.find(name);
    return (found == j.end()) ? 0 : unsignedOf(*found, booleans);
}

} // namespace

void to_json(json& j, const DrawCallKey& key) {
    j = json::object();
    j["tmemHashes"] = json::array();
    // Zero slots are written too, so each hash returns to its own slot on reading.
    for (uint64_t hash : key.tmemHashes) {
        j["tmemHashes"].push_back(hash);
    }
    j["combineL"] = key.combineL;
    j["combineH"] = key.combineH;
    j["otherModeL"] = key.otherModeL;
    j["otherModeH"] = key.otherModeH;
    j["geometryMode"] = key.geometryMode;
}

void from_json(const json& j, DrawCallKey& key) {
    requireObject(j);
    if (j.contains("textureHashes")) {
        // Zeros would not do here, as they would make the key agree with calls that have no tile
        // hashes.
        for (uint64_t& hash : key.tmemHashes) {
            hash = UnusableHash;
        }
    } else {
        const auto hashes = j.find("tmemHashes");
        if ((hashes != j.end()) && !hashes->is_array()) {
            throw json::type_error::create(302, std::string("type must be array, but is ") + hashes->type_name(),
                                           &*hashes);
        }
        // All eight slots are assigned, so nothing the key held before survives: an array of two
        // hashes zeroes slots 2 to 7.
        for (uint32_t slot = 0; slot < DrawCallKey::TileSlots; slot++) {
            key.tmemHashes[slot] =
                ((hashes != j.end()) && (slot < hashes->size())) ? unsignedOf((*hashes)[slot], false) : 0;
        }
        // Elements past the eighth are checked too.
        for (size_t i = DrawCallKey::TileSlots; (hashes != j.end()) && (i < hashes->size()); i++) {
            unsignedOf((*hashes)[i], false);
        }
    }
    if (j.contains("combine")) {
        // The single 64-bit value takes precedence over the two separate words. Its low half is L
        // and its high half H: 0x0000000200000001 gives combineL 1 and combineH 2.
        const uint64_t combine = numberMember(j, "combine", true);
        key.combineL = uint32_t(combine);
        key.combineH = uint32_t(combine >> 32);
    } else {
        key.combineL = uint32_t(numberMember(j, "combineL"));
        key.combineH = uint32_t(numberMember(j, "combineH"));
    }
    key.otherModeL = uint32_t(numberMember(j, "otherModeL"));
    key.otherModeH = uint32_t(numberMember(j, "otherModeH"));
    key.geometryMode = uint32_t(numberMember(j, "geometryMode"));
    // The fill takes part in the hash and the byte comparison, so any other value would keep equal
    // keys apart.
    key.fill = 0;
}

void to_json(json& j, const DrawCallMask& mask) {
    j = json::object();
    j["otherModeL"] = mask.otherModeL;
    j["otherModeH"] = mask.otherModeH;
    j["geometryMode"] = mask.geometryMode;
    j["attribute"] = mask.attribute;
}

// An absent word reads as 0, which excludes all of its bits from the comparison.
void from_json(const json& j, DrawCallMask& mask) {
    requireObject(j);
    mask.otherModeL = uint32_t(numberMember(j, "otherModeL"));
    mask.otherModeH = uint32_t(numberMember(j, "otherModeH"));
    mask.geometryMode = uint32_t(numberMember(j, "geometryMode"));
    mask.attribute = numberMember(j, "attribute", true);
}

bool PresetDrawCall::readJson(const json& j) {
    if (!PresetBase::readJson(j)) {
        return false;
    }
    // The older form wins: when "filter" is present, "key" and "mask" are not looked at.
    const auto filter = j.find("filter");
    if (filter != j.end()) {
        from_json(*filter, key);
        mask.defaultAll();
        // Replaces the full attribute set from defaultAll, leaving only the word masks full;
        // without "enabledAttributes" it becomes 0.
        mask.attribute = numberMember(*filter, "enabledAttributes");
    } else {
        // Reset first, so that an absent "key" or "mask" leaves defaults rather than values from
        // an earlier read.
        key = DrawCallKey();
        mask = DrawCallMask();
        const auto keyValue = j.find("key");
        if (keyValue != j.end()) {
            from_json(*keyValue, key);
        }
        const auto maskValue = j.find("mask");
        if (maskValue != j.end()) {
            from_json(*maskValue, mask);
        }
    }
    materialPresetName = j.value("materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::writeJson(json& j) const {
    if (!PresetBase::writeJson(j)) {
        return false;
    }
    // The current form is written even for a preset that was read from "filter".
    j["key"] = key;
    j["mask"] = mask;
    j["materialPresetName"] = materialPresetName;
    return true;
}

} // namespace XELU
