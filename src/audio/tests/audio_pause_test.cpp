// The audio pause of a save state on the real output: section 6 as this
// test writes it by hand, captured and installed on SDL's dummy driver or
// on the silent clock, the checks a saved section must pass, and the
// pause's refusals. Each case runs in a process of its own (SDL's audio
// subsystem is process-wide).
#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.hpp"
#include "host_state.hpp"
#include "jorvo/audio/audio_host.hpp"
#include "jorvo/audio/audio_pause.hpp"
#include "kavrun/audio.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace {

using jorvo::audio_test::FakeClock;
using jorvo::audio_test::in_child;
using jorvo::audio_test::wait_until;
using jorvo::state::AudioPause;
using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using std::chrono::milliseconds;
namespace host = jorvo::audio_host::detail;

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Section 6 written from its table: little-endian words, PCM blocks as a
// count and 16-bit samples, then the data memory.
struct Section {
    std::uint32_t schema = 1;
    std::uint32_t sample_rate = 48'000;
    float buffer_offset = 0.5f;
    std::uint32_t input_rate = 48'000;
    std::uint32_t output_rate = 48'000;
    Samples history;
    Samples staging;
    Samples output;
    Bytes dmem = Bytes(4096, 0);
    Bytes extra;

    Bytes bytes() const {
        Bytes b;
        const auto word = [&](std::uint32_t v) {
            for (int i = 0; i < 4; i++) {
                b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        };
        const auto block = [&](const Samples& s) {
            word(static_cast<std::uint32_t>(s.size()));
            for (const std::int16_t v : s) {
                b.push_back(static_cast<std::uint8_t>(v));
                b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
            }
        };
        word(schema);
        word(sample_rate);
        std::uint32_t bits;
        std::memcpy(&bits, &buffer_offset, 4);
        word(bits);
        word(input_rate);
        word(output_rate);
        block(history);
        block(staging);
        block(output);
        b.insert(b.end(), dmem.begin(), dmem.end());
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
};

// The output as the program runs it: the OS layer's audio callbacks on the
// host, started with SDL's dummy driver or without a device (silent clock,
// standing still).
void start_output(const char* driver, std::uint32_t game_rate) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    FakeClock::install();
    ASSERT_TRUE(jorvo::audio_host::initialize());
    kavrun::set_audio_callbacks(
        {jorvo::audio_host::queue_samples, jorvo::audio_host::frames_remaining, jorvo::audio_host::set_frequency});
    kavrun::set_audio_frequency(game_rate);
}

// Guest frames whose left channel (after the output's swap and halving)
// counts up from `first`.
Samples counting_frames(std::uint32_t first, std::uint32_t frames) {
    Samples guest;
    for (std::uint32_t k = first; k < first + frames; k++) {
        const auto v = static_cast<std::int16_t>(2 * (k % 16'000));
        guest.push_back(static_cast<std::int16_t>(-v));
        guest.push_back(v);
    }
    return guest;
}

void queue(Samples guest) { jorvo::audio_host::queue_samples(guest.data(), guest.size()); }

Bytes dmem_bytes() { return Bytes(dmem, dmem + 4096); }

// Captured, the section holds the layer's timing, the converter's rates and
// state, the unread output and the data memory; installed into an output
// that has moved on, it brings back exactly what was captured.
TEST(AudioPause, ARestoreInstallsExactlyWhatTheCaptureSaw) {
    in_child([] {
        start_output("no-such-driver", 32'000);
        kavrun::state::restore_audio({32'000, 1.5f});
        queue(counting_frames(0, 3'000));
        for (int i = 0; i < 4096; i++) {
            dmem[i] = static_cast<std::uint8_t>(i * 7);
        }
        Bytes saved;
        {
            AudioPause pause;
            saved = pause.capture();
        }
        ASSERT_GE(saved.size(), 20u + 12 + 4096);
        Section expected;
        expected.sample_rate = 32'000;
        expected.buffer_offset = 1.5f;
        expected.input_rate = 32'000;
        expected.output_rate = 48'000;
        expected.dmem = dmem_bytes();
        // The header and the data memory as the table has them.
        const Bytes header = expected.bytes();
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 20), Bytes(header.begin(), header.begin() + 20));
        EXPECT_EQ(Bytes(saved.end() - 4096, saved.end()), expected.dmem);

        // The output moves on: more samples, another offset, other memory.
        queue(counting_frames(3'000, 500));
        kavrun::state::restore_audio({32'000, 0.25f});
        std::memset(dmem, 0xEE, 4096);
        {
            AudioPause pause;
            EXPECT_NE(pause.capture(), saved);
            pause.prepare(saved);
            pause.commit();
            EXPECT_EQ(pause.capture(), saved);
        }
        EXPECT_EQ(kavrun::state::capture_audio(), (kavrun::state::AudioState{32'000, 1.5f}));
        EXPECT_EQ(dmem_bytes(), expected.dmem);
        jorvo::audio_host::shutdown();
    });
}

// Unread samples that wrap around the end of the ring are saved oldest
// first and, after a restore, lie from the ring's start in the same order.
TEST(AudioPause, AQueueThatWrapsAroundTheRingIsSavedOldestFirst) {
    in_child([] {
        start_output("no-such-driver", 48'000);
        queue(counting_frames(0, 75'000));
        // 1.5 s of the silent clock consume 72,000 frames.
        FakeClock::set(milliseconds(1'500));
        jorvo::audio_host::frames_remaining();
        queue(counting_frames(75'000, 53'000));
        ASSERT_GT(host::output.write_position.load() % jorvo::audio::ring_samples,
                  0u); // the unread part wraps
        ASSERT_LT(host::output.write_position.load() % jorvo::audio::ring_samples,
                  host::output.read_position.load() % jorvo::audio::ring_samples);
        AudioPause pause;
        const Bytes saved = pause.capture();
        // The output block: after the two rates and the two empty blocks.
        const std::size_t at = 20 + 4 + 4;
        std::uint32_t count;
        std::memcpy(&count, saved.data() + at, 4);
        ASSERT_EQ(count, 2u * 56'000);
        for (std::uint32_t f = 0; f < 56'000; f++) {
            std::int16_t left;
            std::memcpy(&left, saved.data() + at + 4 + 4 * f, 2);
            if (left != static_cast<std::int16_t>((72'000 + f) % 16'000)) {
                FAIL() << "frame " << f << " holds " << left;
            }
        }
        pause.prepare(saved);
        pause.commit();
        EXPECT_EQ(host::output.read_position.load(), 0u);
        EXPECT_EQ(host::output.write_position.load(), 2u * 56'000);
        EXPECT_EQ(host::output.samples[0], static_cast<std::int16_t>(72'000 % 16'000));
        EXPECT_EQ(pause.capture(), saved);
    });
}

// After a restore the device plays at once when the restored queue reaches
// the prebuffer, and waits for more samples otherwise.
TEST(AudioPause, PlaybackAfterARestoreWaitsForThePrebuffer) {
    in_child([] {
        start_output("dummy", 48'000);
        const SDL_AudioDeviceID device = host::device.load();
        ASSERT_NE(device, 0u);
        const std::uint64_t target = host::prebuffer_target_frames;
        ASSERT_GT(target, 0u);
        for (const std::uint64_t frames : {target - 1, target}) {
            SCOPED_TRACE(std::to_string(frames) + " frames restored");
            Section section;
            section.output = Samples(2 * frames, 100);
            {
                AudioPause pause;
                pause.prepare(section.bytes());
                pause.commit();
            }
            EXPECT_EQ(host::playback_started, frames >= target);
            EXPECT_EQ(SDL_GetAudioDeviceStatus(device), frames >= target ? SDL_AUDIO_PLAYING : SDL_AUDIO_PAUSED);
        }
        jorvo::audio_host::shutdown();
    });
}

// Only SDL's default resampler is rebuilt by a saved history.
TEST(AudioPause, CaptureNeedsSdlsDefaultResampler) {
    in_child([] {
        start_output("no-such-driver", 32'000);
        const char* refused = "Save states require SDL's default resampler; remove SDL_AUDIO_RESAMPLING_MODE override";
        struct Case {
            const char* value; // null: unset
            bool accepted;
        };
        const Case cases[] = {{nullptr, true}, {"", true},      {"0", true},    {"default", true},
                              {"1", false},    {"best", false}, {"fast", false}};
        AudioPause pause;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
            if (c.value != nullptr) {
                SDL_SetHint(SDL_HINT_AUDIO_RESAMPLING_MODE, c.value);
            } else {
                SDL_ResetHint(SDL_HINT_AUDIO_RESAMPLING_MODE);
            }
            EXPECT_EQ(error_of([&] { pause.capture(); }), c.accepted ? "" : refused);
        }
        // SDL reads the hint from the environment too.
        SDL_ResetHint(SDL_HINT_AUDIO_RESAMPLING_MODE);
        setenv("SDL_AUDIO_RESAMPLING_MODE", "best", 1);
        EXPECT_EQ(error_of([&] { pause.capture(); }), refused);
    });
}

// A state saved for another device rate is refused, and the audio goes on
// playing as it was.
TEST(AudioPause, AStateForAnotherDeviceRateIsRefusedAndTheAudioPlaysOn) {
    in_child([] {
        start_output("dummy", 48'000);
        queue(counting_frames(0, 4'000));
        const SDL_AudioDeviceID device = host::device.load();
        ASSERT_TRUE(
            wait_until([&] { return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING; }, milliseconds(5000)));
        Section other;
        other.sample_rate = other.input_rate = other.output_rate = 44'100;
        {
            AudioPause pause;
            const Bytes before = pause.capture();
            EXPECT_EQ(error_of([&] { pause.prepare(other.bytes()); }), "Incompatible save-state audio output format");
            EXPECT_EQ(pause.capture(), before);
        }
        EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PLAYING);
        jorvo::audio_host::shutdown();
    });
}

// Every check of a saved section, in the order the reader meets them.
TEST(AudioPause, PrepareRefusesEachFaultWithItsText) {
    in_child([] {
        start_output("no-such-driver", 48'000);
        const Samples p_up(1'024, 3); // the padding from 32,000 Hz up to 48,000 Hz
        const auto up = [&] {
            Section s;
            s.sample_rate = s.input_rate = 32'000;
            s.history = p_up;
            return s;
        };
        struct Case {
            const char* label;
            Bytes payload;
            const char* error; // empty: accepted
        };
        const auto with = [](std::function<void(Section&)> change, Section s = {}) {
            change(s);
            return s.bytes();
        };
        const Bytes good = Section{}.bytes();
        const std::vector<Case> cases = {
            {"equal rates, nothing pending", good, ""},
            {"upsampling with a history of the padding and some staging",
             with([](Section& s) { s.staging = Samples(1'022, 4); }, up()), ""},
            {"a history of twice the padding", with([&](Section& s) { s.history = Samples(2'048, 5); }, up()), ""},
            {"offset 8", with([](Section& s) { s.buffer_offset = 8.0f; }), ""},
            {"three bytes", Bytes(good.begin(), good.begin() + 3), "Truncated save-state section"},
            {"schema 2", with([](Section& s) { s.schema = 2; }), "Unsupported audio save-state schema"},
            {"cut in the rates", Bytes(good.begin(), good.begin() + 18), "Truncated save-state section"},
            {"game rate 7,999", with([](Section& s) { s.sample_rate = s.input_rate = 7'999; }),
             "Invalid save-state audio timing"},
            {"offset 8.5", with([](Section& s) { s.buffer_offset = 8.5f; }), "Invalid save-state audio timing"},
            {"negative offset", with([](Section& s) { s.buffer_offset = -0.5f; }), "Invalid save-state audio timing"},
            {"offset NaN", with([](Section& s) { s.buffer_offset = std::numeric_limits<float>::quiet_NaN(); }),
             "Invalid save-state audio timing"},
            {"converter input 200,000 Hz", with([](Section& s) { s.input_rate = 200'000; }),
             "Unsupported save-state audio sample rate"},
            {"converter output 7,000 Hz", with([](Section& s) { s.output_rate = 7'000; }),
             "Unsupported save-state audio sample rate"},
            {"converter input other than the game's", with([](Section& s) { s.input_rate = 32'000; }),
             "Incompatible save-state audio output format"},
            {"another device rate", with([](Section& s) { s.sample_rate = s.input_rate = s.output_rate = 44'100; }),
             "Incompatible save-state audio output format"},
            {"a history of 3 samples", with([](Section& s) { s.history = Samples(3, 1); }, up()),
             "Invalid saved PCM length"},
            {"a history above 49,152 samples", with([](Section& s) { s.history = Samples(49'154, 1); }, up()),
             "Invalid saved PCM length"},
            {"a staging above 24,576 samples", with([](Section& s) { s.staging = Samples(24'578, 1); }, up()),
             "Invalid saved PCM length"},
            {"an odd output", with([](Section& s) { s.output = Samples(5, 1); }), "Invalid saved PCM length"},
            {"an output above 192,000 samples", with([](Section& s) { s.output = Samples(192'002, 1); }),
             "Invalid saved PCM length"},
            {"a block cut short", Bytes(good.begin(), good.begin() + 26), "Truncated save-state section"},
            {"a staging as long as the padding", with([&](Section& s) { s.staging = p_up; }, up()),
             "Invalid save-state resampler padding"},
            {"a history shorter than the padding", with([](Section& s) { s.history = Samples(1'022, 1); }, up()),
             "Invalid save-state resampler padding"},
            {"a history above twice the padding", with([](Section& s) { s.history = Samples(2'050, 1); }, up()),
             "Invalid save-state resampler padding"},
            {"staging without padding", with([](Section& s) { s.staging = Samples(2, 1); }),
             "Invalid save-state resampler padding"},
            {"data memory cut short", Bytes(good.begin(), good.end() - 1), "Truncated save-state section"},
            {"four bytes after the data memory", with([](Section& s) { s.extra = Bytes(4, 0); }),
             "Trailing save-state section data"},
        };
        AudioPause pause;
        const Bytes live = pause.capture();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(error_of([&] { pause.prepare(c.payload); }), c.error);
        }
        EXPECT_EQ(pause.capture(), live) << "a prepare changed the output";
    });
}

// One pause at a time; without an output none, and the refusal leaves
// nothing behind.
TEST(AudioPause, PausesRefuseToNestAndNeedAnOutput) {
    in_child([] {
        EXPECT_EQ(error_of([] { AudioPause pause; }), "Audio output is unavailable for saving state");
        EXPECT_EQ(error_of([] { AudioPause pause; }), "Audio output is unavailable for saving state");
        start_output("no-such-driver", 48'000);
        AudioPause pause;
        EXPECT_EQ(error_of([] { AudioPause second; }), "Audio save-state transaction already active");
        EXPECT_EQ(error_of([&] { pause.capture(); }), "");
        // The layer and the converter must agree on the game's rate.
        kavrun::state::restore_audio({44'100, 0.5f});
        EXPECT_EQ(error_of([&] { pause.capture(); }), "Audio owners disagree at save-state boundary");
    });
}

// Commit without a prepare, and a second commit, end the program.
void commit_in_output(bool prepare, int commits) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    if (!jorvo::audio_host::initialize()) {
        std::_Exit(3);
    }
    AudioPause pause;
    if (prepare) {
        pause.prepare(Section{}.bytes());
    }
    for (int i = 0; i < commits; i++) {
        pause.commit();
    }
    std::_Exit(0);
}

TEST(AudioPauseDeathTest, CommitWithoutPrepareOrTwiceEndsTheProgram) {
    EXPECT_EXIT(commit_in_output(false, 1), ::testing::ExitedWithCode(1), "committed");
    EXPECT_EXIT(commit_in_output(true, 2), ::testing::ExitedWithCode(1), "committed");
    EXPECT_EXIT(commit_in_output(true, 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
