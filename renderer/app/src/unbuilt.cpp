// Not built yet: the renderer's own configuration file (with the file
// switched off, as the host runs the renderer, nothing is read or written),
// and the renderer's part of save states (capture and preparation fail with an
// error instead of handing out an empty section).
#include <stdexcept>

#include "jorvo/unbuilt.hpp"
#include "xelu/app/application.hpp"
#include "xelu/app/renderer_state.hpp"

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

namespace {
[[noreturn]] void saveStatesMissing(const char* name) {
    jorvo::not_built_yet(name);
    throw std::runtime_error("Renderer save states are not available in this build");
}
} // namespace

std::vector<uint8_t> captureRendererState(State&) { saveStatesMissing("XELU::captureRendererState"); }

PreparedRendererState::PreparedRendererState(State&, const std::vector<uint8_t>&) {
    saveStatesMissing("XELU::PreparedRendererState");
}
PreparedRendererState::~PreparedRendererState() = default;
void PreparedRendererState::commit() { saveStatesMissing("XELU::PreparedRendererState::commit"); }

} // namespace XELU
