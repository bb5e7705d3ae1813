// The program's services for the game-input glue: the gameplay
// enhancements, the native render integration, the UI and the audio output
// as the glue reaches them. The program connects them at start; a host test
// that runs the game's code with its hooks connects them the same way.
#pragma once

namespace jorvo {
void connect_input_to_game();
} // namespace jorvo
