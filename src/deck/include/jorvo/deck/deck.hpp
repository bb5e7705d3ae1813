// The Steam Deck's own devices (back grips, face buttons, motion sensor)
// read from the Linux devices of Valve's controller, and the detection of a
// resume from suspend. Everything but the motion service runs on the main
// thread, once per pass of its loop.
#pragma once

#include <cstdint>

namespace jorvo {
namespace deck_grips {
// One poll: the presses that began during it and the lower grips held now.
struct Edges {
    bool a_pressed = false;
    bool b_pressed = false;
    bool l4_pressed = false;
    bool r4_pressed = false;
    bool l5_pressed = false;
    bool r5_pressed = false;
    bool l5_held = false;
    bool r5_held = false;
    // The two held values are backed by a device this poll.
    bool lower_grips_known = false;
};

// Scans for the devices every 2 s while one kind is missing, reads their
// events and reports, and passes motion samples to the input state.
Edges poll();
// The SDL instance id of the attached Steam Deck controller, -1 if none.
int controller_instance();
// A device that shows the face buttons is open and reporting.
bool physical_faces_available();
// Closes every grip device and makes every scan run at the next poll.
void recover_after_resume();
} // namespace deck_grips

namespace deck_motion {
// Starts the service thread that switches the controller's raw motion
// output on while a raw device is asked for, if it is not running.
void initialize();
// Stops the service thread (restoring the motion setting) and joins it.
void shutdown();
// Asks for hidraw device `hidraw` (0 to 31) when `enabled`, else for none;
// `motion_seen`: a motion sample arrived from it in this poll.
void set_source(int hidraw, bool enabled, bool motion_seen);
// Forgets the device: the service closes it and reopens it when asked again.
void reset_source();
} // namespace deck_motion

namespace resume_recovery {
// Tells a suspend from the steady clock (which stops while the machine
// sleeps) and the boot clock (which does not).
class ClockTracker {
public:
    // True when a suspend lies between this observation and the last one.
    bool observe(std::uint64_t steady_ns, std::uint64_t boot_ns, bool boot_valid);

private:
    std::uint64_t last_steady_ns_ = 0;
    std::uint64_t last_boot_ns_ = 0;
    bool initialised_ = false;
};

// Observes the two clocks with the program's one tracker.
bool detect_clock_gap();
} // namespace resume_recovery
} // namespace jorvo
