// Render cameras, the visibility pass and projection tags on the fixture
// RDRAM: cuts from the camera history as tables of tasks, the rotation cut,
// the pass's matrices and viewport seen through a portal triangle against a
// projection on glm, the full history and the full arena drawing on, and the
// projection blocks compared whole with the view correction against glm.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "jorvo_test/fresh_process.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "render_tags.hpp"
#include "tag_fixture.hpp"
#include "visibility.hpp"

namespace jorvo::render::test::cameras {
namespace {

constexpr std::uint32_t Cameras = 0x80270000u; // camera records, 0x200 bytes apart
constexpr std::uint32_t Portal = 0x80280000u;
constexpr std::uint32_t Vertices = 0x80280100u;
constexpr std::uint32_t Indices = 0x80280200u;
constexpr std::uint32_t Clip = 0x80280300u;
constexpr std::uint32_t WalkFrame = 0x80281000u;
constexpr std::uint32_t Node = 0x80282000u;
constexpr std::uint32_t Projection = Matrices;        // the projection load's matrix
constexpr std::uint32_t CameraMatrix = Matrices + 64; // the camera multiply's

// The last record used, camera 24, lies at 0x80273000, well below Portal. The step of 0x200 leaves
// room for the followed entity at 0x138.
constexpr std::uint32_t camera_at(std::uint32_t k) { return Cameras + 0x200 * k; }

using Matrix = std::array<float, 16>;
// A perspective projection exact in 16.16 fixed point: w = -z.
constexpr Matrix Perspective = {1.25f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, -1, -1, 0, 0, -64, 0};

// Row-vector layout, with the translation in elements 12 to 14 and 64 matrix units to one camera
// unit: an eye at (1, 2, 3) gives -64, -128, -192. The scale also multiplies the last element, so
// the matrix maps to the same place once w is divided out.
Matrix translation(glm::vec3 eye, float scale = 1) {
    Matrix m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -eye.x * 64, -eye.y * 64, -eye.z * 64, 1};
    for (float& v : m) {
        v *= scale;
    }
    return m;
}
// A turn about the y axis with no translation, so a camera that uses it changes direction without
// changing place.
Matrix turned(float degrees) {
    const float c = std::cos(glm::radians(degrees));
    const float s = std::sin(glm::radians(degrees));
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
// glm reads the sixteen floats column by column, so the rows here become columns. Products are
// therefore written in reverse: a row vector times C times P becomes P * C * v. Doubles keep the
// reference more precise than the floats under test.
glm::dmat4 transposed(const Matrix& m) { return glm::dmat4(glm::make_mat4(m.data())); }

class RenderCameras : public TagFixture {
protected:
    // Several tests call this again for each row of their tables, so it must put back everything
    // they change: the matrices, the viewports and the camera records as well as the base fixture.
    void SetUp() override {
        TagFixture::SetUp();
        put(tags::world_frame_address, WorldFrame);
        put(tags::cursor_address, List + 0x100);
        // Six views in three blocks: projections from 0, view matrices from 0x180 (6 * 64) and
        // viewports of 16 bytes from 0x300. The frame therefore ends at 0x360.
        for (std::uint32_t view = 0; view < 6; view++) {
            fixed_matrix(WorldFrame + 64 * view, Perspective);
            fixed_matrix(WorldFrame + 0x180 + 64 * view, translation({0, 0, 0}));
            // Scale and translation of a 320 x 240 picture, quarter pixels.
            for (std::uint32_t i = 0; i < 2; i++) {
                // 640 and 480 quarter pixels are 160 and 120 pixels, half the picture. The same
                // pair serves as scale and as translation, which puts the centre at (160, 120).
                tolvak::write_u16(rdram, WorldFrame + 0x300 + 16 * view + 2 * i, i == 0 ? 640 : 480);
                tolvak::write_u16(rdram, WorldFrame + 0x300 + 16 * view + 8 + 2 * i, i == 0 ? 640 : 480);
            }
        }
        // More records than the 24 entries of the camera history, so that the test of a full
        // history has a camera left over.
        for (std::uint32_t k = 0; k < 26; k++) {
            place(camera_at(k), {0, 0, 0});
            put_float(camera_at(k) + 0x54, 320);
            put_float(camera_at(k) + 0x5C, 240);
            put_float(camera_at(k) + 0x4C, 1);
        }
    }
    // put() takes a word, so the float's bits are passed on; a plain conversion would store 320 as
    // an integer.
    void put_float(std::uint32_t address, float value) { put(address, std::bit_cast<std::uint32_t>(value)); }
    float get_float(std::uint32_t address) { return std::bit_cast<float>(get(address)); }
    // Changes only the record in guest memory. The history learns of the move at the next render,
    // and a followed value of 0 means the camera follows nothing.
    void place(std::uint32_t camera, glm::vec3 position, std::uint32_t followed = 0) {
        put_float(camera + 0x1C, position.x);
        put_float(camera + 0x20, position.y);
        put_float(camera + 0x24, position.z);
        put(camera + 0x138, followed);
    }
    // The view's cut after the render camera.
    int render(std::uint32_t camera, std::uint32_t view = 0) {
        // A task must have been begun, because the cut is read from the active task.
        jorvo_render_camera(rdram, camera, view);
        return state().active->view_cuts[view];
    }
    // The same camera must have been rendered to this view earlier in the task. The pass can still
    // turn the view's 0 into a 1 when the view has rotated, so the cut is read again afterwards.
    int prepare(std::uint32_t camera, std::uint32_t view = 0) {
        jorvo_prepare_visibility(rdram, camera, view);
        return state().active->view_cuts[view];
    }
    // The door's reading in the pass just begun.
    std::uint64_t door(std::uint32_t address, bool open) {
        // Addresses are sign-extended as the 64-bit guest registers hold them. r2 carries the
        // game's reading in and the pass's answer out, so the two can differ.
        ctx.r4 = tolvak::sign_extend(address);
        ctx.r2 = open ? 1 : 0;
        jorvo_visibility_door(rdram, &ctx);
        return ctx.r2;
    }
};

// What is compared for a camera that follows nothing is the change in its displacement, not the
// displacement itself. With positions 0, 0, 1.5625 the step grows from 0 to 1.5625, which is still
// allowed, while 1.5627 cuts. At a steady 1 per task the change is 0.
TEST_F(RenderCameras, CutsFollowTheCameraHistory) {
    // One row a task: where the camera is, whom it follows, how often it is
    // rendered (0: not in this task; 2: again at once 100 units away), and
    // the cut the view reads.
    struct Task {
        float x;
        std::uint32_t followed;
        int renders;
        int cut;
    };
    // Only the value matters here: the same address lets the camera jump from 10 to 40 without a
    // cut, and a different one cuts even when the camera stands still.
    constexpr std::uint32_t Player = 0x80290000u;
    const std::vector<std::pair<const char*, std::vector<Task>>> cases = {
        {"first render cuts, then steady", {{0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 1, 0}}},
        {"constant velocity", {{0, 0, 1, 1}, {1, 0, 1, 0}, {2, 0, 1, 0}, {3, 0, 1, 0}, {4, 0, 1, 0}}},
        {"displacement change exactly at the threshold", {{0, 0, 1, 1}, {0, 0, 1, 0}, {1.5625f, 0, 1, 0}}},
        {"displacement change above the threshold", {{0, 0, 1, 1}, {0, 0, 1, 0}, {1.5627f, 0, 1, 1}}},
        {"a steady start and stop", {{0, 0, 1, 1}, {1.5f, 0, 1, 0}, {3, 0, 1, 0}, {3, 0, 1, 0}}},
        {"a following camera moves freely",
         {{0, Player, 1, 1}, {10, Player, 1, 0}, {40, Player, 1, 0}, {40, Player, 1, 0}}},
        {"a new followed entity cuts", {{0, Player, 1, 1}, {0, Player, 1, 0}, {0, Player + 4, 1, 1}}},
        {"a gap of a task cuts", {{0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 0}}},
        {"a second render in a task copies the cut", {{0, 0, 2, 1}, {0, 0, 2, 0}, {100, 0, 1, 1}}},
    };
    for (const auto& [name, tasks] : cases) {
        SCOPED_TRACE(name);
        // Starts each table with an empty history, which is why its first render is expected to
        // cut.
        SetUp();
        for (std::size_t n = 0; n < tasks.size(); n++) {
            SCOPED_TRACE(n);
            begin();
            const Task& t = tasks[n];
            place(camera_at(0), {t.x, 0, 0}, t.followed);
            // The task has begun by now, so leaving out the render makes a real gap in the
            // history.
            if (t.renders == 0) {
                continue;
            }
            EXPECT_EQ(render(camera_at(0)), t.cut);
            if (t.renders == 2) {
                // A jump of 100 is far past the threshold, yet the second view gets the first
                // one's cut. The moved position isn't kept either: the first task ends at 100 and
                // the next one, back at 0, doesn't cut.
                place(camera_at(0), {t.x + 100, 0, 0}, t.followed);
                EXPECT_EQ(render(camera_at(0), 1), t.cut);
                EXPECT_EQ(state().active->view_cameras[1], camera_at(0));
            }
        }
    }
}

// 89 and 91 degrees stand on either side of the limit, and -120 shows that the direction of the
// turn doesn't matter.
TEST_F(RenderCameras, TurnsOfMoreThanAQuarterCut) {
    // The view matrix turns between tasks; a following camera is cut by the
    // turn too.
    const std::vector<std::pair<float, int>> turns = {{0, 0}, {60, 0}, {89, 0}, {91, 1}, {120, 1}, {-120, 1}};
    for (const std::uint32_t followed : {0u, 0x80290000u}) {
        for (const auto& [degrees, cut] : turns) {
            SCOPED_TRACE(degrees);
            SetUp();
            place(camera_at(0), {0, 0, 0}, followed);
            begin();
            // The first task cuts in any case. Its pass is needed to leave the unturned view for
            // the second task to be compared with.
            EXPECT_EQ(render(camera_at(0)), 1);
            EXPECT_EQ(prepare(camera_at(0)), 1);
            begin();
            // The camera hasn't moved, so the position gives no cut. The matrix is turned only
            // after this render, which leaves the pass as the one place where the cut can arise.
            render(camera_at(0));
            fixed_matrix(WorldFrame + 0x180, turned(degrees));
            EXPECT_EQ(prepare(camera_at(0)), cut);
            // The cut stays with the camera for the rest of the task.
            EXPECT_EQ(render(camera_at(0), 2), cut);
        }
    }
}

// The portal triangle's rectangle after the pass of a camera at `eye`.
VisibilityRect portal_rect(std::uint8_t* rdram, tolvak_context& ctx) {
    const float vertices[3][3] = {{-2, -1, -20}, {3, -1, -20}, {0, 2, -25}};
    for (std::uint32_t v = 0; v < 3; v++) {
        for (std::uint32_t i = 0; i < 3; i++) {
            tolvak::write_u32(rdram, Vertices + 12 * v + 4 * i, std::bit_cast<std::uint32_t>(vertices[v][i]));
        }
    }
    for (std::uint32_t i = 0; i < 3; i++) {
        tolvak::write_u8(rdram, Indices + i, static_cast<std::uint8_t>(i));
    }
    tolvak::write_u16(rdram, Portal + 0x40, 1);
    tolvak::write_u16(rdram, Portal + 0x42, 3);
    tolvak::write_u32(rdram, Portal + 0x34, Vertices);
    tolvak::write_u32(rdram, Portal + 0x3C, Indices);
    const float clip[4] = {0, 320, 0, 240};
    // In both pairs the minimum lies above the maximum, a rectangle with nothing in it yet. The
    // triangle must widen it, and the result is read back from the same four floats.
    const float empty[4] = {1, 0, 1, 0};
    for (std::uint32_t i = 0; i < 4; i++) {
        tolvak::write_u32(rdram, Clip + 4 * i, std::bit_cast<std::uint32_t>(clip[i]));
        tolvak::write_u32(rdram, WalkFrame + 144 + 4 * i, std::bit_cast<std::uint32_t>(empty[i]));
    }
    tolvak::write_u32(rdram, WalkFrame + 0xE0, Node);
    // The routine takes its inputs from guest registers, not from parameters: the portal, the clip
    // rectangle and the walk's frame have to be in place before the call.
    ctx.r23 = 0;
    ctx.r20 = tolvak::sign_extend(Portal);
    ctx.r30 = tolvak::sign_extend(Clip);
    ctx.r29 = tolvak::sign_extend(WalkFrame);
    jorvo_visibility_triangle(rdram, &ctx);
    const auto at = [&](std::uint32_t offset) {
        return double{std::bit_cast<float>(tolvak::read_u32(rdram, WalkFrame + 144 + offset))};
    };
    return {at(0), at(4), at(8), at(12)};
}

TEST_F(RenderCameras, ThePassSeesTheViewsMatricesAndViewport) {
    // The projection and view of view 3 (the view scaled by w, which the
    // pass divides out), its viewport shifted by the camera's two floats;
    // the triangle's rectangle against its projection on glm.
    const glm::vec3 eye{1, 2, 3};
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        SetUp();
        // Only view 3 gets this matrix. The other views keep a camera at the origin, so a pass
        // that read the wrong one would give another rectangle.
        fixed_matrix(WorldFrame + 0x180 + 3 * 64, translation(eye, scale));
        put_float(camera_at(0) + 0x60, 8);
        put_float(camera_at(0) + 0x64, -4);
        begin();
        render(camera_at(0), 3);
        prepare(camera_at(0), 3);
        const VisibilityRect r = portal_rect(rdram, ctx);

        // Built from the unscaled translation for both scales. At scale 2 the pass agrees with it
        // only if it has divided w out.
        const glm::dmat4 clip = transposed(Perspective) * transposed(translation(eye));
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        for (const glm::dvec3 v : {glm::dvec3{-2, -1, -20}, glm::dvec3{3, -1, -20}, glm::dvec3{0, 2, -25}}) {
            const glm::dvec4 c = clip * glm::dvec4(v * 64.0, 1);
            // For the first vertex the offset from the eye is (-3, -3, -23), or (-192, -192,
            // -1472) in matrix units. That gives c.x = -240 and c.w = 1472, so x = 152 - 26.09 =
            // 125.91. The shifts 8 and -4 move the centre to (152, 124), and y is subtracted
            // because the picture's y runs downwards.
            const double x = 160 - 8 + 160 * c.x / c.w;
            const double y = 120 + 4 - 120 * c.y / c.w;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        // The rectangle may be slightly too large but not too small, since what lies outside it
        // counts as hidden. The near checks below then bound how much larger it may be.
        EXPECT_LE(r.left, left);
        EXPECT_GE(r.right, right);
        EXPECT_LE(r.top, top);
        EXPECT_GE(r.bottom, bottom);
        EXPECT_NEAR(r.left, left, 0.01);
        EXPECT_NEAR(r.right, right, 0.01);
        EXPECT_NEAR(r.top, top, 0.01);
        EXPECT_NEAR(r.bottom, bottom, 0.01);
    }
}

TEST_F(RenderCameras, AFullHistoryAndAFullArenaDrawOn) {
    const auto body = [&] {
        SetUp();
        // Capturing starts before the first task so that the count of log lines at the end covers
        // every time a limit is reached.
        testing::internal::CaptureStderr();
        const std::uint32_t extra = camera_at(24);
        // 24 cameras live in tasks 1 and 2: the 25th has no entry and cuts
        // in both, and its pass runs as a cut.
        for (int task = 1; task <= 2; task++) {
            begin();
            for (std::uint32_t k = 0; k < 24; k++) {
                // 24 cameras share six views, so later ones replace earlier ones. Camera 23 lands
                // in view 5, which is why the extra camera is rendered there afterwards, directly
                // before its pass.
                render(camera_at(k), k % 6);
            }
            EXPECT_EQ(render(extra, 5), 1);
            EXPECT_EQ(prepare(extra, 5), 1);
            // A second render in the same task copies the first one's cut: 1 in task 1 and 0 in
            // task 2. The 0 also shows that the extra camera didn't push camera 0 out of the
            // history.
            EXPECT_EQ(render(camera_at(0), 0), task == 1 ? 1 : 0);
        }
        // Task 3: the 24 entries are still live; task 4: stale, and the 25th
        // takes the first of them, then keeps it.
        begin();
        EXPECT_EQ(render(extra), 1);
        begin();
        // The extra camera takes over an entry here but has no earlier position in it, so this
        // render still cuts. The next task is the first that can compare.
        EXPECT_EQ(render(extra), 1);
        EXPECT_EQ(state().camera_history[0].camera, extra);
        begin();
        EXPECT_EQ(render(extra), 0);
        EXPECT_EQ(prepare(extra), 0);
        EXPECT_EQ(door(0x80300000u, true), 1u);

        // No room for the walk's stack: the walk keeps the game's stack and
        // the pass is a cut (the door closed now reads closed).
        begin();
        render(extra);
        // Leaves 0x5000 bytes in the arena, too few for the walk's stack. The shortage must be
        // made after the render and before the pass that asks for the room.
        state().active->used = tags::arena_size - 0x5000;
        EXPECT_EQ(prepare(extra), 0) << "the camera itself did not cut";
        ctx.r29 = tolvak::sign_extend(0x80100000u);
        // r29 is the guest's stack pointer. Begin may replace it and end must put it back; without
        // room it stays unchanged through begin, check and end.
        jorvo_begin_visibility_stack(rdram, &ctx);
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r29), 0x80100000u);
        jorvo_check_visibility_stack(rdram, &ctx);
        // This door was open in the previous pass, so a pass with room would still answer 1, as
        // the one further down does. The 0 shows that the pass ran as a cut.
        EXPECT_EQ(door(0x80300000u, false), 0u);
        jorvo_end_visibility_stack(rdram, &ctx);
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r29), 0x80100000u);
        // The next passes with room widen again.
        begin();
        render(extra);
        prepare(extra);
        EXPECT_EQ(door(0x80300000u, true), 1u);
        begin();
        render(extra);
        prepare(extra);
        // Needs the two tasks above: the first records the door as open, and the second reads it
        // closed but still lets it count as open for one more frame.
        EXPECT_EQ(door(0x80300000u, false), 1u) << "open in the previous frame";
        ctx.r29 = tolvak::sign_extend(0x80100000u);
        jorvo_begin_visibility_stack(rdram, &ctx);
        // With room the walk moves to a stack of its own, so any other address will do here.
        EXPECT_NE(static_cast<std::uint32_t>(ctx.r29), 0x80100000u);
        jorvo_end_visibility_stack(rdram, &ctx);

        const std::string log = testing::internal::GetCapturedStderr();
        for (const char* line : {"JORVO_RENDER_TASK limit=cameras capacity=24 camera=cut\n",
                                 "JORVO_RENDER_TASK limit=visibility_stack capacity=1048576 walk=unwidened\n"}) {
            // Searching again just after the first match shows that the line was written once,
            // although the camera limit was reached in more than one task.
            const std::size_t first = log.find(line);
            EXPECT_NE(first, std::string::npos) << line << log;
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
        }
    };
    // The lines are expected exactly once, so the body needs a process in which no earlier test
    // has already reached these limits.
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// The projection block: enable, view matrix K, group (identity, parameters),
// load P, multiply C, end; the load calls it, a camera multiply becomes a
// no-op.
struct Block {
    std::uint32_t identity;
    std::uint32_t parameters;
    // The matrices the block must refer to: the projection and camera after any rescaling of the
    // pair, and the view correction.
    Matrix p, c, k;
};

