// The framebuffer record, the key hashes and the size rules: everything that
// needs no GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xxhsum_oracle.hpp"

namespace {

using namespace XELU;
using xelu_test::appendLE32;
using xelu_test::xxhsum_h3;

// Runs call and checks that it throws exactly `message` as an E.
template <typename E>
void expectThrows(const std::function<void()>& call, const char* message, const std::string& label) {
    // The handler for E has to stand before the one for std::exception, which would catch it first
    // otherwise. An exception type derived from E is accepted too; a different standard exception
    // is reported with its text instead of ending the test.
    try {
        call();
        ADD_FAILURE() << label << ": no exception, expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message) << label;
    } catch (const std::exception& e) {
        ADD_FAILURE() << label << ": wrong exception type: " << e.what();
    }
}

TEST(FramebufferRecord, DitherPatternStatistics) {
    // On a tie the lowest index wins: {0, 5, 5, 1} gives 1 and {1, 2, 3, 3} gives 2. A record
    // without any counts gives 0.
    struct Case {
        std::array<uint32_t, 4> counts;
        uint32_t best;
    } cases[] = {
        {{0, 5, 5, 1}, 1}, {{0, 0, 0, 0}, 0}, {{1, 2, 3, 3}, 2}, {{0, 0, 0, 1}, 3}, {{9, 9, 9, 9}, 0},
    };
    for (const Case& c : cases) {
        // The counts add up over calls, so each case needs a record of its own.
        Framebuffer fb;
        fb.addDitherPatterns(c.counts);
        EXPECT_EQ(fb.bestDitherPattern(), c.best)
            << c.counts[0] << "," << c.counts[1] << "," << c.counts[2] << "," << c.counts[3];
    }
    Framebuffer fb;
    // Slot 0 goes from 0xFFFFFFFF by 2 to 1, while slot 1 reaches 2. After the wrap, slot 1 is
    // therefore the best although slot 0 was counted far more often.
    fb.addDitherPatterns({0xFFFFFFFFu, 1, 0, 0});
    fb.addDitherPatterns({2, 1, 0, 0});
    EXPECT_EQ(fb.ditherPatterns, (std::array<uint32_t, 4>{1, 2, 0, 0})); // counts wrap
    EXPECT_EQ(fb.bestDitherPattern(), 1u);
}

TEST(FramebufferRecord, AddressRangesAreHalfOpen) {
    Framebuffer fb;
    fb.addressStart = 0x1000;
    fb.addressEnd = 0x2000;
    // The cases sit on the borders: 0x0800-0x1001 shares just byte 0x1000 and 0x1FFF-0x2001 just
    // byte 0x1FFF, so both overlap, while 0x2000-0x3000 and 0x0000-0x1000 merely touch. A range
    // that surrounds the image overlaps it but is not contained in it.
    struct Case {
        uint32_t start, end;
        bool contains, overlaps;
    } cases[] = {
        {0x1000, 0x2000, true, true},      {0x1800, 0x1900, true, true},   {0x0800, 0x1001, false, true},
        {0x1FFF, 0x2001, false, true},     {0x2000, 0x3000, false, false}, {0x0000, 0x1000, false, false},
        {0x0000, 0xFFFFFFFF, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fb.contains(c.start, c.end), c.contains) << std::hex << c.start << "-" << c.end;
        EXPECT_EQ(fb.overlaps(c.start, c.end), c.overlaps) << std::hex << c.start << "-" << c.end;
    }
    // A start at the image's end rules out an overlap whatever the range's end is, even where the
    // end lies before the start, as in 0x2000-0x1000.
    for (uint32_t x : {0u, 0x1000u, 0x2000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(fb.overlaps(fb.addressEnd, x)) << x;
    }
}

TEST(FramebufferRecord, LastWriteBookkeeping) {
    Framebuffer fb;
    // A new record has no last write, and that counts as different from neither type; a caller
    // need not test for None first.
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    fb.lastWriteType = Framebuffer::Type::Color;
    fb.lastWriteRect = FixedRect(0, 0, 40, 40);
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    EXPECT_TRUE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    fb.discardLastWrite();
    EXPECT_EQ(fb.lastWriteType, Framebuffer::Type::None);
    EXPECT_TRUE(fb.lastWriteRect.isNull());

    // clearChanged resets these three flags and nothing else: usedAsDepth describes how the image
    // is used, not a change, and must survive.
    fb.widthChanged = fb.sizChanged = fb.overlapChanged = true;
    fb.usedAsDepth = true;
    fb.clearChanged();
    EXPECT_FALSE(fb.widthChanged || fb.sizChanged || fb.overlapChanged);
    EXPECT_TRUE(fb.usedAsDepth);
}

TEST(FramebufferRecord, HashRAMCoversWholeHostWords) {
    std::vector<uint8_t> host(64);
    for (size_t i = 0; i < host.size(); i++) {
        // The factor 13 is odd, so the 64 byte values are all different and a hash over a shifted
        // or shortened range cannot match by repetition.
        host[i] = uint8_t(i * 13 + 1);
    }
    const WordSwappedMemory memory(host.data(), host.size(), 0x100);
    // The range is widened to whole four-byte words at both ends: 16 bytes from offset 2 end at 18
    // and hash as 0 to 20, and 5 bytes from offset 4 end at 9 and hash as 4 to 12. Bytes are
    // swapped within a host word, so the guest bytes of a partial word are not its first host
    // bytes.
    struct Case {
        uint32_t offset, tracked;
        uint32_t hashedStart, hashedEnd; // host bytes the hash covers
    } cases[] = {
        {0, 16, 0, 16}, {2, 16, 0, 20}, {4, 5, 4, 12}, {60, 4, 60, 64}, {3, 1, 0, 4},
    };
    for (const Case& c : cases) {
        Framebuffer fb;
        fb.addressStart = 0x100 + c.offset;
        fb.trackedBytes = c.tracked;
        const std::vector<uint8_t> expected(host.begin() + c.hashedStart, host.begin() + c.hashedEnd);
        EXPECT_EQ(fb.hashRAM(memory), xxhsum_h3(expected)) << "offset " << c.offset << " tracked " << c.tracked;
    }

    // Nothing tracked: the hash of no bytes, but the address is still checked.
    Framebuffer empty;
    // An address exactly at the end of the view is accepted when no bytes are tracked; four bytes
    // further it is refused.
    empty.addressStart = 0x100 + 64;
    EXPECT_EQ(empty.hashRAM(memory), xxhsum_h3({}));
    empty.addressStart = 0x100 + 68;
    expectThrows<std::out_of_range>([&] { empty.hashRAM(memory); }, "Guest memory address outside its allocation",
                                    "past the view");
    Framebuffer tooLong;
    // Here the address itself is valid, but 60 + 8 = 68 runs past the 64 bytes. The range check
    // has its own message, which tells the two failures apart.
    tooLong.addressStart = 0x100 + 60;
    tooLong.trackedBytes = 8;
    expectThrows<std::out_of_range>([&] { tooLong.hashRAM(memory); }, "Guest memory byte range outside its allocation",
                                    "range past the view");
}

TEST(FramebufferRecord, KeyHashesEqualXxhsumOfTheirLittleEndianFields) {
    // The last tile has a different value in nearly every field, so two fields swapped in the
    // hashed layout would show, which an empty tile could not reveal.
    const FramebufferTile tiles[] = {
        {},
        {0x80100000u, 2, 0, 0, 0, 320, 240, 320, 1},
        {0x123456u, 3, 5, 7, 9, 11, 13, 64, 3},
    };
    for (const FramebufferTile& tile : tiles) {
        std::vector<uint8_t> bytes;
        // Size and format are widened to 32 bits before they are written, so nine fields make 36
        // bytes. A change to the order or width of the hashed fields changes the hashes and fails
        // here.
        for (uint32_t field : {tile.address, uint32_t(tile.siz), uint32_t(tile.fmt), tile.left, tile.top, tile.right,
                               tile.bottom, tile.lineWidth, tile.ditherPattern}) {
            appendLE32(bytes, field);
        }
        ASSERT_EQ(bytes.size(), 36u);
        EXPECT_EQ(tile.hash(), xxhsum_h3(bytes));
    }
    // A tile needs left below right and top below bottom. The other two have a width or a height
    // of 0.
    EXPECT_TRUE((FramebufferTile{0, 0, 0, 0, 0, 1, 1, 0, 0}).valid());
    EXPECT_FALSE((FramebufferTile{0, 0, 0, 1, 0, 1, 1, 0, 0}).valid());
    EXPECT_FALSE((FramebufferTile{0, 0, 0, 0, 1, 1, 1, 0, 0}).valid());

    const RenderTargetKey color(0x2000, 320, 2, Framebuffer::Type::Color);
    const RenderTargetKey depth(0x40000, 320, 2, Framebuffer::Type::Depth);
    std::vector<uint8_t> colorBytes;
    // The last value is the target type: 1 for colour here, and 2 for depth in the pair below.
    for (uint32_t field : {0x2000u, 320u, 2u, 1u}) {
        appendLE32(colorBytes, field);
    }
    EXPECT_EQ(color.hash(), xxhsum_h3(colorBytes));

    RenderFramebufferKey pair;
    pair.colorTargetKey = color;
    pair.depthTargetKey = depth;
    pair.discriminator = 7;
    // The pair hashes the colour key, then the depth key, then the discriminator: 16 + 16 + 4 = 36
    // bytes, with no padding between them.
    std::vector<uint8_t> pairBytes = colorBytes;
    for (uint32_t field : {0x40000u, 320u, 2u, 2u, 7u}) {
        appendLE32(pairBytes, field);
    }
    ASSERT_EQ(pairBytes.size(), 36u);
    EXPECT_EQ(pair.hash(), xxhsum_h3(pairBytes));

    // Either a width of 0 or the type None makes a key empty, whatever the other fields hold.
    EXPECT_TRUE(RenderTargetKey(0x2000, 0, 2, Framebuffer::Type::Color).isEmpty());
    EXPECT_TRUE(RenderTargetKey(0x2000, 320, 2, Framebuffer::Type::None).isEmpty());
    EXPECT_FALSE(color.isEmpty());
}

TEST(NativeSizes, BytesOfNativeImages) {
    // The size codes 0 to 3 stand for 4, 8, 16 and 32 bits a pixel. An odd count of 4-bit pixels
    // rounds down, 321 to 160 bytes, and the last case gives 4,294,901,760 bytes, which still fits
    // into 32 bits.
    struct Case {
        uint32_t width, height;
        uint8_t siz;
        uint32_t bytes;
    } cases[] = {
        {320, 240, 2, 153600},
        {321, 1, 0, 160},
        {320, 240, 3, 307200},
        {320, 240, 1, 76800},
        {100, 0, 3, 0},
        {0, 100, 2, 0},
        {65536, 65535, 1, 65536u * 65535u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativeTarget::getNativeSize(c.width, c.height, c.siz), c.bytes)
            << c.width << "x" << c.height << " siz " << int(c.siz);
    }
    expectThrows<std::invalid_argument>([] { NativeTarget::getNativeSize(4, 4, 4); },
                                        "Invalid native framebuffer pixel size", "siz 4");
    expectThrows<std::overflow_error>([] { NativeTarget::getNativeSize(65536, 65536, 3); },
                                      "Native framebuffer byte size overflow", "4 GiB * 4");
    // One row more than the largest case above gives 65536 * 65536 = 2^32, the first size that 32
    // bits cannot hold. It must throw and not wrap to 0.
    expectThrows<std::overflow_error>([] { NativeTarget::getNativeSize(65536, 65536, 1); },
                                      "Native framebuffer byte size overflow", "exactly 4 GiB");

    const NativeTarget target;
    // 4-bit pixels share the 8-bit format. An unknown size code gives UNKNOWN here, where
    // getNativeSize throws.
    EXPECT_EQ(target.getBufferFormat(0), vondo::RenderFormat::R8_UINT);
    EXPECT_EQ(target.getBufferFormat(1), vondo::RenderFormat::R8_UINT);
    EXPECT_EQ(target.getBufferFormat(2), vondo::RenderFormat::R16_UINT);
    EXPECT_EQ(target.getBufferFormat(3), vondo::RenderFormat::R32_UINT);
    EXPECT_EQ(target.getBufferFormat(4), vondo::RenderFormat::UNKNOWN);

    Framebuffer fb;
    fb.siz = 2;
    EXPECT_EQ(fb.imageRowBytes(320), 640u);
    fb.siz = 0;
    EXPECT_EQ(fb.imageRowBytes(321), 160u);
}

TEST(RenderTargetSizes, ScaledSizeAndMisalignment) {
    // The numbers fit d as half the gap between the scaled width and the native width times
    // scale.y, and the misalignment as what d lacks to a multiple of s. For 3.2 by 3.0: (1024 -
    // 960) / 2 = 32, and 32 + 1 = 33. For 100 x 100: (300 - 100) / 2 = 100, and 100 + 2 = 102.
    struct Case {
        uint32_t nativeWidth, nativeHeight;
        float2 scale;
        uint32_t width, height, misalignment;
    } cases[] = {
        {320, 240, {2.0f, 2.0f}, 640, 480, 0},
        {320, 240, {2.5f, 2.0f}, 800, 480, 0},   // d = 80, s = 2
        {320, 240, {3.2f, 3.0f}, 1024, 720, 1},  // d = 32, s = 3
        {0, 240, {2.0f, 2.0f}, 1, 480, 0},       // never 0
        {10000, 10, {2.0f, 2.0f}, 16384, 20, 0}, // never above 16384
        {320, 240, {0.25f, 0.25f}, 80, 60, 0},   // s below 1 counts as 1
        {320, 240, {1.5f, 1.0f}, 480, 240, 0},
        {100, 100, {1.0f, 3.0f}, 100, 300, 2}, // narrower than square: d = 100, s = 3
    };
    for (const Case& c : cases) {
        // The misalignment starts at 99, a value no case expects, so a path that fails to set it
        // cannot pass as 0.
        uint32_t w = 0, h = 0, m = 99;
        RenderTarget::computeScaledSize(c.nativeWidth, c.nativeHeight, c.scale, w, h, m);
        EXPECT_EQ(w, c.width) << c.nativeWidth << "x" << c.nativeHeight << " @ " << c.scale.x << "," << c.scale.y;
        EXPECT_EQ(h, c.height) << c.nativeWidth << "x" << c.nativeHeight << " @ " << c.scale.x << "," << c.scale.y;
        EXPECT_EQ(m, c.misalignment) << c.nativeWidth << "x" << c.nativeHeight << " @ " << c.scale.x << ","
                                     << c.scale.y;
    }
}

TEST(RenderTargetSizes, FixedResolutionScaleGivesEvenWidths) {
    // The horizontal scale is changed so that the scaled width comes out whole and even, and the
    // vertical one is passed through. 320 * 1.503125 = 481 becomes 482, and 482 / 320 = 1.50625 is
    // returned. A width of 65536 is first cut to 16384, which gives a scale of 1.
    struct Case {
        uint32_t nativeWidth;
        float2 scale;
        float2 expected;
    } cases[] = {
        {320, {1.5f, 2.0f}, {1.5f, 2.0f}},
        {320, {1.503125f, 2.0f}, {482.0f / 320.0f, 2.0f}}, // 481 rounds up to 482
        {320, {0.001f, 2.0f}, {2.0f / 320.0f, 2.0f}},      // 1 becomes 2
        {16384, {4.0f, 4.0f}, {1.0f, 4.0f}},               // 16384 stays
    };
    for (const Case& c : cases) {
        const float2 result = RenderTarget::computeFixedResolutionScale(c.nativeWidth, c.scale);
        EXPECT_FLOAT_EQ(result.x, c.expected.x) << c.nativeWidth << " @ " << c.scale.x;
        EXPECT_FLOAT_EQ(result.y, c.expected.y) << c.nativeWidth << " @ " << c.scale.x;
    }
    EXPECT_FLOAT_EQ(RenderTarget::computeFixedResolutionScale(320, {1.503125f, 2.0f}).x, 1.50625f);
}

TEST(RenderTargetManager, OverridesAndOwnTargets) {
    RenderTargetManager manager;
    const RenderTargetKey depthKey(0x40000, 320, 2, Framebuffer::Type::Depth);
    // The first lookup creates the target, without a texture and so empty; later lookups with an
    // equal key must return the same pointer.
    RenderTarget* own = manager.get(depthKey);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->type, Framebuffer::Type::Depth);
    EXPECT_EQ(own->addressForName, 0x40000u);
    EXPECT_EQ(own->multisampling.sampleCount, 1u);
    EXPECT_TRUE(own->isEmpty());
    EXPECT_EQ(own->textureRevision, 0u);
    EXPECT_EQ(own->downsampleMultiplier, 1u);
    EXPECT_EQ(own->resolutionScale, (float2{1.0f, 1.0f}));
    EXPECT_EQ(manager.get(depthKey), own);

    // The key's width and pixel size select another target.
    EXPECT_NE(manager.get(RenderTargetKey(0x40000, 640, 2, Framebuffer::Type::Depth)), own);

    // The manager keeps only a pointer to an override, so this object has to outlive the lookups
    // that may return it.
    RenderTarget other(0x1234, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);
    manager.setOverride(depthKey, &other);
    EXPECT_EQ(manager.get(depthKey, false), &other);
    // The second argument set to true passes over the override and returns the manager's own
    // target, which is still there underneath.
    EXPECT_EQ(manager.get(depthKey, true), own);
    manager.removeOverride(depthKey);
    EXPECT_EQ(manager.get(depthKey, false), own);
    manager.removeOverride(depthKey); // nothing to remove
    // An override of null is still an override: the lookup returns null and does not fall back to
    // the own target.
    manager.setOverride(depthKey, nullptr);
    EXPECT_EQ(manager.get(depthKey, false), nullptr);

    // destroyAll keeps overrides; a new lookup makes a fresh empty target.
    manager.setOverride(depthKey, &other);
    // From here on own points to a destroyed target and must not be used. The fresh one is judged
    // by being empty and not by its address, which the allocator may hand out again.
    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(depthKey, false), &other);
    RenderTarget* fresh = manager.get(depthKey, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isEmpty());

