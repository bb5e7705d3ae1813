// The modernization section of a save state on the fixture RDRAM: sections
// captured from tagged tasks and damaged in each way a restore must refuse,
// read both by the restore and by a Python reader written from the layout
// (tests/modernization_reader.py); a commit restoring the arenas' bytes and
// owners and the renderer's publication, with identities and cameras started
// afresh; and the guest heap's owners a save accounts for.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/native_render/native_render.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "tag_fixture.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace jorvo::render::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A different task address, so that a restore which gave arena 1 the owner of arena 0 would show
// up in the comparisons.
constexpr std::uint32_t SecondTask = Task + 0x800;
// Where the section's parts start.
constexpr std::size_t CameraAt = 32;
// The six vectors are packed as three floats each from 32: camera position at 32, direction at 44,
// line start at 56, line end at 68, then the line's camera position and direction, which end at
// 104.
constexpr std::size_t LineEndAt = 68;
constexpr std::size_t ArenasAt = 104;
// The 104 bytes before the arenas plus eight arena headers of 16 bytes: base, task, used and
// length. An arena's bytes follow its own header, so a section with nothing used is 104 + 8 * 16 =
// 232 bytes.
constexpr std::size_t EmptySectionSize = 232;

// Writes the low byte first whatever the host's byte order: 0x00000100 becomes 00 01 00 00.
// Nothing checks the range, so the four bytes from `at` must already exist.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        // The byte is widened to 32 unsigned bits before the shift. Left as it is, it would be
        // promoted to a signed int and a top byte of 0x80 or more would be shifted into the sign.
        value |= std::uint32_t{bytes[at + i]} << (8 * i);
    }
    return value;
}
// Copies the bit pattern, so the NaN and infinity cases reach the section as they are instead of
// being converted to a number.
void put_float(Bytes& bytes, std::size_t at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    put_u32(bytes, at, bits);
}

class Modernization : public TagFixture {
protected:
    // The publication and the heap owner are set through free functions and belong to the process,
    // not to the fixture. They are reset before and after a test so that one test's camera or
    // owner callback can't reach the next.
    void SetUp() override {
        TagFixture::SetUp();
        XELU::restoreModernRenderState({});
        jorvo::state::set_prompt_heap_owner(nullptr);
    }
    void TearDown() override {
        jorvo::state::set_prompt_heap_owner(nullptr);
        XELU::restoreModernRenderState({});
    }

    // Two tasks in arenas 0 and 1, with a tagged matrix each, and a
    // published camera, grapple line and world flag.
    void play() {
        // Both tasks write their matrix command at the same List address. That works because they
        // run one after the other, and what the tests compare later is what tagging left in the
        // two arenas, not the list.
        for (std::uint16_t index = 0; index < 2; index++) {
            const std::uint32_t task = index == 0 ? Task : SecondTask;
            put(task + tags::task_data_ptr, List);
            put(task + tags::task_data_size, 0x100);
            begin(task, index);
            put(List, Command{0xDA380003u, Matrices});
            jorvo_tag_model(rdram, List, Records, Records + 0x40, index, 3);
            finish(task);
        }
        XELU::ModernCameraState camera;
        camera.position[0] = 1.5f;
        camera.position[1] = -2.25f;
        camera.position[2] = 300.0f;
        camera.direction[0] = 0.0f;
        // 0.6 and -0.8 have no exact float, so the reader must print 0.600000024 and -0.800000012.
        // This shows that the single-precision values passed through the section unrounded.
        camera.direction[1] = 0.6f;
        camera.direction[2] = -0.8f;
        camera.valid = true;
        XELU::setModernCameraState(camera);
        XELU::ModernGrappleLine line;
        // The rows are start, end, camera position and camera direction, and the loop copies one
        // component of each per turn. The twelve values differ enough that a swapped vector or
        // component changes the expected text.
        const float ends[4][3] = {{1, 2, 3}, {4, 5, 6.5f}, {-7, 8, 9}, {0.25f, 0, -1}};
        for (int i = 0; i < 3; i++) {
            line.start[i] = ends[0][i];
            line.end[i] = ends[1][i];
            line.cameraPosition[i] = ends[2][i];
            line.cameraDirection[i] = ends[3][i];
        }
        // The two flags are given opposite values so that exchanging them is noticed, and the id
        // needs more than 32 bits so that a truncated one is.
        line.visible = true;
        line.attached = false;
        line.attachmentId = 0x1234567890ull;
        XELU::setModernGrappleLine(line);
        XELU::setModernWorldActive(true);
    }

    // The arena's used bytes as they lie in guest memory.
    Bytes arena_bytes(std::uint32_t index) {
        // The base is a guest address and has to be turned into an offset into the host's buffer.
        // The result is a copy, so a test can hold it while later tasks overwrite the arena.
        const tags::CommandArena& arena = state().arenas[index];
        const std::uint8_t* at = rdram + tolvak::guest_offset(arena.base);
        return Bytes(at, at + arena.used);
    }

