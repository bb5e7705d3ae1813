// The real keyboard and mouse on an X server of the test's own: xdotool
// moves, clicks and types on an SDL window drawn on lavapipe (with the
// validation layer), and the SDL handler feeds the engine; the window's
// pixels as the server shows them against the CPU model and the committed
// picture; and the system interface's cursors on that server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "jorvo_test/x_server.hpp"
#include "sdl_input_support.hpp"
#include "ui_frame_fixture.hpp"
#include "uiengine/controls.hpp"
#include "validation_capture.hpp"
#include "window_presenter.hpp"

// After the engine's headers: X11 defines None, Bool and others as macros.
#include <SDL_syswm.h>

namespace tolvakui::test {
namespace {

// The window's swap chain on lavapipe, the UI's render interface drawing
// each frame into it, and a tee that keeps the frame's calls for the CPU
// model.
class WindowFrames {
public:
    explicit WindowFrames(SDL_Window* window) {
        const std::string error = presenter_.open(window);
        if (!error.empty()) {
            ADD_FAILURE() << error;
            return;
        }
        presenter_.createSwapChain();
        ui_.init(presenter_.renderInterface.get(), presenter_.device.get(), 1);
        tee_ = std::make_unique<TeeInterface>(*ui_.get_rml_interface());
    }
    // The contexts drawn through tee() end first.
    ~WindowFrames() {
        presenter_.drainDevice();
        tee_.reset();
        ui_.reset();
        presenter_.close();
    }
    bool ok() const { return presenter_.swapChain && !presenter_.framebuffers.empty(); }
    TeeInterface& tee() { return *tee_; }
    uiengine::Platform platform() { return {.render = tee_.get()}; }

    // Draws the context over the clear colour into the next image of the
    // swap chain and presents it; the calls of this frame alone stay in
    // the tee.
    void Present(uiengine::Context& context, const std::array<uint8_t, 4>& clear) {
        using namespace vondo;
        const int width = static_cast<int>(presenter_.swapChain->getWidth());
        const int height = static_cast<int>(presenter_.swapChain->getHeight());
        tee_->calls.clear();
        // BGRA target: the clear colour is given as RGBA.
        const RenderSwapChainStatus presented =
            presenter_.presentFrame({clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, clear[3] / 255.0f},
                                    [&](RenderCommandList* list, RenderFramebuffer* framebuffer) {
                                        ui_.start(list, width, height);
                                        context.Render();
                                        ui_.end(list, framebuffer);
                                    });
        ASSERT_TRUE(presented == RenderSwapChainStatus::SUCCESS || presented == RenderSwapChainStatus::SUBOPTIMAL)
            << RenderSwapChainStatusName(presented);
    }

private:
    vondo::testing::WindowPresenter presenter_;
    RmlRenderInterface_XELU ui_;
    std::unique_ptr<TeeInterface> tee_;
};

class LiveInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }

    void SetUp() override {
        vondo::testing::ValidationCapture::takeMessages();
        server_ = std::make_unique<jorvo_test::XServer>(640, 480);
        ASSERT_TRUE(server_->running()) << "Xvfb did not start";
        server_->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        sdl_ = std::make_unique<SdlEvents>();
        ASSERT_TRUE(sdl_->ok()) << SDL_GetError();
        window_ = SDL_CreateWindow("JORVO UI input", 0, 0, 400, 300, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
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
        frames_.reset();
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        sdl_.reset();
        server_.reset();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // Runs the xdotool command, then hands SDL's events to the handler
    // until the condition holds, waiting on SDL's events in between (and
    // drawing a frame after each batch when the window is drawn); false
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
            if (page_ && frames_) {
                page_->context.Update();
                frames_->Present(page_->context, clear_);
            }
            if (condition()) {
                return true;
            }
            SDL_WaitEventTimeout(nullptr, 100);
        }
        return false;
    }

    static constexpr std::array<uint8_t, 4> clear_{24, 28, 40, 255};
    std::unique_ptr<jorvo_test::XServer> server_;
    std::unique_ptr<SdlEvents> sdl_;
    SDL_Window* window_ = nullptr;
    std::string xid_;
    std::unique_ptr<Page> page_;
    std::unique_ptr<WindowFrames> frames_;
};

// Marks the element it listens on as clicked.
struct MarkClicked : uiengine::EventListener {
    void ProcessEvent(uiengine::Event& event) override { event.GetCurrentElement()->SetClass("clicked", true); }
};

TEST_F(LiveInput, AClickAtAButtonsBoxIsOneClickOnItAndTypingFillsATextField) {
    uiengine::FontDatabase::Clear();
    uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false);
    uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true);
    frames_ = std::make_unique<WindowFrames>(window_);
    ASSERT_TRUE(frames_->ok());
    page_ = std::make_unique<Page>(R"(
body { display: block; width: 400px; height: 300px; font-family: Lato; font-size: 18px; color: #e8ecf4;
       background-color: #141821; }
button, input { display: block; position: absolute; border-width: 2px; border-color: #4a5670;
                background-color: #232a3a; border-radius: 6px; }
button.clicked { background-color: #2e7d4f; }
input { padding: 2px 6px; }
input:focus { border-color: #46c8ff; }
#other { left: 20px; top: 20px; width: 100px; height: 40px; }
#ok { left: 170px; top: 130px; width: 90px; height: 30px; }
#name { left: 20px; top: 200px; width: 200px; height: 30px; }
)",
                                   R"(<button id="other"/><button id="ok"/><input id="name" type="text"/>)",
                                   frames_->platform());
    std::vector<Heard> log;
    Recorder recorder(log, {});
    MarkClicked mark;
    for (const char* id : {"other", "ok"}) {
        (*page_)[id]->AddEventListener("click", &recorder);
        (*page_)[id]->AddEventListener("click", &mark);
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

    // The window as the server shows it: the clicked button, the focused
    // field with its text. A few frames, so that the last is on the screen.
    for (int frame = 0; frame < 3; frame++) {
        page_->context.Update();
        frames_->Present(page_->context, clear_);
        ASSERT_FALSE(HasFatalFailure());
    }
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window_, &wx, &wy);
    constexpr int width = 400, height = 300;
    const std::vector<uint8_t> shown = server_->grab_image(wx, wy, width, height);
    ASSERT_EQ(shown.size(), size_t(width) * height * 4) << "window at " << wx << "," << wy;
    const std::vector<uint8_t> cpu = frames_->tee().Replay(width, height, clear_);
    const std::string out = std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_live_input.png";
    WritePng(out, shown, width, height);
    // The CPU model draws with alpha; the screen has none.
    std::vector<uint8_t> opaque = cpu;
    for (size_t i = 3; i < opaque.size(); i += 4) {
        opaque[i] = 255;
    }
    const Difference model = Compare(shown, opaque, width, 2);
    EXPECT_LE(model.pixels, 1) << "largest " << model.largest << " first at " << model.first_x << "," << model.first_y;
    int golden_width = 0, golden_height = 0;
    const std::vector<uint8_t> golden =
        ReadPng(std::string(TOLVAKUI_TEST_DATA) + "/golden/ui_live_input.png", golden_width, golden_height);
    ASSERT_EQ(golden_width, width) << "no committed picture; this frame is in " << out;
    ASSERT_EQ(golden_height, height);
    // Glyph coverage may move by a unit with the FreeType build.
    const Difference committed = Compare(shown, golden, width, 2);
    EXPECT_LE(committed.pixels, 20) << "largest " << committed.largest << " first at " << committed.first_x << ","
                                    << committed.first_y << "; this frame is in " << out;
    uiengine::FontDatabase::Clear();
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
