// The objectives panel's toggle and text and the night-vision label's
// status and look, over an RDRAM of the test's own; and the game thread's
// publications against the main thread's reads (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/objectives.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/vision_battery.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "profiler_test_support.hpp"

namespace {

using namespace jorvo;

// Splits the captured log at its newlines. A final newline adds no empty element, because the loop
// stops once start reaches the size: two lines that both end in a newline give two strings. An
// empty line in the middle is kept as an empty string, and an empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        // For a last line without a newline, end is npos, and npos + 1 would wrap to 0 and start
        // the loop over from the beginning. Setting start to the size ends it instead; the substr
        // above has by then taken the whole rest.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(ObjectivesToggle, OpensOnPressEdgesClosesWhilePausedAndForgetsInANewEpoch) {
    qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    // Read after the notification, so that the steps below carry the epoch it left behind.
    const std::uint64_t epoch = qol::lifecycle_epoch();
    // A call of the epoch first, so that the toggle starts from it closed.
    objectives::update_input(true, false, epoch);
    // The steps share the toggle's state, so their order matters: each one is judged on what the
    // earlier ones left. A press counts only when the step before it was not pressed, which is why
    // releases stand between the presses. The pause hides the panel but keeps the choice, so play
    // shows it again without a press.
    const struct {
        const char* label;
        bool live, pressed;
        std::uint64_t epoch;
        bool visible;
    } steps[] = {
        {"nothing pressed", true, false, epoch, false},
        {"a press", true, true, epoch, true},
        {"held", true, true, epoch, true},
        {"released", true, false, epoch, true},
        {"pressed again", true, true, epoch, false},
        {"released again", true, false, epoch, false},
        {"a third press", true, true, epoch, true},
        {"released", true, false, epoch, true},
        {"a pause closes", false, false, epoch, false},
        {"a press while paused changes nothing", false, true, epoch, false},
        {"released while paused", false, false, epoch, false},
        {"play reopens without a press", true, false, epoch, true},
        {"a new epoch forgets the choice", true, false, epoch + 1, false},
    };
    // Created after the first call, so that a line logged while closing a panel left open by an
    // earlier test stays out of the comparison.
    xelu_profiler_test::StderrCapture capture;
    for (const auto& step : steps) {
        objectives::update_input(step.live, step.pressed, step.epoch);
        EXPECT_EQ(objectives::visible(), step.visible) << step.label;
    }
    // One line per change of visibility, none for a step that leaves it alone. The thirteen steps
    // change it six times: first press, second press, third press, pause, return to play, new
    // epoch.
    EXPECT_EQ(lines(capture.text()), (std::vector<std::string>{
                                         "JORVO_OBJECTIVES overlay=open gameplay_unpaused=1",
                                         "JORVO_OBJECTIVES overlay=closed gameplay_unpaused=1",
                                         "JORVO_OBJECTIVES overlay=open gameplay_unpaused=1",
                                         "JORVO_OBJECTIVES overlay=closed gameplay_unpaused=1",
                                         "JORVO_OBJECTIVES overlay=open gameplay_unpaused=1",
                                         "JORVO_OBJECTIVES overlay=closed gameplay_unpaused=1",
                                     }));
}

// Copies the characters without their terminator and without a length check, so the text must be
// shorter than Row's array, and its end is marked by whatever Row itself starts with.
objectives::Row row(const char* text, std::int16_t number, std::uint8_t status) {
    objectives::Row r;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        r.text[i] = text[i];
    }
    r.number = number;
    r.status = status;
    return r;
}

TEST(ObjectivesPanel, WritesOneParagraphPerObjective) {
    objectives::Frame frame;
    EXPECT_EQ(objectives::panel_text(frame), "Objectives unavailable.");
    frame.complete = 1;
    EXPECT_EQ(objectives::panel_text(frame), "No current objectives.");
    // The statuses 0, 2 and 7 show the mapping: 2 reads as Failed, while 7 falls back to Active
    // just like 0. The numbers 3, 4 and 5 must not turn up in the text.
    frame.rows[0] = row("Disable the camera", 3, 0);
    frame.rows[1] = row("Find the keycard", 4, 2);
    frame.rows[2] = row("Reach the roof", 5, 7);
    frame.count = 3;
    EXPECT_EQ(objectives::panel_text(frame),
              "[Active] Disable the camera\n\n[Failed] Find the keycard\n\n[Active] Reach the roof");
    objectives::Frame other = frame;
    EXPECT_TRUE(objectives::same(frame, other));
    // Row 63 lies far past the count of 3, so the comparison must cover the unused rows as well,
    // down to the last byte of their text.
    other.rows[63].text[511] = 'x';
    EXPECT_FALSE(objectives::same(frame, other)) << "every text byte counts";
}

