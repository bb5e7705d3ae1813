// The game's UI pass on the wide screen, on the fixture RDRAM: each node's
// commands against the words of the renderer's 2D commands (rectangle group,
// aspect, rectangle and viewport alignment, scissor) for its anchor and
// margins, the wrap of the whole pass, and the failures that end the process.
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "tag_fixture.hpp"

namespace jorvo::render::test {
namespace {

constexpr std::uint32_t Root = 0x80270000u;   // the viewport's camera record
constexpr std::uint32_t Player = 0x80271000u; // player 0's record
constexpr std::uint32_t Hud = 0x80272000u;    // its HUD record
constexpr std::uint32_t Node = 0x80280000u;
constexpr std::uint32_t Content = 0x80290000u;

// The renderer's 2D commands as the display list carries them.
constexpr std::uint32_t RectGroup = 0x64000034u, RectAspect = 0x64000033u, RectAlign = 0x64000006u,
                        ViewportAlign = 0x64000007u, Scissor = 0x64000005u, PushScissor = 0x64000017u,
                        PopScissor = 0x64000018u;
// An anchor fits in 12 bits, so one word carries two of them: Right for both corners of a
// rectangle is 0x400 << 12 | 0x400 = 0x400400.
constexpr std::uint32_t Left = 0, Right = 0x400, None = 0x800;

// The mask keeps a negative y from spreading its sign bits into x. For example, pack(-1232, -48)
// gives 0xFB30FFD0.
std::uint32_t pack(std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>(x) << 16 | (static_cast<std::uint32_t>(y) & 0xFFFFu);
}

// The six commands placed before a node's first command.
std::vector<std::uint32_t> node_prefix(std::uint32_t group, std::uint32_t aspect, std::uint32_t origin, std::int32_t x,
                                       std::int32_t y) {
    // One anchor and one offset pair serve both corners, so the rectangle is moved without
    // changing its size.
    const std::uint32_t offsets = pack(x, y);
    return {RectGroup, group,   RectAspect,    aspect, RectAlign, origin << 12 | origin,
            offsets,   offsets, ViewportAlign, origin, offsets,   0};
}

// The defaults are a narrow node with content at x 100. Here x and width are in pixels, while
// command offsets are in quarter pixels, so the 320-pixel screen is 1280 there.
struct NodeFields {
    std::int16_t x = 100;
    std::uint32_t content = Content;
    std::uint16_t flags = 0;
    std::uint16_t width = 16;
    std::uint32_t mode = 0;
};

// Plays the game's part in a UI pass: node() fills a node record, ui::begin opens the pass, draw()
// puts the node's commands between its two hooks, and jorvo_end_ui_aspect closes the pass. The
// inherited members become public because the death rows use them from outside the class.
class UiPass : public TagFixture {
public:
    using TagFixture::ctx;
    using TagFixture::rdram;

    // Tests call this again for each table row. The base set-up clears the RDRAM and builds the
    // heap, so the arena and the records have to come after it.
    void SetUp() override {
        TagFixture::SetUp();
        begin(); // the task's arena
        put(tags::cursor_address, List);
        // The tables' first entries and the pointer at Player + 0x6C agree on the HUD record. Its
        // slots place a node only while they do; a test below moves that pointer to show it.
        put(address::players, Player);
        put(address::bodies, Hud);
        put(Player + 0x6C, Hud);
        put(address::viewport_cameras, Root);
        put(Root + 0x04, Node);
    }
    // A pass a test leaves open closes here (passes are per thread).
    void TearDown() override { jorvo_end_ui_aspect(rdram, &ctx); }

