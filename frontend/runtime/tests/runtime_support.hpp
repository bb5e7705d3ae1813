// The UI runtime without a renderer: the hooks' bodies run with no render
// interface and a target that draws nothing, the session's game state and
// the steady clock are the test's, and SDL events are real ones queued
// through queue_event.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "uiengine/element.hpp"
#include "uiengine/event.hpp"

namespace tolvakui::test {

// The session's answers and the clock, set by the tests.
struct World {
    bool game_active = false;
    bool game_started = false;
    std::int64_t now_ns = 1'000'000'000;
    int quits = 0; // calls of the session's quit
};
World& world();

// A frame of a fixed size that draws nothing.
class NullTarget final : public UiRenderTarget {
public:
    NullTarget(int width, int height) : width_(width), height_(height) {}
    int get_width() const override { return width_; }
    int get_height() const override { return height_; }
    void start(int, int) override { starts++; }
    void end() override {}
    int starts = 0;

private:
    int width_, height_;
};

// Records the key identifiers of the keydown events that reach a document
// (in the capture phase, so no element can stop them first).
class KeyRecorder final : public uiengine::EventListener {
public:
    void ProcessEvent(uiengine::Event& event) override { keys.push_back(event.GetParameter<int>("key_identifier", 0)); }
    std::vector<int> keys;
};

// The UI runtime built by its init hook around every test, with the
// launcher shown by a first frame. The settings files are read before the
// first test of the program (with no tabs unless the program declared
// some); the settings modal is built anew for each test.
class UiRuntime : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One UI frame after advancing the clock.
    void frame(std::int64_t advance_ns = 16'666'667);
    // A real click of the left button at the middle of the element, then a
    // frame.
    void click(const Element* e);
    // A new input-capturing context with the given markup, shown on top,
    // whose document's keydowns go to `recorder`.
    ContextId show_test_context(const std::string& rml = {});
    // Lines of the UI tree dump that contain every one of the pieces.
    std::vector<std::string> dump_lines_with(const std::vector<std::string>& pieces);

    NullTarget target{1920, 1080};
    KeyRecorder recorder;
};

// Real SDL events, as input's event filter queues them.
SDL_Event key_down(SDL_Keycode key, bool repeat = false);
SDL_Event key_up(SDL_Keycode key);
SDL_Event button_down(SDL_GameControllerButton button, SDL_JoystickID which = 7);
SDL_Event button_up(SDL_GameControllerButton button, SDL_JoystickID which = 7);
SDL_Event axis(SDL_GameControllerAxis axis, float value, SDL_JoystickID which = 7);
SDL_Event mouse_motion(int x, int y);
SDL_Event mouse_button_down(int x, int y);
SDL_Event mouse_button_up(int x, int y);

} // namespace tolvakui::test
