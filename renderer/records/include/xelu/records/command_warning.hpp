#pragma once

// A message about a suspicious command, with what it refers to: a load
// operation, a draw-call tile or a draw call.

#include <cstdint>
#include <string>

namespace XELU {

struct CommandWarning {
    enum class IndexType : uint32_t {
        LoadOperation = 0,
        CallTile = 1,
        DrawCall = 2,
    };

    struct CallIndices {
        uint32_t fbPairIndex;
        uint32_t projectionIndex;
        uint32_t gameCallIndex;
    };

    IndexType indexType = IndexType::LoadOperation;
    std::string message;
    // Read the member that indexType names.
    union {
        CallIndices callIndices = {};
        uint32_t loadOperationIndex;
        uint32_t callTileIndex;
    };

    // A warning whose message is the printf-style text; the caller fills in
    // indexType and the index.
    static CommandWarning format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
};

} // namespace XELU
