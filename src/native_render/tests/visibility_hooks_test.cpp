// The visibility cameras, histories and hooks on the fixture RDRAM: camera
// intervals kept, restarted and cut as the room distances show them; doors
// kept open for a frame; spheres over the box of both centres; the portal
// plane, the portal triangle's writes compared as a whole region; retired
// owners; and the full tables, which draw on and are reported once.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "jorvo_test/fresh_process.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "render_tags.hpp"
#include "tag_fixture.hpp"
#include "visibility.hpp"

namespace jorvo::render::test {
namespace {

// Drives the visibility hooks through registers and guest memory: a test writes records into the
// region, loads addresses and values into the context, calls one hook and reads the answer from a
// register or from memory. The hooks answer for the interval between a previous and a current
// camera, which camera() sets up, so a test calls it before the hooks whose answers it checks.
// Door and sphere histories are keyed by guest address and live on from one camera() to the next,
// until the entry is retired or SetUp clears the tables. The full tables and the fatal failures
// run in processes of their own, because they depend on untouched tables or end the process.
constexpr std::uint32_t CameraRecord = 0x80270000u;
constexpr std::uint32_t Room = 0x80271000u;
constexpr std::uint32_t Portal = 0x80272000u;
constexpr std::uint32_t Vertices = 0x80272100u;
constexpr std::uint32_t Indices = 0x80272200u;
constexpr std::uint32_t Clip = 0x80272300u;
constexpr std::uint32_t Frame = 0x80273000u; // the walk's stack frame
constexpr std::uint32_t Node = 0x80274000u;
constexpr std::uint32_t Centre = 0x80275000u;
constexpr std::uint32_t ViewRecord = 0x80276000u;
constexpr std::uint32_t GameScreen = 0x80276100u;
// Scale and offset are equal on each axis, so x/w from -1 to 1 lands on 0 to 320 and y/w on 0 to
// 240, the rectangle SetUp writes into the camera record.
const VisibilityViewport Screen{160, 120, 160, 120};

// Keeps glm's storage order, columns first, so elements 12 to 14 of a view hold its translation.
Matrix4 floats(const glm::mat4& m) {
    Matrix4 out;
    std::copy(glm::value_ptr(m), glm::value_ptr(m) + 16, out.begin());
    return out;
}
// A camera at `eye` (world units) looking down -z.
Matrix4 view_at(glm::vec3 eye) {
    // Just the matrix uses units 64 times finer. Points, radii and distances given to the hooks
    // stay in world units: an eye at x = 10 enters the matrix as 640, yet a room at the origin
    // reads as 10 away.
    return floats(glm::lookAt(eye * 64.0f, (eye + glm::vec3(0, 0, -1)) * 64.0f, glm::vec3(0, 1, 0)));
}
// Near and far are in matrix units, 0.5 and 4,000 world units. At 20 units ahead the view reaches
// 20 * tan(30) * 4/3, about 15.4 units, to each side, which decides the sphere cases below.
const Matrix4 Projection = floats(glm::perspective(glm::radians(60.0f), 4.0f / 3.0f, 32.0f, 256000.0f));

class VisibilityHooks : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks keep their tables outside the fixture, so both the region and those tables are
        // cleared. Otherwise a door or camera of an earlier test could pass for the previous
        // frame.
        rdram = fixture_rdram();
        std::memset(rdram, 0, tolvak::rdram_size);
        reset_visibility();
        // Left, right, top and bottom, in that order. A camera record must hold a rectangle with
        // some area before camera() is called, or begin_visibility throws.
        put_float(CameraRecord + 0x50, 0);
        put_float(CameraRecord + 0x54, 320);
        put_float(CameraRecord + 0x58, 0);
        put_float(CameraRecord + 0x5C, 240);
        // At 1 the sphere hook applies its size test; the sphere test lowers this to 0.5 to skip
        // it.
        put_float(CameraRecord + 0x4C, 1);
    }
    void put(std::uint32_t address, std::uint32_t value) { tolvak::write_u32(rdram, address, value); }
    void put_float(std::uint32_t address, float value) { put(address, std::bit_cast<std::uint32_t>(value)); }
    float get_float(std::uint32_t address) { return std::bit_cast<float>(tolvak::read_u32(rdram, address)); }

