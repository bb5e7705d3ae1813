#pragma once

// Light presets: named sets of point and spot lights, each the light record
// the shaders read with its own enabled flag, and their JSON form.
//
// A preset's object holds "enabled" and "lights", an array of entries in
// ascending order of light name, each an object of "name", "description"
// (the record) and "enabled". A preset without lights writes an empty
// array, so that it survives a save and a load; a preset object without
// "lights" is not read (readJson returns false).

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "xelu/presets/preset_base.hpp"
#include "xelu/presets/preset_library.hpp"
#include "xelu/presets/vector_json.hpp"
#include "xelu/shaders/interop/point_light.hpp"

namespace XELU {

namespace interop {

// All twelve fields under their names; "groupBits" as an unsigned integer.
void to_json(nlohmann::json& j, const PointLight& light);
// Every field from its key, an absent key giving the record's default:
// position 0, direction (0, -10, 0), diffuse colour 1, attenuation radius
// 500, point radius 5, both spot cosines 1, specular colour 0.5, shadow
// offset 5, attenuation exponent 1, flicker 0, group bits 1. Type error 306
// for a value that is not an object.
void from_json(const nlohmann::json& j, PointLight& light);

} // namespace interop

class PresetLights : public PresetBase {
public:
    struct Light {
        interop::PointLight description;
        bool enabled = false;
    };

    // Reads the entries of "lights" over the lights held: a name already
    // present is replaced, a later entry of the same name wins, an entry
    // with an empty name is skipped. An entry must hold "name", "description"
    // and "enabled" (out-of-range error 403 otherwise); one that is not an
    // object raises type error 305.
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    std::map<std::string, Light> lights;
};

using PresetLightsLibrary = PresetLibrary<PresetLights>;

} // namespace XELU
