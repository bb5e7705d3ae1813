#pragma once

// Consecutive draw calls of a framebuffer pair that share one projection kind
// and one view-projection transform. The vectors are storage that grows and
// is never shrunk; the counts say how many entries are in use.

#include <cstdint>
#include <vector>

#include "xelu/common/math.hpp"
#include "xelu/records/game_call.hpp"
#include "xelu/records/light_manager.hpp"
#include "xelu/shaders/interop/point_light.hpp"

namespace XELU {

struct Projection {
    enum class Type : uint32_t {
        None = 0,
        Perspective = 1,
        Orthographic = 2,
        Rectangle = 3,
        Triangle = 4,
    };

    Type type = Type::None;
    uint32_t transformIndex = 0; // Into the view-projection arrays of the draw data.
    std::vector<GameCall> gameCalls;
    uint32_t gameCallCount = 0;
    LightManager lightManager;
    std::vector<interop::PointLight> pointLights;
    uint32_t pointLightCount = 0;
    FixedRect scissorUnion;
    uint8_t reservedFlag = 0; // Cleared by reset; not otherwise used.

    void reset();
    bool usesViewport() const;
    void addGameCall(const GameCall& call);
    void addPointLight(const interop::PointLight& light);

    // The inspector's name of a type.
    static const char* typeName(Type type);
};

} // namespace XELU
