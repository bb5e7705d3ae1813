// Building descriptor-set descriptions range by range, and the base of the
// renderer's own descriptor-set classes.
#pragma once

#include <forward_list>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"

namespace vondo {

// Declares the ranges of one set in order; each add returns the flat descriptor
// index of the range's first descriptor (what setBuffer/setTexture take). The
// builder keeps its own copies of ranges and immutable-sampler lists, so the
// description stays valid for the builder's lifetime. Use: begin, add..., end, create.
class RenderDescriptorSetBuilder {
public:
    void begin();
    uint32_t addRange(const RenderDescriptorRange& range);
    uint32_t addConstantBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addFormattedBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addReadWriteFormattedBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addTexture(uint32_t binding, uint32_t count = 1);
    uint32_t addReadWriteTexture(uint32_t binding, uint32_t count = 1);
    uint32_t addSampler(uint32_t binding, uint32_t count = 1);
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* immutableSampler);
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* immutableSamplers, uint32_t count);
    uint32_t addStructuredBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addReadWriteStructuredBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addByteAddressBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addReadWriteByteAddressBuffer(uint32_t binding, uint32_t count = 1);
    uint32_t addAccelerationStructure(uint32_t binding, uint32_t count = 1);
    // Closes the list; a boundless last range reserves boundlessRangeSize descriptors (0 means 1).
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
    std::unique_ptr<RenderDescriptorSet> create(RenderDevice* device) const;
    const RenderDescriptorSetDesc& getDesc() const { return descriptorSetDesc; }

private:
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::forward_list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    uint32_t descriptorIndex = 0;
    RenderDescriptorSetDesc descriptorSetDesc;
};

// A renderer descriptor set: its description, and the created set when it was
// built with a device. Without a device it only describes a layout.
class RenderDescriptorSetBase {
public:
    virtual ~RenderDescriptorSetBase();

    RenderDescriptorSet* get() const { return descriptorSet.get(); }
    const RenderDescriptorSetDesc& getDesc() const { return builder.getDesc(); }

    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                   const RenderBufferStructuredView* bufferStructuredView = nullptr,
                   const RenderBufferFormattedView* bufferFormattedView = nullptr);
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView = nullptr);
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler);
    void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure);

protected:
    // Closes the description and, with a device, creates the set.
    void end(RenderDevice* device, bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

    RenderDescriptorSetBuilder builder;
    std::unique_ptr<RenderDescriptorSet> descriptorSet;
};

} // namespace vondo
