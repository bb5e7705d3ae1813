// The native render integration as the game-input glue reaches it: the
// game's UI pass, drawn widescreen where the gameplay HUD allows.
#pragma once

#include <cstdint>

namespace jorvo::render::ui {
// Opens the UI pass of the traversal rooted at the guest record root.
void begin(std::uint8_t* rdram, std::uint32_t root, bool widescreen, bool other, bool expand);
} // namespace jorvo::render::ui
