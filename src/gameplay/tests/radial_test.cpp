// The radial menu's state machine as a player drives it, one controller
// read at a time: classic options, taps and holds, centre release, cancel,
// a lifecycle change, the gadget cycle's wrap, the stick's hysteresis, the
// mouse wheel, the pointer against the stick, and player indices out of
// range. The requests are checked whole (epoch and item), the log lines as
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "libtolvak/config.hpp"
#include "options_support.hpp"

namespace jorvo::test {
namespace {

using radial::InputResult;

// Sets bit n for item n, the form in which owned items are published: items 1, 4 and 9 give 0x212.
// Items must be below 64, as a larger shift is undefined. A repeated item changes nothing.
std::uint64_t mask(std::initializer_list<unsigned> items) {
    std::uint64_t bits = 0;
    for (const unsigned item : items) {
        bits |= std::uint64_t{1} << item;
    }
    return bits;
}

// The item sits in the low byte with the epoch above it: item 9 in epoch 3 is 0x309. The epoch is
// read at the moment of the call, so a request made before a lifecycle change no longer equals the
// value built here.
std::uint64_t request(std::uint8_t item) { return qol::lifecycle_epoch() << 8 | item; }

// One player's inputs of a controller read.
struct Read {
    bool weapon = false;
    bool gadget = false;
    bool toggle = false;
    // A bit mask of the shortcut buttons. In the cases below 4 asks for gadget 34 and 1 for gadget
    // 35.
    std::uint8_t shortcuts = 0;
    bool cancel = false;
    // The stick's x grows to the right and y downwards, so x = 1 points at the right-hand slot of
    // a ring of four and y = 1 at the bottom one.
    float x = 0.0f;
    float y = 0.0f;
    int wheel = 0;
};

// The menus and the published words are globals of the radial namespace, so a test would otherwise
// begin with what the previous one left. The helpers drive player 0 only; a test that needs
// another player goes to the globals directly.
class RadialMenu : public ::testing::Test {
protected:
    // The settings must be registered before radial_options sets values through their keys.
    void SetUp() override {
        qol::register_settings(gameplay);
        reset_menus();
    }
    // Every player's menu and published words as a new process has them.
    void reset_menus() {
        for (int p = 0; p < radial::player_count; ++p) {
            radial::players[static_cast<std::size_t>(p)] = radial::MenuState{};
            radial::published_weapons[static_cast<std::size_t>(p)] = 0;
            radial::published_gadgets[static_cast<std::size_t>(p)] = 0;
            radial::published_equipment[static_cast<std::size_t>(p)] = radial::no_item;
        }
        radial::published_pointer = 0;
        radial::shown_player = -1;
    }
    // In both options 0 is the classic selection and 1 the ring.
    void radial_options(unsigned weapons, unsigned gadgets) {
        gameplay.set_option_value(qol::weapon_selection_key, std::uint32_t{weapons});
        gameplay.set_option_value(qol::gadget_selection_key, std::uint32_t{gadgets});
    }
    // Stands in for the game thread's publication for player 0. Without a third argument no item
    // is known to be held.
    void own(std::uint64_t weapons, std::uint64_t gadgets, std::uint8_t held = radial::no_item) {
        radial::published_weapons[0] = weapons;
        radial::published_gadgets[0] = gadgets;
        radial::published_equipment[0] = held;
    }
    InputResult read(const Read& r) {
        return radial::update_input(0, r.weapon, r.gadget, r.toggle, r.shortcuts, r.cancel, r.x, r.y, r.wheel);
    }
    // `count` reads with the read's inputs; the last one's result.
    InputResult hold(const Read& r, int count) {
        // Each read counts as one update toward the hold, so count is the hold's length: 11 is
        // still a tap, 12 opens a ring. Results before the last are dropped, and a count of 0
        // would return an untouched InputResult.
        InputResult last;
        for (int i = 0; i < count; ++i) {
            last = read(r);
        }
        return last;
    }
    const radial::MenuState& state() const { return radial::players[0]; }
    // The order is weapon, gadget, special, and 0 means no request. Comparing all three at once
    // also shows that a new request has cleared the others.
    std::vector<std::uint64_t> pending() const {
        return {state().pending_weapon, state().pending_gadget, state().pending_special};
    }

