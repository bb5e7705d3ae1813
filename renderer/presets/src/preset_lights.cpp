/*
 * Converts light presets to and from JSON, the light records through the interop functions and the
 * named entries around them through the class. Reading merges entries into the map one by one, so
 * those before a failing entry remain; writing appends to whatever "lights" array the target
 * already holds.
 */
#include "xelu/presets/preset_lights.hpp"

namespace XELU {

namespace interop {

void to_json(nlohmann::json& j, const PointLight& light) {
    j = nlohmann::json::object();
    j["position"] = light.position;
    j["direction"] = light.direction;
    j["diffuseColor"] = light.diffuseColor;
    j["attenuationRadius"] = double(light.attenuationRadius);
    j["pointRadius"] = double(light.pointRadius);
    j["spotFalloffCosine"] = double(light.spotFalloffCosine);
    j["spotMaxCosine"] = double(light.spotMaxCosine);
    j["specularColor"] = light.specularColor;
    j["shadowOffset"] = double(light.shadowOffset);
    j["attenuationExponent"] = double(light.attenuationExponent);
    j["flickerIntensity"] = double(light.flickerIntensity);
    j["groupBits"] = light.groupBits;
}

void from_json(const nlohmann::json& j, PointLight& light) {
    // The default stands in only for an absent key; a key holding null or the wrong type raises
    // the library's error.
    light.position = j.value("position", float3{0.0f, 0.0f, 0.0f});
    light.direction = j.value("direction", float3{0.0f, -10.0f, 0.0f});
    light.diffuseColor = j.value("diffuseColor", float3{1.0f, 1.0f, 1.0f});
    light.attenuationRadius = j.value("attenuationRadius", 500.0f);
    light.pointRadius = j.value("pointRadius", 5.0f);
    light.spotFalloffCosine = j.value("spotFalloffCosine", 1.0f);
    light.spotMaxCosine = j.value("spotMaxCosine", 1.0f);
    light.specularColor = j.value("specularColor", float3{0.5f, 0.5f, 0.5f});
    light.shadowOffset = j.value("shadowOffset", 5.0f);
    light.attenuationExponent = j.value("attenuationExponent", 1.0f);
    light.flickerIntensity = j.value("flickerIntensity", 0.0f);
    // The default's type also selects the type the value is read as, hence the explicit uint32_t.
    light.groupBits = j.value("groupBits", uint32_t(1));
}

} // namespace interop

namespace {

// The member of an entry; type error 305 for an entry that is not an
// object, out-of-range error 403 when the key is absent.
const nlohmann::json& member(const nlohmann::json& j, const char* key) { return j.is_object() ? j.at(key) : j[key]; }

} // namespace

bool PresetLights::readJson(const nlohmann::json& j) {
    if (!PresetBase::readJson(j)) {
        return false;
    }

    // The base call has already rejected a value that is not an object, so end() here means the
    // key is absent.
    const auto found = j.find("lights");
    if (found == j.end()) {
        return false;
    }

    for (const nlohmann::json& entry : *found) {
        const std::string name = member(entry, "name").get<std::string>();
        if (name.empty()) {
            continue;
        }

        // The light is completed before it is stored, so an error in its fields leaves a held
        // light of the same name unchanged.
        Light light;
        interop::from_json(member(entry, "description"), light.description);
        light.enabled = member(entry, "enabled").get<bool>();
        lights.insert_or_assign(name, light);
    }

    return true;
}

bool PresetLights::writeJson(nlohmann::json& j) const {
    const bool result = PresetBase::writeJson(j);
    if (!result) {
        return false;
    }

    // Indexing creates a null member when "lights" is absent. It is made an array here because
    // push_back would do so only once there is a light to add.
    nlohmann::json& array = j["lights"];
    if (array.is_null()) {
        array = nlohmann::json::array();
    } else if (!array.is_array()) {
        throw nlohmann::json::type_error::create(308, std::string("cannot use push_back() with ") + array.type_name(),
                                                 &array);
    }

    for (const auto& [name, light] : lights) {
        // Each inner pair begins with a string, which makes the library build an object instead of
        // an array of arrays.
        array.push_back({{"name", name}, {"description", light.description}, {"enabled", light.enabled}});
    }

    return result;
}

} // namespace XELU
