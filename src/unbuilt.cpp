// The audio output's status notice is not built yet: it shows nothing and
// says so once.
#include <atomic>
#include <cstdio>

#include "jorvo/audio_status.hpp"

namespace jorvo::audio_status {
void update(bool) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::fputs("jorvo::audio_status::update: not built yet\n", stderr);
    }
}
} // namespace jorvo::audio_status
