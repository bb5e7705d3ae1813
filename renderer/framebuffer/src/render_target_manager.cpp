/*
 * Hands out one render target per distinct key, created on first request and found again through a
 * 64-bit hash of the key's fields. A lookup tries the override table first, unless told to skip
 * it, then the table of owned targets. A miss builds the target with the multisampling and HDR
 * settings held at that moment, so both have to be set before the first lookup; targets already
 * built keep their old settings until destroyAll() drops them.
 */
#include "xelu/framebuffer/render_target_manager.hpp"

#include <xxhash.h>

namespace XELU {

namespace {

void appendLE32(uint8_t*& out, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        *out++ = uint8_t(value >> (8 * i));
    }
}

} // namespace

RenderTargetKey::RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type)
        : address(address), width(width), siz(siz), type(type) {}

uint64_t RenderTargetKey::hash() const {
    // Four 4-byte fields fill the record exactly, so no padding bytes reach the hash and host byte
    // order doesn't matter.
    uint8_t record[16];
    uint8_t* out = record;
    for (uint32_t field : {address, width, siz, uint32_t(type)}) {
        appendLE32(out, field);
    }
    return XXH3_64bits(record, sizeof(record));
}

bool RenderTargetKey::isEmpty() const { return width == 0 || type == Framebuffer::Type::None; }

RenderTargetManager::RenderTargetManager() = default;

RenderTargetManager::~RenderTargetManager() = default;

void RenderTargetManager::setMultisampling(const vondo::RenderMultisampling& value) { multisampling = value; }

void RenderTargetManager::setUsesHDR(bool value) { usesHDR = value; }

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const uint64_t h = key.hash();
    if (!ignoreOverrides) {
        auto it = overrides.find(h);
        if (it != overrides.end()) {
            return it->second;
        }
    }
    std::unique_ptr<RenderTarget>& slot = targets[h];
    if (slot == nullptr) {
        slot = std::make_unique<RenderTarget>(key.address, key.type, multisampling, usesHDR);
    }
    return slot.get();
}

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

// Overrides stay registered, but pointers that get() returned for owned targets end here.
void RenderTargetManager::destroyAll() { targets.clear(); }

} // namespace XELU
