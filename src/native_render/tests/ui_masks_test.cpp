// The screen-mask patches on fixture node chains: which nodes a night-vision,
// X-ray or pause screen suppresses for one UI pass, and that the nodes hold
// their own bytes again once the pass ends.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tag_fixture.hpp"
#include "ui_patches.hpp"

namespace jorvo::render::test::masks {
namespace {

constexpr std::uint32_t Root = 0x80270000u;
constexpr std::uint32_t Player = 0x80271000u;
constexpr std::uint32_t Hud = 0x80272000u;
constexpr std::uint32_t Nodes = 0x80280000u; // node i at Nodes + 0x40 i
// Room for 300 nodes, more than the 256 the chain search covers, so the copies compared below
// include nodes that must stay untouched.
constexpr std::uint32_t NodeRegion = 0x40u * 300;
constexpr std::uint32_t MenuA = 0x80273000u, MenuB = 0x80274000u, PageC = 0x80275000u, List = 0x80276000u;

std::uint32_t node_at(std::uint32_t i) { return Nodes + 0x40 * i; }

// Builds the records that lead from a viewport to its player's masks and to the pause page. A test
// copies the node region, calls prepare, lists the suppressed nodes, then calls finish and
// compares the region with the copy. There is no heap or arena here, as the patches change the
// nodes in place.
class Masks : public ::testing::Test {
protected:
    void SetUp() override {
        rdram = fixture_rdram();
        std::memset(rdram, 0, tolvak::rdram_size);
        put(address::viewport_cameras + 4, Root); // player 1's viewport
        put(address::players + 4, Player);
        put(address::bodies + 4, Hud);
        put(Player + 0x6C, Hud);
        // This byte has to match the player's index, the 1 of the table entries above.
        tolvak::write_u8(rdram, Hud + 0x182, 1);
        chain(40);
    }

    void put(std::uint32_t address, std::uint32_t value) { tolvak::write_u32(rdram, address, value); }
    std::uint32_t get(std::uint32_t address) const { return tolvak::read_u32(rdram, address); }

    // Nodes 0 to n - 1 chained from the root; each mode word distinct, its
    // low byte not yet 0xFC.
    void chain(std::uint32_t n) {
        put(Root + 4, node_at(0));
        for (std::uint32_t i = 0; i < n; i++) {
            // A zero link ends the chain. Node 5 gets the mode word 0x12340501, which becomes
            // 0x123405FD when suppressed. Nodes from n on keep what they held.
            put(node_at(i) + 4, i + 1 < n ? node_at(i + 1) : 0);
            put(node_at(i) + 0x28, 0x12340001u + (i << 8));
        }
    }
    void masks(const std::vector<std::uint32_t>& indices) {
        for (std::uint32_t i = 0; i < indices.size(); i++) {
            put(Hud + 0x3D4 + 4 * i, node_at(indices[i]));
        }
    }
    // The menu object's link at +0x6C has to name the menu manager, whose handler tells a pause
    // screen from other menus. The manager leads to the page, and a page of kind 55 to the list
    // whose node pointers start at +0x0C. Tests change the handler or the kind to make the screen
    // not count.
    void pause_screen(std::uint32_t handler, const std::vector<std::uint32_t>& indices) {
        put(address::menu_object, MenuA);
        put(address::menu_manager, MenuB);
        put(MenuA + 0x6C, MenuB);
        put(MenuB + 0x0C, handler);
        put(MenuB + 0x20, PageC);
        tolvak::write_u16(rdram, PageC + 0x78, 55);
        put(PageC + 0x6C, List);
        for (std::uint32_t i = 0; i < indices.size(); i++) {
            put(List + 0x0C + 4 * i, node_at(indices[i]));
        }
    }
    std::vector<std::uint8_t> region() const {
        return {rdram + tolvak::guest_offset(Nodes), rdram + tolvak::guest_offset(Nodes) + NodeRegion};
    }
    // The indices of the nodes whose mode word is suppressed.
    std::vector<std::uint32_t> hidden(const std::vector<std::uint8_t>& original) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < NodeRegion / 0x40; i++) {
            std::uint32_t was = 0;
            // The copy is read with memcpy but compared with read_u32, which relies on aligned
            // guest words lying in the host's byte order.
            std::memcpy(&was, &original[0x40 * i + 0x28], 4);
            const std::uint32_t now = get(node_at(i) + 0x28);
            // Suppressing sets the bits of 0xFC and keeps the rest. The second condition leaves
            // out a word that had them all before, since nothing about it changed.
            if (now == (was | 0xFCu) && now != was) {
                out.push_back(i);
            } else {
                EXPECT_EQ(now, was) << "node " << i << " changed otherwise";
            }
        }
        return out;
    }

