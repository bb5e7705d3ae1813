// Framebuffer operations on lavapipe with the validation layer failing any
// test it reports on: tile copies of a render target reloaded from the
// workload's snapshot and read back at two resolutions, reinterpretations
// with their descriptor sets and palettes, and RDRAM changes drawn into a
// target or discarded once a quarter of the image is rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

#include "fb_gpu_fixture.hpp"
#include "texture_cache_double.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/textures/texture.hpp"

namespace {

using namespace XELU;

// At two bytes a pixel the image takes 128 * 64 * 2 = 0x4000 bytes, guest addresses 0x2000 up to
// 0x6000, which stays inside the 64 KiB of Guest. A larger size or address has to keep that bound.
constexpr uint32_t ImageAddress = 0x2000;
constexpr uint32_t ImageWidth = 128;
constexpr uint32_t ImageHeight = 64;

// Guest RDRAM as the runtime keeps it (words in host order), 64 KiB at guest
// address 0.
struct Guest {
    std::vector<uint8_t> host = std::vector<uint8_t>(0x10000);
    // The view is built anew for each call over the same bytes and owns nothing, so a write
    // through one view shows in the next. Resizing host would leave views already handed out
    // dangling.
    WritableWordSwappedMemory view() { return WritableWordSwappedMemory(host.data(), host.size()); }
    void write(uint32_t address, const std::vector<uint8_t>& bytes) {
        view().write(address, bytes.data(), bytes.size());
    }
};

// A guest-order RGBA5551 image of random pixels.
std::vector<uint8_t> randomImage(uint32_t width, uint32_t height, uint32_t seed) {
    // The standard fixes the sequence mt19937 gives for a seed, so a failing texel can be
    // reproduced, and two seeds give two different images where a test needs old and new contents
    // to differ.
    std::mt19937 random(seed);
    std::vector<uint8_t> image(size_t(width) * height * 2);
    for (uint8_t& byte : image) {
        byte = uint8_t(random());
    }
    return image;
}

// The RGBA8 texel the decode writes for a guest RGBA5551 pixel.
std::array<uint8_t, 4> expectedTexel(const std::vector<uint8_t>& image, uint32_t width, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * width + x) * 2;
    // Guest pixels are stored high byte first: bytes 0x12, 0x34 make the pixel 0x1234. The bytes
    // must be in guest order here, not in the host word order of Guest::host.
    const float4 colour = ColorConverter::RGBA16::toRGBAF(uint16_t((image[i] << 8) | image[i + 1]));
    std::array<uint8_t, 4> texel;
    for (int k = 0; k < 4; k++) {
        // Rounds to the nearest step as a UNORM target does; plain truncation would turn a channel
        // of 0.5 (127.5) into 127 where 128 is expected.
        texel[k] = uint8_t(std::lround(colour[k] * 255.0f));
    }
    return texel;
}

// Right and bottom are exclusive, so 10 to 110 is 100 pixels, which is also the line width. The
// size code 2 stands for 16-bit pixels; the format and the dither pattern keep their defaults.
FramebufferTile tileOf(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    FramebufferTile tile;
    tile.address = ImageAddress;
    tile.siz = 2;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = right - left;
    return tile;
}

class FramebufferOperationsGpu : public xelu_test::FramebufferGpuTest {
protected:
    void SetUp() override {
        FramebufferGpuTest::SetUp();
        // The double is reached through static calls, so what one test adds to it would still be
        // there for the next without this reset.
        xelu_test::TextureCacheDouble::reset();
    }

    // The members would otherwise live until the fixture's destructor, which GoogleTest runs after
    // TearDown. The cache double is emptied first because it holds a bare pointer to a test's
    // palette. Afterwards manager and targets are null and must not be used.
    void releaseTestObjects() override {
        xelu_test::TextureCacheDouble::reset();
        manager.reset();
        targets.reset();
        changePool = FramebufferChangePool();
        paletteTexture.reset();
    }

