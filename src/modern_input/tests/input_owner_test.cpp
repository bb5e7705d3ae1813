// The input's save-state section: what a capture writes, what prepare
// refuses, and what a commit restores. The payloads of the damaged cases are
// built here field by field, independently of the capture.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "glue_fixture.hpp"
#include "jorvo_test/fresh_process.hpp"

namespace jorvo::modern_input::testing {
namespace {

// A payload written field by field: little-endian 32-bit words.
class Payload {
public:
    // Shifts the bytes out lowest first, so the result does not depend on the host's byte order:
    // 0x80333000 becomes 00 30 33 80. Returning the payload lets a record be written as one chain.
    Payload& u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    // Copies the bits of the float and not its value, so NaN and infinity reach the section as
    // they are.
    Payload& f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }
    Payload& raw(std::initializer_list<std::uint8_t> data) {
        bytes.insert(bytes.end(), data);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// The defaults make a payload that is accepted. A damaged case changes one part of it, so the
// message it gets belongs to that change.
struct Fields {
    std::uint32_t version = 2;
    std::uint32_t mission = 0x80333000;
    std::uint32_t remembered = 1;
    std::uint32_t pitch_actor = player_object_address;
    float pitch = 123.5f;
    std::uint32_t active = 1;
    std::uint32_t item = 22;
    std::uint32_t latched = 1;
    std::uint32_t intent = 2;
    std::uint32_t closing = 0;
    std::uint32_t radial_length = 3;
    std::vector<std::uint8_t> radial{1, 2, 3};
    std::vector<std::uint8_t> trailing{};
};

// With the defaults the parts take 20 bytes for version and session, 80 for four pitch records, 96
// for four scope records, 12 for the words up to the closing flag, 4 for the radial length and 3
// for its bytes, 215 in all. The order must match what prepare reads.
std::vector<std::uint8_t> payload(const Fields& f) {
    Payload p;
    p.u32(f.version);
    p.u32(f.mission).u32(f.remembered).u32(0).u32(1);
    for (int player = 0; player < 4; ++player) {
        // Player 0 alone gets the values from Fields, the others an empty actor. The frame 5000
        // takes two words, so a pitch record is five words long.
        p.u32(player == 0 ? f.pitch_actor : 0).u32(5000).u32(0).f32(player == 0 ? f.pitch : 0.0f);
        p.u32(player == 0 ? f.active : 0);
    }
    for (int player = 0; player < 4; ++player) {
        p.u32(1).u32(player == 0 ? f.item : 4).u32(player == 0 ? f.latched : 0).u32(1);
        // The two intents exist in version 2 only, which makes a version 1 scope record four words
        // instead of six. Writing them for version 1 would shift all that follows.
        if (f.version == 2) {
            p.u32(0).u32(player == 0 ? f.intent : 0);
        }
    }
    p.u32(0).u32(0).u32(f.closing);
    // The length is written from its own field and not from the size of the bytes, so that a row
    // can make the two disagree.
    p.u32(f.radial_length);
    for (std::uint8_t b : f.radial) {
        p.raw({b});
    }
    for (std::uint8_t b : f.trailing) {
        p.raw({b});
    }
    return p.bytes;
}

// Runs prepare and drops its result without a commit. A payload that passes gives "accepted",
// which no row expects. Other exception types are not caught and fail the test.
std::string refusal(const std::vector<std::uint8_t>& bytes) {
    try {
        state::prepare_input(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

class InputOwner : public GlueTest {};

struct DamagedCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* message;
};
void PrintTo(const DamagedCase& row, std::ostream* out) { *out << row.label; }
class DamagedPayload : public InputOwner, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedPayload, IsRefusedWithItsMessageAndChangesNothing) {
    // A pitch of 1 differs from the 123.5 in the payload, so a section applied in part before its
    // error was found would show up here.
    glue().modern_pitch_states[0] = PitchState{player_object_address, 7, 1.0f, true};
    EXPECT_EQ(refusal(GetParam().bytes), GetParam().message);
    EXPECT_EQ(glue().modern_pitch_states[0].pitch, 1.0f);
    EXPECT_EQ(game_->radial_commits, 0);
    EXPECT_EQ(game_->count("notify_lifecycle 1"), 0);
}

// Takes a plain function pointer, which a lambda without captures converts to, so each row can
// state its one change in place.
Fields with(void (*change)(Fields&)) {
    Fields f;
    change(f);
    return f;
}

// 50 bytes end inside the second pitch record, which runs from 40 to 60. The fields before the cut
// are valid, so the missing bytes are the first thing to be found.
std::vector<std::uint8_t> truncated() {
    std::vector<std::uint8_t> bytes = payload(Fields{});
    bytes.resize(50);
    return bytes;
}

// Some rows sit next to a limit. The actor 0x807FFF80 has the right form but just 128 bytes up to
// 0x80800000. Item 59 fits in a byte and fails the item check, while 256 already fails the field
// range. A radial length of 4 with 3 bytes left asks for more than there is.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedPayload,
    ::testing::Values(
        DamagedCase{"version_3", payload(with([](Fields& f) { f.version = 3; })), "Invalid input state schema"},
        DamagedCase{"version_0", payload(with([](Fields& f) { f.version = 0; })), "Invalid input state schema"},
        DamagedCase{"truncated", truncated(), "Truncated save-state section"},
        DamagedCase{"empty", {}, "Truncated save-state section"},
        DamagedCase{"bool_2", payload(with([](Fields& f) { f.remembered = 2; })),
                    "Save-state integer or boolean is outside its field range"},
        DamagedCase{"nan_pitch", payload(with([](Fields& f) { f.pitch = std::nanf(""); })),
                    "Invalid saved camera input state"},
        DamagedCase{"infinite_pitch", payload(with([](Fields& f) { f.pitch = INFINITY; })),
                    "Invalid saved camera input state"},
        DamagedCase{"actor_outside_rdram", payload(with([](Fields& f) { f.pitch_actor = 0x807FFF80; })),
                    "Invalid saved camera input state"},
        DamagedCase{"actor_in_kuseg", payload(with([](Fields& f) { f.pitch_actor = 0x00200000; })),
                    "Invalid saved camera input state"},
        DamagedCase{"item_59", payload(with([](Fields& f) { f.item = 59; })), "Invalid saved scope item"},
        DamagedCase{"item_256", payload(with([](Fields& f) { f.item = 256; })),
                    "Save-state integer or boolean is outside its field range"},
        DamagedCase{"intent_3", payload(with([](Fields& f) { f.intent = 3; })), "Invalid saved scope preference"},
        DamagedCase{"radial_257_with_257_bytes", payload(with([](Fields& f) {
                        // Length and bytes agree here, so the row fails on the limit of 256 and
                        // not on missing data.
                        f.radial_length = 257;
                        f.radial.assign(257, 0);
                    })),
                    "Invalid state owner extent"},
        DamagedCase{"radial_longer_than_left", payload(with([](Fields& f) { f.radial_length = 4; })),
                    "Invalid state owner extent"},
        DamagedCase{"trailing_bytes", payload(with([](Fields& f) {
                        f.trailing = {0, 0, 0, 0};
                    })),
                    "Trailing save-state section data"},
        DamagedCase{"radial_refused", payload(with([](Fields& f) {
                        f.radial = {0xEE, 0, 0};
                    })),
                    "Invalid radial state"}),
    [](const auto& info) { return std::string(info.param.label); });

// The capture holds to the same limit as prepare, so it cannot produce a section that would later
// be refused: 257 bytes throw, while 256 pass through both.
TEST_F(InputOwner, ARadialPartTooLargeToRestoreFailsTheCapture) {
    game_->radial_state.assign(257, 1);
    try {
        state::capture_input(rdram_.data());
        // Without this a capture that did not throw would let the test pass.
        ADD_FAILURE() << "captured";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Oversized state owner");
    }
    game_->radial_state.assign(256, 1);
    EXPECT_NO_THROW(state::prepare_input(state::capture_input(rdram_.data())));
}

TEST_F(InputOwner, TheCaptureWritesVersionTwoFieldByField) {
    GlueState& g = glue();
    // The first four values appear in the section; the last one, 1, has no word there, so the
    // pitch records follow directly.
    g.attract_session = AttractTracker{0x80333000, true, false, true, 1};
    g.modern_pitch_states[0] = PitchState{player_object_address, 5000, 123.5f, true};
    g.sniper_scope_intents[0] = ScopeIntent{game_->inventory, 22, true, false, {0, 2}};
    // The inventory count itself is not saved, only whether the intent was current. Player 0
    // matches the count and begins with 1; this one is 9 ahead and begins with 0.
    g.sniper_scope_intents[1] = ScopeIntent{game_->inventory + 9, 4, false, true, {1, 0}};
    g.instant_pause_closing_requested = true;
    game_->radial_state = {9, 8};
    Payload expected;
    expected.u32(2).u32(0x80333000).u32(1).u32(0).u32(1);
    expected.u32(player_object_address).u32(5000).u32(0).f32(123.5f).u32(1);
    for (int player = 1; player < 4; ++player) {
        expected.u32(0).u32(0).u32(0).f32(0.0f).u32(0);
    }
    expected.u32(1).u32(22).u32(1).u32(0).u32(0).u32(2);
    expected.u32(0).u32(4).u32(0).u32(1).u32(1).u32(0);
    for (int player = 2; player < 4; ++player) {
        expected.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    }
    expected.u32(0).u32(0).u32(1);
    expected.u32(2).raw({9, 8});
    EXPECT_EQ(state::capture_input(rdram_.data()), expected.bytes);
}

TEST_F(InputOwner, ACommitRestoresAndStartsANewLifecycle) {
    enter_gameplay();
    ASSERT_TRUE(gameplay_mapping_active(rdram_.data()));
    // From here on the test fills the live input with values that differ from a fresh start: axes,
    // pending actions, a requested button and mouse motion. The commit has to clear them, or input
    // from before the load would act in the restored game.
    modern_vi_frame = 200;
    glue().modern_inputs[0].store(State{1.0f, 1.0f, 1.0f, 1.0f});
    glue().pending_modern_actions[0] = 0x07;
    deck_face_a_requested = true;
    tolvakinput::add_mouse_deltas(5.0f, 5.0f);
    // Prepare checks and holds the data, and commit applies it. The check between the two shows
    // that a load can still be given up without a trace.
    std::unique_ptr<state::PreparedOwner> prepared = state::prepare_input(payload(Fields{}));
    EXPECT_EQ(glue().pending_modern_actions[0].load(), 0x07) << "prepare changes nothing";
    prepared->commit();

    EXPECT_EQ(game_->count("notify_lifecycle 1"), 1);
    EXPECT_EQ(game_->radial_commits, 1);
    const PitchState& pitch = glue().modern_pitch_states[0];
    EXPECT_EQ(pitch.actor, player_object_address);
    EXPECT_EQ(pitch.pitch, 123.5f);
    EXPECT_TRUE(pitch.active);
    EXPECT_EQ(pitch.vi_frame, 200u) << "saved at 5000, restored when the counter is 200: fresh";
    const ScopeIntent& scope = glue().sniper_scope_intents[0];
    EXPECT_EQ(scope.epoch, game_->inventory) << "current at capture: current now";
    EXPECT_EQ(scope.item, 22);
    EXPECT_TRUE(scope.latched);
    EXPECT_EQ(scope.intents[1], 2);
    EXPECT_EQ(glue().attract_session.mission, 0x80333000u);
    EXPECT_EQ(modern_state(0).forward, 0.0f);
    EXPECT_EQ(glue().pending_modern_actions[0].load(), 0);
    EXPECT_FALSE(deck_face_a_requested.load());
    float x = 1.0f;
    float y = 1.0f;
    tolvakinput::get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
    // Gameplay mapping waits for the next gameplay tick.
    EXPECT_FALSE(gameplay_mapping_active(rdram_.data()));
    gameplay_tick(0);
    EXPECT_TRUE(gameplay_mapping_active(rdram_.data()));

    // The saved pitch, not the game's, seeds the next look.
    rdram_.f32(player_object_address + 0x3C, 0.0f);
    tolvak_context ctx = gameplay_context(0);
    // The commit set the frame to 200, so the age is 5 and below the 11 retraces that force a new
    // seed. The hook writes the saved 123.5 over the 0 placed in the player object.
    modern_vi_frame = 205;
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 123.5f);
}

// A version 1 section has no intents, so prepare works them out from the item and the word after
// latched. Rifle 23 with that word at 1 gives intents {0, 2}. Player 1 has the same word but holds
// item 4, which is no rifle, and gets no intent.
TEST_F(InputOwner, VersionOneDerivesTheRifleIntents) {
    Fields f;
    f.version = 1;
    f.item = 23;
    f.latched = 1;
    state::prepare_input(payload(f))->commit();
    // Desired was 1: the scope of rifle 23 was up.
    EXPECT_EQ(glue().sniper_scope_intents[0].intents[0], 0);
    EXPECT_EQ(glue().sniper_scope_intents[0].intents[1], 2);
    EXPECT_EQ(glue().sniper_scope_intents[1].intents[0], 0);
}

// A new process restores what another captured.
TEST_F(InputOwner, RoundTripsThroughAFreshProcess) {
    GlueState& g = glue();
    g.attract_session = AttractTracker{0x80333000, true, true, false, 1};
    // Saved at retrace 77 and restored at 77: the frames come back unchanged.
    for (PitchState& pitch : g.modern_pitch_states) {
        // Covers the unused pitch records as well, since their frames are part of the bytes
        // compared at the end.
        pitch.vi_frame = 77;
    }
    g.modern_pitch_states[2] = PitchState{0x80202000, 77, -45.25f, true};
    g.sniper_scope_intents[3] = ScopeIntent{game_->inventory, 23, true, true, {1, 2}};
    g.instant_pause_closing_requested = true;
    const std::vector<std::uint8_t> saved_radial{4, 5, 6};
    game_->radial_state = saved_radial;
    const std::vector<std::uint8_t> saved = state::capture_input(rdram_.data());
    // Resets what the new process may hold, sets the counter to the retrace of the capture and
    // commits. The radial bytes are put back by the test before the second capture, which must
    // then equal the saved section byte for byte.
    const auto restore = [&] {
        reset_glue_state();
        game_->radial_state.clear();
        modern_vi_frame = 77;
        state::prepare_input(saved)->commit();
        game_->radial_state = saved_radial;
        EXPECT_EQ(game_->radial_commits, 1);
        EXPECT_EQ(state::capture_input(rdram_.data()), saved);
    };
    // Running the restore in a new process shows that the section carries all it needs. A value
    // that had merely stayed in this process's memory would be missing there.
    JORVO_EXPECT_IN_FRESH_PROCESS(restore());
}

} // namespace
} // namespace jorvo::modern_input::testing
