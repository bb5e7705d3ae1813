#pragma once

// The tag of a transform for frame matching and interpolation, recorded by
// the extended matrix-group command. Interpolation modes: 0 off, 1 always,
// 2 automatic. A default-constructed group is the automatic group every
// workload's draw data starts with.

#include <cstdint>

namespace XELU {

struct TransformGroup {
    static constexpr uint32_t NoId = 0; // Ignored by matching.
    static constexpr uint32_t AutomaticId = 0xFFFFFFFFu;

    uint32_t id = AutomaticId;
    bool decompose = true;
    uint8_t positionMode = 2;
    uint8_t rotationMode = 2;
    uint8_t scaleMode = 2;
    uint8_t skewMode = 2;
    uint8_t perspectiveMode = 2;
    uint8_t vertexMode = 0;
    uint8_t texcoordMode = 0;
    uint8_t tileMode = 2;
    uint8_t lookAtMode = 2;
    uint8_t orderingMode = 1;
    uint8_t aspectMode = 0;
    uint8_t editable = 0;

    friend bool operator==(const TransformGroup&, const TransformGroup&) = default;
};

static_assert(sizeof(TransformGroup) == 20);

} // namespace XELU
