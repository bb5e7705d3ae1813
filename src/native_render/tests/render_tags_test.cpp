// The render tags on a fixture RDRAM with the real guest heap: every command
// block compared whole with the words the display-list tables give, the
// identities against a Python model of the table, the edge cases of the
// arenas, identities and tag hooks, the limits of a legitimate load (drawn
// on, reported once), and each fatal failure in a death test.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "tag_fixture.hpp"

namespace jorvo::render::test {
namespace {

using tags::read_matrix;
using tags::store_matrix;

using Words = std::vector<std::uint32_t>;

// The expected tag blocks and the task prologue open with this pair, ahead of the words whose top
// byte is 0x64. The blocks in PrefixAndWrapBlocks lack it, because those wrappers add just the
// commands their caller hands over.
constexpr std::uint32_t Enable0 = 0xE0584C55u;
constexpr std::uint32_t Enable1 = 0x10000064u;
constexpr std::uint32_t End = 0xDF000000u;

// Blocks are compared as hex text, so a failed expectation prints both sides in the same form as
// the literals in this file.
std::string hex(const Words& words) {
    std::ostringstream out;
    out << std::hex;
    for (const std::uint32_t w : words) {
        out << w << ' ';
    }
    return out.str();
}

// The value the next new identity of the domain takes.
std::uint32_t next_identity(std::uint32_t domain) {
    // One counter serves the domains, and those above 2 also get the top bit: with next_value at
    // 5, domain 2 gives 5 and domain 3 gives 0x80000005. Call this before the code that tags,
    // because a new key moves the counter on. For a key that is already in the table the
    // prediction does not hold.
    return tags::state().identities.next_value | (domain > 2 ? 0x80000000u : 0u);
}

// One matrix command of the game's list, tagged: the block the command now
// calls, compared whole.
struct TagRow {
    const char* name;
    std::uint32_t w0; // the game's matrix command
    std::uint32_t domain;
    // It goes into view_cuts[0] after the task begins, so a row describes the view in slot 0.
    std::uint8_t cut;          // the view's cut this task
    std::uint32_t sprite_mode; // the word at 0x80112E40
    std::uint32_t parameters;  // the matrix group's parameter word
};

// The rows differ by single bits of the parameter word. Losing rotation clears 0x20, as 0x02008AAC
// becomes 0x02008A8C; texture coordinates add 0x00400000, as 0x02008AAC becomes 0x02408AAC.
// Projection rows carry 0x2, which is still there when the rest is dropped at a cut or when the
// domain is 0. A new domain needs a row with a cut and one without, since the two can give
// different words.
constexpr TagRow TagRows[] = {
    {"model, load no push", 0xDA380003u, 3, 0, 0, 0x02008AA8u},
    {"model-view of a static draw", 0xDA380003u, 2, 0, 0, 0x02008AACu},
    {"projection", 0xDA380007u, 1, 0, 0, 0x02008AAAu},
    {"object: texture coordinates too", 0xDA380001u, 4, 0, 0, 0x02408AACu},
    {"object part after a cut: rotation still", 0xDA380001u, 6, 0, 0, 0x02008AACu},
    {"object part at a cut: no rotation", 0xDA380001u, 6, 1, 0, 0x02008A8Cu},
    {"light at a cut: not interpolated", 0xDA380001u, 7, 1, 0, 0},
    {"flare projection at a cut: not interpolated", 0xDA380005u, 8, 1, 0, 2},
    {"light without a cut", 0xDA380001u, 7, 0, 0, 0x02008AACu},
    {"sprite at a cut while sprites follow cuts", 0xDA380001u, 9, 1, 2, 0},
    {"sprite at a cut otherwise: no rotation", 0xDA380001u, 9, 1, 1, 0x02008A8Cu},
    {"UI at a cut", 0xDA380001u, 10, 1, 0, 0x02008A8Cu},
    {"no domain: model-view", 0xDA380003u, 0, 0, 0, 0},
    {"no domain: projection", 0xDA380005u, 0, 0, 0, 2},
};

class RenderTags : public TagFixture {};

// The fixed form keeps the game's own matrix command inside the block. It takes ten words: the
// enabling pair, a four-word group with identity and parameters, the command, and the end of the
// list.
TEST_F(RenderTags, FixedBlocksCarryTheIdentityParametersAndTheGamesCommand) {
    for (const TagRow& row : TagRows) {
        SCOPED_TRACE(row.name);
        // Setting up again per row puts the block back at the start of the arena. Domains repeat
        // between rows under the same owner, resource and part, so an entry left from an earlier
        // row would break the predicted identity.
        SetUp();
        begin();
        // The cut belongs to the active task, so it can be set after begin() and not before:
        // outside a task state().active is null.
        state().active->view_cuts[0] = row.cut;
        put(tags::sprite_mode_address, row.sprite_mode);
        const std::uint32_t matrix = Matrices + 0x40;
        put(List, Command{row.w0, matrix});
        // Domain 0 means no identity: the group carries 0 and the counter is not consulted.
        const std::uint32_t id = row.domain == 0 ? 0 : next_identity(row.domain);
        jorvo_tag_model(rdram, List, Records, Records + 0x100, 1, row.domain);
        const Words expected = {Enable0, Enable1, 0x6400000Cu, id, row.parameters, 0, row.w0, matrix, End, 0};
        EXPECT_EQ(hex(words(base(), 10)), hex(expected));
        // The game's command is overwritten in place by a call to the block, so its list keeps its
        // length and the commands after it do not move.
        EXPECT_EQ(hex(words(List, 2)), hex({0xDE000000u, base()}));
        EXPECT_EQ(used(), 40u);
        // A matrix tagged in fixed form has no float copy to offer, so the lookup hands back the
        // address it was given.
        EXPECT_EQ(jorvo_render_matrix_address(Task, matrix), matrix);
        // A view slot outside 0 to 5 reads no cut.
        put(tags::view_slot_address, 6);
        // The second block starts 40 bytes on, and its parameter word is the fifth word, at offset
        // 16. The cut flag of slot 0 is still set here, so a row that lost rotation above must get
        // it back through the slot alone.
        put(List + 8, Command{row.w0, matrix});
        jorvo_tag_model(rdram, List + 8, Records, Records + 0x100, 1, row.domain);
        if (row.domain == 0 || row.cut == 0) {
            EXPECT_EQ(get(base() + 40 + 16), row.parameters);
        } else {
            EXPECT_EQ(get(base() + 40 + 16) & 0x20u, 0x20u) << "rotation on";
        }
    }
}

// The float form replaces the game's command with one that points at the unrounded floats.
// Conversion stores the copy and the snapshot; tagging then decides whether the copy may be used.
TEST_F(RenderTags, AMatrixConvertedFromFloatsIsTaggedWithItsFloatCopy) {
    begin();
    const std::uint32_t matrix = Matrices;
    convert(Floats, matrix, Turned);
    // Its copy and snapshot come first in the arena.
    const std::uint32_t copy = base();
    // The copy is 16 floats of 4 bytes, so the snapshot starts 64 bytes on. The snapshot holds the
    // fixed-point bytes as the conversion left them, and the two together push the first block to
    // offset 128.
    const std::uint32_t snapshot = base() + 64;
    // The index is bits 6 to 17 of the address, which gives 4096 values for matrices on 64-byte
    // boundaries. Two matrices 0x40000 bytes apart share an index, so an entry's stored address is
    // needed to tell them apart.
    EXPECT_EQ(state().active->matrices[(matrix >> 6) & 0xFFF].float_copy, copy);
    EXPECT_EQ(state().active->matrices[(matrix >> 6) & 0xFFF].snapshot, snapshot);
    EXPECT_EQ(std::memcmp(rdram + tolvak::guest_offset(copy), rdram + tolvak::guest_offset(Floats), 64), 0);
    EXPECT_EQ(std::memcmp(rdram + tolvak::guest_offset(snapshot), rdram + tolvak::guest_offset(matrix), 64), 0);
    // Not yet tagged: the renderer reads the matrix itself.
    EXPECT_EQ(jorvo_render_matrix_address(Task, matrix), matrix);

    put(List, Command{0xDA380003u, matrix});
    const std::uint32_t id = next_identity(3);
    jorvo_tag_model(rdram, List, 1, 2, 3, 3);
    const std::uint32_t block = base() + 128;
    // The command word 0x64000030 is followed by 3, the low byte of the game's 0xDA380003, so the
    // load and push behaviour carries over. With the copy's address in a second pair of words the
    // block is 12 words, 48 bytes, against 40 for the fixed form.
    const Words expected = {Enable0, Enable1, 0x6400000Cu, id, 0x02008AA8u, 0, 0x64000030u, 0x03, 0, copy, End, 0};
    EXPECT_EQ(hex(words(block, 12)), hex(expected));
    EXPECT_EQ(hex(words(List, 2)), hex({0xDE000000u, block}));
    EXPECT_EQ(jorvo_render_matrix_address(Task, matrix), copy);
    // The same physical matrix can be named through either unmapped segment: 0x80000000 with bit
    // 0x20000000 set is 0xA0000000. Both names must lead to one entry.
    EXPECT_EQ(jorvo_render_matrix_address(Task, matrix | 0x20000000u), copy) << "through KSEG1";
    // The float copy lives in the arena of one task, so the answer depends on the task address as
    // well as the matrix.
    EXPECT_EQ(jorvo_render_matrix_address(Task + 8, matrix), matrix) << "another task";
    // read_matrix gives the floats while the bytes match.
    EXPECT_EQ(read_matrix(rdram, matrix), Turned);

    // Tagged twice in one task: two blocks, the same form.
    put(List + 8, Command{0xDA380003u, matrix});
    jorvo_tag_model(rdram, List + 8, 1, 2, 3, 3);
    // The key is the same, so the second block repeats the identity instead of drawing a new one,
    // and the copy is shared rather than stored again: the block follows directly, 48 bytes on.
    EXPECT_EQ(hex(words(block + 48, 12)), hex(expected));
    EXPECT_EQ(get(List + 12), block + 48);
}

// Tagging compares the matrix with the snapshot from its conversion. Once they differ the floats
// are out of date, and using them would draw the object where the game no longer wants it.
TEST_F(RenderTags, AMatrixTheGameChangedAfterItsConversionTakesTheFixedForm) {
    begin();
    const std::uint32_t matrix = Matrices;
    // Offset 32 is the first fraction half, past 16 integer halves of 2 bytes. With an integer
    // half of 0, the new 0x8000 makes element 0 equal to 0x8000 / 0x10000 = 0.5.
    convert(Floats, matrix, Turned);
    // The game writes one fraction after the conversion.
    tolvak::write_u16(rdram, matrix + 32, 0x8000);
    put(List, Command{0xDA380003u, matrix});
    jorvo_tag_model(rdram, List, 1, 2, 3, 3);
    // Skip 128 bytes of copy and snapshot, then the six words of the head, 24 bytes, to reach the
    // matrix command. The copy keeps its room in the arena although nothing uses it.
    EXPECT_EQ(hex(words(base() + 128 + 24, 2)), hex({0xDA380003u, matrix}));
    EXPECT_EQ(jorvo_render_matrix_address(Task, matrix), matrix);
    EXPECT_EQ(read_matrix(rdram, matrix)[0], 0.5f) << "the fixed point, with its new fraction";
}

// The conversion hooks may run when no render task is active. They must then leave the arenas and
// matrix tables alone instead of failing, unlike the tagging hooks, which end the process without
// a task.
TEST_F(RenderTags, FloatHooksOutsideATaskChangeNothing) {
    float_matrix(Floats, Turned);
    ctx.r4 = tolvak::sign_extend(Floats);
    ctx.r5 = tolvak::sign_extend(Matrices);
    jorvo_capture_float_matrix(rdram, &ctx);
    // The finishing hook receives the matrix address plus 32, not the start that the capturing
    // hook received.
    ctx.r5 = tolvak::sign_extend(Matrices + 32);
    jorvo_finish_float_matrix(rdram, &ctx);
    // Every arena is checked, because without an active task there is no single one to look at.
    for (const tags::CommandArena& arena : state().arenas) {
        EXPECT_EQ(arena.used, 0u);
        EXPECT_EQ(arena.matrices[(Matrices >> 6) & 0xFFF].address, 0u);
    }
    // read_matrix converts the fixed point: 16.16, rows of integer halves
    // then fractions.
    fixed_matrix(Matrices, {-1.5f, 0, 0, 0, 0, 2.25f, 0, 0, 0, 0, 1, 0, 100, -0.5f, 0, 1});
    EXPECT_EQ(read_matrix(rdram, Matrices),
              (std::array<float, 16>{-1.5f, 0, 0, 0, 0, 2.25f, 0, 0, 0, 0, 1, 0, 100, -0.5f, 0, 1}));
}

// A static draw is tagged in two steps around the game's writer. Beginning notes the owner, part
// and list cursor; finishing supplies the resource and replaces the single call written in between
// with a call to the block. The block loads the world matrix again so that the section has a group
// of its own.
TEST_F(RenderTags, StaticDrawsWrapTheSectionInAPushedGroupUnderTheWorldOwner) {
    struct Row {
        const char* name;
        std::uint32_t part;
        std::uint8_t cut;
        bool float_owner;
        std::uint32_t parameters;
    };
    // The part decides what a cut does: part 0 keeps its parameters, while part 2 drops to 1, the
    // push bit alone. The last row covers a world matrix that has a float copy, which must be used
    // here as well.
    const Row rows[] = {
        {"room section", 0, 0, false, 0x0240AAADu},
        {"room section at a cut", 0, 1, false, 0x0240AAADu},
        {"sorted section at a cut: push only", 2, 1, false, 1},
        {"sky layer without a cut", 3, 0, false, 0x0240AAADu},
        {"world owner tagged in float form", 1, 0, true, 0x0240AAADu},
    };
    const std::uint32_t owner = Records;
    const std::uint32_t resource = Records + 0x100;
    const std::uint32_t world = Matrices + 0x400;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        put(tags::world_frame_address, WorldFrame);
        put(WorldFrame + tags::world_owner_offset, world);
        begin();
        state().active->view_cuts[0] = row.cut;
        std::uint32_t copy = 0;
        std::uint32_t load = List;
        // Domain 2 is the model-view domain that static draws use. Tagging must follow the
        // conversion, since until then the matrix lookup does not give the copy.
        if (row.float_owner) {
            // The world's model-view load, converted from floats and tagged.
            convert(Floats, world, Identity);
            copy = base();
            put(List, Command{0xDA380003u, world});
            jorvo_tag_model(rdram, List, 0, 0, 0, 2);
            load = List + 8;
        }
        // In the float row this is 176: 128 bytes of copy and snapshot plus a 48-byte block. In
        // the others it is 0. The expected positions below count from here.
        const std::uint32_t blocks = used();
        // The cursor has to be in place before the draw begins, because finishing measures what
        // was written from that point.
        put(tags::cursor_address, load);
        jorvo_begin_static_draw(rdram, owner, row.part);
        put(load, Command{0xDE000000u, SectionList});
        put(tags::cursor_address, load + 8);
        // Reading the counter between the two hooks works because the key is complete only when
        // finishing brings the resource.
        const std::uint32_t id = next_identity(2);
        jorvo_finish_static_draw(rdram, resource);

        const Words head = {Enable0, Enable1, 0x6400000Cu, id, row.parameters, 0};
        // The low bits change from 3 in the game's load to 2, which makes the load push the old
        // matrix first. The fixed form is padded with two zero words, so either form leaves the
        // block at 18 words.
        const Words matrix = row.float_owner ? Words{0x64000030u, 2, 0, copy} : Words{0xDA380002u, world, 0, 0};
        Words expected = head;
        expected.insert(expected.end(), matrix.begin(), matrix.end());
        // After the section the block pops 0x40 bytes, the size of one matrix, to undo its own
        // push. Without that the stack would grow by one matrix per section and later draws would
        // inherit the wrong transform.
        expected.insert(expected.end(), {0xDE000000u, SectionList, 0xD8380002u, 0x40, 0x6400000Du, 1, End, 0});
        EXPECT_EQ(hex(words(base() + blocks, 18)), hex(expected));
        EXPECT_EQ(hex(words(load, 2)), hex({0xDE000000u, base() + blocks}));
        EXPECT_EQ(used(), blocks + 72);
    }
}

// A cursor that has not moved means the writer had nothing to draw, which is a normal case and not
// a failure.
TEST_F(RenderTags, AStaticDrawThatWroteNothingWritesNoBlock) {
    put(tags::world_frame_address, WorldFrame);
    put(WorldFrame + tags::world_owner_offset, Matrices);
    begin();
    put(tags::cursor_address, List);
    jorvo_begin_static_draw(rdram, Records, 0);
    jorvo_finish_static_draw(rdram, Records + 0x100);
    EXPECT_EQ(used(), 0u);
    // The draw is closed: finishing again does nothing, and a new one opens.
    jorvo_finish_static_draw(rdram, Records + 0x100);
    jorvo_begin_static_draw(rdram, Records, 1);
    // Beginning while a draw is still open ends the process, so reaching this line also shows that
    // the empty draw was closed.
    EXPECT_EQ(state().static_draw.part, 1u);
}

// Finishing a task appends the prologue behind the task's blocks and points the task at it. The
// renderer thus runs the setup before the game's list.
TEST_F(RenderTags, TheTaskPrologueEnablesTheSetResetsBothGroupsAndBranchesToTheList) {
    begin(Task, 3);
    put(List, Command{0xDA380003u, Matrices});
    jorvo_tag_model(rdram, List, 1, 2, 3, 3);
    finish();
    // One fixed block of 40 bytes comes first, so the prologue starts right after it.
    const std::uint32_t prologue = base(3) + 40;
    // Both groups get identity 0, with parameters 0 for model-view and 2 for projection, as in the
    // rows without a domain. The last command is a branch, not a call, so the end of the game's
    // list ends the task.
    const Words expected = {Enable0,     Enable1,     0x6400002Cu, 1,           0x64000009u, 30,  0x6400002Fu,
                            0,           0x64000032u, 0x04000400u, 0x6400000Cu, 0,           0,   0,
                            0x6400000Cu, 0,           2,           0,           0xDE010000u, List};
    EXPECT_EQ(hex(words(prologue, 20)), hex(expected));
    EXPECT_EQ(get(Task + tags::task_data_ptr), prologue);
    EXPECT_EQ(get(Task + tags::task_data_size), 80u);
    // The blocks are still read after the task is closed, so finishing drops the active pointer
    // without emptying the arena: 40 bytes of block and 80 of prologue stay counted.
    EXPECT_EQ(state().active, nullptr);
    EXPECT_EQ(used(3), 120u);
    // The arena's blocks stay until the index comes round again.
    EXPECT_EQ(get(base(3)), Enable0);
    // Another index has an arena of its own. Starting it must not disturb the blocks of a task
    // that may still be waiting to be drawn.
    begin(Task + 0x800, 4);
    EXPECT_EQ(used(3), 120u);
    EXPECT_EQ(used(4), 0u);
}

// The two wrappers differ in how they return. A prefix block is called and ends, so the list goes
// on after the replaced command; a wrap block replaces a range and must branch to the command
// behind it.
TEST_F(RenderTags, PrefixAndWrapBlocks) {
    begin();
    const Command a{0x64000006u, 0x11}, b{0x64000007u, 0x22}, s{0x64000018u, 0};
    put(List, Command{0xFA000000u, 0xFFFFFFFFu});
    put(List + 8, Command{0xE4000000u, 0x1234});
    put(List + 16, Command{0xE6000000u, 0});
    put(List + 24, Command{0xDF000000u, 0});

    const Command prefix[] = {a, b};
    EXPECT_TRUE(prefix_command(rdram, List, prefix));
    // Two prefix commands, the original and the end make four commands, 32 bytes, which is where
    // the next block starts.
    EXPECT_EQ(hex(words(base(), 8)), hex({a.w0, a.w1, b.w0, b.w1, 0xFA000000u, 0xFFFFFFFFu, End, 0}));
    EXPECT_EQ(hex(words(List, 2)), hex({0xDE000000u, base()}));

    const Command one[] = {a};
    const Command suffix[] = {s};
    // The end address is exclusive: List + 8 to List + 24 holds two commands. With one command
    // before, one after and the closing branch the block has five, 40 bytes.
    EXPECT_TRUE(wrap_commands(rdram, List + 8, List + 24, one, suffix));
    const std::uint32_t wrap = base() + 32;
    EXPECT_EQ(hex(words(wrap, 10)),
              hex({a.w0, a.w1, 0xE4000000u, 0x1234, 0xE6000000u, 0, s.w0, s.w1, 0xDE010000u, List + 24}));
    // Only the first command of the range is overwritten. Control leaves there and comes back at
    // List + 24, so the command at List + 16 runs from its copy in the block.
    EXPECT_EQ(hex(words(List + 8, 4)), hex({0xDE010000u, wrap, 0xE6000000u, 0})) << "the rest stays, skipped";
    EXPECT_EQ(used(), 32u + 40u);

    // An empty range writes nothing.
    const std::vector<std::uint8_t> before(rdram, rdram + tolvak::rdram_size);
    EXPECT_TRUE(wrap_commands(rdram, List + 24, List + 24, one, suffix));
    EXPECT_EQ(used(), 72u);
    EXPECT_EQ(std::memcmp(before.data(), rdram, tolvak::rdram_size), 0);

    // Spans of 33 and other scopes are refused.
    const std::vector<Command> many(33, a);
    EXPECT_THROW(wrap_commands(rdram, List, List + 8, many, suffix), std::runtime_error);
    EXPECT_THROW(wrap_commands(rdram, List, List + 8, one, many), std::runtime_error);
    // The refused scopes are an end before its start, a start that is not on an 8-byte boundary,
    // and a range beginning at 0x80800000, the first address past the 8 MB of RDRAM.
    EXPECT_THROW(wrap_commands(rdram, List + 8, List, one, suffix), std::runtime_error);
    EXPECT_THROW(wrap_commands(rdram, List + 4, List + 8, one, suffix), std::runtime_error);
    EXPECT_THROW(wrap_commands(rdram, 0x80800000u, 0x80800008u, one, suffix), std::runtime_error);
    EXPECT_THROW(prefix_command(rdram, List, many), std::runtime_error);
    EXPECT_THROW(prefix_command(rdram, List + 4, one), std::runtime_error);
    // Besides being off an 8-byte boundary, a command here would need 8 bytes where 4 are left.
    EXPECT_THROW(prefix_command(rdram, 0x807FFFFCu, one), std::runtime_error);
    // The checks above look at the exception type; this repeats one failing call per wrapper to
    // compare its text.
    try {
        wrap_commands(rdram, List, List + 8, many, suffix);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid native display-list scope");
    }
    try {
        prefix_command(rdram, List, many);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid native display-list command wrapper");
    }
}

// The identities of a script of tasks, lookups, retired and reused owners and
// a cut, each held against what the model of the table gives.
TEST_F(RenderTags, IdentitiesFollowTheModelOfTheTable) {
    // The counter and frame outlive SetUp, so earlier tests in the process may have moved them.
    // The model is told where they stand instead of assuming a fresh start.
    char start[64];
    std::snprintf(start, sizeof start, "%X %llX", state().identities.next_value,
                  static_cast<unsigned long long>(state().identities.frame));
    const std::string script =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + JORVO_IDENTITY_MODEL + "' " + start);
    std::istringstream lines(script);
    std::string line;
    int lookups = 0;
    std::uint16_t index = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string op;
        in >> op >> std::hex;
        if (op == "frame") {
            // An empty task is enough to advance the frame, and the index wraps after 7 because
            // there are eight arenas.
            begin(Task, index);
            finish();
            index = (index + 1) % 8;
        } else if (op == "key") {
            std::uint32_t owner = 0, resource = 0, part = 0, domain = 0, value = 0;
            in >> owner >> resource >> part >> domain >> value;
            EXPECT_EQ(tags::identity(owner, resource, part, domain), value);
            lookups++;
        } else if (op == "retire") {
            std::uint32_t first = 0, size = 0;
            in >> first >> size;
            // Size 1 stands for a single owner being recycled; any other size is a freed block,
            // which retires the owners inside it.
            if (size == 1) {
                jorvo_reuse_render_owner(first);
            } else {
                // The freed block's header: its size word at +8.
                put(first + 8, size);
                // The hook expects r7 to point 12 bytes into the block and works back to the
                // header. The address is sign-extended as a 64-bit MIPS register holds it, so
                // 0x80100000 becomes 0xFFFFFFFF80100000.
                ctx.r7 = tolvak::sign_extend(first + 12);
                jorvo_retire_render_tags(rdram, &ctx);
            }
        } else if (op == "cut") {
            jorvo_cut_render_tags();
        } else {
            ADD_FAILURE() << "unknown operation";
        }
    }
    // Without this floor, a model that printed nothing would let the test pass with no lookup
    // made.
    EXPECT_GE(lookups, 20) << script;
}

