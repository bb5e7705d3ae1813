// The SDL audio output with SDL's disk and dummy drivers and a driver that
// cannot open: the samples written, the silent clock, and the device worker's
// reopening on pushed device events, stalls and retries. Each case runs in a
// child process of its own, as SDL's audio subsystem is process-wide. The
// output's clock is the case's own: it stands still unless the case moves it,
// so a slow machine can neither consume silent samples nor make a stall.
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/audio/audio_host.hpp"

#include "audio_test_support.hpp"
#include "host_state.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace {

using jorvo::audio_host::DeviceStatus;
using jorvo::audio_test::FakeClock;
using jorvo::audio_test::in_child;
using jorvo::audio_test::test_volume;
using jorvo::audio_test::wait_until;
using std::chrono::milliseconds;

// Standard error captured into a file that the case can read while the
// output's threads write to it.
class StderrFile {
public:
    StderrFile() {
        std::fflush(stderr);
        saved_ = dup(2);
        std::freopen(path_.c_str(), "w", stderr);
        setvbuf(stderr, nullptr, _IONBF, 0);
    }
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved_, 2);
    }
    std::string text() const { return jorvo_test::read_text(path_); }
    bool wait_for(const std::string& line, milliseconds timeout = milliseconds(3000)) const {
        return wait_until([&] { return text().find(line) != std::string::npos; }, timeout);
    }

private:
    const jorvo_test::TempFolder folder_{"jorvo_audio"};
    const std::filesystem::path path_ = folder_ / "stderr.txt";
    int saved_ = -1;
};

// The reports the output hands to its profile, one line each; the callbacks
// are counted, not listed.
class ProfileLog {
public:
    static void install() { jorvo::audio_host::set_profile(&profile); }
    static std::vector<std::string> lines() {
        std::lock_guard lock{mutex_};
        return lines_;
    }
    static std::uint64_t input_frames() {
        std::lock_guard lock{mutex_};
        return input_frames_;
    }
    // Callbacks begun and ended on stream 1 (any other stream counts as -1).
    static std::pair<std::int64_t, std::int64_t> callbacks() {
        std::lock_guard lock{mutex_};
        return {begun_, ended_};
    }

private:
    static void add(std::string line) {
        std::lock_guard lock{mutex_};
        lines_.push_back(std::move(line));
    }
    static void count(std::int64_t& counter, std::uint64_t stream) {
        std::lock_guard lock{mutex_};
        counter = stream == 1 && counter >= 0 ? counter + 1 : -1;
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;
    static inline std::uint64_t input_frames_ = 0;
    static inline std::int64_t begun_ = 0;
    static inline std::int64_t ended_ = 0;
    static constexpr jorvo::audio_host::Profile profile{
        [](std::uint64_t stream, std::uint32_t rate, std::uint32_t channels) {
            add("start " + std::to_string(stream) + " " + std::to_string(rate) + " " + std::to_string(channels));
        },
        [](std::uint64_t stream) { add("stop " + std::to_string(stream)); },
        [](std::uint64_t stream, jorvo::audio_host::Phase phase) {
            add("phase " + std::to_string(stream) + " " + std::to_string(phase));
        },
        [](std::uint64_t stream, std::uint64_t input, std::uint64_t) {
            std::lock_guard lock{mutex_};
            input_frames_ = stream == 1 ? input_frames_ + input : ~std::uint64_t{0};
        },
        [](std::uint64_t stream, std::uint64_t, std::uint64_t, std::uint64_t) { count(begun_, stream); },
        [](std::uint64_t stream, std::uint64_t, std::uint64_t) { count(ended_, stream); },
        [](const char* name) { add(std::string{"device "} + name); },
    };
};

// One block of guest frames, (first, second) halfword of each word.
std::vector<std::int16_t> guest_block(int frames, int seed) {
    std::vector<std::int16_t> block;
    for (int i = 0; i < frames; i++) {
        block.push_back(static_cast<std::int16_t>(((i * 7 + seed * 131) % 40000) - 20000));
        block.push_back(static_cast<std::int16_t>(15000 - ((i * 3 + seed) % 30000)));
    }
    return block;
}

// What the device must play for a block: left (the guest's second halfword)
// then right, at the volume, full volume being half amplitude.
void expect_played(std::vector<std::int16_t>& expected, const std::vector<std::int16_t>& block, int volume) {
    for (std::size_t i = 0; i < block.size(); i += 2) {
        expected.push_back(static_cast<std::int16_t>(volume * block[i + 1] / 200));
        expected.push_back(static_cast<std::int16_t>(volume * block[i] / 200));
    }
}

// The id SDL gave the open playback device.
SDL_AudioDeviceID open_device() {
    for (SDL_AudioDeviceID id = 1; id < 16; id++) {
        if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) {
            return id;
        }
    }
    return 0;
}

