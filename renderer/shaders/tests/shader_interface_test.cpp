// Every embedded module is valid SPIR-V for Vulkan 1.1, and its interface as
// spirv-cross reflects it (entry point, stage, thread-group size, push-constant
// block, bindings with their kinds and image formats) is the contract the host
// code binds against. Push-constant offsets equal those of the host's records.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_reflection.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/shader_modules.hpp"

namespace XELU {
namespace {

using testing::ReflectedResource;

// A push-constant block as the host lays it out.
struct Block {
    // Zero means the module has no push constants; the reflection test derives its
    // hasPushConstants expectation from this.
    uint32_t size = 0;
    // Compared as a whole vector, so both the number of members and their order have to match the
    // reflection.
    std::vector<uint32_t> offsets;
};

// Lets the compiler supply the offsets, so moving a member in a host record changes the expected
// value here and the test fails until the shader agrees.
#define AT(T, m) uint32_t(offsetof(interop::T, m))
// A real object standing for no block, because the tests dereference Interface::push without a
// null check.
const Block none;
// Shared by the framebuffer color and depth writes and by all the framebuffer reads added in the
// loop further down, so changing this record affects each of those shaders.
const Block fbCommon = {sizeof(interop::FbCommonCB),
                        {AT(FbCommonCB, offset), AT(FbCommonCB, resolution), AT(FbCommonCB, fmt), AT(FbCommonCB, siz),
                         AT(FbCommonCB, ditherPattern), AT(FbCommonCB, ditherRandomSeed), AT(FbCommonCB, usesHDR)}};
// The source and destination each have a size and a format member. All eleven offsets are listed,
// so two swapped members show up as a mismatch even though the total size is unchanged.
const Block fbReinterpret = {sizeof(interop::FbReinterpretCB),
                             {AT(FbReinterpretCB, resolution), AT(FbReinterpretCB, sampleScale),
                              AT(FbReinterpretCB, srcSiz), AT(FbReinterpretCB, srcFmt), AT(FbReinterpretCB, dstSiz),
                              AT(FbReinterpretCB, dstFmt), AT(FbReinterpretCB, tlutFormat),
                              AT(FbReinterpretCB, ditherPattern), AT(FbReinterpretCB, ditherRandomSeed),
                              AT(FbReinterpretCB, ditherOffset), AT(FbReinterpretCB, usesHDR)}};
// The size is checked as well as the offsets, so a member appended to the host record is noticed
// even if nobody adds it to this list, unless it fits into padding.
const Block fbChangesDraw = {sizeof(interop::FbChangesDrawCommonCB), {AT(FbChangesDrawCommonCB, Resolution)}};
const Block textureDecode = {sizeof(interop::TextureDecodeCB),
                             {AT(TextureDecodeCB, Resolution), AT(TextureDecodeCB, fmt), AT(TextureDecodeCB, siz),
                              AT(TextureDecodeCB, address), AT(TextureDecodeCB, stride), AT(TextureDecodeCB, tlut),
                              AT(TextureDecodeCB, palette)}};
// Used by the plain texture copy and also by the three sample resolves.
const Block textureCopy = {sizeof(interop::TextureCopyCB), {AT(TextureCopyCB, uvScroll), AT(TextureCopyCB, uvScale)}};
// Only copies from color to depth take this block; those from depth to color use none.
const Block renderTargetCopy = {sizeof(interop::RenderTargetCopyCB), {AT(RenderTargetCopyCB, usesHDR)}};
const Block bicubic = {sizeof(interop::BicubicCB), {AT(BicubicCB, InputResolution), AT(BicubicCB, OutputResolution)}};
const Block boxFilter = {
    sizeof(interop::BoxFilterCB),
    {AT(BoxFilterCB, Resolution), AT(BoxFilterCB, ResolutionScale), AT(BoxFilterCB, Misalignment)}};
const Block texture = {sizeof(interop::TextureCB), {AT(TextureCB, TextureSize), AT(TextureCB, TexelSize)}};
const Block luminanceHistogram = {sizeof(interop::LuminanceHistogramCB),
                                  {AT(LuminanceHistogramCB, inputWidth), AT(LuminanceHistogramCB, inputHeight),
                                   AT(LuminanceHistogramCB, minLuminance),
                                   AT(LuminanceHistogramCB, oneOverLuminanceRange)}};
const Block histogramAverage = {sizeof(interop::HistogramAverageCB),
                                {AT(HistogramAverageCB, pixelCount), AT(HistogramAverageCB, minLuminance),
                                 AT(HistogramAverageCB, luminanceRange), AT(HistogramAverageCB, timeDelta),
                                 AT(HistogramAverageCB, tau)}};
const Block histogramSet = {sizeof(interop::HistogramSetCB), {AT(HistogramSetCB, luminanceValue)}};
const Block geometryDepth = {sizeof(interop::GeometryDepthCB),
                             {AT(GeometryDepthCB, width), AT(GeometryDepthCB, height), AT(GeometryDepthCB, samples)}};
// Has the same four member names as rspWorld below, but comes from a separate host record, so the
// two can drift apart and each is checked against its own shader.
const Block rspProcess = {sizeof(interop::RSPProcessCB),
                          {AT(RSPProcessCB, vertexStart), AT(RSPProcessCB, vertexCount),
                           AT(RSPProcessCB, prevFrameWeight), AT(RSPProcessCB, curFrameWeight)}};
const Block rspWorld = {sizeof(interop::RSPWorldCB),
                        {AT(RSPWorldCB, vertexStart), AT(RSPWorldCB, vertexCount), AT(RSPWorldCB, prevFrameWeight),
                         AT(RSPWorldCB, curFrameWeight)}};
const Block rspModify = {sizeof(interop::RSPModifyCB), {AT(RSPModifyCB, modifyCount)}};
const Block smoothNormal = {sizeof(interop::RSPSmoothNormalCB),
                            {AT(RSPSmoothNormalCB, indexStart), AT(RSPSmoothNormalCB, indexCount)}};
// Shared by the single-sampled and multisampled variants, whose rows differ only in the kind of
// the texture in set 1.
const Block vertexTestZ = {sizeof(interop::RSPVertexTestZCB),
                           {AT(RSPVertexTestZCB, resolutionScale), AT(RSPVertexTestZCB, vertexIndex),
                            AT(RSPVertexTestZCB, srcIndexStart), AT(RSPVertexTestZCB, dstIndexStart),
                            AT(RSPVertexTestZCB, indexCount)}};
const Block videoInterface = {
    sizeof(interop::VideoInterfaceCB),
    {AT(VideoInterfaceCB, videoResolution), AT(VideoInterfaceCB, textureResolution), AT(VideoInterfaceCB, gamma)}};
// Used in both directions: the compute shaders that read state out and the pixel shaders that
// write it back. A change to the record has to reach all four modules.
const Block stateBand = {sizeof(interop::StateCB),
                         {AT(StateCB, width), AT(StateCB, rows), AT(StateCB, firstRow), AT(StateCB, sampleIndex)}};
const Block grapple = {sizeof(interop::ModernGrappleCB),
                       {AT(ModernGrappleCB, startPixel), AT(ModernGrappleCB, startDepth), AT(ModernGrappleCB, width),
                        AT(ModernGrappleCB, endPixel), AT(ModernGrappleCB, endDepth), AT(ModernGrappleCB, sampleCount),
                        AT(ModernGrappleCB, color)}};
#undef AT

// One expected row. The push pointer must not be null, the group size is compared for compute
// modules only, and the resources must be in the order in which the reflection returns them.
struct Interface {
    const ShaderModule* module;
    const char* stage;
    std::array<uint32_t, 3> groupSize;
    const Block* push;
    std::vector<ReflectedResource> resources;
};

// Host dispatch counts depend on these sizes. With 8 by 8 groups, 320 by 240 texels take 40 by 30
// groups; changing the shader's size alone would leave texels out or run past the edge.
constexpr std::array<uint32_t, 3> G8 = {8, 8, 1};
// For work over a flat list: 100 elements need two groups, the second only partly used.
constexpr std::array<uint32_t, 3> G64 = {64, 1, 1};
constexpr std::array<uint32_t, 3> G1 = {1, 1, 1};
// Placeholder for stages without thread groups. The vertex row uses it too, and the test does not
// compare it.
constexpr std::array<uint32_t, 3> PS = {0, 0, 0};

namespace m = shader_modules;

// Builds the contract in three steps: the rows written out below, 14 rows for the framebuffer
// reads and 9 for the multisampled copies and resolves. The table is returned by value, while the
// module and block pointers in it refer to namespace-scope objects and stay good after the call.
std::vector<Interface> expectedInterfaces() {
    // Each resource is set, binding, kind and, for some images, a texel format. {0, 2, "image2D",
    // "rgba8"} is set 0, binding 2. A u or i before a kind marks unsigned or signed integer data,
    // so the host's view format must be of the same class. Binding numbers may have gaps and are
    // compared exactly.
    std::vector<Interface> table = {
        {&m::FullScreenVS, "vert", PS, &none, {}},
        {&m::FbChangesClearCS, "comp", G1, &none, {{0, 0, "rwsb", ""}}},
        {&m::FbWriteColorCS, "comp", G8, &fbCommon, {{0, 1, "uimageBuffer", ""}, {1, 0, "texture2D", ""}}},
        {&m::FbWriteDepthCS, "comp", G8, &fbCommon, {{0, 1, "uimageBuffer", "r16ui"}, {1, 0, "texture2D", ""}}},
        {&m::FbWriteDepthCSMS, "comp", G8, &fbCommon, {{0, 1, "uimageBuffer", "r16ui"}, {1, 0, "texture2DMS", ""}}},
        {&m::FbReinterpretCS,
         "comp",
         G8,
         &fbReinterpret,
         {{0, 1, "texture2D", ""}, {0, 2, "utexture1D", ""}, {0, 3, "image2D", ""}}},
        {&m::FbChangesDrawColorPS, "frag", PS, &fbChangesDraw, {{0, 1, "texture2D", ""}, {0, 3, "utexture2D", ""}}},
        {&m::FbChangesDrawDepthPS, "frag", PS, &fbChangesDraw, {{0, 2, "texture2D", ""}, {0, 3, "utexture2D", ""}}},
        {&m::RtCopyColorToDepthPS, "frag", PS, &renderTargetCopy, {{0, 1, "texture2D", ""}}},
        {&m::RtCopyDepthToColorPS, "frag", PS, &none, {{0, 1, "texture2D", ""}}},
        {&m::TextureCopyPS, "frag", PS, &textureCopy, {{0, 1, "texture2D", ""}}},
        {&m::TextureDecodeCS, "comp", G8, &textureDecode, {{0, 1, "utexture1D", ""}, {0, 2, "image2D", "rgba8"}}},
        {&m::BicubicScalingCS,
         "comp",
         G8,
         &bicubic,
         {{0, 1, "texture2D", ""}, {0, 2, "image2D", ""}, {0, 3, "sampler", ""}}},
        {&m::BoxFilterCS, "comp", G8, &boxFilter, {{0, 1, "texture2D", ""}, {0, 2, "image2D", ""}}},
        {&m::GaussianFilterRGB3x3CS,
         "comp",
         G8,
         &texture,
         {{0, 1, "texture2D", ""}, {0, 2, "image2D", ""}, {0, 3, "sampler", ""}}},
        {&m::LuminanceHistogramCS, "comp", G8, &luminanceHistogram, {{0, 1, "texture2D", ""}, {0, 2, "rwsb", ""}}},
        {&m::HistogramClearCS, "comp", G8, &none, {{0, 0, "rwsb", ""}}},
        {&m::HistogramAverageCS, "comp", G8, &histogramAverage, {{0, 1, "sb", ""}, {0, 2, "image2D", "r32f"}}},
        {&m::HistogramSetCS, "comp", G1, &histogramSet, {{0, 1, "image2D", "r32f"}}},
        {&m::GeometryDepthCS, "comp", G8, &geometryDepth, {{0, 0, "texture2D", ""}, {0, 2, "rwsb", ""}}},
        {&m::GeometryDepthCSMS, "comp", G8, &geometryDepth, {{0, 0, "texture2DMS", ""}, {0, 2, "rwsb", ""}}},
        {&m::IdleCS, "comp", G1, &none, {}},
        {&m::StateReadCS, "comp", G8, &stateBand, {{0, 1, "texture2D", ""}, {0, 2, "rwsb", ""}}},
        {&m::StateReadCSMS, "comp", G8, &stateBand, {{0, 1, "texture2DMS", ""}, {0, 2, "rwsb", ""}}},
        {&m::StateWritePS, "frag", PS, &stateBand, {{0, 1, "sb", ""}}},
        {&m::StateWriteDepthPS, "frag", PS, &stateBand, {{0, 1, "sb", ""}}},
        {&m::RSPProcessCS,
         "comp",
         G64,
         &rspProcess,
         {{0, 1, "samplerBuffer", ""},
          {0, 2, "samplerBuffer", ""},
          {0, 3, "samplerBuffer", ""},
          {0, 4, "samplerBuffer", ""},
          {0, 5, "usamplerBuffer", ""},
          {0, 6, "isamplerBuffer", ""},
          {0, 7, "usamplerBuffer", ""},
          {0, 8, "usamplerBuffer", ""},
          {0, 9, "usamplerBuffer", ""},
          {0, 10, "usamplerBuffer", ""},
          {0, 11, "usamplerBuffer", ""},
          {0, 12, "usamplerBuffer", ""},
          {0, 13, "sb", ""},
          {0, 14, "sb", ""},
          {0, 15, "sb", ""},
          {0, 16, "sb", ""},
          {0, 17, "sb", ""},
          {0, 18, "sb", ""},
          {0, 19, "rwsb", ""},
          {0, 20, "rwsb", ""},
          {0, 21, "rwsb", ""}}},
        {&m::RSPModifyCS, "comp", G64, &rspModify, {{0, 1, "usamplerBuffer", ""}, {0, 2, "rwsb", ""}}},
        {&m::RSPWorldCS,
         "comp",
         G64,
         &rspWorld,
         {{0, 1, "samplerBuffer", ""},
          {0, 2, "samplerBuffer", ""},
          {0, 3, "isamplerBuffer", ""},
          {0, 4, "usamplerBuffer", ""},
          {0, 5, "sb", ""},
          {0, 6, "sb", ""},
          {0, 7, "sb", ""},
          {0, 8, "rwsb", ""},
          {0, 9, "rwsb", ""},
          {0, 10, "rwsb", ""}}},
        {&m::RSPSmoothNormalCS,
         "comp",
         G64,
         &smoothNormal,
         {{0, 1, "sb", ""}, {0, 2, "sb", ""}, {0, 3, "sb", ""}, {0, 4, "rwsb", ""}}},
        {&m::RSPVertexTestZCS,
         "comp",
         G1,
         &vertexTestZ,
         {{0, 1, "sb", ""}, {0, 2, "sb", ""}, {0, 3, "rwsb", ""}, {1, 2, "texture2D", ""}}},
        {&m::RSPVertexTestZCSMS,
         "comp",
         G1,
         &vertexTestZ,
         {{0, 1, "sb", ""}, {0, 2, "sb", ""}, {0, 3, "rwsb", ""}, {1, 2, "texture2DMS", ""}}},
        {&m::VideoInterfacePSRegular, "frag", PS, &videoInterface, {{0, 1, "texture2D", ""}, {0, 2, "sampler", ""}}},
        {&m::VideoInterfacePSPixel, "frag", PS, &videoInterface, {{0, 1, "texture2D", ""}, {0, 2, "sampler", ""}}},
        {&m::ModernGrapplePS, "frag", PS, &grapple, {{0, 2, "texture2D", ""}}},
        {&m::ModernGrapplePSMS, "frag", PS, &grapple, {{0, 2, "texture2DMS", ""}}},
        {&m::ComposePS,
         "frag",
         PS,
         &none,
         {{0, 0, "sampler", ""},
          {0, 2, "texture2D", ""},
          {0, 3, "texture2D", ""},
          {0, 4, "texture2D", ""},
          {0, 5, "texture2D", ""},
          {0, 6, "texture2D", ""},
          {0, 7, "texture2D", ""}}},
        {&m::PostProcessPS,
         "frag",
         PS,
         &none,
         {{0, 0, "ubo", ""},
          {0, 1, "texture2D", ""},
          {0, 2, "texture2D", ""},
          {0, 3, "texture2D", ""},
          {0, 4, "sampler", ""}}},
        {&m::DebugPS,
         "frag",
         PS,
         &none,
         {{0, 25, "ubo", ""},
          {0, 46, "image2D", "rgba32f"},
          {0, 47, "image2D", "rgba32f"},
          {0, 48, "image2D", "rgba32f"},
          {0, 49, "image2D", "rgba32f"},
          {0, 50, "iimage2D", "r32i"},
          {0, 51, "image2D", "rgba32f"},
          {0, 52, "image2D", "rgba32f"},
          {0, 53, "image2D", "rgba32f"},
          {0, 54, "image2D", "rgba32f"},
          {0, 55, "image2D", "rgba32f"},
          {0, 56, "image2D", "rg32f"},
          {0, 57, "image2D", "r32f"},
          {0, 58, "image2D", "r32f"},
          {0, 60, "image2D", "r32f"},
          {0, 65, "image2D", "rgba32f"},
          {0, 66, "image2D", "rgba32f"}}},
    };

    // The framebuffer reads: 8-, 16- and 32-bit, each with an HDR variant, and depth.
    struct Read {
        // The changes variant binds two more buffers than the full one; otherwise both use the
        // same bindings.
        const ShaderModule* changes;
        const ShaderModule* full;
        // Format of the pixel image in set 1, binding 0. It differs between the normal, HDR and
        // depth variants, while the uimage2D at binding 2 is r8ui throughout.
        const char* format;
    };
    // Seven pairs, which become fourteen rows in the loop. A new read variant needs both of its
    // modules here.
    const Read reads[] = {
        {&m::FbReadAnyChangesCS, &m::FbReadAnyFullCS, "rgba8"},
        {&m::FbReadAnyChangesCSRGBA16, &m::FbReadAnyFullCSRGBA16, "rgba8"},
        {&m::FbReadAnyChangesCSRGBA32, &m::FbReadAnyFullCSRGBA32, "rgba8"},
        {&m::FbReadAnyChangesCSHDR, &m::FbReadAnyFullCSHDR, "rgba16"},
        {&m::FbReadAnyChangesCSRGBA16HDR, &m::FbReadAnyFullCSRGBA16HDR, "rgba16"},
        {&m::FbReadAnyChangesCSRGBA32HDR, &m::FbReadAnyFullCSRGBA32HDR, "rgba16"},
        {&m::FbReadAnyChangesCSDepth, &m::FbReadAnyFullCSDepth, "r32f"},
    };
    for (const Read& read : reads) {
        const std::string pixelKind = std::string(read.format) == "r32f" ? "image2D" : "image2D";
        // This variant also has a second input buffer at binding 2 and a writable storage buffer
        // at binding 3 of set 0.
        table.push_back({read.changes,
                         "comp",
                         G8,
                         &fbCommon,
                         {{0, 1, "usamplerBuffer", ""},
                          {0, 2, "usamplerBuffer", ""},
                          {0, 3, "rwsb", ""},
                          {1, 0, pixelKind, read.format},
                          {1, 2, "uimage2D", "r8ui"}}});
        // Leaves out bindings 2 and 3 of set 0 and does not renumber the rest, so the pixel image
        // and the r8ui image keep their places in set 1.
        table.push_back({read.full,
                         "comp",
                         G8,
                         &fbCommon,
                         {{0, 1, "usamplerBuffer", ""}, {1, 0, pixelKind, read.format}, {1, 2, "uimage2D", "r8ui"}}});
    }

    // The copies and resolves of multisampled targets.
    const ShaderModule* colorToDepth[] = {&m::RtCopyColorToDepth2XPS, &m::RtCopyColorToDepth4XPS,
                                          &m::RtCopyColorToDepth8XPS};
    const ShaderModule* depthToColor[] = {&m::RtCopyDepthToColor2XPS, &m::RtCopyDepthToColor4XPS,
                                          &m::RtCopyDepthToColor8XPS};
    const ShaderModule* resolve[] = {&m::TextureResolveSamples2XPS, &m::TextureResolveSamples4XPS,
                                     &m::TextureResolveSamples8XPS};
    // Index 0, 1 and 2 stand for 2, 4 and 8 samples in all three arrays, so their entries must
    // stay in step. The sample count does not appear in the reflected kind: the three rows of a
    // family differ only in the module.
    for (int i = 0; i < 3; i++) {
        table.push_back({colorToDepth[i], "frag", PS, &renderTargetCopy, {{0, 1, "texture2DMS", ""}}});
        table.push_back({depthToColor[i], "frag", PS, &none, {{0, 1, "texture2DMS", ""}}});
        // Takes the same block as TextureCopyPS, with a multisampled texture at the same binding.
        table.push_back({resolve[i], "frag", PS, &textureCopy, {{0, 1, "texture2DMS", ""}}});
    }
    return table;
}

// Turns the list into text such as "0:2 image2D rgba8", one line per resource, so that a failed
// comparison prints a readable difference. Nothing is sorted, so resources in another order also
// count as a mismatch.
std::string describe(const std::vector<ReflectedResource>& resources) {
    std::string text;
    for (const ReflectedResource& r : resources) {
        text += std::to_string(r.set) + ":" + std::to_string(r.binding) + " " + r.kind +
                (r.format.empty() ? "" : " " + r.format) + "\n";
    }
    return text;
}

TEST(ShaderInterfaceTest, EveryEmbeddedModuleHasAnInterfaceToMatch) {
    std::set<std::string> expected;
    for (const Interface& interface : expectedInterfaces()) {
        // The second member of the insert result is false when the name is already present.
        // Without this check the set would silently swallow a duplicate row.
        EXPECT_TRUE(expected.insert(interface.module->name).second) << interface.module->name << " listed twice";
    }
    // The raster stages follow the raster pipelines' layout instead; the raster
    // tests draw with them.
    const std::set<std::string> raster = {
        "RasterVSDynamic",           "RasterVSSpecConstant",      "RasterVSSpecConstantFlat",
        "RasterPSDynamic",           "RasterPSDynamicMS",         "RasterPSSpecConstant",
        "RasterPSSpecConstantMS",    "RasterPSSpecConstantFlat",  "RasterPSSpecConstantFlatMS",
        "PostBlendDitherNoiseAddPS", "PostBlendDitherNoiseSubPS", "PostBlendDitherNoiseSubNegativePS"};
    std::set<std::string> embedded;
    for (const ShaderModule* module : embeddedShaderModules()) {
        // Done before the raster modules are skipped, so they are covered too. It requires the
        // very same object, so two modules sharing a name would fail: the lookup can return only
        // one of them.
        EXPECT_EQ(findShaderModule(module->name), module);
        if (raster.count(module->name) != 0) {
            continue;
        }
        embedded.insert(module->name);
        EXPECT_EQ(findShaderModule(module->name), module);
    }
    // Comparing the sets works both ways: an embedded module without a row fails, and so does a
    // row whose module is not embedded. A new shader therefore needs a row in the table or a name
    // in the raster list.
    EXPECT_EQ(embedded, expected);
    // A lookup that finds nothing returns null, so callers can test for it.
    EXPECT_EQ(findShaderModule("NoSuchShaderCS"), nullptr);
}

TEST(ShaderInterfaceTest, EmbeddedModulesAreValidAlignedSpirv) {
    for (const ShaderModule* module : embeddedShaderModules()) {
        SCOPED_TRACE(module->name);
        // SPIR-V is a stream of 32-bit words, and Vulkan requires the code pointer to be aligned
        // to four bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(module->words) % 4, 0u);
        // The header alone takes five words, so a usable module has more. This is an assertion
        // because the next lines read the first two words; a failure ends the test, leaving later
        // modules unchecked.
        ASSERT_GT(module->wordCount, 5u);
        // The SPIR-V magic number read as a host word. Words stored in the other byte order would
        // read as 0x03022307 and fail here.
        EXPECT_EQ(module->words[0], 0x07230203u);
        // The major version is in the third byte and the minor in the second, so this is 1 and 3.
        // Vulkan 1.1 accepts SPIR-V up to this version, and the comparison is exact, so an older
        // one fails as well.
        EXPECT_EQ(module->words[1], 0x00010300u) << "SPIR-V 1.3";
        // The validator's message is compared, so a failure prints the reason along with the
        // module name from the trace.
        EXPECT_EQ(testing::validate(*module), "");
    }
}

TEST(ShaderInterfaceTest, EmbeddedModulesCarryNoDebugInstructions) {
    // OpSourceContinued 2, OpSource 3, OpSourceExtension 4, OpName 5, OpMemberName 6, OpString 7, OpLine 8.
    for (const ShaderModule* module : embeddedShaderModules()) {
        // Starts after the five header words. The loop has no increment of its own, because
        // instructions vary in length and the body steps by each one's word count.
        for (uint32_t i = 5; i < module->wordCount;) {
            // The first word of an instruction has the opcode in its low half and the length in
            // its high half. 0x00030005 is opcode 5, OpName, taking three words including this
            // one.
            const uint32_t opcode = module->words[i] & 0xFFFF;
            const uint32_t count = module->words[i] >> 16;
            // The unwanted opcodes form the unbroken range 2 to 8, so two comparisons cover them.
            // The word index in the message helps to find the instruction in a disassembly.
            EXPECT_FALSE(opcode >= 2 && opcode <= 8) << module->name << " keeps opcode " << opcode << " at word " << i;
            // A count of zero would leave i where it is and loop forever, so the test stops here
            // instead.
            ASSERT_GT(count, 0u) << module->name;
            i += count;
        }
    }
}

TEST(ShaderInterfaceTest, ReflectedInterfacesMatchTheContract) {
    // Entry-point names depend on the stage alone. The lookup uses at(), so a row with a
    // misspelled stage throws instead of being compared with a blank name.
    const std::map<std::string, std::string> entryPoints = {{"vert", "VSMain"}, {"frag", "PSMain"}, {"comp", "CSMain"}};
    for (const Interface& interface : expectedInterfaces()) {
        SCOPED_TRACE(interface.module->name);
        const testing::ShaderReflection reflection = testing::reflect(*interface.module);
        EXPECT_EQ(reflection.stage, interface.stage);
        EXPECT_EQ(reflection.entryPoint, entryPoints.at(interface.stage));
        // Converted to std::string because the stage is a char pointer, and comparing two pointers
        // would compare addresses instead of text.
        if (std::string(interface.stage) == "comp") {
            EXPECT_EQ(reflection.groupSize, interface.groupSize);
        }
        // Kept apart from the size check so that a module which gains or loses its whole block is
        // reported as such.
        EXPECT_EQ(reflection.hasPushConstants, interface.push->size > 0);
        // The shader's block must be exactly as large as the host record, including any padding at
        // its end, since sizeof counts that too.
        EXPECT_EQ(reflection.pushSize, interface.push->size);
        EXPECT_EQ(reflection.pushOffsets, interface.push->offsets);
        // Compares set, binding, kind and format in one step. Resources that the table does not
        // list fail as well as missing ones.
        EXPECT_EQ(describe(reflection.resources), describe(interface.resources));
        if (std::string(interface.stage) == "frag") {
            // The depth restore writes depth alone.
            const bool depthOnly = interface.module == &m::StateWriteDepthPS;
            // A depth value is written through a built-in that has no location, so the expected
            // list for that module is empty. The other pixel shaders here write exactly one color
            // output, at location 0.
            EXPECT_EQ(reflection.outputLocations, depthOnly ? std::vector<uint32_t>{} : std::vector<uint32_t>{0});
            // A pixel shader with no inputs passes, since the loop body never runs; what is ruled
            // out is an input at another location, which the full-screen vertex shader does not
            // write.
            for (uint32_t location : reflection.inputLocations) {
                EXPECT_EQ(location, 0u) << "full-screen pixel shaders read TEXCOORD0 at location 0 only";
            }
        }
        if (std::string(interface.stage) == "vert") {
            // The other half of the same agreement: the vertex shader's only output location is
            // the one the pixel shaders may read.
            EXPECT_EQ(reflection.outputLocations, std::vector<uint32_t>{0});
        }
    }
}

TEST(ShaderInterfaceTest, RaytracingParamsBlockHasTheHostSize) {
    // These are the two modules whose rows in the table contain a uniform buffer, at binding 0 for
    // PostProcessPS and binding 25 for DebugPS. Both are filled from the same host record.
    for (const ShaderModule* module : {&m::PostProcessPS, &m::DebugPS}) {
        const testing::ShaderReflection reflection = testing::reflect(*module);
        // Comparing with a one-element vector also requires that the module has exactly one
        // uniform block. Only the total size is compared, so when reordering members of this
        // record, change the shader side with it.
        EXPECT_EQ(reflection.uboSizes, std::vector<uint32_t>{uint32_t(sizeof(interop::RaytracingParams))})
            << module->name;
    }
}

} // namespace
} // namespace XELU
