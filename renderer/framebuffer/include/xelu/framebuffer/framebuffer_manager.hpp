#pragma once

// The registry of the N64 framebuffers the renderer knows, keyed by RDRAM
// address, with the TMEM ranges that texture loads filled from framebuffer
// memory and the tile copies that serve draws sampling those ranges.
//
// Declared here with the operations the display-list side calls when it
// interprets texture loads; the manager itself is built by a later change.
// One manager per thread that uses it; it has no lock of its own.

#include <cstdint>
#include <list>
#include <vector>

#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/framebuffer/framebuffer_tile.hpp"

namespace XELU {

struct Framebuffer;

class FramebufferManager {
public:
    // A TMEM range, in 64-bit words with the end exclusive, that a load
    // filled from a framebuffer.
    struct RegionTMEM {
        uint32_t tmemStart = 0;
        uint32_t tmemEnd = 0;
        // The framebuffer area the words came from; all zero (invalid) until
        // the caller fills it.
        FramebufferTile tile;
        uint64_t tileCopyId = 0; // 0: no tile copy.
        bool pendingSync = false;
    };

    using RegionTMEMIterator = std::list<RegionTMEM>::iterator;

    // The record that starts at that RDRAM address, or null.
    Framebuffer *find(uint32_t address);

    // Null when start >= end or no record overlaps [start, end); otherwise
    // the overlapping record with the latest write timestamp, and on equal
    // timestamps one that contains the whole range before one that does not.
    Framebuffer *findMostRecentContaining(uint32_t start, uint32_t end);

    // Describes the area of the framebuffer that [start, end) covers as a
    // tile; false when the range cannot be one.
    bool makeFramebufferTile(Framebuffer *framebuffer, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
        FramebufferTile &tile, bool rgba32);

    // Drops or trims the regions that overlap the TMEM words, wrapping at the
    // mask.
    void discardRegionsTMEM(uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask);

    // Records the TMEM words as loaded from the framebuffer at `address`
    // (upperHalf adds the same words 256 higher). When `created` is given its
    // contents are replaced by the new regions.
    void insertRegionsTMEM(uint32_t address, uint32_t tmemStart, uint32_t tmemSize, uint32_t tmemMask, bool upperHalf,
        bool pendingSync, std::vector<RegionTMEMIterator> *created);

    // The tile-copy use timestamp, advanced each time the tile copies in use
    // are cleared.
    uint64_t getUsedTimestamp() const;

    // A tile copy not used under the current use timestamp whose size rounded
    // up to 32 matches, else a new id.
    uint64_t findTileCopyId(uint32_t width, uint32_t height);

    // The operation that copies the tile's framebuffer area into that tile
    // copy.
    FramebufferOperation makeTileCopyTMEM(uint64_t tileCopyId, const FramebufferTile &tile);
};

} // namespace XELU
