// The Steam Deck's own devices (back grips, face buttons, motion sensor)
// and the detection of a resume from suspend.
#pragma once

namespace jorvo {
namespace deck_grips {
// Presses that began on this poll.
struct Edges {
    bool first_face = false;
    bool second_face = false;
    bool l4 = false;
    bool r4 = false;
    bool l5 = false;
    bool r5 = false;
};
Edges poll();
int controller_instance();
bool physical_faces_available();
void recover_after_resume();
} // namespace deck_grips
namespace deck_motion {
void initialize();
void shutdown();
} // namespace deck_motion
namespace resume_recovery {
bool detect_clock_gap();
}
} // namespace jorvo
