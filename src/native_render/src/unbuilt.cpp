// The parts of the native render integration that are not built yet: the
// game's UI is drawn as the game draws it.
#include "jorvo/native_render.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::render::ui {
void begin(std::uint8_t*, std::uint32_t, bool, bool, bool) { jorvo::not_built_yet("jorvo::render::ui::begin"); }
} // namespace jorvo::render::ui
