// A frame's framebuffer operations as GPU work: set-up sizes and creates the
// tile copies' textures and resizes the render targets they read; recording
// writes a batch's RAM-change draws, tile copies and reinterpretations into a
// worker's command list with one barrier call before and after each kind.

#include <algorithm>
#include <cmath>
#include <string>

#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture.hpp"
#include "xelu/textures/texture_slots.hpp"

namespace XELU {

namespace {

constexpr uint32_t DummyTlutWidth = 4;

uint32_t clampOrigin(long value) { return uint32_t(std::clamp<long>(value, 0, long(RenderTarget::MaxDimension))); }

// The scratch lists of recording, one set per thread for the thread's
// lifetime, so that the producer's and the renderer's managers can record at
// the same time and steady frames allocate nothing.
struct RecordingScratch {
    FramebufferManager::CommandListCopies copies;
    FramebufferManager::CommandListDiscards discards;
    FramebufferManager::CommandListReinterpretations reinterpretations;
    std::vector<vondo::RenderTextureBarrier> beforeDiscardBarriers;
    std::vector<vondo::RenderTextureBarrier> beforeBarriers;
    std::vector<vondo::RenderTextureBarrier> afterBarriers;

    // Has to run before each batch: the lists hold raw pointers to textures, framebuffers and
    // targets of the previous one, which may be gone by now.
    void clear() {
        copies.sourceTargets.clear();
        copies.regions.clear();
        discards.textures.clear();
        reinterpretations.dispatches.clear();
        beforeDiscardBarriers.clear();
        beforeBarriers.clear();
        afterBarriers.clear();
    }
};

// As it is shared by all recordings on a thread, only one can be under way there at a time;
// recordOperations must not be entered again from within itself.
thread_local RecordingScratch recordingScratch;

void recordBarriers(vondo::RenderCommandList* list, vondo::RenderBarrierStages stages,
                    const std::vector<vondo::RenderTextureBarrier>& barriers) {
    if (!barriers.empty()) {
        list->barriers(stages, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    }
}

std::unique_ptr<vondo::RenderTexture> createTileCopyTexture(RenderWorker* worker, uint32_t width, uint32_t height,
                                                            bool usesHDR) {
    // Tile copies and reinterpretation results share one format and one set of flags, because
    // findTileCopyId recycles ids by size alone: the same texture may be drawn to in one frame and
    // written by compute in another.
    const vondo::RenderTextureDesc desc = vondo::RenderTextureDesc::Texture2D(
        width, height, 1, RenderTarget::colorBufferFormat(usesHDR), FramebufferManager::TileCopyTextureFlags);
    return worker->device->createTexture(desc);
}

// Resizes the target to the framebuffer's output size; true when it was
// recreated (its contents are lost).
bool resizeSourceTarget(RenderWorker* worker, RenderTarget* target, const Framebuffer& fb, float2 resolutionScale,
                        std::unordered_set<RenderTarget*>* resizedTargets) {
    if (target == nullptr) {
        return false;
    }

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t misalignment = 0;
    RenderTarget::computeScaledSize(fb.width, fb.height, resolutionScale, width, height, misalignment);
    // When resize reports no change, the target keeps its contents and its resolutionScale. A
    // recreated one is reported back so that createTileCopyRecord knows to fill it again.
    if (!target->resize(worker, width, height)) {
        return false;
    }

    target->resolutionScale = resolutionScale;
    if (resizedTargets != nullptr) {
        resizedTargets->insert(target);
    }

    return true;
}

// Reloads a recreated target from the workload's snapshot of the image.
void reloadTarget(RenderWorker* worker, RenderTarget* target, Framebuffer& fb, Framebuffer::Type type, uint8_t fmt,
                  FramebufferChangePool* changePool, const FramebufferStorage* storage, uint32_t snapshotId,
                  const ShaderLibrary* shaderLibrary) {
    // The clear comes first because a recreated target has no defined contents, and it stands as
    // the result when there is no pool, no storage or no stored change.
    if (type == Framebuffer::Type::Depth) {
        target->clearDepthTarget(worker);
    } else {
        target->clearColorTarget(worker);
    }

    if ((changePool == nullptr) || (storage == nullptr)) {
        return;
    }

    FramebufferChange* change =
        fb.readChangeFromStorage(worker, *storage, *changePool, type, fmt, snapshotId, 0, fb.height, shaderLibrary);
    if (change != nullptr) {
        target->copyFromChanges(worker, *change, fb.width, fb.height, 0, shaderLibrary);
    }
}

} // namespace

// Makes the reinterpretation descriptor sets available again without freeing them. Later
// recordings rewrite them, so the GPU must have finished the work that bound them.
void FramebufferManager::resetOperations() { reinterpretDescriptorSetsUsed = 0; }

void FramebufferManager::setupOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                         float2 resolutionScale, RenderTargetManager& renderTargetManager,
                                         std::unordered_set<RenderTarget*>* resizedTargets) {
    // The list order counts: a reinterpretation takes its size and dither values from its source
    // copy, which must have been set up by then. Write operations need no textures of their own
    // and are passed over.
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::TileCopy:
            createTileCopySetup(worker, operation, resolutionScale, renderTargetManager, resizedTargets);
            break;
        case FramebufferOperation::Type::TileReinterpret:
            reinterpretTileSetup(worker, operation, resolutionScale, renderTargetManager.usesHDR);
            break;
        default: break;
        }
    }
}

