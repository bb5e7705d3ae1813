/*
 * Creates the renderer's samplers, pipeline layouts and pipelines and stores them in
 * ShaderLibrary's members. Both set-up methods go through a local Builder, which turns embedded
 * modules into device shaders and throws when a module, layout or sampler cannot be created. For
 * each entry the layout comes first, since the pipeline is made from it; shader objects are
 * temporary and are released once their pipelines have been created. setupCommonShaders must run
 * before setupMultisamplingShaders, because the post-process layout built by the second takes a
 * sampler created by the first.
 */
#include "xelu/shaders/shader_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/shaders/rsp_descriptor_sets.hpp"
#include "xelu/shaders/shader_modules.hpp"

namespace XELU {

namespace {

using vondo::RenderDescriptorRangeType;
using vondo::RenderFormat;
using Stage = vondo::RenderShaderStageFlags;

// Each layout call passes one of these two, so its push constants are visible to that stage alone.
constexpr Stage CS = vondo::RenderShaderStageFlag::COMPUTE;
constexpr Stage PS = vondo::RenderShaderStageFlag::PIXEL;

// Being noreturn, it lets callers use the object straight after their null check. Nothing in this
// file catches the exception, so set-up stops at the first failure, and entries filled before it
// keep their objects.
[[noreturn]] void failCreation(const char* object, const char* name) {
    fprintf(stderr, "XELU_SHADER_LIBRARY error=create_failed object=%s name=%s\n", object, name);
    throw std::runtime_error(std::string("Shader library set-up failed: the device could not create the ") + object +
                             " " + name);
}

// One binding of a layout's descriptor set; a sampler binding carries its
// immutable sampler.
struct Binding {
    // This is the number the shader declares, not a position in the list, so a set may start at 0
    // or 1 and may have gaps, as geometryDepth does with 0 and 2.
    uint32_t binding;
    RenderDescriptorRangeType type;
    // Borrowed, and read only for sampler bindings. The object must exist before the table that
    // names it is written, because the pointer is taken at that moment.
    const vondo::RenderSampler* sampler = nullptr;
};

constexpr RenderDescriptorRangeType cb = RenderDescriptorRangeType::CONSTANT_BUFFER;
constexpr RenderDescriptorRangeType fb = RenderDescriptorRangeType::FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType rwfb = RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType tex = RenderDescriptorRangeType::TEXTURE;
constexpr RenderDescriptorRangeType rwtex = RenderDescriptorRangeType::READ_WRITE_TEXTURE;
constexpr RenderDescriptorRangeType smp = RenderDescriptorRangeType::SAMPLER;
constexpr RenderDescriptorRangeType sb = RenderDescriptorRangeType::STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType rwsb = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType bab = RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER;
constexpr RenderDescriptorRangeType rwbab = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;

using Set = std::vector<Binding>;

// Creates modules, layouts and pipelines for one set-up step, and fails the
// step when the device hands back nothing.
class Builder {
public:
    // The shader format is read once and then applies to each module this builder creates. The
    // device is borrowed and has to outlive the builder.
    Builder(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device)
            : device(device), format(renderInterface->getCapabilities().shaderFormat) {}

    std::unique_ptr<vondo::RenderShader> module(const ShaderModule& module, const char* entryPoint) const {
        std::unique_ptr<vondo::RenderShader> shader;
        // The embedded words are handed over only when the device takes SPIR-V. For another format
        // it gets a null pointer and size 0, leaving the entry point name as the only thing that
        // identifies the shader.
        if (format == vondo::RenderShaderFormat::SPIRV) {
            shader = device->createShader(module.words, module.byteSize(), entryPoint, format);
        } else {
            shader = device->createShader(nullptr, 0, entryPoint, format);
        }
        if (shader == nullptr) {
            failCreation("shader module", module.name);
        }
        return shader;
    }

    // The entry point is fixed by stage: a compute module has to export CSMain and a pixel module
    // PSMain. Vertex modules have no helper and name theirs in the call to module().
    std::unique_ptr<vondo::RenderShader> computeModule(const ShaderModule& module) const {
        return this->module(module, "CSMain");
    }
    std::unique_ptr<vondo::RenderShader> pixelModule(const ShaderModule& module) const {
        return this->module(module, "PSMain");
    }

