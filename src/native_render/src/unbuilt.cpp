// The native render integration is not built yet: the game's UI is drawn as
// the game draws it.
#include <stdexcept>

#include "jorvo/native_render.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::render::ui {
void begin(std::uint8_t*, std::uint32_t, bool, bool, bool) { jorvo::not_built_yet("jorvo::render::ui::begin"); }
} // namespace jorvo::render::ui

// Without the modern render state the sidecar is empty: a save carries no
// bytes and a restore accepts none.
namespace jorvo::state {
std::vector<std::uint8_t> capture_modernization(std::uint8_t*) {
    jorvo::not_built_yet("jorvo::state::capture_modernization");
    return {};
}
PreparedModernization::PreparedModernization(std::uint8_t*, std::span<const std::uint8_t> bytes) {
    jorvo::not_built_yet("jorvo::state::PreparedModernization");
    if (!bytes.empty()) {
        throw std::runtime_error("Modernization state is not available in this build");
    }
}
PreparedModernization::~PreparedModernization() = default;
void PreparedModernization::commit() {}
} // namespace jorvo::state
