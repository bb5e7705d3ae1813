// The framebuffer manager's bookkeeping without a GPU: records by address,
// overlap searches, RDRAM tracking, TMEM regions and their checks, tiles of
// framebuffer ranges, tile-copy ids and the reinterpretation key.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xxhsum_oracle.hpp"

namespace {

using namespace XELU;
using Region = FramebufferManager::RegionTMEM;

// A valid tile of a 16-bit framebuffer, as the RDP fills regions.
FramebufferTile tileOf(uint8_t siz, uint8_t fmt, uint32_t width, uint32_t height, uint32_t lineWidth) {
    // Left and top are 0, so right and bottom equal the size in texels. The line width is separate
    // because a tile may be narrower than the lines it was loaded from.
    FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = siz;
    tile.fmt = fmt;
    tile.left = 0;
    tile.top = 0;
    tile.right = width;
    tile.bottom = height;
    tile.lineWidth = lineWidth;
    return tile;
}

// The part of a region that the tests compare. The tile is reduced to whether it is valid, and
// pendingSync is left out, so tests that care about it look at the region itself.
struct RegionSpan {
    uint32_t start;
    uint32_t end;
    uint64_t tileCopyId;
    bool validTile;

    friend bool operator==(const RegionSpan&, const RegionSpan&) = default;
};

// Lets a failed comparison print readable spans instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const RegionSpan& r) {
    return out << "[" << r.start << "," << r.end << ") id " << r.tileCopyId << (r.validTile ? " valid" : " invalid");
}

// Keeps list order, front (newest) first, so a comparison checks the position of each region as
// well as its extent.
std::vector<RegionSpan> spans(const FramebufferManager& manager) {
    std::vector<RegionSpan> out;
    for (const Region& region : manager.regionsTMEM) {
        out.push_back({region.tmemStart, region.tmemEnd, region.tileCopyId, region.tile.valid()});
    }
    return out;
}

// Appends a region at the back (older than every region present) with a
// valid tile.
void addRegion(FramebufferManager& manager, uint32_t start, uint32_t end, uint64_t id, bool pendingSync = false,
               FramebufferTile tile = tileOf(2, 0, 16, 16, 16)) {
    Region region;
    region.tmemStart = start;
    region.tmemEnd = end;
    region.tile = tile;
    region.tileCopyId = id;
    region.pendingSync = pendingSync;
    manager.regionsTMEM.push_back(region);
}

TEST(FramebufferManager, GetKeepsTheTallestHeightUntilTrackingResets) {
    FramebufferManager manager;
    const uint32_t address = 0x100000;
    // 320 texels of 2 bytes, 640 bytes a row; the 240 rows below therefore end 153600 bytes after
    // the address.
    const uint32_t row = 320 * 2;
    Framebuffer& fb = manager.get(address, 2, 320, 240);
    EXPECT_TRUE(fb.widthChanged);
    EXPECT_TRUE(fb.sizChanged);
    EXPECT_EQ(fb.maxHeight, 240u);
    EXPECT_EQ(fb.addressEnd, address + 240 * row);

    // Set by hand to show that a shorter request with the same width and pixel size leaves the
    // loaded rows alone.
    fb.rowsLoaded = 240;
    Framebuffer& again = manager.get(address, 2, 320, 200);
    EXPECT_EQ(&again, &fb);
    EXPECT_FALSE(fb.widthChanged);
    EXPECT_FALSE(fb.sizChanged);
    EXPECT_EQ(fb.height, 200u);
    EXPECT_EQ(fb.maxHeight, 240u);
    EXPECT_EQ(fb.addressEnd, address + 240 * row);
    EXPECT_EQ(fb.rowsLoaded, 240u);

    // The reset zeroes the tallest height, so the next request counts from its own 200 rows
    // instead of the earlier 240. The reference fb stays usable throughout because the record is
    // updated in place.
    manager.resetTracking();
    manager.get(address, 2, 320, 200);
    EXPECT_EQ(fb.maxHeight, 200u);
    EXPECT_EQ(fb.addressEnd, address + 200 * row);

    // A new pixel size starts the tallest height and the loaded rows over.
    manager.get(address, 3, 320, 100);
    EXPECT_TRUE(fb.sizChanged);
    EXPECT_FALSE(fb.widthChanged);
    EXPECT_EQ(fb.maxHeight, 100u);
    EXPECT_EQ(fb.rowsLoaded, 0u);
    // Pixel size 3 takes 4 bytes a texel: 100 x 320 x 4 = 128000 bytes.
    EXPECT_EQ(fb.addressEnd, address + 100 * 320 * 4);
    EXPECT_EQ(manager.framebuffers.size(), 1u);

    // A zero-width record reports no width change.
    EXPECT_FALSE(manager.get(0x200000, 2, 0, 10).widthChanged);
}