class ProjectionTags : public RenderCameras {
protected:
    // The game's load and camera multiply at the list's start.
    void write_projection(const Matrix& p, const Matrix& c, bool multiply = true) {
        fixed_matrix(Projection, p);
        fixed_matrix(CameraMatrix, c);
        put(List, Command{0xDA380007u, Projection});
        // The flags 7 and 5 tell the load from the multiply. Without a multiply, a pipe sync
        // stands in its place, and a tag that handles the load alone must leave it untouched.
        put(List + 8, multiply ? Command{0xDA380005u, CameraMatrix} : Command{0xE7000000u, 0});
    }
    void expect_block(const Block& want, bool two_commands) {
        // The load itself is overwritten with the call, so the game's list keeps its length and
        // the new commands live in the block the call points to.
        const Command call = command(List);
        ASSERT_EQ(call.w0, gbi::call);
        const std::uint32_t b = call.w1;
        EXPECT_EQ(command(List + 8).w0, two_commands ? 0u : 0xE7000000u);
        const std::vector<std::uint32_t> got = words(b, 18);
        // The three addresses are taken from the block, since only the arena decides where the
        // matrices go. The fixed words around them are then compared exactly, and the addresses by
        // what is stored there.
        const std::uint32_t k = got[3], p = got[11], c = got[15];
        const std::vector<std::uint32_t> expected = {
            0xE0584C55u,     0x10000064u, 0x6400002Eu, k, 0x6400000Cu, want.identity,
            want.parameters, 0,           0x64000030u, 7, 0,           p,
            0x64000030u,     5,           0,           c, 0xDF000000u, 0};
        EXPECT_EQ(got, expected);
        // P and C are only scaled by a power of two, so they must match exactly. K comes from an
        // inverse and is allowed a small rounding error.
        for (std::uint32_t i = 0; i < 16; i++) {
            EXPECT_EQ(get_float(p + 4 * i), want.p[i]) << "P " << i;
            EXPECT_EQ(get_float(c + 4 * i), want.c[i]) << "C " << i;
            EXPECT_NEAR(get_float(k + 4 * i), want.k[i], 1e-5f) << "K " << i;
        }
    }
};

