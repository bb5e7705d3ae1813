#pragma once

// A named collection of presets of one kind and its JSON document: one
// object whose "presets" array holds one object per preset, its "name"
// among the preset's own keys, in ascending byte-wise order of names.
//
// Reading adds to and replaces within the library; it removes nothing. Its
// errors are the JSON library's exceptions, passed to the caller with the
// presets read before the failing element kept: a document or an element
// that is not an object raises type error 305, a "name" that is not a string
// type error 302, a document without "presets" or an element without "name"
// out-of-range error 403; a preset's own errors pass unchanged.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace XELU {

template <typename T>
class PresetLibrary {
public:
    using Preset = T;

    // Appends one object per preset to the target's "presets": a null target
    // becomes an object and a missing or null "presets" an array (type error
    // 305 for a target that is neither, 308 for a "presets" that is not an
    // array). An empty library leaves the target as it was, so the document
    // of an empty library is null.
    void writeJson(nlohmann::json& j) const {
        for (const auto& [name, preset] : presetMap) {
            nlohmann::json object;
            object["name"] = name;
            preset.writeJson(object);
            j["presets"].push_back(std::move(object));
        }
    }

    // The elements of "presets" in order (an object's values in the order of
    // their keys, nothing for null). An element with an empty name is
    // skipped, and so is one whose preset's readJson returns false; a later
    // element of the same name replaces an earlier one.
    void readJson(const nlohmann::json& j) {
        for (const nlohmann::json& element : member(j, "presets")) {
            const std::string name = member(element, "name").template get<std::string>();
            if (name.empty()) {
                continue;
            }

            T preset;
            if (preset.readJson(element)) {
                presetMap.insert_or_assign(name, std::move(preset));
            }
        }
    }

    std::map<std::string, T> presetMap;

private:
    // The member of an object; type error 305 for a value that is not an
    // object, out-of-range error 403 when the key is absent.
    static const nlohmann::json& member(const nlohmann::json& j, const char* key) {
        return j.is_object() ? j.at(key) : j[key];
    }
};

} // namespace XELU
