// The prompt state in guest memory on a fixture RDRAM with the real guest
// heap: the pool, the text cache and its limits, node edits and their
// undoing, the overlay frames and the localized-text hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demo/level.h"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "prompt_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/profiles.hpp"

namespace jorvo::input_prompts {
namespace {

constexpr std::uint32_t HeapStart = 0x81000000u;
constexpr std::uint32_t Texts = 0x80200000u;
constexpr std::uint32_t Node = 0x80300000u;

std::uint8_t* fixture_rdram() {
    static tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    return memory.rdram();
}

class PromptStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        rdram = fixture_rdram();
        ASSERT_NE(rdram, nullptr);
        std::memset(rdram, 0, tolvak::rdram_size);
        tolvak::init_heap(rdram, HeapStart);
        testing::internal::CaptureStderr();
        jorvo_reset_input_prompts(rdram, &ctx);
        reset_log = testing::internal::GetCapturedStderr();
        state().labels.a = "E";
        state().labels.move_vertical = "W/S";
    }

    void text(std::uint32_t at, const std::string& bytes) {
        for (std::size_t i = 0; i <= bytes.size(); i++) {
            tolvak::write_u8(rdram, at + static_cast<std::uint32_t>(i),
                             i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0);
        }
    }
    std::string guest_string(std::uint32_t at) const {
        std::string out;
        for (char c; (c = static_cast<char>(tolvak::read_u8(rdram, at))) != '\0'; at++) {
            out += c;
        }
        return out;
    }
    void node(std::uint32_t at, std::uint32_t content, std::uint16_t length, std::int16_t x) {
        tolvak::write_u32(rdram, at + 0x18, content);
        tolvak::write_u16(rdram, at + 0x1C, length);
        tolvak::write_u16(rdram, at + 0x20, static_cast<std::uint16_t>(x));
    }
    std::uint32_t content(std::uint32_t at) const { return tolvak::read_u32(rdram, at + 0x18); }
    std::uint16_t length(std::uint32_t at) const { return tolvak::read_u16(rdram, at + 0x1C); }
    std::int16_t x(std::uint32_t at) const { return static_cast<std::int16_t>(tolvak::read_u16(rdram, at + 0x20)); }

    void tutorial_copies();

    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
    std::string reset_log;
};

