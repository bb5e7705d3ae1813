// Game threads, the VI thread and the UI read the input state while the main
// thread pumps and controllers come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakinput_test/fields.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using testing::axis;
using testing::button;
using testing::FakeSession;
using testing::key;
using testing::pump;
using testing::RecordingUi;
using testing::SdlSession;
using testing::VirtualController;

// Three reader threads and one rumble thread run against the main thread, which attaches, drives
// and detaches a pad in each round. The body has no expectations: a failure shows as a crash, a
// hang or a sanitizer report.
TEST(InputConcurrency, QueriesWhileThePumpAddsAndRemovesControllers) {
    FakeSession::install();
    SdlSession sdl;
    RecordingUi ui;
    players::set_single_player_mode(true);
    profiles::initialize_input_bindings();

    // Atomic because the threads poll it while the main thread writes it; with a plain bool this
    // would be a data race and the loops might never end.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // The index is captured by value since the loop goes on changing it, while the flag is
        // captured by reference and must outlive the threads, which the joins below ensure.
        readers.emplace_back([&done, t] {
            while (!done) {
                poll_inputs();
                std::uint16_t word = 0;
                float x = 0.0f;
                float y = 0.0f;
                profiles::get_n64_input(t, &word, &x, &y, 0.1f);
                get_input_digital(t, button(0));
                get_input_analog(t, axis(-2));
                get_input_digital(t, key(SDL_SCANCODE_SPACE));
                get_right_analog(t, &x, &y, 0.2f);
                get_gyro_deltas(t, &x, &y);
                has_rumble(t);
                get_mouse_deltas(&x, &y);
                // The controller may be removed between the two calls, so the lock has to cope
                // with an id that is no longer valid. It is held to the end of the pass.
                const LockedController locked = lock_controller(get_last_active_controller_id(), t);
                (void)locked.get();
            }
        });
    }
    std::thread vi([&done] {
        bool on = false;
        while (!done) {
            // The assignment inside the call flips the request on every pass, starting with on.
            set_rumble(0, on = !on);
            update_rumble();
        }
    });

    for (int round = 0; round < 40; ++round) {
        VirtualController pad;
        pump();
        pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
        pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
        pump();
        SDL_Event sensor;
        SDL_zero(sensor);
        sensor.type = SDL_CONTROLLERSENSORUPDATE;
        sensor.csensor.which = pad.instance_id();
        sensor.csensor.sensor = SDL_SENSOR_GYRO;
        sensor.csensor.data[0] = 1.0f;
        // Timestamps are in microseconds, 4 ms apart within a round and a second apart between
        // rounds: round 2 sends 2004000, 2008000 and 2012000.
        for (int s = 1; s <= 3; ++s) {
            sensor.csensor.timestamp_us = static_cast<std::uint64_t>(round * 1000000 + s * 4000);
            testing::push_event(sensor);
        }
        // The third event again with the same timestamp, a sample with no time elapsed since the
        // last.
        testing::push_event(sensor);
        pump();
        // Rounds 0, 8, 16, 24 and 32 also reopen the controllers while the readers are running.
        if (round % 8 == 0) {
            request_resume_recovery("test");
            pump();
        }
        // Called while A is still down, so the pad disappears with a suppressed button held.
        suppress_held_game_inputs();
        pad.detach();
        pump();
    }
    // Has to come before the joins, which would otherwise wait forever.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    vi.join();
    // The rumble thread may have stopped on either value, so the request is cleared once that
    // thread has ended.
    set_rumble(0, false);
}

} // namespace
} // namespace tolvakinput