    // The image drawn into RDRAM and stored with the workload's snapshot 0,
    // as the producer leaves it for the render thread.
    Framebuffer& trackImage(const std::vector<uint8_t>& image) {
        // RDRAM has to hold the image before storeRAM, which takes the snapshot from the memory as
        // it is at that moment. The operations later reload the target from this snapshot. The
        // returned record belongs to the manager, and a test may alter it before it performs
        // anything.
        guest.write(ImageAddress, image);
        Framebuffer& fb = manager->get(ImageAddress, 2, ImageWidth, ImageHeight);
        fb.trackedBytes = ImageWidth * ImageHeight * 2;
        fb.lastWriteType = Framebuffer::Type::Color;
        manager->storeRAM(storage, guest.view(), 0);
        return fb;
    }

    // Runs the operations as one batch of their own, so that a following readCopy, which opens
    // further batches, sees finished textures. The 7 is the value a palette lookup passes on to
    // the texture cache, which the palette test checks.
    void perform(const std::vector<FramebufferOperation>& operations, float2 scale,
                 std::unordered_set<RenderTarget*>* resized = nullptr, TextureSlots* textureCache = nullptr) {
        begin();
        manager->performOperations(worker.get(), &changePool, &storage, library, textureCache, operations, *targets,
                                   scale, 0, 7, resized);
        submit();
    }

    RenderTarget* colorTarget() {
        // The key repeats the address, width, pixel size and type that trackImage gives the image,
        // so this is the target the operations drew into. A lookup creates a missing target, so
        // calling it before any operation gives an empty one.
        return targets->get(RenderTargetKey(ImageAddress, ImageWidth, 2, Framebuffer::Type::Color));
    }

