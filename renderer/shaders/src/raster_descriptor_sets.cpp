/*
 * Declares the bindings of raster sets 0 and 3 and works out how long the texture arrays of sets 1
 * and 2 may be. The two halves are linked: without descriptor indexing, the count comes from
 * building both sets with no device and tallying their ranges. A binding added to either set
 * therefore shrinks the arrays on such devices without further edits.
 */
#include "xelu/shaders/raster_descriptor_sets.hpp"

#include <algorithm>
#include <iterator>

#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

// The first nine samplers of a set, in the order the raster shaders declare
// them; the border sampler is not bound.
void addSamplers(vondo::RenderDescriptorSetBuilder& builder, const SamplerSet& set, uint32_t firstBinding,
                 uint32_t (&members)[9]) {
    // The position in this array decides the binding, so mirrorClamp, at index 5, lands on 12 in
    // the linear set and 21 in the nearest set.
    const vondo::RenderSampler* samplers[9] = {
        set.wrapWrap.get(),   set.wrapMirror.get(),   set.wrapClamp.get(),
        set.mirrorWrap.get(), set.mirrorMirror.get(), set.mirrorClamp.get(),
        set.clampWrap.get(),  set.clampMirror.get(),  set.clampClamp.get(),
    };
    for (uint32_t i = 0; i < 9; i++) {
        members[i] = builder.addImmutableSampler(firstBinding + i, samplers[i]);
    }
}

// N comes from the member array, so its declared length decides how many consecutive bindings are
// added: 22 members starting at 45 reach 66. Each binding holds one descriptor.
template <size_t N>
void addRanges(uint32_t (&members)[N], uint32_t firstBinding,
               uint32_t (vondo::RenderDescriptorSetBuilder::*add)(uint32_t, uint32_t),
               vondo::RenderDescriptorSetBuilder& builder) {
    for (uint32_t i = 0; i < N; i++) {
        members[i] = (builder.*add)(firstBinding + i, 1);
    }
}

// The length sets 1 and 2 take when the device binds variable-count arrays.
constexpr uint32_t IndexedRasterTextureCount = 8192;

// What the raster layout holds besides its two texture arrays, per stage.
struct LayoutUse {
    uint32_t sampledImages = 0;
    uint32_t resources = 0;
};

// Adds to the totals already in use, so several sets can be summed. Samplers count towards neither
// total, while textures and formatted buffers count towards both.
void countRanges(const vondo::RenderDescriptorSetDesc& desc, LayoutUse& use) {
    using Type = vondo::RenderDescriptorRangeType;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const vondo::RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.type == Type::SAMPLER) {
            continue;
        }
        use.resources += range.count;
        if (range.type == Type::TEXTURE || range.type == Type::FORMATTED_BUFFER) {
            use.sampledImages += range.count;
        }
    }
}

LayoutUse otherRasterLayoutUse() {
    // Only the range types and counts matter here, so no samplers or device.
    const SamplerLibrary noSamplers;
    // Ray tracing is off, so bindings 26 and 41 to 67 are left out of the tally. The sampler
    // pointers passed on are null.
    const FramebufferRendererDescriptorCommonSet commonSet(noSamplers, false, nullptr);
    vondo::RenderDescriptorSetBuilder framebufferSet;
    buildRasterFramebufferSet(framebufferSet);
    LayoutUse use;
    countRanges(commonSet.getDesc(), use);
    countRanges(framebufferSet.getDesc(), use);
    use.resources += 1; // the colour target of the pixel stage
    return use;
}

// Half of what a limit leaves after the rest of the layout: one share per array.
uint32_t share(uint32_t limit, uint32_t used) { return (limit > used) ? (limit - used) / 2 : 0; }

} // namespace

uint32_t RasterTextureCount(const vondo::RenderDeviceCapabilities& capabilities) {
    if (capabilities.descriptorIndexing) {
        return IndexedRasterTextureCount;
    }
    // Computed once, on the first call that gets here, and kept for all devices, since the tally
    // depends on no capability.
    static const LayoutUse others = otherRasterLayoutUse();
    // The tightest limit wins. With 128 resources per stage and 30 in use, share gives (128 - 30)
    // / 2 = 49 to each array.
    const uint32_t count =
        std::min({IndexedRasterTextureCount, share(capabilities.maxPerStageSampledImages, others.sampledImages),
                  share(capabilities.maxPerStageResources, others.resources),
                  share(capabilities.maxDescriptorSetSampledImages, others.sampledImages)});
    // share returns 0 when a limit leaves fewer than two slots, and the arrays still need a length
    // of at least one.
    return std::max(count, 1u);
}

void buildRasterFramebufferSet(vondo::RenderDescriptorSetBuilder& builder) {
    builder.begin();
    builder.addConstantBuffer(0);
    builder.addTexture(1);
    builder.addTexture(2);
    builder.end();
}

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplerLibrary,
                                                                               bool raytracing,
                                                                               vondo::RenderDevice* device) {
    using Builder = vondo::RenderDescriptorSetBuilder;
    // Ranges go in between begin and end, in ascending binding order. Each member keeps the index
    // the builder returned, which need not equal the binding number.
    builder.begin();
    frParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);
    addSamplers(builder, samplerLibrary.linear, 7, linearSamplers);
    addSamplers(builder, samplerLibrary.nearest, 16, nearestSamplers);
    binding25 = builder.addConstantBuffer(25);
    binding26 = raytracing ? builder.addAccelerationStructure(26) : 0;
    addRanges(bindings27To35, 27, &Builder::addByteAddressBuffer, builder);
    addRanges(bindings36To40, 36, &Builder::addStructuredBuffer, builder);
    if (raytracing) {
        addRanges(bindings41To44, 41, &Builder::addReadWriteFormattedBuffer, builder);
        addRanges(bindings45To66, 45, &Builder::addReadWriteTexture, builder);
        binding67 = builder.addTexture(67);
    } else {
        std::fill(std::begin(bindings41To44), std::end(bindings41To44), NoDescriptor);
        std::fill(std::begin(bindings45To66), std::end(bindings45To66), NoDescriptor);
        binding67 = NoDescriptor;
    }

    addRanges(bindings68To70, 68, &Builder::addStructuredBuffer, builder);
    binding71 = builder.addTexture(71);
    comparisonSampler = builder.addImmutableSampler(72, samplerLibrary.comparison.get());
    binding73 = builder.addTexture(73);
    end(device);
}

} // namespace XELU
