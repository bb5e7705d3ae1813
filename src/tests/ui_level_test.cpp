// The demo level's UI on its translated module with the real host table: the
// traversal's hooks open and close the widescreen pass around the walk, and
// the game's nodes are its own again at every frame boundary, frames with
// the night-vision, X-ray and pause screens included, whose masks the pass
// suppresses; the prompt lines' walk publishes the glyphs of the player's
// bindings and points the line naming controls at its rewritten copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "demo/level.h"
#include "demo/render.h"
#include "demo/ui.h"
#include "demo_routines.h"
#include "jorvo/prompts/input_prompts.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::test {
namespace {

constexpr std::uint32_t TaskRecord = LevelModule::scratch;
constexpr std::uint32_t List = 0x80700000u; // the frame's display list
constexpr std::uint32_t HeapStart = 0x81000000u;

std::vector<std::uint8_t> bytes(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    const std::uint8_t* at = rdram + tolvak::guest_offset(address);
    return {at, at + size};
}

struct Frame {
    std::uint32_t written = 0; // bytes of commands the walk wrote
    std::uint32_t first = 0;   // the pass's first command afterwards
};

class LevelUi : public ::testing::Test {
protected:
    void SetUp() override {
        level = &LevelModule::fresh();
        tolvak::init_heap(level->rdram(), HeapStart);
        tolvak_context ctx{};
        jorvo_init_render_tags(level->rdram(), &ctx);
        level->run(DEMO_ROUTINE_START);
    }

    // The frame's UI in a task's open tags, as the scene draws it.
    Frame draw() {
        std::uint8_t* rdram = level->rdram();
        tolvak::write_u16(rdram, DEMO_RENDER_ARENA_INDEX, 0);
        tolvak_context ctx{};
        ctx.r20 = tolvak::sign_extend(TaskRecord);
        jorvo_begin_render_tags(rdram, &ctx);
        tolvak::write_u32(rdram, DEMO_RENDER_CURSOR, List);
        level->run(DEMO_ROUTINE_UI_FRAME);
        const std::uint32_t end = tolvak::read_u32(rdram, DEMO_RENDER_CURSOR);
        return {end - List, tolvak::read_u32(rdram, List)};
    }

    // The level's goggles (0 off, 1 night vision, 2 X-ray) and pause menu.
    void view(std::uint32_t goggles, std::uint32_t paused) {
        level->run(DEMO_ROUTINE_GOGGLES, {tolvak::read_u32(level->rdram(), DEMO_PLAYERS), goggles});
        level->run(DEMO_ROUTINE_PAUSE, {paused});
    }