// The blocks are all queued before the device starts playing (they stay
// below its prebuffer until the silent tail), so what it plays does not
// depend on how fast this case queues them.
TEST(AudioOutput, TheDeviceGetsTheGamesSamplesSwappedAndScaledByTheVolume) {
    in_child([] {
        const jorvo_test::TempFolder folder("jorvo_audio");
        const auto file = folder / "device.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        StderrFile log;
        FakeClock::install();
        ProfileLog::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Device);
        const struct {
            double volume;
            int factor;
        } volumes[] = {{50.0, 50}, {150.0, 100}, {37.9, 37}, {-5.0, 0}, {100.0, 100}};
        std::vector<std::int16_t> expected;
        int seed = 1;
        for (const auto& v : volumes) {
            test_volume.store(v.volume);
            auto block = guest_block(150, seed++);
            expect_played(expected, block, v.factor);
            jorvo::audio_host::queue_samples(block.data(), block.size());
        }
        // A block of 3 samples plays as one frame.
        std::int16_t odd[3] = {1000, -1000, 555};
        test_volume.store(50.0);
        jorvo::audio_host::queue_samples(odd, 3);
        expected.push_back(-250);
        expected.push_back(250);
        // 751 frames, less than a 60 Hz frame at 48 kHz: the device still waits.
        ASSERT_EQ(log.text().find("JORVO_AUDIO playback="), std::string::npos) << log.text();

        // 50 ms of silence start it with everything queued.
        std::vector<std::int16_t> tail(2 * 2400, 0);
        jorvo::audio_host::queue_samples(tail.data(), tail.size());
        EXPECT_NE(log.text().find("JORVO_AUDIO playback=started prebuffer_frames=3151\n"), std::string::npos)
            << log.text();
        // At most one 60 Hz frame of the tail left: the blocks have been
        // played, and reach the file before the device closes.
        EXPECT_TRUE(wait_until([] { return jorvo::audio_host::frames_remaining() == 0; }, milliseconds(20000)));
        jorvo::audio_host::shutdown();
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Inactive);

        const jorvo_test::Bytes bytes = jorvo_test::read_bytes(file);
        std::vector<std::int16_t> written(bytes.size() / 2);
        std::memcpy(written.data(), bytes.data(), written.size() * 2);
        // Silence while the device waited for its prebuffer, then the
        // samples without a gap.
        auto first = std::find_if(written.begin(), written.end(), [](std::int16_t s) { return s != 0; });
        ASSERT_NE(first, written.end());
        ASSERT_GE(static_cast<std::size_t>(written.end() - first), expected.size());
        const std::vector<std::int16_t> played(first, first + static_cast<std::ptrdiff_t>(expected.size()));
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected.size(); i++) {
            if (played[i] != expected[i] && mismatches++ < 5) {
                ADD_FAILURE() << "sample " << i << ": played " << played[i] << ", expected " << expected[i];
            }
        }
        const std::string text = log.text();
        EXPECT_NE(text.find("JORVO_AUDIO driver=disk\n"), std::string::npos) << text;
        EXPECT_NE(text.find("JORVO_AUDIO input_frequency=48000 output_frequency=48000 converter=sdl_audio_stream\n"),
                  std::string::npos)
            << text;

        // The profile saw the stream from its start to its stop, every frame
        // queued, and each device callback begun and ended.
        const std::vector<std::string> reported{"start 1 48000 2", "phase 1 0", "device disk", "stop 1"};
        EXPECT_EQ(ProfileLog::lines(), reported);
        EXPECT_EQ(ProfileLog::input_frames(), 3151u);
        const auto [begun, ended] = ProfileLog::callbacks();
        EXPECT_GT(begun, 0);
        EXPECT_EQ(begun, ended);
    });
}

