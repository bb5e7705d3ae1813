// The widget tests' fixture: the element fixture with the UI clock set by
// the test, frames, and real clicks at an element.
#pragma once

#include <atomic>
#include <chrono>

#include "elements_test_support.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "uiengine/font.hpp"
#include "uiengine/input.hpp"

namespace tolvakui::test {

inline std::atomic<std::int64_t> clock_us{0};
inline std::chrono::nanoseconds test_clock() { return std::chrono::microseconds(clock_us.load()); }

class WidgetContext : public ElementContext {
public:
    static void SetUpTestSuite() {
        // Texts take room: the labels can be pointed at.
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false);
    }
    void SetUp() override {
        ElementContext::SetUp();
        root()->set_font_family("Lato");
        detail::set_clock(test_clock);
        clock_us = 0;
    }
    void TearDown() override {
        detail::set_clock(nullptr);
        ElementContext::TearDown();
    }
    void set_clock_ms(std::int64_t ms) { clock_us = ms * 1000; }
    // One frame: the context's updates, then the engine's.
    void frame() {
        context.process_updates();
        engine->Update();
    }
    static const uiengine::ComputedValues& values(const Element* e) { return e->get_base()->GetComputedValues(); }
    // Places an element absolutely so the pointer can reach it.
    static void place(Element* e, float x, float y) {
        e->set_position(Position::Absolute);
        e->set_left(x, Unit::Px);
        e->set_top(y, Unit::Px);
    }
    void move_to(const Element* e) {
        engine->ProcessMouseMove(static_cast<int>(e->get_absolute_left()) + 3,
                                 static_cast<int>(e->get_absolute_top()) + 3, 0);
    }
    void click(const Element* e) {
        move_to(e);
        engine->ProcessMouseButtonDown(uiengine::Input::MB_LEFT, 0);
        engine->ProcessMouseButtonUp(uiengine::Input::MB_LEFT, 0);
    }
};

} // namespace tolvakui::test
