/*
 * Collects descriptor ranges one call at a time, numbers the descriptors across them and hands the
 * finished description to a device to create a set. The builder works in the order begin, add
 * calls, end, create: the typed add calls go through addRange, end points the description at the
 * builder's own array, and create passes that description on. RenderDescriptorSetBase keeps a
 * builder together with the set made from it and forwards descriptor writes to that set.
 */
#include "vondo/render_descriptor_set.hpp"

namespace vondo {

// Makes the builder ready for reuse. A description read before this call points into the arrays
// cleared here and must not be used afterwards.
void RenderDescriptorSetBuilder::begin() {
    descriptorRanges.clear();
    samplerPointerVectorList.clear();
    descriptorIndex = 0;
    descriptorSetDesc = RenderDescriptorSetDesc();
}

// Returns the index of the range's first descriptor, counted over the earlier ranges and
// independent of the binding number. After a texture range of 3 and a sampler range of 1, whose
// calls return 0 and 3, the next call returns 4.
uint32_t RenderDescriptorSetBuilder::addRange(const RenderDescriptorRange& range) {
    descriptorRanges.push_back(range);
    RenderDescriptorRange& stored = descriptorRanges.back();
    if (stored.immutableSampler != nullptr) {
        // The caller's pointer array may be gone after this call, so its count pointers are
        // copied; the samplers themselves are not. Adding at the front leaves the earlier arrays
        // in place, so pointers already stored in other ranges stay valid.
        samplerPointerVectorList.emplace_front(stored.immutableSampler, stored.immutableSampler + stored.count);
        stored.immutableSampler = samplerPointerVectorList.front().data();
    }
    const uint32_t first = descriptorIndex;
    descriptorIndex += range.count;
    return first;
}

uint32_t RenderDescriptorSetBuilder::addConstantBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addFormattedBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::FORMATTED_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addReadWriteFormattedBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addTexture(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::TEXTURE, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addReadWriteTexture(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::READ_WRITE_TEXTURE, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addSampler(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::SAMPLER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addImmutableSampler(uint32_t binding, const RenderSampler* immutableSampler) {
    // The address of the parameter serves as a one-element array. It dies when this function
    // returns, which works because addRange copies the pointer first.
    return addImmutableSampler(binding, &immutableSampler, 1);
}

// The array must hold at least count pointers, as addRange reads that many. A null array gives a
// plain sampler range, as addSampler does.
uint32_t RenderDescriptorSetBuilder::addImmutableSampler(uint32_t binding,
                                                         const RenderSampler* const* immutableSamplers,
                                                         uint32_t count) {
    return addRange({RenderDescriptorRangeType::SAMPLER, count, binding, immutableSamplers});
}

uint32_t RenderDescriptorSetBuilder::addStructuredBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::STRUCTURED_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addReadWriteStructuredBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addByteAddressBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addReadWriteByteAddressBuffer(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, count, binding, nullptr});
}

uint32_t RenderDescriptorSetBuilder::addAccelerationStructure(uint32_t binding, uint32_t count) {
    return addRange({RenderDescriptorRangeType::ACCELERATION_STRUCTURE, count, binding, nullptr});
}

// Must follow the last add call: another push_back can move the range array and leave the pointer
// stored here dangling.
void RenderDescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    descriptorSetDesc.descriptorRanges = descriptorRanges.empty() ? nullptr : descriptorRanges.data();
    descriptorSetDesc.descriptorRangesCount = uint32_t(descriptorRanges.size());
    // Without ranges there is no last range to be boundless, so the flag is dropped; the size is
    // stored either way.
    descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless && !descriptorRanges.empty();
    descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
}

// Relies on end, since the ranges reach the description only there. The device must not be null;
// RenderDescriptorSetBase::end checks that before it calls.
std::unique_ptr<RenderDescriptorSet> RenderDescriptorSetBuilder::create(RenderDevice* device) const {
    return device->createDescriptorSet(descriptorSetDesc);
}

RenderDescriptorSetBase::~RenderDescriptorSetBase() {
    // The set goes before the builder's ranges and sampler lists it was made from.
    descriptorSet.reset();
}

// With a null device only the description is completed and descriptorSet keeps what it held.
void RenderDescriptorSetBase::end(RenderDevice* device, bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        descriptorSet = builder.create(device);
    }
}

// Like the setters below, this goes straight to the created set, so end must first have run with a
// device that returned one.
void RenderDescriptorSetBase::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                        const RenderBufferStructuredView* bufferStructuredView,
                                        const RenderBufferFormattedView* bufferFormattedView) {
    descriptorSet->setBuffer(descriptorIndex, buffer, bufferSize, bufferStructuredView, bufferFormattedView);
}

void RenderDescriptorSetBase::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                         RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    descriptorSet->setTexture(descriptorIndex, texture, textureLayout, textureView);
}

void RenderDescriptorSetBase::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    descriptorSet->setSampler(descriptorIndex, sampler);
}

void RenderDescriptorSetBase::setAccelerationStructure(uint32_t descriptorIndex,
                                                       const RenderAccelerationStructure* accelerationStructure) {
    descriptorSet->setAccelerationStructure(descriptorIndex, accelerationStructure);
}

} // namespace vondo