    // The frame number decides what the interval is: the number after the last one pairs the two
    // cameras, the same number keeps the earlier pair, and a gap, a cut or a new owner leaves the
    // current camera alone.
    void camera(std::uint64_t frame, glm::vec3 eye, bool cut = false, std::uint32_t record = CameraRecord,
                std::uint32_t view = 0) {
        begin_visibility(rdram, frame, record, view, cut, Projection, view_at(eye), &Screen);
    }
    // The room distance the hook leaves for a room point, from a far one.
    float distance(glm::vec3 point) {
        put_float(Room + 0x40, point.x);
        put_float(Room + 0x44, point.y);
        put_float(Room + 0x48, point.z);
        // Guest registers are 64 bits wide and hold 32-bit addresses sign-extended, so 0x80271000
        // goes in as 0xFFFFFFFF80271000.
        ctx.r16 = tolvak::sign_extend(Room);
        // The hook lowers f0 when its own distance is smaller. A million exceeds each distance
        // tested, so what comes back is the hook's figure.
        ctx.f0.fl = 1e6f;
        jorvo_visibility_distance(rdram, &ctx);
        return ctx.f0.fl;
    }
    // The door's reading with the game's verdict.
    std::uint64_t door(std::uint32_t address, bool open) {
        ctx.r4 = tolvak::sign_extend(address);
        // r2 carries the game's verdict in and the hook's verdict out.
        ctx.r2 = open ? 1 : 0;
        jorvo_visibility_door(rdram, &ctx);
        return ctx.r2;
    }
    // The sphere's verdict.
    std::uint64_t sphere(glm::vec3 centre, float radius, std::uint32_t key = Centre) {
        // The address of the centre is also the key of the sphere's history. Passing the same key
        // in the next frame is what pairs the two centres.
        put_float(key, centre.x);
        put_float(key + 4, centre.y);
        put_float(key + 8, centre.z);
        put(ViewRecord + 0x20, GameScreen);
        put_float(GameScreen, 0);
        put_float(GameScreen + 4, 320);
        put_float(GameScreen + 8, 0);
        put_float(GameScreen + 12, 240);
        ctx.r4 = tolvak::sign_extend(key);
        // The radius travels as raw float bits in an integer register; a numeric conversion would
        // turn 0.5 into 0.
        ctx.r5 = std::bit_cast<std::uint32_t>(radius);
        ctx.r6 = tolvak::sign_extend(ViewRecord);
        ctx.r7 = tolvak::sign_extend(CameraRecord);
        // Neither 0 nor 1, so a hook that left r2 untouched would fail either expectation.
        ctx.r2 = 0xDEAD;
        jorvo_visibility_sphere(rdram, &ctx);
        return ctx.r2;
    }

    std::uint8_t* rdram = nullptr;
    tolvak_context ctx{};
};

TEST_F(VisibilityHooks, CameraIntervalsAsTheRoomDistancesShowThem) {
    const glm::vec3 a{0, 0, 0}, b{10, 0, 0}, c{30, 0, 0};
    camera(10, a);
    EXPECT_EQ(distance(a), 0.0f) << "the eye itself";
    EXPECT_NEAR(distance(b), 10.0f, 1e-3f) << "one frame: no interval";
    // The eye now moves from x = 0 to x = 10. Both 0 and 5 lie on that path, so their distance is
    // 0.
    camera(11, b);
    EXPECT_EQ(distance(a), 0.0f) << "frame 11 interpolates from frame 10";
    EXPECT_EQ(distance({5, 0, 0}), 0.0f);
    // Had the second begin taken frame 11's own camera as the previous one, the interval would
    // shrink to b and a would read 10.
    camera(11, b);
    EXPECT_EQ(distance(a), 0.0f) << "begun again in frame 11: the same previous pair";
    camera(13, b);
    EXPECT_NEAR(distance(a), 10.0f, 1e-3f) << "a gap: restarted";
    // Frame 14 does follow 13, so without the cut the eye would sweep from 10 to 30 and b would
    // read 0.
    camera(14, c, true);
    EXPECT_NEAR(distance(b), 20.0f, 1e-3f) << "a cut: restarted";
    camera(14, a, true);
    EXPECT_NEAR(distance(b), 10.0f, 1e-3f) << "a cut begun again: the new matrices";
    // Another owner: the camera follows someone else now.
    camera(15, b);
    EXPECT_EQ(distance(a), 0.0f);
    // The word at +0x138 was 0 until now. Frame 16 follows 15, so this change alone breaks the
    // interval.
    put(CameraRecord + 0x138, 0x80123450u);
    camera(16, c);
    EXPECT_NEAR(distance(b), 20.0f, 1e-3f) << "a new owner: restarted";
    // The game's distance stays when it is smaller.
    ctx.f0.fl = 0.5f;
    // Room still holds b, 20 away from the eye at c, so the 0.5 already in f0 is the smaller and
    // stays.
    ctx.r16 = tolvak::sign_extend(Room);
    jorvo_visibility_distance(rdram, &ctx);
    EXPECT_EQ(ctx.f0.fl, 0.5f);
}