// Prepares what a tile copy needs before it can be recorded: the scaled rectangle, a texture at
// least that large, a framebuffer for drawing into it, and source targets at the current scale.
// The copy itself is not recorded here.
void FramebufferManager::createTileCopySetup(RenderWorker* worker, const FramebufferOperation& operation,
                                             float2 resolutionScale, RenderTargetManager& renderTargetManager,
                                             std::unordered_set<RenderTarget*>* resizedTargets) {
    const FramebufferOperation::TileCopy& op = operation.tileCopy;
    TileCopy& copy = tileCopies[op.tileCopyId];
    copy.id = op.tileCopyId;
    Framebuffer* fb = find(op.address);
    if (fb == nullptr) {
        // Recording skips a copy marked like this, and also a reinterpretation that reads from it.
        copy.sourceMissing = true;
        return;
    }

    const FramebufferTile& tile = op.tile;
    // At a scale of 2, a tile from 40 to 360 becomes 640 wide with its left edge at 80. From here
    // on copy.width counts scaled pixels and no longer texels, and reinterpretTileSetup builds on
    // that.
    const uint32_t width = uint32_t(clampDimension(std::lroundf(float(tile.right - tile.left) * resolutionScale.x)));
    const uint32_t height = uint32_t(clampDimension(std::lroundf(float(tile.bottom - tile.top) * resolutionScale.y)));
    const uint32_t left = clampOrigin(std::lroundf(float(tile.left) * resolutionScale.x));
    const uint32_t top = clampOrigin(std::lroundf(float(tile.top) * resolutionScale.y));
    copy.address = op.address;
    copy.width = width;
    copy.height = height;
    copy.left = left;
    copy.top = top;
    copy.ditherOffset = {left, top};
    copy.scaleTexcoordX = true;
    copy.scaleTexcoordY = true;
    copy.texcoordOffset = {0, 0};
    copy.texcoordMask = {UINT32_MAX, UINT32_MAX};
    copy.ditherPattern = tile.ditherPattern;
    copy.colorTargetResized = false;
    copy.depthTargetResized = false;
    copy.sourceMissing = false;

    // A texture is replaced only when it is too small, so a larger one is kept and just partly
    // filled. The framebuffer refers to the texture and therefore goes first.
    if ((copy.texture != nullptr) && ((copy.textureWidth < width) || (copy.textureHeight < height))) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }

    if (copy.texture == nullptr) {
        // The rounding must be the same as in findTileCopyId, which finds a free copy by comparing
        // these rounded sizes.
        copy.textureWidth = roundUp32(width);
        copy.textureHeight = roundUp32(height);
        copy.texture =
            createTileCopyTexture(worker, copy.textureWidth, copy.textureHeight, renderTargetManager.usesHDR);
        copy.texture->setName("Framebuffer Tile Copy #" + std::to_string(copy.id));
        copy.textureCreated = true;
    }

    // Tested apart from the texture, because a texture made by reinterpretTileSetup has no
    // framebuffer yet when its id comes back as a plain tile copy.
    if (copy.framebuffer == nullptr) {
        const vondo::RenderTexture* attachment = copy.texture.get();
        vondo::RenderFramebufferDesc desc;
        desc.colorAttachments = &attachment;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(desc);
    }

    RenderTarget* colorTarget =
        renderTargetManager.get(RenderTargetKey(fb->addressStart, fb->width, fb->siz, Framebuffer::Type::Color));
    // When several copies read one target, the first finds it at the old size and gets the flag.
    // The others find it already resized, so the target is reloaded once and not once per copy.
    copy.colorTargetResized = resizeSourceTarget(worker, colorTarget, *fb, resolutionScale, resizedTargets);
    if (fb->usedAsDepth) {
        RenderTarget* depthTarget =
            renderTargetManager.get(RenderTargetKey(fb->addressStart, fb->width, fb->siz, Framebuffer::Type::Depth));
        copy.depthTargetResized = resizeSourceTarget(worker, depthTarget, *fb, resolutionScale, resizedTargets);
    }
}