// The counter is not reset by SetUp, so the starting values can be seen only in a process where
// nothing has been tagged.
TEST_F(RenderTags, TheFirstIdentitiesOfAProcessAreOneAndTheHighOne) {
    const auto body1 = [&] {
        SetUp();
        EXPECT_EQ(tags::identity(1, 2, 3, 2), 1u);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body1());
    const auto body2 = [&] {
        SetUp();
        // The domains draw from one sequence: 1 and 2 go out with the top bit set, and the next
        // low-domain key gets 3, not 1.
        EXPECT_EQ(tags::identity(1, 2, 3, 4), 0x80000001u);
        EXPECT_EQ(ui_identity(1, 2, 3), 0x80000002u);
        EXPECT_EQ(tags::identity(1, 2, 3, 1), 3u);
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body2());
}

// Owner, command and resource arrive in three separate calls. If the middle one does not come, the
// scope has no matrix of its own, and tagging whatever lies in the list would mark another model's
// command.
TEST_F(RenderTags, ScopedModelsTagOnlyAMatrixWrittenInTheirScope) {
    begin();
    put(List, Command{0xDA380001u, Matrices});
    const std::vector<std::uint8_t> before(rdram, rdram + tolvak::rdram_size);
    jorvo_render_scope(Records);
    jorvo_tag_scoped_model(rdram, Records + 0x100);
    EXPECT_EQ(std::memcmp(before.data(), rdram, tolvak::rdram_size), 0);
    EXPECT_EQ(used(), 0u);

    jorvo_render_scope(Records);
    jorvo_render_scope_matrix(List);
    const std::uint32_t id = next_identity(5);
    jorvo_tag_scoped_model(rdram, Records + 0x100);
    EXPECT_EQ(hex(words(base() + 8, 2)), hex({0x6400000Cu, id}));
    // Looking the key up again returns the same value, which proves the parts it was made from:
    // the scope's owner, the resource, part 0 and domain 5.
    EXPECT_EQ(tags::identity(Records, Records + 0x100, 0, 5), id);
    // The scope's command is used once.
    jorvo_tag_scoped_model(rdram, Records + 0x100);
    EXPECT_EQ(used(), 40u);
}

