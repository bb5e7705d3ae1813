// The glyph overlay on the headless UI runtime with a window of the dummy
// video driver: the labels' boxes where the game picture's scale and HUD
// margins put them for each canvas and HUD mode (the numbers worked out by
// hand from the screen's 320 x 240), the alpha, an empty record, a UI
// prompt over it, the one log line, and a window resized or its canvas
// settings changed under a record that does not change.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "kavrun/renderer_context.hpp"
#include "profiler_test_support.hpp"
#include "prompt_overlay.hpp"
#include "prompt_state.hpp"
#include "runtime_support.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "uiengine/property.hpp"

namespace jorvo::input_prompts {
namespace {

constexpr std::int32_t scancode_q = 20;

OverlayPrompt glyph(std::uint32_t node, std::int32_t x, std::int32_t y, std::uint8_t anchor,
                    std::uint8_t alpha = 0xFF) {
    OverlayPrompt p;
    p.node = node;
    p.input_type = 1; // keyboard
    p.input_id = scancode_q;
    p.x = x;
    p.y = y;
    p.anchor = anchor;
    p.alpha = alpha;
    return p;
}

struct Box {
    float left;
    float top;
    float size;
};

class Overlay : public tolvakui::test::UiRuntime {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("overlay", 0, 0, 1280, 960, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        UiRuntime::SetUp();
        // The runtime again, now with the window whose size it reports.
        tolvakui::deinit_ui();
        tolvakui::init_ui(window, nullptr);
        frame(0);
    }
    void TearDown() override {
        UiRuntime::TearDown();
        SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // One game frame publishing these glyphs.
    void publish(const std::vector<OverlayPrompt>& glyphs) {
        jorvo_begin_input_prompt_frame(rdram, &context);
        for (const OverlayPrompt& g : glyphs) {
            building_overlay().prompts[building_overlay().count++] = g;
        }
        jorvo_finish_input_prompt_frame(rdram, &context);
    }
    void settings(int aspect_ratio, int hud_ratio) {
        kavrun::renderer::GraphicsConfig config = kavrun::renderer::get_graphics_config();
        config.ar_option = static_cast<kavrun::renderer::AspectRatio>(aspect_ratio);
        config.hr_option = static_cast<kavrun::renderer::HUDRatioMode>(hud_ratio);
        kavrun::renderer::set_graphics_config(config);
    }
    void resize(int width, int height) {
        SDL_SetWindowSize(window, width, height);
        int w = 0;
        int h = 0;
        tolvakui::get_window_size(w, h);
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
    }
    // The overlay's turn of the main loop, then a UI frame that lays it out.
    void update() {
        update_ui();
        frame();
    }
    Box box(std::size_t i) const {
        const tolvakui::Label* label = overlay_labels()[i];
        return {label->get_absolute_left(), label->get_absolute_top(), label->get_client_width()};
    }
    // Labels set to display block (hidden ones keep their last box).
    std::size_t shown_labels() const {
        std::size_t n = 0;
        for (const tolvakui::Label* label : overlay_labels()) {
            const auto& properties = label->get_property_map();
            const auto display = properties.find(uiengine::PropertyId::Display);
            n += display != properties.end() &&
                 display->second.Get<int>(-1) == static_cast<int>(tolvakui::Display::Block);
        }
        return n;
    }
    bool visible() const { return tolvakui::is_context_shown(overlay_context()); }

    SDL_Window* window = nullptr;
    alignas(8) std::uint8_t rdram[16]{};
    tolvak_context context{};
};

// The overlay lives for the process as in the program, so one case walks
// it through every step.
TEST_F(Overlay, LaysGlyphsOverThePictureAcknowledgesThemAndFollowsTheWindow) {
    xelu_profiler_test::StderrCapture capture;

    // 1280 x 960 at 4:3: scale 4, every anchor in the picture.
    settings(0, 0);
    publish({glyph(3, 160, 120, 1), glyph(1, 160, 120, 0), glyph(2, 160, 120, 2, 128)});
    update();
    ASSERT_NE(overlay_labels()[0], nullptr);
    EXPECT_EQ(shown_labels(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Box b = box(i);
        EXPECT_FLOAT_EQ(b.left, 640.0f) << i;
        EXPECT_FLOAT_EQ(b.top, 480.0f) << i;
        EXPECT_FLOAT_EQ(b.size, 64.0f) << i;
    }
    // Sorted by node: the glyph of alpha 128 is the second label.
    EXPECT_EQ(published_overlay().prompts[0].node, 3u);
    jorvo_begin_input_prompt_frame(rdram, &context);
    EXPECT_EQ(frame_acknowledged_overlay().count, 3u);
    EXPECT_EQ(frame_acknowledged_overlay().prompts[0].node, 1u);
    EXPECT_EQ(frame_acknowledged_overlay().prompts[1].alpha, 128);
    jorvo_finish_input_prompt_frame(rdram, &context);
    EXPECT_EQ(dump_lines_with({"\xEF\xBC\xB1"}).size(), 3u) << "Q's keycap";

    // The canvas table on wide windows: left-, centre- and right-anchored
    // glyphs at x 0, 160 and 300.
    const struct {
        const char* label;
        int width, height, aspect, hud;
        float scale, left_at_0, centre_at_160, right_at_300;
    } canvases[] = {
        {"1920x1080 window-wide, full-width HUD", 1920, 1080, 1, 2, 4.5f, 0.0f, 960.0f, 1830.0f},
        {"1920x1080 window-wide, 16:9 HUD", 1920, 1080, 1, 1, 4.5f, 0.0f, 960.0f, 1830.0f},
        {"1920x1080 window-wide, 4:3 HUD", 1920, 1080, 1, 0, 4.5f, 240.0f, 960.0f, 1590.0f},
        {"2560x1080 window-wide, 16:9 HUD", 2560, 1080, 1, 1, 4.5f, 320.0f, 1280.0f, 2150.0f},
        {"2560x1080 window-wide, full-width HUD", 2560, 1080, 1, 2, 4.5f, 0.0f, 1280.0f, 2470.0f},
        {"1920x1080 fixed 16:9, 16:9 HUD", 1920, 1080, 2, 1, 4.5f, 0.0f, 960.0f, 1830.0f},
        {"1920x1080 fixed 16:9, full-width HUD", 1920, 1080, 2, 2, 4.5f, 0.0f, 960.0f, 1830.0f},
        {"1920x1080 fixed 16:9, 4:3 HUD", 1920, 1080, 2, 0, 4.5f, 240.0f, 960.0f, 1590.0f},
        {"2560x1080 fixed 16:9, full-width HUD", 2560, 1080, 2, 2, 4.5f, 320.0f, 1280.0f, 2150.0f},
    };
    std::uint32_t node = 10;
    for (const auto& c : canvases) {
        SCOPED_TRACE(c.label);
        settings(c.aspect, c.hud);
        resize(c.width, c.height);
        // Other nodes each time: a new record, laid out with the settings.
        publish({glyph(node, 0, 0, 1), glyph(node + 1, 160, 20, 0), glyph(node + 2, 300, 200, 2)});
        node += 3;
        update();
        EXPECT_EQ(shown_labels(), 3u);
        EXPECT_FLOAT_EQ(box(0).left, c.left_at_0);
        EXPECT_FLOAT_EQ(box(1).left, c.centre_at_160);
        EXPECT_FLOAT_EQ(box(2).left, c.right_at_300);
        EXPECT_FLOAT_EQ(box(1).top, 20.0f * c.scale);
        EXPECT_FLOAT_EQ(box(2).top, 200.0f * c.scale);
        EXPECT_FLOAT_EQ(box(2).size, 16.0f * c.scale);
    }

    // A window resized under the same record: the glyphs follow without a
    // new generation, and what is acknowledged stays.
    settings(0, 0);
    resize(1280, 960);
    publish({glyph(5, 160, 120, 0)});
    update();
    EXPECT_FLOAT_EQ(box(0).left, 640.0f);
    const std::uint64_t generation = overlay_generation();
    resize(640, 480);
    update();
    EXPECT_EQ(overlay_generation(), generation);
    EXPECT_FLOAT_EQ(box(0).left, 320.0f);
    EXPECT_FLOAT_EQ(box(0).top, 240.0f);
    EXPECT_FLOAT_EQ(box(0).size, 32.0f);
    resize(1280, 960);
    update();
    EXPECT_FLOAT_EQ(box(0).left, 640.0f);

    // A UI prompt hides the overlay; once it closes the record is drawn
    // again without a new publication.
    EXPECT_TRUE(visible());
    tolvakui::open_notification("Busy", "A moment");
    update();
    EXPECT_FALSE(visible());
    tolvakui::close_prompt();
    frame();
    update();
    EXPECT_TRUE(visible());
    EXPECT_EQ(shown_labels(), 1u);
    EXPECT_FLOAT_EQ(box(0).left, 640.0f);

    // The aspect-ratio and the HUD-ratio setting changed in an unchanged
    // 2560 x 1080 window under the same record: the glyphs move to the new
    // canvas. Scale 4.5, picture 1440 wide at x 560; window-wide with a
    // full-width HUD: margins of 560; a fixed 16:9 picture with a full-width
    // HUD: 1920 wide, margins of 240; with a 4:3 HUD: none.
    settings(1, 2);
    resize(2560, 1080);
    publish({glyph(20, 0, 0, 1), glyph(21, 160, 20, 0), glyph(22, 300, 200, 2)});
    update();
    const std::uint64_t still = overlay_generation();
    const struct {
        const char* label;
        int aspect, hud;
        float left_at_0, centre_at_160, right_at_300;
    } changes[] = {
        {"window-wide, full-width HUD", 1, 2, 0.0f, 1280.0f, 2470.0f},
        {"aspect to a fixed 16:9 picture", 2, 2, 320.0f, 1280.0f, 2150.0f},
        {"HUD ratio to 4:3", 2, 0, 560.0f, 1280.0f, 1910.0f},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.label);
        settings(c.aspect, c.hud);
        update();
        EXPECT_EQ(overlay_generation(), still) << "no new record";
        EXPECT_FLOAT_EQ(box(0).left, c.left_at_0);
        EXPECT_FLOAT_EQ(box(1).left, c.centre_at_160);
        EXPECT_FLOAT_EQ(box(2).left, c.right_at_300);
        EXPECT_FLOAT_EQ(box(1).top, 20.0f * 4.5f);
    }
    settings(0, 0);
    resize(1280, 960);

    // An empty record hides every glyph and empties the acknowledgement.
    publish({});
    update();
    EXPECT_FALSE(visible());
    jorvo_begin_input_prompt_frame(rdram, &context);
    EXPECT_EQ(frame_acknowledged_overlay().count, 0u);
    jorvo_finish_input_prompt_frame(rdram, &context);

    // One log line for the process: the first display's window and count.
    std::size_t lines = 0;
    const std::string text = capture.text();
    for (std::size_t at = text.find("JORVO_INPUT_PROMPT_OVERLAY"); at != std::string::npos;
         at = text.find("JORVO_INPUT_PROMPT_OVERLAY", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("JORVO_INPUT_PROMPT_OVERLAY renderer=promptfont native_icons=hidden-after-publish "
                        "window=1280x960 count=3\n"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace jorvo::input_prompts