TEST(AudioOutput, WithoutADeviceTheSilentClockConsumesTheSamplesInRealTime) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        StderrFile log;
        FakeClock::install();
        ProfileLog::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Unavailable);
        const std::vector<std::string> reported{"start 1 48000 2", "phase 1 0", "device unavailable_silent_clock"};
        EXPECT_EQ(ProfileLog::lines(), reported);
        EXPECT_TRUE(log.wait_for("Hardware audio unavailable ("));
        EXPECT_NE(log.text().find("); retrying with silent output\n"), std::string::npos);

        // Half a second at 32 kHz, reported back at the game's rate less one
        // 60 Hz frame of the game's rate (534 frames); the converter may
        // still hold a few of them.
        jorvo::audio_host::set_frequency(32000);
        auto block = guest_block(16000, 3);
        jorvo::audio_host::queue_samples(block.data(), block.size());
        const std::size_t at_once = jorvo::audio_host::frames_remaining();
        EXPECT_LE(at_once, 16000u - 534u);
        EXPECT_GE(at_once, 16000u - 534u - 640u);
        // A quarter of a second consumes 12,000 frames at 48 kHz: 8,000 of
        // the game's.
        FakeClock::set(milliseconds(250));
        EXPECT_EQ(jorvo::audio_host::frames_remaining(), at_once - 8000u);
        FakeClock::set(milliseconds(1000));
        EXPECT_EQ(jorvo::audio_host::frames_remaining(), 0u);
        EXPECT_NE(log.text().find("input_frequency=32000 output_frequency=48000"), std::string::npos);
        jorvo::audio_host::shutdown();
    });
}

void push_device_event(Uint32 type, SDL_AudioDeviceID which, Uint8 capture = 0) {
    SDL_Event event{};
    event.type = type;
    event.adevice.type = type;
    event.adevice.which = which;
    event.adevice.iscapture = capture;
    SDL_PushEvent(&event);
}

TEST(AudioDevice, ALostDeviceIsReopenedAndOthersEventsAreIgnored) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        StderrFile log;
        FakeClock::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        ASSERT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Device);
        const SDL_AudioDeviceID id = open_device();
        ASSERT_NE(id, 0u);

        // Events that do not concern the open device change nothing.
        push_device_event(SDL_AUDIODEVICEREMOVED, id + 7);
        push_device_event(SDL_AUDIODEVICEREMOVED, id, 1);
        push_device_event(SDL_AUDIODEVICEADDED, 0);
        ASSERT_TRUE(FakeClock::wait_for_a_whole_pass());
        EXPECT_EQ(log.text().find("JORVO_RESUME"), std::string::npos) << log.text();

        push_device_event(SDL_AUDIODEVICEREMOVED, id);
        EXPECT_TRUE(log.wait_for("JORVO_RESUME audio=reopened output_frequency=48000\n", milliseconds(20000)));
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Device);
        jorvo::audio_host::shutdown();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    });
}

// The clock stands still, so the two-second retry cannot be what reopens.
TEST(AudioDevice, AnAddedDeviceEndsTheSilentClock) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        StderrFile log;
        FakeClock::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        ASSERT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Unavailable);
        // Samples buffered meanwhile stay in the ring for the new device.
        auto block = guest_block(4800, 5);
        jorvo::audio_host::queue_samples(block.data(), block.size());

        setenv("SDL_AUDIODRIVER", "dummy", 1);
        push_device_event(SDL_AUDIODEVICEADDED, 0);
        EXPECT_TRUE(log.wait_for("JORVO_RESUME audio=reopened output_frequency=48000\n", milliseconds(20000)));
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Device);
        EXPECT_TRUE(wait_until([] { return jorvo::audio_host::frames_remaining() == 0; }, milliseconds(20000)));
        jorvo::audio_host::shutdown();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    });
}

// A device whose callbacks stop (here: held by its lock) is left alone while
// the stop lasts less than half a second, and reopened after.
TEST(AudioDevice, ADeviceThatStopsCallingBackIsReopenedAfterHalfASecond) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        StderrFile log;
        FakeClock::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        auto block = guest_block(2400, 9);
        jorvo::audio_host::queue_samples(block.data(), block.size());
        ASSERT_NE(log.text().find("JORVO_AUDIO playback=started"), std::string::npos) << log.text();
        const SDL_AudioDeviceID id = open_device();
        ASSERT_NE(id, 0u);

        // The last callback the worker saw came at the clock's start or, if
        // it had not looked since the lock, comes now at 400 ms.
        SDL_LockAudioDevice(id);
        FakeClock::set(milliseconds(400));
        EXPECT_TRUE(FakeClock::wait_for_a_whole_pass()) << log.text();
        EXPECT_EQ(log.text().find("JORVO_RESUME"), std::string::npos) << log.text();

        // More than half a second after either: the next pass finds the
        // stall and reopens the device once the lock is let go.
        const std::uint64_t reads = FakeClock::set(milliseconds(1000));
        EXPECT_TRUE(FakeClock::wait_for_reads(1, reads));
        SDL_UnlockAudioDevice(id);
        EXPECT_TRUE(log.wait_for("JORVO_RESUME audio=reopened output_frequency=48000\n", milliseconds(20000)));
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Device);
        jorvo::audio_host::shutdown();
    });
}