    tolvak::config::Config gameplay{"QOL", qol::config_id, false};
    // A call of lines() also uses up what it returns. The tests therefore call it once without
    // looking at the result to drop earlier lines, and the next call sees only what came after.
    ErrorLines log;
};

TEST_F(RadialMenu, WithBothOptionsClassicNoRingOpensButTheWheelShortcutsAndToggleWork) {
    radial_options(0, 0);
    own(mask({1, 4, 9}), mask({34, 56}), 4);
    // Forty reads are far beyond the twelve that open a ring when the option is 1, so the option
    // alone keeps it shut here.
    const InputResult held = hold({.weapon = true}, 40);
    EXPECT_FALSE(held.captured);
    EXPECT_FALSE(radial::active(0));
    read({});
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0})) << "a release is no tap";

    // The held weapon is 4 in the ring 1, 4, 9, so one step forward asks for 9.
    const InputResult wheel = read({.wheel = 1});
    EXPECT_EQ(wheel.actions, 2);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{request(9), 0, 0}));

    const InputResult dart = read({.shortcuts = 4});
    EXPECT_EQ(dart.actions, 2);
    EXPECT_EQ(dart.suppressed_buttons, 0x0100);
    // The gadget request has replaced the weapon request still pending from the wheel: the first
    // word is back to 0.
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, request(34), 0}));
    EXPECT_EQ(radial::selected_gadget(0), 34u);
    EXPECT_EQ(read({.shortcuts = 4}).actions, 0) << "held, not newly pressed";
    EXPECT_EQ(read({.shortcuts = 3}).suppressed_buttons, 0x0600);

    log.lines();
    const InputResult toggle = read({.toggle = true});
    EXPECT_TRUE(toggle.toggle_claimed);
    EXPECT_EQ(state().pending_special, request(56));
    EXPECT_EQ(log.lines("JORVO_RADIAL"),
              std::vector<std::string>{"JORVO_RADIAL state=direct_toggle_requested player=0 item=56 special=0x1B"});
    // While the button stays down the toggle is still claimed, but the request and its log line
    // belong to the press alone.
    EXPECT_TRUE(read({.toggle = true}).toggle_claimed);
    EXPECT_TRUE(log.lines("JORVO_RADIAL").empty()) << "one request per press";
}

TEST_F(RadialMenu, ElevenHeldUpdatesAreATapAndTheTwelfthOpensTheRing) {
    radial_options(1, 1);
    own(mask({1, 4, 9}), mask({41}));
    hold({.weapon = true}, 11);
    // The release after eleven reads reports action 2 without a pending request, so a weapon tap
    // names no item of its own.
    const InputResult tap = read({});
    EXPECT_EQ(tap.actions, 2);
    EXPECT_FALSE(tap.captured);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0}));

    log.lines();
    // The release has set the count back, so eleven further reads are again too few; otherwise the
    // first of them would already have been the twelfth.
    EXPECT_FALSE(hold({.weapon = true}, 11).captured);
    const InputResult opened = read({.weapon = true});
    EXPECT_TRUE(opened.captured);
    EXPECT_TRUE(radial::active(0));
    EXPECT_EQ(opened.actions, 0);
    EXPECT_EQ(log.lines("JORVO_RADIAL"),
              std::vector<std::string>{"JORVO_RADIAL state=open player=0 mode=weapon items=3"});
    EXPECT_EQ(radial::shown_player.load(), 0);
    EXPECT_FALSE(radial::shown_gadget.load());
}

