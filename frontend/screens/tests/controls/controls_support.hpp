// The controls tab in the UI runtime headless: a settings modal with the
// controls tab and a sound tab beside it, over a temporary configuration
// folder, with real SDL events through the UI's queue and keys handed to
// the input's own event filter as the main thread does.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "runtime_support.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/ui_services.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_config_page_controls.hpp"
#include "tolvakui/screens/ui_modal.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/screens/settings.hpp"
#include "uiengine/font.hpp"
#include "uiengine/transform.hpp"

namespace tolvakui::test {

inline std::chrono::nanoseconds ui_clock() { return std::chrono::nanoseconds{world().now_ns}; }

class Session : public UiRuntime {
public:
    void TestBody() override {}
    void start() {
        SetUp();
        detail::set_clock(ui_clock);
    }
    void stop() {
        detail::set_clock(nullptr);
        TearDown();
    }
    using UiRuntime::click;
    using UiRuntime::dump_lines_with;
    using UiRuntime::frame;
    using UiRuntime::show_test_context;

    TabbedModal& modal() { return *config::get_config_modal(); }
    ConfigPageControls* page() { return controls_page.load(); }
    // A key through the UI's queue (the filter queues it so while no scan
    // runs).
    void ui_key(SDL_Keycode key) {
        queue_event(key_down(key));
        queue_event(key_up(key));
        frame();
    }
    // A key the input's event filter sees first, as on the main thread.
    static void filtered_key(SDL_Keycode key) {
        SDL_Event down = key_down(key);
        SDL_Event up = key_up(key);
        tolvakinput::sdl_event_filter(nullptr, &down);
        tolvakinput::sdl_event_filter(nullptr, &up);
    }
};

// What the program connects for the assignment's end: the modal closes and
// the controls page renders anew.
inline void connect_assignment_services() {
    tolvakinput::UiServices services;
    services.queue_event = queue_event;
    services.notify = [](tolvakinput::InputNotice notice) {
        if (notice != tolvakinput::InputNotice::PlayerAssignmentFinished) {
            return;
        }
        AssignPlayersModal::close();
        const tolvakui::UiLock lock;
        if (ConfigPageControls* page = controls_page.load()) {
            page->force_update();
        }
    };
    tolvakinput::set_ui_services(services);
}

// Declares the controls and sound tabs, reads the files from a new folder
// and starts the UI with the controls tab selected: single-player mode as
// the program sets it, or multiplayer with that many player slots (and one
// player at least).
struct Program {
    explicit Program(unsigned player_slots = 0) {
        tolvakinput::players::set_single_player_mode(player_slots == 0);
        if (player_slots > 0) {
            tolvakinput::players::set_player_count_range(1, player_slots);
        }
        tolvak::register_config_path(folder.path());
        config::create_controls_tab(config::controls::tab_name);
        config::create_sound_tab(config::sound::tab_name);
        config::finalize();
        session.start();
        config::set_tab(config::controls::id);
        config::open();
        session.frame();
    }
    ~Program() { session.stop(); }

    jorvo_test::TempFolder folder{"controls_page"};
    Session session;
};

// A prompt font with glyphs for the given characters only.
class PromptFace : public uiengine::FontFace {
public:
    explicit PromptFace(std::u32string glyphs)
            : FontFace("promptfont", uiengine::Style::FontStyle::Normal, 400), glyphs_(std::move(glyphs)) {}
    bool HasGlyph(char32_t c) const override { return glyphs_.find(c) != std::u32string::npos; }
    float GetAdvance(char32_t, float size) const override { return size; }
    float GetKerning(char32_t, char32_t, float) const override { return 0.0f; }
    uiengine::FontMetrics GetMetrics(float size) const override { return {size * 0.8f, size * 0.2f, 0.0f}; }
    bool RenderGlyph(char32_t, float, Bitmap&) const override { return false; }

private:
    std::u32string glyphs_;
};

// The recorded value of one property of an element, or the fallback.
inline float number_property(const Style& style, uiengine::PropertyId id, float fallback) {
    const auto found = style.get_property_map().find(id);
    return found == style.get_property_map().end() ? fallback : found->second.Get<float>(fallback);
}

// The (x, y) of the element's scale primitive; (1, 1) without one.
inline std::pair<float, float> scale_of(const Style& style) {
    if (const uiengine::TransformPtr transform = style.get_existing_transform()) {
        for (const uiengine::TransformPrimitive& primitive : transform->GetPrimitives()) {
            if (const auto* scale = std::get_if<uiengine::Transforms::Scale2D>(&primitive.Get())) {
                return {scale->x, scale->y};
            }
        }
    }
    return {1.0f, 1.0f};
}

inline float rotation_of(const Style& style) {
    if (const uiengine::TransformPtr transform = style.get_existing_transform()) {
        for (const uiengine::TransformPrimitive& primitive : transform->GetPrimitives()) {
            if (const auto* rotate = std::get_if<uiengine::Transforms::Rotate2D>(&primitive.Get())) {
                return rotate->angle.number;
            }
        }
    }
    return 0.0f;
}

inline bool shown(const Element* e) { return e->get_base()->IsVisible(true); }

inline std::string src_of(const Element* e) { return e->get_base()->GetAttribute<std::string>("src", ""); }

} // namespace tolvakui::test
