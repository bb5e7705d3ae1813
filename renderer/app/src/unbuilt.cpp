// Not built yet: the renderer's own configuration file (with the file
// switched off, as the host runs the renderer, nothing is read or written).
#include "jorvo/unbuilt.hpp"
#include "xelu/app/application.hpp"

namespace XELU {

bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile) {
        return false;
    }
    jorvo::not_built_yet("XELU::Application::loadConfiguration");
    return false;
}

bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile) {
        return false;
    }
    jorvo::not_built_yet("XELU::Application::saveConfiguration");
    return false;
}

} // namespace XELU