// Player 0's records for the battery: actor, body and camera slot 0.
struct Goggles {
    // KSEG0 addresses, spaced so that the records do not overlap: the body starts 0x100 after the
    // actor, and the camera 0x7C0 after the body, beyond the charge at body + 0x520.
    static constexpr std::uint32_t actor = 0x80310000, body = 0x80310100, camera = 0x803108C0;
    // Writes only what the battery reader needs for a valid player 0. The rest of the RDRAM stays
    // zero, and so do the multiplayer and demo words that two of the cases below set. The member
    // bytes is initialised before this body runs, so the writes find the full buffer.
    Goggles(std::uint8_t kind, std::uint32_t view, std::uint16_t charge) {
        tolvak::write_u32(rdram(), address::players, actor);
        tolvak::write_u32(rdram(), address::bodies, body);
        tolvak::write_u32(rdram(), address::cameras, camera);
        tolvak::write_u32(rdram(), actor + 0x6C, body);
        tolvak::write_u16(rdram(), actor + 0x78, 2);
        tolvak::write_u8(rdram(), body + 0x185, kind);
        tolvak::write_u16(rdram(), body + 0x520, charge);
        tolvak::write_u32(rdram(), camera + 0x100, view);
    }
    std::uint8_t* rdram() { return bytes.data(); }
    // Parentheses on purpose: braces around the size would pick the initialiser-list constructor
    // and make a vector of one byte.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(tolvak::rdram_size);
};

