/*
 * Carries the enabled flag to and from JSON; both operations return true.
 */
#include "xelu/presets/preset_base.hpp"

namespace XELU {

bool PresetBase::readJson(const nlohmann::json& j) {
    enabled = j.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(nlohmann::json& j) const {
    j["enabled"] = enabled;
    return true;
}

} // namespace XELU
