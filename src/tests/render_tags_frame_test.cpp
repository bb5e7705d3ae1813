// The demo cartridge's frames with render tags, as the renderer reads them:
// the scene's writers run in the demo's translated module (the level
// module) with the real tag hooks, the task closed and captured as the
// frame routine does; the same frame written by the cartridge's own code in
// unicorn is the untagged one. On lavapipe with the validation layer, the
// display-list side interprets both: the draw calls and their vertices are
// the same, whole, and the tagged frame's transforms carry the identities
// its command blocks name. Three tagged frames are matched as the render
// thread matches them and the frame halfway between the last two is drawn:
// it is the scene's CPU reference with the cube at the half step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/render.h"
#include "demo/scene.h"
#include "demo/ui.h"
#include "demo_routines.h"
#include "demo_scene_guest.hpp"
#include "fb_gpu_fixture.hpp"
#include "jorvo_test/picture.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"
#include "scene_reference.hpp"
#include "state_rig.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace XELU::testing {
namespace {

constexpr int Width = int(DEMO_SCENE_WIDTH);
constexpr int Height = int(DEMO_SCENE_HEIGHT);
// The frame's task record, in the level module's scratch memory.
constexpr uint32_t TaskRecord = jorvo::test::LevelModule::scratch;
// The arenas come from a guest heap from here; the rig's memory holds them.
constexpr uint32_t HeapStart = 0x81000000u;
constexpr uint32_t RigMemory = 0x1400000u;
// The reference's comparison (demo_scene_gpu_test): a channel within two
// steps of its 5-bit value, at most half a percent of the pixels off.
constexpr double ChannelSteps = 2.0;
constexpr double OutlierShare = 0.005;

uint32_t imageOf(uint32_t frame) { return (frame & 1) ? DEMO_SCENE_COLOR_IMAGE_1 : DEMO_SCENE_COLOR_IMAGE_0; }

class TaggedFrames : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.memorySize = RigMemory;
        o.renderSide = true;
        return o;
    }

    void SetUp() override {
        StateRigTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        rig->queue->ubershadersOnly = true;
        guest = std::make_unique<DemoSceneGuest>(DEMO_ELF_PATH);
        ASSERT_EQ(guest->error(), "");
        // The game starts: a fresh heap and fresh tags, the scene prepared.
        level = &jorvo::test::LevelModule::fresh();
        tolvak::init_heap(level->rdram(), HeapStart);
        tolvak_context ctx{};
        jorvo_init_render_tags(level->rdram(), &ctx);
        XELU::resetModernRenderTasks();
        level->run(DEMO_ROUTINE_SCENE_PREPARE);
    }

    uint32_t list() const { return guest->listAddress() | 0x80000000u; }

    // Frame `frame` built by the translated writers between the frame
    // routine's hooks; the task's list (the tags' prologue) afterwards.
    uint32_t buildTagged(uint32_t frame) {
        std::uint8_t* rdram = level->rdram();
        tolvak::write_u16(rdram, DEMO_RENDER_ARENA_INDEX, uint16_t(frame & 1));
        tolvak::write_u32(rdram, TaskRecord + 0x30, 0);
        tolvak_context ctx{};
        ctx.r20 = tolvak::sign_extend(TaskRecord);
        jorvo_begin_render_tags(rdram, &ctx);
        const tolvak_context done = level->run(DEMO_ROUTINE_SCENE_BUILD, {list(), frame, imageOf(frame)});
        listEnd = uint32_t(done.r2);
        tolvak::write_u32(rdram, TaskRecord + 0x30, list());
        tolvak::write_u32(rdram, TaskRecord + 0x34, listEnd - list());
        ctx.r17 = tolvak::sign_extend(TaskRecord);
        jorvo_finish_render_tags(rdram, &ctx);
        jorvo_capture_render_task(rdram, &ctx);
        return tolvak::read_u32(rdram, TaskRecord + 0x30);
    }

    // The level module's guest memory in the rig: RDRAM and the arenas.
    void copyTagged() {
        std::memcpy(rig->memory.data(), level->rdram(), tolvak::rdram_size);
        const uint32_t heap = HeapStart & 0x1FFFFFFFu;
        std::memcpy(rig->memory.data() + heap, level->rdram() + heap, RigMemory - heap);
    }

    // The task's list through the display-list side, as the Gfx thread runs
    // it with the task's captured state.
    void runTagged(uint32_t frame, uint64_t sequence) {
        const uint32_t prologue = buildTagged(frame);
        copyTagged();
        ASSERT_TRUE(XELU::submitModernRenderTask(sequence, prologue));
        ASSERT_TRUE(XELU::beginModernRenderTask(sequence, prologue));
        rig->runTask(prologue & 0x1FFFFFFFu);
        XELU::endModernRenderTask();
    }

    void runUntagged(uint32_t frame) {
        const uint32_t physical = guest->buildFrame(frame, imageOf(frame));
        ASSERT_NE(physical, 0u) << guest->error();
        guest->copyProgramMemory(rig->memory);
        rig->runTask(physical);
    }

    // A task in which the game draws nothing.
    void emptyTask() {
        tolvak_context ctx{};
        ctx.r20 = tolvak::sign_extend(TaskRecord);
        jorvo_begin_render_tags(level->rdram(), &ctx);
        ctx.r17 = tolvak::sign_extend(TaskRecord);
        jorvo_finish_render_tags(level->rdram(), &ctx);
    }

    std::unique_ptr<DemoSceneGuest> guest;
    jorvo::test::LevelModule* level = nullptr;
    uint32_t listEnd = 0;
};

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", double(v));
    return text;
}

