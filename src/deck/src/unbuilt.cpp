// Steam Deck devices that are not read yet: no Deck is seen.
#include <atomic>
#include <cstdio>

#include "jorvo/deck.hpp"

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

namespace jorvo {
namespace deck_grips {
Edges poll() {
    NOT_BUILT("jorvo::deck_grips::poll");
    return {};
}
int controller_instance() {
    NOT_BUILT("jorvo::deck_grips::controller_instance");
    return -1;
}
bool physical_faces_available() {
    NOT_BUILT("jorvo::deck_grips::physical_faces_available");
    return false;
}
void recover_after_resume() { NOT_BUILT("jorvo::deck_grips::recover_after_resume"); }
} // namespace deck_grips
namespace deck_motion {
void initialize() { NOT_BUILT("jorvo::deck_motion::initialize"); }
void shutdown() { NOT_BUILT("jorvo::deck_motion::shutdown"); }
} // namespace deck_motion
namespace resume_recovery {
bool detect_clock_gap() {
    NOT_BUILT("jorvo::resume_recovery::detect_clock_gap");
    return false;
}
} // namespace resume_recovery
} // namespace jorvo