    // Multisampling and HDR apply to targets created from now on.
    vondo::RenderMultisampling four;
    four.sampleCount = 4;
    manager.setMultisampling(four);
    manager.setUsesHDR(true);
    // The target for this key was created before the new settings and keeps a single sample; only
    // the one for the next key is built with four samples and HDR.
    EXPECT_EQ(manager.get(depthKey, true)->multisampling.sampleCount, 1u);
    RenderTarget* created = manager.get(RenderTargetKey(0x2000, 320, 2, Framebuffer::Type::Color));
    EXPECT_EQ(created->multisampling.sampleCount, 4u);
    EXPECT_TRUE(created->usesHDR);
    EXPECT_EQ(RenderTarget::colorBufferFormat(true), vondo::RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(RenderTarget::colorBufferFormat(false), vondo::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(RenderTarget::depthBufferFormat(), vondo::RenderFormat::D32_FLOAT);
}

// Every row-range and format check happens before any GPU object is touched,
// so no device is needed here.
TEST(FramebufferTransfers, ArgumentChecksComeBeforeAnyWork) {
    const ShaderLibrary library(false, false);
    std::vector<uint8_t> host(4096);
    const WritableWordSwappedMemory memory(host.data(), host.size());
    // The record is 16 x 8 pixels of 16 bits, so 32 bytes a row and 256 in all. The limits in the
    // cases below follow from these numbers.
    Framebuffer fb;
    fb.addressStart = 0x100;
    fb.width = 16;
    fb.height = 8;
    fb.siz = 2;
    FramebufferChange change;
    FramebufferChangePool pool;
    FramebufferStorage storage;
    const uint8_t bytes[512] = {};
    const char* upload = "Framebuffer upload row range is invalid";
    const char* snapshot = "Framebuffer snapshot does not contain the requested rows";
    const char* restore = "Framebuffer snapshot restore row range is invalid";
    const char* native = "Framebuffer native write row range is invalid";
    const char* writeback = "Framebuffer writeback row range is invalid";
    using T = Framebuffer::Type;

    // Uploads and snapshots take a first row and a row count, so 4 and 5 reach row 9 of 8. Native
    // writes and writebacks take a first row and an exclusive end, so 3 and 3 name no rows. Two
    // rows need 64 snapshot bytes, which makes 63 one too few.
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"upload of no rows", [&] { fb.copyRAMToNativeAndChanges(nullptr, change, memory, 0, 0, 0, true, &library); },
         upload},
        {"upload past the height",
         [&] { fb.copyRAMToNativeAndChanges(nullptr, change, memory, 4, 5, 0, true, &library); }, upload},
        {"upload starting past the height",
         [&] { fb.copyRAMToNativeAndChanges(nullptr, change, memory, 9, 1, 0, true, &library); }, upload},
        {"snapshot of no rows",
         [&] {
             fb.readChangeFromNativeBytes(nullptr, pool, T::Color, 0, {bytes, 512}, 0, 0, &library);
         },
         snapshot},
        {"snapshot of type none",
         [&] {
             fb.readChangeFromNativeBytes(nullptr, pool, T::None, 0, {bytes, 512}, 0, 1, &library);
         },
         snapshot},
        {"snapshot too short",
         [&] {
             fb.readChangeFromNativeBytes(nullptr, pool, T::Color, 0, {bytes, 63}, 0, 2, &library);
         },
         snapshot},
        {"snapshot without bytes",
         [&] {
             fb.readChangeFromNativeBytes(nullptr, pool, T::Color, 0, {nullptr, 512}, 0, 1, &library);
         },
         snapshot},
        {"restore past the height",
         [&] { fb.readChangeFromStorage(nullptr, storage, pool, T::Color, 0, 0, 8, 1, &library); }, restore},
        {"restore of type none",
         [&] { fb.readChangeFromStorage(nullptr, storage, pool, T::None, 0, 0, 0, 1, &library); }, restore},
        {"native write of width 0", [&] { fb.copyRenderTargetToNative(nullptr, nullptr, 0, 0, 1, 0, 0, &library); },
         native},
        {"native write wider than the image",
         [&] { fb.copyRenderTargetToNative(nullptr, nullptr, 17, 0, 1, 0, 0, &library); }, native},
        {"native write of no rows", [&] { fb.copyRenderTargetToNative(nullptr, nullptr, 16, 3, 3, 0, 0, &library); },
         native},
        {"native write past the height",
         [&] { fb.copyRenderTargetToNative(nullptr, nullptr, 16, 0, 9, 0, 0, &library); }, native},
        {"writeback past the height", [&] { fb.copyNativeToRAM(memory, 16, 0, 9); }, writeback},
        {"writeback of no rows", [&] { fb.copyNativeToRAM(memory, 16, 5, 5); }, writeback},
        {"writeback wider than the image", [&] { fb.copyNativeToRAM(memory, 17, 0, 1); }, writeback},
    };
    for (const Case& c : cases) {
        // The worker and the source target are null in these calls, so a check that came too late
        // would crash the test and not just fail it.
        expectThrows<std::out_of_range>(c.call, c.message, c.label);
    }
    EXPECT_TRUE(host == std::vector<uint8_t>(4096)) << "a refused call touched memory";