std::string vertex(const DrawData& d, uint32_t v) {
    const interop::float4x4& world = d.worldTransforms[d.vertexWorldIndices[v]];
    const interop::float4x4& viewProj = d.viewProjTransforms[d.vertexViewProjIndices[v]];
    const float p4[4] = {d.vertexPositions[3 * v], d.vertexPositions[3 * v + 1], d.vertexPositions[3 * v + 2], 1.0f};
    float worldPos[4] = {}, clip[4] = {};
    for (int col = 0; col < 4; col++) {
        for (int row = 0; row < 4; row++) {
            worldPos[col] += p4[row] * world[size_t(row)][size_t(col)];
        }
    }
    for (int col = 0; col < 4; col++) {
        for (int row = 0; row < 4; row++) {
            clip[col] += worldPos[row] * viewProj[size_t(row)][size_t(col)];
        }
    }
    char colour[16];
    std::snprintf(colour, sizeof colour, " c=%02X%02X%02X%02X", d.vertexNormalColors[4 * v],
                  d.vertexNormalColors[4 * v + 1], d.vertexNormalColors[4 * v + 2], d.vertexNormalColors[4 * v + 3]);
    return number(clip[0]) + "," + number(clip[1]) + "," + number(clip[2]) + "," + number(clip[3]) +
           " st=" + number(d.vertexTexcoords[2 * v]) + "," + number(d.vertexTexcoords[2 * v + 1]) + colour;
}

// Everything a workload draws, one line per triangle (and per rectangle):
// the draw's modes, then each vertex's position through its world and
// view-projection transforms, its texture coordinate and its colour or
// normal. How the draws are cut into calls and where the transforms are
// kept are left out: only what is drawn.
std::vector<std::string> drawn(const Workload& w) {
    const DrawData& d = w.drawData;
    std::vector<std::string> out;
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        for (const Projection& projection : w.fbPairs[p].projections) {
            for (uint32_t g = 0; g < projection.gameCallCount; g++) {
                const GameCall& call = projection.gameCalls[g];
                const DrawCall& c = call.drawCall;
                char head[200];
                std::snprintf(head, sizeof head,
                              "type=%u combine=%08X:%08X othermode=%08X:%08X geometry=%08X texture=%u rect=%d,%d,%d,%d",
                              unsigned(projection.type), c.combine.L, c.combine.H, c.otherModeL, c.otherModeH,
                              c.geometryMode, c.textureEnabled, c.rect.ulx, c.rect.uly, c.rect.lrx, c.rect.lry);
                const bool indexed = projection.type == Projection::Type::Perspective ||
                                     projection.type == Projection::Type::Orthographic;
                if (!indexed) {
                    out.push_back(head);
                    continue;
                }
                for (uint32_t t = 0; t < c.triangleCount; t++) {
                    std::string line = head;
                    for (uint32_t k = 0; k < 3; k++) {
                        line += " | " + vertex(d, d.faceIndices[call.faceIndicesStart + 3 * t + k]);
                    }
                    out.push_back(line);
                }
            }
        }
    }
    return out;
}