    // Only constructs the prepared state and never commits it. The result is the text of the
    // refusal, or an empty string when the section is accepted.
    std::string prepare_error(const Bytes& section) {
        return jorvo_test::runtime_error_of([&] { jorvo::state::PreparedModernization prepared(rdram, section); });
    }
};

// Uppercase and without separators, because the result is compared as text with the Python
// reader's output. The three characters hold two digits and the terminating zero.
std::string hex_of(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// Cases are collected first, then written to files and read by a single Python run, and last given
// one by one to the restore. The two refusals are kept apart because the reader knows only the
// layout, while the restore also knows this process's arenas.
TEST_F(Modernization, SectionsAsTheRestoreAndAPythonReaderOfTheLayoutReadThem) {
    // Captured before play(), while no arena has used bytes. The cases that insert arena bytes of
    // their own start from this section.
    const Bytes empty = jorvo::state::capture_modernization(rdram);
    EXPECT_EQ(empty.size(), EmptySectionSize);
    play();
    const Bytes captured = jorvo::state::capture_modernization(rdram);

    // What the reader must find in the captured section.
    std::string expected = "schema=2 arenas=8 world=1 valid=1 visible=1 attached=0 id=1234567890"
                           " camera=1.5,-2.25,300/0,0.600000024,-0.800000012 line=1,2,3/4,5,6.5/-7,8,9/0.25,0,-1";
    // Arenas that were not used are listed too, with no hex after their last comma, so the text
    // covers all eight headers.
    for (std::uint32_t i = 0; i < tags::arena_count; i++) {
        char head[40];
        std::snprintf(head, sizeof head, " arena=%08X,%08X,%X,", base(i), state().arenas[i].task, used(i));
        expected += head + hex_of(arena_bytes(i));
    }
    // Without these two checks the comparison could pass with a second arena that was never
    // filled.
    ASSERT_EQ(state().arenas[1].task, SecondTask);
    ASSERT_GT(used(1), 0u);

    struct Case {
        std::string name;
        Bytes section;
        const char* python;  // the reader's refusal; "" accepted
        const char* restore; // the restore's refusal; "" accepted
    };
    std::vector<Case> cases;
    const auto damaged = [&](const std::string& name, const Bytes& from, auto change, const char* python,
                             const char* restore) {
        // Works on a copy, so the damage of one case doesn't carry over into the next.
        Bytes bytes = from;
        change(bytes);
        cases.push_back({name, bytes, python, restore});
    };
    const auto none = [](Bytes&) {};
    damaged("captured", captured, none, "", "");
    damaged("empty arenas", empty, none, "", "");
    damaged(
        "schema 3", captured, [](Bytes& b) { put_u32(b, 0, 3); }, "Invalid render arena state schema",
        "Invalid render arena state schema");
    damaged(
        "seven arenas", captured, [](Bytes& b) { put_u32(b, 4, 7); }, "Invalid render arena state schema",
        "Invalid render arena state schema");
    // The cuts fall at the start, inside the schema word, after the arena count, twice before the
    // camera, inside the line's start, one byte before the arenas and inside the first arena's
    // header (104 to 119).
    for (const std::size_t cut : {0, 3, 8, 23, 31, 60, 103, 110}) {
        damaged(
            "cut at " + std::to_string(cut), captured, [cut](Bytes& b) { b.resize(cut); },
            "Truncated save-state section", "Truncated save-state section");
    }
    damaged(
        "NaN camera", captured, [](Bytes& b) { put_float(b, CameraAt + 4, std::numeric_limits<float>::quiet_NaN()); },
        "Invalid saved camera or grapple publication", "Invalid saved camera or grapple publication");
    damaged(
        "infinite line end", captured,
        [](Bytes& b) { put_float(b, LineEndAt + 8, std::numeric_limits<float>::infinity()); },
        "Invalid saved camera or grapple publication", "Invalid saved camera or grapple publication");
    // Adding 8 keeps the value's alignment, so what remains wrong is that used and the length next
    // to it disagree.
    damaged(
        "used apart from its length", captured,
        [](Bytes& b) { put_u32(b, ArenasAt + 8, get_u32(b, ArenasAt + 8) + 8); },
        "Incompatible render command arena state", "Incompatible render command arena state");
    damaged(
        "used 12", empty,
        [](Bytes& b) {
            // Used, length and the inserted bytes agree on 12, so no mismatch between them can
            // cause the refusal. 12 is not a multiple of 8, the size of a command.
            put_u32(b, ArenasAt + 8, 12);
            put_u32(b, ArenasAt + 12, 12);
            b.insert(b.begin() + ArenasAt + 16, 12, 0xAB);
        },
        "Incompatible render command arena state", "Incompatible render command arena state");
    damaged(
        "length 0x100008", empty,
        [](Bytes& b) {
            // Eight bytes more than the one megabyte of an arena. The bytes are really inserted,
            // so the section isn't merely truncated and the size itself must be refused.
            put_u32(b, ArenasAt + 8, 0x100008);
            put_u32(b, ArenasAt + 12, 0x100008);
            b.insert(b.begin() + ArenasAt + 16, 0x100008, 0);
        },
        "Invalid state owner extent", "Invalid state owner extent");
    damaged(
        "a task outside RDRAM", captured, [](Bytes& b) { put_u32(b, ArenasAt + 4, 0x807FF900u); },
        "Incompatible render command arena state", "Incompatible render command arena state");
    damaged(
        "a trailing byte", captured, [](Bytes& b) { b.push_back(0); }, "Trailing save-state section data",
        "Trailing save-state section data");
    // Readable, but of another process's heap.
    damaged(
        "another base", captured, [](Bytes& b) { put_u32(b, ArenasAt, get_u32(b, ArenasAt) + 0x10); }, "",
        "Incompatible render command arena state");

    jorvo_test::TempFolder folder("modernization");
    std::string command = std::string(JORVO_TEST_PYTHON) + " '" + JORVO_MODERNIZATION_READER + "'";
    for (std::size_t i = 0; i < cases.size(); i++) {
        const auto path = folder / ("section_" + std::to_string(i));
        jorvo_test::write_bytes(path, cases[i].section);
        command += " '" + path.string() + "'";
    }
    std::map<std::string, std::string> read;
    std::istringstream lines(jorvo_test::command_output(command));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first colon and space, so the path is the key and the rest, which may hold
        // more colons, is the reader's verdict.
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        read[line.substr(0, colon)] = line.substr(colon + 2);
    }
    for (std::size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string reader = read[(folder / ("section_" + std::to_string(i))).string()];
        // An accepted section is only checked for its beginning here, since rfind from position 0
        // matches nowhere else. Refusals are compared whole.
        if (*c.python == 0) {
            EXPECT_EQ(reader.rfind("schema=2", 0), 0u) << reader.substr(0, 200);
        } else {
            EXPECT_EQ(reader, std::string("refused ") + c.python);
        }
        EXPECT_EQ(prepare_error(c.section), c.restore);
    }
    // Index 0 is the undamaged section, so "captured" has to stay the first case in the list.
    EXPECT_EQ(read[(folder / "section_0").string()], expected);
    // Preparing changed nothing.
    EXPECT_TRUE(XELU::getModernWorldActive());
    EXPECT_EQ(state().arenas[1].task, SecondTask);
}