TEST_F(VisibilityHooks, DoorsStayOpenForTheFrameAfterTheyClose) {
    const std::uint32_t d = 0x80277000u;
    camera(1, {0, 0, 0});
    EXPECT_EQ(door(d, false), 0u) << "first seen closed";
    EXPECT_EQ(door(d + 0x40, true), 1u) << "first seen open";
    camera(2, {0, 0, 0});
    EXPECT_EQ(door(d + 0x40, false), 1u) << "open in the previous frame";
    // The first reading in frame 2 was closed. It must not replace frame 1's open one, or a second
    // visit in the same frame would find the door shut.
    EXPECT_EQ(door(d + 0x40, false), 1u) << "again in the same frame";
    camera(3, {0, 0, 0});
    // Frame 2 is remembered by the game's verdict, closed, and not by the 1 the hook returned.
    // Keeping the returned value would hold the door open for good.
    EXPECT_EQ(door(d + 0x40, false), 0u) << "closed for two frames";
    EXPECT_EQ(door(d, true), 1u);
    camera(4, {0, 0, 0}, true);
    EXPECT_EQ(door(d, false), 0u) << "after a cut";
    camera(5, {0, 0, 0});
    EXPECT_EQ(door(d, true), 1u);
    camera(9, {0, 0, 0});
    EXPECT_EQ(door(d, false), 0u) << "after a gap";
    // A retired door starts over.
    camera(10, {0, 0, 0});
    EXPECT_EQ(door(d, true), 1u);
    // The door was open in frame 10, so without this the closed reading in frame 11 would still
    // return 1.
    retire_visibility(d, 1);
    camera(11, {0, 0, 0});
    EXPECT_EQ(door(d, false), 0u);
}

TEST_F(VisibilityHooks, SpheresOverTheBoxOfBothCentres) {
    // Off screen to the right at frame 2, in view at frame 1: kept for the
    // interval, dropped after a cut.
    camera(1, {0, 0, 0});
    EXPECT_EQ(sphere({0, 0, -20}, 0.5f), 1u);
    camera(2, {0, 0, 0});
    // The box runs from x = 0 to x = 200 at 20 units ahead and so crosses the view, though the
    // current centre is far outside the 15.4 units on screen.
    EXPECT_EQ(sphere({200, 0, -20}, 0.5f), 1u) << "the centre moved: the box of both";
    camera(3, {0, 0, 0});
    EXPECT_EQ(sphere({200, 0, -20}, 0.5f), 0u) << "still for a frame: the current centre";
    camera(4, {0, 0, 0});
    EXPECT_EQ(sphere({0, 0, -20}, 0.5f), 1u);
    camera(5, {0, 0, 0}, true);
    EXPECT_EQ(sphere({200, 0, -20}, 0.5f), 0u) << "after a cut only the current centre";
    // The larger radius of the two frames.
    camera(6, {0, 0, 0});
    // At x = 40 the centre is about 25 units beyond the edge of the view. A radius of 200 reaches
    // in, 0.5 does not.
    EXPECT_EQ(sphere({40, 0, -20}, 200.0f), 1u);
    camera(7, {0, 0, 0});
    // The centre has not moved, so the verdict rests on the larger radius, 200 from frame 6. In
    // frame 8 both frames have 0.5 and the sphere drops out.
    EXPECT_EQ(sphere({40, 0, -20}, 0.5f), 1u) << "last frame's radius reached the screen";
    camera(8, {0, 0, 0});
    EXPECT_EQ(sphere({40, 0, -20}, 0.5f), 0u);
    // Behind the eye for every t.
    EXPECT_EQ(sphere({0, 0, 40}, 1.0f, Centre + 0x100), 0u);
    // Too small on screen at every t, unless the camera's factor skips the
    // size test.
    EXPECT_EQ(sphere({0, 0, -3000}, 0.6f, Centre + 0x200), 0u);
    // The same sphere, about 0.04 pixels in radius on screen, now passes. The factor stays at 0.5
    // for the rest of this test.
    put_float(CameraRecord + 0x4C, 0.5f);
    EXPECT_EQ(sphere({0, 0, -3000}, 0.6f, Centre + 0x300), 1u);
    // A sphere retired with its object, the centre at +36 or +64.
    camera(9, {0, 0, 0});
    EXPECT_EQ(sphere({0, 0, -20}, 0.5f, Centre + 64), 1u);
    // Takes the object's address and not the sphere's key, which lies 64 bytes in. Left in place,
    // the old centre would stretch the box from 0 to 200 and give 1.
    retire_visibility(Centre, 1);
    camera(10, {0, 0, 0});
    EXPECT_EQ(sphere({200, 0, -20}, 0.5f, Centre + 64), 0u) << "retired: no previous centre";
}

