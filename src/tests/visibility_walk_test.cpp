// The demo's room walk over the camera interval: the scene's render-camera
// pass and walk run in the level module with the real hooks, frame by frame
// along the level's frames (the store's door closing and opening, the
// camera taking up the cube at its cut). Each frame's objects are checked
// against a brute-force oracle written here from the rooms' records: for 256
// values of t on the interval between the previous and the current camera,
// the rooms are walked with that camera (the portals' corners projected in
// double precision, a door open when open at that end of the interval) and
// every object with a point of its sphere on the screen within its room's
// rectangle must have been drawn. The same frames of the cartridge's own
// code (in unicorn, with the current camera alone) are logged beside.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "demo/level.h"
#include "demo/render.h"
#include "demo/scene.h"
#include "demo_routines.h"
#include "demo_scene_guest.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "rsp_guest_memory.hpp"

namespace {

constexpr std::uint32_t TaskRecord = jorvo::test::LevelModule::scratch;
constexpr std::uint32_t HeapStart = 0x81000000u;
constexpr int Samples = 256;

// What the oracle reads of one frame: the view's matrices, the doors and the
// walk's depth, as the frame left them in guest memory.
struct Camera {
    glm::dmat4 view{1.0}; // the game's row-vector matrices, stored transposed
    glm::dmat4 projection{1.0};
    double scaleX = 0, scaleY = 0, offsetX = 0, offsetY = 0;
    std::uint32_t followed = 0;
};

class DemoWalk : public ::testing::Test {
protected:
    void SetUp() override {
        guest = std::make_unique<XELU::testing::DemoSceneGuest>(DEMO_ELF_PATH);
        ASSERT_EQ(guest->error(), "");
        level = &jorvo::test::LevelModule::fresh();
        rdram = level->rdram();
        tolvak::init_heap(rdram, HeapStart);
        tolvak_context ctx{};
        jorvo_init_render_tags(rdram, &ctx);
        level->run(DEMO_ROUTINE_SCENE_PREPARE);
    }

    std::uint32_t word(std::uint32_t address) const { return tolvak::read_u32(rdram, address); }
    double real(std::uint32_t address) const { return std::bit_cast<float>(word(address)); }

    // Frame `frame` through the level module between the tags' hooks; the
    // objects the walk saw.
    std::uint32_t build(std::uint32_t frame) {
        tolvak::write_u16(rdram, DEMO_RENDER_ARENA_INDEX, std::uint16_t(frame & 1));
        tolvak_context ctx{};
        ctx.r20 = tolvak::sign_extend(TaskRecord);
        jorvo_begin_render_tags(rdram, &ctx);
        level->run(DEMO_ROUTINE_SCENE_BUILD, {guest->listAddress() | 0x80000000u, frame, DEMO_SCENE_COLOR_IMAGE_0});
        ctx.r17 = tolvak::sign_extend(TaskRecord);
        jorvo_finish_render_tags(rdram, &ctx);
        return word(DEMO_RENDER_SEEN);
    }
    // The same frame by the cartridge's own code.
    std::uint32_t own(std::uint32_t frame) {
        EXPECT_NE(guest->buildFrame(frame, DEMO_SCENE_COLOR_IMAGE_0), 0u) << guest->error();
        XELU::testing::GuestMemory memory(tolvak::physical_address(DEMO_SCENE_COLOR_IMAGE_0));
        guest->copyProgramMemory(memory);
        std::uint32_t seen = 0;
        std::memcpy(&seen, memory.data() + tolvak::physical_address(DEMO_RENDER_SEEN), 4);
        return seen;
    }

