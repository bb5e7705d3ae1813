// The audio output's status notice, refreshed on the main thread.
#pragma once

namespace jorvo::audio_status {
// resumed: the machine has just resumed from suspend.
void update(bool resumed);
} // namespace jorvo::audio_status