// The sprite hook knows the resource but not the instance, so the caller binds that beforehand.
// Tagging uses the binding up; a leftover one would make the next bind fail as nested.
TEST_F(RenderTags, SpritesAreTaggedUnderTheInstanceTheCallerBound) {
    begin();
    put(List, Command{0xDA380001u, Matrices});
    jorvo_render_sprite_owner(Records + 0x40);
    const std::uint32_t id = next_identity(9);
    jorvo_tag_sprite(rdram, List, Records + 0x200);
    EXPECT_EQ(tags::identity(Records + 0x40, Records + 0x200, 0, 9), id);
    EXPECT_EQ(state().sprite_owner, 0u);
    // Each task starts unbound.
    jorvo_render_sprite_owner(Records + 0x40);
    finish();
    begin();
    EXPECT_EQ(state().sprite_owner, 0u);
}

// A camera entry can be dropped through its own address or through the entity it follows. Either
// way the view must cut, or it would be interpolated from an object that no longer exists.
TEST_F(RenderTags, RetiredAndRecycledOwnersMakeTheirCamerasCut) {
    auto& history = state().camera_history;
    history[0].camera = Records + 0x10;
    history[0].cut = 0;
    history[0].frame = 5;
    history[1].camera = Records + 0x800;
    history[1].owner = Records + 0x20;
    history[1].cut = 0;
    history[2].camera = Records + 0x900;
    history[2].cut = 0;
    jorvo_reuse_render_owner(Records + 0x10);
    EXPECT_EQ(history[0].camera, 0u);
    EXPECT_EQ(history[0].cut, 1);
    EXPECT_EQ(history[0].frame, 0u);
    // Entry 1 names neither the recycled address as camera nor as owner, so it is untouched so
    // far.
    EXPECT_EQ(history[1].cut, 0);
    // A freed block holding the followed entity.
    put(Records + 8, 0x30);
    ctx.r7 = tolvak::sign_extend(Records + 12);
    jorvo_retire_render_tags(rdram, &ctx);
    EXPECT_EQ(history[1].camera, 0u);
    EXPECT_EQ(history[1].cut, 1);
    EXPECT_EQ(history[2].cut, 0) << "outside the block";
    jorvo_cut_render_tags();
    EXPECT_EQ(history[2].cut, 1);
    EXPECT_EQ(history[2].camera, 0u);
}

