#pragma once

// The game's "modern" render state as one graphics task carries it to the
// renderer: the player's camera, the grapple cable line, whether the game
// world was active, and the matrix that anchors modern lighting. Positions and
// directions are three floats in a 16-byte four-lane vector whose fourth lane
// is 0. An empty state has every field zero or false.

#include <cstdint>

namespace XELU {

struct ModernCameraState {
    alignas(16) float position[4] = {};
    alignas(16) float direction[4] = {}; // Not necessarily unit length.
    alignas(16) float previousPosition[4] = {};
    alignas(16) float previousDirection[4] = {};
    uint64_t revision = 0; // 0 before the first publication.
    bool valid = false;
    bool hasPrevious = false;
};

struct ModernGrappleLine {
    alignas(16) float start[4] = {};
    alignas(16) float end[4] = {};
    alignas(16) float cameraPosition[4] = {};
    alignas(16) float cameraDirection[4] = {};
    bool visible = false;
    bool attached = false;
    uint64_t revision = 0;
    uint64_t attachmentId = 0; // 0: none.
    alignas(16) float previousStart[4] = {};
    alignas(16) float previousEnd[4] = {};
    bool hasPrevious = false;
};

struct ModernRenderState {
    ModernCameraState cameraState;
    ModernGrappleLine grappleLine;
    bool worldActive = false;
    uint32_t anchorMatrixAddress = 0; // Physical RDRAM address (low 29 bits); 0: none.
    bool captured = false;
};

// The line at `factor` between its previous sample (0) and this one (1),
// clamped to that range; a hidden line, one without a previous sample or a
// factor that is not finite comes back unchanged.
ModernGrappleLine interpolateModernGrappleLine(const ModernGrappleLine& line, float factor);

} // namespace XELU