// Sizes the result of a reinterpretation from its source copy. A source that is unknown or has no
// texture ends the set-up early, and reinterpretTileRecord tests for the same conditions before it
// uses either copy.
void FramebufferManager::reinterpretTileSetup(RenderWorker* worker, const FramebufferOperation& operation, float2,
                                              bool usesHDR) {
    const FramebufferOperation::TileReinterpret& op = operation.tileReinterpret;
    const auto found = tileCopies.find(op.sourceId);
    if (found == tileCopies.end()) {
        return;
    }

    TileCopy& source = found->second;
    if (source.texture == nullptr) {
        source.sourceMissing = true;
        return;
    }

    // Narrower texels make more of them per line, and each samples a part of
    // a source pixel.
    uint64_t width = source.width;
    float sampleScale = 1.0f;
    // Each step in pixel size halves or doubles the texels per line. A source 640 wide, read from
    // 8-bit as 16-bit, becomes 640 >> 1 = 320 with sampleScale 2; from 16-bit as 8-bit it becomes
    // 1280 with sampleScale 0.5.
    if (op.srcSiz < op.dstSiz) {
        const uint32_t shift = op.dstSiz - op.srcSiz;
        width >>= shift;
        sampleScale = float(1u << shift);
    } else if (op.srcSiz > op.dstSiz) {
        const uint32_t shift = op.srcSiz - op.dstSiz;
        width <<= shift;
        sampleScale = 1.0f / float(1u << shift);
    }

    // The shift can bring a narrow source to 0, as in 1 >> 1, or a wide one past MaxDimension. A
    // texture needs at least one pixel, so both ends are clamped.
    const uint32_t w = uint32_t(std::clamp<uint64_t>(width, 1, RenderTarget::MaxDimension));
    const uint32_t h = uint32_t(std::clamp<uint64_t>(source.height, 1, RenderTarget::MaxDimension));
    const interop::uint2 ditherOffset = source.ditherOffset;
    const uint32_t ditherPattern = source.ditherPattern;
    source.sourceMissing = false;

    // The source reference may not survive the insertion below.
    TileCopy& target = tileCopies[op.targetId];
    target.id = op.targetId;
    target.scaleTexcoordX = op.scaleTexcoordX;
    target.scaleTexcoordY = op.scaleTexcoordY;
    target.texcoordOffset = op.texcoordOffset;
    target.texcoordMask = op.texcoordMask;
    target.width = w;
    target.height = h;
    target.ditherOffset = ditherOffset;
    target.ditherPattern = ditherPattern;
    target.sampleScale = sampleScale;

    if ((target.texture != nullptr) && ((target.textureWidth < w) || (target.textureHeight < h))) {
        // A framebuffer can be left from an earlier use of the same id as a tile copy, so it is
        // released before the texture it refers to.
        target.framebuffer.reset();
        target.texture.reset();
    }

    if (target.texture == nullptr) {
        target.textureWidth = roundUp32(w);
        target.textureHeight = roundUp32(h);
        target.texture = createTileCopyTexture(worker, target.textureWidth, target.textureHeight, usesHDR);
        target.texture->setName("Framebuffer Tile Reinterpretation #" + std::to_string(target.id));
        target.textureCreated = true;
    }
}