// Each limit in a process of its own: the loads go on, the limit is
// reported once.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// A full table is not fatal: the lookup gives 0, and the tagging hook then leaves the game's
// command alone. The keys are plain numbers here, so nothing has to exist at the owner addresses.
TEST_F(RenderTags, AFullIdentityTableLeavesTheTransformAsTheGameWroteIt) {
    const auto body3 = [&] {
        SetUp();
        testing::internal::CaptureStderr();
        begin();
        std::uint32_t missing = 0;
        for (std::uint32_t k = 0; k < tags::identity_slots; k++) {
            missing += tags::identity(Records + 8 * k, 0, 0, 3) == 0 ? 1 : 0;
        }
        EXPECT_EQ(missing, 0u);
        // The 16,385th live key has no identity, and its command stays.
        EXPECT_EQ(tags::identity(0x80400000u, 0, 0, 3), 0u);
        put(List, Command{0xDA380001u, Matrices});
        jorvo_tag_model(rdram, List, 0x80400000u, 0, 0, 3);
        EXPECT_EQ(hex(words(List, 2)), hex({0xDA380001u, Matrices}));
        EXPECT_EQ(used(), 0u);
        finish();
        begin(); // The next frame: none stale yet.
        EXPECT_EQ(tags::identity(0x80400000u, 0, 0, 3), 0u);
        finish();
        begin(); // Two frames on: every key not looked up again is stale.
        // Starting at 1 renews 16,383 keys for this frame and leaves the one of k = 0 as the
        // single stale entry.
        for (std::uint32_t k = 1; k < tags::identity_slots; k++) {
            tags::identity(Records + 8 * k, 0, 0, 3);
        }
        const std::uint32_t value = tags::identity(0x80400000u, 0, 0, 3);
        EXPECT_NE(value, 0u) << "the new key takes the one stale slot";
        EXPECT_EQ(tags::identity(Records, 0, 0, 3), 0u) << "the key it replaced";
        jorvo_tag_model(rdram, List, 0x80400000u, 0, 0, 3);
        EXPECT_EQ(get(List), 0xDE000000u);
        const std::string log = testing::internal::GetCapturedStderr();
        // Several lookups failed above, in two different frames, so one line in the log shows that
        // the report is made once per process and not once per task.
        EXPECT_EQ(count(log, "JORVO_RENDER_TASK limit=identities capacity=16384"), 1u) << log;
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body3());
}