    // The copy's texels; the texture goes back to the layout that later
    // batches expect of a tile copy.
    std::vector<uint8_t> readCopy(const FramebufferManager::TileCopy& copy) {
        // Reads the whole texture, including the padding right of and below the copy, so callers
        // must step rows by textureWidth and not by width.
        std::vector<uint8_t> texels =
            readTexture(copy.texture.get(), vondo::RenderFormat::R8G8B8A8_UNORM, copy.textureWidth, copy.textureHeight);
        begin();
        const vondo::RenderTextureBarrier barrier{copy.texture.get(), vondo::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(vondo::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
        submit();
        return texels;
    }

    Guest guest;
    FramebufferStorage storage;
    FramebufferChangePool changePool;
    // Held by pointer so that a test can start over with fresh managers, and so that
    // releaseTestObjects can drop them at a chosen moment.
    std::unique_ptr<FramebufferManager> manager = std::make_unique<FramebufferManager>();
    std::unique_ptr<RenderTargetManager> targets = std::make_unique<RenderTargetManager>();
    std::unique_ptr<vondo::RenderTexture> paletteTexture;
};

TEST_F(FramebufferOperationsGpu, TileCopiesReadTheReloadedTargetAtTwoResolutions) {
    const std::vector<uint8_t> image = randomImage(ImageWidth, ImageHeight, 29);
    // The texture is larger than the copy it holds. The expected sizes fit a rounding up to
    // multiples of 32: 100 x 50 lies in 128 x 64, and 200 x 100 in 224 x 128.
    struct Case {
        float scale;
        uint32_t textureWidth, textureHeight, copyWidth, copyHeight;
    } cases[] = {{1.0f, 128, 64, 100, 50}, {2.0f, 224, 128, 200, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Without new managers the second scale would find the copy and the target left by the
        // first, and the checks for a resized target and a new texture would depend on the order
        // of the cases.
        manager = std::make_unique<FramebufferManager>();
        targets = std::make_unique<RenderTargetManager>();
        changePool.reset();
        trackImage(image);

        const FramebufferTile tile = tileOf(10, 6, 110, 56);
        // The id is asked for with the native size at both scales; the scaled size is worked out
        // when the operation is recorded.
        const uint64_t id = manager->findTileCopyId(100, 50);
        std::unordered_set<RenderTarget*> resized;
        perform({FramebufferManager::makeTileCopyTMEM(id, tile)}, {c.scale, c.scale}, &resized);

        // This reference is used again after the second perform below, where it must show the new
        // width: the entry is updated in place, not replaced.
        const FramebufferManager::TileCopy& copy = manager->tileCopies.at(id);
        ASSERT_NE(copy.texture, nullptr);
        EXPECT_EQ(copy.textureWidth, c.textureWidth);
        EXPECT_EQ(copy.textureHeight, c.textureHeight);
        EXPECT_EQ(copy.width, c.copyWidth);
        EXPECT_EQ(copy.height, c.copyHeight);
        // The corner is in target pixels: at scale 2 the tile's (10, 6) becomes (20, 12). The
        // dither offset equals it, so the dither pattern stays aligned with the target and not
        // with the copy's own corner.
        EXPECT_EQ(copy.left, uint32_t(10 * c.scale));
        EXPECT_EQ(copy.top, uint32_t(6 * c.scale));
        EXPECT_EQ(copy.ditherOffset, (interop::uint2{copy.left, copy.top}));
        EXPECT_TRUE(copy.scaleTexcoordX && copy.scaleTexcoordY);
        EXPECT_EQ(copy.texcoordMask, (interop::uint2{UINT32_MAX, UINT32_MAX}));
        EXPECT_TRUE(copy.colorTargetResized);
        EXPECT_FALSE(copy.textureCreated); // consumed by the recording
        RenderTarget* target = colorTarget();
        // Comparing the whole set also proves that no second target, such as a depth one, was
        // reported as resized.
        EXPECT_EQ(resized, (std::unordered_set<RenderTarget*>{target}));
        EXPECT_EQ(target->width, uint32_t(ImageWidth * c.scale));
        EXPECT_EQ(target->resolutionScale, (float2{c.scale, c.scale}));

        // Output pixel (x, y) of the copy shows native pixel (10 + x / s, 6 + y / s).
        const std::vector<uint8_t> texels = readCopy(copy);
        for (uint32_t y = 0; y < c.copyHeight; y++) {
            for (uint32_t x = 0; x < c.copyWidth; x++) {
                // The division is cut to whole pixels: at scale 2 the copy's columns 0 and 1 both
                // show native column 10, and columns 198 and 199 show column 109.
                const auto expected =
                    expectedTexel(image, ImageWidth, 10 + uint32_t(x / c.scale), 6 + uint32_t(y / c.scale));
                const size_t t = (size_t(y) * copy.textureWidth + x) * 4;
                ASSERT_EQ((std::array<uint8_t, 4>{texels[t], texels[t + 1], texels[t + 2], texels[t + 3]}), expected)
                    << "copy texel " << x << "," << y;
            }
        }

        // The next frame copies a narrower area into the same entry and
        // texture; the target keeps its size and is not reloaded.
        manager->clearUsedTileCopies();
        // Taken before the second perform, since comparing copy.texture with itself afterwards
        // would say nothing about whether the texture was made anew.
        vondo::RenderTexture* texture = copy.texture.get();
        resized.clear();
        perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(0, 0, 90, 50))}, {c.scale, c.scale}, &resized);
        EXPECT_EQ(copy.texture.get(), texture);
        EXPECT_EQ(copy.width, uint32_t(90 * c.scale));
        EXPECT_FALSE(copy.colorTargetResized);
        EXPECT_TRUE(resized.empty());
        const std::vector<uint8_t> narrower = readCopy(copy);
        // The last texel of the smaller area shows native pixel (89, 49): at scale 2 it is texel
        // (179, 99), and both halves round down. The earlier copy showed native (99, 55) at that
        // place, so contents left over from it would not match.
        const size_t last = (size_t(c.copyHeight - 1) * copy.textureWidth + (copy.width - 1)) * 4;
        const auto expected = expectedTexel(image, ImageWidth, 89, 49);
        EXPECT_EQ((std::array<uint8_t, 4>{narrower[last], narrower[last + 1], narrower[last + 2], narrower[last + 3]}),
                  expected);
    }
}