TEST(FramebufferManager, GetRefusesAnImagePastTheAddressSpace) {
    FramebufferManager manager;
    try {
        manager.get(0xFFFFFF00u, 2, 320, 240);
        ADD_FAILURE() << "no exception";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Native framebuffer byte range overflow");
    }

    // The range is checked before the record is stored, so a refused request leaves nothing behind
    // for later searches to find.
    EXPECT_TRUE(manager.framebuffers.empty());
    EXPECT_EQ(manager.find(0xFFFFFF00u), nullptr);

    // Reaching 2^32 carries; ending just below it does not.
    EXPECT_THROW(manager.get(0xFFFFFF00u, 2, 128, 1), std::overflow_error);
    // 127 texels take 0xFE bytes and end at 0xFFFFFFFE. One texel more adds 0x100, and the end
    // would be 2^32, which 32 bits can't hold.
    EXPECT_EQ(manager.get(0xFFFFFF00u, 2, 127, 1).addressEnd, 0xFFFFFFFEu);
}

TEST(FramebufferManager, MostRecentContainingPrefersNewerThenContaining) {
    FramebufferManager manager;
    // 64 texels x 2 bytes x 16 rows = 0x800 bytes, so the two records share [0x1400, 0x1800).
    Framebuffer& a = manager.get(0x1000, 2, 64, 16); // [0x1000, 0x1800)
    Framebuffer& b = manager.get(0x1400, 2, 64, 16); // [0x1400, 0x1C00)
    // Empty and reversed ranges find nothing, although both records contain the address 0x1500.
    EXPECT_EQ(manager.findMostRecentContaining(0x1500, 0x1500), nullptr);
    EXPECT_EQ(manager.findMostRecentContaining(0x1600, 0x1500), nullptr);
    EXPECT_EQ(manager.findMostRecentContaining(0x2000, 0x2100), nullptr);
    EXPECT_EQ(manager.findMostRecentContaining(0x1800, 0x1900), &b); // touches a's end only

    // Equal timestamps: the record that holds the whole range.
    EXPECT_EQ(manager.findMostRecentContaining(0x1100, 0x1500), &a);
    EXPECT_EQ(manager.findMostRecentContaining(0x1700, 0x1A00), &b);

    // A later write wins even when it holds only part of the range.
    a.lastWriteTimestamp = manager.nextWriteTimestamp();
    // The first timestamp handed out is 1, above that of a record never written, so a single write
    // is enough to outrank b.
    EXPECT_EQ(a.lastWriteTimestamp, 1u);
    EXPECT_EQ(manager.findMostRecentContaining(0x1700, 0x1A00), &a);
    // Now b is newer, and it wins although it holds only [0x1400, 0x1500) of the range asked for.
    b.lastWriteTimestamp = manager.nextWriteTimestamp();
    EXPECT_EQ(manager.findMostRecentContaining(0x1100, 0x1500), &b);
}

TEST(FramebufferManager, ChangeRAMMarksOtherOverlappingRecords) {
    FramebufferManager manager;
    Framebuffer& a = manager.get(0x1000, 2, 64, 16);
    Framebuffer& b = manager.get(0x1400, 2, 64, 16);
    Framebuffer& c = manager.get(0x1C00, 2, 64, 16);
    // The range is a's full extent. The record passed in is the one that was written, so it isn't
    // marked itself, while b shares its last 0x400 bytes and is.
    manager.changeRAM(a, a.addressStart, a.addressEnd);
    EXPECT_FALSE(a.overlapChanged);
    EXPECT_TRUE(b.overlapChanged);
    EXPECT_FALSE(c.overlapChanged); // [0x1C00, ...) starts where b ends: a's range ends before it
}

// Gives each test 0x4000 bytes of guest memory at [0x80000, 0x84000) and a manager with no
// records.
class TrackingFixture : public ::testing::Test {
protected:
    static constexpr uint32_t Base = 0x80000;

    TrackingFixture() : host(0x4000), memory(host.data(), host.size(), Base) {}

    // Writes go through the guest view because it swaps bytes within words; storing into host at
    // the same offset would change a different guest byte.
    void poke(uint32_t address, uint8_t value) { memory.write(address, &value, 1); }

    // Declared before memory, which takes its data pointer: members are initialised in declaration
    // order, so host must already have its storage.
    std::vector<uint8_t> host;
    WritableWordSwappedMemory memory;
    FramebufferManager manager;
};

TEST_F(TrackingFixture, CheckRAMListsRecordsWhoseBytesChanged) {
    Framebuffer& a = manager.get(Base + 0x100, 2, 16, 8);
    Framebuffer& b = manager.get(Base + 0x1000, 2, 16, 8);
    a.trackedBytes = 256;
    b.trackedBytes = 256;
    manager.hashTracking(memory);
    // Starts with a stale entry to show that checkRAM empties the list instead of appending to it.
    std::vector<Framebuffer*> changed = {&a};
    manager.checkRAM(memory, changed, true);
    EXPECT_TRUE(changed.empty());

    // Offset 255 is the last of the 256 tracked bytes.
    poke(Base + 0x100 + 255, 7);
    // With false the new hash isn't recorded, so the next call still reports the same change. That
    // call passes true, which records it, and the one after finds nothing.
    manager.checkRAM(memory, changed, false);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], &a);
    manager.checkRAM(memory, changed, true); // still differs; now recorded
    EXPECT_EQ(changed.size(), 1u);
    manager.checkRAM(memory, changed, true);
    EXPECT_TRUE(changed.empty());

    // A byte past the tracked bytes is not looked at.
    poke(Base + 0x100 + 256, 9);
    manager.checkRAM(memory, changed, true);
    EXPECT_TRUE(changed.empty());

    // hashTracking skips records not used since the last reset.
    poke(Base + 0x1000, 1);
    // After the reset b counts as unused, so hashTracking leaves its old hash in place and the
    // byte poked just before still shows as a change.
    manager.resetTracking();
    manager.hashTracking(memory);
    manager.checkRAM(memory, changed, false);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], &b);
    // Requesting b marks it as used again; hashTracking then records its present bytes and the
    // difference is gone.
    manager.get(Base + 0x1000, 2, 16, 8);
    manager.hashTracking(memory);
    manager.checkRAM(memory, changed, false);
    EXPECT_TRUE(changed.empty());
}