    std::uint8_t* rdram = nullptr;
};

struct MaskRow {
    const char* label;
    std::uint32_t flags;
    bool widescreen;
    std::vector<std::uint32_t> masks;
    std::vector<std::uint32_t> hidden;
};

// Node 30 comes first so that list order and chain order differ: the first four words name 30, 3,
// 5 and 7. Results come back in ascending node order, which is why the rows expect 3, 5, 7, 30.
const std::vector<std::uint32_t> Twelve = {30, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23};

TEST_F(Masks, NightVisionAndXrayViewsHideTheirMasksOnTheWideScreenOnly) {
    // Flag 2 is night vision and uses twelve words, flag 4 is X-ray and uses four; with both set,
    // the twelve apply. Node 100 lies past the chain's 40 nodes, so it is not touched.
    const MaskRow rows[] = {
        {"night vision, widescreen off", 2, false, Twelve, {}},
        {"night vision: twelve", 2, true, Twelve, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 30}},
        {"night vision with X-ray: twelve", 6, true, Twelve, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 30}},
        {"X-ray: the first four words", 4, true, Twelve, {3, 5, 7, 30}},
        {"neither view", 1, true, Twelve, {}},
        {"a node listed twice is hidden once", 2, true, {3, 3, 5}, {3, 5}},
        {"a mask not in the chain", 2, true, {3, 100}, {3}},
    };
    for (const MaskRow& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        put(Root + 0x100, row.flags);
        masks(row.masks);
        const std::vector<std::uint8_t> before = region();
        night_vision_overlay::prepare(rdram, Root, row.widescreen);
        EXPECT_EQ(hidden(before), row.hidden);
        night_vision_overlay::finish(rdram);
        EXPECT_EQ(region(), before) << "every word restored";
    }
}

// Under the pause menu the goggles' frame is covered like the rest of the
// game's picture: its masks are hidden on the 4:3 screen too, and only
// while the pause screen shows.
TEST_F(Masks, ThePauseScreenCoversTheGogglesMasksOnEveryScreen) {
    const struct {
        const char* label;
        std::uint32_t flags;
        bool widescreen;
        std::uint32_t handler; // 0: no pause screen
        std::vector<std::uint32_t> hidden;
    } rows[] = {
        {"night vision paused at 4:3", 2, false, 0x800BDB1Cu, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 30}},
        {"X-ray paused at 4:3", 4, false, 0x800BDBF8u, {3, 5, 7, 30}},
        {"night vision paused on the wide screen", 2, true, 0x800BDB1Cu, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 30}},
        {"night vision at 4:3 without a pause", 2, false, 0, {}},
        {"night vision at 4:3 under another menu", 2, false, 0x800BD000u, {}},
        {"paused with neither view", 1, false, 0x800BDB1Cu, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        put(Root + 0x100, row.flags);
        masks(Twelve);
        if (row.handler != 0) {
            // The empty list gives the pause page no background nodes, so what is hidden comes
            // from the goggles' masks alone.
            pause_screen(row.handler, {});
        }
        const std::vector<std::uint8_t> before = region();
        night_vision_overlay::prepare(rdram, Root, row.widescreen);
        EXPECT_EQ(hidden(before), row.hidden);
        night_vision_overlay::finish(rdram);
        EXPECT_EQ(region(), before) << "every word restored";
    }
}

TEST_F(Masks, TheChainIsSearchedForItsFirst256NodesAndStopsAtALoop) {
    chain(300);
    put(Root + 0x100, 2);
    // Indices count from 0, so 255 is the 256th node and the last one found; 256 and 299 are
    // linked but out of reach.
    masks({254, 255, 256, 299});
    std::vector<std::uint8_t> before = region();
    night_vision_overlay::prepare(rdram, Root, true);
    EXPECT_EQ(hidden(before), (std::vector<std::uint32_t>{254, 255}));
    night_vision_overlay::finish(rdram);
    EXPECT_EQ(region(), before);

    // 0 -> 1 -> 2 -> 1: each node once.
    chain(3);
    put(node_at(2) + 4, node_at(1));
    // The next two words still name nodes 256 and 299, as masks() clears nothing, but the
    // shortened chain no longer leads to them.
    masks({1, 2});
    before = region();
    night_vision_overlay::prepare(rdram, Root, true);
    EXPECT_EQ(hidden(before), (std::vector<std::uint32_t>{1, 2}));
    night_vision_overlay::finish(rdram);
    EXPECT_EQ(region(), before);

    // A node that links to itself ends the walk.
    chain(4);
    put(node_at(1) + 4, node_at(1));
    // Node 2 is still listed as a mask but is cut off by node 1's link to itself.
    masks({0, 1, 2});
    before = region();
    night_vision_overlay::prepare(rdram, Root, true);
    EXPECT_EQ(hidden(before), (std::vector<std::uint32_t>{0, 1}));
    night_vision_overlay::finish(rdram);
    EXPECT_EQ(region(), before);
}