    // Each inner list is one descriptor set, and its position is its set number: {{{1, rwfb}},
    // {{0, tex}}} puts a buffer at set 0, binding 1 and a texture at set 1, binding 0. Binding
    // numbers need to be unique only within their set. The entry name serves just the failure
    // message.
    std::unique_ptr<vondo::RenderPipelineLayout> layout(const char* entry, uint32_t pushSize, Stage pushStage,
                                                        std::initializer_list<Set> sets) const {
        vondo::RenderPipelineLayoutBuilder builder;
        builder.begin();
        // A pass without constants, such as idle or compose, gets no push constant range at all
        // instead of one with size zero.
        if (pushSize > 0) {
            builder.addPushConstant(0, 0, 0, pushSize, pushStage);
        }
        for (const Set& set : sets) {
            vondo::RenderDescriptorSetBuilder setBuilder;
            setBuilder.begin();
            for (const Binding& binding : set) {
                // Both conditions matter: a sampler binding without a sampler object falls through
                // to an ordinary range of one descriptor, which a descriptor set then has to fill.
                // An immutable sampler is part of the layout itself and needs no such write.
                if (binding.type == smp && binding.sampler != nullptr) {
                    setBuilder.addImmutableSampler(binding.binding, binding.sampler);
                } else {
                    setBuilder.addRange({binding.type, 1, binding.binding, nullptr});
                }
            }
            setBuilder.end();
            builder.addDescriptorSet(setBuilder.getDesc());
        }
        builder.end();
        std::unique_ptr<vondo::RenderPipelineLayout> result = builder.create(device);
        if (result == nullptr) {
            failCreation("pipeline layout", entry);
        }
        return result;
    }

    // A layout whose only set is described by a descriptor-set class.
    std::unique_ptr<vondo::RenderPipelineLayout> layout(const char* entry, uint32_t pushSize, Stage pushStage,
                                                        const vondo::RenderDescriptorSetDesc& set) const {
        // Unlike the overload above, this one adds the push constant range without testing the
        // size, so pushSize has to be above zero. Its one caller, rspProcess, passes 16.
        vondo::RenderPipelineLayoutBuilder builder;
        builder.begin();
        builder.addPushConstant(0, 0, 0, pushSize, pushStage);
        builder.addDescriptorSet(set);
        builder.end();
        std::unique_ptr<vondo::RenderPipelineLayout> result = builder.create(device);
        if (result == nullptr) {
            failCreation("pipeline layout", entry);
        }
        return result;
    }

    // The shader is needed only while the pipeline is being created, so callers drop it straight
    // afterwards; the layout stays with the entry.
    std::unique_ptr<vondo::RenderPipeline> compute(const vondo::RenderPipelineLayout* layout,
                                                   const vondo::RenderShader* shader) const {
        vondo::RenderComputePipelineDesc desc;
        desc.pipelineLayout = layout;
        desc.computeShader = shader;
        return device->createComputePipeline(desc);
    }

    // A full-screen draw into one colour target (and a depth target written
    // with a test that always passes, when depth is set).
    struct Target {
        // Targets are initialised by position in this file, so the field order matters: {color,
        // true, false, &multisampling, true} means blended, no depth writes, multisampled, depth
        // attached. A new field belongs at the end, with a default.
        RenderFormat color = RenderFormat::R8G8B8A8_UNORM;
        bool alphaBlend = false;
        bool depth = false;
        // Null keeps the default sampling of the pipeline description. Otherwise graphics() copies
        // the value, so the pointee has to live only until that call returns.
        const vondo::RenderMultisampling* multisampling = nullptr;
        // A depth attachment that is only read (the pass tests depth itself).
        bool depthAttached = false;
    };