TEST_F(ProjectionTags, BlocksCarryTheExactMatricesAndTheViewCorrection) {
    // The camera multiply: a turn and a translation, scaled by 2 (the pair
    // keeps its product: P x 2, C / 2); the view of view 1 another.
    Matrix camera = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 20, 40, -600, 2};
    const Matrix view = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 64, -32, 128, 1};
    // The camera's last element is 2, so halving the camera brings it to 1 and its translation
    // from 20, 40, -600 to 10, 20, -300. Doubling P makes up for it: (C / 2) x (2P) is again C x
    // P.
    Matrix p2 = Perspective;
    for (float& v : p2) {
        v *= 2;
    }
    Matrix c1 = camera;
    for (float& v : c1) {
        v /= 2;
    }
    // K against glm: C x W^-1 in the row-vector convention (transposed in glm).
    const auto correction = [&](bool drop_translation) {
        Matrix w = view;
        // Only the view's translation is dropped, so K takes out the turn and keeps the camera's
        // own translation.
        if (drop_translation) {
            w[12] = w[13] = w[14] = 0;
        }
        // The inverse of W transposed times C transposed is C x W^-1 transposed. Copying glm's
        // columns in order then gives the rows of the game's layout.
        const glm::dmat4 k = glm::inverse(transposed(w)) * transposed(c1);
        Matrix out;
        const double* values = glm::value_ptr(k);
        for (int i = 0; i < 16; i++) {
            out[i] = static_cast<float>(values[i]);
        }
        return out;
    };
    constexpr Matrix Id = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    struct Case {
        const char* name;
        std::uint32_t role;
        bool bound;           // a camera is bound to the view
        bool cut;             // the first task of that camera
        std::uint32_t extent; // role 4: the cursor past the load
        bool two;
        Matrix k;
    };
    const Case cases[] = {
        {"role 0", 0, true, false, 0, true, Id},
        {"role 1 at a cut", 1, true, true, 0, true, Id},
        {"role 2 corrects", 2, true, false, 0, true, correction(false)},
        {"role 3", 3, true, false, 0, true, Id},
        {"role 4, the load alone", 4, true, false, 8, false, Id},
        {"role 4 with the multiply corrects the turn", 4, true, false, 32, true, correction(true)},
        {"role 2 without a camera", 2, false, false, 0, true, Id},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        // The view is written to slot 1 and the current slot is set to 1. Slot 0 keeps the default
        // matrix, so using the wrong slot would give another K.
        fixed_matrix(WorldFrame + 0x180 + 64, view);
        put(tags::view_slot_address, 1);
        // An extra task with the same camera in the same place gives the main one a history, so
        // that it doesn't cut. The case at a cut leaves it out.
        if (!t.cut) {
            begin();
            render(camera_at(0), 1);
        }
        begin();
        if (t.bound) {
            render(camera_at(0), 1);
        }
        write_projection(Perspective, camera, t.two);
        if (t.role == 4) {
            // The cursor tells how much the game has written since the load. At List + 8 the load
            // stands alone, and at List + 32 the multiply has followed, which is why the tag waits
            // until finish to decide.
            put(tags::cursor_address, List + t.extent);
            jorvo_defer_projection_tag(List);
            jorvo_finish_projection_tag(rdram);
            EXPECT_EQ(state().deferred_projection, 0u);
        } else {
            jorvo_tag_projection(rdram, List, t.role);
        }
        // Asked for again after the tag, the same key must give the identity already in the block.
        // A view without a camera has identity 0.
        const std::uint32_t id = t.bound ? tags::identity(camera_at(0), 0, t.role, 1) : 0;
        if (t.bound) {
            EXPECT_NE(id, 0u);
            EXPECT_EQ(id & 0x80000000u, 0u);
        }
        // A cut and a view without a camera expect the same parameters; only a camera that carries
        // on from the task before gets the other value.
        const std::uint32_t parameters = t.bound && !t.cut ? 0x2208AAAu : 0x200002u;
        expect_block({id, parameters, t.two ? p2 : Perspective, t.two ? c1 : Id, t.k}, t.two);
    }
}

