// The frame's texture binding: every draw-call tile gets its GPU tile and a
// descriptor of the frame's texture arrays, texture-cache slots and tile
// copies alike; the arrays are written only where their content changed.
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/shaders/interop/rdp_params.hpp"
#include "xelu/shaders/interop/rdp_tile.hpp"
#include "xelu/shaders/interop/render_params.hpp"
#include "xelu/textures/texture_cache.hpp"
#include "xelu/textures/texture_map.hpp"

namespace XELU {

namespace {

// GPU tile flag bits.
constexpr uint32_t TileCopyNative = 1u << 0;
// Set for tile copies too, not just for replacements from the texture map.
constexpr uint32_t TileReplaced = 1u << 1;
constexpr uint32_t TileCopy = 1u << 2;
// Set only when the tile was not replaced; a replaced tile that samples raw TMEM shows it through
// TileOriginalAlphaTMEM instead.
constexpr uint32_t TileRawTMEM = 1u << 3;
constexpr uint32_t TileMipmaps = 1u << 4;
constexpr uint32_t TileShiftedByHalf = 1u << 5;
constexpr uint32_t TilePreserveAlpha = 1u << 6;
// Tells which array originalAlphaTextureIndex refers to: the TMEM array when set, the colour array
// when clear.
constexpr uint32_t TileOriginalAlphaTMEM = 1u << 7;
// Takes the place of an original-alpha descriptor: bindTextures hands out none when this bit is
// set.
constexpr uint32_t TileOpaqueGameTexture = 1u << 8;

constexpr uint32_t GPUTileStride = sizeof(interop::GPUTile);

} // namespace

uint32_t FramebufferRenderer::textureDescriptorLimit(const vondo::RenderDeviceCapabilities& capabilities) {
    return std::min(MaxTextureDescriptors, RasterTextureCount(capabilities));
}

// Grows by about half so that a slowly rising count does not rebuild the set each frame: 10 in use
// gives 33 / 2 = 16, and 0 gives 1. Below the limit the result is at least inUse + 1, which is
// what updateShaderDescriptorSet asks for. The sum is 64-bit because three times a large count
// would wrap in 32 bits.
uint32_t FramebufferRenderer::textureSetCapacity(uint32_t inUse, uint32_t limit) {
    const uint64_t grown = (3ull * inUse + 3ull) / 2ull;
    return uint32_t(std::min<uint64_t>(grown, std::max(limit, 1u)));
}

void FramebufferRenderer::updateTextureCache(TextureCache* textureCache, const std::vector<DrawCallTile>& callTiles,
                                             std::vector<interop::GPUTile>& gpuTiles, uint64_t workloadId,
                                             TileRange range) {
    // Without a cache there is no map to lock. Binding still runs to reset the frame's state, and
    // it throws if the range holds a valid tile that is not a tile copy.
    if (textureCache == nullptr) {
        bindTextures(nullptr, callTiles, gpuTiles, workloadId, range);
        return;
    }

    // Held through the whole binding, so the arrays copied from the map and the slots returned by
    // use() belong to the same state of the map.
    std::lock_guard<std::mutex> lock(textureCache->textureMapMutex);
    bindTextures(&textureCache->textureMap, callTiles, gpuTiles, workloadId, range);
}

// Starts the frame's descriptor numbering and fills the GPU tiles that come from the texture
// cache. It has to run before createGPUTiles, which continues the same count, and before
// updateShaderDescriptorSet, which writes the bindings listed here. A second call discards the
// descriptors given out before, including those of tile copies.
void FramebufferRenderer::bindTextures(TextureMap* textureMap, const std::vector<DrawCallTile>& callTiles,
                                       std::vector<interop::GPUTile>& gpuTiles, uint64_t workloadId, TileRange range) {
    if (textureMap != nullptr) {
        // These copies let updateShaderDescriptorSet look up versions and images later without the
        // map or its lock.
        textureVersions = textureMap->versions;
        textures = textureMap->textures;
        replacementTextures = textureMap->replacements;
        replacementsActive = textureMap->replacementMapEnabled.load();
    } else {
        textureVersions.clear();
        textures.clear();
        replacementTextures.clear();
        replacementsActive = false;
    }

    const size_t slotCount = textures.size();
    // NoIndex marks a slot that has no descriptor yet in this frame. The native pair holds the
    // game texture's colour image at [0] and its raw TMEM image at [1].
    textureDescriptorIndices.assign(slotCount, NoIndex);
    nativeTextureDescriptorIndices.assign(slotCount, {NoIndex, NoIndex});
    cachedTextureBindings.clear();
    dynamicTextureViews.clear();
    tileCopyBarriers.clear();
    textureDescriptorCount = 0;

    const auto nextDescriptor = [this]() {
        // Tested before the increment, so a returned index is always below the maximum and the
        // indices stay dense from 0.
        if (textureDescriptorCount >= maxTextureDescriptors) {
            throw std::runtime_error("Texture descriptor capacity exceeded");
        }

        return textureDescriptorCount++;
    };

    // range.end may lie past either vector; the smallest of the three bounds ends the loop.
    const size_t count = std::min({callTiles.size(), gpuTiles.size(), range.end});
    for (size_t i = range.begin; i < count; i++) {
        const DrawCallTile& tile = callTiles[i];
        interop::GPUTile& gpuTile = gpuTiles[i];
        // Reset before the skip, so an invalid tile holds default values rather than those of an
        // earlier frame. Tiles of framebuffer copies also stay at the defaults until
        // createGPUTiles fills them.
        gpuTile = interop::GPUTile();
        if (!tile.valid || tile.tileCopyUsed) {
            continue;
        }

        uint32_t slot = 0;
        interop::float2 scale;
        interop::float3 dimensions;
        bool replaced = false;
        bool hasMipmaps = false;
        bool shiftedByHalf = false;
        // The null test comes first so that use() is never called without a map. The slot is
        // checked against the copied arrays because it indexes them below.
        if ((textureMap == nullptr) ||
            !textureMap->use(tile.tmemHashOrID, workloadId, slot, scale, dimensions, replaced, hasMipmaps,
                             shiftedByHalf) ||
            (slot >= slotCount)) {
            throw std::runtime_error("Required texture was not published before framebuffer preparation: " +
                                     std::to_string(tile.tmemHashOrID));
        }

        gpuTile.tcScale = scale;
        gpuTile.ulScale = scale;
        gpuTile.textureDimensions = dimensions;
        gpuTile.texelShift = {0, 0};
        gpuTile.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};

        uint32_t flags = 0;
        if (replaced) {
            // The mipmap, half-shift and alpha bits are looked at only for a replacement; an
            // unreplaced tile can carry just the raw TMEM bit.
            flags |= TileReplaced;
            flags |= hasMipmaps ? TileMipmaps : 0u;
            flags |= shiftedByHalf ? TileShiftedByHalf : 0u;
            flags |= textureMap->replacementPreserveAlpha[slot] ? TilePreserveAlpha : 0u;
        } else if (tile.rawTMEM) {
            flags |= TileRawTMEM;
        }

        const Texture* gameTexture = textures[slot];
        // An opaque game texture needs no alpha lookup, so the bit spares the second descriptor.
        // Tiles that sample raw TMEM are left out and go through the lookup below.
        if (((flags & TilePreserveAlpha) != 0) && !tile.rawTMEM && (gameTexture != nullptr) && gameTexture->opaque) {
            flags |= TileOpaqueGameTexture;
        }

        // Tiles that share a slot share its descriptor: slots 7, 3, 7 get descriptors 0, 1, 0, and
        // two bindings are recorded.
        if (textureDescriptorIndices[slot] == NoIndex) {
            textureDescriptorIndices[slot] = nextDescriptor();
            cachedTextureBindings.push_back({textureDescriptorIndices[slot], slot, CachedTextureSource::Slot});
        }

        gpuTile.textureIndex = textureDescriptorIndices[slot];

        if (((flags & TilePreserveAlpha) != 0) && ((flags & TileOpaqueGameTexture) == 0)) {
            // The shaders read the game texture's alpha next to the replacement.
            const bool needsTMEM = tile.rawTMEM;
            const bool present = (gameTexture != nullptr) &&
                                 (needsTMEM ? (gameTexture->tmem != nullptr) : (gameTexture->texture != nullptr));
            if (!present) {
                throw std::runtime_error("Original-alpha replacement has no native texture");
            }

            // Cached per slot and per kind of image, since tiles of one slot may differ in
            // rawTMEM. A slot can therefore take up to three descriptors: its own, the game
            // texture and the raw TMEM.
            uint32_t& entry = nativeTextureDescriptorIndices[slot][needsTMEM ? 1 : 0];
            if (entry == NoIndex) {
                entry = nextDescriptor();
                cachedTextureBindings.push_back(
                    {entry, slot, needsTMEM ? CachedTextureSource::RawTMEM : CachedTextureSource::GameTexture});
            }

            gpuTile.originalAlphaTextureIndex = entry;
            flags |= needsTMEM ? TileOriginalAlphaTMEM : 0u;
        }

        gpuTile.flags = flags;
    }
}

