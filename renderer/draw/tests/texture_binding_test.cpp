// The frame's texture binding on lavapipe: descriptor indices per texture-map
// slot, GPU tile fields and flags, original-alpha companions, tile copies,
// the failures, the capacity of the texture arrays and the texture set's
// replacement when a frame outgrows it, and what the set holds after a frame
// that binds fewer textures than the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "draw_fixture.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/textures/texture_map.hpp"

namespace {

using namespace XELU;

constexpr uint32_t NoIndex = FramebufferRenderer::NoIndex;

// The tile names its texture by hash. copyTile puts a tile copy's id into the same field, and
// tileCopyUsed tells the two apart.
DrawCallTile cacheTile(uint64_t hash, bool rawTMEM = false) {
    DrawCallTile tile;
    tile.tmemHashOrID = hash;
    tile.rawTMEM = rawTMEM;
    tile.valid = true;
    return tile;
}

DrawCallTile copyTile(uint64_t id, uint16_t width, uint16_t height, bool reinterpret = false) {
    DrawCallTile tile;
    tile.tmemHashOrID = id;
    tile.tileCopyUsed = true;
    tile.tileCopyWidth = width;
    tile.tileCopyHeight = height;
    tile.tileCopyReinterpret = reinterpret;
    tile.valid = true;
    return tile;
}

// Gives the message of the runtime error the operation throws, so that a test can compare the
// exact text. Other exception types are not caught here and fail the test through gtest.
std::string failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class TextureBinding : public xelu_test::DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the next line could use a renderer or worker that was never made.
        if (HasFatalFailure()) {
            return;
        }
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
    }

    // The order matters: the map holds plain pointers to the replacements, so it goes first, and
    // the base releases its own objects last because the textures here were created from the
    // fixture's device.
    void releaseObjects() override {
        map.reset();
        replacements.clear();
        tileCopies.reset();
        DrawFixture::releaseObjects();
    }

    // A game texture of width x height with a decoded image and/or a TMEM image.
    Texture* gameTexture(uint64_t hash, uint32_t width, uint32_t height, bool decoded = true, bool tmem = true,
                         bool opaque = false) {
        Texture* texture = new Texture();
        texture->width = width;
        texture->height = height;
        texture->opaque = opaque;
        if (decoded) {
            texture->texture = device->createTexture(
                vondo::RenderTextureDesc::Texture2D(width, height, 1, vondo::RenderFormat::R8G8B8A8_UNORM));
        }
        if (tmem) {
            // A TMEM image is one row of 4096 single-byte texels, and the dimension is changed to
            // 1D because the Texture2D helper describes a 2D image.
            vondo::RenderTextureDesc desc =
                vondo::RenderTextureDesc::Texture2D(4096, 1, 1, vondo::RenderFormat::R8_UINT);
            desc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
            texture->tmem = device->createTexture(desc);
        }
        // The map receives the plain pointer and this fixture does not keep it. After an eviction
        // the texture turns up in the map's retired list, where the eviction test deletes it.
        map->add(hash, 1, texture);
        map->dimensions[map->hashMap.at(hash)] = {float(width), float(height), 1.0f};
        return texture;
    }

    // Unlike a game texture, a replacement stays owned by the fixture: the map gets a plain
    // pointer and the replacements list keeps the object alive, even when a test swaps the map for
    // a new one.
    void replace(uint64_t hash, uint32_t width, uint32_t height, bool preserveAlpha, uint32_t mipmaps = 1) {
        auto replacement = std::make_unique<Texture>();
        replacement->width = width;
        replacement->height = height;
        // Only the recorded count changes; the image itself is created with a single level, which
        // is enough for checking the tile's fields and flags.
        replacement->mipmaps = mipmaps;
        replacement->texture = device->createTexture(
            vondo::RenderTextureDesc::Texture2D(width, height, 1, vondo::RenderFormat::R8G8B8A8_UNORM));
        map->replace(hash, replacement.get(), true, false, preserveAlpha);
        replacements.push_back(std::move(replacement));
    }

    // Binds the tiles as one frame and leaves the results in gpuTiles, one entry per tile in the
    // same order. The list is rebuilt on each call, so nothing carries over from an earlier bind.
    void bind(const std::vector<DrawCallTile>& tiles) {
        gpuTiles.assign(tiles.size(), interop::GPUTile());
        // Non-zero bytes show which tiles a step leaves alone.
        for (interop::GPUTile& tile : gpuTiles) {
            tile.flags = 0xDEAD;
        }
        renderer->bindTextures(map.get(), tiles, gpuTiles, 1);
    }

    std::unique_ptr<TextureMap> map = std::make_unique<TextureMap>();
    std::vector<std::unique_ptr<Texture>> replacements;
    std::vector<interop::GPUTile> gpuTiles;
    std::unique_ptr<FramebufferManager> tileCopies;
};

