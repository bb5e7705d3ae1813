// A frame between two of the game's own, end to end on lavapipe: the display-
// list side records three frames of an F3DEX2 list that draws a cube (matrix
// push, perspective projection, viewport, triangles) turned a little further
// each frame; frame matching and transform matching pair each with the one
// before as the render thread does with a target rate above the game's, and
// the render thread's frame renderer draws the frame at weight 0.5 between the
// last two into an interpolation target. The target is read back and compared
// with the cube's coverage computed here at the in-between pose (the two model
// matrices decomposed and blended with glm, every triangle projected and
// tested per pixel); only pixels within a pixel of an edge may differ. The
// frame is written as a PNG. The validation layer watches every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "jorvo_test/picture.hpp"

#include "fb_gpu_fixture.hpp"
#include "gbi_bench.hpp"
#include "gpu_fixture.hpp"
#include "state_rig.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU::testing {
namespace {

constexpr uint32_t Width = 160;
constexpr uint32_t Height = 120;
constexpr uint32_t ImageAddress = 0x10000;
constexpr uint32_t CubeVertexAddress = 0x20000;
constexpr uint32_t ViewportAddress = 0x20100;
constexpr uint32_t PerspectiveAddress = 0x20200;
constexpr uint32_t IdentityAddress = 0x20240;
constexpr uint32_t CubeMatrixAddress = 0x20280;
constexpr uint32_t FrameListAddress = 0x1000;
constexpr int16_t CubeHalf = 50;

// 16-bit colour: the fill behind the cube and the cube's primitive colour.
constexpr uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b) {
    return uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
}
constexpr uint16_t Background = rgba5551(3, 3, 6);
constexpr uint32_t CubeColor = 0xF0A040FFu;

using Matrix = std::array<std::array<float, 4>, 4>; // Row vectors, as the game stores them.

// The demo's cube pose: about x by 0.7 a, then about y by a, 140 units away.
Matrix cubeMatrix(float a) {
    const float b = 0.7f * a;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    return {{{ca, 0, -sa, 0}, {sb * sa, cb, sb * ca, 0}, {cb * sa, -sb, cb * ca, 0}, {0, 5, -140, 1}}};
}

// 60 degrees vertically, 4:3, near 10, far 1000.
constexpr Matrix Perspective = {
    {{1.29903811f, 0, 0, 0}, {0, 1.73205081f, 0, 0}, {0, 0, -1.02020202f, -1}, {0, 0, -20.2020202f, 0}}};
constexpr Matrix Identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Corner i has x, y, z set by bits 0, 1, 2.
glm::vec3 corner(uint32_t i) {
    return {(i & 1) ? CubeHalf : -CubeHalf, (i & 2) ? CubeHalf : -CubeHalf, (i & 4) ? CubeHalf : -CubeHalf};
}

constexpr std::array<std::array<uint32_t, 3>, 12> CubeTriangles = {{
    {0, 2, 6},
    {0, 6, 4},
    {1, 5, 7},
    {1, 7, 3},
    {0, 4, 5},
    {0, 5, 1},
    {2, 3, 7},
    {2, 7, 6},
    {0, 1, 3},
    {0, 3, 2},
    {4, 6, 7},
    {4, 7, 5},
}};

// A game matrix as glm's column-major matrix acting on column vectors: the
// same transform (the game's rows are glm's columns).
glm::mat4 toGlm(const Matrix& m) {
    glm::mat4 out;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            out[r][c] = m[size_t(r)][size_t(c)];
        }
    }
    return out;
}

// The pose between two rigid poses at t: rotations blended on the sphere,
// translations and scales linearly.
glm::mat4 blendedPose(const glm::mat4& a, const glm::mat4& b, float t) {
    glm::vec3 scaleA, scaleB, translationA, translationB, skewA, skewB;
    glm::quat rotationA, rotationB;
    glm::vec4 perspectiveA, perspectiveB;
    EXPECT_TRUE(glm::decompose(a, scaleA, rotationA, translationA, skewA, perspectiveA));
    EXPECT_TRUE(glm::decompose(b, scaleB, rotationB, translationB, skewB, perspectiveB));
    const glm::quat rotation = glm::slerp(rotationA, rotationB, t);
    return glm::translate(glm::mat4(1.0f), glm::mix(translationA, translationB, t)) * glm::mat4_cast(rotation) *
           glm::scale(glm::mat4(1.0f), glm::mix(scaleA, scaleB, t));
}

