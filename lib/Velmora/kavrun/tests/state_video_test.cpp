// The VI in save states, on the real VI and Gfx threads: the pause and its
// refusals, the numbering after a pause and after a restore, renderer state
// operations, and the capture, validation and restore of the VI state.
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/events.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/session.hpp"
#include "kavrun/vi.hpp"

namespace {

using namespace kavrun_test;
using kavrun::state::VideoState;
using std::chrono::milliseconds;

void start_events(std::uint8_t* rdram) {
    kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {}, {});
    kavrun::init_events(rdram, nullptr);
}

bool wait_until(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

std::size_t screen_updates() {
    std::size_t n = 0;
    for (const auto& call : RecordingRenderer::calls.entries()) {
        n += call.rfind("screen", 0) == 0 ? 1 : 0;
    }
    return n;
}

// Runs body on the Gfx thread as a state operation (the VI is parked for it).
void on_gfx_thread(const std::function<void()>& body) {
    kavrun::state::run_renderer_operation(
        [](kavrun::renderer::RendererContext&, void* data) { (*static_cast<const std::function<void()>*>(data))(); },
        const_cast<std::function<void()>*>(&body));
}

using VideoStateTest = OsFixture;

// Parked for two seconds, the VI goes on numbering from where it parked, one
// retrace at a time: no retraces are made up for the time parked.
TEST_F(VideoStateTest, APauseStopsTheNumberingWithoutABurstAfterIt) {
    in_own_process([this] {
        start_events(rdram());
        ASSERT_TRUE(wait_until([] { return kavrun::get_vi_sequence() >= 3; }));
        std::uint64_t parked_at = 0;
        std::size_t updates_at_release = 0;
        std::chrono::steady_clock::time_point released_before;
        {
            kavrun::state::VideoPause pause;
            parked_at = kavrun::get_vi_sequence();
            std::this_thread::sleep_for(milliseconds(2000));
            EXPECT_EQ(kavrun::get_vi_sequence(), parked_at);
            updates_at_release = screen_updates();
            released_before = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(wait_until([&] { return kavrun::get_vi_sequence() >= parked_at + 5; }));
        // 120 retraces fell in the pause; a burst would show them at once.
        // The numbering and the screen updates are past the release by at
        // most the retraces of the time since it, however slowly this run
        // goes.
        const std::uint64_t sequence = kavrun::get_vi_sequence();
        const std::size_t updates = screen_updates() - updates_at_release;
        const double since_release =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - released_before).count();
        EXPECT_LE(static_cast<double>(sequence - parked_at), since_release * 60.0 + 2.0)
            << "the pause ended " << since_release << " s ago";
        EXPECT_LE(static_cast<double>(updates), since_release * 60.0 + 2.0)
            << "the pause ended " << since_release << " s ago";
    });
}

// A restored sequence is where the numbering goes on from, whatever it was.
TEST_F(VideoStateTest, AfterARestoreTheNumberingGoesOnFromTheRestoredSequence) {
    in_own_process([this] {
        start_events(rdram());
        // A mode of the game's (all zero) in both slots.
        osViSetMode(rdram(), static_cast<kavrun::PTR>(0x80123450u));
        ASSERT_TRUE(wait_until([] { return kavrun::get_vi_sequence() >= 3; }));
        {
            kavrun::state::VideoPause pause;
            on_gfx_thread([&] {
                VideoState state = kavrun::state::capture_video();
                state.vi_sequence = 5000;
                kavrun::state::validate_video(state, {rdram(), tolvak::rdram_size});
                kavrun::state::restore_video(state);
            });
            EXPECT_EQ(kavrun::get_vi_sequence(), 5000u);
        }
        ASSERT_TRUE(wait_until([] { return kavrun::get_vi_sequence() >= 5002; }));
        EXPECT_LT(kavrun::get_vi_sequence(), 5060u);
    });
}

// One pause at a time; after the end of the session none.
TEST_F(VideoStateTest, PausesRefuseToNestAndEndWithTheSession) {
    in_own_process([this] {
        start_events(rdram());
        {
            kavrun::state::VideoPause pause;
            EXPECT_THROW(
                {
                    try {
                        kavrun::state::VideoPause second;
                    } catch (const std::logic_error& e) {
                        EXPECT_STREQ(e.what(), "Nested VI state operation");
                        throw;
                    }
                },
                std::logic_error);
            // The first still holds the VI.
            const std::uint64_t parked_at = kavrun::get_vi_sequence();
            std::this_thread::sleep_for(milliseconds(100));
            EXPECT_EQ(kavrun::get_vi_sequence(), parked_at);
        }
        // Released, the VI runs again and a new pause is accepted.
        const std::uint64_t released_at = kavrun::get_vi_sequence();
        ASSERT_TRUE(wait_until([&] { return kavrun::get_vi_sequence() > released_at; }));
        { kavrun::state::VideoPause again; }

        finish();
        EXPECT_THROW(
            {
                try {
                    kavrun::state::VideoPause late;
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "VI owner is not running");
                    throw;
                }
            },
            std::runtime_error);
    });
}