    void node(std::uint32_t at, const NodeFields& f) {
        put(at + 0x18, f.content);
        tolvak::write_u16(rdram, at + 0x1E, f.flags);
        tolvak::write_u16(rdram, at + 0x20, static_cast<std::uint16_t>(f.x));
        tolvak::write_u16(rdram, at + 0x26, f.width);
        put(at + 0x28, f.mode);
    }
    // The traversal's align site, the node's commands at the cursor, its
    // finish site.
    void draw(std::uint32_t at, std::int32_t r23, const std::vector<Command>& commands) {
        ctx.r16 = tolvak::sign_extend(at);
        // r23 is a signed offset added to the node's x: x 300 with -220 is placed as 80, hence on
        // the left.
        ctx.r23 = tolvak::sign_extend(static_cast<std::uint32_t>(r23));
        jorvo_align_ui_node(rdram, &ctx);
        std::uint32_t cursor = get(tags::cursor_address);
        for (const Command& c : commands) {
            put(cursor, c);
            cursor += 8;
        }
        // The cursor must move before the finish hook runs, since its advance shows that the node
        // wrote something. With no commands it stays and the node gets no block.
        put(tags::cursor_address, cursor);
        jorvo_finish_ui_node(rdram, &ctx);
    }
    // The block a command now calls, `count` commands long.
    std::vector<std::uint32_t> called_block(std::uint32_t command, std::uint32_t count) {
        const Command call = this->command(command);
        EXPECT_EQ(call.w0, gbi::call);
        return words(call.w1, 2 * count);
    }
};

// A fill from (60, 40) to (100, 50) in quarter pixels: 100 << 14 is 400 << 12. The lower right
// corner stands in the first word.
constexpr Command Fill{0xF6000000u | 100u << 14 | 50u << 2, 60u << 14 | 40u << 2};

struct NodeRow {
    const char* label;
    bool widescreen;
    bool other;
    bool expand;
    std::uint32_t multiplayer;
    std::uint32_t slot; // the HUD record's slot that holds the node, 0 none
    NodeFields fields;
    std::int32_t r23;
    std::uint32_t aspect;
    std::uint32_t origin;
    std::int32_t x;
    std::int32_t y;
    bool grouped;
};

// A right anchor takes -1280, the screen's width, and the Expand margin moves a slotted node 12
// pixels outwards, so top right becomes -1280 + 48 = -1232 and -48. Multiplayer drops the margin.
// Without a slot, x + r23 decides: 80 is left, 81 and 160 unanchored, 240 right. A node without
// content that covers 320 pixels takes aspect 1 and no anchor, even from a HUD slot; mode 0x2000
// doubles a width of 160 to reach that, mode 0x1000 does not. With widescreen off nothing is
// anchored.
const NodeRow NodeRows[] = {
    {"top right, HUD Expand", true, false, true, 0, 0x404, {}, 0, 2, Right, -1280 + 48, -48, true},
    {"top right, HUD Original or 16:9", true, false, false, 0, 0x404, {}, 0, 2, Right, -1280, 0, true},
    {"top right, Expand in multiplayer", true, false, true, 1, 0x40C, {}, 0, 2, Right, -1280, 0, true},
    {"top left, Expand", true, false, true, 0, 0x478, {}, 0, 2, Left, -48, -48, true},
    {"top left's last slot", true, false, true, 0, 0x488, {}, 0, 2, Left, -48, -48, true},
    {"bottom left, Expand", true, false, true, 0, 0x490, {}, 0, 2, Left, -48, 48, true},
    {"bottom right, Expand", true, false, true, 0, 0x418, {}, 0, 2, Right, -1280 + 48, 48, true},
    {"bottom right's last slot", true, false, true, 0, 0x428, {}, 0, 2, Right, -1280 + 48, 48, true},
    {"no slot at x 60", true, false, true, 0, 0, {.x = 60}, 0, 2, Left, 0, 0, true},
    {"no slot at x 80", true, false, true, 0, 0, {.x = 80}, 0, 2, Left, 0, 0, true},
    {"no slot at x 81", true, false, true, 0, 0, {.x = 81}, 0, 2, None, 0, 0, true},
    {"no slot at x 160", true, false, true, 0, 0, {.x = 160}, 0, 2, None, 0, 0, true},
    {"no slot at x 240", true, false, true, 0, 0, {.x = 240}, 0, 2, Right, -1280, 0, true},
    {"no slot at x 250", true, false, true, 0, 0, {.x = 250}, 0, 2, Right, -1280, 0, true},
    {"x 50 with r23 200", true, false, true, 0, 0, {.x = 50}, 200, 2, Right, -1280, 0, true},
    {"x 300 with r23 -220", true, false, true, 0, 0, {.x = 300}, -220, 2, Left, 0, 0, true},
    {"full-screen fill", true, false, true, 0, 0, {.x = 0, .content = 0, .width = 320}, 0, 1, None, 0, 0, true},
    {"full-screen fill in a HUD slot",
     true,
     false,
     true,
     0,
     0x404,
     {.x = -4, .content = 0, .width = 330},
     0,
     1,
     None,
     0,
     0,
     true},
    {"width 160 doubled by its mode",
     true,
     false,
     true,
     0,
     0,
     {.x = 0, .content = 0, .width = 160, .mode = 0x2000},
     0,
     1,
     None,
     0,
     0,
     true},
    {"width 160 without a factor",
     true,
     false,
     true,
     0,
     0,
     {.x = 0, .content = 0, .width = 160, .mode = 0x1000},
     0,
     2,
     Left,
     0,
     0,
     true},
    {"a fill with content is not a background",
     true,
     false,
     true,
     0,
     0,
     {.x = 0, .width = 320},
     0,
     2,
     Left,
     0,
     0,
     true},
    {"widescreen off, the other UI on", false, true, true, 0, 0x404, {}, 0, 2, None, 0, 0, true},
    {"widescreen off at x 250", false, true, true, 0, 0, {.x = 250}, 0, 2, None, 0, 0, true},
    {"scissor flags without widescreen", false, true, true, 0, 0, {.flags = 0x1000}, 0, 2, None, 0, 0, false},
};

TEST_F(UiPass, EachNodeIsPrefixedWithItsAnchorAndAspect) {
    for (const NodeRow& row : NodeRows) {
        SCOPED_TRACE(row.label);
        SetUp();
        put(address::multiplayer, row.multiplayer);
        if (row.slot != 0) {
            put(Hud + row.slot, Node);
        }
        node(Node, row.fields);
        ui::begin(rdram, Root, row.widescreen, row.other, row.expand);
        const std::uint32_t before = used();
        draw(Node, row.r23, {Fill});
        const std::uint32_t group = row.grouped ? ui_identity(Node, Root, row.fields.content) : 0;
        if (row.grouped) {
            EXPECT_NE(group & 0x80000000u, 0u) << "a UI identity";
        }
        std::vector<std::uint32_t> expected = node_prefix(group, row.aspect, row.origin, row.x, row.y);
        expected.insert(expected.end(), {Fill.w0, Fill.w1, gbi::end, 0});
        EXPECT_EQ(called_block(List, 8), expected);
        // Six prefix entries, the fill and the end are eight commands of 8 bytes.
        EXPECT_EQ(used() - before, 64u);
        // The pass has to close before the next row opens one, because a nested begin ends the
        // process.
        jorvo_end_ui_aspect(rdram, &ctx);
    }
}

TEST_F(UiPass, ANodeInAHudRecordThatIsNotThePlayersIsPlacedByPosition) {
    // The slot at 0x404 would give the right anchor with offsets -1232 and -48. Because the
    // player's pointer names another record, x 160 decides and the node stays unanchored.
    put(Player + 0x6C, Hud + 0x1000);
    put(Hud + 0x404, Node);
    node(Node, {.x = 160});
    ui::begin(rdram, Root, true, false, true);
    draw(Node, 0, {Fill});
    std::vector<std::uint32_t> expected = node_prefix(ui_identity(Node, Root, Content), 2, None, 0, 0);
    expected.insert(expected.end(), {Fill.w0, Fill.w1, gbi::end, 0});
    EXPECT_EQ(called_block(List, 8), expected);
}

TEST_F(UiPass, ANodeThatWroteNothingGetsNothing) {
    node(Node, {});
    ui::begin(rdram, Root, true, false, true);
    const std::uint32_t before = used();
    draw(Node, 0, {});
    EXPECT_EQ(used(), before);
    EXPECT_EQ(get(tags::cursor_address), List);
    jorvo_end_ui_aspect(rdram, &ctx);
    EXPECT_EQ(command(List).w0, 0u) << "an empty pass is not wrapped";
}

struct ScissorRow {
    const char* label;
    std::int16_t x;
    std::uint32_t ulx, uly, lrx, lry, mode;
    std::uint32_t left, right;
    std::int32_t new_ulx, new_lrx;
};

// A scissor from 0 to 1280 is split: its left side holds to the screen's left and its right side
// to the right, at 1280 - 1280 = 0. A narrower one follows the node's anchor, so 1000 to 1200 on
// the right becomes -280 to -80. Vertical edges pass through unchanged.
const ScissorRow ScissorRows[] = {
    {"full width becomes the wide screen", 0, 0, 0, 1280, 960, 0, Left, Right, 0, 0},
    {"full width keeps its mode", 0, 0, 40, 1280, 900, 2, Left, Right, 0, 0},
    {"right anchored", 250, 1000, 8, 1200, 100, 1, Right, Right, 1000 - 1280, 1200 - 1280},
    {"left anchored", 20, 80, 8, 300, 100, 0, Left, Left, 80, 300},
    {"unanchored", 160, 560, 8, 720, 100, 0, None, None, 560, 720},
};

TEST_F(UiPass, AScissorNodeSetsTheWideScissorInPlaceOfTheGames) {
    for (const ScissorRow& row : ScissorRows) {
        SCOPED_TRACE(row.label);
        SetUp();
        // Flag 0x2000 marks a node that writes a scissor; it gets rectangle group 0 rather than an
        // identity.
        node(Node, {.x = row.x, .flags = 0x2000});
        ui::begin(rdram, Root, true, false, true);
        const Command game{0xED000000u | row.ulx << 12 | row.uly, row.mode << 24 | row.lrx << 12 | row.lry};
        draw(Node, 0, {game});
        const std::int32_t base = row.left == Right ? -1280 : 0;
        std::vector<std::uint32_t> expected = node_prefix(0, 2, row.left == row.right ? row.left : Left, base, 0);
        if (row.left != row.right) {
            // The full-width scissor: the node itself is anchored by its x.
            expected = node_prefix(0, 2, Left, 0, 0);
        }
        // The game's scissor is absent from the block, as the wide one takes its place. In the
        // right-anchored row its second word is 1 | 0x400 << 2 | 0x400 << 14 = 0x01001001.
        expected.insert(expected.end(), {Scissor, row.mode | row.left << 2 | row.right << 14,
                                         pack(row.new_ulx, static_cast<std::int32_t>(row.uly)),
                                         pack(row.new_lrx, static_cast<std::int32_t>(row.lry)), 0, 0, gbi::end, 0});
        EXPECT_EQ(called_block(List, 10), expected);
        jorvo_end_ui_aspect(rdram, &ctx);
    }
}

// The whole pass: a branch to its copy between the pass's prefix and
// suffix, and back to the list's end.
std::vector<std::uint32_t> wrapped(bool widescreen, const std::vector<std::uint32_t>& body, std::uint32_t end) {
    // Aspect 2 holds for the whole pass. The wide screen also pushes the scissor and sets one from
    // the left edge to the right edge, 960 quarter pixels high, until the pop near the end. The
    // suffix resets group, aspect and alignments so that later drawing does not inherit the last
    // node's.
    std::vector<std::uint32_t> out = {0xE0584C55u, 0x10000064u, RectAspect, 2};
    if (widescreen) {
        out.insert(out.end(), {PushScissor, 0, Scissor, Right << 14, 0, 960});
    }
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {RectGroup, 0, RectAspect, 0, RectAlign, None << 12 | None, 0, 0, ViewportAlign, None, 0, 0});
    if (widescreen) {
        out.insert(out.end(), {PopScissor, 0});
    }
    out.insert(out.end(), {gbi::branch, end});
    return out;
}

TEST_F(UiPass, ThePassIsWrappedWithTheWideScissorOnlyOnTheWideScreen) {
    for (const bool widescreen : {true, false}) {
        SCOPED_TRACE(widescreen ? "widescreen" : "the other UI");
        SetUp();
        // This command puts the pass one entry into the list, which shows that the wrap begins at
        // the cursor the pass opened with and not at the list's start.
        const Command before{0xE7000000u, 0}; // a command of the list before the pass
        put(List, before);
        put(tags::cursor_address, List + 8);
        node(Node, {.x = 160});
        ui::begin(rdram, Root, widescreen, !widescreen, true);
        EXPECT_EQ(jorvo_ui_widescreen_alignment_enabled(), widescreen ? 1u : 0u);
        draw(Node, 0, {Fill});
        // Read before the pass ends, because the branch then overwrites this place and the node's
        // call is found only in the copy.
        const Command called = command(List + 8);
        jorvo_end_ui_aspect(rdram, &ctx);
        EXPECT_EQ(jorvo_ui_widescreen_alignment_enabled(), 0u) << "the pass is closed";

        EXPECT_EQ(command(List).w0, before.w0) << "the list before the pass stays";
        const Command branch = command(List + 8);
        EXPECT_EQ(branch.w0, gbi::branch);
        // Two prefix entries, the node's call, six suffix entries and the branch make 10. The
        // push, the two-entry scissor and the pop bring it to 14.
        const std::size_t size = widescreen ? 14 : 10;
        EXPECT_EQ(words(branch.w1, 2 * static_cast<std::uint32_t>(size)),
                  wrapped(widescreen, {called.w0, called.w1}, List + 16));
    }
}

// The 2D settings in force at `until`, walking the list from `start` as the
// renderer runs it: calls, branches and ends followed, the rectangle group,
// aspect and alignments and the viewport alignment taken from their
// commands. Starts from the values the pass's suffix resets them to.
struct Settings2d {
    std::uint32_t group = 0;
    std::uint32_t aspect = 0;
    std::uint32_t align = None << 12 | None;
    std::uint32_t viewport = None;
    bool operator==(const Settings2d&) const = default;
};
void PrintTo(const Settings2d& s, std::ostream* out) {
    *out << "group " << s.group << " aspect " << s.aspect << " align " << s.align << " viewport " << s.viewport;
}

// A pass whose arena fills before it ends cannot be closed with its
// suffix: the full arena is reported once, and what the list draws after
// the pass has the default 2D settings, the node's own command drawn as
// the game wrote it.
TEST_F(UiPass, APassTheArenaCannotCloseLeavesTheDefault2dSettings) {
    // Runs in a process of its own, so that neither a used arena nor an earlier report from
    // another test can change the count at the end.
    const auto body = [&] {
        testing::internal::CaptureStderr();
        const Command after{0xE7000000u, 0}; // what the list draws after the pass
        node(Node, {.x = 20});
        ui::begin(rdram, Root, true, false, true);
        draw(Node, 0, {Fill});
        ASSERT_EQ(command(List).w0, gbi::call) << "the node is prefixed";
        // Blocks elsewhere take the arena until none fits.
        constexpr std::uint32_t Scratch = 0x80400000u;
        const Command one[] = {{0, 0}};
        put(Scratch, Command{0, 0});
        // Each success takes arena space, and the first refusal ends the loop. With no room for a
        // one-command prefix, the pass's copy cannot fit either.
        while (prefix_command(rdram, Scratch, one)) {
        }
        const std::uint32_t end = get(tags::cursor_address);
        put(end, after);
        jorvo_end_ui_aspect(rdram, &ctx);
        const std::string log = testing::internal::GetCapturedStderr();

        Settings2d settings;
        std::vector<std::uint32_t> returns;
        std::uint32_t at = List;
        bool reached = false;
        for (int step = 0; step < 10000 && !reached; ++step) {
            const Command c = command(at);
            // Stops before the following command is run, so the settings are those it would be
            // drawn with.
            if (at == end) {
                reached = true;
            } else if (c.w0 == gbi::call) {
                returns.push_back(at + 8);
                at = c.w1;
            } else if (c.w0 == gbi::branch) {
                at = c.w1;
            } else if (c.w0 == gbi::end) {
                // An end with no open call would finish the list before it reached what follows
                // the pass.
                ASSERT_FALSE(returns.empty());
                at = returns.back();
                returns.pop_back();
            } else {
                // A later command replaces an earlier value; entries that match none of the four
                // are stepped over.
                settings.group = c.w0 == RectGroup ? c.w1 : settings.group;
                settings.aspect = c.w0 == RectAspect ? c.w1 : settings.aspect;
                settings.align = c.w0 == RectAlign ? c.w1 : settings.align;
                settings.viewport = c.w0 == ViewportAlign ? c.w1 : settings.viewport;
                at += 8;
            }
        }
        ASSERT_TRUE(reached) << "the list never reaches what follows the pass";
        EXPECT_EQ(settings, Settings2d{});
        // The call checked earlier is gone. Without a suffix to reset it, the node's left anchor
        // would carry over into later drawing, so the prefix is taken out again.
        EXPECT_EQ(command(List).w0, Fill.w0) << "the node draws as the game wrote it";
        std::size_t reports = 0;
        for (std::size_t i = log.find("JORVO_RENDER_TASK limit=arena"); i != std::string::npos;
             i = log.find("JORVO_RENDER_TASK limit=arena", i + 1)) {
            ++reports;
        }
        EXPECT_EQ(reports, 1u) << log;
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

TEST_F(UiPass, WithNeitherStateThePassIsNotOpen) {
    // At x 250 an open pass would anchor the node to the right, so an unchanged fill shows that
    // the hooks left it alone.
    node(Node, {.x = 250});
    ui::begin(rdram, Root, false, false, true);
    EXPECT_EQ(jorvo_ui_widescreen_alignment_enabled(), 0u);
    const std::uint32_t before = used();
    draw(Node, 0, {Fill});
    jorvo_end_ui_aspect(rdram, &ctx);
    EXPECT_EQ(used(), before);
    EXPECT_EQ(command(List).w0, Fill.w0) << "the game's commands stay as written";
    ui::begin(rdram, Root, true, false, true); // and a new pass may begin
    jorvo_end_ui_aspect(rdram, &ctx);
}

// GoogleTest's base class needs a TestBody before an object can be made. The empty one lets a
// plain TEST create the fixture by hand and pass it to the rows.
struct Deaths : UiPass {
    void TestBody() override {}
};

// Each text ends the expected message, and each function is the sequence that leads to it. They
// run in a child process, so a pass left open does not reach the next row.
const std::pair<const char*, std::function<void(Deaths&)>> DeathRows[] = {
    {"Nested native UI traversal",
     [](Deaths& f) {
         ui::begin(f.rdram, Root, true, false, true);
         ui::begin(f.rdram, Root, true, false, true);
     }},
    {"Unfinished native UI node",
     [](Deaths& f) {
         ui::begin(f.rdram, Root, true, false, true);
         f.ctx.r16 = tolvak::sign_extend(Node);
         jorvo_align_ui_node(f.rdram, &f.ctx);
         jorvo_end_ui_aspect(f.rdram, &f.ctx);
     }},
    {"Invalid native UI node",
     [](Deaths& f) {
         ui::begin(f.rdram, Root, true, false, true);
         // With this address the mode word at +0x28 would begin at 0x80800000, and the node is
         // refused before it draws.
         f.ctx.r16 = tolvak::sign_extend(0x807FFFD8u);
         jorvo_align_ui_node(f.rdram, &f.ctx);
     }},
    {"Native UI scissor writer changed",
     [](Deaths& f) {
         // A scissor node has to write one scissor command and nothing else. This row adds a fill
         // after it; the next row writes a fill instead.
         f.node(Node, {.flags = 0x3000});
         ui::begin(f.rdram, Root, true, false, true);
         f.draw(Node, 0, {{0xED000000u, 0x00500400u}, Fill});
     }},
    {"Native UI scissor writer changed",
     [](Deaths& f) {
         f.node(Node, {.flags = 0x3000});
         ui::begin(f.rdram, Root, true, false, true);
         f.draw(Node, 0, {Fill});
     }},
};

TEST(UiPassDeaths, EachFailureEndsTheProcessWithItsText) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const auto& [text, run] : DeathRows) {
        SCOPED_TRACE(text);
        Deaths f;
        f.SetUp();
        // Asks for an exit with code 1, not death by a signal. The text is matched as a pattern
        // against stderr, and the newline pins its end.
        EXPECT_EXIT(run(f), testing::ExitedWithCode(1), std::string("Native UI rendering failed: ") + text + "\n");
    }
}

} // namespace
} // namespace jorvo::render::test
