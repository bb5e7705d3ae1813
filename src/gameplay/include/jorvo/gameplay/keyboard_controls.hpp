// The game's keyboard and mouse layout: the default bindings of the game
// inputs, and the migration of keyboard profiles that still hold an earlier
// release's defaults.
#pragma once

namespace jorvo::keyboard {

// While the game inputs are declared, before the controls file is read.
void configure_defaults();
// Once the controls file is read: rewrites the keyboard profiles (custom
// ones excepted) that hold an earlier release's defaults; true when any
// profile changed (the set-up then saves controls.json).
bool migrate_defaults();

} // namespace jorvo::keyboard
