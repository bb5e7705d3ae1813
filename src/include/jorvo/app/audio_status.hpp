// The audio output's status notice, refreshed on the main thread about
// every millisecond: shown while no audio device can be opened.
#pragma once

namespace jorvo::audio_status {
// check: a resume from suspend or a device event was just seen; the device
// worker looks at the device at once.
void update(bool check);
} // namespace jorvo::audio_status
