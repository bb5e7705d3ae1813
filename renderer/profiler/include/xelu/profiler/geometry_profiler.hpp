#pragma once

// What the geometry profiler's capture hands its caller: the attachment
// group the capture opened, for the caller to pass on to the GPU read-back
// or to seal.

#include <cstdint>

namespace XELU {

// The attachment group a capture opened; 0 = none. The caller zeroes it
// before each capture and seals a group still held when it is done.
struct AttachmentGroupLease {
    uint64_t group = 0;
};

} // namespace XELU