TEST(BatteryStatus, ReadsTheGogglesOfPlayerZeroInSinglePlayerPlay) {
    // The percentages fit charge * 100 / 1798 rounded down and capped at 100: 900 gives 50, 359
    // gives 19, 4000 gives 100. The view 0xFFFFFFFA has the same low three bits as 2, so higher
    // bits must not matter. The body at 0x807FFAE0 would have its charge at 0x80800000, just past
    // 8 MiB.
    const struct {
        const char* label;
        std::uint8_t kind;
        std::uint32_t view;
        std::uint16_t charge;
        std::uint32_t address, value; // a word written after; 0 none
        bool live;
        vision_battery::Status status;
    } cases[] = {
        {"night vision at 900", 1, 2, 900, 0, 0, true, {1, 50}},
        {"night vision at 359", 1, 0xFFFFFFFA, 359, 0, 0, true, {1, 19}},
        {"a full charge", 1, 2, 1798, 0, 0, true, {1, 100}},
        {"more than full", 1, 2, 4000, 0, 0, true, {1, 100}},
        {"empty", 1, 2, 0, 0, 0, true, {1, 0}},
        {"X-ray", 2, 4, 0, 0, 0, true, {2, 100}},
        {"night vision goggles in the X-ray view", 1, 4, 900, 0, 0, true, {}},
        {"no goggles", 0, 2, 900, 0, 0, true, {}},
        {"not live", 1, 2, 900, 0, 0, false, {}},
        {"multiplayer", 1, 2, 900, address::multiplayer, 1, true, {}},
        {"the attract demo", 1, 2, 900, address::demo_flag & ~3u, 0x01000000, true, {}},
        {"another player's body", 1, 2, 900, Goggles::body + 0x180, 0x00000100, true, {}},
        {"the actor is no player", 1, 2, 900, Goggles::actor + 0x78, 0x00010000, true, {}},
        {"the actor's body is another", 1, 2, 900, Goggles::actor + 0x6C, Goggles::body + 0x10, true, {}},
        {"the body past its limit", 1, 2, 900, address::bodies, 0x807FFAE0, true, {}},
        {"the body through KSEG1", 1, 2, 900, address::bodies, Goggles::body | 0x20000000u, true, {}},
        {"the camera misaligned", 1, 2, 900, address::cameras, Goggles::camera + 2, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new RDRAM for each case, so that a word spoiled by one case cannot reach the next. The
        // extra word is written after the constructor and therefore wins over the valid value.
        Goggles goggles(c.kind, c.view, c.charge);
        if (c.address != 0) {
            tolvak::write_u32(goggles.rdram(), c.address, c.value);
        }
        const vision_battery::Status status = vision_battery::read_status(goggles.rdram(), c.live);
        EXPECT_EQ(status.mode, c.status.mode);
        EXPECT_EQ(status.percent, c.status.percent);
    }
    EXPECT_EQ(vision_battery::read_status(nullptr, true).mode, 0);
}

TEST(BatteryLabel, ShowsTheChargeInTextSegmentsAndColour) {
    // The lit segments are the percentage in tenths, rounded up: 19 lights 2, 21 lights 3, 0
    // lights none. Amber holds up to and including 20. X-ray has no percentage in its text.
    const struct {
        std::uint32_t mode, percent;
        const char* text;
        bool amber;
        int lit;
    } cases[] = {
        {1, 50, "NIGHT VISION  50%", false, 5},  {1, 19, "NIGHT VISION  19%", true, 2},
        {1, 20, "NIGHT VISION  20%", true, 2},   {1, 21, "NIGHT VISION  21%", false, 3},
        {1, 0, "NIGHT VISION  0%", true, 0},     {1, 100, "NIGHT VISION  100%", false, 10},
        {2, 100, "X-RAY  UNLIMITED", false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The published word holds the percentage in bits 0 to 6, the mode from bit 7 and the
        // epoch from bit 9. Epoch 5, mode 1 and 50 percent give 2560 + 128 + 50 = 2738.
        const vision_battery::Panel panel = vision_battery::panel(std::uint64_t{5} << 9 | c.mode << 7 | c.percent, 800);
        EXPECT_EQ(panel.text, c.text);
        EXPECT_EQ(panel.lit, c.lit);
        EXPECT_EQ(panel.colour, c.amber ? (std::array<std::uint8_t, 4>{242, 187, 91, 255})
                                        : (std::array<std::uint8_t, 4>{158, 225, 191, 255}));
    }
}

TEST(BatteryLabel, ScalesWithTheWindowHeightWithinItsLimits) {
    // The sizes are those at height 800 times height / 800, held between 0.6 and 2.4. Height 400
    // would be 0.5 and becomes 0.6, so the width is 230 * 0.6 = 138; height 2400 would be 3 and
    // becomes 2.4, so it is 552.
    const struct {
        int height;
        float width, panel_height, font;
    } cases[] = {{400, 138.0f, 32.4f, 10.2f},   {800, 230.0f, 54.0f, 17.0f},   {1200, 345.0f, 81.0f, 25.5f},
                 {2400, 552.0f, 129.6f, 40.8f}, {4000, 552.0f, 129.6f, 40.8f}, {100, 138.0f, 32.4f, 10.2f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const vision_battery::Panel panel = vision_battery::panel(std::uint64_t{1} << 9 | 1 << 7 | 50, c.height);
        EXPECT_NEAR(panel.width, c.width, 1e-3);
        EXPECT_NEAR(panel.height, c.panel_height, 1e-3);
        EXPECT_NEAR(panel.font_size, c.font, 1e-3);
    }
}

TEST(OverlayPublication, TheGameThreadPublishesWhileTheMainThreadReads) {
    const std::uint64_t epoch = qol::lifecycle_epoch();
    objectives::update_input(true, false, epoch);
    objectives::update_input(true, true, epoch);
    // If the toggle was already open in this epoch, the press above closed it. A release and
    // another press then open it again, so the test does not depend on what ran before.
    if (!objectives::visible()) {
        objectives::update_input(true, false, epoch);
        objectives::update_input(true, true, epoch);
    }
    ASSERT_TRUE(objectives::visible());
    // Filled before the thread starts and not written afterwards, so the thread can read it
    // without a lock. A charge of 900 is the 50 percent expected in the word below.
    Goggles goggles(1, 2, 900);
    std::atomic<bool> done{false};
    std::thread game([&] {
        for (int i = 0; i < 2000; ++i) {
            // Without RDRAM the frame is the empty one of the epoch.
            objectives::publish(nullptr, nullptr, true);
            vision_battery::publish(goggles.rdram(), true);
        }
        done = true;
    });
    std::uint64_t reads = 0;
    while (!done.load()) {
        const objectives::Frame frame = objectives::snapshot();
        // A reader may come before the first publication and see epoch 0, but nothing besides that
        // and the current epoch. The battery word likewise must be 0 or the complete value, not a
        // mixture of two.
        EXPECT_TRUE(frame.epoch == 0 || frame.epoch == epoch);
        const std::uint64_t word = vision_battery::published();
        EXPECT_TRUE(word == 0 || word == (epoch << 9 | 1 << 7 | 50)) << word;
        ++reads;
    }
    // The thread holds references to goggles and done, so it has to end before they go out of
    // scope. After the join no one competes for the lock, and the checks below can ask for exact
    // values.
    game.join();
    // Publications that met a held lock were dropped; one without a reader
    // is taken.
    objectives::publish(nullptr, nullptr, true);
    EXPECT_EQ(objectives::snapshot().epoch, epoch);
    EXPECT_EQ(objectives::snapshot().complete, 0);
    EXPECT_EQ(vision_battery::published(), epoch << 9 | 1 << 7 | 50);
    EXPECT_GT(reads, 0u);
}

} // namespace
