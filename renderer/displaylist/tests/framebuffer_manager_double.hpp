#pragma once

// What the display-list side asked of the framebuffer manager, and the
// manager's answers, for the tests: the manager's operations are linked from
// framebuffer_manager_double.cpp and act on the one recorder below. The
// texture cache's replacement query is answered the same way.

#include <cstdint>
#include <list>
#include <set>
#include <vector>

#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"

namespace XELU::testing {

struct FramebufferManagerDouble {
    struct Discard {
        uint32_t tmemStart;
        uint32_t tmemSize;
        uint32_t tmemMask;

        friend bool operator==(const Discard &, const Discard &) = default;
    };

    struct Insert {
        uint32_t address;
        uint32_t tmemStart;
        uint32_t tmemSize;
        uint32_t tmemMask;
        bool upperHalf;
        bool pendingSync;
        bool listGiven;

        friend bool operator==(const Insert &, const Insert &) = default;
    };

    struct TileRequest {
        uint32_t start;
        uint32_t end;
        uint32_t lineWidth;
        uint32_t rows;
        bool rgba32;

        friend bool operator==(const TileRequest &, const TileRequest &) = default;
    };

    // Answers.
    Framebuffer *mostRecent = nullptr; // for every non-empty range
    bool tileMade = false;
    FramebufferTile tile;
    uint64_t usedTimestamp = 0;
    uint64_t nextTileCopyId = 1;
    std::set<uint64_t> replacementHashes;

    // Calls.
    std::vector<Discard> discards;
    std::vector<Insert> inserts;
    std::vector<TileRequest> tileRequests;
    std::vector<std::pair<uint32_t, uint32_t>> tileCopySizes;
    std::vector<uint64_t> replacementQueries;
    std::list<FramebufferManager::RegionTMEM> regions;

    // Forgets every call and answer.
    static void reset();
    static FramebufferManagerDouble &calls();
};

} // namespace XELU::testing