// The transform-group identities of the perspective draws' vertices, in draw
// order, each run of one identity once.
std::vector<uint32_t> drawnIdentities(const Workload& w) {
    const DrawData& d = w.drawData;
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        for (const Projection& projection : w.fbPairs[p].projections) {
            if (projection.type != Projection::Type::Perspective) {
                continue;
            }
            for (uint32_t g = 0; g < projection.gameCallCount; g++) {
                const GameCall& call = projection.gameCalls[g];
                for (uint32_t k = 0; k < 3 * call.drawCall.triangleCount; k++) {
                    const uint32_t v = d.faceIndices[call.faceIndicesStart + k];
                    const uint32_t id = d.transformGroups[d.worldTransformGroupIndices[d.vertexWorldIndices[v]]].id;
                    if (out.empty() || out.back() != id) {
                        out.push_back(id);
                    }
                }
            }
        }
    }
    return out;
}

// The identity a command of the list calls its block with; 0 when it is no
// call of a tag block.
uint32_t blockIdentity(const std::uint8_t* rdram, uint32_t command) {
    if (tolvak::read_u32(rdram, command) != 0xDE000000u) {
        return 0;
    }
    const uint32_t block = tolvak::read_u32(rdram, command + 4);
    if (tolvak::read_u32(rdram, block) != 0xE0584C55u || tolvak::read_u32(rdram, block + 8) != 0x6400000Cu) {
        return 0;
    }
    return tolvak::read_u32(rdram, block + 12);
}

// The identities the tagged list's blocks give, in list order.
std::vector<uint32_t> listIdentities(const std::uint8_t* rdram, uint32_t list, uint32_t end) {
    std::vector<uint32_t> out;
    for (uint32_t at = list; at < end; at += 8) {
        if (const uint32_t id = blockIdentity(rdram, at); id != 0) {
            out.push_back(id);
        }
    }
    return out;
}

TEST_F(TaggedFrames, TaggedAndUntaggedFramesDrawTheSameAndTheTaggedCarriesItsIdentities) {
    // Each list starts from the state the one before left (the clears record
    // it): the untagged frame before and after the tagged one.
    constexpr uint32_t Frame = 40;
    runUntagged(Frame);
    rig->takePublished();
    runTagged(Frame, 1);
    rig->takePublished();
    const Workload& tagged = rig->lastPublished();
    const std::vector<std::string> seen = drawn(tagged);
    runUntagged(Frame);
    rig->takePublished();
    const Workload& plain = rig->lastPublished();
    const std::vector<std::string> expected = drawn(plain);
    EXPECT_EQ(plain.taskRenderState.captured, false);
    for (const uint32_t id : drawnIdentities(plain)) {
        EXPECT_EQ(id, TransformGroup::AutomaticId);
    }

    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i], expected[i]) << "draw " << i;
    }
    // The floor's 2 triangles, the cube's and the box's 12, the billboard's
    // 2, the quads' 4 and the sprite's rectangle.
    EXPECT_EQ(expected.size(), 2u + 2u + 12u + 12u + 2u + 4u + 1u)
        << "the clears, the floor, the cube, the box, the billboard, the quads and the sprite";

    // The workload carries the captured state: the world owner's float copy
    // as the lighting anchor.
    EXPECT_TRUE(tagged.taskRenderState.captured);
    EXPECT_NE(tagged.taskRenderState.anchorMatrixAddress, 0u);

    // The perspective calls in order: the floor (its static draw's group),
    // the cube, the box and the billboard, each in its block's group.
    const std::vector<uint32_t> blocks = listIdentities(level->rdram(), list(), listEnd);
    // The world load, the floor's static draw, the cube, the box, the
    // sprite and the panels' scope.
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0] >> 31, 0u) << "the world load";
    EXPECT_EQ(blocks[1] >> 31, 0u) << "the floor";
    for (size_t i = 2; i < 6; i++) {
        EXPECT_EQ(blocks[i] >> 31, 1u) << i;
    }
    EXPECT_EQ(drawnIdentities(tagged), std::vector<uint32_t>(blocks.begin() + 1, blocks.begin() + 5));
}

