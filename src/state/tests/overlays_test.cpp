// The overlay participant over a miniature game registered with the runtime
// core: section 3 of the loaded sections, the dispatch rebuilt from it, and
// the sections it refuses.
#include "jorvo/state/save_state_overlays.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/thrown.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"

namespace jorvo::state {
namespace {

using Bytes = std::vector<std::uint8_t>;
using jorvo_test::runtime_error_of;

// Zero means no fake function ran, so the numbers given to fn start at 1.
int last_called = 0;
template <int N>
void fn(std::uint8_t*, tolvak_context*) {
    last_called = N;
}

// Looks vram up in the live dispatch, calls what it finds and returns the N of the fn that ran.
// The reset keeps an earlier call's number from passing for this one's. Null arguments do because
// fn reads neither.
int call(std::uint32_t vram) {
    last_called = 0;
    get_function(static_cast<std::int32_t>(vram))(nullptr, nullptr);
    return last_called;
}

// Boot code, and two overlays linked for the same slot.
struct MiniGame {
    // The two numbers are the function's offset in its section and its size: fn<11> at 0x80
    // answers at 0x80300080 once its section is loaded at 0x80300000.
    std::array<FuncEntry, 1> boot_funcs{{{fn<1>, 0x0, 0x20}}};
    std::array<FuncEntry, 2> level_a_funcs{{{fn<10>, 0x0, 0x80}, {fn<11>, 0x80, 0x80}}};
    std::array<FuncEntry, 1> level_b_funcs{{{fn<20>, 0x10, 0x40}}};
    // Each entry points into the arrays above, so a copied MiniGame would still refer to the
    // original's functions. Both levels are linked at 0x80200000 and differ by their first value,
    // 0x3000 or 0x3100, which load_overlays and the saved records use to name them.
    std::array<SectionTableEntry, 3> sections{{
        {0x1000, 0x80000400, 0x20, boot_funcs.data(), 1, nullptr, 0, 0},
        {0x3000, 0x80200000, 0x100, level_a_funcs.data(), 2, nullptr, 0, 1},
        {0x3100, 0x80200000, 0x80, level_b_funcs.data(), 1, nullptr, 0, 2},
    }};
    std::array<int, 2> overlay_table{{1, 2}};

