// The render-task capture and the native camera on the fixture RDRAM: the
// state filed under the task prologue's address as the renderer's store then
// hands it to the Gfx thread, its anchor matrix in float and fixed form, the
// grapple line hidden outside a world, the counted failure lines, and the
// camera published for the player on camera slot 0 only.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "jorvo/native_render/native_render.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "tag_fixture.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace jorvo::render::test {
namespace {

constexpr std::uint32_t Player = Records + 0x1000;
constexpr std::uint32_t Body = Records + 0x1100;
constexpr std::uint32_t WorldOwner = Matrices + 0x800;

// The render state, the camera query and the world frame pointer outlive a single case, so SetUp
// puts them back to a known start. Tests that loop over cases call SetUp again for the same
// reason.
class Capture : public TagFixture {
protected:
    void SetUp() override {
        TagFixture::SetUp();
        XELU::restoreModernRenderState({});
        // Closes a task that an earlier case may have left begun, so that delivered() starts with
        // none open.
        XELU::endModernRenderTask();
        set_camera_query(nullptr);
        put(tags::world_frame_address, WorldFrame);
        put(WorldFrame + tags::world_owner_offset, WorldOwner);
        put(Player + 0x6C, Body);
    }
    // The query is one process-wide pointer, so a fake left in it would answer for later tests.
    void TearDown() override { set_camera_query(nullptr); }

    void capture() {
        // The hook takes the task address from r17 and keeps its low 32 bits; the register holds
        // it sign-extended, as a guest register does.
        ctx.r17 = tolvak::sign_extend(Task);
        jorvo_capture_render_task(rdram, &ctx);
    }
    // The state the Gfx thread gets for the task just captured.
    XELU::ModernRenderState delivered() {
        const std::uint32_t list = get(Task + tags::task_data_ptr);
        // The || fixes the order: submit raises the sequence first, and begin then uses that same
        // number. If either refuses, the default state comes back, which is why callers check
        // `captured` before they trust an anchor of 0.
        if (!XELU::submitModernRenderTask(++sequence, list) || !XELU::beginModernRenderTask(sequence, list)) {
            return {};
        }
        const XELU::ModernRenderState state = XELU::getModernTaskRenderState();
        XELU::endModernRenderTask();
        return state;
    }
    // One task whose world owner was loaded by a tagged command (in float
    // form when converted from floats), closed and captured.
    void task(bool tagged, bool converted) {
        // The order matters: conversion must come before the tag for the tag to find a float form,
        // and finish() must close the task before capture() reads the list pointer and size from
        // its record.
        begin();
        if (converted) {
            convert(Floats, WorldOwner, Identity);
        }
        if (tagged) {
            put(List, Command{0xDA380003u, WorldOwner});
            jorvo_tag_model(rdram, List, 0, 0, 0, 2);
        }
        finish();
        capture();
    }

