/*
 * Finds an embedded shader module by exact name; first match wins, null when none.
 */
#include "xelu/shaders/shader_module.hpp"

namespace XELU {

const ShaderModule* findShaderModule(std::string_view name) {
    for (const ShaderModule* module : embeddedShaderModules()) {
        if (name == module->name) {
            return module;
        }
    }
    return nullptr;
}

} // namespace XELU