// Running out of matrix entries costs the float form alone. Commands are still tagged, because the
// fixed form needs no entry.
TEST_F(RenderTags, A4097thMatrixInOneTaskTakesTheFixedForm) {
    const auto body4 = [&] {
        SetUp();
        testing::internal::CaptureStderr();
        begin();
        const auto matrix = [](std::uint32_t k) { return Matrices + 64 * k; };
        std::uint32_t untagged = 0;
        // The inclusive bound makes 4098 commands, two more than there are entries. Their blocks
        // take 4098 * 40 = 163,920 bytes, well inside the arena, so the matrix limit is the one
        // reached.
        for (std::uint32_t k = 0; k <= tags::matrix_entries + 1; k++) {
            const std::uint32_t command = List + 8 * k;
            put(command, Command{0xDA380003u, matrix(k)});
            jorvo_tag_model(rdram, command, 0, 0, 0, 2);
            untagged += get(command) != 0xDE000000u ? 1 : 0;
        }
        EXPECT_EQ(untagged, 0u);
        // Every command is tagged; the last two have no entry.
        const std::uint32_t last = get(List + 8 * tags::matrix_entries + 4);
        EXPECT_EQ(hex(words(last + 24, 2)), hex({0xDA380003u, matrix(tags::matrix_entries)}));
        EXPECT_EQ(jorvo_render_matrix_address(Task, matrix(tags::matrix_entries)), matrix(tags::matrix_entries));
        // A float conversion without an entry leaves the matrix fixed.
        convert(Floats, matrix(tags::matrix_entries + 3), Turned);
        put(List, Command{0xDA380003u, matrix(tags::matrix_entries + 3)});
        jorvo_tag_model(rdram, List, 0, 0, 0, 2);
        EXPECT_EQ(get(get(List + 4) + 24), 0xDA380003u);
        finish();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, "JORVO_RENDER_TASK limit=matrices capacity=4096"), 1u) << log;
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body4());
}

