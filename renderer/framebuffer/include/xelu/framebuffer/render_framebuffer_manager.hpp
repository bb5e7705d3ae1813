#pragma once

// The GPU framebuffer objects through which a framebuffer pair is drawn: one
// storage per key of the pair's colour and depth targets and a caller-chosen
// discriminator, made on first use. Storages hold plain pointers to targets:
// whoever recreates or destroys a target drops the storages made from it.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "xelu/framebuffer/render_target_manager.hpp"

namespace XELU {

struct RenderFramebufferKey {
    // All zero when the pair has no colour target.
    RenderTargetKey colorTargetKey;
    RenderTargetKey depthTargetKey;
    uint32_t discriminator = 0;

    // XXH3-64 of the nine fields as little-endian u32, in order (36 bytes).
    uint64_t hash() const;
};

struct RenderFramebufferStorage {
    RenderFramebufferKey key;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<vondo::RenderFramebuffer> colorDepthWrite;
    // The same attachments with the depth attachment read-only; only with a
    // depth target.
    std::unique_ptr<vondo::RenderFramebuffer> colorDepthRead;
    uint64_t colorTargetRevision = 0;
    uint64_t depthTargetRevision = 0;

    void setup(vondo::RenderDevice* device, const RenderFramebufferKey& key, RenderTarget* colorTarget,
               RenderTarget* depthTarget);
};

class RenderFramebufferManager {
public:
    vondo::RenderDevice* device = nullptr;
    std::unordered_map<uint64_t, RenderFramebufferStorage> storages;

    explicit RenderFramebufferManager(vondo::RenderDevice* device);

    // The storage of the key, set up from the targets on first use; an
    // existing storage is returned unchanged.
    RenderFramebufferStorage* get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                  RenderTarget* depthTarget);
    void destroyAll();
    void destroyAllWithRenderTarget(RenderTarget* target);
};

} // namespace XELU
