// Rigid bodies: the cut rules of each update and the blend of two matched
// matrices, checked against glm's decomposition and spherical blend.
#include <gtest/gtest.h>

#include <glm/gtx/matrix_decompose.hpp>

#include "matching_fixture.hpp"

namespace XELU {
namespace {

using testing::expectNear;
using testing::fromGlm;
using testing::translation;
using testing::trs;

// Decomposition is enabled on a fresh body, but neither decomposition is valid yet, so lerp has
// nothing to blend and must hand back the current matrix. The check is exact: a blend at 0.5 would
// have put x at 3, halfway from 1 to 5.
TEST(RigidBody, DefaultBodyHasNoDecompositionAndShowsTheCurrentMatrix) {
    const RigidBody body;
    EXPECT_TRUE(body.decompositionEnabled);
    EXPECT_FALSE(body.decompositions[0].valid);
    EXPECT_FALSE(body.decompositions[1].valid);
    const float4x4 prev = translation(1.0f, 2.0f, 3.0f);
    const float4x4 cur = fromGlm(trs({5.0f, 0.0f, 0.0f}, glm::angleAxis(0.5f, glm::vec3(0, 1, 0)), glm::vec3(2.0f)));
    EXPECT_EQ(body.lerp(0.5f, prev, cur, true), cur);
}

TEST(RigidBody, TranslationCutRules) {
    // A case gives the velocity kept from the last update and the new step. In mode 2 the two are
    // compared: from 10 to 20 still interpolates, while from 1 to 20 is a cut, and so is turning
    // back from 10 to -1. Very short steps are judged more mildly, as the two right angle turns
    // show.
    const struct {
        const char* label;
        uint8_t mode;
        float4 previousVelocity;
        float4 step;
        bool interpolated;
    } cases[] = {
        {"off", 0, {1, 0, 0, 0}, {1, 0, 0, 0}, false},
        {"always, even a jump", 1, {0, 0, 0, 0}, {1000, 0, 0, 0}, true},
        {"unknown mode acts as off", 3, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
        {"standing still", 2, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
        {"first step from rest is a cut", 2, {0, 0, 0, 0}, {1e-5f, 0, 0, 0}, false},
        {"short step along the motion", 2, {1, 0, 0, 0}, {1.2f, 0, 0, 0}, true},
        {"long step, twice the last", 2, {10, 0, 0, 0}, {20, 0, 0, 0}, true},
        {"long step, twenty times the last", 2, {1, 0, 0, 0}, {20, 0, 0, 0}, false},
        {"reversal", 2, {10, 0, 0, 0}, {-1, 0, 0, 0}, false},
        {"right angle turn, short", 2, {0, 10, 0, 0}, {1e-6f, 0, 0, 0}, true},
        {"right angle turn", 2, {0, 10, 0, 0}, {1, 0, 0, 0}, false},
        {"w does not count in the length", 2, {1, 0, 0, 0}, {1, 0, 0, 100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RigidBody body;
        body.linearVelocity = c.previousVelocity;
        const float4x4 prev = float4x4::identity();
        float4x4 cur = prev;
        // Row 3 holds the translation, so adding the step there makes the difference of the two
        // matrices exactly the step. In the last case the row becomes (1, 0, 0, 101).
        cur[3] = cur[3] + c.step;
        body.updateLinear(prev, cur, c.mode);
        EXPECT_EQ(body.linearInterpolation, c.interpolated);
        // Mode 2 stores the step as the velocity for the next update. The other modes must leave
        // zero, even in the first case, where the body started with a velocity of 1.
        EXPECT_EQ(body.linearVelocity, (c.mode == 2) ? c.step : float4{});
    }
}

TEST(RigidBody, RotationScaleSkewAndPerspectiveModes) {
    // A scale or skew mode of 2 follows the rotation's motion test, so it passes with rotation
    // mode 2 and fails with rotation mode 1 or 0. A mode of 1 switches its own part on whatever
    // the rotation does, as in the case 0, 1, 2, where scale alone interpolates.
    const struct {
        uint8_t rotation, scale, skew;
        bool angular, scaled, skewed;
    } cases[] = {
        {2, 2, 2, true, true, true},   {1, 2, 2, true, false, false}, {1, 1, 1, true, true, true},
        {0, 1, 2, false, true, false}, {2, 0, 1, true, false, true},  {7, 1, 0, false, true, false},
    };
    // Both matrices are the same identity, so no motion can cause a cut and the modes alone decide
    // the result.
    const float4x4 m = float4x4::identity();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.rotation) << int(c.scale) << int(c.skew));
        RigidBody body;
        body.updateAngular(m, m, c.rotation, c.scale, c.skew);
        EXPECT_EQ(body.angularInterpolation, c.angular);
        EXPECT_EQ(body.scaleInterpolation, c.scaled);
        EXPECT_EQ(body.skewInterpolation, c.skewed);
    }
    for (uint8_t mode : {0, 1, 2}) {
        RigidBody body;
        body.updatePerspective(m, m, mode);
        // Perspective has no motion test to fall back on: mode 2 stays off even for two equal
        // matrices.
        EXPECT_EQ(body.perspectiveInterpolation, mode == 1) << int(mode);
    }
}

// Matching's sequence for a matched world transform: the body of the
// previous frame, updated with both matrices.
RigidBody matchedBody(const float4x4& prev, const float4x4& cur, uint8_t mode, bool decompose) {
    RigidBody body;
    // The order of the two decomposition calls matters. The previous matrix goes in first and the
    // current one last, so that weight 0 of the blend gives prev and weight 1 gives cur.
    body.updateDecomposition(prev, decompose);
    body.updateLinear(prev, cur, mode);
    body.updateAngular(prev, cur, mode, mode, mode);
    body.updatePerspective(prev, cur, mode);
    body.updateDecomposition(cur, decompose);
    return body;
}

TEST(RigidBody, DecomposedBlendAgreesWithGlm) {
    // The turns stay below half a circle, so there is one short way round for both blends to take.
    // The wide turn runs from 0.2 to 2.8 radians and passes 1.5 at weight 0.5.
    const struct {
        const char* label;
        glm::vec3 t0, t1, s0, s1;
        glm::quat q0, q1;
    } cases[] = {
        {"small turn",
         {0, 0, 0},
         {4, 2, -6},
         glm::vec3(1),
         glm::vec3(1),
         glm::angleAxis(0.1f, glm::vec3(0, 1, 0)),
         glm::angleAxis(0.6f, glm::vec3(0, 1, 0))},
        {"wide turn about a slanted axis",
         {1, -2, 3},
         {-5, 0, 9},
         {1, 2, 0.5f},
         {2, 2, 1},
         glm::angleAxis(0.2f, glm::normalize(glm::vec3(1, 2, 0.5f))),
         glm::angleAxis(2.8f, glm::normalize(glm::vec3(1, 2, 0.5f)))},
        {"two axes",
         {10, 10, 10},
         {12, 8, 10},
         glm::vec3(3),
         glm::vec3(1.5f),
         glm::angleAxis(1.0f, glm::vec3(1, 0, 0)),
         glm::angleAxis(-1.2f, glm::vec3(0, 0, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const glm::mat4 g0 = trs(c.t0, c.q0, c.s0);
        const glm::mat4 g1 = trs(c.t1, c.q1, c.s1);
        const RigidBody body = matchedBody(fromGlm(g0), fromGlm(g1), 1, true);

        glm::vec3 s[2], t[2], skew[2];
        glm::quat q[2];
        glm::vec4 p[2];
        // glm returns scale, rotation, translation, skew and perspective in that order. The
        // expected matrix is built from these parts instead of the case's inputs, and skew and
        // perspective are left out because trs builds neither.
        ASSERT_TRUE(glm::decompose(g0, s[0], q[0], t[0], skew[0], p[0]));
        ASSERT_TRUE(glm::decompose(g1, s[1], q[1], t[1], skew[1], p[1]));
        for (float weight : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(weight);
            const glm::mat4 expected =
                trs(glm::mix(t[0], t[1], weight), glm::slerp(q[0], q[1], weight), glm::mix(s[0], s[1], weight));
            expectNear(body.lerp(weight, fromGlm(g0), fromGlm(g1), true), fromGlm(expected), 2e-4f);
        }
    }
}

TEST(RigidBody, DecomposedBlendRebuildsFromTheDecompositionsNotTheArguments) {
    const float4x4 prev = fromGlm(trs({1, 2, 3}, glm::angleAxis(0.4f, glm::vec3(0, 0, 1)), glm::vec3(2)));
    const float4x4 cur = fromGlm(trs({3, 2, 1}, glm::angleAxis(0.9f, glm::vec3(0, 0, 1)), glm::vec3(2)));
    const RigidBody body = matchedBody(prev, cur, 1, true);
    // The zero matrices passed to lerp below carry no usable transform, so a correct result can
    // come only from the decompositions stored here.
    const float4x4 zero{};
    expectNear(body.lerp(0.0f, zero, zero, true), prev, 1e-5f);
    expectNear(body.lerp(1.0f, zero, zero, true), cur, 1e-5f);
}

TEST(RigidBody, ComponentBlendWithoutDecomposition) {
    // A quarter turn about z blended with no turn. Halfway, the first basis row has the entries
    // 0.5 and 0.5, a length of about 0.71 where a true rotation would keep 1.
    const float4x4 prev = fromGlm(trs({0, 0, 0}, glm::angleAxis(1.5707964f, glm::vec3(0, 0, 1)), glm::vec3(1)));
    const float4x4 cur = translation(4.0f, 0.0f, 0.0f);
    const RigidBody body = matchedBody(prev, cur, 1, false);
    EXPECT_FALSE(body.decompositionEnabled);
    // Element by element: the basis is not kept orthonormal.
    const float4x4 expected = fromGlm((testing::toGlm(prev) + testing::toGlm(cur)) * 0.5f);
    expectNear(body.lerp(0.5f, prev, cur, true), expected, 1e-6f);

    // The translation off: the current translation with the blended basis.
    RigidBody still = body;
    still.linearInterpolation = false;
    float4x4 withCurrentTranslation = expected;
    // The x translation is 4 here, not the blended 2, while the three basis rows stay as blended.
    withCurrentTranslation[3] = cur[3];
    expectNear(still.lerp(0.5f, prev, cur, true), withCurrentTranslation, 1e-6f);
}

TEST(RigidBody, MirroredToUnmirroredBlendsThroughTheAlignedAxis) {
    // Mirrored in x, then not: the blend flattens x instead of spinning the
    // object half way round.
    const float4x4 prev =
        fromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2)) * glm::scale(glm::mat4(1.0f), glm::vec3(-1, 1, 1)));
    const float4x4 cur = translation(0.0f, 0.0f, 4.0f);
    const RigidBody body = matchedBody(prev, cur, 1, true);
    ASSERT_TRUE(body.decompositions[0].valid && body.decompositions[1].valid);
    // One matrix is mirrored and the other is not, which is the condition this test needs; with
    // equal flags it would check an ordinary blend.
    ASSERT_NE(body.decompositions[0].flipped, body.decompositions[1].flipped);
    expectNear(body.lerp(0.0f, prev, cur, true), prev, 1e-5f);
    expectNear(body.lerp(1.0f, prev, cur, true), cur, 1e-5f);
    float4x4 expected = float4x4::identity();
    // The x scale runs from -1 to 1 and crosses 0 at the middle, while z moves from 2 to 4 and is
    // 3 there.
    expected[0][0] = 0.0f;
    expected[3] = {0.0f, 0.0f, 3.0f, 1.0f};
    expectNear(body.lerp(0.5f, prev, cur, true), expected, 1e-5f);
}

} // namespace
} // namespace XELU