    // A writeback before any native write has nothing pending.
    expectThrows<std::out_of_range>([&] { fb.copyNativeToRAM(memory, 16, 0, 8); },
                                    "Native framebuffer readback has no pending write", "writeback without a write");
    // An image whose rows run past the end of the address space.
    Framebuffer high;
    // Only 256 bytes are left below 4 GiB, and a row takes 320 * 2 = 640. Row 1 would already
    // begin beyond 32 bits, and without the overflow check it would wrap to a low guest address.
    high.addressStart = 0xFFFFFF00u;
    high.width = 320;
    high.height = 240;
    high.siz = 2;
    expectThrows<std::overflow_error>([&] { high.copyNativeToRAM(memory, 320, 1, 2); },
                                      "Native framebuffer byte range overflow", "writeback past 4 GiB");
    // Row 0 starts at an address that 32 bits can hold, so this call fails in the memory view,
    // which covers only 4096 bytes, and with another exception type.
    expectThrows<std::out_of_range>(
        [&] { high.copyRAMToNativeAndChanges(nullptr, change, memory, 0, 1, 0, true, &library); },
        "Guest memory address outside its allocation", "upload outside the view");
}

TEST(FramebufferTransfers, RestoreFromStorageTellsNothingStoredFromMissingRows) {
    const ShaderLibrary library(false, false);
    std::vector<uint8_t> host(4096);
    const WordSwappedMemory memory(host.data(), host.size());
    Framebuffer fb;
    fb.addressStart = 0x100;
    fb.width = 16;
    fb.height = 8;
    fb.siz = 2; // 32 bytes a row
    // Null and an exception mean different things to the caller: null says that no stored bytes
    // touch the requested rows, while the exception says that some do but not enough to fill them.
    FramebufferChangePool pool;
    FramebufferStorage storage;
    storage.store(0, 0x800, memory, 64); // another image
    // The restore below asks for snapshots up to 2, so the one stored under 3 must not be used
    // although its address fits.
    storage.store(3, 0x100, memory, 64); // rows 0-1 of this one, but for a later pair
    EXPECT_EQ(fb.readChangeFromStorage(nullptr, storage, pool, Framebuffer::Type::Color, 0, 2, 0, 2, &library),
              nullptr);
    // Two rows of 32 bytes are 64, so a restore of four rows finds rows 0 and 1 and lacks 2 and 3.
    // It must throw, as a partial result would pass off unset rows as image data.
    storage.store(1, 0x100, memory, 64); // rows 0-1 only
    expectThrows<std::out_of_range>(
        [&] { fb.readChangeFromStorage(nullptr, storage, pool, Framebuffer::Type::Color, 0, 2, 0, 4, &library); },
        "Framebuffer snapshot initialization has missing rows", "rows 0-3 with 0-1 stored");
    // Rows 4-7 were never stored and touch nothing stored.
    EXPECT_EQ(fb.readChangeFromStorage(nullptr, storage, pool, Framebuffer::Type::Color, 0, 2, 4, 4, &library),
              nullptr);
    // Four rows of 32 bytes need 128. The record's own buffer has grown to hold the requested
    // rows, even where the restore gave no change.
    EXPECT_GE(fb.ramBytes.size(), 128u);
}

