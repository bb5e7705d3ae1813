/*
 * Keeps a pool of framebuffer changes, each a pixel texture plus a mask texture of the same size,
 * with one descriptor set for reading them and one for writing. A caller obtains a change from
 * use, has its textures filled through the write set, and later finds it again by id through get.
 * Releasing or resetting only clears the used flag, so textures and sets survive for the next
 * request of the same type, format and rounded size.
 */
#include "xelu/framebuffer/framebuffer_change.hpp"

#include <stdexcept>

#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {

FramebufferChangeReadSet::FramebufferChangeReadSet(vondo::RenderDevice* device) {
    builder.begin();
    color = builder.addTexture(1);
    depth = builder.addTexture(2);
    changeMask = builder.addTexture(3);
    end(device);
}

FramebufferChangeWriteSet::FramebufferChangeWriteSet(vondo::RenderDevice* device) {
    builder.begin();
    pixels = builder.addReadWriteTexture(0);
    changeMask = builder.addReadWriteTexture(2);
    end(device);
}

FramebufferChange::~FramebufferChange() = default;

FramebufferChange& FramebufferChangePool::use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width,
                                              uint32_t height, bool usesHDR) {
    vondo::RenderFormat format;
    switch (type) {
    case FramebufferChange::Type::Depth: format = vondo::RenderFormat::R32_FLOAT; break;
    case FramebufferChange::Type::Color: format = RenderTarget::colorBufferFormat(usesHDR); break;
    default: throw std::invalid_argument("Invalid framebuffer change type");
    }
    // Rounding before the search makes nearby sizes share entries: 320 x 237 and 320 x 250 both
    // become 320 x 256. The change can therefore be larger than the area the caller fills.
    width = roundUp32(width);
    height = roundUp32(height);
    for (auto& [id, change] : changes) {
        if (!change.used && change.type == type && change.format == format && change.width == width &&
            change.height == height) {
            // A reused change keeps its id and its old texture contents; nothing is cleared here.
            change.used = true;
            return change;
        }
    }

    // Ids come from a rising counter, so a new entry does not take over the id of an earlier one.
    const uint64_t id = nextId++;
    FramebufferChange& change = changes[id];
    change.readSet.reset();
    change.writeSet.reset();
    change.id = id;
    change.type = type;
    change.format = format;
    change.width = width;
    change.height = height;
    change.used = true;

    vondo::RenderDevice* device = worker->device;
    const vondo::RenderTextureDesc pixelDesc =
        vondo::RenderTextureDesc::Texture2D(width, height, 1, format, vondo::RenderTextureFlag::STORAGE);
    change.pixelTexture = device->createTexture(pixelDesc);
    const vondo::RenderTextureDesc maskDesc = vondo::RenderTextureDesc::Texture2D(
        width, height, 1, vondo::RenderFormat::R8_UINT, vondo::RenderTextureFlag::STORAGE);
    change.changeMaskTexture = device->createTexture(maskDesc);

    change.readSet = std::make_unique<FramebufferChangeReadSet>(device);
    // Colour and depth slots both get the one pixel texture, so a single set layout serves either
    // type.
    change.readSet->setTexture(change.readSet->color, change.pixelTexture.get(),
                               vondo::RenderTextureLayout::SHADER_READ);
    change.readSet->setTexture(change.readSet->depth, change.pixelTexture.get(),
                               vondo::RenderTextureLayout::SHADER_READ);
    change.readSet->setTexture(change.readSet->changeMask, change.changeMaskTexture.get(),
                               vondo::RenderTextureLayout::SHADER_READ);
    // This set expects the GENERAL layout while the read set expects SHADER_READ. No barrier is
    // recorded here, so whoever records the passes must transition both textures between writing
    // and reading.
    change.writeSet = std::make_unique<FramebufferChangeWriteSet>(device);
    change.writeSet->setTexture(change.writeSet->pixels, change.pixelTexture.get(),
                                vondo::RenderTextureLayout::GENERAL);
    change.writeSet->setTexture(change.writeSet->changeMask, change.changeMaskTexture.get(),
                                vondo::RenderTextureLayout::GENERAL);
    return change;
}

// Also finds changes that are no longer in use; null means the id is not in the pool.
FramebufferChange* FramebufferChangePool::get(uint64_t id) {
    auto it = changes.find(id);
    return it != changes.end() ? &it->second : nullptr;
}

// The next matching use may hand out the same textures, so release a change only when nothing will
// read its contents again. An unknown id is ignored.
void FramebufferChangePool::release(uint64_t id) {
    auto it = changes.find(id);
    if (it != changes.end()) {
        it->second.used = false;
    }
}

void FramebufferChangePool::reset() {
    for (auto& [id, change] : changes) {
        change.used = false;
    }
}

} // namespace XELU
