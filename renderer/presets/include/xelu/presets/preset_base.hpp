#pragma once

// The base of every preset of the preset libraries: its enabled flag and
// the two operations through which a library reads a preset from, and
// writes it to, the preset's object in a library document. A derived preset
// calls the base's operation first and stops when it returns false.
//
// JSON errors are the JSON library's exceptions, passed to the caller:
// reading a value that is not an object raises type error 306, an
// "enabled" that is not a boolean type error 302, writing into a value that
// is neither null nor an object type error 305.

#include <nlohmann/json.hpp>

namespace XELU {

class PresetBase {
public:
    virtual ~PresetBase() = default;

    // "enabled", false when absent.
    virtual bool readJson(const nlohmann::json& j);
    // Sets "enabled"; a null value becomes an object, other keys stay.
    virtual bool writeJson(nlohmann::json& j) const;

    bool enabled = true;
};

} // namespace XELU