    // Raised before use, so the first task delivered by a fixture gets 1001.
    std::uint64_t sequence = 1000;
};

TEST_F(Capture, TheAnchorIsTheMatrixTheRendererReadsForTheWorldOwner) {
    struct Row {
        const char* name;
        bool tagged;
        bool converted;
        // True only when the matrix was both converted and tagged: conversion alone leaves the
        // anchor at the owner matrix.
        bool float_copy; // else the owner matrix itself
    };
    const Row rows[] = {
        {"tagged in float form", true, true, true},
        {"tagged in fixed form", true, false, false},
        {"converted but not tagged", false, true, false},
        {"neither", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        task(row.tagged, row.converted);
        const XELU::ModernRenderState state = delivered();
        EXPECT_TRUE(state.captured);
        // The float copy is the arena's first 64 bytes.
        const std::uint32_t anchor = row.float_copy ? base() : WorldOwner;
        // The state holds physical addresses, so the mask drops the segment bits: 0x80200000 would
        // become 0x00200000.
        EXPECT_EQ(state.anchorMatrixAddress, anchor & 0x1FFFFFFFu);
    }
}

TEST_F(Capture, WithoutAWorldFrameTheTaskIsCapturedWithoutAnAnchor) {
    // A null pointer, an address only 0x400 bytes below 0x80800000, and one that is not a multiple
    // of 4. The task is converted and tagged each time, so only the frame pointer can cost it the
    // anchor.
    for (const std::uint32_t frame : {0u, 0x807FFC00u, 0x80240002u}) {
        SCOPED_TRACE(frame);
        SetUp();
        put(tags::world_frame_address, frame);
        task(true, true);
        const XELU::ModernRenderState state = delivered();
        EXPECT_TRUE(state.captured);
        EXPECT_EQ(state.anchorMatrixAddress, 0u);
    }
    // An owner matrix that is not 8-aligned anchors nothing either.
    SetUp();
    // The first test anchors at WorldOwner itself, so it is a multiple of 8; adding 4 leaves a
    // remainder of 4 and the capture keeps the anchor at 0.
    put(WorldFrame + tags::world_owner_offset, WorldOwner + 4);
    task(false, false);
    EXPECT_EQ(delivered().anchorMatrixAddress, 0u);
}

TEST_F(Capture, TheGrappleLineIsHiddenWhileNoWorldIsActive) {
    XELU::ModernGrappleLine line;
    line.visible = true;
    line.attachmentId = 3;
    line.end[1] = 10.0f;
    // Set once, before the loop, which does not call SetUp: the second pass sees the line only if
    // the first capture hid it in its own copy of the state.
    XELU::setModernGrappleLine(line);
    for (const bool world : {false, true}) {
        SCOPED_TRACE(world);
        XELU::setModernWorldActive(world);
        task(false, false);
        const XELU::ModernRenderState state = delivered();
        EXPECT_EQ(state.grappleLine.visible, world);
        EXPECT_EQ(state.worldActive, world);
        EXPECT_EQ(state.grappleLine.end[1], 10.0f);
        EXPECT_TRUE(XELU::getModernGrappleLine().visible) << "the live line is unchanged";
    }
}

// The counter prints while its old value is 0 to 7. This body fails ten times: once with size 0,
// once on the repeated capture and eight times in the loop, so the loop's last two failures print
// nothing.
TEST_F(Capture, FailuresAreReportedEightTimesAProcess) {
    const auto body1 = [&] {
        SetUp();
        testing::internal::CaptureStderr();
        // A task whose list size is 0, then one captured twice (the renderer
        // refuses the second), then more of the first kind.
        put(Task + tags::task_data_ptr, List);
        put(Task + tags::task_data_size, 0);
        capture();
        EXPECT_FALSE(XELU::submitModernRenderTask(1, List)) << "nothing captured";
        task(false, false);
        capture();
        // task() left the record pointing at its prologue; pointing it back at List makes the
        // following lines read dl=80210000.
        put(Task + tags::task_data_ptr, List);
        // 12 leaves a remainder of 4 when divided by 8. 0x1FF00000 is a multiple of 8 and is
        // refused for its length; it prints as 535822336.
        for (std::uint32_t size : {0u, 12u, 0x1FF00000u, 0u, 0u, 0u, 0u, 0u}) {
            put(Task + tags::task_data_size, size);
            capture();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string prologue = [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", base());
            return std::string(text);
        }();
        const std::string expected = "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=0\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=" +
                                     prologue +
                                     " size=80\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=0\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=12\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=535822336\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=0\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=0\n"
                                     "JORVO_RENDER_TASK capture_failed task=80200000 dl=80210000 size=0\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        // Searches on from the end of the eight expected lines, so a ninth report would be found
        // here.
        EXPECT_EQ(log.find("capture_failed", log.find(expected) + expected.size()), std::string::npos) << log;
    };
    // The failure counter belongs to the process and is not reset by SetUp, so failures from other
    // tests would use up some of the eight reports.
    JORVO_EXPECT_IN_FRESH_PROCESS(body1());
}

TEST_F(Capture, ATaskRecordOutsideRDRAMIsIgnored) {
    // The 64-byte task record would end at 0x80800020, past the end of RDRAM at 0x80800000.
    ctx.r17 = tolvak::sign_extend(0x807FFFE0u);
    jorvo_capture_render_task(rdram, &ctx);
    ctx.r17 = tolvak::sign_extend(Task);
    jorvo_capture_render_task(nullptr, &ctx);
    EXPECT_FALSE(XELU::submitModernRenderTask(1, List));
}

bool fake_camera(std::uint8_t*, tolvak_context*, std::uint32_t player, NativeCamera& out) {
    if (player != Player) {
        return false;
    }
    out.origin = {1.0f, 2.0f, 3.0f};
    out.axis = {0.0f, 1.0f, 0.0f};
    out.direction = {0.0f, 0.0f, -1.0f};
    return true;
}

TEST_F(Capture, OnlyThePlayerOnCameraSlotZeroIsPublished) {
    // Publishing raises the revision by one, so an unchanged revision shows that the call returned
    // before it stored a camera.
    const std::uint64_t before = XELU::getModernCameraState().revision;
    tolvak::write_u8(rdram, Body + 0x182, 1);
    publish_native_camera(rdram, &ctx, Player);
    EXPECT_EQ(XELU::getModernCameraState().revision, before) << "camera slot 1";
    tolvak::write_u8(rdram, Body + 0x182, 0);
    // The player record needs 0x70 bytes and would end at 0x80800010. The next case has a good
    // player whose body needs 0x183 bytes and would end at 0x80800083.
    publish_native_camera(rdram, &ctx, 0x807FFFA0u);
    put(Player + 0x6C, 0x807FFF00u);
    publish_native_camera(rdram, &ctx, Player);
    publish_native_camera(nullptr, &ctx, Player);
    EXPECT_EQ(XELU::getModernCameraState().revision, before) << "records that do not fit";

    // No camera query: an invalid camera.
    put(Player + 0x6C, Body);
    publish_native_camera(rdram, &ctx, Player);
    XELU::ModernCameraState camera = XELU::getModernCameraState();
    // A missing query does not stop publishing: a camera marked invalid replaces the earlier one.
    EXPECT_EQ(camera.revision, before + 1);
    EXPECT_FALSE(camera.valid);
    NativeCamera read;
    // Nonzero values show that the read clears its output even when it fails.
    read.origin = {9, 9, 9};
    EXPECT_FALSE(read_native_camera(rdram, &ctx, Player, read));
    EXPECT_EQ(read.origin, (std::array<float, 3>{}));

    set_camera_query(fake_camera);
    publish_native_camera(rdram, &ctx, Player);
    camera = XELU::getModernCameraState();
    EXPECT_TRUE(camera.valid);
    EXPECT_FALSE(camera.hasPrevious) << "the one before was invalid";
    // Publishing fills three of the four components, so the last stays 0.
    EXPECT_EQ((std::array<float, 4>{camera.position[0], camera.position[1], camera.position[2], camera.position[3]}),
              (std::array<float, 4>{1, 2, 3, 0}));
    EXPECT_EQ(
        (std::array<float, 4>{camera.direction[0], camera.direction[1], camera.direction[2], camera.direction[3]}),
        (std::array<float, 4>{0, 0, -1, 0}));
    EXPECT_TRUE(read_native_camera(rdram, &ctx, Player, read));
    EXPECT_EQ(read.axis, (std::array<float, 3>{0, 1, 0}));

    // The captured task carries it.
    task(false, false);
    const XELU::ModernRenderState state = delivered();
    EXPECT_TRUE(state.cameraState.valid);
    EXPECT_EQ(state.cameraState.position[2], 3.0f);
}

} // namespace
} // namespace jorvo::render::test