TEST_F(VisibilityHooks, PortalPlanesAndTriangles) {
    camera(1, {0, 0, 0});
    camera(2, {0, 0, -10});
    // The plane z = -5 facing +z: the eye is in front of it at t = 0.
    put_float(Portal + 12, 0);
    put_float(Portal + 16, 0);
    put_float(Portal + 20, 1);
    put_float(Portal + 24, 5);
    ctx.r22 = tolvak::sign_extend(Portal);
    // The game's figure for the current eye: -10 + 5 = -5. At t = 0 it is 0 + 5 = 5, and the hook
    // leaves the larger of the two.
    ctx.f4.fl = -5;
    jorvo_visibility_plane(rdram, &ctx);
    EXPECT_NEAR(ctx.f4.fl, 5.0f, 1e-4f);

    // A portal of two triangles, 16-bit indices; triangle 1 ahead of both
    // eyes.
    const float vertices[4][3] = {{-1, -1, -30}, {1, -1, -30}, {1, 1, -30}, {-1, 1, -30}};
    for (std::uint32_t v = 0; v < 4; v++) {
        for (std::uint32_t i = 0; i < 3; i++) {
            put_float(Vertices + 12 * v + 4 * i, vertices[v][i]);
        }
    }
    // Triangle 1 is the second group, 0, 2, 3: the corners (-1,-1), (1,1) and (-1,1) handed to the
    // sweep below.
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (std::uint32_t i = 0; i < 6; i++) {
        tolvak::write_u16(rdram, Indices + 2 * i, indices[i]);
    }
    tolvak::write_u16(rdram, Portal + 0x40, 2);
    tolvak::write_u16(rdram, Portal + 0x42, 4);
    put(Portal + 0x34, Vertices);
    put(Portal + 0x3C, Indices);
    tolvak::write_u8(rdram, Portal + 0x48, 4);
    put_float(Clip, 0);
    put_float(Clip + 4, 320);
    put_float(Clip + 8, 0);
    put_float(Clip + 12, 240);
    // The accumulated rectangle: empty; the node's four distances.
    put_float(Frame + 144, 1);
    put_float(Frame + 148, 0);
    put_float(Frame + 152, 1);
    put_float(Frame + 156, 0);
    put(Frame + 0xE0, Node);
    // The distance at +80 stays 0 from SetUp. All four are expected to become 9, the greatest
    // among them and above the 7 in f4.
    put_float(Node + 8, 3);
    put_float(Node + 44, 9);
    put_float(Node + 116, 1);
    // The index of the triangle to test. The hook finds the rest through the portal, the clip
    // rectangle and the stack frame, whose word at 0xE0 leads to the node.
    ctx.r23 = 1;
    ctx.r20 = tolvak::sign_extend(Portal);
    ctx.r30 = tolvak::sign_extend(Clip);
    ctx.r29 = tolvak::sign_extend(Frame);
    ctx.f4.fl = 7;
    // A copy of the whole region, taken after the last input is written, so that a stray write
    // anywhere shows up in the comparison.
    const std::vector<std::uint8_t> before(rdram, rdram + tolvak::rdram_size);
    jorvo_visibility_triangle(rdram, &ctx);

    // The sweep's own answer for the triangle, and the region written.
    const VisibilitySweep sweep(view_at({0, 0, 0}), view_at({0, 0, -10}), Projection, Projection, {0, 320, 0, 240},
                                Screen);
    const VisibilityRect r = sweep.triangle({{{-1, -1, -30}, {1, 1, -30}, {-1, 1, -30}}}, {0, 320, 0, 240});
    ASSERT_FALSE(r.empty());
    std::vector<std::uint8_t> expected = before;
    const auto expect_float = [&](std::uint32_t address, float value) {
        tolvak::write_u32(expected.data(), address, std::bit_cast<std::uint32_t>(value));
    };
    expect_float(Frame + 144, float(r.left));
    expect_float(Frame + 148, float(r.right));
    expect_float(Frame + 152, float(r.top));
    expect_float(Frame + 156, float(r.bottom));
    tolvak::write_u8(expected.data(), Frame + 0xA7, 1);
    for (const std::uint32_t offset : {8u, 44u, 80u, 116u}) {
        expect_float(Node + offset, 9);
    }
    EXPECT_EQ(std::memcmp(expected.data(), rdram, tolvak::rdram_size), 0);
    // The expected rectangle comes from the sweep itself, so these limits check it on its own. At
    // the nearer eye the portal is 20 units away and spans about 150 to 170, well short of the
    // full 0 to 320.
    EXPECT_GT(r.left, 100.0);
    EXPECT_LT(r.right, 220.0);

    // A triangle behind both eyes leaves the rectangle and flag alone.
    const float behind[3] = {0, 0, 30};
    // Corners 0 and 2 become (0,0,30), corners 1 and 3 (1,1,31). Both eyes look down -z from z = 0
    // and z = -10, so all of them are behind.
    for (std::uint32_t v = 0; v < 4; v++) {
        for (std::uint32_t i = 0; i < 3; i++) {
            put_float(Vertices + 12 * v + 4 * i, behind[i] + float(v & 1));
        }
    }
    // The first call set this flag; it is cleared so that a 0 afterwards shows the second call
    // left it alone.
    tolvak::write_u8(rdram, Frame + 0xA7, 0);
    jorvo_visibility_triangle(rdram, &ctx);
    EXPECT_EQ(tolvak::read_u8(rdram, Frame + 0xA7), 0);
    EXPECT_EQ(get_float(Frame + 144), float(r.left));
}