// Coverage of the cube with the model matrix around each pixel, sampled at
// 7 x 7 points from one pixel left of and above it to one pixel right of and
// below it: Outside when no sample is covered, Inside when all are, and an
// edge pixel (within a pixel of an edge, where the rasterisers' rules and the
// fixed-point vertices may differ) otherwise.
constexpr uint8_t Outside = 0;
constexpr uint8_t Inside = 49;
std::vector<uint8_t> cubeCoverage(const glm::mat4& model) {
    const glm::mat4 clip = toGlm(Perspective) * model;
    std::array<glm::vec2, 8> screen;
    for (uint32_t i = 0; i < 8; i++) {
        const glm::vec4 c = clip * glm::vec4(corner(i), 1.0f);
        // The viewport: half the image each way about its centre, y down.
        screen[i] = {(c.x / c.w) * (Width / 2.0f) + Width / 2.0f, -(c.y / c.w) * (Height / 2.0f) + Height / 2.0f};
    }
    const auto inside = [&](const glm::vec2& p) {
        for (const auto& t : CubeTriangles) {
            const glm::vec2 a = screen[t[0]], b = screen[t[1]], c = screen[t[2]];
            const auto edge = [](glm::vec2 u, glm::vec2 v, glm::vec2 q) {
                return (v.x - u.x) * (q.y - u.y) - (v.y - u.y) * (q.x - u.x);
            };
            const float e0 = edge(a, b, p), e1 = edge(b, c, p), e2 = edge(c, a, p);
            if (((e0 >= 0) && (e1 >= 0) && (e2 >= 0)) || ((e0 <= 0) && (e1 <= 0) && (e2 <= 0))) {
                return true;
            }
        }
        return false;
    };
    constexpr float Offsets[7] = {-0.95f, -0.5f, 0.05f, 0.5f, 0.95f, 1.5f, 1.95f};
    std::vector<uint8_t> coverage(Width * Height);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            uint8_t n = 0;
            for (const float dy : Offsets) {
                for (const float dx : Offsets) {
                    n += inside({float(x) + dx, float(y) + dy}) ? 1 : 0;
                }
            }
            coverage[y * Width + x] = n;
        }
    }
    return coverage;
}

// Pixels wholly inside or wholly outside in `a` that are the other way in `b`.
uint32_t interiorDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    uint32_t count = 0;
    for (size_t i = 0; i < a.size(); i++) {
        count += (((a[i] == Inside) && (b[i] == Outside)) || ((a[i] == Outside) && (b[i] == Inside))) ? 1 : 0;
    }
    return count;
}

class InterpolatedMesh : public StateRigTest {
protected:
    StateRig::Options options() const override {
        StateRig::Options o;
        o.renderSide = true;
        return o;
    }

    void SetUp() override {
        StateRigTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }

        rig->queue->ubershadersOnly = true;
        rig->gbi.reset(rig->state.get());
        writeScene();
    }

    // What does not change between frames: the cube's corners, the viewport
    // and the two fixed matrices.
    void writeScene() {
        for (uint32_t i = 0; i < 8; i++) {
            const glm::vec3 c = corner(i);
            rig->memory.vertex(CubeVertexAddress + 16 * i, int16_t(c.x), int16_t(c.y), int16_t(c.z), 0, 0, 0xFF, 0xFF,
                               0xFF, 0xFF);
        }
        // Quarter pixels: half the image each way about its centre.
        rig->memory.viewport(ViewportAddress, int16_t(Width * 2), int16_t(Height * 2), 511, int16_t(Width * 2),
                             int16_t(Height * 2), 511);
        float perspective[4][4], identity[4][4];
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                perspective[r][c] = Perspective[r][c];
                identity[r][c] = Identity[r][c];
            }
        }
        rig->memory.fixedMatrix(PerspectiveAddress, perspective);
        rig->memory.fixedMatrix(IdentityAddress, identity);
    }

    // One game frame with the cube turned by `angle`, through the full sync
    // that publishes its workload.
    void gameFrame(float angle) {
        const Matrix pose = cubeMatrix(angle);
        float m[4][4];
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                m[r][c] = pose[r][c];
            }
        }
        rig->memory.fixedMatrix(CubeMatrixAddress, m);

        const uint32_t fill = (uint32_t(Background) << 16) | Background;
        const Commands list = {
            {0xFF100000u | (Width - 1), ImageAddress},                         // colour image: RGBA, 16-bit
            {0xED000000u, ((Width * 4) << 12) | (Height * 4)},                 // scissor
            {0xEF300000u, 0},                                                  // fill cycle
            {0xF7000000u, fill},                                               // fill colour
            {0xF6000000u | (((Width - 1) * 4) << 12) | ((Height - 1) * 4), 0}, // the whole image
            {0xE7000000u, 0},                                                  // pipe sync
            {0xDC080008u, ViewportAddress},                                    // viewport
            {0xDA380007u, PerspectiveAddress},                                 // projection, load
            {0xDA380003u, IdentityAddress},                                    // modelview, load
            {0xEF000000u, 0},                                                  // one cycle, no depth
            {0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
             (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (3u << 15) | (7u << 12) | (3u << 9) | (3u << 6) |
                 (7u << 3) | 3u},             // colour and alpha = primitive
            {0xFA000000u, CubeColor},         // primitive colour
            {0xD7000000u, 0},                 // texture off
            {0xD9000000u, 0},                 // geometry mode: none (no culling)
            {0xDA380000u, CubeMatrixAddress}, // modelview, multiply, push
            {0x01008010u, CubeVertexAddress}, // eight vertices at 0
            {0x06000000u | (0u << 17) | (2u << 9) | (6u << 1), (0u << 17) | (6u << 9) | (4u << 1)}, // -x
            {0x06000000u | (1u << 17) | (5u << 9) | (7u << 1), (1u << 17) | (7u << 9) | (3u << 1)}, // +x
            {0x06000000u | (0u << 17) | (4u << 9) | (5u << 1), (0u << 17) | (5u << 9) | (1u << 1)}, // -y
            {0x06000000u | (2u << 17) | (3u << 9) | (7u << 1), (2u << 17) | (7u << 9) | (6u << 1)}, // +y
            {0x06000000u | (0u << 17) | (1u << 9) | (3u << 1), (0u << 17) | (3u << 9) | (2u << 1)}, // -z
            {0x06000000u | (4u << 17) | (6u << 9) | (7u << 1), (4u << 17) | (7u << 9) | (5u << 1)}, // +z
            {0xD8380002u, 64}, // pop the cube's matrix
            {0xE9000000u, 0},  // full sync
        };
        uint32_t at = FrameListAddress;
        for (const Command& c : list) {
            rig->memory.word(at, c.first);
            rig->memory.word(at + 4, c.second);
            at += 8;
        }
        rig->memory.word(at, endCommand(MicrocodeFamily::F3DEX2).first);
        rig->memory.word(at + 4, 0);
        rig->interpreter.processDisplayLists(FrameListAddress,
                                             reinterpret_cast<DisplayList*>(rig->memory.data() + FrameListAddress));
    }

    // The interpolation target's pixels (RGBA8).
    std::vector<uint8_t> readTarget(RenderTarget& target) {
        return xelu_test::readWholeTexture(device.get(), rig->workloadWorker.get(), target.texture.get(),
                                           RenderTarget::colorBufferFormat(false), Width, Height);
    }
};

