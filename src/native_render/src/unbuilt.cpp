// The parts of the native render integration that are not built yet: the
// game's UI is drawn as the game draws it, and no visibility state exists to
// reset or retire.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "jorvo/native_render.hpp"
#include "jorvo/unbuilt.hpp"
#include "render_tags.hpp"

namespace jorvo::render {
void reset_visibility() { jorvo::not_built_yet("jorvo::render::reset_visibility"); }
void retire_visibility(std::uint32_t, std::uint32_t) { jorvo::not_built_yet("jorvo::render::retire_visibility"); }
} // namespace jorvo::render

namespace jorvo::render::ui {
void begin(std::uint8_t*, std::uint32_t, bool, bool, bool) { jorvo::not_built_yet("jorvo::render::ui::begin"); }
} // namespace jorvo::render::ui

// Without the modern render state the sidecar says only that: one u32 0
// (a save-state section is never empty), the one payload a restore accepts.
namespace jorvo::state {
namespace {
constexpr std::uint8_t no_modern_state[4] = {};
}
std::vector<std::uint8_t> capture_modernization(std::uint8_t*) {
    jorvo::not_built_yet("jorvo::state::capture_modernization");
    return {std::begin(no_modern_state), std::end(no_modern_state)};
}
PreparedModernization::PreparedModernization(std::uint8_t*, std::span<const std::uint8_t> bytes) {
    jorvo::not_built_yet("jorvo::state::PreparedModernization");
    if (!std::equal(bytes.begin(), bytes.end(), std::begin(no_modern_state), std::end(no_modern_state))) {
        throw std::runtime_error("Modernization state is not available in this build");
    }
}
PreparedModernization::~PreparedModernization() = default;
void PreparedModernization::commit() {}
} // namespace jorvo::state
