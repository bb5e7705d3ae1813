/*
 * Caches framebuffers by the hash of a colour and depth target pair plus a discriminator. The
 * manager looks the hash up and, on the first request, has the storage build its framebuffers from
 * the targets' current textures. Entries keep plain pointers to the targets, so they have to be
 * erased before a target goes away.
 */
#include "xelu/framebuffer/render_framebuffer_manager.hpp"

#include <xxhash.h>

namespace XELU {

uint64_t RenderFramebufferKey::hash() const {
    uint8_t record[36];
    uint8_t* out = record;
    const uint32_t fields[9] = {
        colorTargetKey.address, colorTargetKey.width, colorTargetKey.siz, uint32_t(colorTargetKey.type),
        depthTargetKey.address, depthTargetKey.width, depthTargetKey.siz, uint32_t(depthTargetKey.type),
        discriminator,
    };
    for (uint32_t field : fields) {
        for (int i = 0; i < 4; i++) {
            *out++ = uint8_t(field >> (8 * i));
        }
    }
    return XXH3_64bits(record, sizeof(record));
}

void RenderFramebufferStorage::setup(vondo::RenderDevice* device, const RenderFramebufferKey& framebufferKey,
                                     RenderTarget* color, RenderTarget* depth) {
    key = framebufferKey;
    colorTarget = color;
    depthTarget = depth;
    colorTargetRevision = color != nullptr ? color->textureRevision : 0;
    depthTargetRevision = depth != nullptr ? depth->textureRevision : 0;

    const vondo::RenderTexture* colorAttachment = color != nullptr ? color->texture.get() : nullptr;
    vondo::RenderFramebufferDesc desc;
    desc.colorAttachments = colorAttachment != nullptr ? &colorAttachment : nullptr;
    desc.colorAttachmentsCount = colorAttachment != nullptr ? 1 : 0;
    desc.depthAttachment = depth != nullptr ? depth->texture.get() : nullptr;
    desc.depthAttachmentReadOnly = false;
    colorDepthWrite = device->createFramebuffer(desc);
    // The second framebuffer has the same attachments with depth marked read-only. Without a depth
    // texture, colorDepthRead is not created.
    if (desc.depthAttachment != nullptr) {
        desc.depthAttachmentReadOnly = true;
        colorDepthRead = device->createFramebuffer(desc);
    }
}

RenderFramebufferManager::RenderFramebufferManager(vondo::RenderDevice* device) : device(device) {}

RenderFramebufferStorage* RenderFramebufferManager::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                        RenderTarget* depthTarget) {
    // The index operator adds an empty entry for an unknown hash. Two null targets mark an entry
    // as not yet set up, so at least one target has to be passed for it to count as built.
    RenderFramebufferStorage& storage = storages[key.hash()];
    if (storage.colorTarget == nullptr && storage.depthTarget == nullptr) {
        storage.setup(device, key, colorTarget, depthTarget);
    }
    return &storage;
}

void RenderFramebufferManager::destroyAll() { storages.clear(); }

void RenderFramebufferManager::destroyAllWithRenderTarget(RenderTarget* target) {
    for (auto it = storages.begin(); it != storages.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) {
            // Erasing yields the next iterator, so the loop advances by itself only when it keeps
            // an entry.
            it = storages.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace XELU
