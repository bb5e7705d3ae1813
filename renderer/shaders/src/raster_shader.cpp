/*
 * Turns a material description into a graphics pipeline whose SPIR-V has the material's state
 * words fixed as constants. OptimizerCacheSPIRV::initialize parses the candidate modules once;
 * RasterShader's constructor then picks a vertex and a pixel module and folds the five words and
 * the texture count into them, or passes the same values as specialization constants when folding
 * is not possible. RasterPipelineState::fromDescription derives blend, depth and cull state from
 * the same words, and createPipeline joins shaders and state into one descriptor. createPipeline
 * reads only its argument and shared constants, so RasterShaderUber builds its general pipelines
 * through it too.
 */
#include "xelu/shaders/raster_shader.hpp"

#include <cstdio>
#include <mutex>

#include "xelu/shaders/raster_descriptor_sets.hpp"
#include "xelu/shaders/shader_modules.hpp"

namespace XELU {

namespace {

// Bit 3 of the flags word. When it is clear, the Flat modules are used and generateShaderText
// passes a second, uninterpolated colour between the stages.
constexpr uint32_t FlagSmoothShading = 1u << 3;
// Values of the two-bit field at bits 20 and 21 of omH; fromDescription tests the remaining values
// 0 and 1 as plain numbers.
constexpr uint32_t CycleCopy = 2;
constexpr uint32_t CycleFill = 3;

// Shared by all compilation threads, so the fallback message is printed once per process however
// many materials take that path.
std::once_flag nativeSpecializationWarning;

// Scratch of one compilation thread, kept between materials.
struct SpecializationScratch {
    std::vector<uint8_t> optimizedVS;
    std::vector<uint8_t> optimizedPS;
    // Addressed by position: entries 0 to 4 have the spec id equal to their index, entry 5 has
    // RasterTextureCountSpecId. Each holds a single 32-bit value.
    std::vector<morsk::SpecConstant> morskConstants;
    bool morskConstantsSetup = false;
};

// One instance per thread lets several RasterShader constructors run at once without a lock. The
// contents are overwritten by the next material compiled on the same thread.
thread_local SpecializationScratch scratch;

// A pipeline's colour format has to match the target it draws to. createDitherPipeline in the uber
// shader makes the same choice on its own, so a change here must be made there as well.
vondo::RenderFormat colorTargetFormat(bool usesHDR) {
    return usesHDR ? vondo::RenderFormat::R16G16B16A16_UNORM : vondo::RenderFormat::R8G8B8A8_UNORM;
}

// The result must be kept: a false one makes the constructor ignore the parsed module and use the
// unmodified words with specialization constants.
bool parseModule(morsk::Shader& shader, const ShaderModule& module) {
    return shader.parse(module.words, size_t(module.byteSize()));
}

// Extracts count bits starting at bit first, counted from the least significant. For example
// bits(0x00200000, 20, 2) shifts to 2 and masks with 3, giving 2. count must stay below 32,
// because shifting a 32-bit value by 32 is undefined.
uint32_t bits(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1u); }

} // namespace

// Each attribute comes from its own vertex stream, so a stride is just the size of one attribute:
// four floats make 16 bytes, two make 8. The strides must follow the formats in
// RasterInputElements.
const vondo::RenderInputSlot RasterInputSlots[3] = {
    {0, 16, vondo::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, vondo::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, vondo::RenderInputSlotClassification::PER_VERTEX_DATA},
};