TEST(NativeTargetChecks, RefusalsBeforeAnyWork) {
    const ShaderLibrary library(false, false);
    // Differs from library only in the first argument, the HDR setting, which decides the colour
    // format a change must have.
    const ShaderLibrary hdrLibrary(true, false);
    NativeTarget target;
    // 64 bytes are enough for 4 x 4 pixels at 32 bits, the largest 4 x 4 image in the cases below.
    const uint8_t data[64] = {};
    FramebufferChange color;
    color.type = FramebufferChange::Type::Color;
    color.format = vondo::RenderFormat::R8G8B8A8_UNORM;
    color.width = color.height = 32;
    FramebufferChange depth;
    depth.type = FramebufferChange::Type::Depth;
    depth.format = vondo::RenderFormat::R32_FLOAT;
    depth.width = depth.height = 32;
    const char* mismatch = "Framebuffer upload pipeline does not match its output format";
    const char* unsupported = "Unsupported native framebuffer upload format/size";
    const char* extent = "Native framebuffer upload has invalid data or destination extent";

    // The messages also fix the order of the checks: the pipeline against the change's format
    // first, then the format and size pair, then the data and extent. Format 5 is depth, which
    // goes with a depth change and 16-bit pixels here; with 32-bit pixels it is refused.
    struct Case {
        const char* label;
        FramebufferChange* change;
        uint32_t width, rows;
        uint8_t siz, fmt;
        const uint8_t* data;
        const ShaderLibrary* library;
        const char* message;
    } cases[] = {
        {"depth change with RGBA", &depth, 4, 4, 2, 0, data, &library, mismatch},
        {"colour change with depth", &color, 4, 4, 2, 5, data, &library, mismatch},
        {"colour change of the other HDR setting", &color, 4, 4, 2, 0, data, &hdrLibrary, mismatch},
        {"depth of 32-bit pixels", &depth, 4, 4, 3, 5, data, &library, unsupported},
        {"IA colour", &color, 4, 4, 1, 3, data, &library, unsupported},
        {"8-bit RGBA", &color, 4, 4, 1, 0, data, &library, unsupported},
        {"16-bit CI", &color, 4, 4, 2, 2, data, &library, unsupported},
        {"4-bit I", &color, 4, 4, 0, 4, data, &library, unsupported},
        {"no data", &color, 4, 4, 2, 0, nullptr, &library, extent},
        {"width 0", &color, 0, 4, 2, 0, data, &library, extent},
        {"wider than the change", &color, 33, 1, 2, 0, data, &library, extent},
        {"change without textures", &color, 4, 4, 2, 0, data, &library, extent},
    };
    for (const Case& c : cases) {
        expectThrows<std::invalid_argument>(
            [&] { target.copyFromRAM(nullptr, *c.change, c.width, c.rows, 0, c.siz, c.fmt, c.data, true, c.library); },
            c.message, c.label);
    }
    // A refused upload must not take a read buffer, or the count would no longer match the uploads
    // that were really recorded.
    EXPECT_EQ(target.readBufferCount, 0u);

    // The target is null as well in these two calls, yet the row range is what gets reported: that
    // check comes first.
    expectThrows<std::invalid_argument>([&] { target.copyToNative(nullptr, nullptr, 0, 0, 4, 2, 0, 0, 0, &library); },
                                        "Invalid native framebuffer write row range", "width 0");
    expectThrows<std::invalid_argument>([&] { target.copyToNative(nullptr, nullptr, 4, 4, 4, 2, 0, 0, 0, &library); },
                                        "Invalid native framebuffer write row range", "no rows");
    // Never resized, so it has no texture. It is refused even for a matching format, and the depth
    // write and the 8-bit RGBA write are refused with the same message.
    RenderTarget emptyColor(0, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);
    const char* noMatch = "Native framebuffer write format does not match its source target";
    expectThrows<std::invalid_argument>([&] { target.copyToNative(nullptr, nullptr, 4, 0, 4, 2, 0, 0, 0, &library); },
                                        noMatch, "null target");
    expectThrows<std::invalid_argument>(
        [&] { target.copyToNative(nullptr, &emptyColor, 4, 0, 4, 2, 0, 0, 0, &library); }, noMatch,
        "target without texture");
    expectThrows<std::invalid_argument>(
        [&] { target.copyToNative(nullptr, &emptyColor, 4, 0, 4, 2, 5, 0, 0, &library); }, noMatch,
        "depth write from a colour target");
    expectThrows<std::invalid_argument>(
        [&] { target.copyToNative(nullptr, &emptyColor, 4, 0, 4, 1, 0, 0, 0, &library); }, noMatch, "8-bit RGBA");
    EXPECT_EQ(target.writeBufferCount, 0u);

    // Here the first two arguments are the first row and the exclusive end. 4-bit pixels are
    // refused in a readback, although getNativeSize accepts them.
    expectThrows<std::invalid_argument>([&] { target.copyToRAM(0, 4, 4, 0, nullptr, 0); },
                                        "Native framebuffer readback has an invalid row range or pixel size", "siz 0");
    expectThrows<std::invalid_argument>([&] { target.copyToRAM(4, 4, 4, 2, nullptr, 0); },
                                        "Native framebuffer readback has an invalid row range or pixel size",
                                        "no rows");
    // Valid rows and pixel size, but nothing was written before: this is an out_of_range, where
    // bad arguments give invalid_argument.
    expectThrows<std::out_of_range>([&] { target.copyToRAM(0, 4, 4, 2, nullptr, 0); },
                                    "Native framebuffer readback has no pending write", "nothing pending");
}

} // namespace