// Renderer state operations: only with the VI parked, and then nothing is
// posted; what one throws reaches its caller, and the next is accepted.
TEST_F(VideoStateTest, StateOperationsNeedAParkedViAndCarryTheirExceptionsBack) {
    in_own_process([this] {
        start_events(rdram());
        static std::atomic<int> ran{0};
        const auto count = [](kavrun::renderer::RendererContext&, void*) { ran++; };
        EXPECT_EQ(error_of([&] { kavrun::state::run_renderer_operation(count, nullptr); }),
                  "Renderer state requires paused VI");
        EXPECT_EQ(error_of([&] { kavrun::state::run_renderer_operation(nullptr, nullptr); }),
                  "Invalid renderer state operation");
        {
            kavrun::state::VideoPause pause;
            EXPECT_EQ(error_of([&] {
                          kavrun::state::run_renderer_operation(
                              [](kavrun::renderer::RendererContext&, void*) { throw std::runtime_error("x"); },
                              nullptr);
                      }),
                      "x");
            EXPECT_EQ(error_of([&] {
                          on_gfx_thread([] {
                              kavrun::state::run_renderer_operation([](kavrun::renderer::RendererContext&, void*) {},
                                                                    nullptr);
                          });
                      }),
                      "Invalid renderer state operation");
            EXPECT_EQ(error_of([&] { kavrun::state::capture_video(); }),
                      "VI capture requires renderer checkpoint ownership");
            kavrun::state::run_renderer_operation(count, nullptr);
        }
        // The refused call posted nothing: only the accepted one ran.
        EXPECT_EQ(ran.load(), 1);
    });
}

// The launcher's built-in mode is saved as 0 and comes back as itself; a
// guest mode is saved as its guest address and comes back pointing there.
TEST_F(VideoStateTest, ModesAreSavedAsGuestAddressesAndTheBuiltInModeAsZero) {
    in_own_process([this] {
        set_game_started(false);
        start_events(rdram());
        // Two retraces put the launcher's mode in both slots.
        ASSERT_TRUE(wait_until([] { return kavrun::get_vi_sequence() >= 3; }));
        kavrun::state::VideoPause pause;
        VideoState launcher;
        on_gfx_thread([&] { launcher = kavrun::state::capture_video(); });
        EXPECT_EQ(launcher.slots[0].mode, 0u);
        EXPECT_EQ(launcher.slots[1].mode, 0u);
        EXPECT_EQ(launcher.slots[launcher.current_slot].framebuffer & 0xFF000000u, 0x80000000u);

        VideoState guest = launcher;
        guest.slots[0].mode = 0x80123450;
        guest.slots[1].mode = 0x807FFFB0;
        guest.slots[1].queue = 0x80200000;
        guest.event_messages = {0x80200000, 11, 0, 0, 0x80200000, 13, 0, 0};
        // The queue the slot and two events name: 4 slots of messages.
        const std::uint32_t queue[6] = {0, 0, 0, 0, 4, 0x80200100};
        std::memcpy(rdram() + 0x200000, queue, sizeof queue);
        VideoState back;
        on_gfx_thread([&] {
            kavrun::state::validate_video(guest, {rdram(), tolvak::rdram_size});
            kavrun::state::restore_video(guest);
            back = kavrun::state::capture_video();
            kavrun::state::restore_video(launcher);
        });
        EXPECT_EQ(back, guest);
    });
}