TEST_F(FramebufferOperationsGpu, ADepthImageDrawnLastIsCopiedThroughItsColourTarget) {
    // The image was last drawn as a depth buffer over its left half.
    const std::vector<uint8_t> image = randomImage(ImageWidth, ImageHeight, 41);
    Framebuffer& fb = trackImage(image);
    fb.lastWriteType = Framebuffer::Type::Depth;
    fb.lastWriteFmt = Framebuffer::DepthFormat;
    fb.usedAsDepth = true;
    // The rectangle counts in quarter pixels, hence the factor 4: the left 64 columns end at 256,
    // and so do the 64 rows.
    fb.lastWriteRect = FixedRect(0, 0, (ImageWidth / 2) * 4, ImageHeight * 4);
    const uint64_t id = manager->findTileCopyId(ImageWidth, ImageHeight);
    std::unordered_set<RenderTarget*> resized;
    perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(0, 0, ImageWidth, ImageHeight))}, {1, 1}, &resized);

    const FramebufferManager::TileCopy& copy = manager->tileCopies.at(id);
    EXPECT_TRUE(copy.colorTargetResized);
    EXPECT_TRUE(copy.depthTargetResized);
    RenderTarget* depthTarget = targets->get(RenderTargetKey(ImageAddress, ImageWidth, 2, Framebuffer::Type::Depth));
    // The two keys differ only in their type. Both targets get loaded: depth for the last drawing,
    // colour for the copy to read from.
    EXPECT_EQ(resized, (std::unordered_set<RenderTarget*>{colorTarget(), depthTarget}));
    // Once the depth is carried over into the colour target, the record has no last write left,
    // neither type nor area.
    EXPECT_EQ(fb.lastWriteType, Framebuffer::Type::None);
    EXPECT_TRUE(fb.lastWriteRect.isNull());

    // Left: the depth words (their two lowest bits are not kept) in the
    // colour encoding; right: the bytes read as colour.
    const std::vector<uint8_t> texels = readCopy(copy);
    std::vector<uint8_t> depthAsColour = image;
    for (size_t i = 1; i < depthAsColour.size(); i += 2) {
        // The odd bytes are the low halves of the big-endian pixels. A word 0xABCF comes back as
        // 0xABCC, which as RGBA5551 loses the alpha bit and the lowest bit of blue, so the left
        // half is expected with alpha 0.
        depthAsColour[i] &= 0xFC;
    }
    for (uint32_t y = 0; y < ImageHeight; y++) {
        for (uint32_t x = 0; x < ImageWidth; x++) {
            const auto expected = expectedTexel((x < ImageWidth / 2) ? depthAsColour : image, ImageWidth, x, y);
            const size_t t = (size_t(y) * copy.textureWidth + x) * 4;
            ASSERT_EQ((std::array<uint8_t, 4>{texels[t], texels[t + 1], texels[t + 2], texels[t + 3]}), expected)
                << "copy texel " << x << "," << y;
        }
    }
}

TEST_F(FramebufferOperationsGpu, ACopyWhoseSourceWasDiscardedKeepsItsContents) {
    const std::vector<uint8_t> image = randomImage(ImageWidth, ImageHeight, 5);
    trackImage(image);
    const uint64_t id = manager->findTileCopyId(32, 32);
    const FramebufferOperation operation = FramebufferManager::makeTileCopyTMEM(id, tileOf(0, 0, 32, 32));
    perform({operation}, {1, 1});
    // Kept as a copy of the texels, since the same entry and texture are looked at again after the
    // source is gone.
    const std::vector<uint8_t> before = readCopy(manager->tileCopies.at(id));

    manager->performDiscards({ImageAddress});
    // RDRAM gets other pixels, so a copy that was made from memory after the discard would differ
    // from the texels saved above.
    guest.write(ImageAddress, randomImage(ImageWidth, ImageHeight, 6));
    perform({operation}, {1, 1});
    const FramebufferManager::TileCopy& copy = manager->tileCopies.at(id);
    EXPECT_TRUE(copy.sourceMissing);
    EXPECT_EQ(readCopy(copy), before);

    // An operation for an id never seen creates its entry, marked missing.
    const FramebufferOperation unknown = FramebufferManager::makeTileCopyTMEM(99, tileOf(0, 0, 8, 8));
    perform({unknown}, {1, 1});
    EXPECT_TRUE(manager->tileCopies.at(99).sourceMissing);
    EXPECT_EQ(manager->tileCopies.at(99).texture, nullptr);

    // A tile that starts past the image's right edge copies nothing: its
    // area in the target is empty.
    trackImage(image);
    // The tile begins at column 136 of an image 128 wide. The source exists again, so the missing
    // mark is taken back, but with nothing to draw the texels of the first copy stay.
    perform({FramebufferManager::makeTileCopyTMEM(id, tileOf(ImageWidth + 8, 0, ImageWidth + 40, 32))}, {1, 1});
    EXPECT_FALSE(copy.sourceMissing);
    EXPECT_EQ(readCopy(copy), before);
}