// The room for the prologue is held back from the start, so a task whose arena is full can still
// be finished and drawn.
TEST_F(RenderTags, AFullArenaKeepsTheGamesCommandsAndTheTaskItsPrologue) {
    const auto body5 = [&] {
        SetUp();
        testing::internal::CaptureStderr();
        begin();
        // Fixed blocks of 40 bytes until only the prologue's 80 are left.
        const std::uint32_t fit = (tags::arena_size - tags::prologue_size) / 40;
        // A list of its own, far from the fixture's other records.
        constexpr std::uint32_t Big = 0x80400000u;
        std::uint32_t wrong = 0;
        for (std::uint32_t k = 0; k < fit + 3; k++) {
            const std::uint32_t command = Big + 8 * k;
            put(command, Command{0xDA380003u, Matrices});
            // The same matrix and key are used throughout, so neither the matrix table nor the
            // identity table fills before the arena does.
            jorvo_tag_model(rdram, command, 0, 0, 0, 2);
            wrong += get(command) != (k < fit ? 0xDE000000u : 0xDA380003u) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        // This gives the list a known command, so the refused wrappers below can be shown to have
        // left it as it was.
        put(List, Command{0xDE000000u, base()});
        EXPECT_EQ(used(), fit * 40);
        // Neither a copy nor the wrappers find room; nothing changes.
        EXPECT_EQ(store_matrix(rdram, Identity), 0u);
        const Command one[] = {{0, 0}};
        EXPECT_FALSE(prefix_command(rdram, List, one));
        EXPECT_FALSE(wrap_commands(rdram, List, List + 8, one, one));
        EXPECT_EQ(get(List + 4), base());
        convert(Floats, Matrices + 0x40, Turned);
        finish();
        EXPECT_EQ(get(Task + tags::task_data_ptr), base() + fit * 40);
        // Offset 72 is the nineteenth word of the prologue, its closing branch, so the prologue
        // was written whole.
        EXPECT_EQ(get(base() + fit * 40 + 72), 0xDE010000u);
        EXPECT_LE(used(), tags::arena_size);
        // The next task of the arena starts empty.
        put(Task + tags::task_data_ptr, List);
        begin();
        put(List + 8, Command{0xDA380003u, Matrices});
        jorvo_tag_model(rdram, List + 8, 0, 0, 0, 2);
        EXPECT_EQ(get(List + 12), base());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, "JORVO_RENDER_TASK limit=arena capacity=1048576"), 1u) << log;
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body5());
}

