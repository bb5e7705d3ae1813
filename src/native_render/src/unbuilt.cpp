// The parts of the native render integration that are not built yet: the
// game's UI is drawn as the game draws it, and no visibility state exists to
// reset or retire.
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