TEST_F(FramebufferOperationsGpu, ReinterpretationsTakeDescriptorSetsInOrderAndScaleTheirWidth) {
    const std::vector<uint8_t> image = randomImage(ImageWidth, ImageHeight, 11);
    trackImage(image);
    const uint64_t source = manager->findTileCopyId(64, 16);
    const uint64_t wider = manager->findTileCopyId(128, 16);
    // The size equals that of source, yet the result must be another entry, because source is read
    // while this one is written in the same batch.
    const uint64_t same = manager->findTileCopyId(64, 16);
    const interop::uint2 ones{UINT32_MAX, UINT32_MAX};
    // 16-bit RGBA read as 8-bit texels, and as 16-bit RGBA (a plain copy).
    const std::vector<FramebufferOperation> operations = {
        FramebufferManager::makeTileCopyTMEM(source, tileOf(0, 0, 64, 16)),
        FramebufferManager::makeTileReintepretation(source, 2, 0, wider, 1, 4, true, false, {0, 0}, ones, 0, 0),
        FramebufferManager::makeTileReintepretation(source, 2, 0, same, 2, 0, false, true, {1, 2}, ones, 0, 0),
    };
    // The order of the list matters: the tile copy has to come first, as it makes the texture that
    // both reinterpretations read.
    perform(operations, {1, 1});
    // The tile copy takes no set from this pool; each of the two reinterpretations takes one. The
    // dummy palette exists although neither operation names a palette.
    EXPECT_EQ(manager->reinterpretDescriptorSetsUsed, 2u);
    ASSERT_EQ(manager->reinterpretDescriptorSets.size(), 2u);
    ASSERT_NE(manager->dummyTlutTexture, nullptr);
    const vondo::RenderTexture* dummy = manager->dummyTlutTexture.get();

    const FramebufferManager::TileCopy& s = manager->tileCopies.at(source);
    const FramebufferManager::TileCopy& w = manager->tileCopies.at(wider);
    const FramebufferManager::TileCopy& e = manager->tileCopies.at(same);
    EXPECT_EQ(w.width, 128u);
    EXPECT_EQ(w.height, 16u);
    // The sample scale is the step in the source for one output pixel: 64 pixels of 16 bits become
    // 128 of 8 bits, so each step is half a pixel. Sixteen rows stay sixteen, in a texture 32
    // high.
    EXPECT_EQ(w.sampleScale, 0.5f);
    EXPECT_TRUE(w.scaleTexcoordX);
    EXPECT_FALSE(w.scaleTexcoordY);
    EXPECT_EQ(e.width, 64u);
    EXPECT_EQ(e.sampleScale, 1.0f);
    EXPECT_EQ(e.texcoordOffset, (interop::uint2{1, 2}));
    EXPECT_EQ(w.ditherOffset, s.ditherOffset);
    EXPECT_EQ(w.framebuffer, nullptr);
    EXPECT_EQ(w.textureWidth, 128u);
    EXPECT_EQ(w.textureHeight, 32u);

    const std::vector<uint8_t> sourceTexels = readCopy(s);
    const std::vector<uint8_t> wideTexels = readCopy(w);
    const std::vector<uint8_t> sameTexels = readCopy(e);
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 128; x++) {
            for (uint32_t k = 0; k < 4; k++) {
                // Output columns 2n and 2n + 1 both show source column n, so column 127 reads
                // column 63. The rows are not scaled.
                const uint8_t from = sourceTexels[(size_t(y) * s.textureWidth + x / 2) * 4 + k];
                ASSERT_EQ(wideTexels[(size_t(y) * w.textureWidth + x) * 4 + k], from) << x << "," << y;
                if (x < 64) {
                    ASSERT_EQ(sameTexels[(size_t(y) * e.textureWidth + x) * 4 + k],
                              sourceTexels[(size_t(y) * s.textureWidth + x) * 4 + k])
                        << x << "," << y;
                }
            }
        }
    }

    // The next batch starts again from set 0; the dummy palette stays.
    manager->clearUsedTileCopies();
    perform({operations[0], operations[2]}, {1, 1});
    EXPECT_EQ(manager->reinterpretDescriptorSetsUsed, 1u);
    EXPECT_EQ(manager->reinterpretDescriptorSets.size(), 2u);
    EXPECT_EQ(manager->dummyTlutTexture.get(), dummy);

    // From 8-bit to 16-bit texels the width halves.
    const uint64_t narrower = manager->findTileCopyId(32, 16);
    perform({FramebufferManager::makeTileReintepretation(wider, 1, 4, narrower, 2, 0, true, true, {0, 0}, ones, 0, 0)},
            {1, 1});
    EXPECT_EQ(manager->tileCopies.at(narrower).width, 64u);
    EXPECT_EQ(manager->tileCopies.at(narrower).sampleScale, 2.0f);

    // A reinterpretation of a copy without a texture is skipped.
    const uint64_t orphan = manager->findTileCopyId(8, 8);
    const uint64_t target = manager->findTileCopyId(16, 8);
    perform({FramebufferManager::makeTileReintepretation(orphan, 2, 0, target, 1, 4, true, true, {0, 0}, ones, 0, 0)},
            {1, 1});
    EXPECT_TRUE(manager->tileCopies.at(orphan).sourceMissing);
    EXPECT_EQ(manager->tileCopies.at(target).texture, nullptr);
}