// Fills the tiles that bindTextures skipped, those whose source is a framebuffer tile copy. Their
// descriptors follow the cached ones, so bindTextures must have run first for the same frame.
// Other tiles are left untouched.
void FramebufferRenderer::createGPUTiles(const std::vector<DrawCallTile>& callTiles,
                                         std::vector<interop::GPUTile>& gpuTiles,
                                         const FramebufferManager* framebufferManager, TileRange range) {
    const size_t count = std::min({callTiles.size(), gpuTiles.size(), range.end});
    for (size_t i = range.begin; i < count; i++) {
        const DrawCallTile& tile = callTiles[i];
        if (!tile.valid || !tile.tileCopyUsed) {
            continue;
        }

        // The tile's copy width and height are divisors below, so zero must stop here.
        if ((framebufferManager == nullptr) || (tile.tileCopyWidth == 0) || (tile.tileCopyHeight == 0)) {
            throw std::runtime_error("Framebuffer tile copy has no owner or invalid source dimensions");
        }

        const auto it = framebufferManager->tileCopies.find(tile.tmemHashOrID);
        if ((it == framebufferManager->tileCopies.end()) || (it->second.texture == nullptr) ||
            (it->second.textureWidth == 0) || (it->second.textureHeight == 0) || (it->second.width == 0) ||
            (it->second.height == 0)) {
            throw std::runtime_error("Required framebuffer tile copy is unavailable: " +
                                     std::to_string(tile.tmemHashOrID));
        }

        const FramebufferManager::TileCopy& copy = it->second;
        interop::GPUTile& gpuTile = gpuTiles[i];
        gpuTile = interop::GPUTile();
        // Ratio of the copy's real size to the size the tile was recorded with: a copy 640 wide
        // for a tile of 320 gives 2.0.
        gpuTile.tcScale = {float(copy.width) / float(tile.tileCopyWidth),
                           float(copy.height) / float(tile.tileCopyHeight)};
        // The upper-left scale follows the copy on an axis only where the copy asks for it;
        // otherwise that axis stays at 1.
        gpuTile.ulScale = {copy.scaleTexcoordX ? gpuTile.tcScale.x : 1.0f,
                           copy.scaleTexcoordY ? gpuTile.tcScale.y : 1.0f};
        gpuTile.texelShift = copy.texcoordOffset;
        gpuTile.texelMask = copy.texcoordMask;
        gpuTile.textureIndex = getTextureIndex(copy);
        // The dimensions are those of the whole texture, which are stored apart from the copied
        // area's width and height used for the scale.
        gpuTile.textureDimensions = {float(copy.textureWidth), float(copy.textureHeight), 1.0f};
        gpuTile.flags = TileReplaced | TileCopy | (tile.tileCopyReinterpret ? 0u : TileCopyNative);
    }
}

