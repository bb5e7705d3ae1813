// The audio output's status notice is not built yet: it shows nothing and
// says so once.
#include "jorvo/audio_status.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::audio_status {
void update(bool) { jorvo::not_built_yet("jorvo::audio_status::update"); }
} // namespace jorvo::audio_status
