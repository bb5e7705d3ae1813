// The real keyboard and mouse on an X server of the test's own: xdotool
// moves, clicks and types on an SDL window, and the SDL handler feeds the
// engine; and the system interface's cursors on that server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "jorvo_test/x_server.hpp"
#include "sdl_input_support.hpp"
#include "uiengine/controls.hpp"

// After the engine's headers: X11 defines None, Bool and others as macros.
#include <SDL_syswm.h>

namespace tolvakui::test {
namespace {

class LiveInput : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<jorvo::test::XServer>("640x480x24");
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        sdl_ = std::make_unique<SdlEvents>();
        ASSERT_TRUE(sdl_->ok()) << SDL_GetError();
        window_ = SDL_CreateWindow("JORVO UI input", 0, 0, 400, 300, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        xid_ = std::to_string(info.info.x11.window);
        ASSERT_TRUE(RunUntil([] { return SDL_GetKeyboardFocus() != nullptr; }, "windowfocus --sync " + xid_))
            << "the window never got the keyboard focus";
    }
    void TearDown() override {
        page_.reset();
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        sdl_.reset();
        server_.reset();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }

    // Runs the xdotool command, then hands SDL's events to the handler
    // until the condition holds, waiting on SDL's events in between; false
    // after 10 s without it.
    bool RunUntil(const std::function<bool()>& condition, const std::string& command) {
        if (std::system(("xdotool " + command + " >/dev/null 2>&1").c_str()) != 0) {
            ADD_FAILURE() << "xdotool " << command << " failed";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (page_) {
                    RmlSDL::InputEventHandler(&page_->context, event);
                }
            }
            if (condition()) {
                return true;
            }
            SDL_WaitEventTimeout(nullptr, 100);
        }
        return false;
    }

    std::unique_ptr<jorvo::test::XServer> server_;
    std::unique_ptr<SdlEvents> sdl_;
    SDL_Window* window_ = nullptr;
    std::string xid_;
    std::unique_ptr<Page> page_;
};

TEST_F(LiveInput, AClickAtAButtonsBoxIsOneClickOnItAndTypingFillsATextField) {
    page_ = std::make_unique<Page>(R"(
body { display: block; width: 400px; height: 300px; }
button, input { display: block; position: absolute; }
#other { left: 20px; top: 20px; width: 100px; height: 40px; }
#ok { left: 170px; top: 130px; width: 90px; height: 30px; }
#name { left: 20px; top: 200px; width: 200px; height: 24px; }
)",
                                   R"(<button id="other"/><button id="ok"/><input id="name" type="text"/>)");
    std::vector<Heard> log;
    Recorder recorder(log, {});
    for (const char* id : {"other", "ok"}) {
        (*page_)[id]->AddEventListener("click", &recorder);
    }
    uiengine::Element* ok = (*page_)["ok"];
    const int x = static_cast<int>(ok->GetAbsoluteLeft() + ok->GetOffsetWidth() / 2);
    const int y = static_cast<int>(ok->GetAbsoluteTop() + ok->GetOffsetHeight() / 2);
    ASSERT_TRUE(RunUntil([&] { return !log.empty(); }, "mousemove --window " + xid_ + " " + std::to_string(x) + " " +
                                                           std::to_string(y) + " click 1"));
    // Whatever else arrives later, the click stays one.
    RunUntil([] { return true; }, "sleep 0");
    EXPECT_EQ(log, (std::vector<Heard>{{"click", "target", "ok", "ok", ""}}));

    auto* field = dynamic_cast<uiengine::ElementFormControlInput*>((*page_)["name"]);
    ASSERT_TRUE(RunUntil([&] { return page_->context.GetFocusElement() == field; },
                         "mousemove --window " + xid_ + " 60 210 click 1"));
    ASSERT_TRUE(RunUntil([&] { return field->GetValue() == "Kestrane 64"; }, "type --delay 20 'Kestrane 64'"))
        << "the field holds '" << field->GetValue() << "'";
    ASSERT_TRUE(RunUntil([&] { return field->GetValue() == "Kestrane"; }, "key BackSpace BackSpace BackSpace"));
}

TEST_F(LiveInput, CursorNamesChooseTheSystemCursors) {
    SystemInterface_SDL system;
    system.SetWindow(window_);
    // The seven cursors, one per name; then the names that reuse one.
    std::map<std::string, SDL_Cursor*> chosen;
    for (const char* name : {"arrow", "move", "pointer", "resize", "cross", "text", "unavailable"}) {
        system.SetMouseCursor(name);
        chosen[name] = SDL_GetCursor();
        ASSERT_NE(chosen[name], nullptr) << name;
    }
    std::set<SDL_Cursor*> distinct;
    for (const auto& [name, cursor] : chosen) {
        distinct.insert(cursor);
    }
    EXPECT_EQ(distinct.size(), 7u);
    const struct {
        const char* name;
        const char* same_as;
    } rows[] = {
        {"", "arrow"},          {"rmlui-scroll", "move"}, {"rmlui-scroll-up", "move"},
        {"pointer", "pointer"}, {"wait", "pointer"}, // unknown: the cursor stays
        {"Pointer", "pointer"}, {"text", "text"},         {"rmlui", "text"},
    };
    for (const auto& row : rows) {
        system.SetMouseCursor(row.name);
        EXPECT_EQ(SDL_GetCursor(), chosen[row.same_as]) << "'" << row.name << "'";
    }
    // The clipboard goes through SDL.
    system.SetClipboardText("copied \xC3\xA9");
    std::string text;
    system.GetClipboardText(text);
    EXPECT_EQ(text, "copied \xC3\xA9");
    // The clock starts near 0 and grows.
    const double first = system.GetElapsedTime();
    EXPECT_GE(first, 0.0);
    SDL_Delay(20);
    EXPECT_GT(system.GetElapsedTime(), first);
}

} // namespace
} // namespace tolvakui::test