TEST_F(PromptStateTest, TheResetAllocatesAZeroedPoolThatASaveStateAccountsFor) {
    EXPECT_EQ(reset_log, "");
    const std::uint32_t pool = state().pool;
    ASSERT_NE(pool, 0u);
    EXPECT_EQ(jorvo::state::prompt_heap_owner(), (std::pair<std::uint32_t, std::uint32_t>{pool, 0x20200}));
    const tolvak::state::HeapAllocation blocks[] = {{pool, 0x20200}};
    EXPECT_NO_THROW(tolvak::state::validate_native_heap(rdram, blocks));
    for (std::uint32_t at = 0; at < pool_size; at += 4) {
        ASSERT_EQ(tolvak::read_u32(rdram, pool + at), 0u) << at;
    }

    // Another RDRAM base: a fresh state without a pool.
    std::uint8_t other[16]{};
    ensure_prompt_state(other);
    EXPECT_EQ(state().pool, 0u);
    EXPECT_EQ(jorvo::state::prompt_heap_owner(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_EQ(state().labels_generation, 1u);
}

TEST_F(PromptStateTest, AFullHeapDisablesPromptsWithOneMessageAndTriesAgainLater) {
    tolvak::init_heap(rdram, 0x9FFF0000u); // 64 KiB: no room for the pool
    testing::internal::CaptureStderr();
    jorvo_reset_input_prompts(rdram, &ctx);
    const CachedAddress first = cached_text(rdram, Texts, "Press A");
    const CachedAddress second = cached_text(rdram, Texts, "Press A");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input prompts disabled: failed to allocate 131584 bytes\n");
    EXPECT_EQ(first.address, Texts);
    EXPECT_EQ(second.length, 7u);
    tolvak::init_heap(rdram, HeapStart);
    EXPECT_TRUE(ensure_pool(rdram)) << "the next need tries again";
}

TEST_F(PromptStateTest, TheCacheRewritesEachStringOnceUntilItOrTheLabelsChange) {
    const std::uint32_t pool = state().pool;
    // A cached entry for a text whose copy is already current.
    CachedText& entry = state().cache[0];
    entry.source = Texts;
    entry.slot = pool + slot_size;
    entry.source_length = 5;
    std::memcpy(entry.source_text.data(), "Hello", 5);
    entry.adapted_length = 3;
    entry.generation = state().labels_generation;
    state().cache_count = 1;
    text(pool + slot_size, "Hi!");

    const CachedAddress hit = cached_text(rdram, Texts, "Hello");
    EXPECT_EQ(hit.address, pool + slot_size);
    EXPECT_EQ(hit.length, 3u);
    EXPECT_EQ(state().cache_count, 1u);

    // The labels moved on, or the game's string changed: rewritten in
    // place, which needs the ROM's texts here and fails as the rewrite does.
    state().labels_generation++;
    EXPECT_THROW((void)cached_text(rdram, Texts, "Hello"), std::logic_error);
    EXPECT_EQ(state().cache_count, 1u) << "the address keeps its slot";
}

TEST_F(PromptStateTest, The257thStringKeepsTheGamesTextWithOneMessage) {
    const std::uint32_t pool = state().pool;
    for (std::uint32_t i = 0; i < cache_capacity; i++) {
        CachedText& entry = state().cache[i];
        entry = CachedText{};
        entry.source = Texts + 0x1000 * i;
        entry.slot = pool + slot_size * (i + 1);
        entry.source_length = 1;
        entry.source_text[0] = 'x';
        entry.adapted_length = 1;
        entry.generation = state().labels_generation;
    }
    state().cache_count = cache_capacity;
    testing::internal::CaptureStderr();
    const CachedAddress full = cached_text(rdram, 0x80400000u, "x");
    const CachedAddress again = cached_text(rdram, 0x80400010u, "y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Input prompts: text cache is full; additional prompts will keep their original labels\n");
    EXPECT_EQ(full.address, 0x80400000u);
    EXPECT_EQ(again.length, 1u);
    EXPECT_EQ(cached_text(rdram, Texts + 0x1000 * 255, "x").address, pool + slot_size * 256) << "the last slot";
}

TEST_F(PromptStateTest, RestoreUndoesNewestFirstWhereTheGameLeftTheNodeAlone) {
    struct Case {
        const char* label;
        bool game_changes_text;
        bool game_moves_x;
        std::uint32_t text_after;
        std::int16_t x_after;
    };
    const Case cases[] = {
        {"untouched", false, false, Texts, 10},
        {"the game moved x only", false, true, Texts, 77},
        {"the game replaced the text", true, false, Texts + 0x80, 30},
    };
    for (const Case& c : cases) {
        node(Node, Texts, 5, 10);
        replace_node_text(rdram, Node, Texts + 0x40, 9, 30);
        EXPECT_EQ(content(Node), Texts + 0x40) << c.label;
        EXPECT_EQ(length(Node), 9u) << c.label;
        EXPECT_EQ(x(Node), 30) << c.label;
        if (c.game_changes_text) {
            tolvak::write_u32(rdram, Node + 0x18, Texts + 0x80);
        }
        if (c.game_moves_x) {
            tolvak::write_u16(rdram, Node + 0x20, 77);
        }
        jorvo_restore_input_prompts(rdram, &ctx);
        EXPECT_EQ(content(Node), c.text_after) << c.label;
        EXPECT_EQ(length(Node), c.game_changes_text ? 9u : 5u) << c.label;
        EXPECT_EQ(x(Node), c.x_after) << c.label;
        EXPECT_EQ(state().replacement_count, 0u) << c.label;
    }

    // Two edits of one node come back in reverse order; a node outside
    // the window is never touched; the 513th edit is not made.
    node(Node, Texts, 5, 10);
    replace_node_text(rdram, Node, Texts + 0x40, 1, 20);
    replace_node_text(rdram, Node, Texts + 0x80, 2, 40);
    replace_node_text(rdram, 0x9FFFFFE0u, Texts, 1, 1);
    EXPECT_EQ(state().replacement_count, 2u);
    jorvo_restore_input_prompts(rdram, &ctx);
    EXPECT_EQ(content(Node), Texts);
    EXPECT_EQ(x(Node), 10);
    for (std::uint32_t i = 0; i < replacement_capacity + 1; i++) {
        node(Node + 0x40 * i, Texts, 1, 0);
        replace_node_text(rdram, Node + 0x40 * i, Texts + 4, 2, 3);
    }
    EXPECT_EQ(state().replacement_count, replacement_capacity);
    EXPECT_EQ(content(Node + 0x40 * replacement_capacity), Texts);
    jorvo_restore_input_prompts(rdram, &ctx);
    EXPECT_EQ(content(Node + 0x40 * (replacement_capacity - 1)), Texts);
}

OverlayPrompt glyph(std::uint32_t node) { return OverlayPrompt{node, 1, 40, 100, 200, 0, 0xFF}; }

TEST_F(PromptStateTest, AFramePublishesOnlyAChangeAndTakesTheAcknowledgementAtItsBegin) {
    const std::uint64_t start = overlay_generation();
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(overlay_generation(), start) << "no frame was open";

    jorvo_begin_input_prompt_frame(rdram, &ctx);
    EXPECT_TRUE(overlay_frame_open());
    building_overlay().prompts[0] = glyph(Node);
    building_overlay().count = 1;
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(overlay_generation(), start + 1);
    EXPECT_EQ(published_overlay().prompts[0], glyph(Node));

    // The overlay acknowledges; the next frame sees it from its begin on,
    // and an equal frame publishes nothing new.
    acknowledge_overlay(published_overlay());
    EXPECT_EQ(frame_acknowledged_overlay().count, 0u);
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(frame_acknowledged_overlay().count, 1u);
    EXPECT_EQ(building_overlay().count, 0u);
    building_overlay().prompts[0] = glyph(Node);
    building_overlay().count = 1;
    jorvo_finish_input_prompt_frame(rdram, &ctx);
    EXPECT_EQ(overlay_generation(), start + 1);

    // A reset empties the records: the published one changes once, an
    // empty one not again.
    jorvo_reset_input_prompts(rdram, &ctx);
    EXPECT_EQ(overlay_generation(), start + 2);
    EXPECT_EQ(published_overlay(), PromptOverlay{});
    clear_overlay_prompts();
    EXPECT_EQ(overlay_generation(), start + 2);
    EXPECT_FALSE(overlay_frame_open());
}

TEST_F(PromptStateTest, TheLocalizedHookLeavesLongAndOrdinaryTextsAlone) {
    struct Case {
        const char* label;
        std::string text;
        std::uint32_t at;
    };
    const Case cases[] = {
        {"an ordinary text", "Press START", Texts},
        {"511 bytes", std::string(511, 'a'), Texts},
        {"512 bytes without a NUL", std::string(512, 'a'), Texts},
        {"no text", "", 0},
        {"past the window", "", 0xA0000000u},
    };
    for (const Case& c : cases) {
        if (c.at == Texts) {
            text(Texts, c.text);
        }
        ctx.r2 = tolvak::sign_extend(c.at);
        jorvo_prepare_localized_input_prompt(rdram, &ctx);
        EXPECT_EQ(ctx.r2, tolvak::sign_extend(c.at)) << c.label;
    }
    EXPECT_EQ(state().cache_count, 0u);
}

// The demo cartridge's tutorials, whose identities are the release's speed
// and strafe tutorials': the localized hook points each at its sentence in
// the pool, and the observation, process-wide, gains the tutorial's bit
// (speed first, so that bit 1 stays clear until the strafe tutorial).
TEST_F(PromptStateTest, TheLocalizedHookPointsTutorialsAtTheirSentencesAndObservesThem) {
    const std::uint32_t before = observed_tutorials();
    const struct {
        const char* text;
        const char* action;
        std::string Labels::*label;
        std::uint32_t observed;
    } cases[] = {{DEMO_TEXT_SPEED_TUTORIAL_TEXT, " to adjust speed.", &Labels::move_vertical, 1u},
                 {DEMO_TEXT_STRAFE_TUTORIAL_TEXT, " to strafe.", &Labels::move_horizontal, 3u}};
    std::uint32_t at = Texts;
    for (const auto& c : cases) {
        text(at, c.text);
        ctx.r2 = tolvak::sign_extend(at);
        jorvo_prepare_localized_input_prompt(rdram, &ctx);
        const auto [pool, size] = jorvo::state::prompt_heap_owner();
        const auto copy = static_cast<std::uint32_t>(ctx.r2);
        EXPECT_GT(copy, pool) << c.text;
        EXPECT_LT(copy, pool + size) << c.text;
        EXPECT_EQ(ctx.r2, tolvak::sign_extend(copy));
        EXPECT_EQ(guest_string(copy), "Use " + state().labels.*c.label + c.action);
        EXPECT_EQ(observed_tutorials(), before | c.observed) << c.text;
        at += 0x100;
    }
}

// The demo's tutorials (the release's identities, so no ROM text is
// needed): a game buffer whose string changes keeps its slot and gets the
// new string's copy, a rebind rewrites the copy in place, a copy of 511
// bytes fits its slot and one of 512 leaves the game's text with one
// message, and a game restart's fresh state forgets every entry. In a
// process of its own: the tutorials it rewrites are observed process-wide.
TEST_F(PromptStateTest, TutorialCopiesFollowTheirBufferTheLabelsAndTheSlotsSize) {
    JORVO_EXPECT_IN_FRESH_PROCESS(tutorial_copies());
}

void PromptStateTest::tutorial_copies() {
    const std::string speed = DEMO_TEXT_SPEED_TUTORIAL_TEXT;
    const std::string strafe = DEMO_TEXT_STRAFE_TUTORIAL_TEXT;
    const std::uint32_t pool = state().pool;
    state().labels.move_horizontal = "A/D";
    const auto cached = [&](std::uint32_t at, const std::string& game) {
        text(at, game);
        const CachedAddress copy = cached_text(rdram, at, game);
        return std::make_pair(copy, copy.address == at ? std::string() : guest_string(copy.address));
    };

    struct Step {
        const char* label;
        std::uint32_t at;
        const std::string* game;
        std::string move_vertical;
        std::uint64_t generation_step; // the labels' rebuilds before the step
        std::uint32_t slot;            // 0: the game's own text comes back
        std::string copy;
    };
    const std::string fits(511 - std::string("Use  to adjust speed.").size(), 'v');
    const Step steps[] = {
        {"a first tutorial", Texts, &speed, "W/S", 0, 1, "Use W/S to adjust speed."},
        {"again, unchanged", Texts, &speed, "W/S", 0, 1, "Use W/S to adjust speed."},
        {"a rebind", Texts, &speed, "I/K", 1, 1, "Use I/K to adjust speed."},
        {"the buffer reused for another tutorial", Texts, &strafe, "I/K", 0, 1, "Use A/D to strafe."},
        {"a second buffer", Texts + 0x100, &speed, "I/K", 0, 2, "Use I/K to adjust speed."},
        {"511 bytes", Texts + 0x100, &speed, fits, 1, 2, "Use " + fits + " to adjust speed."},
        {"512 bytes", Texts + 0x200, &speed, fits + "v", 1, 0, ""},
        {"511 bytes again", Texts + 0x200, &speed, fits, 1, 3, "Use " + fits + " to adjust speed."},
    };
    testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        state().labels.move_vertical = step.move_vertical;
        state().labels_generation += step.generation_step;
        const auto [copy, string] = cached(step.at, *step.game);
        if (step.slot == 0) {
            EXPECT_EQ(copy.address, step.at) << step.label;
            EXPECT_EQ(copy.length, step.game->size()) << step.label;
            continue;
        }
        EXPECT_EQ(copy.address, pool + slot_size * step.slot) << step.label;
        EXPECT_EQ(copy.length, step.copy.size()) << step.label;
        EXPECT_EQ(string, step.copy) << step.label;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Input prompts: adapted text exceeds 511 bytes; keeping the original label\n");
    EXPECT_EQ(state().cache_count, 3u);

    // A restart: a fresh state whose cache is empty, a pool of its own.
    jorvo_reset_input_prompts(rdram, &ctx);
    EXPECT_EQ(state().cache_count, 0u);
    EXPECT_EQ(state().labels_generation, 1u);
    state().labels.move_vertical = "Up/Down";
    const auto [after, string] = cached(Texts, speed);
    EXPECT_EQ(after.address, state().pool + slot_size);
    EXPECT_EQ(string, "Use Up/Down to adjust speed.");
}

// The prepare hook on a traversal whose label needs the ROM's texts, which
// this process never read: the error leaves no edit behind, is said once,
// and the next traversal runs again.
TEST_F(PromptStateTest, APrepareThatFailsUndoesItsEditsAndSaysSoOnce) {
    tolvakinput::profiles::initialize_input_bindings();
    tolvakinput::profiles::reset_profile_bindings(tolvakinput::profiles::get_sp_keyboard_profile_index(),
                                                  tolvakinput::InputDevice::Keyboard);
    tolvakinput::note_non_controller_activity();
    constexpr std::uint32_t Root = 0x80380000u;
    constexpr std::uint32_t Icon = Node + 0x40;
    text(Texts, "OK");
    tolvak::write_u32(rdram, Root + 0x04, Node);
    tolvak::write_u32(rdram, Node + 0x04, Icon);
    tolvak::write_u8(rdram, Node + 0x13, 0xFF);
    node(Node, Texts, 2, 100);
    tolvak::write_u8(rdram, Icon + 0x13, 0xFF);
    tolvak::write_u16(rdram, Icon + 0x1E, 0x40);
    node(Icon, 0, 0, 110);
    // The overlay drew the accept key's glyph: the icon is blanked before
    // the label's text needs the ROM.
    const tolvakinput::InputField accept = tolvakinput::profiles::get_input_binding(
        tolvakinput::profiles::get_sp_keyboard_profile_index(), tolvakinput::GameInput::ACCEPT_MENU, 0);
    PromptOverlay drawn;
    drawn.prompts[0] = OverlayPrompt{Icon, accept.input_type, accept.input_id, 110, 0, 0, 0xFF};
    drawn.count = 1;
    acknowledge_overlay(drawn);
    jorvo_begin_input_prompt_frame(rdram, &ctx);
    ctx.r4 = tolvak::sign_extend(Root);
    ctx.r6 = 0x40; // layer 0
    testing::internal::CaptureStderr();
    jorvo_prepare_input_prompts(rdram, &ctx);
    EXPECT_EQ(state().replacement_count, 0u);
    EXPECT_EQ(content(Icon), 0u);
    jorvo_prepare_input_prompts(rdram, &ctx);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Input prompts disabled after an unexpected error: ROM metadata was used before validation\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Input prompts disabled after an unexpected error"),
              log.rfind("Input prompts disabled after an unexpected error"))
        << "said once";
    EXPECT_EQ(content(Icon), 0u);
    EXPECT_TRUE(state().error_reported);
    jorvo_finish_input_prompt_frame(rdram, &ctx);
}

} // namespace
} // namespace jorvo::input_prompts
