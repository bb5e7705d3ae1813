#pragma once

// The owner of a renderer context's render targets, found by the hash of
// their key (RDRAM address, width, pixel size, framebuffer type). Missing
// targets are created empty with the current multisampling and HDR setting;
// a caller may substitute another target for a key for a while.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "xelu/framebuffer/render_target.hpp"

namespace XELU {

struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    Framebuffer::Type type = Framebuffer::Type::None;

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type);

    // XXH3-64 of the four fields as little-endian u32, in order.
    uint64_t hash() const;
    bool isEmpty() const;
};

class RenderTargetManager {
public:
    // Keyed by RenderTargetKey::hash alone: keys with equal hashes share.
    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    // Not owned.
    std::unordered_map<uint64_t, RenderTarget*> overrides;
    vondo::RenderMultisampling multisampling;
    bool usesHDR = false;

    RenderTargetManager();
    ~RenderTargetManager();

    void setMultisampling(const vondo::RenderMultisampling& multisampling);
    void setUsesHDR(bool usesHDR);
    // The override of the key (even a null one) unless ignoreOverrides, else
    // the key's own target, created empty when missing.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    // Destroys every owned target; overrides stay.
    void destroyAll();
};

} // namespace XELU
