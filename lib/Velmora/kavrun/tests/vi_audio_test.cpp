// The VI thread's registers and retrace messages, and the audio interface's
// pacing and remaining-length answers.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/events.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/vi.hpp"

namespace {

using namespace kavrun_test;
using std::chrono::milliseconds;

constexpr std::uint32_t mode_record = 0x80450000u;

// A mode whose registers are all different, so a register taken from the
// wrong place shows.
void write_mode(std::uint8_t* rdram) {
    const std::uint32_t words[20] = {
        0x02000000, // type
        0x0000331E, 0x00000280, 0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15, 0x006C02EC, 0x00000400,
        0x00000000,                                                 // vCurrent
        0x00000500, 0x00000400, 0x002301FD, 0x000E0204, 0x00000002, // field 0
        0x00000A00, 0x00000800, 0x002501FF, 0x000E0206, 0x00000003, // field 1
    };
    for (std::uint32_t i = 0; i < 20; i++) {
        tolvak::write_u32(rdram, mode_record + 4 * i, words[i]);
    }
}

enum {
    status,
    origin,
    width,
    v_intr,
    v_current,
    burst,
    v_sync,
    h_sync,
    leap,
    h_start,
    v_start,
    v_burst,
    x_scale,
    y_scale
};

// The registers the renderer presents with once they equal `want` (the
// screen updates queued before a change may still be on their way), or the
// last ones seen after two seconds.
std::array<std::uint32_t, 14> presented_regs(const std::array<std::uint32_t, 14>& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto regs = RecordingRenderer::last_regs();
    while (regs != want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(2));
        regs = RecordingRenderer::last_regs();
    }
    return regs;
}

using VideoInterface = OsFixture;

TEST_F(VideoInterface, RegistersFollowTheModeAndTheGamesCalls) {
    in_own_process([this] {
        kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, {}, {}, {});
        kavrun::init_events(rdram(), nullptr);
        write_mode(rdram());
        const std::array<std::uint32_t, 14> plain{0x331E,     0x00100500, 0x280, 2,          0,
                                                  0x03E52239, 0x20D,      0xC15, 0x0C150C15, 0x006C02EC,
                                                  0x002301FD, 0x000E0204, 0x400, 0x400};
        struct Row {
            const char* label;
            void (*call)();
            std::array<std::uint32_t, 14> regs;
        };
        auto with = [&](std::initializer_list<std::pair<int, std::uint32_t>> changes) {
            auto r = plain;
            for (auto [index, value] : changes) {
                r[index] = value;
            }
            return r;
        };
        const Row rows[] = {
            {"the mode as set", [] {}, plain},
            {"black", [] { osViBlack(1); }, with({{h_start, 0}})},
            {"repeat line", [] { osViRepeatLine(1); }, with({{origin, 0x00100000}, {y_scale, 0}})},
            {"gamma on, dither filter on", [] { osViSetSpecialFeatures(0x41); }, with({{status, 0x1301E}})},
            {"gamma off, dither filter off", [] { osViSetSpecialFeatures(0x82); }, with({{status, 0x3316}})},
            {"dither filter on, then off",
             [] {
                 osViSetSpecialFeatures(0x40);
                 osViSetSpecialFeatures(0x80);
             },
             with({{status, 0x331E}})},
            {"divot off, gamma dither off", [] { osViSetSpecialFeatures(0x28); }, with({{status, 0x330A}})},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label);
            osViSetMode(rdram(), static_cast<kavrun::PTR>(mode_record));
            osViBlack(0);
            osViRepeatLine(0);
            osViSwapBuffer(rdram(), 0x80100000u);
            row.call();
            EXPECT_EQ(presented_regs(row.regs), row.regs);
        }

        // A swap is the next framebuffer at once and the current one after a
        // tick.
        osViSwapBuffer(rdram(), 0x80200000u);
        EXPECT_EQ(osViGetNextFramebuffer(), 0x80200000u);
        EXPECT_EQ(osViGetCurrentFramebuffer(), 0x80100000u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (osViGetCurrentFramebuffer() != 0x80200000u && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(osViGetCurrentFramebuffer(), 0x80200000u);
        finish();
    });
}

