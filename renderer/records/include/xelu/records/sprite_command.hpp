#pragma once

// A sprite command of the extended command set: the draw calls recorded
// between its start and end, located by its first call.

#include <cstdint>

namespace XELU {

struct SpriteCommand {
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t gameCallIndex = 0;
    uint32_t callCount = 0;
    uint64_t key = 0; // 0: no sprite command.
};

} // namespace XELU