// The expected capacity is the count plus half of it, rounded up, plus one, cut to the limit: 100
// + 50 + 1 = 151, while 5461 + 2731 + 1 = 8193 is cut to 8192. The extra one gives an empty frame
// a set of one entry.
TEST(TextureSetCapacity, GrowsByHalfAgainWithinTheArraysSize) {
    struct Case {
        uint32_t inUse;
        uint32_t limit;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 8192, 1},
        {100, 8192, 151},
        {1000, 8192, 1501},
        {5460, 8192, 8191},
        // From here the growth rule asks for more than the array declares.
        {5461, 8192, 8192},
        {8191, 8192, 8192},
        {8192, 8192, 8192},
        // A device that holds fewer textures than the layout.
        {10, 16, 16},
        {16, 16, 16},
        {4, 16, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramebufferRenderer::textureSetCapacity(c.inUse, c.limit), c.expected)
            << c.inUse << " in use, limit " << c.limit;
    }
}

TEST(TextureSetCapacity, TheDescriptorLimitIsTheArrayTheDeviceHolds) {
    vondo::RenderDeviceCapabilities indexing;
    indexing.descriptorIndexing = true;
    EXPECT_EQ(FramebufferRenderer::textureDescriptorLimit(indexing), FramebufferRenderer::MaxTextureDescriptors);
    // Without descriptor indexing never more than the raster layout's arrays.
    vondo::RenderDeviceCapabilities fixedArrays;
    fixedArrays.maxPerStageSampledImages = 128;
    // Bounds are checked instead of an exact number, because the limit without descriptor indexing
    // depends on the device's capabilities. It must still leave room for at least one texture.
    EXPECT_LE(FramebufferRenderer::textureDescriptorLimit(fixedArrays), RasterTextureCount(fixedArrays));
    EXPECT_GE(FramebufferRenderer::textureDescriptorLimit(fixedArrays), 1u);
}

TEST_F(TextureBinding, AFrameWithoutTilesHandsOutNothing) {
    gameTexture(0x11, 8, 8);
    gameTexture(0x22, 8, 8);
    bind({});
    EXPECT_EQ(renderer->textureDescriptorCount, 0u);
    EXPECT_TRUE(renderer->cachedTextureBindings.empty());
    EXPECT_TRUE(renderer->dynamicTextureViews.empty());
    EXPECT_TRUE(renderer->tileCopyBarriers.empty());
    // The index list has an entry for each of the two slots in the map, and NoIndex marks a slot
    // that no tile of the frame used.
    EXPECT_EQ(renderer->textureDescriptorIndices, (std::vector<uint32_t>{NoIndex, NoIndex}));

    DrawBuffers buffers;
    OutputBuffers outputs;
    renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    ASSERT_NE(renderer->currentTextureSet, nullptr);
    EXPECT_EQ(renderer->currentTextureSet->capacity, 1u);
}