// Without a driver the output runs on its silent clock and says so once;
// the retries that fail after it (timed in the next case) add nothing.
TEST(AudioDevice, WithoutADriverTheOutputRunsSilentAndSaysSoOnce) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        StderrFile log;
        FakeClock::install();
        ASSERT_TRUE(jorvo::audio_host::initialize());
        const std::string said = log.text();
        EXPECT_TRUE(said.starts_with("Hardware audio unavailable (")) << said;
        EXPECT_TRUE(said.ends_with("); retrying with silent output\n")) << said;
        for (const milliseconds at : {milliseconds(2'000), milliseconds(6'000), milliseconds(14'000)}) {
            FakeClock::set(at);
            EXPECT_TRUE(FakeClock::wait_for_a_whole_pass());
        }
        EXPECT_EQ(log.text(), said);
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Unavailable);
        jorvo::audio_host::shutdown();
    });
}

// An opener that fails a set number of times, then opens SDL's device; it
// notes the output's clock at each attempt.
struct FlakyOpener {
    static inline std::mutex mutex;
    static inline int failures_left = 0;
    static inline int failed = 0;
    static inline std::vector<milliseconds> attempts;

    static SDL_AudioDeviceID open(const SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
        std::lock_guard lock{mutex};
        attempts.push_back(std::chrono::duration_cast<milliseconds>(FakeClock::now() - FakeClock::start));
        if (failures_left > 0) {
            failures_left--;
            SDL_SetError("Fake device failure %d", ++failed);
            return 0;
        }
        return SDL_OpenAudioDevice(nullptr, 0, desired, obtained, 0);
    }
    static std::size_t count() {
        std::lock_guard lock{mutex};
        return attempts.size();
    }
};