// Takes the next descriptor and queues both the view to write and the transition to a
// shader-readable layout. Nothing is shared here: two tiles that use the same copy get two
// descriptors and two barrier entries. The queued pointers do not own the texture, so the copy
// must live until they have been used.
uint32_t FramebufferRenderer::getTextureIndex(const FramebufferManager::TileCopy& tileCopy) {
    if (textureDescriptorCount >= maxTextureDescriptors) {
        throw std::runtime_error("Texture descriptor capacity exceeded");
    }

    const uint32_t index = textureDescriptorCount++;
    dynamicTextureViews.push_back({tileCopy.texture.get(), index, nullptr});
    tileCopyBarriers.push_back({tileCopy.texture.get(), vondo::RenderTextureLayout::SHADER_READ});
    return index;
}

// Writes this frame's descriptors into the current sets, after bindTextures and createGPUTiles
// have settled the count and the lists. What was written is remembered per frame slot, so an
// unchanged cached texture costs one comparison and no write.
void FramebufferRenderer::updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                    const OutputBuffers*, bool, bool) {
    const uint32_t slot = frameSlot;
    const uint32_t n = textureDescriptorCount;
    std::vector<uint32_t>& versions = boundTextureVersions[slot];
    std::vector<uint32_t>& indices = boundTextureIndices[slot];
    std::vector<CachedTextureSource>& sources = boundTextureSources[slot];
    // One more than in use, up to the maximum, so a frame without textures still gets a set with
    // one element. A set of 16 built for 10 descriptors lasts up to 15 in use; at 16 it is
    // replaced.
    const uint32_t needed = std::min(n + 1, maxTextureDescriptors);
    // The descriptors an earlier frame of this slot wrote, [0, held).
    uint32_t held = uint32_t(indices.size());
    if ((currentTextureSet == nullptr) || (currentTextureSet->capacity < needed)) {
        textureSets[slot] = std::make_unique<FramebufferRendererDescriptorTextureSet>(
            worker->device, textureSetCapacity(n, maxTextureDescriptors));
        // Storing the new set has destroyed the slot's old one, so the current pointer must move
        // with it.
        currentTextureSet = textureSets[slot].get();
        // Every element starts as the stand-in of its array.
        const uint32_t elements = std::min(currentTextureSet->capacity, maxTextureDescriptors);
        for (uint32_t d = 0; d < elements; d++) {
            currentTextureSet->setColor(d, dummyArrayTexture.get());
            currentTextureSet->setTMEM(d, dummyArrayTMEM.get());
        }

        // The new set holds nothing from earlier frames. With the records emptied, every binding
        // below differs from its record and is written.
        held = 0;
        versions.clear();
        indices.clear();
        sources.clear();
        boundReplacementsActive[slot] = replacementsActive;
    } else if (boundReplacementsActive[slot] != replacementsActive) {
        // Every descriptor below n is written again; the ones above are
        // returned to the stand-ins below.
        std::fill(indices.begin(), indices.end(), NoIndex);
        boundReplacementsActive[slot] = replacementsActive;
    }

    FramebufferRendererDescriptorCommonSet* common = currentCommonSet;
    // Buffers not uploaded yet stay unwritten; no draw reads them before.
    if (frameParamsBuffer.gpuBuffer != nullptr) {
        common->setBuffer(common->frParams, frameParamsBuffer.gpuBuffer.get(), sizeof(interop::FrameParams));
    }

    if (renderIndicesBuffer.gpuBuffer != nullptr) {
        const vondo::RenderBufferStructuredView renderIndexView{sizeof(interop::RenderIndices), 0};
        common->setBuffer(common->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(),
                          renderIndicesBuffer.allocatedSize, &renderIndexView);
    }
    // A workload that never uploaded one of these (no textured call, say)
    // still needs a valid buffer there: every draw's shaders bind them all.
    const auto setDrawBuffer = [&](uint32_t descriptor, uint32_t pairIndex, uint32_t stride) {
        const BufferPair& pair = drawBuffers->pairs[pairIndex];
        const vondo::RenderBufferStructuredView view{stride, 0};
        if (pair.gpuBuffer != nullptr) {
            common->setBuffer(descriptor, pair.gpuBuffer.get(), pair.allocatedSize, &view);
            return;
        }

        // Created on first need and then shared by the draw buffers that have no GPU buffer.
        if (placeholderBuffer == nullptr) {
            placeholderBuffer = worker->device->createBuffer(
                vondo::RenderBufferDesc::DefaultBuffer(PlaceholderBufferSize, vondo::RenderBufferFlag::STORAGE));
        }

        common->setBuffer(descriptor, placeholderBuffer.get(), PlaceholderBufferSize, &view);
    };

    setDrawBuffer(common->instanceRDPParams, DrawBuffers::RdpParams, sizeof(interop::RDPParams));
    setDrawBuffer(common->RDPTiles, DrawBuffers::RdpTiles, sizeof(interop::RDPTile));
    setDrawBuffer(common->GPUTiles, DrawBuffers::GpuTiles, GPUTileStride);
    setDrawBuffer(common->DynamicRenderParams, DrawBuffers::RenderParams, sizeof(interop::RenderParams));

    versions.resize(n, 0);
    indices.resize(n, NoIndex);
    sources.resize(n, CachedTextureSource::Slot);

    FramebufferRendererDescriptorTextureSet* set = currentTextureSet;
    // The set binds only what this frame holds: a texture an earlier frame
    // left above this frame's count may have been evicted and destroyed since.
    for (uint32_t d = n; d < held; d++) {
        set->setColor(d, dummyArrayTexture.get());
        set->setTMEM(d, dummyArrayTMEM.get());
    }

    for (const CachedTextureBinding& binding : cachedTextureBindings) {
        const uint32_t d = binding.descriptorIndex;
        const uint32_t t = binding.textureIndex;
        // All three must match: the same index can pass to another slot, to another image of the
        // same slot, or to a newer version of it.
        if ((indices[d] == t) && (sources[d] == binding.source) && (versions[d] == textureVersions[t])) {
            continue;
        }

        indices[d] = t;
        sources[d] = binding.source;
        versions[d] = textureVersions[t];
        const Texture* gameTexture = textures[t];
        // The colour array shows the image the source names; the TMEM array
        // at the same index shows the slot's raw TMEM image.
        const vondo::RenderTexture* image = nullptr;
        const vondo::RenderTexture* tmem = nullptr;
        if (gameTexture != nullptr) {
            switch (binding.source) {
            case CachedTextureSource::Slot: {
                // A slot whose replacement is missing or has no image falls back to the game
                // texture.
                const Texture* replacement = replacementsActive ? replacementTextures[t] : nullptr;
                if ((replacement != nullptr) && (replacement->texture != nullptr)) {
                    image = replacement->texture.get();
                } else {
                    image = gameTexture->texture.get();
                }
                break;
            }
            case CachedTextureSource::GameTexture: image = gameTexture->texture.get(); break;
            case CachedTextureSource::RawTMEM: image = nullptr; break;
            }

            tmem = gameTexture->tmem.get();
        }

        set->setColor(d, (image != nullptr) ? image : dummyArrayTexture.get());
        set->setTMEM(d, (tmem != nullptr) ? tmem : dummyArrayTMEM.get());
    }

    for (const DynamicTextureView& view : dynamicTextureViews) {
        const uint32_t d = view.descriptorIndex;
        set->setColor(d, view.texture, view.view);
        set->setTMEM(d, dummyArrayTMEM.get());
        versions[d] = 0;
        // Copy views are written each frame without a comparison. NoIndex makes sure that a cached
        // texture which takes this index in a later frame is written over the copy.
        indices[d] = NoIndex;
    }
}

} // namespace XELU