TEST_F(RadialMenu, TheReleaseCommitsTheStickSlotOrCancelsFromTheCentre) {
    radial_options(1, 1);
    own(mask({1, 4, 9, 20}), mask({41, 44}));
    // Four slots: 1 up, 4 right, 9 down, 20 left.
    hold({.weapon = true}, 12);
    // With four slots a quarter turn apart, full right is slot 1, which holds item 4. The release
    // that follows keeps the stick there, and its read is still captured although it closes the
    // ring.
    read({.weapon = true, .x = 1.0f});
    log.lines();
    const InputResult released = read({.x = 1.0f});
    EXPECT_TRUE(released.captured);
    EXPECT_EQ(released.actions, 2);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{request(4), 0, 0}));
    EXPECT_EQ(log.lines("JORVO_RADIAL"),
              std::vector<std::string>{"JORVO_RADIAL state=selected player=0 mode=weapon item=4"});
    EXPECT_FALSE(radial::active(0));
    EXPECT_EQ(radial::shown_player.load(), -1);

    // The gadget ring, released without the stick ever counting.
    hold({.gadget = true, .x = 0.2f}, 12);
    const InputResult centre = read({.x = 0.2f});
    EXPECT_EQ(centre.actions, 0);
    EXPECT_EQ(log.lines("JORVO_RADIAL"),
              (std::vector<std::string>{"JORVO_RADIAL state=open player=0 mode=gadget items=2",
                                        "JORVO_RADIAL state=center_cancel player=0 mode=gadget"}));
    // Cancelling from the centre makes no request, but it also leaves the earlier weapon request
    // pending.
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{request(4), 0, 0}));

    // A scanned gadget down the gadget ring: action 4.
    hold({.gadget = true}, 12);
    // Two gadgets sit opposite each other, 41 at the top and 44 at the bottom, so full down
    // selects 44.
    read({.gadget = true, .y = 1.0f});
    const InputResult gadget = read({.y = 1.0f});
    EXPECT_EQ(gadget.actions, 4);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, request(44), 0}));
    EXPECT_EQ(radial::selected_gadget(0), 44u);
}

TEST_F(RadialMenu, CancelClosesTheRingAndTheButtonMustBeHeldAgain) {
    radial_options(1, 0);
    own(mask({1, 4}), 0);
    hold({.weapon = true, .x = 1.0f}, 12);
    log.lines();
    const InputResult cancelled = read({.weapon = true, .cancel = true, .x = 1.0f});
    EXPECT_TRUE(cancelled.captured);
    EXPECT_EQ(log.lines("JORVO_RADIAL"), std::vector<std::string>{"JORVO_RADIAL state=cancel player=0"});
    // After a cancel the button has to be seen released before a hold counts again. Thirty more
    // reads would otherwise be enough to open the ring twice over.
    EXPECT_FALSE(hold({.weapon = true, .x = 1.0f}, 30).captured) << "the same hold does not open it again";
    EXPECT_EQ(read({}).actions, 0) << "nor is its release a tap";
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_TRUE(hold({.weapon = true}, 12).captured);
}

TEST_F(RadialMenu, ALifecycleChangeCancelsTheRingAndDropsRequestsAndTheRememberedGadget) {
    radial_options(1, 1);
    own(mask({1, 4}), mask({35, 41}));
    // Leaves both a remembered gadget and a pending request behind, so that the lifecycle change
    // has something to drop besides the ring.
    read({.shortcuts = 1});
    EXPECT_EQ(radial::selected_gadget(0), 35u);
    hold({.weapon = true}, 12);
    qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    log.lines();
    // The change takes effect at the player's next update, not in the notification itself. That
    // update still captures the input although it closes the ring.
    EXPECT_TRUE(read({.weapon = true}).captured);
    EXPECT_EQ(log.lines("JORVO_RADIAL"), std::vector<std::string>{"JORVO_RADIAL state=cancel player=0"});
    EXPECT_FALSE(radial::active(0));
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0}));
    // Here 255 is the answer for a player who remembers no gadget.
    EXPECT_EQ(radial::selected_gadget(0), 255u);
}