    // Registers the tables, initialises the runtime from them, then loads the boot section. Every
    // test therefore starts with one live section, which shows up in the captured inventories.
    MiniGame() {
        tolvak::overlays::register_overlays({sections.data(), sections.size(), sections.size()},
                                            {overlay_table.data(), overlay_table.size()});
        tolvak::overlays::init_overlays();
        load_overlays(0x1000, static_cast<std::int32_t>(0x80000400u), 0x20);
    }
};

// Lowest byte first: 0x80300000 is appended as 00 00 30 80.
void put_word(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Builds the section by hand: schema 1, the count, then three words a record. The count is a
// separate argument so that a case can announce more records than it holds.
Bytes section(std::uint32_t count, const std::vector<std::array<std::uint32_t, 3>>& records) {
    Bytes bytes;
    put_word(bytes, 1);
    put_word(bytes, count);
    for (const auto& record : records) {
        for (const std::uint32_t value : record) {
            put_word(bytes, value);
        }
    }
    return bytes;
}

class OverlayParticipant : public ::testing::Test {
protected:
    MiniGame game;
};

TEST_F(OverlayParticipant, RestoreRebuildsTheDispatchTheSaveSaw) {
    // Loaded away from its linked address 0x80200000, so the record must carry the address in use.
    load_overlays(0x3000, static_cast<std::int32_t>(0x80300000u), 0x100);
    const Bytes saved = capture_overlays();
    EXPECT_EQ(saved, section(2, {{0x1000, 0x80000400, 0x20}, {0x3000, 0x80300000, 0x100}}));

    // The game loads the other level; the restore brings back the first,
    // and nothing changes before the commit.
    unload_overlays(0x80300000u, 0x100);
    load_overlays(0x3100, static_cast<std::int32_t>(0x80300000u), 0x80);
    PreparedOverlays prepared(saved);
    // Level B is still live: its only function sits at offset 0x10.
    EXPECT_EQ(call(0x80300010u), 20);
    // The prepared state must survive a move, and the commit is made through the new object.
    PreparedOverlays moved = std::move(prepared);
    moved.commit();
    EXPECT_EQ(call(0x80300000u), 10);
    EXPECT_EQ(call(0x80300080u), 11);
    EXPECT_EQ(call(0x80000400u), 1);
    EXPECT_EQ(capture_overlays(), saved);
}

TEST_F(OverlayParticipant, AnEmptyInventoryPreparesAndCommitsNoSection) {
    PreparedOverlays prepared(section(0, {}));
    prepared.commit();
    // The boot section loaded by the fixture is gone too: a commit replaces the live inventory and
    // does not add to it.
    EXPECT_EQ(capture_overlays(), section(0, {}));
}

TEST_F(OverlayParticipant, DynamicCodeCannotBeSaved) {
    // This function is entered by address alone, with no loaded section behind it, so no record
    // could bring it back and the capture has to throw.
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x80500000u), fn<1>);
    EXPECT_EQ(runtime_error_of([] { capture_overlays(); }),
              "Save-state overlay inventory does not represent live dispatch (dynamic code or stale mapping)");
}

TEST_F(OverlayParticipant, RefusedSectionsLeaveTheDispatchAlone) {
    load_overlays(0x3000, static_cast<std::int32_t>(0x80300000u), 0x100);
    const Bytes live = capture_overlays();
    // Both records are valid, which leaves the extra byte as the one reason to refuse.
    Bytes one_more = section(2, {{0x1000, 0x80000400, 0x20}, {0x3100, 0x80300000, 0x80}});
    one_more.push_back(0);
    Bytes short_record = section(1, {{0x3100, 0x80300000, 0x80}});
    short_record.pop_back();
    // Each case is meant to trip one check, and the text tells which. The overlapping pair has
    // 0x80300000 + 0x100 = 0x80300100, past the second record's start at 0x803000C0. The last
    // record ends at 0x807FFF80 + 0x100 = 0x80800080, beyond the 8 MB that end at 0x80800000.
    const struct {
        const char* label;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"1025 records", section(1025, std::vector<std::array<std::uint32_t, 3>>(1025, {0x3000, 0x80300000, 0x100})),
         "Invalid overlay state count"},
        {"count above the bytes", section(3, {{0x3000, 0x80300000, 0x100}}), "Invalid overlay state count"},
        {"schema 2", Bytes{2, 0, 0, 0, 0, 0, 0, 0}, "Unsupported overlay state schema"},
        {"a record cut short", short_record, "Truncated save-state section"},
        {"a byte after the records", one_more, "Trailing save-state section data"},
        {"unknown overlay", section(1, {{0x5000, 0x80300000, 0x100}}), "Save state names an unknown compiled overlay"},
        {"overlapping records", section(2, {{0x3000, 0x80300000, 0x100}, {0x3100, 0x803000C0, 0x80}}),
         "Save state contains overlapping compiled overlays"},
        {"record past RDRAM", section(1, {{0x3000, 0x807FFF80, 0x100}}),
         "Save-state overlay extent or identity is incompatible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The constructor itself must throw, before there is anything to commit.
        EXPECT_EQ(runtime_error_of([&] { PreparedOverlays prepared(c.bytes); }), c.text);
        EXPECT_EQ(capture_overlays(), live);
        // The inventory alone could match while lookups had changed, so a real call is made as
        // well.
        EXPECT_EQ(call(0x80300080u), 11);
    }
}

TEST_F(OverlayParticipant, ACommitWithoutAPreparedStateEndsTheProgram) {
    PreparedOverlays prepared(section(0, {}));
    PreparedOverlays moved = std::move(prepared);
    // The exit happens in a child process, so this process goes on and can still commit moved
    // below.
    EXPECT_EXIT(prepared.commit(), ::testing::ExitedWithCode(1), "Overlay state committed without a prepared state");
    moved.commit();
    // A commit uses the prepared state up, which leaves this object as empty as a moved-from one.
    EXPECT_EXIT(moved.commit(), ::testing::ExitedWithCode(1), "Overlay state committed without a prepared state");
}

} // namespace
} // namespace jorvo::state