    std::unique_ptr<vondo::RenderPipeline> graphics(const vondo::RenderPipelineLayout* layout,
                                                    const vondo::RenderShader* vertex, const vondo::RenderShader* pixel,
                                                    const Target& target) const {
        vondo::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout;
        desc.vertexShader = vertex;
        desc.pixelShader = pixel;
        // No vertex input is described, so the vertex shader has to produce the positions by
        // itself. With culling off, their winding does not matter.
        desc.primitiveTopology = vondo::RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = vondo::RenderCullMode::NONE;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = target.color;
        // Colour becomes src * a + dst * (1 - a). Alpha uses ONE as its source factor so that
        // coverage accumulates: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, where SRC_ALPHA would
        // give 0.5 again.
        if (target.alphaBlend) {
            vondo::RenderBlendDesc& blend = desc.renderTargetBlend[0];
            blend.blendEnabled = true;
            blend.srcBlend = vondo::RenderBlend::SRC_ALPHA;
            blend.dstBlend = vondo::RenderBlend::INV_SRC_ALPHA;
            blend.blendOp = vondo::RenderBlendOperation::ADD;
            blend.srcBlendAlpha = vondo::RenderBlend::ONE;
            blend.dstBlendAlpha = vondo::RenderBlend::INV_SRC_ALPHA;
            blend.blendOpAlpha = vondo::RenderBlendOperation::ADD;
        }
        // Depth writes take effect only with the depth test enabled, so the test is switched on
        // and made to pass with ALWAYS; the drawn depth then replaces whatever was stored. This
        // branch wins if depthAttached is set as well.
        if (target.depth) {
            desc.depthEnabled = true;
            desc.depthWriteEnabled = true;
            desc.depthFunction = vondo::RenderComparisonFunction::ALWAYS;
            desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        } else if (target.depthAttached) {
            // Only the format is declared, so that the pipeline matches a framebuffer that has a
            // depth attachment; neither test nor writes are switched on here.
            desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        }
        if (target.multisampling != nullptr) {
            desc.multisampling = *target.multisampling;
        }
        return device->createGraphicsPipeline(desc);
    }