TEST_F(Masks, AViewOfAnotherPlayersRecordsHidesNothing) {
    // These records would hide twelve nodes if left as they are. Each row breaks one link and puts
    // it back, so the rows do not depend on each other.
    put(Root + 0x100, 2);
    masks(Twelve);
    const std::vector<std::uint8_t> before = region();
    const struct {
        const char* label;
        std::uint32_t address;
        std::uint32_t value;
    } rows[] = {
        {"the root is no viewport's camera", address::viewport_cameras + 4, Root + 0x200},
        {"the HUD record is not the player's", Player + 0x6C, Hud + 0x800},
        {"the HUD record names another player", Hud + 0x180, 0x00000200u},
        {"no player record", address::players + 4, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::uint32_t kept = get(row.address);
        // In the HUD row, 0x00000200 at Hud + 0x180 puts 2 in the byte at 0x182, where the set-up
        // had 1, because guest words are big-endian.
        put(row.address, row.value);
        night_vision_overlay::prepare(rdram, Root, true);
        EXPECT_EQ(region(), before);
        night_vision_overlay::finish(rdram);
        put(row.address, kept);
    }
}

TEST_F(Masks, APauseScreenHidesItsBackgroundListForEitherHandler) {
    const struct {
        const char* label;
        std::uint32_t handler;
        std::uint16_t kind;
        std::vector<std::uint32_t> hidden;
    } rows[] = {
        {"the pause handler", 0x800BDB1Cu, 55, {2, 4, 6, 8, 10, 12, 14}},
        {"the other pause handler", 0x800BDBF8u, 55, {2, 4, 6, 8, 10, 12, 14}},
        {"a foreign handler", 0x800BDB20u, 55, {}},
        {"another page", 0x800BDB1Cu, 54, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        pause_screen(row.handler, {14, 2, 4, 6, 8, 10, 12});
        tolvak::write_u16(rdram, PageC + 0x78, row.kind);
        const std::vector<std::uint8_t> before = region();
        pause_background::prepare(rdram, Root);
        EXPECT_EQ(hidden(before), row.hidden);
        pause_background::finish(rdram);
        EXPECT_EQ(region(), before);
    }
}

TEST_F(Masks, TheUiPassPatchesForItsSpanAndEveryPrepareUndoesTheLast) {
    put(tags::cursor_address, 0x80210000u);
    put(Root + 0x100, 2);
    masks(Twelve);
    // Nodes 1 and 2 are not among the twelve masks, so both patches together hide 12 + 2 = 14
    // nodes.
    pause_screen(0x800BDB1Cu, {1, 2});
    const std::vector<std::uint8_t> before = region();

    // A pass with nothing drawn still patches and restores.
    tolvak_context ctx{};
    ui::begin(rdram, Root, true, false, true);
    EXPECT_EQ(hidden(before).size(), 14u);
    // Ending the pass undoes both patches, with no call to either finish here.
    jorvo_end_ui_aspect(rdram, &ctx);
    EXPECT_EQ(region(), before);

    night_vision_overlay::prepare(rdram, Root, true);
    pause_background::prepare(rdram, Root);
    // A second prepare has to restore the first one's words before it saves them again. Otherwise
    // it would keep suppressed words as the originals, and finish would write those back.
    night_vision_overlay::prepare(rdram, Root, true);
    pause_background::prepare(rdram, Root);
    EXPECT_EQ(hidden(before).size(), 14u) << "prepared twice";
    night_vision_overlay::finish(rdram);
    pause_background::finish(rdram);
    EXPECT_EQ(region(), before);
}

} // namespace
} // namespace jorvo::render::test::masks
