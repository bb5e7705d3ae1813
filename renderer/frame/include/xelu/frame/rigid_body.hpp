#pragma once

// The interpolation state of one matrix that frame matching followed from the
// previous game frame into the current one (a world transform, or the view
// matrix of a scene). Matching updates it once per matched pair; the frame
// preparation blends every displayed instant with lerp. Matrices are used
// with row vectors: row 3 holds the translation, rows 0 to 2 the basis.
//
// Interpolation modes, as the transform groups carry them: 0 off (the current
// value is shown), 1 always, 2 automatic (the body decides from the motion);
// any other value acts as 0.

#include <cstdint>

#include "xelu/common/math.hpp"

namespace XELU {

struct RigidBody {
    // The decompositions of the last two current matrices; the newer one is in
    // slot currentSlot.
    DecomposedTransform decompositions[2];
    // Current row 3 minus previous row 3, as last measured.
    float4 linearVelocity;
    uint8_t currentSlot = 0;
    bool linearInterpolation = false;
    bool angularInterpolation = false;
    bool scaleInterpolation = false;
    bool skewInterpolation = false;
    bool perspectiveInterpolation = false;
    bool decompositionEnabled = true;

    // A sudden jump of the translation (a teleport, a camera cut) turns
    // automatic translation interpolation off: a step of 5 units or more is
    // a cut unless it is under ten times the previous step's length after a
    // penalty for turning away from the previous direction.
    void updateLinear(const float4x4& prev, const float4x4& cur, uint8_t mode);
    void updateAngular(const float4x4& prev, const float4x4& cur, uint8_t rotationMode, uint8_t scaleMode,
                       uint8_t skewMode);
    void updatePerspective(const float4x4& prev, const float4x4& cur, uint8_t mode);
    // Pushes the decomposition of cur (or an invalid one when disabled).
    void updateDecomposition(const float4x4& cur, bool enabled);
    // t is the weight of the current frame. With two valid decompositions the
    // result is rebuilt from them and prev and cur are not used; otherwise the
    // two matrices are blended component by component.
    float4x4 lerp(float t, const float4x4& prev, const float4x4& cur, bool slerp) const;
};

} // namespace XELU