    LevelModule* level = nullptr;
};

struct View {
    const char* label;
    std::uint32_t goggles;
    std::uint32_t paused;
};
// The pause menu's pass is the menu's, not the wide HUD's: the views' masks
// are suppressed only without it.
constexpr View Views[] = {{"X-ray", 2, 0}, {"night vision", 1, 0}, {"paused", 0, 1}, {"nothing", 0, 0}};
// While paused the pause title adds its band's fill (five commands), the
// menu font's load (thirteen) and a texture rectangle (three) a glyph.
constexpr std::uint32_t TitleBytes = 8 * (5 + 13 + 3 * (sizeof(DEMO_UI_TITLE_TEXT) - 1));

TEST_F(LevelUi, TheNodesAreTheGamesAgainAfterEveryPassAndNoMaskIsDrawn) {
    std::uint8_t* rdram = level->rdram();
    const std::uint32_t region = DEMO_UI_NODE_COUNT * DEMO_UI_NODE_SIZE;
    const std::vector<std::uint8_t> nodes = bytes(rdram, DEMO_UI_NODE_BASE, region);
    const Frame plain = draw();
    ASSERT_GT(plain.written, 0u);
    EXPECT_EQ(plain.first, 0xDE010000u) << "the walk's commands are wrapped";
    for (const View& v : Views) {
        SCOPED_TRACE(v.label);
        view(v.goggles, v.paused);
        const std::vector<std::uint8_t> body = bytes(rdram, DEMO_LEVEL_BODY, DEMO_BODY_SIZE);
        const Frame f = draw();
        EXPECT_EQ(bytes(rdram, DEMO_UI_NODE_BASE, region), nodes);
        EXPECT_EQ(bytes(rdram, DEMO_LEVEL_BODY, DEMO_BODY_SIZE), body);
        // A mask or background the pass did not suppress would add its fill.
        EXPECT_EQ(f.written, plain.written + (v.paused != 0 ? TitleBytes : 0));
        EXPECT_EQ(f.first, 0xDE010000u);
        EXPECT_EQ(jorvo_ui_widescreen_alignment_enabled(), 0u) << "the pass is closed";
    }
}

// The default keyboard bindings: "Select" shows the accept key's glyph
// over its icon, "Back" the B button's (the scroll actions have no key, so
// no glyph), and "Hold the Z Button to aim" is drawn from its rewritten copy
// in the pool, the Z button's key in place of its name; the prompt lines
// are the game's again after the walk. While paused, the Yes/No dialog's
// layer is the only one with prompts.
TEST_F(LevelUi, ThePromptLinesPublishTheBindingsGlyphsAndRewriteTheControlsLine) {
    namespace profiles = tolvakinput::profiles;
    profiles::initialize_input_bindings();
    const int keyboard = profiles::get_sp_keyboard_profile_index();
    profiles::reset_profile_bindings(keyboard, tolvakinput::InputDevice::Keyboard);
    tolvakinput::note_non_controller_activity();
    std::uint8_t* rdram = level->rdram();
    tolvak_context ctx{};
    jorvo_reset_input_prompts(rdram, &ctx);
    const std::uint32_t region = DEMO_UI_PROMPT_COUNT * DEMO_UI_NODE_SIZE;
    const std::vector<std::uint8_t> lines = bytes(rdram, DEMO_UI_PROMPT_BASE, region);
    const std::uint64_t published = jorvo::input_prompts::overlay_generation();
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    draw();
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(bytes(rdram, DEMO_UI_PROMPT_BASE, region), lines);
    EXPECT_EQ(jorvo::input_prompts::overlay_generation(), published + 1);

    const auto key = [&](tolvakinput::GameInput input) { return profiles::get_input_binding(keyboard, input, 0); };
    const jorvo::input_prompts::PromptOverlay overlay = jorvo::input_prompts::published_overlay();
    ASSERT_EQ(overlay.count, 2u);
    // The widescreen pass anchors a glyph left of x 81, none up to 239.
    EXPECT_EQ(overlay.prompts[0], (jorvo::input_prompts::OverlayPrompt{
                                      DEMO_UI_PROMPT(DEMO_UI_PROMPT_SELECT_ICON), 1,
                                      key(tolvakinput::GameInput::ACCEPT_MENU).input_id, 40, 300, 1, 0xFF}));
    EXPECT_EQ(overlay.prompts[1],
              (jorvo::input_prompts::OverlayPrompt{DEMO_UI_PROMPT(DEMO_UI_PROMPT_BACK_ICON), 1,
                                                   key(tolvakinput::GameInput::B).input_id, 120, 302, 0, 0xFF}));

    const auto [pool, size] = jorvo::state::prompt_heap_owner();
    ASSERT_NE(pool, 0u);
    EXPECT_EQ(tolvak::read_guest_string(rdram, pool + 512), "Hold the Q to aim") << "the pool's first copy";

    // With the pause menu open the Yes/No dialog shows over the lines: only
    // its glyphs; closed, the lines' again.
    const auto first_glyphs = [&](std::uint32_t paused) {
        view(0, paused);
        jorvo_begin_input_prompt_frame(rdram, &ctx);
        draw();
        jorvo_finish_input_prompt_frame(rdram, &ctx);
        const jorvo::input_prompts::PromptOverlay shown = jorvo::input_prompts::published_overlay();
        std::vector<std::pair<std::uint32_t, std::int32_t>> out;
        for (std::uint64_t i = 0; i < shown.count; i++) {
            out.emplace_back(shown.prompts[i].node, shown.prompts[i].input_id);
        }
        return out;
    };
    using Glyphs = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    EXPECT_EQ(first_glyphs(1),
              (Glyphs{{DEMO_UI_PROMPT(DEMO_UI_PROMPT_YES_ICON), key(tolvakinput::GameInput::ACCEPT_MENU).input_id},
                      {DEMO_UI_PROMPT(DEMO_UI_PROMPT_NO_ICON), key(tolvakinput::GameInput::B).input_id}}));
    EXPECT_EQ(first_glyphs(0),
              (Glyphs{{DEMO_UI_PROMPT(DEMO_UI_PROMPT_SELECT_ICON), key(tolvakinput::GameInput::ACCEPT_MENU).input_id},
                      {DEMO_UI_PROMPT(DEMO_UI_PROMPT_BACK_ICON), key(tolvakinput::GameInput::B).input_id}}));
    jorvo_reset_input_prompts(rdram, &ctx);
}

TEST_F(LevelUi, WithoutAWidescreenPassTheViewsMasksAreDrawn) {
    // The walk in the frontend's state (no level overlay): no wide pass
    // opens and the walk draws the views' masks itself; the pause menu's
    // pass (the menu's, not the HUD's) suppresses its background all the
    // same, and its title is drawn.
    std::uint8_t* rdram = level->rdram();
    const Frame plain = draw();
    tolvak::write_u16(rdram, DEMO_OVERLAY_NUMBER, 1);
    // Four commands a fill (pipe sync, two modes, colour) and the rectangle.
    constexpr std::uint32_t fill = 5 * 8;
    const struct {
        View view;
        std::uint32_t masks;
        std::uint32_t first; // the top byte of the walk's first command afterwards
    } rows[] = {{Views[0], DEMO_UI_XRAY_MASK_COUNT, 0xED}, {Views[1], DEMO_UI_MASK_COUNT, 0xED}, {Views[2], 0, 0xDE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.view.label);
        view(row.view.goggles, row.view.paused);
        const Frame f = draw();
        EXPECT_EQ(f.written, plain.written + row.masks * fill + (row.view.paused != 0 ? TitleBytes : 0));
        EXPECT_EQ(f.first >> 24, row.first) << "without a pass the scissor node's command stays as written";
    }
}

} // namespace
} // namespace jorvo::test