// Ticks of the VI thread and, for each retrace message to the test's queue,
// the number of ticks before the one that generated it; both are recorded
// on the VI thread itself, so a late tick on a busy machine changes nothing.
std::atomic<std::uint64_t> vi_ticks{0};
std::mutex retrace_mutex;
std::vector<std::uint64_t> retrace_ticks;

void count_tick() { vi_ticks.fetch_add(1); }

void note_retrace(kavrun::diagnostic_vi::Event event, std::uint64_t, std::uint32_t queue, std::uint32_t,
                  std::uint32_t) {
    if (event == kavrun::diagnostic_vi::Event::Generated && queue == mesg_queue(0)) {
        std::lock_guard lock{retrace_mutex};
        retrace_ticks.push_back(vi_ticks.load());
    }
}

TEST_F(VideoInterface, RetraceMessagesComeEveryNthTick) {
    in_own_process([this] {
        kavrun::events::callbacks_t events{};
        events.vi_callback = count_tick;
        kavrun::diagnostic_vi::setCallback(note_retrace);
        kavrun::set_callbacks({}, {RecordingRenderer::create, nullptr}, {}, {}, {}, events, {}, {});
        kavrun::init_events(rdram(), nullptr);
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 8);
            osViSetEvent(rdram, static_cast<kavrun::PTR>(mesg_queue(0)), 0x33, 3);
            for (int i = 0; i < 6; i++) {
                trace.add(std::to_string(g.recv_value(mesg_queue(0))));
            }
        });
        ASSERT_TRUE(trace.wait_for(6, std::chrono::seconds(60)));
        finish();
        EXPECT_EQ(trace.entries(), std::vector<std::string>(6, "51"));
        std::lock_guard lock{retrace_mutex};
        ASSERT_GE(retrace_ticks.size(), 6u);
        // The first message ends the count that was running when the event
        // was set; every later one comes three ticks after the one before.
        for (std::size_t i = 1; i < 6; i++) {
            EXPECT_EQ(retrace_ticks[i] - retrace_ticks[i - 1], 3u) << "message " << i;
        }
    });
}

// Audio callbacks that record what the host output gets.
std::mutex audio_mutex;
std::vector<std::size_t> queued_counts;
std::size_t frames_remaining = 0;

kavrun::audio_callbacks_t recording_audio() {
    kavrun::audio_callbacks_t callbacks{};
    callbacks.queue_samples = [](std::int16_t*, std::size_t count) {
        std::lock_guard lock{audio_mutex};
        queued_counts.push_back(count);
    };
    callbacks.get_frames_remaining = [] {
        std::lock_guard lock{audio_mutex};
        return frames_remaining;
    };
    return callbacks;
}