TEST_F(TaggedFrames, TheWritersKeepTheirIdentitiesUntilTheirOwnersAreRecycled) {
    const std::uint8_t* rdram = level->rdram();
    const auto identities = [&] { return listIdentities(rdram, list(), listEnd); };
    // Two frames: the same transforms, the same identities.
    buildTagged(40);
    const std::vector<uint32_t> first = identities();
    ASSERT_EQ(first.size(), 6u);
    buildTagged(41);
    EXPECT_EQ(identities(), first);
    // The object's block freed (and taken again): the box starts over; the
    // sprite's instance taken from the free list: the billboard starts over.
    level->run(0x80084048u, {DEMO_RENDER_OBJECT});
    level->run(0x800168D4u, {DEMO_RENDER_FREE_LIST});
    buildTagged(42);
    const std::vector<uint32_t> after = identities();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0], first[0]) << "the world load";
    EXPECT_EQ(after[1], first[1]) << "the floor";
    EXPECT_EQ(after[2], first[2]) << "the cube";
    EXPECT_GT(after[3] & 0x7FFFFFFFu, first[5] & 0x7FFFFFFFu) << "the box: a new identity";
    EXPECT_GT(after[4], after[3]) << "the billboard: a new identity";
    EXPECT_EQ(after[5], first[5]) << "the panels' scope";
    // A task in between that draws none of them: every one starts over.
    emptyTask();
    buildTagged(43);
    const std::vector<uint32_t> renewed = identities();
    ASSERT_EQ(renewed.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_GT(renewed[i] & 0x7FFFFFFFu, after[4] & 0x7FFFFFFFu) << i;
    }
}

TEST_F(TaggedFrames, TheFrameHalfwayBetweenTwoTaggedFramesIsTheReferenceAtTheHalfStep) {
    // Three game frames, so that the cube's rigid body has seen two matches
    // when the frame between the last two is drawn.
    constexpr uint32_t First = 40;
    for (uint32_t frame = First; frame < First + 3; frame++) {
        runTagged(frame, frame);
        rig->takePublished();
    }
    std::array<GameFrame, 4> frames;
    WorkloadQueue::FrameRequest request;
    const int32_t last = rig->queue->ring.previousWriteSlot();
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t slot = uint32_t((last + 4 - 2 + int32_t(i)) % 4);
        frames[i + 1].set(*rig->queue, &slot, 1);
        frames[i + 1].match(rig->workloadWorker.get(), *rig->queue, frames[i], rig->matchUploader.get(),
                            request.matchUploaded, request.tilesUploaded, request.lookAtUploaded);
    }

    const uint32_t image = tolvak::physical_address(imageOf(First + 2));
    WorkloadQueue::WorkloadConfiguration configuration;
    configuration.targetRate = 120;
    RenderTarget target(image, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);
    const uint32_t lastSlot = uint32_t(last);
    request.current = &frames[3];
    request.previous = &frames[2];
    request.configuration = &configuration;
    request.debuggerRenderer = &rig->queue->workloads[lastSlot].debuggerRenderer;
    request.debuggerCamera = &rig->queue->workloads[lastSlot].debuggerCamera;
    request.weight = 0.5f;
    request.previousWeight = 0.5f;
    request.interpolationKey = RenderTargetKey(image, uint32_t(Width), 2, Framebuffer::Type::Color);
    request.interpolationPairIndex = 0;
    request.interpolationTarget = &target;
    request.interpolationNumber = 1;
    rig->queue->threadRenderFrame(request);
    ASSERT_EQ(target.width, uint32_t(Width));
    ASSERT_EQ(target.height, uint32_t(Height));
    const std::vector<uint8_t> pixels =
        xelu_test::readWholeTexture(device.get(), rig->workloadWorker.get(), target.texture.get(),
                                    RenderTarget::colorBufferFormat(false), uint32_t(Width), uint32_t(Height));

    // The reference with the cube halfway between the two frames' turns; the
    // turns themselves must not match.
    const float half = (float(First + 1) + 0.5f) * DEMO_SCENE_ANGLE_STEP;
    const auto compare = [&](float angle, std::vector<uint8_t>* seen) {
        const jorvo::test::SceneImage reference = jorvo::test::render_scene(angle, 1);
        jorvo::test::PictureComparison comparison(Width, Height, ChannelSteps);
        for (int y = 0; y < Height; y++) {
            for (int x = 0; x < Width; x++) {
                const uint8_t* p = &pixels[size_t(y * Width + x) * 4];
                if (seen != nullptr) {
                    std::memcpy(&(*seen)[size_t(y * Width + x) * 3], p, 3);
                }
                if (reference.edge(x, y)) {
                    comparison.skip(x, y);
                    continue;
                }
                double off = 0.0;
                for (int c = 0; c < 3; c++) {
                    off = std::max(off, std::fabs(double(p[c]) / 255.0 * 31.0 - double(reference.at(x, y)[c]) * 31.0));
                }
                comparison.compare(x, y, {p[0], p[1], p[2]}, off);
            }
        }
        return comparison;
    };
    std::vector<uint8_t> seen(size_t(Width * Height * 3));
    const jorvo::test::PictureComparison halfway = compare(half, &seen);
    const std::filesystem::path folder = std::filesystem::current_path() / "render_tags_frame";
    std::filesystem::create_directories(folder);
    jorvo_test::write_png(folder / "halfway.png", {Width, Height, 3, seen});
    jorvo_test::write_png(folder / "halfway_difference.png", {Width, Height, 3, halfway.difference});
    std::printf("halfway: %s\n", halfway.summary().c_str());
    EXPECT_GT(halfway.compared, size_t(Width * Height * 9 / 10));
    EXPECT_LE(double(halfway.outliers), OutlierShare * double(halfway.compared))
        << halfway.summary() << "; see " << folder;
    // The cube moves by about a pixel from one game frame to the next, so
    // the comparison above, which leaves out the pixels near edges, cannot
    // tell the halfway pose from either game frame's. Over every pixel, the
    // picture is nearer the halfway reference than either game frame's.
    const auto distance = [&](float angle) {
        const jorvo::test::SceneImage reference = jorvo::test::render_scene(angle, 1);
        double sum = 0.0;
        for (int y = 0; y < Height; y++) {
            for (int x = 0; x < Width; x++) {
                const uint8_t* p = &pixels[size_t(y * Width + x) * 4];
                for (int c = 0; c < 3; c++) {
                    sum += std::fabs(double(p[c]) / 255.0 - double(reference.at(x, y)[c]));
                }
            }
        }
        return sum;
    };
    const double toHalf = distance(half);
    const double toFirst = distance(jorvo::test::scene_angle(First + 1));
    const double toSecond = distance(jorvo::test::scene_angle(First + 2));
    std::printf("distances: halfway %.2f, frame %u %.2f, frame %u %.2f\n", toHalf, First + 1, toFirst, First + 2,
                toSecond);
    EXPECT_LT(toHalf, toFirst);
    EXPECT_LT(toHalf, toSecond);
}