TEST_F(RadialMenu, AGadgetTapAfter56WrapsTo34) {
    radial_options(0, 1);
    // The held item 56 is above both owned gadgets, so there is no next one and the cycle starts
    // again at the lowest, 34.
    own(0, mask({34, 41}), 56);
    hold({.gadget = true}, 3);
    const InputResult tap = read({});
    EXPECT_EQ(tap.actions, 2);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, request(34), 0}));
    EXPECT_EQ(log.lines("JORVO_RADIAL"),
              std::vector<std::string>{"JORVO_RADIAL state=tap player=0 mode=gadget current=56 next=34 action=2"});
    // The next tap goes on from the remembered gadget.
    read({.gadget = true});
    EXPECT_EQ(read({}).actions, 4);
    EXPECT_EQ(state().pending_gadget, request(41));
}

// A ring of four: slot 2 points down. A stick's position in slot widths
// from slot 0, clockwise from straight up.
TEST_F(RadialMenu, TheStickSlotHoldsUntilTheDirectionIsClearlyInAnother) {
    radial_options(1, 0);
    own(mask({1, 4, 9, 20}), 0);
    hold({.weapon = true}, 12);
    // Turns a position in slot widths into a stick reading. One slot is a quarter turn: 1.0 gives
    // x = 1 and y = 0, 2.0 gives y = 1, and 2.5 lies halfway between down and left at about
    // (-0.71, 0.71).
    const auto at = [](double slots, float length) {
        const double angle = slots * 2.0 * 3.14159265358979323846 / 4.0;
        return Read{.weapon = true,
                    .x = static_cast<float>(length * std::sin(angle)),
                    .y = static_cast<float>(-length * std::cos(angle))};
    };
    struct Row {
        const char* name;
        Read read;
        std::int32_t selection;
    };
    // The rows share one open ring, so each starts from the selection of the row before. At 2.5
    // the direction is exactly between slots 2 and 3 and the old one stays; at 2.7 it is 0.7 away
    // from slot 2 and 0.3 from slot 3, enough to change. A short, resting or non-finite stick
    // changes nothing.
    const Row rows[] = {
        {"down", at(2.0, 1.0f), 2},
        {"short of the threshold", at(3.0, 0.3f), 2},
        {"at rest", at(0.0, 0.0f), 2},
        {"half a slot toward 3", at(2.5, 1.0f), 2},
        {"0.7 of a slot toward 3", at(2.7, 1.0f), 3},
        {"not finite", Read{.weapon = true, .x = std::nanf(""), .y = 1.0f}, 3},
    };
    for (const Row& row : rows) {
        read(row.read);
        EXPECT_EQ(state().selection, row.selection) << row.name;
        EXPECT_EQ(radial::shown_selection.load(), row.selection) << row.name;
    }
}

TEST_F(RadialMenu, TheWheelCyclesFromTheHeldWeaponOrFromTheEndsWhenItIsOffTheRing) {
    radial_options(0, 0);
    struct Row {
        const char* name;
        std::uint64_t weapons;
        std::uint8_t held;
        int wheel;
        std::uint8_t chosen;
    };
    // The step works on positions in the ring and wraps. From 4, at position 1 of three, -4 gives
    // -3, which is position 0 and item 1. Item 5 is not on the ring but counts as its base 4, so
    // +1 leads to 9.
    const Row rows[] = {
        {"-1 off the ring: the last", mask({1, 4, 9}), 40, -1, 9},
        {"+1 off the ring: the first", mask({1, 4, 9}), 40, 1, 1},
        {"+1 from a variant: after its base", mask({1, 4, 9}), 5, 1, 9},
        {"-4 wraps", mask({1, 4, 9}), 4, -4, 1},
        {"one weapon", mask({9}), 4, 1, 9},
    };
    for (const Row& row : rows) {
        reset_menus();
        own(row.weapons, 0, row.held);
        EXPECT_EQ(read({.wheel = row.wheel}).actions, 2) << row.name;
        EXPECT_EQ(state().pending_weapon, request(row.chosen)) << row.name;
    }
    // The held weapon stays 4 throughout. The first step asks for 9, and the second goes on from
    // there and wraps to 1; counted from the held weapon it would ask for 9 again.
    reset_menus();
    own(mask({1, 4, 9}), 0, 4);
    read({.wheel = 1});
    read({.wheel = 1});
    EXPECT_EQ(state().pending_weapon, request(1)) << "a pending weapon is where the next step starts";
}

