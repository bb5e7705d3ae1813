// The prompt overlay's records across threads: a reader on another thread
// takes the published frames and acknowledges what it drew, as the overlay
// does, while the game thread opens, fills and finishes frames (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jorvo_tolvak.h"
#include "prompt_state.hpp"

namespace jorvo::input_prompts {
namespace {

// Frame f's record: f % 5 + 1 glyphs, each naming f in its x and its slot
// in its y.
PromptOverlay frame_record(std::int32_t f) {
    PromptOverlay record;
    record.count = static_cast<std::uint64_t>(f % 5 + 1);
    for (std::uint64_t i = 0; i < record.count; i++) {
        record.prompts[i] = OverlayPrompt{
            0x80300000u + 0x40u * static_cast<std::uint32_t>(i), 1, 40, f, static_cast<std::int32_t>(i), 0, 0xFF};
    }
    return record;
}

bool whole(const PromptOverlay& record) {
    if (record.count == 0) {
        return true;
    }
    const std::int32_t f = record.prompts[0].x;
    return record == frame_record(f);
}

TEST(PromptOverlay, AReaderAcknowledgesWholeFramesWhileTheGamePublishes) {
    std::uint8_t rdram[16]{};
    tolvak_context ctx{};
    ensure_prompt_state(rdram);
    clear_overlay_prompts();
    constexpr std::int32_t Frames = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> acknowledged{0};
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const std::uint64_t generation = overlay_generation();
            if (generation == last) {
                std::this_thread::yield();
                continue;
            }
            last = generation;
            const PromptOverlay drawn = published_overlay();
            EXPECT_TRUE(whole(drawn)) << drawn.count;
            acknowledge_overlay(drawn);
            acknowledged.fetch_add(1);
        }
    });
    std::int32_t newest_seen = -1;
    for (std::int32_t f = 0; f < Frames || acknowledged.load() == 0; f++) {
        jorvo_begin_input_prompt_frame(rdram, &ctx);
        // What the frame begins with is one whole frame the reader drew,
        // never a newer one than was published, never going back.
        const PromptOverlay& seen = frame_acknowledged_overlay();
        ASSERT_TRUE(whole(seen));
        if (seen.count != 0) {
            ASSERT_LT(seen.prompts[0].x, f);
            ASSERT_GE(seen.prompts[0].x, newest_seen);
            newest_seen = seen.prompts[0].x;
        }
        building_overlay() = frame_record(f);
        jorvo_finish_input_prompt_frame(rdram, &ctx);
    }
    done.store(true);
    reader.join();
    EXPECT_GT(acknowledged.load(), 0);
    clear_overlay_prompts();
}

} // namespace
} // namespace jorvo::input_prompts