// Draws the pixels that changed in RAM into the target of the image's last write, so a change
// lands in the depth target when depth was written last. The change id holds only until the pool
// is reset. A missing framebuffer, change or target drops the operation without an error.
void FramebufferManager::writeChanges(RenderWorker* worker, FramebufferChangePool* changePool,
                                      const FramebufferOperation& operation, RenderTargetManager& renderTargetManager,
                                      const ShaderLibrary* shaderLibrary) {
    const Framebuffer* fb = find(operation.writeChanges.address);
    if ((fb == nullptr) || (fb->lastWriteType == Framebuffer::Type::None) || (changePool == nullptr)) {
        return;
    }

    const FramebufferChange* change = changePool->get(operation.writeChanges.changeId);
    if (change == nullptr) {
        return;
    }

    RenderTarget* target =
        renderTargetManager.get(RenderTargetKey(fb->addressStart, fb->width, fb->siz, fb->lastWriteType));
    if ((target != nullptr) && !target->isEmpty()) {
        target->copyFromChanges(worker, *change, fb->width, fb->height, 0, shaderLibrary);
    }
}

// Brings the source target up to date and queues one draw, which recordOperations issues later.
// The order matters: refill a recreated target, move depth into colour, and only then resolve,
// because the draw samples the resolved texture.
void FramebufferManager::createTileCopyRecord(RenderWorker* worker, const FramebufferOperation& operation,
                                              FramebufferChangePool* pool, const FramebufferStorage* storage,
                                              const ShaderLibrary* shaderLibrary,
                                              RenderTargetManager& renderTargetManager, uint32_t snapshotId,
                                              CommandListCopies& copies, CommandListDiscards& discards) {
    const auto found = tileCopies.find(operation.tileCopy.tileCopyId);
    if ((found == tileCopies.end()) || found->second.sourceMissing || (found->second.texture == nullptr)) {
        return;
    }

    TileCopy& copy = found->second;
    Framebuffer* fb = find(copy.address);
    if (fb == nullptr) {
        return;
    }

    RenderTarget* colorTarget =
        renderTargetManager.get(RenderTargetKey(fb->addressStart, fb->width, fb->siz, Framebuffer::Type::Color));
    if ((colorTarget == nullptr) || colorTarget->isEmpty()) {
        return;
    }

    if (copy.colorTargetResized) {
        // Depth and RGBA images of the same pixel size hold the same words, so the colour reload
        // of an image last written as depth reads the snapshot as format 0.
        const uint8_t fmt = (fb->lastWriteFmt == Framebuffer::DepthFormat) ? 0 : fb->lastWriteFmt;
        reloadTarget(worker, colorTarget, *fb, Framebuffer::Type::Color, fmt, pool, storage, snapshotId, shaderLibrary);
    }

    if (fb->lastWriteType == Framebuffer::Type::Depth) {
        RenderTarget* depthTarget =
            renderTargetManager.get(RenderTargetKey(fb->addressStart, fb->width, fb->siz, Framebuffer::Type::Depth));
        if ((depthTarget != nullptr) && !depthTarget->isEmpty()) {
            if (copy.depthTargetResized) {
                reloadTarget(worker, depthTarget, *fb, Framebuffer::Type::Depth, fb->lastWriteFmt, pool, storage,
                             snapshotId, shaderLibrary);
            }

            // The depth image was drawn last: its written area becomes the
            // colour that draws sample.
            const FixedRect area =
                fb->lastWriteRect.scaled(depthTarget->resolutionScale.x, depthTarget->resolutionScale.y);
            if (!area.isNull()) {
                // The area is cut to both targets, as their sizes may differ. Signed 64-bit values
                // let a rectangle that starts left of or above the image be cut at 0 before the
                // unsigned casts.
                const int64_t x0 = std::max<int64_t>(area.left(false), 0);
                const int64_t y0 = std::max<int64_t>(area.top(false), 0);
                const int64_t x1 = std::min<int64_t>({area.right(false), colorTarget->width, depthTarget->width});
                const int64_t y1 = std::min<int64_t>({area.bottom(false), colorTarget->height, depthTarget->height});
                if ((x0 < x1) && (y0 < y1)) {
                    colorTarget->copyFromTarget(worker, depthTarget, uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0),
                                                uint32_t(y1 - y0), shaderLibrary);
                }
            }

            fb->discardLastWrite();
        }
    }

    colorTarget->resolveTarget(worker, shaderLibrary);
    copies.sourceTargets.insert(colorTarget);
    if (copy.textureCreated) {
        discards.textures.push_back(copy.texture.get());
        copy.textureCreated = false;
    }

    // Built once and kept on the target. It points to the resolved texture and its view, so
    // whatever replaces those must drop this set as well.
    if (colorTarget->tileCopySourceSet == nullptr) {
        colorTarget->tileCopySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        colorTarget->tileCopySourceSet->setTexture(
            colorTarget->tileCopySourceSet->input, colorTarget->getResolvedTexture(),
            vondo::RenderTextureLayout::SHADER_READ, colorTarget->getResolvedTextureView());
    }

    // The copied area ends at the target's edge; an area wholly outside it
    // copies nothing (a viewport needs a positive size).
    const float left = float(copy.left);
    const float top = float(copy.top);
    // On a target 640 wide, a copy at 600 that is 100 wide is cut to 640 - 600 = 40; one that
    // starts at 700 gives -60 and is skipped below.
    const float width = std::min(float(colorTarget->width), left + float(copy.width)) - left;
    const float height = std::min(float(colorTarget->height), top + float(copy.height)) - top;
    if ((width <= 0.0f) || (height <= 0.0f)) {
        return;
    }

    CommandListCopyRegion region;
    region.sourceTexture = colorTarget->getResolvedTexture();
    region.copyTexture = copy.texture.get();
    region.copyFramebuffer = copy.framebuffer.get();
    region.sourceSet = colorTarget->tileCopySourceSet->get();
    // The origin serves as the offset into the source when the draw is recorded; the draw itself
    // fills the copy from its top left corner.
    region.rect = {left, top, width, height};
    copies.regions.push_back(region);
}