TEST_F(TextureBinding, TilesOfOneSlotShareADescriptorAndCarryItsSize) {
    gameTexture(0x11, 16, 8);
    gameTexture(0x22, 32, 32);
    DrawCallTile unused = cacheTile(0x33);
    unused.valid = false;
    // Descriptors are handed out in the order in which tiles first use a slot, not in the order
    // the textures were added: 0x22 gets 0, 0x11 gets 1, and the last tile reuses 0. The invalid
    // tile names a hash that is not in the map, yet causes no failure.
    bind({cacheTile(0x22), cacheTile(0x11, true), unused, cacheTile(0x22)});

    EXPECT_EQ(renderer->textureDescriptorCount, 2u);
    EXPECT_EQ(gpuTiles[0].textureIndex, 0u);
    EXPECT_EQ(gpuTiles[1].textureIndex, 1u);
    EXPECT_EQ(gpuTiles[3].textureIndex, 0u);
    EXPECT_EQ(gpuTiles[0].textureDimensions.x, 32.0f);
    EXPECT_EQ(gpuTiles[1].textureDimensions.x, 16.0f);
    EXPECT_EQ(gpuTiles[1].textureDimensions.y, 8.0f);
    EXPECT_EQ(gpuTiles[0].tcScale.x, 1.0f);
    EXPECT_EQ(gpuTiles[0].ulScale.y, 1.0f);
    EXPECT_EQ(gpuTiles[0].texelMask.x, 0xFFFFFFFFu);
    EXPECT_EQ(gpuTiles[0].texelShift.x, 0u);
    // The tile started with 0xDEAD in its flags, so a zero here proves that they were written.
    EXPECT_EQ(gpuTiles[0].flags, 0u);
    EXPECT_EQ(gpuTiles[1].flags, 1u << 3) << "raw TMEM of a game texture";
    // An unused tile is cleared.
    EXPECT_EQ(gpuTiles[2].flags, 0u);
    EXPECT_EQ(gpuTiles[2].textureIndex, 0u);
    ASSERT_EQ(renderer->cachedTextureBindings.size(), 2u);
    EXPECT_EQ(renderer->cachedTextureBindings[0].textureIndex, map->hashMap.at(0x22));
    EXPECT_EQ(renderer->cachedTextureBindings[1].descriptorIndex, 1u);
}

