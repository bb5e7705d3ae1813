// The recording renderer of the program's test builds.
#pragma once

namespace jorvo::test {
// Runs on the Gfx thread when the renderer is created: after the
// application's set-up, before the game can start. Null for none; a test
// build sets it while the program's static objects are initialised.
extern void (*on_renderer_created)();
} // namespace jorvo::test
