// The recording renderer of the program's test builds.
#pragma once

#include <cstdint>

namespace jorvo::test {
// Runs on the Gfx thread when the renderer is created: after the
// application's set-up, before the game can start. Null for none; a test
// build sets it while the program's static objects are initialised.
extern void (*on_renderer_created)();
// Runs on the Gfx thread at each frame boundary, once the renderer has
// logged the frame the cartridge submitted (its number) and before the
// cartridge's scene thread runs on. Null for none.
extern void (*on_frame)(std::uint8_t* rdram, std::uint32_t frame);
} // namespace jorvo::test
