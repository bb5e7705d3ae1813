// Test doubles around the live input: a UI that records what the input hands
// it, the runtime's session with a switch for "game started", clocks the test
// moves, and SDL virtual game controllers (real SDL devices) that record the
// rumble they are sent. SDL itself is never faked: tests run it with the
// dummy video driver (or a real X server) and drive it with pushed events and
// virtual devices.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tolvakinput/input_settings.hpp"

namespace tolvakinput::testing {

// SDL with video (the driver the environment names, dummy by default),
// joysticks, haptics and game controllers, for the life of the object.
class SdlSession {
public:
    SdlSession();
    ~SdlSession();
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
};

// The UI services record, recording what it is handed and told. One may exist
// at a time; it installs itself and removes itself (leaving "no UI") when it
// goes.
class RecordingUi {
public:
    RecordingUi();
    ~RecordingUi();
    RecordingUi(const RecordingUi&) = delete;
    RecordingUi& operator=(const RecordingUi&) = delete;

    // Answers.
    std::atomic<bool> capturing_input{false};
    std::atomic<bool> capturing_mouse{false};
    std::atomic<bool> cursor_visible{true};
    std::atomic<bool> ui_built{true};
    // The settings it installs with itself: the absent ones but a
    // rumble-strength option at full strength. Tests change them with
    // set_input_settings.
    static InputSettings settings();

    // Events queued for the UI, in order.
    std::vector<SDL_Event> events() const;
    // Only those of one type.
    std::vector<SDL_Event> events_of(Uint32 type) const;
    void clear_events();
    // The notices received ("quit_requested", "fullscreen_toggle_requested",
    // "game_started", ...), in order.
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    void clear_calls();
    std::vector<std::vector<std::filesystem::path>> drops() const;
    void clear_drops();

private:
    friend struct RecordingUiAccess;
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<SDL_Event> events_;
    std::vector<std::string> calls_;
    std::vector<std::vector<std::filesystem::path>> drops_;
};

// The runtime's session services: quit is counted, "game started" is a
// switch. Installed for the process on first use.
class FakeSession {
public:
    static void install();
    static void set_game_started(bool started);
    static int quits();
};

// The input's clocks, moved by the test. Installed while the object lives.
class FakeClocks {
public:
    FakeClocks();
    ~FakeClocks();
    FakeClocks(const FakeClocks&) = delete;
    FakeClocks& operator=(const FakeClocks&) = delete;
    void set_steady_ms(std::int64_t ms);
    void set_sdl_ticks_ms(std::uint64_t ms);
    void advance(std::chrono::nanoseconds step);
};

// One SDL virtual game controller: 21 buttons, six axes, rumble recorded.
class VirtualController {
public:
    struct Options {
        Uint16 vendor = 0x045E;
        Uint16 product = 0x028E;
        int buttons = 21;
        bool rumble = true;
        const char* name = "JORVO test pad";
    };
    VirtualController();
    explicit VirtualController(const Options& options);
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    // Plugs the device in (again); SDL reports it as added at the next pump.
    void attach();
    // Unplugs it; SDL reports it as removed at the next pump.
    void detach();
    bool attached() const { return device_index_ >= 0; }
    int device_index() const;
    SDL_JoystickID instance_id() const;
    // The new values reach SDL's controller state at the next joystick update
    // (a pump or SDL_JoystickUpdate).
    void set_axis(int axis, Sint16 value);
    void set_button(int button, bool down);
    // The value the next rumble callback returns (0 success, -1 failure).
    void set_rumble_result(int result);
    // (low, high) amplitudes of every rumble callback, in order.
    std::vector<std::pair<Uint16, Uint16>> rumbles() const;
    void clear_rumbles();

private:
    static int SDLCALL on_rumble(void* userdata, Uint16 low, Uint16 high);
    Options options_;
    int device_index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    std::atomic<int> rumble_result_{0};
    mutable std::mutex mutex_;
    std::vector<std::pair<Uint16, Uint16>> rumbles_;
};

// A test of the live input: SDL with the dummy (or the environment's) video
// driver, the recording UI, the fake session and clocks, single-player mode
// with the whole player range, no assignment and no scan, and an empty event
// queue; the controllers are closed and SDL shut down afterwards.
class LiveInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeSession::install(); }
    void SetUp() override;
    void TearDown() override;

    RecordingUi ui_;
    FakeClocks clocks_;
    std::unique_ptr<SdlSession> sdl_;
};

// Pushes a copy of the event onto SDL's queue.
void push_event(const SDL_Event& event);
// Runs the pump until SDL's queue is empty (one pump suffices unless SDL adds
// events while pumping).
void pump();

} // namespace tolvakinput::testing