TEST_F(VisibilityHooks, FullTablesDrawOnAndAreReportedOnce) {
    const auto body = [&] {
        SetUp();
        testing::internal::CaptureStderr();
        // 24 cameras in use; a 25th is tested with its current camera alone.
        for (std::uint32_t k = 0; k < 24; k++) {
            // The offsets start at 0x400, which leaves CameraRecord itself out of the table to be
            // the 25th. Each record needs its own rectangle, since SetUp fills in just the one.
            put_float(CameraRecord + 0x400 * (k + 1) + 0x54, 320);
            put_float(CameraRecord + 0x400 * (k + 1) + 0x5C, 240);
            camera(1, {0, 0, 0}, false, CameraRecord + 0x400 * (k + 1));
        }
        camera(1, {0, 0, 0});
        // Frames 1 and 2 are consecutive, so a camera with a record would give the origin a
        // distance of 0. Reading 10 shows that the current eye alone was used.
        camera(2, {10, 0, 0});
        EXPECT_NEAR(distance({0, 0, 0}), 10.0f, 1e-3f) << "no record: no interval";
        camera(2, {10, 0, 0}, false, CameraRecord, 1);
        // 1,024 doors in this frame: the next keeps the game's verdict.
        for (std::uint32_t k = 0; k < 1024; k++) {
            ASSERT_EQ(door(0x80300000u + 4 * k, k % 2 == 0), k % 2 == 0 ? 1u : 0u);
        }
        // Closed, then open in the same frame: both verdicts pass through unchanged.
        EXPECT_EQ(door(0x80310000u, false), 0u);
        EXPECT_EQ(door(0x80310000u, true), 1u);
        // 8,192 spheres: the next is tested at its current centre.
        camera(3, {0, 0, 0});
        for (std::uint32_t k = 0; k < 8192; k++) {
            // sphere() writes 12 bytes at its key, so a spacing of 16 keeps the centres from
            // overlapping.
            sphere({0, 0, -20}, 0.5f, 0x80400000u + 16 * k);
        }
        camera(4, {0, 0, 0});
        EXPECT_EQ(sphere({0, 0, -20}, 0.5f, 0x80600000u), 1u);
        camera(4, {0, 0, 0});
        EXPECT_EQ(sphere({200, 0, -20}, 0.5f, 0x80600000u), 0u) << "no entry: no previous centre";
        const std::string log = testing::internal::GetCapturedStderr();
        for (const char* line : {"JORVO_RENDER_TASK limit=visibility_cameras capacity=24 view=current\n",
                                 "JORVO_RENDER_TASK limit=doors capacity=1024 door=game\n",
                                 "JORVO_RENDER_TASK limit=spheres capacity=8192 sphere=current\n"}) {
            const std::size_t first = log.find(line);
            EXPECT_NE(first, std::string::npos) << line << log.substr(0, 2000);
            // Searches again from just past the first match, so a line printed twice fails. With
            // no match at all, npos + 1 wraps to 0, the search finds nothing again and just the
            // check above fails.
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body());
}

// Makes the fixture an ordinary object: the empty TestBody fills in gtest's pure virtual one, and
// the using declarations open protected members to the lambdas below.
class VisibilityDeaths : public VisibilityHooks {
public:
    void TestBody() override {}
    using VisibilityHooks::camera;
    using VisibilityHooks::ctx;
    using VisibilityHooks::put;
    using VisibilityHooks::put_float;
    using VisibilityHooks::rdram;
    using VisibilityHooks::SetUp;
    using VisibilityHooks::sphere;
};

TEST(VisibilityHookDeaths, EachFailureEndsTheProcessWithItsText) {
    const std::pair<const char*, std::function<void(VisibilityDeaths&)>> deaths[] = {
        {"Door traversal has no camera interval", [](VisibilityDeaths& f) { jorvo_visibility_door(f.rdram, &f.ctx); }},
        {"Room distance culling has no camera interval",
         [](VisibilityDeaths& f) { jorvo_visibility_distance(f.rdram, &f.ctx); }},
        {"Portal traversal has no camera interval",
         [](VisibilityDeaths& f) { jorvo_visibility_plane(f.rdram, &f.ctx); }},
        {"Portal triangle has no camera interval",
         [](VisibilityDeaths& f) { jorvo_visibility_triangle(f.rdram, &f.ctx); }},
        {"Object culling has no matching render camera",
         [](VisibilityDeaths& f) {
             // This camera is valid, but sphere() names CameraRecord in r7, for which none was
             // begun.
             f.put_float(CameraRecord + 0x800 + 0x54, 320);
             f.put_float(CameraRecord + 0x800 + 0x5C, 240);
             f.camera(1, {0, 0, 0}, false, CameraRecord + 0x800);
             f.sphere({0, 0, -10}, 1.0f);
         }},
        {"Invalid object radius",
         [](VisibilityDeaths& f) {
             f.camera(1, {0, 0, 0});
             f.sphere({0, 0, -10}, -1.0f);
         }},
        {"Native visibility metadata is outside RDRAM",
         [](VisibilityDeaths& f) {
             f.camera(1, {0, 0, 0});
             // The room's point starts at +0x40, which from here is 0x80800038, past the end of
             // the region.
             f.ctx.r16 = tolvak::sign_extend(0x807FFFF8u);
             jorvo_visibility_distance(f.rdram, &f.ctx);
         }},
        {"Nonfinite native visibility coordinate",
         [](VisibilityDeaths& f) {
             f.camera(1, {0, 0, 0});
             f.put_float(Room + 0x44, std::numeric_limits<float>::infinity());
             f.ctx.r16 = tolvak::sign_extend(Room);
             jorvo_visibility_distance(f.rdram, &f.ctx);
         }},
        {"Invalid native portal triangle count",
         [](VisibilityDeaths& f) {
             f.camera(1, {0, 0, 0});
             // SetUp zeroed the portal, so its triangle count reads 0.
             f.ctx.r20 = tolvak::sign_extend(Portal);
             jorvo_visibility_triangle(f.rdram, &f.ctx);
         }},
    };
    for (const auto& [text, run] : deaths) {
        SCOPED_TRACE(text);
        VisibilityDeaths f;
        f.SetUp();
        // The case runs in a child process. The exit and whatever the case did to the tables stay
        // there, and the parent goes on to the next one.
        EXPECT_EXIT(run(f), testing::ExitedWithCode(1), std::string("Native visibility failed: ") + text + "\n");
    }
    // Failures of a camera's begin reach its caller.
    VisibilityDeaths f;
    f.SetUp();
    // Right now equals left, so the rectangle has no width. begin_visibility throws here, where
    // the hooks end the process.
    f.put_float(CameraRecord + 0x54, 0);
    EXPECT_THROW(f.camera(1, {0, 0, 0}), std::runtime_error);
    // The record starts inside the region, but its owner word at +0x138 would fall at 0x80800038,
    // beyond the end.
    EXPECT_THROW(begin_visibility(f.rdram, 1, 0x807FFF00u, 0, false, Projection, view_at({0, 0, 0}), &Screen),
                 std::runtime_error);
}

} // namespace
} // namespace jorvo::render::test