// Each failure ends the process with its text.
class Deaths : public TagFixture {
public:
    // The body is pure virtual in the base class; without this override the class could not be
    // instantiated.
    void TestBody() override {}
    using TagFixture::begin;
    using TagFixture::command;
    using TagFixture::convert;
    using TagFixture::ctx;
    using TagFixture::finish;
    using TagFixture::put;
    using TagFixture::rdram;
    using TagFixture::SetUp;
    using TagFixture::state;
};

// Runs a whole static draw that claims to have written the given number of bytes. A writer must
// advance by 8, one call; other rows pass 8 to get past that check and fail at a later one.
void static_draw(Deaths& f, std::uint32_t written) {
    f.begin();
    f.put(tags::cursor_address, List);
    jorvo_begin_static_draw(f.rdram, Records, 0);
    f.put(List, Command{0xDE000000u, SectionList});
    f.put(tags::cursor_address, List + written);
    jorvo_finish_static_draw(f.rdram, Records + 0x100);
}

// Each row sets up one wrong condition and otherwise valid input, since an earlier check would end
// the process with another text. Several rows share a text because one message covers more than
// one condition.
const std::vector<std::pair<const char*, std::function<void(Deaths&)>>> DeathRows = {
    {"Cannot allocate native render command arenas",
     [](Deaths& f) {
         tolvak::init_heap(f.rdram, 0x9F900000u);
         jorvo_init_render_tags(f.rdram, &f.ctx);
     }},
    {"Invalid native render task", [](Deaths& f) { f.begin(0x807FF900u); }},
    {"Invalid native render task", [](Deaths& f) { f.begin(Task + 4); }},
    {"Native render task index out of range", [](Deaths& f) { f.begin(Task, 8); }},
    {"Native render arenas are not initialized",
     [](Deaths& f) {
         f.state().arenas[2].base = 0;
         f.begin(Task, 2);
     }},
    {"Render identity frame overflow",
     [](Deaths& f) {
         // The next frame number would wrap to 0, and ages measured between frames would then be
         // meaningless.
         f.state().identities.frame = std::numeric_limits<std::uint64_t>::max();
         f.begin();
     }},
    {"Native camera frame overflow",
     [](Deaths& f) {
         f.state().render_frame = std::numeric_limits<std::uint64_t>::max();
         f.begin();
     }},
    {"Native render task ownership changed",
     [](Deaths& f) {
         f.begin();
         f.finish(Task + 0x800);
     }},
    {"Native render task ownership changed", [](Deaths& f) { f.finish(); }},
    {"Missing native matrix task",
     [](Deaths& f) {
         f.put(List, Command{0xDA380003u, Matrices});
         jorvo_tag_model(f.rdram, List, 1, 2, 3, 3);
     }},
    {"Invalid native matrix command address",
     [](Deaths& f) {
         f.begin();
         jorvo_tag_model(f.rdram, List + 4, 1, 2, 3, 3);
     }},
    {"Invalid native matrix command address",
     [](Deaths& f) {
         f.begin();
         jorvo_tag_model(f.rdram, 0x807FFFFCu, 1, 2, 3, 3);
     }},
    {"Native render hook does not own a matrix command",
     [](Deaths& f) {
         f.begin();
         f.put(List, Command{0xDE000000u, Matrices});
         jorvo_tag_model(f.rdram, List, 1, 2, 3, 3);
     }},
    {"Nonfinite native render matrix",
     [](Deaths& f) {
         f.begin();
         std::array<float, 16> bad = Identity;
         bad[5] = std::numeric_limits<float>::infinity();
         f.convert(Floats, Matrices, bad);
     }},
    {"Render identity exhausted",
     [](Deaths& f) {
         f.begin();
         // Identities have 31 bits for the count, as the top bit marks the higher domains.
         // Counting past 0x7FFFFFFF would run into that bit and mix the two ranges.
         f.state().identities.next_value = 0x7FFFFFFFu;
         f.put(List, Command{0xDA380003u, Matrices});
         jorvo_tag_model(f.rdram, List, 1, 2, 3, 3);
     }},
    {"Invalid native render identity domain",
     [](Deaths& f) {
         f.begin();
         f.put(List, Command{0xDA380003u, Matrices});
         jorvo_tag_model(f.rdram, List, 1, 2, 3, 11);
     }},
    {"Invalid native render owner allocation",
     [](Deaths& f) {
         // Going back 12 bytes from 0x8000000B gives 0x7FFFFFFF, just below the start of RDRAM.
         f.ctx.r7 = tolvak::sign_extend(0x8000000Bu);
         jorvo_retire_render_tags(f.rdram, &f.ctx);
     }},
    {"Invalid native render owner allocation size",
     [](Deaths& f) {
         // A size of 11 does not even reach the address in r7, which lies 12 bytes into the block.
         f.put(Records + 8, 11);
         f.ctx.r7 = tolvak::sign_extend(Records + 12);
         jorvo_retire_render_tags(f.rdram, &f.ctx);
     }},
    {"Invalid native render owner allocation size",
     [](Deaths& f) {
         // 0x807FFF00 plus 0x200 is 0x80800100, past the end of RDRAM.
         f.put(0x807FFF00u + 8, 0x200);
         f.ctx.r7 = tolvak::sign_extend(0x807FFF00u + 12);
         jorvo_retire_render_tags(f.rdram, &f.ctx);
     }},
    {"Invalid or nested native sprite owner",
     [](Deaths& f) {
         jorvo_render_sprite_owner(Records);
         jorvo_render_sprite_owner(Records + 8);
     }},
    {"Invalid or nested native sprite owner", [](Deaths&) { jorvo_render_sprite_owner(0x00001000u); }},
    {"Missing native sprite owner",
     [](Deaths& f) {
         f.begin();
         f.put(List, Command{0xDA380003u, Matrices});
         jorvo_tag_sprite(f.rdram, List, Records);
     }},
    {"Invalid or nested native static draw owner", [](Deaths& f) { jorvo_begin_static_draw(f.rdram, Records, 0); }},
    {"Invalid or nested native static draw owner",
     [](Deaths& f) {
         f.begin();
         jorvo_begin_static_draw(f.rdram, Records, 0);
         jorvo_begin_static_draw(f.rdram, Records + 8, 1);
     }},
    {"Native static model writer changed its command extent", [](Deaths& f) { static_draw(f, 16); }},
    {"Native static model writer changed its command extent",
     [](Deaths& f) {
         f.begin();
         f.put(tags::cursor_address, List);
         jorvo_begin_static_draw(f.rdram, Records, 0);
         // The extent is right here, one command, but it is a matrix load and not the call to a
         // section that the block is built around.
         f.put(List, Command{0xDA380003u, Matrices});
         f.put(tags::cursor_address, List + 8);
         jorvo_finish_static_draw(f.rdram, Records + 0x100);
     }},
    {"Static draw has no camera view",
     [](Deaths& f) {
         f.put(tags::view_slot_address, 6);
         static_draw(f, 8);
     }},
    {"Static draw has no world matrix frame",
     [](Deaths& f) {
         f.put(tags::world_frame_address, 0x807FFC00u);
         static_draw(f, 8);
     }},
    {"Static draw has no world matrix owner",
     [](Deaths& f) {
         f.put(tags::world_frame_address, WorldFrame);
         // The pointer itself can be read, but a 64-byte matrix at 0x807FFFF0 has just 16 bytes
         // before the end of RDRAM.
         f.put(WorldFrame + tags::world_owner_offset, 0x807FFFF0u);
         static_draw(f, 8);
     }},
    {"Invalid native matrix conversion range",
     [](Deaths& f) {
         f.begin();
         f.ctx.r4 = tolvak::sign_extend(0x807FFFF0u);
         f.ctx.r5 = tolvak::sign_extend(Matrices);
         jorvo_capture_float_matrix(f.rdram, &f.ctx);
     }},
    {"Invalid completed native matrix",
     [](Deaths& f) {
         f.begin();
         // Taking off the 32 bytes that the finishing hook is ahead gives 0x7FFFFFF0, below RDRAM.
         f.ctx.r5 = tolvak::sign_extend(0x80000010u);
         jorvo_finish_float_matrix(f.rdram, &f.ctx);
     }},
    {"Native matrix conversion lost its owner",
     [](Deaths& f) {
         f.begin();
         // The address is valid, but no capture came before, so there is no float copy for this
         // matrix to complete.
         f.ctx.r5 = tolvak::sign_extend(Matrices + 32);
         jorvo_finish_float_matrix(f.rdram, &f.ctx);
     }},
    {"Invalid native recycled owner", [](Deaths&) { jorvo_reuse_render_owner(0xA0001000u); }},
};