// The pointer's samples carry the session they belong to; one that moved
// owns the selection until the stick moves again.
TEST_F(RadialMenu, ThePointerOwnsTheSelectionUntilTheStickMovesAndOtherSessionsDoNotCount) {
    radial_options(1, 0);
    own(mask({1, 4, 9, 20}), 0);
    hold({.weapon = true, .x = 1.0f}, 12);
    const std::uint64_t session = state().session;
    ASSERT_NE(session, 0u);
    EXPECT_EQ(state().selection, 1);
    // A sample has the item in its low byte, the motion count from bit 8 and the session from bit
    // 32. Here the motion count is 1 and the item 20, which is slot 3.
    radial::published_pointer = session << 32 | 1u << 8 | 20u;
    read({.weapon = true, .x = 1.0f});
    EXPECT_EQ(state().selection, 3) << "the pointer over 20";
    EXPECT_TRUE(state().pointer_owner);
    read({.weapon = true, .x = 1.0f});
    EXPECT_EQ(state().selection, 3) << "a stick that does not move leaves it";
    // The motion count is newer and item 9 would be slot 2, so the session number alone keeps this
    // sample from counting.
    radial::published_pointer = (session + 1) << 32 | 2u << 8 | 9u;
    read({.weapon = true, .x = 1.0f});
    EXPECT_EQ(state().selection, 3) << "another session's sample";
    radial::published_pointer = session << 32 | 0u << 8 | 9u;
    read({.weapon = true, .x = 1.0f});
    EXPECT_EQ(state().selection, 3) << "a sample before any motion";
    read({.weapon = true, .y = 1.0f});
    EXPECT_EQ(state().selection, 2) << "the stick moved";
    EXPECT_FALSE(state().pointer_owner);
    // Item 255 stands for the centre, and the motion count has risen from 1 to 3, so the pointer
    // takes the selection back from the stick.
    radial::published_pointer = session << 32 | 3u << 8 | 255u;
    read({.weapon = true, .y = 1.0f});
    EXPECT_EQ(state().selection, -1) << "the pointer over the centre";
    EXPECT_EQ(radial::players[1].session, 0u) << "the other players' menus are theirs";
}

TEST_F(RadialMenu, PlayersOutOfRangeGetNothingAndChangeNothing) {
    radial_options(1, 1);
    own(mask({1}), mask({56}));
    // The players are 0 to 3, so 4 is the first index past them and -1 the last before. All the
    // inputs that could cause something are pressed at once, to show that the index is checked
    // before any of them is used.
    for (const int player : {4, -1}) {
        const InputResult result = radial::update_input(player, true, true, true, 7, false, 1.0f, 0.0f, 1);
        EXPECT_FALSE(result.captured || result.toggle_claimed);
        EXPECT_EQ(result.suppressed_buttons, 0);
        EXPECT_EQ(result.actions, 0);
        EXPECT_FALSE(radial::active(player));
        EXPECT_EQ(radial::weapon_mask(player), 0u);
        // Out of range answers 0xFFFFFFFF, which differs from the 255 given for a valid player
        // without an item.
        EXPECT_EQ(radial::current_item(player), 0xFFFFFFFFu);
        EXPECT_EQ(radial::selected_gadget(player), 0xFFFFFFFFu);
        EXPECT_EQ(radial::equipment_context(player).item, radial::no_item);
        float x = 7.0f;
        // The 7 is no direction a slot can have, so finding it in x afterwards shows that a failed
        // call leaves its outputs alone.
        float y = 7.0f;
        EXPECT_FALSE(radial::direction_for_weapon(player, 1, x, y));
        EXPECT_EQ(x, 7.0f);
        radial::clear(player);
    }
    for (const radial::MenuState& s : radial::players) {
        EXPECT_FALSE(s.open);
        EXPECT_EQ(s.weapon_held_frames, 0);
    }
}

