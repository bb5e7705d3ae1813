// The fixture of the UI's window tests: an SDL window of a private X server
// drawn on lavapipe (validation layer on) through the UI's render interface,
// frames presented through a test engine context or the UI runtime's draw
// hook, real input from xdotool, screenshots read with xwd and compared
// with committed pictures.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/version.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/RmlUi_Platform_SDL.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/screens/ui_modal.hpp"
#include "tolvakui/widgets/ui_select.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "tolvakui/screens/settings.hpp"
#include "ui_frame_fixture.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/font.hpp"
#include "validation_capture.hpp"
#include "window_presenter.hpp"

// After the engine's headers: X11 defines None, Bool and others as macros.
#include <SDL_syswm.h>

namespace tolvakui::test {

using namespace vondo;

inline std::chrono::nanoseconds pulse_phase_clock() { return std::chrono::milliseconds(375); }

class ModalWindow : public ::testing::Test {
protected:
    // A test that shows a screen of another size sets these in its
    // fixture's constructor.
    int window_width = 800;
    int window_height = 480;

    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }

    // Per test: the UI runtime's end clears the faces.
    static void load_fonts() {
        uiengine::FontDatabase::Clear();
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false);
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Bold.ttf", false);
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true);
    }

    void SetUp() override {
        load_fonts();
        vondo::testing::ValidationCapture::takeMessages();
        display = std::make_unique<jorvo_test::XServer>(std::max(1024, window_width), std::max(600, window_height));
        ASSERT_TRUE(display->running()) << "Xvfb could not be started";
        display->export_display();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window =
            SDL_CreateWindow("JORVO modal", 0, 0, window_width, window_height, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
        xid = std::to_string(info.info.x11.window);
        const std::string error = presenter.open(window);
        ASSERT_TRUE(error.empty()) << error;
        presenter.createSwapChain();
        ASSERT_NE(presenter.swapChain, nullptr);
        ui.init(presenter.renderInterface.get(), presenter.device.get(), 1);
        detail::set_clock(pulse_phase_clock);
        set_cont_active(false);
    }

    void TearDown() override {
        if (context.slot_id != no_slot_id) {
            try_close_current_context();
            destroy_context(context);
        }
        engine.reset();
        detail::set_clock(nullptr);
        presenter.drainDevice();
        ui.reset();
        presenter.close();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        display.reset();
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
    }

    // One UI frame into the next swap-chain image, presented: the test's
    // own engine context, or the UI runtime through its draw hook.
    void present() {
        if (engine != nullptr) {
            // The engine delivers the events of an update under the UI lock.
            const tolvakui::UiLock lock;
            context.open();
            context.process_updates();
            context.close();
            engine->Update();
        }
        presenter.presentFrame({24 / 255.0f, 28 / 255.0f, 40 / 255.0f, 1.0f}, [&](RenderCommandList* list,
                                                                                  RenderFramebuffer* framebuffer) {
            if (engine != nullptr) {
                ui.start(list, int(presenter.swapChain->getWidth()), int(presenter.swapChain->getHeight()));
                engine->Render();
                ui.end(list, framebuffer);
            } else {
                draw_hook(list, framebuffer);
            }
        });
        presenter.drainDevice();
    }

    // Runs the xdotool command, then feeds SDL's events to the engine and
    // draws frames until the condition holds; false after 10 s.
    bool run_until(const std::function<bool()>& condition, const std::string& command) {
        if (std::system(("xdotool " + command + " >/dev/null 2>&1").c_str()) != 0) {
            ADD_FAILURE() << "xdotool " << command << " failed";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            SDL_Event event;
            if (through_input_filter) {
                tolvakinput::handle_events();
            }
            while (!through_input_filter && SDL_PollEvent(&event)) {
                if (engine != nullptr) {
                    // The engine delivers the events under the UI lock.
                    const tolvakui::UiLock lock;
                    RmlSDL::InputEventHandler(engine.get(), event);
                } else {
                    queue_event(event);
                }
            }
            present();
            if (condition()) {
                return true;
            }
            SDL_WaitEventTimeout(nullptr, 50);
        }
        return false;
    }

    // The window's pixels as RGBA8, read from the screen with xwd.
    std::vector<uint8_t> screenshot() {
        std::vector<uint8_t> pixels = display->grab_image(0, 0, window_width, window_height);
        EXPECT_FALSE(pixels.empty()) << "no screenshot";
        return pixels;
    }

    // The frame against its committed picture under tests/golden (the frame
    // itself is in the build tree under the same name).
    void expect_like_committed(const std::vector<uint8_t>& frame, const std::string& name) {
        const std::string out = std::string(TOLVAKUI_TEST_OUTPUT) + "/" + name;
        int golden_width = 0, golden_height = 0;
        const std::vector<uint8_t> golden =
            ReadPng(std::string(TOLVAKUI_TEST_DATA) + "/golden/" + name, golden_width, golden_height);
        ASSERT_EQ(golden_width, window_width) << "no committed picture; this frame is in " << out;
        ASSERT_EQ(golden_height, window_height);
        // Glyph coverage may move by a unit with the FreeType build.
        const Difference committed = Compare(frame, golden, window_width, 2);
        EXPECT_LE(committed.pixels, 60) << "largest " << committed.largest << " first at " << committed.first_x << ","
                                        << committed.first_y << "; this frame is in " << out;
    }

    // Events reach the UI runtime through the input's event pump and
    // filter, as in the program (the filter's UI services must be set).
    bool through_input_filter = false;
    std::unique_ptr<jorvo_test::XServer> display;
    SDL_Window* window = nullptr;
    std::string xid;
    vondo::testing::WindowPresenter presenter;
    RmlRenderInterface_XELU ui;
    std::unique_ptr<uiengine::Context> engine;
    ContextId context;
};

// A program without a game whose launcher the UI runtime shows: the
// session's answers, its name and version, and its primary font.
inline void set_up_launcher_program() {
    kavrun::session::callbacks_t callbacks;
    callbacks.quit = [] {};
    callbacks.is_game_started = [] { return false; };
    callbacks.is_game_active = [] { return false; };
    callbacks.shutdown_token = [] { return std::stop_token{}; };
    callbacks.run_thread_function = [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {};
    kavrun::session::set_callbacks(callbacks);
    programconfig::set_program_name("JORVO test");
    tolvak::get_project_version() = tolvak::Version{0, 1, 96, ""};
    register_primary_font("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", "Lato");
}

// Single-player mode with only these keys bound in the keyboard profile.
inline void bind_keys(std::initializer_list<std::pair<tolvakinput::GameInput, SDL_Scancode>> bindings) {
    namespace profiles = tolvakinput::profiles;
    tolvakinput::players::set_single_player_mode(true);
    profiles::initialize_input_bindings();
    const int keyboard = profiles::get_sp_keyboard_profile_index();
    tolvakinput::clear_all_mappings(keyboard);
    for (const auto& [input, scancode] : bindings) {
        profiles::set_input_binding(keyboard, input, 0, tolvakinput::InputField::keyboard(scancode));
    }
}

// The window's point at the centre of an element.
inline std::string centre_of(const Element* e) {
    const uiengine::Element* b = e->get_base();
    return std::to_string(int(b->GetAbsoluteLeft() + b->GetOffsetWidth() / 2)) + " " +
           std::to_string(int(b->GetAbsoluteTop() + b->GetOffsetHeight() / 2));
}

} // namespace tolvakui::test