TEST(RenderTagDeaths, EachFailureEndsTheProcessWithItsText) {
    for (const auto& [text, run] : DeathRows) {
        SCOPED_TRACE(text);
        Deaths f;
        f.SetUp();
        // The statement runs in a child process, so the damage a row does stays there. The
        // expected text is matched as a regular expression, so a message with special characters
        // would need escaping; the closing newline keeps a longer message from passing.
        EXPECT_EXIT(run(f), testing::ExitedWithCode(1), std::string("Native render tagging failed: ") + text + "\n");
    }
}

// Below the hooks, failures are exceptions, so other native code can handle them. The hooks turn
// them into the process exit that the death rows expect.
TEST_F(RenderTags, TheSharedPrimitivesThrowTheirTexts) {
    const auto text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        // Returning a text for the case without an exception makes a missing throw fail the
        // comparison instead of passing unnoticed.
        return std::string("no exception");
    };
    EXPECT_EQ(text([] { tags::matrix_entry(Matrices); }), "Missing native matrix task");
    // 64 bytes from 0x807FFFC8 end at 0x80800008, 8 bytes too far.
    EXPECT_EQ(text([&] { read_matrix(rdram, 0x807FFFC8u); }), "Invalid native matrix address");
    EXPECT_EQ(text([&] { store_matrix(rdram, Identity); }),
              "Native render command arena exhausted or missing task owner");
    begin();
    std::array<float, 16> bad = Identity;
    bad[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(text([&] { store_matrix(rdram, bad); }), "Nonfinite native render matrix");
    // The copy lands at the very start of the arena, so the refused matrix before it took no room.
    EXPECT_EQ(store_matrix(rdram, Turned), base());
    put(Matrices, 0x7FFF0000u);
    fixed_matrix(Matrices, Identity);
    EXPECT_EQ(read_matrix(rdram, Matrices | 0x20000000u), Identity) << "KSEG1 reads the same matrix";
}

} // namespace
} // namespace jorvo::render::test