TEST_F(Modernization, ACommitRestoresTheArenasAndStartsIdentitiesAndCamerasAfresh) {
    play();
    const Bytes section = jorvo::state::capture_modernization(rdram);
    const Bytes saved0 = arena_bytes(0);
    const Bytes saved1 = arena_bytes(1);
    const XELU::ModernRenderState saved = XELU::getModernRenderState();

    // The game goes on: other tasks in both arenas, another publication, a
    // camera in the history, identities handed out.
    std::uint32_t highest = 0;
    // Five matrices a task instead of one changes what the arenas hold, and the third task fills
    // arena 2, which play() left alone, so the commit also has something to empty.
    for (std::uint16_t index = 0; index < 3; index++) {
        begin(Task, index);
        for (std::uint32_t i = 0; i < 5; i++) {
            put(List + 8 * i, Command{0xDA380002u, Matrices + 64 * i});
            jorvo_tag_model(rdram, List + 8 * i, Records + i, 0, index, 4);
            // The top bit is masked off before the comparison here and at the end of the test, so
            // only the remaining 31 bits are ordered.
            highest = std::max(highest, tags::identity(Records + i, 0, index, 4) & 0x7FFFFFFFu);
        }
        finish(Task);
    }
    XELU::setModernWorldActive(false);
    XELU::setModernCameraState({});
    // An entry that has a camera and no cut is the opposite of what the commit must leave, which
    // is camera 0 and cut 1.
    state().camera_history[3].camera = Records + 0x300;
    state().camera_history[3].cut = 0;
    // Makes sure the arena really changed; otherwise the equality after the commit would prove
    // nothing.
    ASSERT_NE(arena_bytes(0), saved0);

    jorvo::state::PreparedModernization prepared(rdram, section);
    prepared.commit();

    EXPECT_EQ(arena_bytes(0), saved0);
    EXPECT_EQ(arena_bytes(1), saved1);
    EXPECT_EQ(state().arenas[0].task, Task);
    EXPECT_EQ(state().arenas[1].task, SecondTask);
    EXPECT_EQ(state().arenas[2].task, 0u);
    EXPECT_EQ(used(2), 0u);
    EXPECT_EQ(state().arenas[2].base, base(0) + 2 * tags::arena_size);
    for (const tags::CommandArena& arena : state().arenas) {
        // The matrix entries aren't part of the section, so entries from the tasks played after
        // the save must be cleared and not kept beside the restored bytes.
        for (const tags::MatrixEntry& entry : arena.matrices) {
            ASSERT_EQ(entry.address, 0u);
        }
    }
    EXPECT_EQ(state().active, nullptr);
    EXPECT_EQ(state().render_frame, 0u);
    for (const tags::CameraHistoryEntry& entry : state().camera_history) {
        EXPECT_EQ(entry.camera, 0u);
        EXPECT_EQ(entry.cut, 1);
    }

    const XELU::ModernRenderState restored = XELU::getModernRenderState();
    EXPECT_TRUE(restored.worldActive);
    EXPECT_TRUE(restored.cameraState.valid);
    // With no previous camera or line, nothing from before the restore is paired with the restored
    // one.
    EXPECT_FALSE(restored.cameraState.hasPrevious);
    EXPECT_FALSE(restored.grappleLine.hasPrevious);
    EXPECT_TRUE(restored.grappleLine.visible);
    EXPECT_EQ(restored.grappleLine.attachmentId, saved.grappleLine.attachmentId);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(restored.cameraState.position[i], saved.cameraState.position[i]);
        EXPECT_EQ(restored.cameraState.direction[i], saved.cameraState.direction[i]);
        EXPECT_EQ(restored.grappleLine.start[i], saved.grappleLine.start[i]);
        EXPECT_EQ(restored.grappleLine.end[i], saved.grappleLine.end[i]);
        EXPECT_EQ(restored.grappleLine.cameraPosition[i], saved.grappleLine.cameraPosition[i]);
        EXPECT_EQ(restored.grappleLine.cameraDirection[i], saved.grappleLine.cameraDirection[i]);
    }

    // A key drawn before the restore comes back with a larger identity.
    begin(Task, 0);
    // Numbering goes on from where it was. Starting again at the bottom could give a restored key
    // an identity already handed out before the restore.
    EXPECT_GT(tags::identity(Records, 0, 0, 4) & 0x7FFFFFFFu, highest);
    finish(Task);
}