TEST_F(FramebufferOperationsGpu, APaletteComesFromTheTextureCacheWhenItHoldsIt) {
    trackImage(randomImage(ImageWidth, ImageHeight, 3));
    vondo::RenderTextureDesc desc;
    desc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
    desc.width = 4096;
    desc.height = 1;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = vondo::RenderFormat::R8_UINT;
    // The palette's texels are never filled in. The test judges which palette was picked, by the
    // lookups and by the dummy's existence, and not the resulting colours.
    paletteTexture = device->createTexture(desc);
    begin();
    const vondo::RenderTextureBarrier barrier{paletteTexture.get(), vondo::RenderTextureLayout::SHADER_READ};
    // A new texture has no defined layout, so it is moved to the shader-read layout before a
    // descriptor set uses it; the validation layer would report the mismatch otherwise.
    worker->commandList->barriers(vondo::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    submit();
    Texture palette;
    // Ownership passes to the local palette, while the double keeps only its address. The palette
    // therefore has to outlive the calls that may look it up.
    palette.tmem.reset(paletteTexture.release());
    xelu_test::TextureCacheDouble::add(0xBEEF, &palette);

    const uint64_t source = manager->findTileCopyId(16, 8);
    const uint64_t target = manager->findTileCopyId(32, 8);
    const interop::uint2 ones{UINT32_MAX, UINT32_MAX};
    perform(
        {FramebufferManager::makeTileCopyTMEM(source, tileOf(0, 0, 16, 8)),
         FramebufferManager::makeTileReintepretation(source, 2, 0, target, 1, 2, true, true, {0, 0}, ones, 0xBEEF, 1)},
        {1, 1}, nullptr, xelu_test::TextureCacheDouble::cache());
    EXPECT_EQ(manager->dummyTlutTexture, nullptr);
    // One lookup, with the hash from the operation and the 7 that perform passes; the dummy was
    // not needed and so was not created.
    EXPECT_EQ(xelu_test::TextureCacheDouble::lookups(), (std::vector<std::pair<uint64_t, uint64_t>>{{0xBEEF, 7}}));

    // A palette the cache does not hold is replaced by the dummy.
    perform(
        {FramebufferManager::makeTileReintepretation(source, 2, 0, target, 1, 2, true, true, {0, 0}, ones, 0xF00D, 1)},
        {1, 1}, nullptr, xelu_test::TextureCacheDouble::cache());
    EXPECT_NE(manager->dummyTlutTexture, nullptr);
    // Gives the texture back to the fixture, so it lives until releaseTestObjects and does not end
    // with the local palette at the closing brace.
    paletteTexture.reset(palette.tmem.release());
}

TEST_F(FramebufferOperationsGpu, RewrittenImagesAreDrawnOrDiscardedOnceAQuarterChanged) {
    // 25 x 20 16-bit pixels: 1,000 tracked bytes.
    const uint32_t width = 25;
    const uint32_t height = 20;
    std::vector<uint8_t> image = randomImage(width, height, 17);
    guest.write(ImageAddress, image);
    const WritableWordSwappedMemory memory = guest.view();
    Framebuffer& fb = manager->get(ImageAddress, 2, width, height);
    fb.trackedBytes = 1000;
    fb.lastWriteType = Framebuffer::Type::Color;
    std::vector<FramebufferOperation> operations;
    // The entry already in the list shows that uploadRAM appends to the discards. The operations
    // behave otherwise: the same vector is passed three times and afterwards holds just what the
    // latest call queued.
    std::vector<uint32_t> discards = {0x1234};
    Framebuffer* records[] = {&fb};

    // With no earlier native image every pixel is new; without discards the
    // change is queued all the same.
    begin();
    manager->uploadRAM(worker.get(), records, 1, changePool, memory, false, operations, discards, library);
    submit();
    EXPECT_EQ(fb.modifiedBytes, 1000u);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(discards, std::vector<uint32_t>{0x1234});

    // The GPU wrote the image since; the game rewrites 124 pixels (248 bytes).
    fb.modifiedBytes = 0;
    for (uint32_t p = 0; p < 124; p++) {
        // Flips the top bit of every second pixel, from pixel 0 to pixel 246. That makes 124
        // pixels or 248 bytes, one pixel below the limit of 1000 / 4 = 250.
        image[p * 2 * 2] ^= 0x80;
    }
    guest.write(ImageAddress, image);
    begin();
    manager->uploadRAM(worker.get(), records, 1, changePool, memory, true, operations, discards, library);
    submit();
    EXPECT_EQ(fb.modifiedBytes, 248u);
    ASSERT_EQ(operations.size(), 1u);
    const uint64_t changeId = operations[0].writeChanges.changeId;
    EXPECT_EQ(operations[0].writeChanges.address, ImageAddress);

    // The change draws only the rewritten pixels into the target.
    RenderTarget* target = targets->get(RenderTargetKey(ImageAddress, width, 2, Framebuffer::Type::Color));
    begin();
    // The target is new and has no texture until it is resized. The clear then gives every pixel
    // the known value 0, 0, 0, 255, so pixels the change leaves alone can be told from drawn ones.
    target->resize(worker.get(), width, height);
    target->clearColorTarget(worker.get());
    manager->recordOperations(worker.get(), &changePool, nullptr, library, nullptr, operations, *targets, {1, 1}, 0, 0);
    submit();
    const std::vector<uint8_t> drawn =
        readTexture(target->texture.get(), vondo::RenderFormat::R8G8B8A8_UNORM, target->width, target->height);
    for (uint32_t p = 0; p < width * height; p++) {
        const uint32_t x = p % width;
        const uint32_t y = p / width;
        const bool rewritten = (p % 2 == 0) && (p < 248);
        const std::array<uint8_t, 4> expected =
            rewritten ? expectedTexel(image, width, x, y) : std::array<uint8_t, 4>{0, 0, 0, 255};
        const size_t t = (size_t(y) * target->width + x) * 4;
        ASSERT_EQ((std::array<uint8_t, 4>{drawn[t], drawn[t + 1], drawn[t + 2], drawn[t + 3]}), expected)
            << x << "," << y;
    }

    // One more pixel makes a quarter: the image is listed for discarding and
    // nothing is queued.
    image[1] ^= 0x01;
    guest.write(ImageAddress, image);
    begin();
    manager->uploadRAM(worker.get(), records, 1, changePool, memory, true, operations, discards, library);
    submit();
    EXPECT_EQ(fb.modifiedBytes, 250u);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(discards, (std::vector<uint32_t>{0x1234, ImageAddress}));

    // Changes of a record without a last write, or a change the pool lacks,
    // are skipped.
    fb.lastWriteType = Framebuffer::Type::None;
    FramebufferOperation write;
    write.type = FramebufferOperation::Type::WriteChanges;
    // The change id is a real one from the pool, so only the missing last write can be the cause
    // of the skip. The second operation turns this round: the record is in order and the id is
    // unknown.
    write.writeChanges = {ImageAddress, changeId};
    FramebufferOperation missing = write;
    missing.writeChanges.changeId = 999;
    begin();
    manager->recordOperations(worker.get(), &changePool, nullptr, library, nullptr, {write}, *targets, {1, 1}, 0, 0);
    // Both recordings share one batch; the type is read while recording, so it can be changed
    // between the two calls.
    fb.lastWriteType = Framebuffer::Type::Color;
    manager->recordOperations(worker.get(), &changePool, nullptr, library, nullptr, {missing}, *targets, {1, 1}, 0, 0);
    submit();
    EXPECT_EQ(readTexture(target->texture.get(), vondo::RenderFormat::R8G8B8A8_UNORM, target->width, target->height),
              drawn);
}

} // namespace
