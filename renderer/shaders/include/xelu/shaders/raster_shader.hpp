#pragma once

// A raster pipeline made for one material: the specialisation-constant raster
// stages with the material's five words fixed, either by the SPIR-V
// specialiser (morsk) or, when it rejects a module, by native
// specialisation constants. Also the settings of any raster pipeline and the
// services shared with the generic pipelines.

#include <memory>
#include <string>
#include <vector>

#include "morsk/morsk.hpp"
#include "vondo/render_interface.hpp"
#include "xelu/shaders/shader_description.hpp"

namespace XELU {

// The settings of one raster pipeline.
struct PipelineCreation {
    vondo::RenderDevice* device = nullptr;
    const vondo::RenderPipelineLayout* pipelineLayout = nullptr;
    const vondo::RenderShader* vertexShader = nullptr;
    const vondo::RenderShader* pixelShader = nullptr;
    bool alphaBlend = false; // Blend with the framebuffer (the blender reads memory).
    bool culling = false;    // Cull front faces.
    bool zClamp = false;     // Clamp depth instead of clipping.
    bool zCmp = false;       // Depth test.
    bool zUpd = false;       // Depth write.
    bool cvgAdd = false;     // Accumulate alpha additively.
    bool usesHDR = false;    // 16-bit colour targets.
    std::vector<vondo::RenderSpecConstant> specConstants;
    std::vector<vondo::RenderSpecConstant> vertexSpecConstants;
    std::vector<vondo::RenderSpecConstant> pixelSpecConstants;
    vondo::RenderMultisampling multisampling;
};

// The fixed-function state a description asks for (the PipelineCreation
// flags it decides).
struct RasterPipelineState {
    bool alphaBlend = false;
    bool culling = false;
    bool zClamp = false;
    bool zCmp = false;
    bool zUpd = false;
    bool cvgAdd = false;
    bool usesHDR = false;

    static RasterPipelineState fromDescription(const ShaderDescription& description);
};

// The parsed specialisation-constant modules every specialisation starts from.
struct OptimizerCacheSPIRV {
    morsk::Shader rasterVS;
    bool rasterVSParsed = false;
    morsk::Shader rasterVSFlat;
    bool rasterVSFlatParsed = false;
    morsk::Shader rasterPS;
    bool rasterPSParsed = false;
    morsk::Shader rasterPSMS;
    bool rasterPSMSParsed = false;
    morsk::Shader rasterPSFlat;
    bool rasterPSFlatParsed = false;
    morsk::Shader rasterPSFlatMS;
    bool rasterPSFlatMSParsed = false;

    void initialize();
};

struct RasterShaderText {
    std::string vertexShader;
    std::string pixelShader;
};

// The vertex input of every raster pipeline: position, texture coordinate and
// colour, one buffer each.
extern const vondo::RenderInputSlot RasterInputSlots[3];
extern const vondo::RenderInputElement RasterInputElements[3];

class RasterShader {
public:
    ShaderDescription description;
    vondo::RenderDevice* device = nullptr;
    std::unique_ptr<vondo::RenderPipeline> pipeline;

    RasterShader(vondo::RenderDevice* device, const ShaderDescription& description,
                 const vondo::RenderPipelineLayout* pipelineLayout, vondo::RenderShaderFormat shaderFormat,
                 const vondo::RenderMultisampling& multisampling, const OptimizerCacheSPIRV* optimizerCache);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    // Whether this shader's modules went through the specialiser (false: native
    // specialisation constants).
    bool specialized() const { return optimized; }

    static std::unique_ptr<vondo::RenderPipeline> createPipeline(const PipelineCreation& creation);
    static vondo::RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported);
    static RasterShaderText generateShaderText(const ShaderDescription& description);

private:
    bool optimized = false;
};

} // namespace XELU