// Capture and prepare make the same checks of the running process, so a section that was captured
// in good order is still refused while a task is open or a heap block has no owner.
TEST_F(Modernization, ASaveAccountsForTheTaskBeingBuiltAndEveryBlockOfTheGuestHeap) {
    begin();
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::state::capture_modernization(rdram); }),
              "A native rendering task is still being built");
    finish();
    const Bytes section = jorvo::state::capture_modernization(rdram);
    begin();
    EXPECT_EQ(prepare_error(section), "A native rendering task is still being built");
    finish();

    // The prompts' pool: unknown to the save until its owner reports it.
    void* pool = tolvak::alloc(rdram, 0x20200);
    ASSERT_NE(pool, nullptr);
    // The allocation comes back as a host pointer, while the owner reports guest addresses: the
    // offset into RDRAM plus the guest base.
    const std::uint32_t pool_address =
        tolvak::guest_base_address + static_cast<std::uint32_t>(static_cast<std::uint8_t*>(pool) - rdram);
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::state::capture_modernization(rdram); }),
              "An extended allocation has no save-state owner");
    // Static, so that the lambda can read it without a capture. Each later assignment changes what
    // the registered owner reports on its next call.
    static std::uint32_t reported = 0;
    reported = pool_address;
    jorvo::state::set_prompt_heap_owner([] { return std::pair<std::uint32_t, std::uint32_t>{reported, 0x20200}; });
    // Once its owner reports it, the pool is accounted for but adds no bytes: the size is the bare
    // section plus what the finished tasks left in arena 0.
    EXPECT_EQ(jorvo::state::capture_modernization(rdram).size(), EmptySectionSize + used(0));
    // The right size at an address 16 bytes off isn't the live block, so a wrong report is refused
    // with a text of its own.
    reported = pool_address + 16;
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::state::capture_modernization(rdram); }),
              "Save-state extended allocation layout differs from this process");
    // An address of 0 reports no pool. The block is still allocated, so it has no owner again
    // until it is freed below.
    reported = 0;
    EXPECT_EQ(prepare_error(section), "An extended allocation has no save-state owner");
    tolvak::free(rdram, pool);
    EXPECT_EQ(prepare_error(section), "");
    // Arenas that are not one megabyte apart.
    state().arenas[5].base += 8;
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::state::capture_modernization(rdram); }),
              "Invalid render command arena ownership");
}

} // namespace
} // namespace jorvo::render::test