TEST_F(TrackingFixture, CheckRAMPassesOnRangeErrors) {
    Framebuffer& a = manager.get(Base + 0x3F00, 2, 16, 16);
    // Only 0x100 bytes lie between offset 0x3F00 and the end of the 0x4000-byte allocation, so
    // hashing 512 tracked bytes runs past it.
    a.trackedBytes = 512;
    std::vector<Framebuffer*> changed;
    try {
        manager.checkRAM(memory, changed, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        // The message comes from the guest memory's own range check; checkRAM neither catches nor
        // rewrites it.
        EXPECT_STREQ(e.what(), "Guest memory byte range outside its allocation");
    }
}

TEST_F(TrackingFixture, ResetTrackingClearsHeightsAndDitherCounts) {
    Framebuffer& a = manager.get(Base, 2, 16, 8);
    a.addDitherPatterns({1, 2, 3, 4});
    manager.resetTracking();
    EXPECT_EQ(a.maxHeight, 0u);
    EXPECT_EQ(a.ditherPatterns, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    // The current height survives; only what is gathered between resets starts over.
    EXPECT_EQ(a.height, 8u);
}

TEST_F(TrackingFixture, StoreRAMKeepsEveryTrackedImage) {
    Framebuffer& a = manager.get(Base + 0x100, 2, 4, 2);
    Framebuffer& b = manager.get(Base + 0x200, 2, 4, 2);
    a.trackedBytes = 16;
    b.trackedBytes = 8;
    for (uint32_t i = 0; i < 16; i++) {
        poke(Base + 0x100 + i, uint8_t(i + 1));
        poke(Base + 0x200 + i, uint8_t(0x80 + i));
    }

    FramebufferStorage storage;
    // The 3 is the key the images are stored under, and a read has to give the same one.
    manager.storeRAM(storage, memory, 3);
    uint8_t bytes[16] = {};
    ASSERT_TRUE(storage.read(3, Base + 0x100, bytes, 16));
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(bytes[i], i + 1);
    }

    ASSERT_TRUE(storage.read(3, Base + 0x200, bytes, 8));
    EXPECT_EQ(bytes[7], 0x87);
    // Sixteen bytes were poked for b but 8 are tracked, so a ninth was never stored and the read
    // fails as a whole.
    EXPECT_FALSE(storage.read(3, Base + 0x200, bytes, 9));
    EXPECT_FALSE(storage.read(2, Base + 0x100, bytes, 1));
}

TEST(FramebufferManager, PerformDiscardsErasesListedRecordsOnly) {
    FramebufferManager manager;
    manager.get(0x1000, 2, 8, 8);
    manager.get(0x2000, 2, 8, 8);
    manager.insertRegionsTMEM(0x1000, 0, 16, 511, false, false, nullptr);
    // 0x3000 has no record; an unknown address in the list is ignored.
    manager.performDiscards({0x1000, 0x3000});
    EXPECT_EQ(manager.find(0x1000), nullptr);
    EXPECT_NE(manager.find(0x2000), nullptr);
    // Discarding a record doesn't touch TMEM: the region still carries the address it was loaded
    // from.
    ASSERT_EQ(manager.regionsTMEM.size(), 1u);
    EXPECT_EQ(manager.regionsTMEM.front().tile.address, 0x1000u);
}

TEST(FramebufferManagerTMEM, InsertedRegionsAreNotSplitAtTheEndOfTMEM) {
    FramebufferManager manager;
    // Three stale entries show that the output list is cleared before it is filled.
    std::vector<FramebufferManager::RegionTMEMIterator> created(3);
    manager.insertRegionsTMEM(0x4000, 500, 20, 511, false, true, &created);
    ASSERT_EQ(created.size(), 1u);
    // 500 + 20 = 520 passes the 512-word end and stays one region. Its tile is invalid because an
    // insert fills in only the address.
    EXPECT_EQ(spans(manager), (std::vector<RegionSpan>{{500, 520, 0, false}}));
    EXPECT_EQ(created[0]->tile.address, 0x4000u);
    EXPECT_TRUE(created[0]->pendingSync);

    // Both halves of a 32-bit load, the upper one inserted last (front).
    manager.insertRegionsTMEM(0x5000, 0x10F, 8, 255, true, false, &created);
    ASSERT_EQ(created.size(), 2u);
    // The start is masked first: 0x10F & 255 = 15, giving [15, 23) for the lower half and the same
    // words plus 256, [271, 279), for the upper.
    EXPECT_EQ(spans(manager),
              (std::vector<RegionSpan>{{271, 279, 0, false}, {15, 23, 0, false}, {500, 520, 0, false}}));
    // The output lists the lower half first, the reverse of the list order, where the later insert
    // is in front.
    EXPECT_EQ(created[0]->tmemStart, 15u);
    EXPECT_EQ(created[1]->tmemStart, 271u);

    // A zero size inserts nothing, yet still empties the output list.
    manager.insertRegionsTMEM(0x5000, 10, 0, 511, true, false, &created);
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(manager.regionsTMEM.size(), 3u);

    // Only [500, 520) was inserted as pending; the call clears the flag wherever it is set.
    manager.synchronizeRegionsTMEM();
    for (const Region& region : manager.regionsTMEM) {
        EXPECT_FALSE(region.pendingSync);
    }
}

// A cut region loses its valid tile but keeps its copy id, since the remaining words no longer
// hold the whole tile. What remains in front of the cut keeps its place in the list, and what
// remains behind it goes to the back unless the region began strictly inside the cut, in which
// case it is trimmed in place.
TEST(FramebufferManagerTMEM, DiscardsCutRegionsAndWrapAtTheMask) {
    // Both lists read front to back, so a piece in the wrong position fails even when its extent
    // is right.
    struct Case {
        const char* label;
        std::vector<RegionSpan> before;
        // The start is masked, then the range wraps at mask + 1. 500 with size 20 and mask 511
        // discards [500, 512) and [0, 8), so [490, 505) shrinks to [490, 500) and [6, 20) to [8,
        // 20). With mask 255, 0x1FC becomes 252 and size 8 discards [252, 256) and [0, 4), leaving
        // words from 256 up alone.
        uint32_t start, size, mask;
        std::vector<RegionSpan> after;
    } cases[] = {
        {"wraps: [500,512) then [0,8)",
         {{490, 505, 1, true}, {0, 4, 2, true}, {6, 20, 3, true}, {100, 200, 4, true}},
         500,
         20,
         511,
         {{490, 500, 1, false}, {8, 20, 3, false}, {100, 200, 4, true}}},
        {"middle cut keeps the head in place and appends the tail",
         {{100, 200, 7, true}, {300, 310, 8, true}},
         120,
         30,
         511,
         {{100, 120, 7, false}, {300, 310, 8, true}, {150, 200, 7, false}}},
        {"a region starting at the cut is replaced by its tail at the back",
         {{120, 200, 7, true}, {300, 310, 8, true}},
         120,
         10,
         511,
         {{300, 310, 8, true}, {130, 200, 7, false}}},
        {"a region starting inside the cut keeps its place",
         {{125, 200, 7, true}, {0, 10, 8, true}},
         120,
         10,
         511,
         {{130, 200, 7, false}, {0, 10, 8, true}}},
        {"a region wholly inside goes; touching ends stay",
         {{120, 130, 7, true}, {100, 120, 8, true}, {130, 140, 9, true}},
         120,
         10,
         511,
         {{100, 120, 8, true}, {130, 140, 9, true}}},
        {"the start is masked first", {{80, 100, 7, true}}, 600, 10, 511, {{80, 88, 7, false}, {98, 100, 7, false}}},
        {"a 32-bit load wraps at 256 words",
         {{250, 256, 1, true}, {0, 3, 2, true}, {256, 300, 3, true}},
         0x1FC,
         8,
         255,
         {{250, 252, 1, false}, {256, 300, 3, true}}},
        {"nothing to discard", {{0, 8, 1, true}}, 10, 0, 511, {{0, 8, 1, true}}},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        for (const RegionSpan& r : c.before) {
            // Region 3 is pending so that discards also meet that state; the spans compared below
            // don't show the flag.
            addRegion(manager, r.start, r.end, r.tileCopyId, r.tileCopyId == 3);
        }

        manager.discardRegionsTMEM(c.start, c.size, c.mask);
        EXPECT_EQ(spans(manager), c.after) << c.label;
    }

    // A cut region keeps its sync state in both pieces.
    FramebufferManager manager;
    // Discarding [120, 150) splits this region into [100, 120) at the front and [150, 200) at the
    // back.
    addRegion(manager, 100, 200, 5, true);
    manager.discardRegionsTMEM(120, 30, 511);
    ASSERT_EQ(manager.regionsTMEM.size(), 2u);
    EXPECT_TRUE(manager.regionsTMEM.front().pendingSync);
    EXPECT_TRUE(manager.regionsTMEM.back().pendingSync);
}

// A read matches when its lines hold as many bytes as the tile's. A 16-bit tile with 64 texels a
// line has 128 bytes: 8-bit reads need a line width of 128, 4-bit reads 256 and 32-bit reads 32. A
// width of 96 at 8 bits gives 96 bytes and fails.
TEST(FramebufferManagerTMEM, CheckMatchesPixelSizesAndLineWidths) {
    struct Case {
        const char* label;
        FramebufferTile tile;
        uint32_t lineWidth;
        uint8_t siz, fmt;
        bool match;
        // The tile's width in texels of the read's size: 40 texels of 16 bits are 80 bytes, so 80
        // texels at 8 bits, 160 at 4 bits and 20 at 32 bits. Without a match both values are 0.
        uint32_t width, reportedLineWidth;
        // An equal pixel size isn't enough to use the copy directly: in these cases a 16-bit tile
        // is used as it is only for RGBA or depth reads, while an 8-bit read of an 8-bit tile is
        // reinterpreted even in the same format.
        bool reinterpret;
    } cases[] = {
        {"16-bit read as 16-bit", tileOf(2, 0, 40, 10, 64), 64, 2, 0, true, 40, 64, false},
        {"16-bit read as 16-bit IA", tileOf(2, 0, 40, 10, 64), 64, 2, 3, true, 40, 64, true},
        {"depth read as RGBA", tileOf(2, 5, 40, 10, 64), 64, 2, 0, true, 40, 64, false},
        {"RGBA read as depth", tileOf(2, 0, 40, 10, 64), 64, 2, 5, true, 40, 64, false},
        {"16-bit read as 16-bit, other line width", tileOf(2, 0, 40, 10, 64), 32, 2, 0, false, 0, 0, false},
        {"16-bit read as 8-bit, same line width", tileOf(2, 0, 40, 10, 64), 64, 1, 0, false, 0, 0, false},
        {"16-bit read as 8-bit, twice the line width", tileOf(2, 0, 40, 10, 64), 128, 1, 2, true, 80, 128, true},
        {"16-bit read as 4-bit, four times the line width", tileOf(2, 0, 40, 10, 64), 256, 0, 2, true, 160, 256, true},
        {"16-bit read as 32-bit, half the line width", tileOf(2, 0, 40, 10, 64), 32, 3, 3, true, 20, 32, true},
        {"16-bit read as 8-bit, wrong line width", tileOf(2, 0, 40, 10, 64), 96, 1, 2, false, 0, 0, false},
        {"8-bit read as 8-bit", tileOf(1, 4, 40, 10, 64), 64, 1, 4, true, 40, 64, true},
        {"8-bit read as 16-bit, same line width", tileOf(1, 4, 40, 10, 64), 64, 2, 0, false, 0, 0, false},
        {"32-bit read as 32-bit IA", tileOf(3, 0, 40, 10, 64), 64, 3, 3, true, 40, 64, true},
        {"32-bit read as 16-bit, twice the line width", tileOf(3, 0, 40, 10, 64), 128, 2, 0, true, 80, 128, true},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        addRegion(manager, 10, 100, 9, false, c.tile);
        // The read [20, 90) lies inside the region [10, 100), so each case turns on line width,
        // pixel size and format alone.
        const auto result = manager.checkRegionsTMEM(20, 90, c.lineWidth, c.siz, c.fmt, false, 0);
        EXPECT_EQ(result.tileCopyId, c.match ? 9u : 0u) << c.label;
        EXPECT_EQ(result.width, c.width) << c.label;
        EXPECT_EQ(result.lineWidth, c.reportedLineWidth) << c.label;
        EXPECT_EQ(result.reinterpret, c.reinterpret) << c.label;
        // Changing the pixel size stretches or shrinks lines only, so the height carries over.
        EXPECT_EQ(result.height, c.match ? 10u : 0u) << c.label;
        // Format and size describe the source tile, not the read, with the format in the high
        // byte: format 5, size 2 gives 1282.
        EXPECT_EQ(result.fmtSiz, c.match ? uint16_t(c.tile.fmt * 256 + c.tile.siz) : 0) << c.label;
        EXPECT_FALSE(result.needsSync) << c.label;
    }
}

TEST(FramebufferManagerTMEM, CheckTakesTheNewestContainingValidRegion) {
    FramebufferManager manager;
    addRegion(manager, 0, 200, 1, false, tileOf(2, 0, 40, 10, 64));
    // Newer (in front): holds only part of the range, then an invalid one.
    manager.regionsTMEM.push_front({50, 60, tileOf(2, 0, 8, 8, 8), 2, false});
    manager.regionsTMEM.push_front({0, 200, FramebufferTile(), 3, false});
    // The search goes from the front: region 3 is passed over for its invalid tile, region 2
    // because [50, 60) doesn't contain [20, 90), and region 1 answers.
    EXPECT_EQ(manager.checkRegionsTMEM(20, 90, 64, 2, 0, false, 0).tileCopyId, 1u);

    // The newest valid container decides alone, even without a match.
    manager.regionsTMEM.push_front({0, 100, tileOf(1, 4, 40, 10, 64), 4, false});
    // Region 4 has 64-byte lines and the read wants 128, so there is no match. The search stops
    // there and doesn't fall back to region 1, whose words the newer load has replaced.
    const auto result = manager.checkRegionsTMEM(20, 90, 64, 2, 0, false, 0);
    EXPECT_EQ(result.tileCopyId, 0u);
    EXPECT_EQ(result.width, 0u);

    // Outside the newest region, the older one still serves.
    EXPECT_EQ(manager.checkRegionsTMEM(120, 190, 64, 2, 0, false, 0).tileCopyId, 1u);
}

// A 32-bit RGBA read is split over TMEM: words [0, 64) need a twin at [256, 320) that carries the
// same copy id, or the copy can't be used.
TEST(FramebufferManagerTMEM, CheckOfA32BitReadNeedsBothHalves) {
    FramebufferManager manager;
    const FramebufferTile tile = tileOf(3, 0, 32, 8, 32);
    addRegion(manager, 0, 64, 6, false, tile);
    EXPECT_EQ(manager.checkRegionsTMEM(0, 64, 32, 3, 0, false, 0).tileCopyId, 0u);
    addRegion(manager, 256, 320, 7, false, tile); // another copy's upper half
    EXPECT_EQ(manager.checkRegionsTMEM(0, 64, 32, 3, 0, false, 0).tileCopyId, 0u);
    // The twin counts by its extent and id; its own tile may be invalid.
    addRegion(manager, 256, 320, 6, false, FramebufferTile());
    const auto result = manager.checkRegionsTMEM(0, 64, 32, 3, 0, false, 0);
    EXPECT_EQ(result.tileCopyId, 6u);
    EXPECT_FALSE(result.reinterpret);
    // The same words read as 32-bit IA need no twin.
    EXPECT_EQ(manager.checkRegionsTMEM(0, 64, 32, 3, 3, false, 0).tileCopyId, 6u);
}

// needsSync reports that a pending region overlaps words the read depends on, whether or not a
// tile copy is found. Ranges are half-open, so [90, 120) doesn't meet [20, 90).
TEST(FramebufferManagerTMEM, PendingRegionsAskForSynchronisation) {
    struct Case {
        const char* label;
        uint32_t regionStart, regionEnd;
        bool validTile;
        uint32_t start, end;
        uint8_t siz, fmt;
        bool checkPalette;
        // A 4-bit palette takes 16 words from 256 + 16 x palette, so palette 2 is [288, 304). An
        // 8-bit read uses the whole upper half instead. For a 32-bit read the words are those of
        // the read plus 256: [20, 90) gives [276, 346), which a region starting at 346 only
        // touches.
        uint32_t palette;
        bool needsSync;
    } cases[] = {
        {"overlapping the read", 80, 120, false, 20, 90, 2, 0, false, 0, true},
        {"touching the read's end", 90, 120, false, 20, 90, 2, 0, false, 0, false},
        {"in the palette of an 8-bit read", 300, 310, false, 20, 90, 1, 2, true, 0, true},
        {"palette not checked", 300, 310, false, 20, 90, 1, 2, false, 0, false},
        {"in palette 2 of a 4-bit read", 288, 290, false, 20, 90, 0, 2, true, 2, true},
        {"beside palette 2 of a 4-bit read", 304, 320, false, 20, 90, 0, 2, true, 2, false},
        {"in the upper half of a 32-bit read", 300, 310, false, 20, 90, 3, 0, true, 0, true},
        {"beyond the upper half of a 32-bit read", 346, 350, false, 20, 90, 3, 0, true, 0, false},
        {"a deciding region ends the call before the palette", 0, 100, true, 20, 90, 1, 2, true, 0, false},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        // A valid tile makes the first region decide the result, so the pending palette region is
        // placed beside it as a second one. Otherwise the case's region is the pending one.
        if (c.validTile) {
            // A line width of 16 texels at 16 bits is 32 bytes, against 64 for the 8-bit read, so
            // this region decides without matching and the id stays 0.
            addRegion(manager, c.regionStart, c.regionEnd, 1, false, tileOf(2, 0, 16, 16, 16));
            addRegion(manager, 300, 310, 2, true, FramebufferTile());
        } else {
            addRegion(manager, c.regionStart, c.regionEnd, 1, true, FramebufferTile());
        }

        const auto result = manager.checkRegionsTMEM(c.start, c.end, 64, c.siz, c.fmt, c.checkPalette, c.palette);
        EXPECT_EQ(result.needsSync, c.needsSync) << c.label;
        EXPECT_EQ(result.tileCopyId, 0u) << c.label;
    }

    // A pending region in front of the deciding one still counts.
    FramebufferManager manager;
    addRegion(manager, 0, 100, 1, false, tileOf(2, 0, 16, 16, 64));
    // The invalid tile can't serve the read, so the search goes on to region 1, but its overlap
    // with [20, 90) has already asked for synchronisation.
    manager.regionsTMEM.push_front({50, 60, FramebufferTile(), 2, true});
    const auto result = manager.checkRegionsTMEM(20, 90, 64, 2, 0, true, 0);
    EXPECT_TRUE(result.needsSync);
    EXPECT_EQ(result.tileCopyId, 1u);
}

// The start offset is divided into a row and a column. With 640-byte rows, 2 x 640 + 20 is row 2,
// byte 20, texel 10; 8 rows and a line width of 40 then give columns 10 to 50 and rows 2 to 10. An
// offset that falls within a texel is refused.
TEST(FramebufferManager, TilesOfFramebufferRanges) {
    struct Case {
        const char* label;
        uint8_t siz;
        uint32_t width, height;
        // Signed because a range may begin before the image. It is moved forward by whole rows:
        // -620 + 640 = 20, which keeps the column at texel 10 and starts in row 0.
        int32_t startOffset; // From the image's start.
        int32_t endOffset;
        // A zero line width runs to the image's right edge, 320 - 10 = 310. Zero rows take the
        // count from the range's length, at least one, and several such rows must start at column
        // 0.
        uint32_t lineWidth, rows;
        bool ok;
        // Right and bottom are clamped, the line width is not: from texel 300, a width of 64 would
        // reach 364, so right becomes 320 while the line width stays 64.
        uint32_t left, top, right, bottom, tileLineWidth;
    } cases[] = {
        // 16-bit, 320 x 240: 640 bytes a row.
        {"rows given", 2, 320, 240, 2 * 640 + 20, 9 * 640 + 100, 40, 8, true, 10, 2, 50, 10, 40},
        {"one row without line width", 2, 320, 240, 640 + 20, 640 + 100, 0, 0, true, 10, 1, 320, 2, 310},
        {"whole rows", 2, 320, 240, 640, 4 * 640, 0, 0, true, 0, 1, 320, 4, 320},
        {"several rows off a row start", 2, 320, 240, 640 + 20, 4 * 640, 0, 0, false, 0, 0, 0, 0, 0},
        {"one row and a bit off a row start", 2, 320, 240, 640 + 20, 640 + 700, 0, 0, true, 10, 1, 320, 2, 310},
        {"odd byte of a 16-bit image", 2, 320, 240, 641, 700, 0, 1, false, 0, 0, 0, 0, 0},
        {"start before the image moves by whole rows", 2, 320, 240, -620, 640 + 100, 8, 2, true, 10, 0, 18, 2, 8},
        {"start past the image", 2, 320, 240, 240 * 640, 240 * 640 + 8, 0, 1, false, 0, 0, 0, 0, 0},
        {"end clipped to the image", 2, 320, 240, 238 * 640, 250 * 640, 0, 0, true, 0, 238, 320, 240, 320},
        {"rows clamped to the range", 2, 320, 240, 236 * 640, 237 * 640, 16, 100, true, 0, 236, 16, 237, 16},
        {"rows clamped to the height", 2, 320, 240, 236 * 640, 250 * 640, 16, 100, true, 0, 236, 16, 240, 16},
        {"right clamped to the width", 2, 320, 240, 300 * 2, 301 * 2, 64, 1, true, 300, 0, 320, 1, 64},
        {"4-bit bytes are two texels", 0, 64, 8, 32 + 5, 32 + 9, 0, 1, true, 10, 1, 64, 2, 54},
        {"32-bit texels", 3, 16, 8, 64 + 8, 64 + 16, 2, 1, true, 2, 1, 4, 2, 2},
        {"32-bit misaligned", 3, 16, 8, 64 + 6, 64 + 16, 2, 1, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FramebufferManager manager;
        const uint32_t address = 0x100000;
        Framebuffer& fb = manager.get(address, c.siz, c.width, c.height);
        fb.lastWriteFmt = 4;
        // Pattern 2 has the highest count, 3 against 1, so it is the one the tile must report.
        fb.addDitherPatterns({0, 0, 3, 1});
        FramebufferTile tile;
        const bool ok =
            manager.makeFramebufferTile(&fb, uint32_t(int64_t(address) + c.startOffset),
                                        uint32_t(int64_t(address) + c.endOffset), c.lineWidth, c.rows, tile, false);
        ASSERT_EQ(ok, c.ok) << c.label;
        if (!ok) {
            continue;
        }

        EXPECT_EQ(tile.left, c.left) << c.label;
        EXPECT_EQ(tile.top, c.top) << c.label;
        EXPECT_EQ(tile.right, c.right) << c.label;
        EXPECT_EQ(tile.bottom, c.bottom) << c.label;
        EXPECT_EQ(tile.lineWidth, c.tileLineWidth) << c.label;
        EXPECT_EQ(tile.address, address) << c.label;
        EXPECT_EQ(tile.siz, c.siz) << c.label;
        EXPECT_EQ(tile.fmt, 4) << c.label;
        EXPECT_EQ(tile.ditherPattern, 2u) << c.label;
    }

    FramebufferManager manager;
    // With zero width a row has 0 bytes and an offset can't be divided into rows, so the call has
    // to return false.
    Framebuffer& empty = manager.get(0x1000, 2, 0, 10);
    FramebufferTile tile;
    EXPECT_FALSE(manager.makeFramebufferTile(&empty, 0x1000, 0x1100, 0, 1, tile, false));
}

TEST(FramebufferManager, TileCopyIdsAreReusedOncePerFrameBySize) {
    FramebufferManager manager;
    // Ids start at 1, because region checks return 0 for no copy.
    EXPECT_EQ(manager.findTileCopyId(100, 50), 1u);
    EXPECT_EQ(manager.findTileCopyId(33, 16), 2u); // no texture yet: not reusable by size
    // Texture sizes are filled in by hand here; findTileCopyId only records the size asked for.
    manager.tileCopies[1].textureWidth = 64;
    manager.tileCopies[1].textureHeight = 32;
    manager.tileCopies[2].textureWidth = 64;
    manager.tileCopies[2].textureHeight = 32;

    // Both entries were allocated under the current timestamp.
    EXPECT_EQ(manager.findTileCopyId(33, 16), 3u);

    // Moves the timestamp on to 1, which frees the entries handed out under 0.
    manager.clearUsedTileCopies();
    EXPECT_EQ(manager.getUsedTimestamp(), 1u);
    const uint64_t reused = manager.findTileCopyId(33, 16);
    // Both 64 x 32 textures qualify and the search order isn't fixed, so either id is accepted.
    EXPECT_TRUE((reused == 1u) || (reused == 2u));
    // The entry takes the requested size while its texture keeps its larger one.
    EXPECT_EQ(manager.tileCopies[reused].width, 33u);
    EXPECT_EQ(manager.tileCopies[reused].height, 16u);
    EXPECT_EQ(manager.tileCopies[reused].usedTimestamp, 1u);
    const uint64_t other = manager.findTileCopyId(64, 32);
    // The two ids add up to 3, so this names whichever one wasn't reused.
    EXPECT_EQ(other, 3u - reused);
    // Entries 1 and 2 are taken in this frame and entry 3 has no texture to hold 33 x 16, so a new
    // entry is made.
    EXPECT_EQ(manager.findTileCopyId(33, 16), 4u); // largest id + 1
    EXPECT_EQ(manager.findTileCopyId(0, 0), 3u);   // only size 0 reuses an entry without texture

    manager.destroyAllTileCopies();
    // Numbering starts over once the table is empty, so ids kept from before would name different
    // copies.
    EXPECT_EQ(manager.findTileCopyId(8, 8), 1u);
}

TEST(FramebufferManager, ClearUsedTileCopiesForgetsTheFrame) {
    FramebufferManager manager;
    // The mapping points to a tile copy made for this frame, so it mustn't outlive the moment that
    // copy becomes reusable.
    manager.reinterpretTileIds[ReinterpretTileKey()] = 5;
    manager.changePool.changes[1].used = true;
    manager.clearUsedTileCopies();
    EXPECT_TRUE(manager.reinterpretTileIds.empty());
    EXPECT_FALSE(manager.changePool.changes[1].used);
}

TEST(FramebufferManager, OperationsCarryTheirFields) {
    FramebufferTile tile = tileOf(2, 0, 20, 10, 20);
    tile.address = 0x123450;
    // The operation's address isn't passed separately; it is taken from the tile.
    const FramebufferOperation copy = FramebufferManager::makeTileCopyTMEM(42, tile);
    EXPECT_EQ(copy.type, FramebufferOperation::Type::TileCopy);
    EXPECT_EQ(copy.tileCopy.address, 0x123450u);
    EXPECT_EQ(copy.tileCopy.tileCopyId, 42u);
    // Equal hashes stand in for comparing the tile's fields one by one.
    EXPECT_EQ(copy.tileCopy.tile.hash(), tile.hash());

    // Neighbouring arguments of the same type differ, so swapping two of them would show up in the
    // checks below.
    const FramebufferOperation reinterpret = FramebufferManager::makeTileReintepretation(
        7, 2, 0, 8, 1, 2, true, false, {3, 0}, {0xFFFFFFF8u, UINT32_MAX}, 0xABCDEFull, 2);
    EXPECT_EQ(reinterpret.type, FramebufferOperation::Type::TileReinterpret);
    const auto& r = reinterpret.tileReinterpret;
    EXPECT_EQ(r.sourceId, 7u);
    EXPECT_EQ(r.srcSiz, 2);
    EXPECT_EQ(r.srcFmt, 0);
    EXPECT_EQ(r.targetId, 8u);
    EXPECT_EQ(r.dstSiz, 1);
    EXPECT_EQ(r.dstFmt, 2);
    EXPECT_TRUE(r.scaleTexcoordX);
    EXPECT_FALSE(r.scaleTexcoordY);
    EXPECT_EQ(r.texcoordOffset, (interop::uint2{3, 0}));
    EXPECT_EQ(r.texcoordMask, (interop::uint2{0xFFFFFFF8u, UINT32_MAX}));
    EXPECT_EQ(r.tlutHash, 0xABCDEFull);
    EXPECT_EQ(r.tlut, 2u);
}

// Every field, even a bool, is widened to 64 bits before hashing: 13 x 8 = 104 bytes, with no
// padding to disturb the result.
TEST(ReinterpretTileKey, HashesThirteenWidenedFields) {
    ReinterpretTileKey key;
    // All eight bytes differ, so a truncated or reordered id would change the hash.
    key.sourceId = 0x1122334455667788ull;
    key.paletteHash = 0x99;
    key.srcSiz = 2;
    key.srcFmt = 0;
    key.dstSiz = 1;
    key.dstFmt = 2;
    key.paletteMode = 0x8000;
    key.scaleTexcoordX = true;
    key.scaleTexcoordY = false;
    key.texcoordOffset = {3, 4};
    key.texcoordMask = {0xFFFFFFFFu, 0xFFFFFFF8u};
    std::vector<uint8_t> record;
    for (uint64_t field :
         {key.sourceId, key.paletteHash, uint64_t(2), uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(0x8000),
          uint64_t(1), uint64_t(0), uint64_t(3), uint64_t(4), uint64_t(0xFFFFFFFFu), uint64_t(0xFFFFFFF8u)}) {
        // Low word first, then high, which together give one little-endian 64-bit field.
        xelu_test::appendLE32(record, uint32_t(field));
        xelu_test::appendLE32(record, uint32_t(field >> 32));
    }

    ASSERT_EQ(record.size(), 104u);
    // The expected value comes from a separate hash over the record built here, so the key's
    // layout is checked and not just its consistency with itself.
    EXPECT_EQ(key.hash(), xelu_test::xxhsum_h3(record));
    EXPECT_EQ(ReinterpretTileKeyHash()(key), size_t(key.hash()));

    ReinterpretTileKey other = key;
    EXPECT_EQ(other, key);
    // A single flipped flag must reach both the hash and the comparison, or two different
    // reinterpretations would share one cached tile.
    other.scaleTexcoordY = true;
    EXPECT_NE(other.hash(), key.hash());
    EXPECT_FALSE(other == key);
}

} // namespace