// A replacement that keeps the game's alpha needs a second descriptor for the texture the alpha
// comes from, unless the game texture is opaque. The companion is the decoded image, or the TMEM
// image when the tile reads raw TMEM.
TEST_F(TextureBinding, ReplacementsThatKeepTheGameAlphaBindItsTexture) {
    struct Case {
        const char* label;
        bool opaque;
        bool rawTMEM;
        uint32_t flags;
        uint32_t descriptors;
        CachedTextureSource companion;
    };
    const uint32_t replaced = 1u << 1, mipmaps = 1u << 4, half = 1u << 5, keepAlpha = 1u << 6;
    const Case cases[] = {
        {"opaque game texture", true, false, replaced | mipmaps | half | keepAlpha | (1u << 8), 1,
         CachedTextureSource::Slot},
        {"decoded game texture", false, false, replaced | mipmaps | half | keepAlpha, 2,
         CachedTextureSource::GameTexture},
        {"raw TMEM", false, true, replaced | mipmaps | half | keepAlpha | (1u << 7), 2, CachedTextureSource::RawTMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        map = std::make_unique<TextureMap>();
        gameTexture(0x44, 8, 8, true, true, c.opaque);
        replace(0x44, 32, 16, true, 3);
        bind({cacheTile(0x44, c.rawTMEM)});
        EXPECT_EQ(gpuTiles[0].flags, c.flags);
        // The scale is the replacement's size over the game texture's: 32 / 8 = 4 across and 16 /
        // 8 = 2 down.
        EXPECT_EQ(gpuTiles[0].tcScale.x, 4.0f);
        EXPECT_EQ(gpuTiles[0].tcScale.y, 2.0f);
        EXPECT_EQ(gpuTiles[0].textureDimensions.z, 3.0f);
        EXPECT_EQ(renderer->textureDescriptorCount, c.descriptors);
        ASSERT_EQ(renderer->cachedTextureBindings.size(), size_t(c.descriptors));
        // With one descriptor there is no second binding to look at, so the companion named in the
        // opaque row is not compared; its tile keeps index 0 for the original alpha.
        if (c.descriptors == 2) {
            EXPECT_EQ(gpuTiles[0].originalAlphaTextureIndex, 1u);
            EXPECT_EQ(renderer->cachedTextureBindings[1].source, c.companion);
        } else {
            EXPECT_EQ(gpuTiles[0].originalAlphaTextureIndex, 0u);
        }
    }
}

TEST_F(TextureBinding, FailuresNameTheTextureOrTheLimit) {
    // This texture has a TMEM image but no decoded one, so a tile that does not read raw TMEM
    // finds nothing to take the preserved alpha from.
    gameTexture(0x55, 8, 8, false, true);
    replace(0x55, 8, 8, true);
    EXPECT_EQ(failure([&] { bind({cacheTile(123456789012345ull)}); }),
              "Required texture was not published before framebuffer preparation: 123456789012345");
    EXPECT_EQ(failure([&] { bind({cacheTile(0x55)}); }), "Original-alpha replacement has no native texture");

    // More textures than the arrays hold: the last one that fits is handed out.
    map = std::make_unique<TextureMap>();
    std::vector<DrawCallTile> tiles;
    // The loop runs up to and including the limit, which makes one texture too many. Dropping the
    // last tile later gives exactly the number that fits.
    for (uint32_t i = 0; i <= renderer->maxTextureDescriptors; i++) {
        gameTexture(0x1000 + i, 4, 4, true, false);
        tiles.push_back(cacheTile(0x1000 + i));
    }
    EXPECT_EQ(failure([&] { bind(tiles); }), "Texture descriptor capacity exceeded");
    // The count stops at the limit when the bind fails, so the descriptor that did not fit is not
    // counted.
    EXPECT_EQ(renderer->textureDescriptorCount, renderer->maxTextureDescriptors);
    tiles.pop_back();
    EXPECT_EQ(failure([&] { bind(tiles); }), "");
    EXPECT_EQ(gpuTiles.back().textureIndex, renderer->maxTextureDescriptors - 1);
}

TEST_F(TextureBinding, TileCopiesTakeANewDescriptorEachAndTheCopysScale) {
    tileCopies = std::make_unique<FramebufferManager>();
    FramebufferManager::TileCopy& copy = tileCopies->tileCopies[77];
    copy.id = 77;
    copy.texture =
        device->createTexture(vondo::RenderTextureDesc::Texture2D(64, 32, 1, vondo::RenderFormat::R8G8B8A8_UNORM));
    // The image is 64 x 32 but the copied area is only 40 x 20. Scales come from the area and
    // textureDimensions from the image: a 20 x 10 tile gets 40 / 20 = 2 and 20 / 10 = 2, a 10-wide
    // tile gets 40 / 10 = 4.
    copy.textureWidth = 64;
    copy.textureHeight = 32;
    copy.width = 40;
    copy.height = 20;
    // Only the x direction is switched on here, so ulScale.x follows the texture scale of 2 while
    // ulScale.y stays at 1.
    copy.scaleTexcoordX = true;
    copy.texcoordOffset = {3, 4};
    copy.texcoordMask = {31, 15};
    gameTexture(0x66, 8, 8);

    const std::vector<DrawCallTile> tiles = {cacheTile(0x66), copyTile(77, 20, 10), copyTile(77, 10, 10, true)};
    bind(tiles);
    EXPECT_EQ(gpuTiles[1].flags, 0u) << "tile copies are cleared and left to createGPUTiles";
    // The second step must follow bind: it continues the descriptor numbering after the cached
    // texture, which took 0. Both tiles name copy 77 and still get descriptors of their own, 1 and
    // 2, each with its own view and barrier.
    renderer->createGPUTiles(tiles, gpuTiles, tileCopies.get());
    EXPECT_EQ(gpuTiles[0].textureIndex, 0u);
    EXPECT_EQ(gpuTiles[1].textureIndex, 1u);
    EXPECT_EQ(gpuTiles[2].textureIndex, 2u);
    EXPECT_EQ(gpuTiles[1].tcScale.x, 2.0f);
    EXPECT_EQ(gpuTiles[1].tcScale.y, 2.0f);
    EXPECT_EQ(gpuTiles[1].ulScale.x, 2.0f);
    EXPECT_EQ(gpuTiles[1].ulScale.y, 1.0f);
    EXPECT_EQ(gpuTiles[2].tcScale.x, 4.0f);
    EXPECT_EQ(gpuTiles[1].texelShift.y, 4u);
    EXPECT_EQ(gpuTiles[1].texelMask.x, 31u);
    EXPECT_EQ(gpuTiles[1].textureDimensions.x, 64.0f);
    EXPECT_EQ(gpuTiles[1].textureDimensions.z, 1.0f);
    EXPECT_EQ(gpuTiles[1].flags, 7u);
    // Bit 0 is the only difference from the plain copy's 7.
    EXPECT_EQ(gpuTiles[2].flags, 6u) << "a reinterpreted copy";
    ASSERT_EQ(renderer->dynamicTextureViews.size(), 2u);
    EXPECT_EQ(renderer->tileCopyBarriers.size(), 2u);
    EXPECT_EQ(renderer->dynamicTextureViews[1].descriptorIndex, 2u);

    EXPECT_EQ(failure([&] { renderer->createGPUTiles({copyTile(78, 4, 4)}, gpuTiles, tileCopies.get()); }),
              "Required framebuffer tile copy is unavailable: 78");
    // Copy 78 does not exist either, yet the message is about the dimensions: a zero height is
    // reported before the copy is looked up. A missing manager gives the same message.
    EXPECT_EQ(failure([&] { renderer->createGPUTiles({copyTile(78, 4, 0)}, gpuTiles, tileCopies.get()); }),
              "Framebuffer tile copy has no owner or invalid source dimensions");
    EXPECT_EQ(failure([&] { renderer->createGPUTiles({copyTile(77, 4, 4)}, gpuTiles, nullptr); }),
              "Framebuffer tile copy has no owner or invalid source dimensions");
}

TEST_F(TextureBinding, TheTextureSetIsReplacedOnlyWhenAFrameOutgrowsIt) {
    DrawBuffers buffers;
    OutputBuffers outputs;
    std::vector<DrawCallTile> tiles;
    for (uint32_t i = 0; i < 3; i++) {
        gameTexture(0x200 + i, 4, 4);
        tiles.push_back(cacheTile(0x200 + i));
    }
    bind(tiles);
    renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    const FramebufferRendererDescriptorTextureSet* first = renderer->currentTextureSet;
    ASSERT_NE(first, nullptr);
    // Three textures give 3 + 2 + 1 = 6, half of three being rounded up, unless the device holds
    // fewer.
    EXPECT_EQ(first->capacity, std::min(6u, renderer->maxTextureDescriptors));
    EXPECT_EQ(renderer->boundTextureIndices[0].size(), 3u);

    // Fewer textures: the set stays.
    tiles.pop_back();
    bind(tiles);
    renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    EXPECT_EQ(renderer->currentTextureSet, first);

    // As many as the arrays hold: the set grows to them, once.
    tiles.clear();
    // These are new hashes; the three earlier textures stay in the map but take no descriptor,
    // because only textures that the frame's tiles use count towards the capacity.
    for (uint32_t i = 0; i < renderer->maxTextureDescriptors; i++) {
        gameTexture(0x300 + i, 4, 4);
        tiles.push_back(cacheTile(0x300 + i));
    }
    bind(tiles);
    renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    const FramebufferRendererDescriptorTextureSet* grown = renderer->currentTextureSet;
    // The capacity is what shows the growth. The new address is not compared with the first one,
    // since a freed set's memory may be used again.
    EXPECT_EQ(grown->capacity, renderer->maxTextureDescriptors);
    bind(tiles);
    renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    EXPECT_EQ(renderer->currentTextureSet, grown);
    EXPECT_EQ(renderer->boundTextureIndices[0][0], map->hashMap.at(0x300));
}

TEST_F(TextureBinding, AFrameBindsOnlyTheTexturesItHolds) {
    DrawBuffers buffers;
    OutputBuffers outputs;
    // Binding only hands out descriptor indices; the set's contents change in
    // updateShaderDescriptorSet, so both run for each frame.
    const auto frame = [&](const std::vector<DrawCallTile>& tiles) {
        bind(tiles);
        renderer->updateShaderDescriptorSet(worker.get(), &buffers, &outputs, false, false);
    };
    const vondo::RenderTexture* dummyColor = renderer->dummyArrayTexture.get();
    const vondo::RenderTexture* dummyTMEM = renderer->dummyArrayTMEM.get();

    const Texture* kept = gameTexture(0x401, 4, 4);
    gameTexture(0x402, 4, 4);
    gameTexture(0x403, 4, 4);
    frame({cacheTile(0x401), cacheTile(0x402), cacheTile(0x403)});
    const FramebufferRendererDescriptorTextureSet* set = renderer->currentTextureSet;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->colors.size(), std::min(6u, renderer->maxTextureDescriptors));

    // 0x402 and 0x403 idle long enough to be evicted, and their textures are
    // destroyed as the cache destroys them once no frame reads them.
    uint32_t slot = 0;
    // Marks 0x401 as used at 100, so the eviction at 100 takes the other two and leaves it in
    // place.
    ASSERT_TRUE(map->use(0x401, 100, slot));
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map->evict(100, evicted));
    ASSERT_EQ(evicted.size(), 2u);
    for (Texture* texture : map->retiredTextures) {
        delete texture;
    }
    // The list still holds pointers to the textures just deleted, so it is emptied before the map
    // is used again.
    map->retiredTextures.clear();

    // The next frame holds two textures: the kept one and a new one in a
    // freed slot; nothing of the evicted ones stays in the set.
    const Texture* added = gameTexture(0x404, 4, 4);
    // The new texture comes first and takes descriptor 0, so the kept one moves from 0 to 1. Entry
    // 2, which held 0x403, has to go back to the dummies.
    frame({cacheTile(0x404), cacheTile(0x401)});
    ASSERT_EQ(renderer->currentTextureSet, set) << "the set was not replaced";
    // The expected lists start with dummies in every entry, so comparing whole lists also catches
    // a stale pointer beyond the textures the frame uses.
    std::vector<const vondo::RenderTexture*> colors(set->colors.size(), dummyColor);
    std::vector<const vondo::RenderTexture*> tmems(set->tmems.size(), dummyTMEM);
    colors[0] = added->texture.get();
    tmems[0] = added->tmem.get();
    colors[1] = kept->texture.get();
    tmems[1] = kept->tmem.get();
    EXPECT_EQ(set->colors, colors);
    EXPECT_EQ(set->tmems, tmems);

    // A frame that switches replacements off binds its one texture anew and
    // returns the other to the stand-in.
    map->replacementMapEnabled = false;
    frame({cacheTile(0x401)});
    // The kept texture moves back to descriptor 0 and entry 1 returns to the dummies, in both the
    // color and the TMEM list.
    colors[0] = kept->texture.get();
    tmems[0] = kept->tmem.get();
    colors[1] = dummyColor;
    tmems[1] = dummyTMEM;
    EXPECT_EQ(set->colors, colors);
    EXPECT_EQ(set->tmems, tmems);
}

} // namespace