class ProjectionDeaths : public ProjectionTags {
public:
    // The empty body makes the class concrete, so the test below can create fixtures by hand. The
    // using lines make the protected helpers public for its lambdas.
    void TestBody() override {}
    using ProjectionTags::begin;
    using ProjectionTags::ctx;
    using ProjectionTags::fixed_matrix;
    using ProjectionTags::place;
    using ProjectionTags::put;
    using ProjectionTags::put_float;
    using ProjectionTags::rdram;
    using ProjectionTags::render;
    using ProjectionTags::SetUp;
    using ProjectionTags::write_projection;
};

// Every row gets a fixture of its own with a task begun, then does just enough valid work to reach
// the check it is about.
TEST(RenderCameraDeaths, EachFailureEndsTheProcessWithItsText) {
    const Matrix camera = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -64, 1};
    // The 0.5 stands in the last column, so w would depend on x, which an affine view doesn't
    // allow.
    const Matrix skewed = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The second row is zero, so the matrix is still affine but flattens y and has no inverse.
    const Matrix flat = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::pair<const char*, std::function<void(ProjectionDeaths&)>> deaths[] = {
        {"Invalid native render camera", [](ProjectionDeaths& f) { f.render(camera_at(0), 6); }},
        {"Invalid native render camera", [](ProjectionDeaths& f) { jorvo_render_camera(f.rdram, 0x807FFF00u, 0); }},
        {"Invalid native camera position",
         [](ProjectionDeaths& f) {
             f.put_float(camera_at(0) + 0x20, std::nanf(""));
             f.render(camera_at(0));
         }},
        {"Native visibility lost its render camera",
         [](ProjectionDeaths& f) { jorvo_prepare_visibility(f.rdram, camera_at(0), 0); }},
        {"Invalid visibility matrix frame",
         [](ProjectionDeaths& f) {
             // The camera must be rendered first, or the pass would stop earlier with the text
             // about a lost render camera.
             f.render(camera_at(0));
             // Only 0x200 bytes remain from here to 0x80800000, while the frame with its six views
             // takes 0x360.
             f.put(tags::world_frame_address, 0x807FFE00u);
             jorvo_prepare_visibility(f.rdram, camera_at(0), 0);
         }},
        {"Native camera view is not affine",
         [skewed](ProjectionDeaths& f) {
             f.render(camera_at(0));
             f.fixed_matrix(WorldFrame + 0x180, skewed);
             jorvo_prepare_visibility(f.rdram, camera_at(0), 0);
         }},
        {"Camera rotation has no current position owner",
         [](ProjectionDeaths& f) {
             f.render(camera_at(0));
             // The camera was rendered in this task, but giving its address to a new owner drops
             // the position the rotation check needs.
             jorvo_reuse_render_owner(camera_at(0));
             jorvo_prepare_visibility(f.rdram, camera_at(0), 0);
         }},
        {"Invalid native view index",
         [](ProjectionDeaths& f) {
             // Views run from 0 to 5, so 6 is the first slot out of range.
             f.put(tags::view_slot_address, 6);
             jorvo_tag_projection(f.rdram, List, 0);
         }},
        {"Invalid native role-4 projection extent",
         [camera](ProjectionDeaths& f) {
             f.write_projection(Perspective, camera);
             // 16 bytes past the load is neither of the two extents accepted above, 8 and 32.
             f.put(tags::cursor_address, List + 16);
             jorvo_defer_projection_tag(List);
             jorvo_finish_projection_tag(f.rdram);
         }},
        {"Invalid native projection command range",
         [](ProjectionDeaths& f) { jorvo_tag_projection(f.rdram, List + 4, 0); }},
        {"Missing native projection load", [](ProjectionDeaths& f) { jorvo_tag_projection(f.rdram, List, 0); }},
        {"Missing native camera multiply",
         [camera](ProjectionDeaths& f) {
             f.write_projection(Perspective, camera, false);
             jorvo_tag_projection(f.rdram, List, 0);
         }},
        {"Native camera view is not affine",
         [skewed](ProjectionDeaths& f) {
             f.write_projection(Perspective, skewed);
             jorvo_tag_projection(f.rdram, List, 0);
         }},
        {"Missing native camera matrix owner",
         [camera](ProjectionDeaths& f) {
             f.render(camera_at(0));
             f.write_projection(Perspective, camera);
             // Role 2 needs the view matrix for its correction, so the frame is moved out of reach
             // only after the camera and the commands are in place.
             f.put(tags::world_frame_address, 0x807FFE00u);
             jorvo_tag_projection(f.rdram, List, 2);
         }},
        {"Native camera view is singular",
         [camera, flat](ProjectionDeaths& f) {
             f.render(camera_at(0));
             f.write_projection(Perspective, camera);
             // The correction inverts the view, so the flat matrix goes into the frame while the
             // camera multiply stays a valid one.
             f.fixed_matrix(WorldFrame + 0x180, flat);
             jorvo_tag_projection(f.rdram, List, 2);
         }},
    };
    for (const auto& [text, run] : deaths) {
        SCOPED_TRACE(text);
        ProjectionDeaths f;
        // gtest runs SetUp only for the fixtures it creates itself, so it has to be called here.
        f.SetUp();
        f.begin();
        // The lambda runs in a child process, so neither the exit nor the changed memory reaches
        // the next row. The exit code and the text on stderr must both match.
        EXPECT_EXIT(run(f), testing::ExitedWithCode(1), std::string("Native render tagging failed: ") + text + "\n");
    }
}

} // namespace
} // namespace jorvo::render::test::cameras