vondo::RenderTexture* FramebufferManager::useDummyTlutTexture(RenderWorker* worker) {
    // Fills the palette binding of reinterpretations that have no palette texture. The layout
    // change is recorded once, on creation, and no code here moves the texture out of SHADER_READ
    // again, so later calls just hand out the pointer.
    if (dummyTlutTexture == nullptr) {
        vondo::RenderTextureDesc desc;
        desc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
        desc.width = DummyTlutWidth;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = vondo::RenderFormat::R8_UINT;
        dummyTlutTexture = worker->device->createTexture(desc);
        dummyTlutTexture->setName("Framebuffer Dummy TLUT");
        const vondo::RenderTextureBarrier barrier{dummyTlutTexture.get(), vondo::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(vondo::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }

    return dummyTlutTexture.get();
}

// Gathers one compute dispatch with its constants and its own descriptor set; the commands follow
// in recordOperations. Both copies must have their textures from set-up by now.
void FramebufferManager::reinterpretTileRecord(RenderWorker* worker, const FramebufferOperation& operation,
                                               const ShaderLibrary* shaderLibrary, TextureSlots* textureCache,
                                               uint64_t frameIndex, CommandListReinterpretations& reinterpretations,
                                               CommandListDiscards& discards) {
    const FramebufferOperation::TileReinterpret& op = operation.tileReinterpret;
    const auto sourceFound = tileCopies.find(op.sourceId);
    const auto targetFound = tileCopies.find(op.targetId);
    if ((sourceFound == tileCopies.end()) || sourceFound->second.sourceMissing ||
        (sourceFound->second.texture == nullptr) || (targetFound == tileCopies.end()) ||
        (targetFound->second.texture == nullptr)) {
        return;
    }

    TileCopy& source = sourceFound->second;
    TileCopy& target = targetFound->second;
    CommandListReinterpretDispatch dispatch;
    dispatch.sourceTexture = source.texture.get();
    dispatch.targetTexture = target.texture.get();
    interop::FbReinterpretCB& c = dispatch.constants;
    c.resolution = {target.width, target.height};
    c.sampleScale = target.sampleScale;
    c.srcSiz = op.srcSiz;
    c.srcFmt = op.srcFmt;
    c.dstSiz = op.dstSiz;
    c.dstFmt = op.dstFmt;
    // Zero stands for no palette, so the value is shifted up by one: a tlut of 0 becomes 1 and
    // stays distinct from it.
    c.tlutFormat = (op.tlutHash != 0) ? (op.tlut + 1) : 0;
    c.ditherPattern = target.ditherPattern;
    c.ditherRandomSeed = uint32_t(op.targetId) + uint32_t(writeTimestamp);
    c.ditherOffset = target.ditherOffset;
    c.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
    if (target.textureCreated) {
        discards.textures.push_back(target.texture.get());
        target.textureCreated = false;
    }

    // Each dispatch gets its own set because all sets are filled before the first dispatch is
    // recorded, and rewriting a shared one would change what the earlier dispatches read. The pool
    // grows to the largest number used between resets.
    if (reinterpretDescriptorSetsUsed >= reinterpretDescriptorSets.size()) {
        reinterpretDescriptorSets.push_back(std::make_unique<ReinterpretDescriptorSet>(worker->device));
    }

    ReinterpretDescriptorSet* set = reinterpretDescriptorSets[reinterpretDescriptorSetsUsed++].get();
    // The layouts named here must be those in force at the dispatch. The copy pass leaves its
    // textures in SHADER_READ, and the barriers before the dispatches put the targets in GENERAL.
    set->setTexture(set->source, source.texture.get(), vondo::RenderTextureLayout::SHADER_READ);
    set->setTexture(set->target, target.texture.get(), vondo::RenderTextureLayout::GENERAL);

    // The palette is the raw TMEM image the display-list side uploaded for it.
    vondo::RenderTexture* palette = nullptr;
    uint32_t slot = 0;
    // A palette the cache cannot supply ends in the dummy texture below, just like a hash of 0, so
    // the binding is never left empty.
    if ((textureCache != nullptr) && (op.tlutHash != 0) && textureCache->useTexture(op.tlutHash, frameIndex, slot)) {
        const Texture* texture = textureCache->getTexture(slot);
        if (texture != nullptr) {
            palette = texture->tmem.get();
        }
    }

    if (palette == nullptr) {
        palette = useDummyTlutTexture(worker);
    }

    set->setTexture(set->palette, palette, vondo::RenderTextureLayout::SHADER_READ);
    dispatch.descriptorSet = set->get();
    reinterpretations.dispatches.push_back(dispatch);
}

// The loop records RAM changes, reloads and resolves at once but only gathers copies and
// reinterpretations. Those are recorded after it, so the copy draws follow all write operations of
// the batch, even ones later in the list, and the dispatches follow the copies whose results they
// read.
void FramebufferManager::recordOperations(RenderWorker* worker, FramebufferChangePool* changePool,
                                          const FramebufferStorage* storage, const ShaderLibrary* shaderLibrary,
                                          TextureSlots* textureCache,
                                          const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& renderTargetManager, float2, uint32_t snapshotId,
                                          uint64_t frameIndex) {
    RecordingScratch& scratch = recordingScratch;
    scratch.clear();
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperation::Type::WriteChanges:
            writeChanges(worker, changePool, operation, renderTargetManager, shaderLibrary);
            break;
        case FramebufferOperation::Type::TileCopy:
            createTileCopyRecord(worker, operation, changePool, storage, shaderLibrary, renderTargetManager, snapshotId,
                                 scratch.copies, scratch.discards);
            break;
        case FramebufferOperation::Type::TileReinterpret:
            reinterpretTileRecord(worker, operation, shaderLibrary, textureCache, frameIndex, scratch.reinterpretations,
                                  scratch.discards);
            break;
        default: break;
        }
    }

    vondo::RenderCommandList* list = worker->commandList.get();

    // New textures have no contents worth keeping.
    if (!scratch.discards.textures.empty()) {
        for (vondo::RenderTexture* texture : scratch.discards.textures) {
            // Direct3D 12 wants a render-target texture in the render-target state for a discard,
            // so new reinterpretation targets take this layout too before the compute pass moves
            // them to GENERAL.
            scratch.beforeDiscardBarriers.push_back({texture, vondo::RenderTextureLayout::COLOR_WRITE});
        }

        recordBarriers(list, vondo::RenderBarrierStage::GRAPHICS, scratch.beforeDiscardBarriers);
        for (vondo::RenderTexture* texture : scratch.discards.textures) {
            list->discardTexture(texture);
        }
    }

    const std::vector<CommandListCopyRegion>& regions = scratch.copies.regions;
    if (!regions.empty()) {
        // Both passes below use these two lists, so each empties them first; barriers left from
        // the copies would otherwise be issued again with the dispatches.
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        for (const CommandListCopyRegion& region : regions) {
            scratch.beforeBarriers.push_back({region.copyTexture, vondo::RenderTextureLayout::COLOR_WRITE});
            scratch.afterBarriers.push_back({region.copyTexture, vondo::RenderTextureLayout::SHADER_READ});
        }

        for (RenderTarget* target : scratch.copies.sourceTargets) {
            scratch.beforeBarriers.push_back({target->getResolvedTexture(), vondo::RenderTextureLayout::SHADER_READ});
        }

        recordBarriers(list, vondo::RenderBarrierStage::GRAPHICS, scratch.beforeBarriers);
        const ShaderPipeline& copyPipeline = shaderLibrary->textureCopy;
        list->setPipeline(copyPipeline.pipeline.get());
        list->setGraphicsPipelineLayout(copyPipeline.pipelineLayout.get());
        // No vertex data is bound, so the vertex shader has to derive the three corners of the
        // triangle drawn below from the vertex index.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        // Remembers the last set, so that consecutive regions from the same target bind it once.
        const vondo::RenderDescriptorSet* boundSet = nullptr;
        for (const CommandListCopyRegion& region : regions) {
            list->setFramebuffer(region.copyFramebuffer);
            // The viewport starts at the corner and has the clipped size, since the copy's texture
            // may be larger than the area it receives.
            const vondo::RenderViewport viewport{0.0f, 0.0f, region.rect.z, region.rect.w, 0.0f, 1.0f};
            list->setViewports(&viewport, 1);
            const vondo::RenderRect scissor{0, 0, int32_t(std::lroundf(region.rect.z)),
                                            int32_t(std::lroundf(region.rect.w))};
            list->setScissors(&scissor, 1);
            if (region.sourceSet != boundSet) {
                list->setGraphicsDescriptorSet(region.sourceSet, 0);
                boundSet = region.sourceSet;
            }

            interop::TextureCopyCB constants;
            // Source origin and size are passed in pixels of the target, not as coordinates from 0
            // to 1.
            constants.uvScroll = {region.rect.x, region.rect.y};
            constants.uvScale = {region.rect.z, region.rect.w};
            list->setGraphicsPushConstants(0, &constants);
            list->drawInstanced(3, 1, 0, 0);
        }

        // Both stages are named because the copies can be sampled by later draws and read by the
        // dispatches that follow.
        recordBarriers(list, vondo::RenderBarrierStage::GRAPHICS | vondo::RenderBarrierStage::COMPUTE,
                       scratch.afterBarriers);
    }

    const std::vector<CommandListReinterpretDispatch>& dispatches = scratch.reinterpretations.dispatches;
    if (!dispatches.empty()) {
        scratch.beforeBarriers.clear();
        scratch.afterBarriers.clear();
        for (const CommandListReinterpretDispatch& dispatch : dispatches) {
            scratch.beforeBarriers.push_back({dispatch.targetTexture, vondo::RenderTextureLayout::GENERAL});
            scratch.afterBarriers.push_back({dispatch.targetTexture, vondo::RenderTextureLayout::SHADER_READ});
        }

        recordBarriers(list, vondo::RenderBarrierStage::COMPUTE, scratch.beforeBarriers);
        const ShaderPipeline& reinterpretPipeline = shaderLibrary->fbReinterpret;
        list->setPipeline(reinterpretPipeline.pipeline.get());
        list->setComputePipelineLayout(reinterpretPipeline.pipelineLayout.get());
        for (const CommandListReinterpretDispatch& dispatch : dispatches) {
            list->setComputeDescriptorSet(dispatch.descriptorSet, 0);
            list->setComputePushConstants(0, &dispatch.constants);
            // Group counts are rounded up so that the last columns and rows are covered: a width
            // of 320 gives 40 groups, and 321 gives 328 / 8 = 41. The 8 has to match the group
            // size in the shader.
            list->dispatch((dispatch.constants.resolution.x + 7) / 8, (dispatch.constants.resolution.y + 7) / 8, 1);
        }

        recordBarriers(list, vondo::RenderBarrierStage::GRAPHICS | vondo::RenderBarrierStage::COMPUTE,
                       scratch.afterBarriers);
    }
}

// Runs a batch from start to end. Set-up goes through all operations before recording begins,
// because recording reads the sizes, flags and textures that set-up leaves in the tile copies. The
// descriptor sets are reset first, so earlier recordings that use them must have finished on the
// GPU.
void FramebufferManager::performOperations(RenderWorker* worker, FramebufferChangePool* changePool,
                                           const FramebufferStorage* storage, const ShaderLibrary* shaderLibrary,
                                           TextureSlots* textureCache,
                                           const std::vector<FramebufferOperation>& operations,
                                           RenderTargetManager& renderTargetManager, float2 resolutionScale,
                                           uint32_t snapshotId, uint64_t frameIndex,
                                           std::unordered_set<RenderTarget*>* resizedTargets) {
    resetOperations();
    setupOperations(worker, operations, resolutionScale, renderTargetManager, resizedTargets);
    recordOperations(worker, changePool, storage, shaderLibrary, textureCache, operations, renderTargetManager,
                     resolutionScale, snapshotId, frameIndex);
}

} // namespace XELU
