// The OS layer's audio timing in save states: its capture and checks, and
// the audio DMA retired at the boundary on the real AI thread.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_harness.hpp"
#include "kavrun/audio.hpp"
#include "kavrun/events.hpp"
#include "kavrun/mesgqueue.hpp"

namespace {

using namespace kavrun_test;
using kavrun::state::AudioState;

TEST(AudioTiming, ValidationAcceptsTheRangesAndRefusesWhatLiesOutside) {
    struct Case {
        const char* label;
        AudioState state;
        bool accepted;
    };
    const Case cases[] = {
        {"the defaults", {}, true},
        {"8,000 Hz", {8'000, 0.5f}, true},
        {"192,000 Hz", {192'000, 0.5f}, true},
        {"7,999 Hz", {7'999, 0.5f}, false},
        {"192,001 Hz", {192'001, 0.5f}, false},
        {"offset 0", {48'000, 0.0f}, true},
        {"offset 8", {48'000, 8.0f}, true},
        {"offset 8.5", {48'000, 8.5f}, false},
        {"negative offset", {48'000, -0.25f}, false},
        {"offset NaN", {48'000, std::numeric_limits<float>::quiet_NaN()}, false},
        {"infinite offset", {48'000, std::numeric_limits<float>::infinity()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error_of([&] { kavrun::state::validate_audio(c.state); }),
                  c.accepted ? "" : "Invalid save-state audio timing");
    }
}

using AudioDma = OsFixture;

// A restored timing is what a capture reads back.
TEST_F(AudioDma, RestoredTimingIsTheLayersOwn) {
    in_own_process(
        [] {
            EXPECT_EQ(kavrun::state::capture_audio(), (AudioState{48'000, 0.5f}));
            kavrun::state::restore_audio({32'000, 2.0f});
            EXPECT_EQ(kavrun::state::capture_audio(), (AudioState{32'000, 2.0f}));
        },
        false);
}

// Retiring waits for every queued buffer's play time; their AI messages are
// then pending, ready for the capture. A buffer that plays longer than a
// second is not waited for.
TEST_F(AudioDma, RetiringWaitsForTheQueuedBuffersAndTheirMessages) {
    in_own_process([this] {
        kavrun::set_main_thread();
        osCreateMesgQueue(rdram(), static_cast<kavrun::PTR>(mesg_queue(0)), static_cast<kavrun::PTR>(mesg_ring(0)), 8);
        osSetEventMesg(rdram(), OS_EVENT_AI, static_cast<kavrun::PTR>(mesg_queue(0)), 'I');
        kavrun::init_audio();
        kavrun::set_audio_frequency(48'000);
        const auto buffer = static_cast<kavrun::PTR>(0x80500000u);
        kavrun::queue_audio_buffer(rdram(), buffer, 4 * 480); // 10 ms
        kavrun::queue_audio_buffer(rdram(), buffer, 4 * 960); // 20 ms
        kavrun::state::retire_audio_dma();
        const auto pending = kavrun::state::capture_external_messages();
        EXPECT_EQ(pending, (std::vector<kavrun::state::ExternalMessageState>(2, {mesg_queue(0), 'I', false, true})));

        kavrun::queue_audio_buffer(rdram(), buffer, 4 * 96'000); // 2 s
        EXPECT_EQ(error_of([] { kavrun::state::retire_audio_dma(); }),
                  "Audio DMA did not retire at the save-state boundary");
    });
}

} // namespace
