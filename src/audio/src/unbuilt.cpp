// Temporary body for the sound settings, which are not built yet. Weak, so
// that their own component takes its place; it says once on standard error
// that it is missing.
#include <atomic>
#include <cstdio>

#include "services.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

// Without the sound settings the output plays at the settings' full volume.
__attribute__((weak)) double tolvakui::config::sound::get_main_volume() {
    NOT_BUILT("tolvakui::config::sound::get_main_volume");
    return 100.0;
}