// With no device to open, the worker retries after 2, 4, 8, 16, 32 and then
// every 60 seconds, and says so once, not at every retry; the device that
// opens at last is found at the next retry, and losing it again is told
// once, with the retries starting over at two seconds.
TEST(AudioDevice, RetriesBackOffToAMinuteAndAFailureIsLoggedOncePerChange) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        StderrFile log;
        FakeClock::install();
        FlakyOpener::failures_left = 7;
        jorvo::audio_host::detail::set_device_opener(&FlakyOpener::open);
        ASSERT_TRUE(jorvo::audio_host::initialize());
        EXPECT_EQ(jorvo::audio_host::device_status(), DeviceStatus::Unavailable);

        // When each retry comes (the clock stands still between them).
        const milliseconds retries[] = {milliseconds(2'000),  milliseconds(6'000),  milliseconds(14'000),
                                        milliseconds(30'000), milliseconds(62'000), milliseconds(122'000),
                                        milliseconds(182'000)};
        for (const milliseconds at : retries) {
            SCOPED_TRACE(at.count());
            const std::size_t before = FlakyOpener::count();
            FakeClock::set(at - milliseconds(1));
            EXPECT_TRUE(FakeClock::wait_for_a_whole_pass());
            EXPECT_EQ(FlakyOpener::count(), before) << "not yet";
            FakeClock::set(at);
            EXPECT_TRUE(jorvo::audio_test::wait_until([&] { return FlakyOpener::count() == before + 1; },
                                                      milliseconds(20'000)));
        }
        std::vector<milliseconds> expected{milliseconds(0)};
        expected.insert(expected.end(), std::begin(retries), std::end(retries));
        EXPECT_EQ(FlakyOpener::attempts, expected);
        EXPECT_TRUE(jorvo::audio_test::wait_until(
            [] { return jorvo::audio_host::device_status() == DeviceStatus::Device; }, milliseconds(20'000)));
        EXPECT_TRUE(log.wait_for("JORVO_RESUME audio=reopened output_frequency=48000\n", milliseconds(20'000)));
        EXPECT_EQ(log.text(), "Hardware audio unavailable (Fake device failure 1); retrying with silent output\n"
                              "JORVO_AUDIO driver=dummy\n"
                              "JORVO_RESUME audio=reopened output_frequency=48000\n");

        // The device is lost and cannot be opened again: one line, and the
        // next retry two seconds later.
        {
            std::lock_guard lock{FlakyOpener::mutex};
            FlakyOpener::failures_left = 2;
        }
        FakeClock::set(milliseconds(200'000));
        EXPECT_FALSE(jorvo::audio_host::recover_after_resume());
        FakeClock::set(milliseconds(202'000));
        EXPECT_TRUE(jorvo::audio_test::wait_until([] { return FlakyOpener::count() == 10; }, milliseconds(20'000)));
        FakeClock::set(milliseconds(206'000));
        EXPECT_TRUE(jorvo::audio_test::wait_until(
            [] { return jorvo::audio_host::device_status() == DeviceStatus::Device; }, milliseconds(20'000)));
        const std::string whole = "Hardware audio unavailable (Fake device failure 1); retrying with silent output\n"
                                  "JORVO_AUDIO driver=dummy\n"
                                  "JORVO_RESUME audio=reopened output_frequency=48000\n"
                                  "JORVO_RESUME audio=reopen_failed error=Fake device failure 8\n"
                                  "JORVO_AUDIO driver=dummy\n"
                                  "JORVO_RESUME audio=reopened output_frequency=48000\n";
        EXPECT_TRUE(jorvo::audio_test::wait_until([&] { return log.text() == whole; }, milliseconds(20'000)))
            << log.text();
        jorvo::audio_host::shutdown();
        jorvo::audio_host::detail::set_device_opener(nullptr);
    });
}

// An opener whose attempts take three seconds of the output's clock before
// they fail.
struct SlowFailingOpener {
    static inline std::mutex mutex;
    static inline std::vector<milliseconds> attempts;

    static SDL_AudioDeviceID open(const SDL_AudioSpec*, SDL_AudioSpec*) {
        std::lock_guard lock{mutex};
        const auto began = std::chrono::duration_cast<milliseconds>(FakeClock::now() - FakeClock::start);
        attempts.push_back(began);
        FakeClock::set(began + milliseconds(3'000));
        SDL_SetError("Slow device failure");
        return 0;
    }
    static std::size_t count() {
        std::lock_guard lock{mutex};
        return attempts.size();
    }
};

// Retries are timed from when each attempt began: an attempt that takes
// long to fail does not push the next one back by its own length.
TEST(AudioDevice, ASlowFailedAttemptDoesNotPushTheNextRetryBack) {
    in_child([] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        StderrFile log;
        FakeClock::install();
        jorvo::audio_host::detail::set_device_opener(&SlowFailingOpener::open);
        ASSERT_TRUE(jorvo::audio_host::initialize());
        // The first attempt began at 0 and ended at 3 s, past the first
        // retry's time (2 s): the retry comes at once.
        ASSERT_TRUE(
            jorvo::audio_test::wait_until([] { return SlowFailingOpener::count() == 2; }, milliseconds(20'000)));
        // Then 4 and 8 seconds after the attempts began.
        for (const milliseconds at : {milliseconds(7'000), milliseconds(15'000)}) {
            SCOPED_TRACE(at.count());
            const std::size_t before = SlowFailingOpener::count();
            FakeClock::set(at - milliseconds(1));
            EXPECT_TRUE(FakeClock::wait_for_a_whole_pass());
            EXPECT_EQ(SlowFailingOpener::count(), before) << "not yet";
            FakeClock::set(at);
            ASSERT_TRUE(jorvo::audio_test::wait_until([&] { return SlowFailingOpener::count() == before + 1; },
                                                      milliseconds(20'000)));
        }
        {
            std::lock_guard lock{SlowFailingOpener::mutex};
            EXPECT_EQ(SlowFailingOpener::attempts,
                      (std::vector<milliseconds>{milliseconds(0), milliseconds(3'000), milliseconds(7'000),
                                                 milliseconds(15'000)}));
        }
        jorvo::audio_host::shutdown();
        jorvo::audio_host::detail::set_device_opener(nullptr);
    });
}

} // namespace