    glm::dmat4 fixed_matrix(std::uint32_t address) const {
        glm::dmat4 m(0.0);
        for (int i = 0; i < 16; i++) {
            const auto whole = static_cast<std::int16_t>(tolvak::read_u16(rdram, address + 2 * i));
            const std::uint16_t fraction = tolvak::read_u16(rdram, address + 32 + 2 * i);
            m[i % 4][i / 4] = whole + fraction / 65536.0; // row i / 4, column i % 4
        }
        return m;
    }
    Camera camera() const {
        const std::uint32_t frame = word(DEMO_RENDER_WORLD_FRAME);
        Camera c;
        c.projection = fixed_matrix(frame);
        c.view = fixed_matrix(frame + DEMO_RENDER_FRAME_VIEWS);
        const auto half = [&](std::uint32_t i) {
            return static_cast<std::int16_t>(tolvak::read_u16(rdram, frame + DEMO_RENDER_FRAME_VIEWPORTS + 2 * i)) /
                   4.0;
        };
        c.scaleX = half(0);
        c.scaleY = half(1);
        c.offsetX = half(4) - real(DEMO_RENDER_CAMERA + DEMO_RENDER_CAMERA_SHIFT);
        c.offsetY = half(5) - real(DEMO_RENDER_CAMERA + DEMO_RENDER_CAMERA_SHIFT + 4);
        c.followed = word(DEMO_RENDER_CAMERA + DEMO_RENDER_CAMERA_FOLLOWED);
        return c;
    }
    // Which doors are open, by address.
    std::vector<std::pair<std::uint32_t, bool>> doors() const {
        std::vector<std::pair<std::uint32_t, bool>> out;
        for (std::uint32_t room : rooms()) {
            for (std::uint32_t p = word(room + DEMO_ROOM_PORTALS); p != 0; p = word(p + DEMO_PORTAL_NEXT)) {
                if (const std::uint32_t door = word(p + DEMO_PORTAL_DOOR); door != 0) {
                    out.emplace_back(door, word(door) != 0);
                }
            }
        }
        return out;
    }
    std::vector<std::uint32_t> rooms() const {
        std::vector<std::uint32_t> found = {word(DEMO_RENDER_CAMERA_ROOM)};
        for (std::size_t i = 0; i < found.size(); i++) {
            for (std::uint32_t p = word(found[i] + DEMO_ROOM_PORTALS); p != 0; p = word(p + DEMO_PORTAL_NEXT)) {
                const std::uint32_t beyond = word(p + DEMO_PORTAL_ROOM);
                if (std::find(found.begin(), found.end(), beyond) == found.end()) {
                    found.push_back(beyond);
                }
            }
        }
        return found;
    }
    // The oracle's walk with one camera: the objects with a point on screen
    // within their room's rectangle.
    struct Sample {
        glm::dmat4 clip; // world units x 64 to clip space (transposed)
        glm::dvec3 eye;
        const Camera* camera;
        const std::vector<std::pair<std::uint32_t, bool>>* doors;
    };
    bool open(const Sample& s, std::uint32_t door) const {
        for (const auto& [address, is_open] : *s.doors) {
            if (address == door) {
                return is_open;
            }
        }
        return true;
    }
    std::array<double, 4> project_portal(const Sample& s, std::uint32_t portal, std::array<double, 4> rect) const {
        const std::uint32_t vertices = word(portal + 0x34);
        const std::uint32_t count = tolvak::read_u16(rdram, portal + 0x42);
        std::array<double, 4> box = {1e300, -1e300, 1e300, -1e300};
        for (std::uint32_t v = 0; v < count; v++) {
            const glm::dvec4 p(real(vertices + 12 * v) * 64, real(vertices + 12 * v + 4) * 64,
                               real(vertices + 12 * v + 8) * 64, 1);
            const glm::dvec4 c = s.clip * p;
            if (c.w <= 0) {
                return rect; // a corner at or behind the eye: the whole rectangle
            }
            const double x = s.camera->offsetX + s.camera->scaleX * c.x / c.w;
            const double y = s.camera->offsetY - s.camera->scaleY * c.y / c.w;
            box = {std::min(box[0], x), std::max(box[1], x), std::min(box[2], y), std::max(box[3], y)};
        }
        return {std::max(box[0], rect[0]), std::min(box[1], rect[1]), std::max(box[2], rect[2]),
                std::min(box[3], rect[3])};
    }
    bool on_screen(const Sample& s, std::uint32_t object, const std::array<double, 4>& rect) const {
        const glm::dvec3 centre(real(object + DEMO_OBJECT_CENTRE), real(object + DEMO_OBJECT_CENTRE + 4),
                                real(object + DEMO_OBJECT_CENTRE + 8));
        const double radius = real(object + DEMO_OBJECT_RADIUS);
        // The centre and 26 points of the sphere's surface.
        for (int dx = -1; dx <= 1; dx++) {
            for (int dy = -1; dy <= 1; dy++) {
                for (int dz = -1; dz <= 1; dz++) {
                    glm::dvec3 d(dx, dy, dz);
                    const glm::dvec3 p = (dx | dy | dz) != 0 ? centre + glm::normalize(d) * radius : centre;
                    const glm::dvec4 c = s.clip * glm::dvec4(p * 64.0, 1);
                    if (c.w <= 0) {
                        continue;
                    }
                    const double x = s.camera->offsetX + s.camera->scaleX * c.x / c.w;
                    const double y = s.camera->offsetY - s.camera->scaleY * c.y / c.w;
                    if (x >= rect[0] && x <= rect[1] && y >= rect[2] && y <= rect[3]) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    void walk(const Sample& s, std::uint32_t room, std::array<double, 4> rect, std::uint32_t depth,
              std::uint32_t& seen) const {
        for (std::uint32_t o = word(room + DEMO_ROOM_OBJECTS); o != 0; o = word(o + DEMO_OBJECT_NEXT)) {
            if (on_screen(s, o, rect)) {
                seen |= word(o + DEMO_OBJECT_BIT);
            }
        }
        if (depth >= word(DEMO_RENDER_WALK_LIMIT)) {
            return;
        }
        for (std::uint32_t p = word(room + DEMO_ROOM_PORTALS); p != 0; p = word(p + DEMO_PORTAL_NEXT)) {
            const std::uint32_t beyond = word(p + DEMO_PORTAL_ROOM);
            const glm::dvec3 point(real(beyond + DEMO_ROOM_POINT), real(beyond + DEMO_ROOM_POINT + 4),
                                   real(beyond + DEMO_ROOM_POINT + 8));
            const double plane =
                real(p + 12) * s.eye.x + real(p + 16) * s.eye.y + real(p + 20) * s.eye.z + real(p + 24);
            const std::uint32_t door = word(p + DEMO_PORTAL_DOOR);
            if (glm::length(point - s.eye) > real(beyond + DEMO_ROOM_DISTANCE) || plane <= 0 ||
                (door != 0 && !open(s, door))) {
                continue;
            }
            const std::array<double, 4> inner = project_portal(s, p, rect);
            if (inner[0] < inner[1] && inner[2] < inner[3]) {
                walk(s, beyond, inner, depth + 1, seen);
            }
        }
    }
    // The objects seen for some t between the two cameras.
    std::uint32_t oracle(const Camera& before, const Camera& now,
                         const std::vector<std::pair<std::uint32_t, bool>>& doors_before,
                         const std::vector<std::pair<std::uint32_t, bool>>& doors_now, bool cut) const {
        std::uint32_t seen = 0;
        for (int i = 0; i < Samples; i++) {
            const double t = cut ? 1.0 : i / double(Samples - 1);
            const glm::dmat4 view = before.view * (1 - t) + now.view * t;
            const glm::dmat4 projection = before.projection * (1 - t) + now.projection * t;
            // clip = [p 1] V P in the game's convention: P^T V^T here.
            const glm::dmat4 clip = projection * view;
            // The eye: e R + T = 0.
            const glm::dmat3 r(view);
            const glm::dvec3 translation(view[0][3], view[1][3], view[2][3]);
            const glm::dvec3 eye = -(glm::inverse(r) * translation) / 64.0;
            const Sample s{clip, eye, &now, t < 1.0 ? &doors_before : &doors_now};
            walk(s, word(DEMO_RENDER_CAMERA_ROOM), {0, double(DEMO_SCENE_WIDTH), 0, double(DEMO_SCENE_HEIGHT)}, 0,
                 seen);
        }
        return seen;
    }

    std::unique_ptr<XELU::testing::DemoSceneGuest> guest;
    jorvo::test::LevelModule* level = nullptr;
    std::uint8_t* rdram = nullptr;
};

TEST_F(DemoWalk, NothingSeenOnTheIntervalIsCulled) {
    constexpr std::uint32_t Frames = 150;
    Camera before;
    std::vector<std::pair<std::uint32_t, bool>> doors_before;
    std::uint32_t widened_only = 0;
    for (std::uint32_t frame = 0; frame < Frames; frame++) {
        SCOPED_TRACE(frame);
        const std::uint32_t seen = build(frame);
        const Camera now = camera();
        const auto doors_now = doors();
        const bool cut = frame == 0 || now.followed != before.followed;
        const std::uint32_t must =
            oracle(frame == 0 ? now : before, now, frame == 0 ? doors_now : doors_before, doors_now, cut);
        EXPECT_EQ(must & ~seen, 0u) << "culled though seen at some t: 0x" << std::hex << (must & ~seen);
        const std::uint32_t mine = own(frame);
        std::printf("DEMO_WALK frame=%u widened=0x%X own=0x%X oracle=0x%X\n", frame, seen, mine, must);
        EXPECT_EQ(mine & ~seen, 0u) << "the widened walk sees everything the game's own sees";
        widened_only |= seen & ~mine;
        before = now;
        doors_before = doors_now;
    }
    // The crate beyond the store's door stays drawn in the frame its door
    // closes, unless the camera cut then.
    EXPECT_EQ(widened_only, std::uint32_t{DEMO_SEEN_CRATE});
}

// The level's player camera, placed by the camera builder's pass at the
// player's eye, and the game's aim routine agree: for each yaw and pitch the
// frame's view looks along the direction the aim routine gives the shot (a
// positive pitch down for both). The view's third column is its back axis in
// the scene's world, which is the level's with x and z negated.
TEST_F(DemoWalk, TheViewLooksWhereTheAimRoutineShoots) {
    constexpr std::uint32_t AimFrame = jorvo::test::LevelModule::scratch + 0x800;
    const auto put = [&](std::uint32_t address, float value) {
        tolvak::write_u32(rdram, address, std::bit_cast<std::uint32_t>(value));
    };
    level->run(DEMO_ROUTINE_START);
    ASSERT_EQ(word(DEMO_CAMERAS), std::uint32_t{DEMO_LEVEL_CAMERA});
    const struct { float yaw, pitch; } cases[] = {{0, 0}, {0, 300}, {0, -300}, {512, 200}, {-700, -450}, {1500, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
        put(DEMO_LEVEL_PLAYER + DEMO_PLAYER_YAW, c.yaw);
        put(DEMO_LEVEL_PLAYER + DEMO_PLAYER_PITCH, c.pitch);
        level->run(DEMO_ROUTINE_LENSES, {std::bit_cast<std::uint32_t>(DEMO_BASE_LENS),
                                         std::bit_cast<std::uint32_t>(DEMO_BASE_LENS / 4), DEMO_LEVEL_CAMERA});
        build(1);
        level->run(DEMO_ROUTINE_AIM, {DEMO_LEVEL_PLAYER, AimFrame});
        const std::uint32_t views = word(DEMO_RENDER_WORLD_FRAME) + DEMO_RENDER_FRAME_VIEWS;
        const auto element = [&](int row, int column) {
            const int i = 4 * row + column;
            const auto whole = static_cast<std::int16_t>(tolvak::read_u16(rdram, views + 2 * i));
            return whole + tolvak::read_u16(rdram, views + 32 + 2 * i) / 65536.0;
        };
        const glm::dvec3 view_forward(element(0, 2), -element(1, 2), element(2, 2));
        const glm::dvec3 shot(real(AimFrame + 0x58), real(AimFrame + 0x5C), real(AimFrame + 0x60));
        EXPECT_NEAR(glm::length(shot), 1.0, 1e-4);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(view_forward[i], shot[i], 1e-3) << "axis " << i;
        }
    }
}

using DemoWalkDeath = DemoWalk;

TEST_F(DemoWalkDeath, AWalkDeeperThanItsStackEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tolvak::write_u32(rdram, DEMO_RENDER_WALK_LIMIT, 100);
            build(DEMO_RENDER_DOOR_CLOSED + 1);
        },
        testing::ExitedWithCode(1), "Native visibility stack failed: native walk exceeded its bounded stack\n");
}

} // namespace