    std::unique_ptr<vondo::RenderSampler> sampler(const vondo::RenderSamplerDesc& desc, const char* name) const {
        std::unique_ptr<vondo::RenderSampler> result = device->createSampler(desc);
        if (result == nullptr) {
            failCreation("sampler", name);
        }
        return result;
    }

private:
    vondo::RenderDevice* device;
    vondo::RenderShaderFormat format;
};

// A pipeline's colour format has to match the target it draws into, so the pipelines that draw
// into render targets take theirs from here. Both choices are UNORM: HDR adds precision per
// channel, but stored values still lie between 0 and 1.
RenderFormat renderTargetColorFormat(bool usesHDR) {
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Fills one set with the nine pairings of wrap, mirror and clamp, plus border on both axes. The
// table ties a member pointer to its modes, so a sampler added to SamplerSet needs a row here or
// it is not created.
void fillSamplerSet(const Builder& builder, SamplerSet& set, vondo::RenderFilter filter, const char* setName) {
    using Mode = vondo::RenderTextureAddressMode;
    struct Slot {
        std::unique_ptr<vondo::RenderSampler> SamplerSet::*member;
        Mode u;
        Mode v;
        const char* name;
    };
    static const Slot slots[] = {
        {&SamplerSet::wrapWrap, Mode::WRAP, Mode::WRAP, "wrapWrap"},
        {&SamplerSet::wrapMirror, Mode::WRAP, Mode::MIRROR, "wrapMirror"},
        {&SamplerSet::wrapClamp, Mode::WRAP, Mode::CLAMP, "wrapClamp"},
        {&SamplerSet::mirrorWrap, Mode::MIRROR, Mode::WRAP, "mirrorWrap"},
        {&SamplerSet::mirrorMirror, Mode::MIRROR, Mode::MIRROR, "mirrorMirror"},
        {&SamplerSet::mirrorClamp, Mode::MIRROR, Mode::CLAMP, "mirrorClamp"},
        {&SamplerSet::clampWrap, Mode::CLAMP, Mode::WRAP, "clampWrap"},
        {&SamplerSet::clampMirror, Mode::CLAMP, Mode::MIRROR, "clampMirror"},
        {&SamplerSet::clampClamp, Mode::CLAMP, Mode::CLAMP, "clampClamp"},
        {&SamplerSet::borderBorder, Mode::BORDER, Mode::BORDER, "borderBorder"},
    };
    for (const Slot& slot : slots) {
        vondo::RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        // Mip levels are blended linearly in both sets, whatever the filter argument says; that
        // argument governs only filtering within a level.
        desc.mipmapMode = vondo::RenderMipmapMode::LINEAR;
        desc.addressU = slot.u;
        desc.addressV = slot.v;
        desc.addressW = Mode::CLAMP;
        // The negative bias selects a slightly sharper level: a computed level of 2.0 is sampled
        // as 1.75.
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        // The limit of 16 above counts only when this is true, so the nearest set keeps plain
        // point sampling.
        desc.anisotropyEnabled = filter == vondo::RenderFilter::LINEAR;
        desc.comparisonEnabled = false;
        desc.borderColor = vondo::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // There is no upper clamp here, so the texture's own number of mip levels is the limit.
        desc.maxLOD = std::numeric_limits<float>::max();
        // Gives names such as nearest.wrapMirror, so a failure tells both the set and the slot.
        const std::string name = std::string(setName) + "." + slot.name;
        set.*slot.member = builder.sampler(desc, name.c_str());
    }
}

// Only the exact text 1 switches this on; an unset variable, an empty one, 0 or true all leave it
// off. It is read while setupCommonShaders runs, so a later change of the environment has no
// effect on entries already made.
bool geometryCoverageRequested() {
    const char* value = std::getenv("XELU_PROFILE_GEOMETRY_COVERAGE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
        : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

void ShaderLibrary::setupCommonShaders(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device) {
    namespace m = shader_modules;
    const Builder b(renderInterface, device);
    (void)device->getCapabilities();

    // One vertex shader serves all the graphics pipelines made in this method, so it is kept until
    // the method returns.
    const std::unique_ptr<vondo::RenderShader> fullScreen = b.module(m::FullScreenVS, "VSMain");

    // Samplers come before the layouts because the binding tables below take raw pointers out of
    // samplerLibrary. Moved later, those pointers would be null and the bindings would turn into
    // ordinary sampler ranges without any error.
    fillSamplerSet(b, samplerLibrary.nearest, vondo::RenderFilter::NEAREST, "nearest");
    fillSamplerSet(b, samplerLibrary.linear, vondo::RenderFilter::LINEAR, "linear");
    {
        vondo::RenderSamplerDesc desc;
        desc.minFilter = vondo::RenderFilter::LINEAR;
        desc.magFilter = vondo::RenderFilter::LINEAR;
        desc.mipmapMode = vondo::RenderMipmapMode::NEAREST;
        desc.addressU = vondo::RenderTextureAddressMode::CLAMP;
        desc.addressV = vondo::RenderTextureAddressMode::CLAMP;
        desc.addressW = vondo::RenderTextureAddressMode::CLAMP;
        desc.mipLODBias = 0.0f;
        desc.anisotropyEnabled = false;
        // With comparison enabled, a sample yields the filtered result of testing reference <=
        // texel instead of the texel itself. Minimum and maximum LOD are both 0, which holds it to
        // the top mip level.
        desc.comparisonFunc = vondo::RenderComparisonFunction::LESS_EQUAL;
        desc.comparisonEnabled = true;
        desc.borderColor = vondo::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        desc.maxLOD = 0.0f;
        samplerLibrary.comparison = b.sampler(desc, "comparison");
    }
    const vondo::RenderSampler* nearestClampClamp = samplerLibrary.nearest.clampClamp.get();
    const vondo::RenderSampler* linearClampClamp = samplerLibrary.linear.clampClamp.get();

    // Expects entry.pipelineLayout to be set already. The shader object is destroyed on return,
    // after the pipeline has been created from it.
    auto computeEntry = [&b](ShaderPipeline& entry, const ShaderModule& module) {
        const std::unique_ptr<vondo::RenderShader> shader = b.computeModule(module);
        entry.pipeline = b.compute(entry.pipelineLayout.get(), shader.get());
    };

    // Push constant sizes are in bytes and, like the binding numbers, have to match what the
    // shader declares; nothing here checks that they do.
    bicubicScaling.pipelineLayout =
        b.layout("bicubicScaling", 16, CS, {{{1, tex}, {2, rwtex}, {3, smp, nearestClampClamp}}});
    computeEntry(bicubicScaling, m::BicubicScalingCS);
    boxFilter.pipelineLayout = b.layout("boxFilter", 24, CS, {{{1, tex}, {2, rwtex}}});
    computeEntry(boxFilter, m::BoxFilterCS);
    {
        // Binding 0 is the sampler and 1 to 7 are textures. The output format is fixed at 32-bit
        // float per channel and does not follow usesHDR, unlike textureCopy below.
        compose.pipelineLayout = b.layout(
            "compose", 0, PS,
            {{{0, smp, linearClampClamp}, {1, tex}, {2, tex}, {3, tex}, {4, tex}, {5, tex}, {6, tex}, {7, tex}}});
        const std::unique_ptr<vondo::RenderShader> shader = b.pixelModule(m::ComposePS);
        compose.pipeline = b.graphics(compose.pipelineLayout.get(), fullScreen.get(), shader.get(),
                                      {RenderFormat::R32G32B32A32_FLOAT, true, false, nullptr});
    }
    // The empty list gives a layout with neither descriptor sets nor push constants.
    idle.pipelineLayout = b.layout("idle", 0, CS, {});
    computeEntry(idle, m::IdleCS);
    fbChangesClear.pipelineLayout = b.layout("fbChangesClear", 0, CS, {{{0, rwsb}}});
    computeEntry(fbChangesClear, m::FbChangesClearCS);

    // The framebuffer reads: one layout object each, all alike.
    ShaderPipeline* readEntries[8] = {&fbReadAnyChanges[0], &fbReadAnyChanges[1],  &fbReadAnyChanges[2],
                                      &fbReadAnyFull[0],    &fbReadAnyFull[1],     &fbReadAnyFull[2],
                                      &fbReadAnyFullDepth,  &fbReadAnyChangesDepth};
    // Paired with readEntries by index, so both arrays must keep the same order. usesHDR picks the
    // variant for the six colour reads; the two depth reads use one module either way.
    const ShaderModule* readModules[8] = {
        usesHDR ? &m::FbReadAnyChangesCSHDR : &m::FbReadAnyChangesCS,
        usesHDR ? &m::FbReadAnyChangesCSRGBA16HDR : &m::FbReadAnyChangesCSRGBA16,
        usesHDR ? &m::FbReadAnyChangesCSRGBA32HDR : &m::FbReadAnyChangesCSRGBA32,
        usesHDR ? &m::FbReadAnyFullCSHDR : &m::FbReadAnyFullCS,
        usesHDR ? &m::FbReadAnyFullCSRGBA16HDR : &m::FbReadAnyFullCSRGBA16,
        usesHDR ? &m::FbReadAnyFullCSRGBA32HDR : &m::FbReadAnyFullCSRGBA32,
        &m::FbReadAnyFullCSDepth,
        &m::FbReadAnyChangesCSDepth,
    };
    // Buffers sit in set 0 and images in set 1, so binding 2 appears in both without a clash. The
    // eight layouts share the name fbRead in failure messages.
    for (ShaderPipeline* entry : readEntries) {
        entry->pipelineLayout = b.layout("fbRead", 36, CS, {{{1, fb}, {2, fb}, {3, rwsb}}, {{0, rwtex}, {2, rwtex}}});
    }
    for (int i = 0; i < 8; i++) {
        computeEntry(*readEntries[i], *readModules[i]);
    }

    fbReinterpret.pipelineLayout = b.layout("fbReinterpret", 52, CS, {{{1, tex}, {2, tex}, {3, rwtex}}});
    computeEntry(fbReinterpret, m::FbReinterpretCS);

    // The multisampled depth write can share this table because a texture's sample count is not
    // part of its descriptor type; only the shader module differs.
    for (ShaderPipeline* entry : {&fbWriteColor, &fbWriteDepth, &fbWriteDepthMS}) {
        entry->pipelineLayout = b.layout("fbWrite", 36, CS, {{{1, rwfb}}, {{0, tex}}});
    }
    computeEntry(fbWriteColor, m::FbWriteColorCS);
    computeEntry(fbWriteDepth, m::FbWriteDepthCS);
    computeEntry(fbWriteDepthMS, m::FbWriteDepthCSMS);

    gaussianFilterRGB3x3.pipelineLayout =
        b.layout("gaussianFilterRGB3x3", 16, CS, {{{1, tex}, {2, rwtex}, {3, smp, nearestClampClamp}}});
    computeEntry(gaussianFilterRGB3x3, m::GaussianFilterRGB3x3CS);
    histogramAverage.pipelineLayout = b.layout("histogramAverage", 20, CS, {{{1, bab}, {2, rwtex}}});
    computeEntry(histogramAverage, m::HistogramAverageCS);
    histogramClear.pipelineLayout = b.layout("histogramClear", 0, CS, {{{0, rwbab}}});
    computeEntry(histogramClear, m::HistogramClearCS);
    histogramSet.pipelineLayout = b.layout("histogramSet", 4, CS, {{{1, rwtex}}});
    computeEntry(histogramSet, m::HistogramSetCS);
    luminanceHistogram.pipelineLayout = b.layout("luminanceHistogram", 16, CS, {{{1, tex}, {2, rwbab}}});
    computeEntry(luminanceHistogram, m::LuminanceHistogramCS);

    // Without the request, both entries are left untouched, so code that dispatches them has to
    // check that they exist.
    if (geometryCoverageRequested()) {
        geometryDepth.pipelineLayout = b.layout("geometryDepth", 12, CS, {{{0, tex}, {2, rwsb}}});
        computeEntry(geometryDepth, m::GeometryDepthCS);
        geometryDepthMS.pipelineLayout = b.layout("geometryDepthMS", 12, CS, {{{0, tex}, {2, rwsb}}});
        computeEntry(geometryDepthMS, m::GeometryDepthCSMS);
    }

    // Repeats the bindings of RSPModifyDescriptorSet by hand, so a change to one has to be made in
    // the other.
    rspModify.pipelineLayout = b.layout("rspModify", 4, CS, {{{1, fb}, {2, rwsb}}});
    computeEntry(rspModify, m::RSPModifyCS);
    {
        // Only the description is wanted here, so no device is passed. Taking it from the class
        // keeps the 21 bindings in one place, and processSet stays alive until layout() has read
        // the description.
        const RSPProcessDescriptorSet processSet(nullptr);
        rspProcess.pipelineLayout = b.layout("rspProcess", 16, CS, processSet.getDesc());
        computeEntry(rspProcess, m::RSPProcessCS);
    }
    rspSmoothNormal.pipelineLayout = b.layout("rspSmoothNormal", 8, CS, {{{1, sb}, {2, sb}, {3, sb}, {4, rwsb}}});
    computeEntry(rspSmoothNormal, m::RSPSmoothNormalCS);
    // Has to stay in step with RSPWorldDescriptorSet: formatted buffers at 1 to 4, structured at 5
    // to 7, writable at 8 to 10.
    rspWorld.pipelineLayout =
        b.layout("rspWorld", 16, CS,
                 {{{1, fb}, {2, fb}, {3, fb}, {4, fb}, {5, sb}, {6, sb}, {7, sb}, {8, rwsb}, {9, rwsb}, {10, rwsb}}});
    computeEntry(rspWorld, m::RSPWorldCS);
    {
        textureCopy.pipelineLayout = b.layout("textureCopy", 16, PS, {{{1, tex}}});
        const std::unique_ptr<vondo::RenderShader> shader = b.pixelModule(m::TextureCopyPS);
        textureCopy.pipeline = b.graphics(textureCopy.pipelineLayout.get(), fullScreen.get(), shader.get(),
                                          {renderTargetColorFormat(usesHDR), false, false, nullptr});
    }
    textureDecode.pipelineLayout = b.layout("textureDecode", 32, CS, {{{1, tex}, {2, rwtex}}});
    computeEntry(textureDecode, m::TextureDecodeCS);

    {
        // The regular shader serves both the nearest and the linear entry, which differ only in
        // their sampler. The pixel entry has its own shader and samples linearly.
        const std::unique_ptr<vondo::RenderShader> regular = b.pixelModule(m::VideoInterfacePSRegular);
        const std::unique_ptr<vondo::RenderShader> pixel = b.pixelModule(m::VideoInterfacePSPixel);
        // The format is fixed here, so the swap chain these pipelines draw to has to be
        // B8G8R8A8_UNORM as well.
        const Builder::Target swapChain = {RenderFormat::B8G8R8A8_UNORM, false, false, nullptr};
        // All three entries use the border samplers, so coordinates outside the source image read
        // opaque black instead of stretching its edge.
        videoInterfaceNearest.pipelineLayout = b.layout(
            "videoInterfaceNearest", 20, PS, {{{1, tex}, {2, smp, samplerLibrary.nearest.borderBorder.get()}}});
        videoInterfaceNearest.pipeline =
            b.graphics(videoInterfaceNearest.pipelineLayout.get(), fullScreen.get(), regular.get(), swapChain);
        videoInterfaceLinear.pipelineLayout =
            b.layout("videoInterfaceLinear", 20, PS, {{{1, tex}, {2, smp, samplerLibrary.linear.borderBorder.get()}}});
        videoInterfacePixel.pipelineLayout =
            b.layout("videoInterfacePixel", 20, PS, {{{1, tex}, {2, smp, samplerLibrary.linear.borderBorder.get()}}});
        videoInterfaceLinear.pipeline =
            b.graphics(videoInterfaceLinear.pipelineLayout.get(), fullScreen.get(), regular.get(), swapChain);
        videoInterfacePixel.pipeline =
            b.graphics(videoInterfacePixel.pipelineLayout.get(), fullScreen.get(), pixel.get(), swapChain);
    }
}

void ShaderLibrary::setupMultisamplingShaders(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device,
                                              const vondo::RenderMultisampling& multisampling) {
    namespace m = shader_modules;
    const Builder b(renderInterface, device);
    (void)device->getCapabilities();

    // These three shaders come in versions for 2, 4 and 8 samples. For another count, including 1,
    // the pointers stay null and the pipelines that need them are skipped below.
    const ShaderModule* copyDepthToColorMS = nullptr;
    const ShaderModule* copyColorToDepthMS = nullptr;
    const ShaderModule* resolve = nullptr;
    switch (multisampling.sampleCount) {
    case 2:
        copyDepthToColorMS = &m::RtCopyDepthToColor2XPS;
        copyColorToDepthMS = &m::RtCopyColorToDepth2XPS;
        resolve = &m::TextureResolveSamples2XPS;
        break;
    case 4:
        copyDepthToColorMS = &m::RtCopyDepthToColor4XPS;
        copyColorToDepthMS = &m::RtCopyColorToDepth4XPS;
        resolve = &m::TextureResolveSamples4XPS;
        break;
    case 8:
        copyDepthToColorMS = &m::RtCopyDepthToColor8XPS;
        copyColorToDepthMS = &m::RtCopyColorToDepth8XPS;
        resolve = &m::TextureResolveSamples8XPS;
        break;
    default: break;
    }

    const std::unique_ptr<vondo::RenderShader> fullScreen = b.module(m::FullScreenVS, "VSMain");
    const RenderFormat color = renderTargetColorFormat(usesHDR);
    // The targets hold the address of the caller's multisampling, which is sufficient because they
    // are local and their pipelines are created before this method returns.
    const Builder::Target multisampled = {color, false, false, &multisampling};
    // A depth target still names a colour format, because graphics() declares one colour target
    // for each pipeline.
    const Builder::Target multisampledDepth = {color, false, true, &multisampling};
    const Builder::Target multisampledBlend = {color, true, false, &multisampling};
    const Builder::Target single = {color, false, false, nullptr};
    const Builder::Target singleDepth = {color, false, true, nullptr};

    // Like computeEntry in the common set-up, this needs the entry's layout first and keeps the
    // pixel shader only until the pipeline is made.
    auto graphicsEntry = [&](ShaderPipeline& entry, const ShaderModule& module, const Builder::Target& target) {
        const std::unique_ptr<vondo::RenderShader> shader = b.pixelModule(module);
        entry.pipeline = b.graphics(entry.pipelineLayout.get(), fullScreen.get(), shader.get(), target);
    };

    fbChangesDrawColor.pipelineLayout = b.layout("fbChangesDrawColor", 8, PS, {{{1, tex}, {2, tex}, {3, tex}}});
    fbChangesDrawDepth.pipelineLayout = b.layout("fbChangesDrawDepth", 8, PS, {{{1, tex}, {2, tex}, {3, tex}}});
    graphicsEntry(fbChangesDrawColor, m::FbChangesDrawColorPS, multisampled);
    graphicsEntry(fbChangesDrawDepth, m::FbChangesDrawDepthPS, multisampledDepth);

    rtCopyDepthToColor.pipelineLayout = b.layout("rtCopyDepthToColor", 4, PS, {{{1, tex}}});
    rtCopyDepthToColorMS.pipelineLayout = b.layout("rtCopyDepthToColorMS", 4, PS, {{{1, tex}}});
    rtCopyColorToDepth.pipelineLayout = b.layout("rtCopyColorToDepth", 4, PS, {{{1, tex}}});
    rtCopyColorToDepthMS.pipelineLayout = b.layout("rtCopyColorToDepthMS", 4, PS, {{{1, tex}}});
    graphicsEntry(rtCopyDepthToColor, m::RtCopyDepthToColorPS, single);
    // The layout above is made for any sample count; only the pipeline depends on a matching
    // module.
    if (copyDepthToColorMS != nullptr) {
        graphicsEntry(rtCopyDepthToColorMS, *copyDepthToColorMS, multisampled);
    }
    graphicsEntry(rtCopyColorToDepth, m::RtCopyColorToDepthPS, singleDepth);
    if (copyColorToDepthMS != nullptr) {
        graphicsEntry(rtCopyColorToDepthMS, *copyColorToDepthMS, multisampledDepth);
    }

    // There are no push constants here: the only constant data in this layout is the buffer at
    // binding 0.
    postProcess.pipelineLayout =
        b.layout("postProcess", 0, PS,
                 {{{0, cb}, {1, tex}, {2, tex}, {3, tex}, {4, smp, samplerLibrary.linear.clampClamp.get()}}});
    graphicsEntry(postProcess, m::PostProcessPS, multisampledBlend);

    modernGrapple.pipelineLayout = b.layout("modernGrapple", 48, PS, {{{2, tex}}});
    // Drawn over a framebuffer whose depth target stays attached, read-only.
    const Builder::Target overDepth = {color, true, false, &multisampling, true};
    // A shader declares multisampled textures differently from single-sampled ones, so a count of
    // exactly 1 takes the plain module, while 2, 4 and 8 share the MS one.
    graphicsEntry(modernGrapple, (multisampling.sampleCount == 1) ? m::ModernGrapplePS : m::ModernGrapplePSMS,
                  overDepth);

    // The ray-tracing debug view needs the framebuffer renderer's common
    // descriptor set with its ray-tracing bindings; no device this renderer
    // runs on offers ray tracing yet, so `debug` stays empty.

    rspVertexTestZ.pipelineLayout =
        b.layout("rspVertexTestZ", 24, CS, {{{1, sb}, {2, sb}, {3, rwsb}}, {{0, cb}, {1, tex}, {2, tex}}});
    // Same table as the single-sample entry. Both variants are built whatever the current sample
    // count is, so either can be dispatched.
    rspVertexTestZMS.pipelineLayout =
        b.layout("rspVertexTestZMS", 24, CS, {{{1, sb}, {2, sb}, {3, rwsb}}, {{0, cb}, {1, tex}, {2, tex}}});
    {
        const std::unique_ptr<vondo::RenderShader> shader = b.computeModule(m::RSPVertexTestZCS);
        rspVertexTestZ.pipeline = b.compute(rspVertexTestZ.pipelineLayout.get(), shader.get());
    }
    {
        const std::unique_ptr<vondo::RenderShader> shader = b.computeModule(m::RSPVertexTestZCSMS);
        rspVertexTestZMS.pipeline = b.compute(rspVertexTestZMS.pipelineLayout.get(), shader.get());
    }

    // For a count without a resolve shader neither the layout nor the pipeline is created, unlike
    // the multisampled copies above, whose layouts are made regardless.
    if (resolve != nullptr) {
        textureResolve.pipelineLayout = b.layout("textureResolve", 16, PS, {{{1, tex}}});
        graphicsEntry(textureResolve, *resolve, single);
    }
}

} // namespace XELU
