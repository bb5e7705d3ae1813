/*
 * Decides, step by step, which parts of a moving matrix may be blended, and produces the blended
 * matrix. The update methods turn mode values and the latest matrices into flags, a stored
 * velocity and two alternating decomposition slots, which lerp only reads. The updates must
 * therefore run for a step before lerp blends it.
 */
#include "xelu/frame/rigid_body.hpp"

#include <algorithm>
#include <cmath>

namespace XELU {

namespace {

constexpr float LengthFloor = 1e-6f;
constexpr float ShortStep = 5.0f;
constexpr float StepRatioLimit = 10.0f;

float length3(float4 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Hamilton product a x b (b applied first) with w as the real part.
quaternion multiply(const quaternion& a, const quaternion& b) {
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

// A decomposition whose scale carries a reflection describes the same matrix
// with a half turn about one axis and the scale negated on the other two.
// Picks the equivalent form of previous whose rotation lies closest to
// current's, so that the blend does not spin the object around.
DecomposedTransform alignReflection(const DecomposedTransform& previous, const DecomposedTransform& current) {
    const float halfSin = std::sin(float(M_PI) * 0.5f);
    const float halfCos = std::cos(float(M_PI) * 0.5f);
    const quaternion halfTurns[3] = {
        {halfSin, 0.0f, 0.0f, halfCos},
        {0.0f, halfSin, 0.0f, halfCos},
        {0.0f, 0.0f, halfSin, halfCos},
    };

    DecomposedTransform best = previous;
    // The absolute value is taken because q and -q are the same rotation. A candidate must score
    // strictly higher, so ties keep the given form.
    float bestScore = std::fabs(dot(previous.rotation, current.rotation));
    for (size_t axis = 0; axis < 3; axis++) {
        DecomposedTransform candidate = previous;
        // The half turn is applied before the rotation, next to the scale: about x it negates y
        // and z, which the negated y and z scales cancel.
        candidate.rotation = multiply(previous.rotation, halfTurns[axis]);
        for (size_t i = 0; i < 3; i++) {
            if (i != axis) {
                candidate.scale[i] = -candidate.scale[i];
            }
        }
        const float score = std::fabs(dot(candidate.rotation, current.rotation));
        if (score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Mode 1 blends, mode 2 judges the step by its length and direction, and other values snap;
// leaving mode 2 clears the velocity. With a velocity of length 2, a straight step of 10 gives
// ratio 5 and blends, while one of 30 gives 15 and snaps.
void RigidBody::updateLinear(const float4x4& prev, const float4x4& cur, uint8_t mode) {
    if (mode != 2) {
        linearInterpolation = (mode == 1);
        linearVelocity = {};
        return;
    }

    const float4 d = cur[3] - prev[3];
    const float4& v = linearVelocity;
    const float dLength = length3(d);
    const float vLength = length3(v);
    const float a = std::max(dLength, LengthFloor);
    const float b = std::max(vLength, LengthFloor);
    const float cosine = (v.x / b) * (d.x / a) + (v.y / b) * (d.y / a) + (v.z / b) * (d.z / a);
    // A step that turns away from the previous motion, or reverses it, counts
    // as longer than it is.
    const float adjusted = dLength / std::max(cosine, LengthFloor);
    if (adjusted < ShortStep) {
        linearInterpolation = true;
    } else {
        linearInterpolation = (adjusted / b) < StepRatioLimit;
    }
    // Stored even after a refused step, so the next one is compared with the newest motion. It
    // must come last, since v refers to this member.
    linearVelocity = d;
}

void RigidBody::updateAngular(const float4x4&, const float4x4&, uint8_t rotationMode, uint8_t scaleMode,
                              uint8_t skewMode) {
    scaleInterpolation = (scaleMode == 1);
    skewInterpolation = (skewMode == 1);
    if (rotationMode == 2) {
        angularInterpolation = true;
        // Mode 2 for scale or skew counts only while the rotation mode is 2 as well; otherwise
        // just mode 1 turns them on.
        scaleInterpolation = scaleInterpolation || (scaleMode == 2);
        skewInterpolation = skewInterpolation || (skewMode == 2);
    } else {
        angularInterpolation = (rotationMode == 1);
    }
}

void RigidBody::updatePerspective(const float4x4&, const float4x4&, uint8_t mode) {
    perspectiveInterpolation = (mode == 1);
}

void RigidBody::updateDecomposition(const float4x4& cur, bool enabled) {
    // The slots alternate, so the former current one becomes previous. Call once per step: a
    // second call would overwrite the older matrix and leave both slots on the same step.
    const uint8_t slot = currentSlot ^ 1;
    decompositions[slot] = enabled ? DecomposedTransform(cur) : DecomposedTransform();
    currentSlot = slot;
    decompositionEnabled = enabled;
}

float4x4 RigidBody::lerp(float t, const float4x4& prev, const float4x4& cur, bool slerp) const {
    const DecomposedTransform& current = decompositions[currentSlot];
    const DecomposedTransform& previous = decompositions[currentSlot ^ 1];
    // Blends the given matrices directly unless both slots hold a valid decomposition; past this
    // point prev and cur are not read.
    if (!decompositionEnabled || !current.valid || !previous.valid) {
        return lerpMatrixComponents(prev, cur, linearInterpolation, angularInterpolation, perspectiveInterpolation, t);
    }

    const DecomposedTransform start =
        (previous.flipped != current.flipped) ? alignReflection(previous, current) : previous;
    const DecomposedTransform d =
        lerpTransforms(start, current, t, linearInterpolation, angularInterpolation, scaleInterpolation,
                       skewInterpolation, perspectiveInterpolation, slerp);
    return vavureoseMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
}

} // namespace XELU