TEST_F(RadialMenu, ClearForgetsTheHoldButKeepsTheRememberedGadget) {
    radial_options(1, 1);
    own(mask({1, 4}), mask({35}));
    read({.shortcuts = 1});
    hold({.weapon = true}, 12);
    ASSERT_TRUE(radial::active(0));
    radial::clear(0);
    EXPECT_FALSE(radial::active(0));
    EXPECT_EQ(radial::shown_player.load(), -1);
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(radial::selected_gadget(0), 35u);
    // The two similar names are different fields: after clear, weapon_held_frames is back to 0
    // while weapon_hold_frames still reads 12.
    EXPECT_EQ(state().weapon_hold_frames, 12);
    EXPECT_EQ(state().weapon_held_frames, 0);
}

TEST_F(RadialMenu, SlotDirectionsRunClockwiseFromStraightUp) {
    own(mask({1, 4, 9, 20}), mask({41, 55}));
    struct Row {
        std::uint8_t item;
        float x;
        float y;
    };
    // Slot j of n lies j / n of a turn from the top, as x = sin and y = -cos of that angle. The
    // tolerance is needed because the cosine of a quarter turn is not exactly 0 in floating point.
    for (const Row& row : {Row{1, 0.0f, -1.0f}, Row{4, 1.0f, 0.0f}, Row{9, 0.0f, 1.0f}, Row{20, -1.0f, 0.0f}}) {
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_TRUE(radial::direction_for_weapon(0, row.item, x, y)) << int{row.item};
        EXPECT_NEAR(x, row.x, 1e-6f);
        EXPECT_NEAR(y, row.y, 1e-6f);
    }
    float x = 0.0f;
    float y = 0.0f;
    ASSERT_TRUE(radial::direction_for_gadget(0, 55, x, y));
    EXPECT_NEAR(y, 1.0f, 1e-6f);
    // Item 41 is owned, but as a gadget, so the weapon ring has no slot for it.
    EXPECT_FALSE(radial::direction_for_weapon(0, 41, x, y));
}