TEST(AudioInterface, RemainingBytesAreTheHostBacklogLessHalfAFrame) {
    const struct {
        const char* label;
        bool callbacks;
        std::size_t frames;
        std::uint32_t rate;
        std::uint32_t bytes;
    } cases[] = {
        {"32 kHz", true, 1600, 32000, 6400 - 533},
        {"48 kHz", true, 1000, 48000, 4000 - 800},
        {"less than the offset", true, 100, 48000, 0},
        {"nothing queued", true, 0, 48000, 0},
        {"no host output", false, 0, 48000, 0},
        {"no host output at 8 kHz", false, 0, 8000, 0},
        {"no host output at 2 kHz", false, 0, 2000, 100 - 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        kavrun::set_audio_callbacks(c.callbacks ? recording_audio() : kavrun::audio_callbacks_t{});
        {
            std::lock_guard lock{audio_mutex};
            frames_remaining = c.frames;
        }
        kavrun::set_audio_frequency(c.rate);
        EXPECT_EQ(kavrun::get_remaining_audio_bytes(), c.bytes);
    }
    kavrun::set_audio_callbacks({});
}

using AudioPacing = OsFixture;

// Three buffers of 800 frames at 32 kHz queued at once: the AI messages follow
// 25 ms apart, the first 25 ms after the first buffer.
TEST_F(AudioPacing, MessagesFollowEachBuffersPlayingTime) {
    in_own_process([this] {
        kavrun::set_audio_callbacks(recording_audio());
        kavrun::init_audio();
        // The schedule starts when the thread does; a first buffer that comes
        // later than one buffer's time starts it anew.
        std::this_thread::sleep_for(milliseconds(40));
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 8);
            osSetEventMesg(rdram, OS_EVENT_AI, static_cast<kavrun::PTR>(mesg_queue(0)), 0xA1);
            kavrun::set_audio_frequency(32000);
            // Too short for a sample: nothing at all.
            kavrun::queue_audio_buffer(rdram, static_cast<kavrun::PTR>(scratch(0)), 1);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 3; i++) {
                kavrun::queue_audio_buffer(rdram, static_cast<kavrun::PTR>(0x80500000u), 3200);
            }
            for (int i = 0; i < 3; i++) {
                g.recv_value(mesg_queue(0));
                const auto at = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
                trace.add(std::to_string(at.count()));
            }
            // One sample plays for no time: its message follows at once.
            const auto single = std::chrono::steady_clock::now();
            kavrun::queue_audio_buffer(rdram, static_cast<kavrun::PTR>(0x80500000u), 2);
            g.recv_value(mesg_queue(0));
            const auto at = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - single);
            trace.add(std::to_string(at.count()));
        });
        ASSERT_TRUE(trace.wait_for(4));
        finish();
        // Never early; late only by what a loaded machine adds (the two
        // seconds left are far below the length of a wrongly paced buffer).
        const auto times = trace.entries();
        for (int i = 0; i < 3; i++) {
            const int at = std::stoi(times[i]);
            EXPECT_GE(at, 25 * (i + 1)) << "message " << i;
            EXPECT_LE(at, 25 * (i + 1) + 2000) << "message " << i;
        }
        EXPECT_LT(std::stoi(times[3]), 2000);
        std::lock_guard lock{audio_mutex};
        EXPECT_EQ(queued_counts, (std::vector<std::size_t>{1600u, 1600u, 1600u, 1u}));
    });
}

// A message the test posts after the stop: every AI message sent before it
// has reached the guest once the guest has it and found its queue empty.
constexpr std::uint32_t flush_marker = 0xF1;

TEST_F(AudioPacing, AStopDropsWhatIsQueuedAndLaterBuffersOnlyReachTheHost) {
    in_own_process([this] {
        kavrun::set_audio_callbacks(recording_audio());
        kavrun::init_audio();
        EXPECT_THROW(kavrun::init_audio(), std::logic_error);
        boot_with_idle([](std::uint8_t* rdram, tolvak_context* ctx) {
            Guest g{rdram, ctx};
            g.create_mesg_queue(mesg_queue(0), mesg_ring(0), 8);
            // Five minutes of audio at 1 kHz, still queued at the stop.
            kavrun::set_audio_frequency(1000);
            for (int i = 0; i < 3; i++) {
                kavrun::queue_audio_buffer(rdram, static_cast<kavrun::PTR>(0x80500000u), 400000);
            }
            osSetEventMesg(rdram, OS_EVENT_AI, static_cast<kavrun::PTR>(mesg_queue(0)), 0xA1);
            trace.add("queued");
            while (g.recv_value(mesg_queue(0)) != flush_marker) {
                trace.add("a message arrived");
            }
            // Posts from different host threads may arrive in either order.
            while (g.recv(mesg_queue(0), scratch(0), OS_MESG_NOBLOCK) == 0) {
                trace.add("a message arrived");
            }
            trace.add("flushed");
        });
        ASSERT_TRUE(trace.wait_for(1, std::chrono::seconds(60)));
        const auto start = std::chrono::steady_clock::now();
        kavrun::shutdown_audio();
        // Far below the 100 seconds the first buffer plays for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // Stopped: samples still reach the host, no message is scheduled.
        kavrun::queue_audio_buffer(rdram(), static_cast<kavrun::PTR>(0x80500000u), 8);
        kavrun::enqueue_external_message(static_cast<kavrun::PTR>(mesg_queue(0)),
                                         static_cast<std::int32_t>(flush_marker), false, true);
        ASSERT_TRUE(trace.wait_for(2, std::chrono::seconds(60)));
        finish();
        EXPECT_EQ(trace.entries(), (std::vector<std::string>{"queued", "flushed"}));
        std::lock_guard lock{audio_mutex};
        EXPECT_EQ(queued_counts, (std::vector<std::size_t>{200000u, 200000u, 200000u, 4u}));
    });
}

} // namespace
