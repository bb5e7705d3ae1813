#pragma once

// GPU textures of pixels that came from RDRAM, because the game changed them
// or because a render target is being initialised from memory, pooled and
// reused frame after frame. A change is handed on by its id; its owner marks
// it unused again.

#include <cstdint>
#include <map>
#include <memory>

#include "vondo/render_descriptor_set.hpp"

namespace XELU {

class RenderWorker;

// Drawing a change into a render target: the pixels at bindings 1 and 2 (the
// colour and depth draws read one each), the change mask at binding 3.
class FramebufferChangeReadSet : public vondo::RenderDescriptorSetBase {
public:
    explicit FramebufferChangeReadSet(vondo::RenderDevice* device);
    uint32_t color = 0;
    uint32_t depth = 0;
    uint32_t changeMask = 0;
};

// Filling a change: the pixels at storage binding 0, the mask at binding 2.
class FramebufferChangeWriteSet : public vondo::RenderDescriptorSetBase {
public:
    explicit FramebufferChangeWriteSet(vondo::RenderDevice* device);
    uint32_t pixels = 0;
    uint32_t changeMask = 0;
};

struct FramebufferChange {
    enum class Type : uint32_t {
        Color = 0,
        Depth = 1,
    };

    // Pool id from 1 upward; 0 in an unused default record.
    uint64_t id = 0;
    Type type = Type::Color;
    // R32 float for depth; the render targets' colour format for colour.
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    // The requested size rounded up to multiples of 32.
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<vondo::RenderTexture> pixelTexture;
    // One R8 unsigned texel per pixel: 1 where the pixel carries new data.
    std::unique_ptr<vondo::RenderTexture> changeMaskTexture;
    std::unique_ptr<FramebufferChangeReadSet> readSet;
    std::unique_ptr<FramebufferChangeWriteSet> writeSet;
    bool used = false;

    FramebufferChange() = default;
    FramebufferChange(FramebufferChange&&) = default;
    FramebufferChange& operator=(FramebufferChange&&) = default;
    // The sets go before the textures they point at.
    ~FramebufferChange();
};

class FramebufferChangePool {
public:
    uint64_t nextId = 1;
    std::map<uint64_t, FramebufferChange> changes;

    // The first unused change of the type and rounded size, or a new one.
    FramebufferChange& use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width, uint32_t height,
                           bool usesHDR);
    FramebufferChange* get(uint64_t id);
    void release(uint64_t id);
    // Marks every change unused; nothing is freed.
    void reset();
};

} // namespace XELU