// The offset is 0 throughout because no stream is interleaved. Both pipeline builders that use
// these arrays set the count of 3 by hand, so adding an element means changing those counts too.
const vondo::RenderInputElement RasterInputElements[3] = {
    {"POSITION", 0, 0, vondo::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, vondo::RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, vondo::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

// Decodes only the state that the fixed-function pipeline needs; the shaders receive the full
// words separately. Fields that are not assigned on a path keep the defaults of
// RasterPipelineState.
RasterPipelineState RasterPipelineState::fromDescription(const ShaderDescription& description) {
    RasterPipelineState state;
    const uint32_t omL = description.omL;
    const uint32_t flags = description.flags;
    const uint32_t cycle = bits(description.omH, 20, 2);
    // In copy mode culling, depth and blend bits are ignored altogether, whatever the words
    // contain. Fill mode does enter this block: it still takes culling and depth from the words
    // and only forces blending off.
    if (cycle != CycleCopy) {
        state.culling = (flags & (1u << 2)) != 0;
        state.zUpd = (omL & (1u << 5)) != 0;
        // The compare bit alone is not enough: a value of 3 in bits 10 and 11 turns the test off.
        // With omL = 0x0C10 bit 4 is set but the field is 3, so zCmp is false; with 0x0010 it is
        // true.
        state.zCmp = ((omL & (1u << 4)) != 0) && (bits(omL, 10, 2) != 3);
        // Eight two-bit selectors, packed downwards from bit 31. The suffix 1 or 2 tells which of
        // the two cycles a selector belongs to.
        const uint32_t p1 = bits(omL, 30, 2), p2 = bits(omL, 28, 2);
        const uint32_t a1 = bits(omL, 26, 2), a2 = bits(omL, 24, 2);
        const uint32_t m1 = bits(omL, 22, 2), m2 = bits(omL, 20, 2);
        const uint32_t b1 = bits(omL, 18, 2), b2 = bits(omL, 16, 2);
        const bool force = (omL & (1u << 14)) != 0;
        // A cycle needs blending when either of its inputs selects 1 and the factor paired with
        // that input is not 3. p pairs with a, and m with b.
        const bool cycle1 = ((p1 == 1) && (a1 != 3)) || ((m1 == 1) && (b1 != 3));
        const bool cycle2 = ((p2 == 1) && (a2 != 3)) || ((m2 == 1) && (b2 != 3));
        if (cycle == 0) {
            // With omL = 0x00504240, bit 14 is set, m1 is 1 and b1 is 0, so cycle1 holds and
            // blending is on. Clearing bit 14 gives 0x00500240, where only p1 counts; it is 0, so
            // blending is off.
            state.alphaBlend = force ? cycle1 : (p1 == 1);
        } else if (cycle == 1) {
            // Either cycle can require blending here. With bit 14 clear, p2 == 1 is enough for the
            // second cycle, while the first must still pass the full cycle1 test.
            state.alphaBlend = force ? (cycle2 || cycle1) : ((p2 == 1) || cycle1);
        } else if (cycle == CycleFill) {
            state.alphaBlend = false;
        }
    }
    // These three are read in every mode, copy included.
    state.zClamp = (flags & (1u << 1)) != 0;
    state.cvgAdd = (omL & (1u << 8)) != 0;
    state.usesHDR = (flags & (1u << 29)) != 0;
    return state;
}

// Must finish before any RasterShader is built with this cache, since the constructors then read
// it from several threads without a lock. Each module has its own success flag, so one failed
// parse affects only the materials that need that module.
void OptimizerCacheSPIRV::initialize() {
    rasterVSParsed = parseModule(rasterVS, shader_modules::RasterVSSpecConstant);
    rasterVSFlatParsed = parseModule(rasterVSFlat, shader_modules::RasterVSSpecConstantFlat);
    rasterPSParsed = parseModule(rasterPS, shader_modules::RasterPSSpecConstant);
    rasterPSMSParsed = parseModule(rasterPSMS, shader_modules::RasterPSSpecConstantMS);
    rasterPSFlatParsed = parseModule(rasterPSFlat, shader_modules::RasterPSSpecConstantFlat);
    rasterPSFlatMSParsed = parseModule(rasterPSFlatMS, shader_modules::RasterPSSpecConstantFlatMS);
}

// Does the whole compilation synchronously on the calling thread; RasterShaderCache calls it from
// its workers. A null optimizerCache is accepted and leads to the specialization constant path.
RasterShader::RasterShader(vondo::RenderDevice* device, const ShaderDescription& description,
                           const vondo::RenderPipelineLayout* pipelineLayout, vondo::RenderShaderFormat shaderFormat,
                           const vondo::RenderMultisampling& multisampling, const OptimizerCacheSPIRV* optimizerCache)
        : description(description), device(device) {
    // For other formats the object stays without a pipeline.
    if (shaderFormat != vondo::RenderShaderFormat::SPIRV) {
        return;
    }

    const bool smooth = (description.flags & FlagSmoothShading) != 0;
    const bool multisampled = multisampling.sampleCount > 1;
    const ShaderModule& vsModule =
        smooth ? shader_modules::RasterVSSpecConstant : shader_modules::RasterVSSpecConstantFlat;
    const ShaderModule& psModule =
        smooth ? (multisampled ? shader_modules::RasterPSSpecConstantMS : shader_modules::RasterPSSpecConstant)
               : (multisampled ? shader_modules::RasterPSSpecConstantFlatMS : shader_modules::RasterPSSpecConstantFlat);
    // These stay null when there is no cache or the chosen module failed to parse, which skips the
    // optimizer below. The selection must mirror that of vsModule and psModule, so that both paths
    // compile the same variant.
    const morsk::Shader* vsParsed = nullptr;
    const morsk::Shader* psParsed = nullptr;
    if (optimizerCache != nullptr) {
        if (smooth ? optimizerCache->rasterVSParsed : optimizerCache->rasterVSFlatParsed) {
            vsParsed = smooth ? &optimizerCache->rasterVS : &optimizerCache->rasterVSFlat;
        }
        const bool psOk =
            smooth ? (multisampled ? optimizerCache->rasterPSMSParsed : optimizerCache->rasterPSParsed)
                   : (multisampled ? optimizerCache->rasterPSFlatMSParsed : optimizerCache->rasterPSFlatParsed);
        if (psOk) {
            psParsed = smooth ? (multisampled ? &optimizerCache->rasterPSMS : &optimizerCache->rasterPS)
                              : (multisampled ? &optimizerCache->rasterPSFlatMS : &optimizerCache->rasterPSFlat);
        }
    }

    // The five words, then the length of the texture arrays the layout holds.
    const uint32_t textureCount = RasterTextureCount(device->getCapabilities());
    if (!scratch.morskConstantsSetup) {
        scratch.morskConstants.resize(6);
        for (uint32_t i = 0; i < 5; i++) {
            scratch.morskConstants[i].specId = i;
            scratch.morskConstants[i].values.assign(1, 0);
        }
        scratch.morskConstants[5].specId = RasterTextureCountSpecId;
        scratch.morskConstants[5].values.assign(1, 0);
        scratch.morskConstantsSetup = true;
    }
    // Only the values change from one material to the next; ids and sizes were set on this
    // thread's first pass. The indices must agree with the ids used in the fallback lists below.
    scratch.morskConstants[0].values[0] = description.omL;
    scratch.morskConstants[1].values[0] = description.omH;
    scratch.morskConstants[2].values[0] = description.ccL;
    scratch.morskConstants[3].values[0] = description.ccH;
    scratch.morskConstants[4].values[0] = description.flags;
    scratch.morskConstants[5].values[0] = textureCount;

    PipelineCreation creation;
    std::unique_ptr<vondo::RenderShader> vertexShader;
    std::unique_ptr<vondo::RenderShader> pixelShader;
    morsk::Options options;
    options.removeDeadCode = true;
    bool vsOptimized = (vsParsed != nullptr) &&
                       morsk::Optimizer::run(*vsParsed, scratch.morskConstants.data(), 6, scratch.optimizedVS, options);
    bool psOptimized = (psParsed != nullptr) &&
                       morsk::Optimizer::run(*psParsed, scratch.morskConstants.data(), 6, scratch.optimizedPS, options);
    // Both stages must succeed. If only one does, its output is dropped and both come from the
    // unmodified modules, so the two stages never get their constants in different ways.
    if (vsOptimized && psOptimized) {
        vertexShader = device->createShader(scratch.optimizedVS.data(), scratch.optimizedVS.size(), "VSMain",
                                            vondo::RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(scratch.optimizedPS.data(), scratch.optimizedPS.size(), "PSMain",
                                           vondo::RenderShaderFormat::SPIRV);
        optimized = true;
    } else {
        // The driver now applies the values by id when the pipeline is created. The vertex list
        // leaves out ids 2 and 3 (ccL and ccH); the pixel list has all six.
        creation.vertexSpecConstants = {{4, description.flags},
                                        {1, description.omH},
                                        {0, description.omL},
                                        {RasterTextureCountSpecId, textureCount}};
        creation.pixelSpecConstants = {{4, description.flags}, {3, description.ccH},
                                       {2, description.ccL},   {1, description.omH},
                                       {0, description.omL},   {RasterTextureCountSpecId, textureCount}};
        vertexShader =
            device->createShader(vsModule.words, vsModule.byteSize(), "VSMain", vondo::RenderShaderFormat::SPIRV);
        pixelShader =
            device->createShader(psModule.words, psModule.byteSize(), "PSMain", vondo::RenderShaderFormat::SPIRV);
        std::call_once(nativeSpecializationWarning, [] {
            std::fprintf(
                stderr,
                "XELU: morsk rejected a shader dependency graph; using native Vulkan specialization constants.\n");
        });
    }

    const RasterPipelineState state = RasterPipelineState::fromDescription(description);
    creation.device = device;
    creation.pipelineLayout = pipelineLayout;
    // The creation holds plain pointers, while the shaders belong to this constructor's locals.
    // They are released on return, which is why the pipeline has to be created before then.
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.alphaBlend = state.alphaBlend;
    creation.culling = state.culling;
    creation.zClamp = state.zClamp;
    creation.zCmp = state.zCmp;
    creation.zUpd = state.zUpd;
    creation.cvgAdd = state.cvgAdd;
    creation.usesHDR = state.usesHDR;
    creation.multisampling = multisampling;
    pipeline = createPipeline(creation);
}

RasterShader::~RasterShader() { pipeline.reset(); }

// Keeps no state between calls, so threads can run it side by side with separate creations. The
// creation must outlive the call, because the descriptor points into its constant vectors.
std::unique_ptr<vondo::RenderPipeline> RasterShader::createPipeline(const PipelineCreation& creation) {
    vondo::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = creation.pipelineLayout;
    desc.vertexShader = creation.vertexShader;
    desc.pixelShader = creation.pixelShader;
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.primitiveTopology = vondo::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = creation.culling ? vondo::RenderCullMode::FRONT : vondo::RenderCullMode::NONE;
    desc.frontFace = vondo::RenderFrontFace::CLOCKWISE;
    // Clamping replaces clipping: with zClamp set, geometry beyond the near or far plane is not
    // cut away.
    desc.depthClipEnabled = !creation.zClamp;
    if (creation.zCmp) {
        desc.depthEnabled = true;
        desc.depthFunction = vondo::RenderComparisonFunction::LESS;
        desc.depthWriteEnabled = creation.zUpd;
    } else {
        // Depth writes happen only while the depth test is enabled. For zUpd without zCmp the test
        // is therefore switched on with ALWAYS, so every fragment passes and is written; with both
        // off, depth is disabled.
        desc.depthFunction = vondo::RenderComparisonFunction::ALWAYS;
        desc.depthEnabled = creation.zUpd;
        desc.depthWriteEnabled = creation.zUpd;
    }
    // One target although the pixel shader has two outputs: the second is not stored but serves as
    // a blend factor.
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorTargetFormat(creation.usesHDR);
    desc.depthTargetFormat = vondo::RenderFormat::D32_FLOAT;
    vondo::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.renderTargetWriteMask = 0xF;
    // Dual-source blending: the weight is the alpha of the second shader output, leaving the first
    // output's alpha free to be stored. With colour 0.8, destination 0.4 and second alpha 0.25 the
    // result is 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
    if (creation.alphaBlend) {
        blend.blendEnabled = true;
        blend.srcBlend = vondo::RenderBlend::SRC1_ALPHA;
        blend.dstBlend = vondo::RenderBlend::INV_SRC1_ALPHA;
        blend.blendOp = vondo::RenderBlendOperation::ADD;
    }
    // Sums alpha in the target. Both target formats are normalized, so the sum stops at 1: 0.75 +
    // 0.5 is stored as 1. This can be combined with the colour blend above, as it sets only the
    // alpha factors.
    if (creation.cvgAdd) {
        blend.blendEnabled = true;
        blend.srcBlendAlpha = vondo::RenderBlend::ONE;
        blend.dstBlendAlpha = vondo::RenderBlend::ONE;
        blend.blendOpAlpha = vondo::RenderBlendOperation::ADD;
    }
    desc.multisampling = creation.multisampling;
    // Empty vectors are normal here: an optimized material passes a count of 0, since its
    // constants are already in the code.
    desc.specConstants = creation.specConstants.data();
    desc.specConstantsCount = uint32_t(creation.specConstants.size());
    desc.vertexSpecConstants = creation.vertexSpecConstants.data();
    desc.vertexSpecConstantsCount = uint32_t(creation.vertexSpecConstants.size());
    desc.pixelSpecConstants = creation.pixelSpecConstants.data();
    desc.pixelSpecConstantsCount = uint32_t(creation.pixelSpecConstants.size());
    return creation.device->createGraphicsPipeline(desc);
}

vondo::RenderMultisampling RasterShader::generateMultisamplingPattern(uint32_t sampleCount,
                                                                      bool sampleLocationsSupported) {
    // Standard positions in eighths of a pixel from the top-left corner; the
    // render API takes signed sixteenths from the centre.
    static const int8_t pattern2[2][2] = {{2, 2}, {6, 6}};
    static const int8_t pattern4[4][2] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const int8_t pattern8[8][2] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    vondo::RenderMultisampling multisampling;
    // Without programmable sample positions the requested count is dropped and rendering falls
    // back to one sample, so callers should use the returned count and not the one they asked for.
    if (!sampleLocationsSupported) {
        multisampling.sampleCount = 1;
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount <= 1) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;
    const int8_t(*pattern)[2] = nullptr;
    if (sampleCount == 2) {
        pattern = pattern2;
    } else if (sampleCount == 4) {
        pattern = pattern4;
    } else if (sampleCount == 8) {
        pattern = pattern8;
    }
    if (pattern != nullptr) {
        for (uint32_t i = 0; i < sampleCount; i++) {
            // Doubling turns eighths into sixteenths and subtracting 8 moves the origin to the
            // centre: 2 becomes -4, 6 becomes 4 and 0 becomes -8. Table entries run from 0 to 7,
            // so results stay between -8 and 6.
            multisampling.sampleLocations[i].x = int8_t(pattern[i][0] * 2 - 8);
            multisampling.sampleLocations[i].y = int8_t(pattern[i][1] * 2 - 8);
        }
    }
    return multisampling;
}

// Produces HLSL entry points with the description written in as constants. RasterVS and RasterPS
// are only declared, so their bodies must come from a library linked with this text.
RasterShaderText RasterShader::generateShaderText(const ShaderDescription& description) {
    static const char RenderParamsText[] =
        "uint select_uint(bool c, uint a, uint b) { return c ? a : b; }"
        "int select_int(bool c, int a, int b) { return c ? a : b; }"
        "typedef uint RenderFlags;"
        "struct RenderParams { uint ccL; uint ccH; uint omL; uint omH; RenderFlags flags; };";
    const bool smooth = (description.flags & FlagSmoothShading) != 0;
    std::string common = RenderParamsText;
    // The text from toShader must define a variable named rp, as the function built around it
    // returns that name.
    common += "RenderParams getRenderParams() {";
    common += description.toShader();
    common += "; return rp; }";

    RasterShaderText text;
    text.vertexShader = common;
    text.vertexShader +=
        "void RasterVS(const RenderParams, in float4, in float2, in float4, in uint, out float4, out float2, out "
        "float4, "
        "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   "
        "in float4 iColor : COLOR,   in uint vertexIndex : SV_VertexID,   out float4 oPosition : SV_POSITION,   out "
        "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0";
    // COLOR1 must appear in both stages or in neither. The same smooth test guards the matching
    // pixel input below.
    if (!smooth) {
        text.vertexShader += ", out float4 oFlatColor : COLOR1";
    }
    text.vertexShader += ") {";
    if (smooth) {
        // RasterVS always takes the flat colour argument, so the smooth variant supplies a local
        // that goes nowhere.
        text.vertexShader += "float4 oFlatColor;";
    }
    text.vertexShader += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, vertexIndex, oPosition, oUV, "
                         "oSmoothColor, oFlatColor);}";

    text.pixelShader = common;
    text.pixelShader += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                        "float4);[shader(\"pixel\")]"
                        "void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in "
                        "float4 vertexSmoothColor : "
                        "COLOR0";
    if (!smooth) {
        text.pixelShader += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    text.pixelShader += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smooth) {
        // With no flat input in this variant, the interpolated colour stands in for it and
        // RasterPS keeps a single signature.
        text.pixelShader += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    text.pixelShader +=
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
        "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
        "pixelAlpha = resultAlpha;}";
    return text;
}

} // namespace XELU