TEST_F(InterpolatedMesh, TheRotatingCubeIsDrawnAtTheInBetweenAngle) {
    // Three game frames: the rigid body of the cube's matrix has seen two
    // matches when the frame between the last two is drawn, as in a running
    // game, so the blend decomposes both matrices.
    const std::array<float, 3> angles = {0.1f, 0.5f, 0.9f};
    for (const float angle : angles) {
        gameFrame(angle);
        // The render thread took the frame and finished it.
        rig->takePublished();
    }
    ASSERT_EQ(rig->queue->ring.writeSlot(), 3) << "every frame was published";
    for (uint32_t slot = 0; slot < 3; slot++) {
        const Workload& workload = rig->queue->workloads[slot];
        ASSERT_EQ(workload.fbPairCount, 1u);
        ASSERT_EQ(workload.drawData.worldTransforms.size(), 2u) << "the identity and the cube's matrix";
    }

    // The render thread's game frames, each matched against the one before as
    // with a target rate above the game's (the first against the empty frame
    // the render thread starts with).
    std::array<GameFrame, 4> frames;
    WorkloadQueue::FrameRequest request;
    for (uint32_t slot = 0; slot < 3; slot++) {
        frames[slot + 1].set(*rig->queue, &slot, 1);
        frames[slot + 1].match(rig->workloadWorker.get(), *rig->queue, frames[slot], rig->matchUploader.get(),
                               request.matchUploaded, request.tilesUploaded, request.lookAtUploaded);
    }
    GameFrame& current = frames[3];
    const GameFrame& previous = frames[2];
    const GameFrameMap::WorkloadMap& map = current.frameMap.workloadMaps.at(2);
    ASSERT_TRUE(map.mapped);
    EXPECT_EQ(map.prevWorkloadId, 1u);
    ASSERT_EQ(map.transforms.size(), 2u);
    ASSERT_TRUE(map.transforms[1].mapped) << "the cube's matrix continues the previous frame's";
    EXPECT_EQ(map.transforms[1].prevIndex, 1u);

    // The frame halfway between the last two, drawn into an interpolation
    // target that stands in for the pair's colour image.
    WorkloadQueue::WorkloadConfiguration configuration;
    configuration.targetRate = 120;
    RenderTarget interpolationTarget(ImageAddress, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);
    request.current = &current;
    request.previous = &previous;
    request.configuration = &configuration;
    request.debuggerRenderer = &rig->queue->workloads[2].debuggerRenderer;
    request.debuggerCamera = &rig->queue->workloads[2].debuggerCamera;
    request.weight = 0.5f;
    request.previousWeight = 0.5f;
    request.interpolationKey = RenderTargetKey(ImageAddress, Width, 2, Framebuffer::Type::Color);
    request.interpolationPairIndex = 0;
    request.interpolationTarget = &interpolationTarget;
    request.interpolationNumber = 1;
    rig->queue->threadRenderFrame(request);
    ASSERT_EQ(interpolationTarget.width, Width);
    ASSERT_EQ(interpolationTarget.height, Height);
    const std::vector<uint8_t> pixels = readTarget(interpolationTarget);

    // The references: the two game poses and the one between them.
    const glm::mat4 pose0 = toGlm(cubeMatrix(angles[1]));
    const glm::mat4 pose1 = toGlm(cubeMatrix(angles[2]));
    const std::vector<uint8_t> expected = cubeCoverage(blendedPose(pose0, pose1, 0.5f));
    // The poses are told apart by many pixels away from the edges, and so is
    // the pose a quarter of the way nearer either game frame.
    EXPECT_GT(interiorDifferences(expected, cubeCoverage(pose0)), 200u);
    EXPECT_GT(interiorDifferences(expected, cubeCoverage(pose1)), 200u);
    EXPECT_GT(interiorDifferences(expected, cubeCoverage(blendedPose(pose0, pose1, 0.25f))), 20u);
    EXPECT_GT(interiorDifferences(expected, cubeCoverage(blendedPose(pose0, pose1, 0.75f))), 20u);

    // A pixel is the cube's when it is nearer the cube's colour than the
    // fill's; a pixel more than a pixel inside or outside the cube's edges at
    // the in-between pose must be so drawn. Wrong pixels are marked in the PNG (red: drawn but
    // outside, green: inside but not drawn).
    const auto widen = [](uint32_t v) { return uint8_t((v << 3) | (v >> 2)); };
    const uint8_t cube[3] = {uint8_t(CubeColor >> 24), uint8_t(CubeColor >> 16), uint8_t(CubeColor >> 8)};
    const uint8_t fill[3] = {widen((Background >> 11) & 31), widen((Background >> 6) & 31),
                             widen((Background >> 1) & 31)};
    std::vector<uint8_t> png(Width * Height * 4);
    uint32_t mismatches = 0;
    uint32_t cubePixels = 0;
    uint32_t neither = 0;
    std::string first;
    for (uint32_t i = 0; i < Width * Height; i++) {
        const uint8_t* p = &pixels[i * 4];
        int32_t toCube = 0, toFill = 0;
        for (int c = 0; c < 3; c++) {
            toCube += std::abs(int32_t(p[c]) - int32_t(cube[c]));
            toFill += std::abs(int32_t(p[c]) - int32_t(fill[c]));
        }
        neither += (std::min(toCube, toFill) > 24) ? 1 : 0;
        const bool isCube = toCube < toFill;
        cubePixels += isCube ? 1 : 0;
        const bool wrong = (isCube && (expected[i] == Outside)) || (!isCube && (expected[i] == Inside));
        if (wrong && (mismatches++ == 0)) {
            first = "first at (" + std::to_string(i % Width) + ", " + std::to_string(i / Width) + ")";
        }
        uint8_t* out = &png[i * 4];
        std::memcpy(out, p, 3);
        if (wrong) {
            out[0] = isCube ? 255 : 0;
            out[1] = isCube ? 0 : 255;
            out[2] = 0;
        }
        out[3] = 255;
    }

    const std::filesystem::path outputDir = std::filesystem::current_path() / "xelu_interpolated_mesh";
    std::filesystem::create_directories(outputDir);
    jorvo_test::write_png(outputDir / "cube_halfway.png", {Width, Height, 4, png});

    EXPECT_EQ(neither, 0u) << "pixels of neither colour";
    EXPECT_GT(cubePixels, 1000u);
    EXPECT_EQ(mismatches, 0u) << first << "; the frame is in " << outputDir;
}

} // namespace
} // namespace XELU::testing
