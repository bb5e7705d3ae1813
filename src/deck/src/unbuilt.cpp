// Steam Deck devices that are not read yet: no Deck is seen.
#include <cstdio>

#include "jorvo/unbuilt.hpp"
#include "jorvo/deck.hpp"

namespace jorvo {
namespace deck_grips {
Edges poll() {
    jorvo::not_built_yet("jorvo::deck_grips::poll");
    return {};
}
int controller_instance() {
    jorvo::not_built_yet("jorvo::deck_grips::controller_instance");
    return -1;
}
bool physical_faces_available() {
    jorvo::not_built_yet("jorvo::deck_grips::physical_faces_available");
    return false;
}
void recover_after_resume() { jorvo::not_built_yet("jorvo::deck_grips::recover_after_resume"); }
} // namespace deck_grips
namespace deck_motion {
void initialize() { jorvo::not_built_yet("jorvo::deck_motion::initialize"); }
void shutdown() { jorvo::not_built_yet("jorvo::deck_motion::shutdown"); }
} // namespace deck_motion
namespace resume_recovery {
bool detect_clock_gap() {
    jorvo::not_built_yet("jorvo::resume_recovery::detect_clock_gap");
    return false;
}
} // namespace resume_recovery
} // namespace jorvo