// The level's UI walk wrapped by its hooks, as the display-list side reads
// it: each of the UI's rectangles carries the aspect and the alignment the
// pass gave its node (the HUD ratio is the default, Original: no margins),
// and the scene's own rectangles before the pass none.
TEST_F(TaggedFrames, TheUiPassGivesEachRectangleTheAspectAndAlignmentOfItsNode) {
    level->run(DEMO_ROUTINE_START);
    runTagged(40, 1);
    struct Seen {
        uint32_t aspect;
        uint32_t left;
        uint32_t right;
    };
    // By the upper left in pixels as the console would draw it: the
    // alignment's offsets and origins applied.
    std::map<std::pair<int32_t, int32_t>, Seen> rectangles;
    const Workload& w = rig->lastPublished();
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        for (const Projection& projection : w.fbPairs[p].projections) {
            if (projection.type != Projection::Type::Rectangle) {
                continue;
            }
            for (uint32_t g = 0; g < projection.gameCallCount; g++) {
                const DrawCall& c = projection.gameCalls[g].drawCall;
                rectangles[{c.rect.ulx / 4, c.rect.uly / 4}] = {c.rectAspect, c.rectLeftOrigin, c.rectRightOrigin};
            }
        }
    }
    constexpr uint32_t Left = 0, Right = 0x400, None = 0x800;
    const struct {
        const char* label;
        int32_t x, y;
        Seen want;
    } rows[] = {
        {"the scene's sprite", int32_t(DEMO_SCENE_SPRITE_X0), int32_t(DEMO_SCENE_SPRITE_Y0), {0, None, None}},
        {"the full-width band", 0, 228, {1, None, None}},
        {"top left", 40, 12, {2, Left, Left}},
        {"top right", 252, 12, {2, Right, Right}},
        {"bottom left", 40, 216, {2, Left, Left}},
        {"bottom right", 252, 216, {2, Right, Right}},
        {"in no slot, at the centre", 146, 12, {2, None, None}},
        {"the icon", 152, 210, {2, None, None}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto found = rectangles.find({row.x, row.y});
        ASSERT_NE(found, rectangles.end());
        EXPECT_EQ(found->second.aspect, row.want.aspect);
        EXPECT_EQ(found->second.left, row.want.left);
        EXPECT_EQ(found->second.right, row.want.right);
    }
}

} // namespace
} // namespace XELU::testing