// The save-state blob: a schema word, then per player the remembered gadget
// and whether it belongs to the current lifecycle, little-endian words.
std::vector<std::uint8_t> blob(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t word : words) {
        // Writes the lowest byte first: 1 becomes 01 00 00 00 and 256 becomes 00 01 00 00. Nine
        // words, as the tests use, make 36 bytes.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

TEST_F(RadialMenu, TheSaveStateBlobIsTheSchemaAndEachPlayersRememberedGadget) {
    own(mask({1, 4}), mask({35, 41}));
    read({.shortcuts = 1});
    radial::players[2].selected_gadget = 44;
    // One epoch behind, so player 2's gadget 44 is saved with the flag 0, while player 0's 35 from
    // the shortcut gets 1. Players 1 and 3 remember nothing and are saved as 255 and 0.
    radial::players[2].selected_gadget_epoch = qol::lifecycle_epoch() - 1;
    EXPECT_EQ(state::capture_radial(), blob({1, 35, 1, 255, 0, 44, 0, 255, 0}));
}

TEST_F(RadialMenu, AMalformedBlobIsRefusedWithItsMessageAndChangesNothing) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<std::uint8_t> short_one = blob({1, 35, 1, 255, 0, 44, 0, 255, 0});
    short_one.pop_back();
    std::vector<std::uint8_t> long_one = blob({1, 35, 1, 255, 0, 44, 0, 255, 0});
    long_one.push_back(0);
    // The wrong values fail in different checks. 256 does not fit the byte the gadget is kept in
    // and gets the field range message; 57 fits it but is no accepted gadget and gets the radial
    // one.
    const Row rows[] = {
        {"35 bytes", short_one, "Truncated save-state section"},
        {"37 bytes", long_one, "Trailing save-state section data"},
        {"three bytes", {1, 0, 0}, "Truncated save-state section"},
        {"schema 2", blob({2, 35, 1, 255, 0, 44, 0, 255, 0}), "Invalid radial state schema"},
        {"gadget 57", blob({1, 57, 1, 255, 0, 44, 0, 255, 0}), "Invalid radial gadget state"},
        {"gadget 256", blob({1, 35, 1, 256, 0, 44, 0, 255, 0}),
         "Save-state integer or boolean is outside its field range"},
        {"flag 2", blob({1, 35, 2, 255, 0, 44, 0, 255, 0}), "Save-state integer or boolean is outside its field range"},
    };
    own(mask({1}), mask({41}));
    read({.shortcuts = 0});
    radial::players[0].selected_gadget = 41;
    for (const Row& row : rows) {
        try {
            state::prepare_radial(row.bytes);
            // Reached only if prepare_radial did not throw. An exception other than a
            // runtime_error is not caught here and fails the whole test.
            ADD_FAILURE() << row.name << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.message) << row.name;
        }
    }
    EXPECT_EQ(radial::selected_gadget(0), 41u) << "nothing changed";
    // Values at the edges that must pass: 0, 33, 56 and the empty 255, with either flag. The
    // prepared state is dropped without a commit, so nothing is restored.
    for (const auto& good : {blob({1, 0, 1, 255, 0, 56, 1, 33, 0})}) {
        EXPECT_NO_THROW(state::prepare_radial(good));
    }
}

// A blob taken with a ring open and a request pending restores every menu
// closed, with nothing pending and no held item known, but with the
// remembered gadgets; one of another lifecycle is forgotten at its player's
// next update.
TEST_F(RadialMenu, ARestoreClosesEveryRingAndKeepsTheRememberedGadgets) {
    radial_options(1, 1);
    own(mask({1, 4}), mask({35, 41}), 4);
    radial::published_gadgets[1] = mask({41});
    read({.shortcuts = 1});
    hold({.weapon = true, .x = 1.0f}, 12);
    ASSERT_TRUE(radial::active(0));
    // Player 1 gets a gadget from the epoch before, which the blob carries with the flag 0. Player
    // 0's comes from the shortcut and carries 1.
    radial::players[1].selected_gadget = 41;
    radial::players[1].selected_gadget_epoch = qol::lifecycle_epoch() - 1;
    const std::vector<std::uint8_t> saved = state::capture_radial();

    // Restoring has two stages: prepare_radial checks the bytes and may throw, and commit alone
    // changes the menus. A refused blob therefore leaves the running state as it was.
    const std::unique_ptr<state::PreparedOwner> prepared = state::prepare_radial(saved);
    EXPECT_TRUE(radial::active(0)) << "prepare changes nothing";
    prepared->commit();
    for (int p = 0; p < radial::player_count; ++p) {
        EXPECT_FALSE(radial::active(p)) << p;
        EXPECT_EQ(radial::current_item(p), 255u) << p;
    }
    EXPECT_EQ(pending(), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(radial::shown_player.load(), -1);
    EXPECT_EQ(radial::selected_gadget(0), 35u);
    EXPECT_EQ(radial::selected_gadget(1), 41u);
    EXPECT_EQ(state().weapon_held_frames, 0);
    // The commit brought back 41 together with its being out of date, and the player's first
    // update acts on that. Player 0's gadget, saved as current, outlives the same kind of update
    // below.
    radial::update_input(1, false, false, false, 0, false, 0.0f, 0.0f, 0);
    EXPECT_EQ(radial::selected_gadget(1), 255u) << "of another lifecycle";
    read({});
    EXPECT_EQ(radial::selected_gadget(0), 35u);
}

} // namespace
} // namespace jorvo::test