// Every check of a VI state against the RDRAM image it will go live with.
TEST_F(VideoStateTest, ValidationRefusesEachFaultWithItsText) {
    in_own_process(
        [this] {
            std::vector<std::uint8_t> image(tolvak::rdram_size);
            // A good queue at 0x80200000 (capacity 4, ring at 0x80200100).
            const auto put = [&](std::uint32_t address, std::uint32_t value) {
                std::memcpy(image.data() + (address - 0x80000000u), &value, 4);
            };
            const auto queue = [&](std::uint32_t address, std::int32_t valid, std::int32_t first, std::int32_t count,
                                   std::uint32_t ring) {
                put(address + 8, static_cast<std::uint32_t>(valid));
                put(address + 12, static_cast<std::uint32_t>(first));
                put(address + 16, static_cast<std::uint32_t>(count));
                put(address + 20, ring);
            };
            queue(0x80200000, 0, 0, 4, 0x80200100);
            queue(0x80200020, 0, 0, 0, 0x80200100);        // no slots
            queue(0x80200040, 0, 4, 4, 0x80200100);        // first past the ring
            queue(0x80200060, 5, 0, 4, 0x80200100);        // more held than fit
            queue(0x80200080, 0, 0, 4, 0x807FFFF4);        // ring past RDRAM
            queue(0x802000A0, -1, 0, 4, 0x80200100);       // negative count
            queue(0x807FFFE8, 0, 0, 1, 0x80200100);        // the last place a queue fits
            queue(0x802000C0, 0, 0, 0x200001, 0x80000000); // too many slots
            queue(0x802000E0, 0, 0, 0x200000, 0x80000000); // the most slots that fit

            struct Case {
                const char* label;
                std::function<void(VideoState&)> change;
                const char* error; // empty: accepted
            };
            const std::vector<Case> cases = {
                {"defaults", [](VideoState&) {}, ""},
                {"countdown 65535", [](VideoState& s) { s.retrace_countdown = 65535; }, ""},
                {"countdown 0", [](VideoState& s) { s.retrace_countdown = 0; }, "Invalid save-state VI counters"},
                {"countdown 65536", [](VideoState& s) { s.retrace_countdown = 65536; },
                 "Invalid save-state VI counters"},
                {"slot 2", [](VideoState& s) { s.current_slot = 2; }, "Invalid save-state VI counters"},
                {"field 2", [](VideoState& s) { s.field = 2; }, "Invalid save-state VI counters"},
                {"mode 80 bytes below the end", [](VideoState& s) { s.slots[0].mode = 0x807FFFB0; }, ""},
                {"mode 76 bytes below the end", [](VideoState& s) { s.slots[1].mode = 0x807FFFB4; },
                 "Invalid save-state VI guest address"},
                {"mode below RDRAM", [](VideoState& s) { s.slots[0].mode = 0x7FFFFFF0; },
                 "Invalid save-state VI guest address"},
                {"framebuffer at the last byte", [](VideoState& s) { s.slots[0].framebuffer = 0x807FFFFF; }, ""},
                {"framebuffer past RDRAM", [](VideoState& s) { s.slots[0].framebuffer = 0x80800000; },
                 "Invalid save-state VI guest address"},
                {"retrace interval 0", [](VideoState& s) { s.slots[1].retrace_interval = 0; },
                 "Invalid save-state retrace interval"},
                {"retrace interval 65536", [](VideoState& s) { s.slots[0].retrace_interval = 65536; },
                 "Invalid save-state retrace interval"},
                {"retrace queue", [](VideoState& s) { s.slots[0].queue = 0x80200000; }, ""},
                {"retrace queue at the end", [](VideoState& s) { s.slots[0].queue = 0x807FFFE8; }, ""},
                {"retrace queue past the end", [](VideoState& s) { s.slots[0].queue = 0x807FFFEC; },
                 "Invalid save-state VI guest address"},
                {"retrace queue without slots", [](VideoState& s) { s.slots[0].queue = 0x80200020; },
                 "Invalid save-state VI message queue"},
                {"first index equal to the slots", [](VideoState& s) { s.slots[1].queue = 0x80200040; },
                 "Invalid save-state VI message queue"},
                {"more held than slots", [](VideoState& s) { s.slots[0].queue = 0x80200060; },
                 "Invalid save-state VI message queue"},
                {"negative held count", [](VideoState& s) { s.slots[0].queue = 0x802000A0; },
                 "Invalid save-state VI message queue"},
                {"too many slots", [](VideoState& s) { s.slots[0].queue = 0x802000C0; },
                 "Invalid save-state VI message queue"},
                {"the most slots", [](VideoState& s) { s.slots[0].queue = 0x802000E0; }, ""},
                {"ring past RDRAM", [](VideoState& s) { s.slots[0].queue = 0x80200080; },
                 "Invalid save-state VI guest address"},
                {"SI event queue without slots", [](VideoState& s) { s.event_messages[6] = 0x80200020; },
                 "Invalid save-state VI message queue"},
                {"AI event message is not checked", [](VideoState& s) { s.event_messages[5] = 0xFFFFFFFF; }, ""},
                {"origin 0x7FFFFF", [](VideoState& s) { s.vi_registers[1] = 0x7FFFFF; }, ""},
                {"origin 0x800000", [](VideoState& s) { s.vi_registers[1] = 0x800000; },
                 "Invalid save-state VI framebuffer extent"},
                {"presented origin 0x800000", [](VideoState& s) { s.presented_registers[1] = 0x800000; },
                 "Invalid save-state VI framebuffer extent"},
                {"width 4097", [](VideoState& s) { s.presented_registers[2] = 4097; },
                 "Invalid save-state VI framebuffer extent"},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.label);
                VideoState state;
                c.change(state);
                EXPECT_EQ(error_of([&] { kavrun::state::validate_video(state, image); }), c.error);
            }
            EXPECT_EQ(error_of([&] {
                          kavrun::state::validate_video(VideoState{}, {image.data(), image.size() - 1});
                      }),
                      "Invalid save-state VI counters");
        },
        false);
}

} // namespace
