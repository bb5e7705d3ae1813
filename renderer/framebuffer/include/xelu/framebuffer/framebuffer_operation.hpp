#pragma once

// One operation on framebuffers queued around the draws of a framebuffer
// pair: write RDRAM changes into a render target, copy a framebuffer tile,
// or reinterpret a tile copy as another pixel size or format. A plain value
// (72 bytes), copied into pairs and workloads; type says which member of the
// union holds its fields. Other types are ignored.

#include <cstdint>
#include <type_traits>

#include "xelu/common/math_types.hpp"
#include "xelu/framebuffer/framebuffer_tile.hpp"

namespace XELU {

struct FramebufferOperation {
    enum class Type : uint32_t {
        None = 0,
        WriteChanges = 1,
        TileCopy = 2,
        TileReinterpret = 3,
    };

    struct WriteChanges {
        uint32_t address;
        uint64_t changeId; // Id in the change pool handed to recording.
    };

    struct TileCopy {
        uint32_t address; // The source framebuffer.
        uint64_t tileCopyId;
        FramebufferTile tile;
    };

    struct TileReinterpret {
        uint64_t sourceId;
        uint8_t srcSiz;
        uint8_t srcFmt;
        uint64_t targetId;
        uint8_t dstSiz;
        uint8_t dstFmt;
        bool scaleTexcoordX; // Copied into the target's scale flags.
        bool scaleTexcoordY;
        interop::uint2 texcoordOffset;
        interop::uint2 texcoordMask;
        uint64_t tlutHash; // 0: no palette.
        uint32_t tlut;
    };

    Type type = Type::None;
    union {
        TileReinterpret tileReinterpret;
        WriteChanges writeChanges;
        TileCopy tileCopy;
    };

    FramebufferOperation() : tileReinterpret() {}
};

static_assert(sizeof(FramebufferOperation) == 72);
static_assert(std::is_trivially_copyable_v<FramebufferOperation>);

} // namespace XELU
