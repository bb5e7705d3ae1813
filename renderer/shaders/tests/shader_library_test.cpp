// The shader library against a recording device: which module, layout,
// sampler and render state each entry gets, what the environment and the
// flags change, and how a device that creates nothing fails the set-up.
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "recording_device.hpp"
#include "shader_reflection.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/shaders/shader_module.hpp"

namespace XELU {
namespace {

using testing::RecordedPipeline;
using testing::RecordingDevice;
using testing::RecordingInterface;
using vondo::RenderDescriptorRangeType;
using vondo::RenderFormat;

// Sets or clears an environment variable for one scope.
class ScopedEnvironment {
public:
    // Remembers the variable's present state before changing it. A null value removes the
    // variable, while an empty string sets it to empty, which getenv still reports as present.
    ScopedEnvironment(const char* name, const char* value) : name(name) {
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        if (hadValue) {
            // The text is copied because a later setenv or unsetenv of the same variable may
            // invalidate the pointer that getenv returned.
            previous = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back what the constructor found, also when a fatal assertion leaves the test early, so
    // that one test's setting does not leak into the next.
    ~ScopedEnvironment() {
        if (hadValue) {
            setenv(name, previous.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive this
    // object. The tests pass string literals.
    const char* name;
    // Tells a variable that was unset from one that was set to the empty string, since previous is
    // empty in both cases.
    bool hadValue = false;
    std::string previous;
};

// Ties a printable name to a place in the library, so that tests can loop over entries. A pointer
// to member cannot point at one element of a member array, so the elements of the read arrays
// carry a null member and an index instead.
struct NamedEntry {
    const char* name;
    const ShaderPipeline ShaderLibrary::*member;
    int index; // within the read arrays, else -1
};

// Resolves a table row against a given library. For a row with an index, the name's text picks the
// array: "fbReadAnyChanges[1]" contains "Changes" and gives library.fbReadAnyChanges[1], while
// "fbReadAnyFull[2]" does not and gives library.fbReadAnyFull[2]. The index is tested first
// because those rows have a null member, which must not be dereferenced.
const ShaderPipeline& entryOf(const ShaderLibrary& library, const NamedEntry& named) {
    if (named.index >= 0) {
        const ShaderPipeline* array = (std::string(named.name).find("Changes") != std::string::npos)
                                          ? library.fbReadAnyChanges
                                          : library.fbReadAnyFull;
        return array[named.index];
    }
    return library.*named.member;
}

// Name and member come from the same token, so the two cannot drift apart. The map in
// EntriesRunTheirModules uses these names as keys.
#define ENTRY(name)                                                                                                    \
    NamedEntry { #name, &ShaderLibrary::name, -1 }
// The tests that loop over entries see only what is listed here, so a new pipeline in the library
// needs a row to be covered by them. Rows may name entries that a given set-up leaves unbuilt,
// such as debug; the loops have to allow for null pipelines.
const NamedEntry allEntries[] = {
    ENTRY(bicubicScaling),
    ENTRY(boxFilter),
    ENTRY(compose),
    ENTRY(debug),
    ENTRY(fbChangesClear),
    ENTRY(fbChangesDrawColor),
    ENTRY(fbChangesDrawDepth),
    NamedEntry{"fbReadAnyChanges[0]", nullptr, 0},
    NamedEntry{"fbReadAnyChanges[1]", nullptr, 1},
    NamedEntry{"fbReadAnyChanges[2]", nullptr, 2},
    NamedEntry{"fbReadAnyFull[0]", nullptr, 0},
    NamedEntry{"fbReadAnyFull[1]", nullptr, 1},
    NamedEntry{"fbReadAnyFull[2]", nullptr, 2},
    ENTRY(fbReadAnyFullDepth),
    ENTRY(fbReadAnyChangesDepth),
    ENTRY(fbReinterpret),
    ENTRY(fbWriteColor),
    ENTRY(fbWriteDepth),
    ENTRY(fbWriteDepthMS),
    ENTRY(gaussianFilterRGB3x3),
    ENTRY(histogramAverage),
    ENTRY(histogramClear),
    ENTRY(histogramSet),
    ENTRY(idle),
    ENTRY(luminanceHistogram),
    ENTRY(modernShadow),
    ENTRY(modernGrapple),
    ENTRY(postProcess),
    ENTRY(rspModify),
    ENTRY(geometryDepth),
    ENTRY(geometryDepthMS),
    ENTRY(rspProcess),
    ENTRY(rspSmoothNormal),
    ENTRY(rspVertexTestZ),
    ENTRY(rspVertexTestZMS),
    ENTRY(rspWorld),
    ENTRY(rtCopyColorToDepth),
    ENTRY(rtCopyDepthToColor),
    ENTRY(rtCopyColorToDepthMS),
    ENTRY(rtCopyDepthToColorMS),
    ENTRY(textureDecode),
    ENTRY(textureCopy),
    ENTRY(textureResolve),
    ENTRY(videoInterfaceLinear),
    ENTRY(videoInterfaceNearest),
    ENTRY(videoInterfacePixel),
};
#undef ENTRY

// GoogleTest makes a new fixture for each test, so the recordings start empty. Within one test the
// device is shared by the libraries built in a loop, and its records pile up; that is why the
// tests look pipelines up by pointer unless they set up a single library.
class ShaderLibraryTest : public ::testing::Test {
protected:
    // Runs the two steps in the order common, then multisampling, with the sample locations left
    // at their defaults. Tests that need custom locations or a second multisampling run call the
    // steps themselves.
    void setUpBoth(ShaderLibrary& library, uint32_t sampleCount = 1) {
        library.setupCommonShaders(&spirv, &device);
        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        library.setupMultisamplingShaders(&spirv, &device, multisampling);
    }

    // The module the entry's pipeline runs (its pixel or compute stage).
    std::string moduleOf(const ShaderPipeline& entry) const {
        const RecordedPipeline& pipeline = device.pipelineOf(entry.pipeline.get());
        return pipeline.compute ? pipeline.computeModule : pipeline.pixelModule;
    }

    // The set-up steps get raw pointers to these two. The libraries are locals of the test bodies,
    // so they are destroyed before the fixture and its device.
    RecordingInterface spirv{vondo::RenderShaderFormat::SPIRV};
    RecordingDevice device;
};

// The library's layout kinds that a reflected binding may take.
bool kindFits(const std::string& reflected, RenderDescriptorRangeType type) {
    using T = RenderDescriptorRangeType;
    // Storage buffers are matched loosely: the shader side reports one kind for them, so a
    // structured and a byte-address range are both accepted. Read-only and read-write are still
    // kept apart.
    if (reflected == "sb")
        return type == T::STRUCTURED_BUFFER || type == T::BYTE_ADDRESS_BUFFER;
    if (reflected == "rwsb")
        return type == T::READ_WRITE_STRUCTURED_BUFFER || type == T::READ_WRITE_BYTE_ADDRESS_BUFFER;
    if (reflected == "ubo")
        return type == T::CONSTANT_BUFFER;
    if (reflected == "sampler")
        return type == T::SAMPLER;
    // The remaining kinds are sorted by parts of their name, with case respected. A kind with both
    // "image" and "Buffer" in it needs a read-write formatted buffer, "image" alone a read-write
    // texture, and "Buffer" alone a formatted buffer. Whatever matches neither is taken as a plain
    // texture, so a new reflected kind needs its own test above this line.
    const bool buffer = reflected.find("Buffer") != std::string::npos;
    if (reflected.find("image") != std::string::npos)
        return type == (buffer ? T::READ_WRITE_FORMATTED_BUFFER : T::READ_WRITE_TEXTURE);
    return type == (buffer ? T::FORMATTED_BUFFER : T::TEXTURE);
}

// Compares each built pipeline's layout with what its shader module itself declares. The check
// runs one way: a binding in the shader must have a range in the layout, but extra ranges in the
// layout are not reported.
TEST_F(ShaderLibraryTest, EveryLayoutCoversItsShadersBindingsAndPushBlock) {
    // With this variable set to "1" the two geometryDepth entries are built as well, so their
    // layouts are checked too. It has to be set before the set-up runs.
    ScopedEnvironment coverage("XELU_PROFILE_GEOMETRY_COVERAGE", "1");
    // One sample gives the plain modernGrapple and no multisampled copies; four samples give the
    // multisampled grapple, copies and resolve. Between them both forms of modernGrapple are
    // checked.
    for (uint32_t sampleCount : {1u, 4u}) {
        ShaderLibrary library(false, false);
        setUpBoth(library, sampleCount);
        for (const NamedEntry& named : allEntries) {
            const ShaderPipeline& entry = entryOf(library, named);
            // Some rows stay unbuilt, such as debug, or the multisampled copies when there is one
            // sample.
            if (entry.pipeline == nullptr) {
                continue;
            }
            SCOPED_TRACE(std::string(named.name) + " with " + std::to_string(sampleCount) + " samples");
            const std::string moduleName = moduleOf(entry);
            const ShaderModule* module = findShaderModule(moduleName);
            // Fatal, because the next statement dereferences the module. It ends the whole test,
            // so later entries are not looked at.
            ASSERT_NE(module, nullptr) << moduleName;
            const testing::ShaderReflection reflection = testing::reflect(*module);
            const testing::RecordedLayout& layout = device.layouts.at(entry.pipelineLayout.get());
            for (const testing::ReflectedResource& resource : reflection.resources) {
                bool covered = false;
                // A set number past the end of the layout leaves covered false and is reported
                // below, instead of indexing out of range.
                if (resource.set < layout.sets.size()) {
                    for (const testing::RecordedRange& range : layout.sets[resource.set]) {
                        // One fitting range is enough, and it must describe a single descriptor at
                        // the same binding with a type that kindFits accepts.
                        covered |= range.binding == resource.binding && range.count == 1 &&
                                   kindFits(resource.kind, range.type);
                    }
                }
                EXPECT_TRUE(covered) << moduleName << " declares " << resource.set << ":" << resource.binding << " "
                                     << resource.kind;
            }
            if (reflection.hasPushConstants) {
                // The size must equal the block's size exactly, from offset 0 and in a single
                // range. The count is asserted fatally since the following lines index the first
                // element.
                ASSERT_EQ(layout.pushRanges.size(), 1u);
                EXPECT_EQ(layout.pushRanges[0].offset, 0u);
                EXPECT_EQ(layout.pushRanges[0].size, reflection.pushSize);
                EXPECT_EQ(layout.pushRanges[0].stageFlags, reflection.stage == "comp"
                                                               ? vondo::RenderShaderStageFlag::COMPUTE
                                                               : vondo::RenderShaderStageFlag::PIXEL);
            }
            const RecordedPipeline& pipeline = device.pipelineOf(entry.pipeline.get());
            // The graphics entries share one vertex stage that covers the screen, so they are
            // expected to draw a triangle list with culling off into one target.
            if (!pipeline.compute) {
                EXPECT_EQ(pipeline.vertexModule, "FullScreenVS");
                EXPECT_EQ(pipeline.graphics.renderTargetCount, 1u);
                EXPECT_EQ(pipeline.graphics.cullMode, vondo::RenderCullMode::NONE);
                EXPECT_EQ(pipeline.graphics.primitiveTopology, vondo::RenderPrimitiveTopology::TRIANGLE_LIST);
            }
        }
    }
}

// The layout test looks at push ranges only when the shader has a block, so a range without a
// block needs its own check.
TEST_F(ShaderLibraryTest, RenderTheCopyPushRangeWithoutABlock) {
    // RtCopyDepthToColorPS declares no block; its layout still carries the 4 bytes.
    ShaderLibrary library(false, false);
    setUpBoth(library);
    const testing::RecordedLayout& layout = device.layouts.at(library.rtCopyDepthToColor.pipelineLayout.get());
    ASSERT_EQ(layout.pushRanges.size(), 1u);
    EXPECT_EQ(layout.pushRanges[0].size, 4u);
}

// Checks the pairing of entry and module for a library without HDR and with one sample. The names
// are compared as a whole map, so an entry that is missing, unexpected or running another module
// fails.
TEST_F(ShaderLibraryTest, EntriesRunTheirModules) {
    ShaderLibrary library(false, false);
    setUpBoth(library);
    // Entries left out here must not be built: debug, modernShadow, the multisampled copies and
    // textureResolve. The geometryDepth pair is absent as well, since it depends on the
    // environment variable.
    const std::map<std::string, std::string> expected = {
        {"bicubicScaling", "BicubicScalingCS"},
        {"boxFilter", "BoxFilterCS"},
        {"compose", "ComposePS"},
        {"fbChangesClear", "FbChangesClearCS"},
        {"fbChangesDrawColor", "FbChangesDrawColorPS"},
        {"fbChangesDrawDepth", "FbChangesDrawDepthPS"},
        {"fbReadAnyChanges[0]", "FbReadAnyChangesCS"},
        {"fbReadAnyChanges[1]", "FbReadAnyChangesCSRGBA16"},
        {"fbReadAnyChanges[2]", "FbReadAnyChangesCSRGBA32"},
        {"fbReadAnyFull[0]", "FbReadAnyFullCS"},
        {"fbReadAnyFull[1]", "FbReadAnyFullCSRGBA16"},
        {"fbReadAnyFull[2]", "FbReadAnyFullCSRGBA32"},
        {"fbReadAnyFullDepth", "FbReadAnyFullCSDepth"},
        {"fbReadAnyChangesDepth", "FbReadAnyChangesCSDepth"},
        {"fbReinterpret", "FbReinterpretCS"},
        {"fbWriteColor", "FbWriteColorCS"},
        {"fbWriteDepth", "FbWriteDepthCS"},
        {"fbWriteDepthMS", "FbWriteDepthCSMS"},
        {"gaussianFilterRGB3x3", "GaussianFilterRGB3x3CS"},
        {"histogramAverage", "HistogramAverageCS"},
        {"histogramClear", "HistogramClearCS"},
        {"histogramSet", "HistogramSetCS"},
        {"idle", "IdleCS"},
        {"luminanceHistogram", "LuminanceHistogramCS"},
        {"modernGrapple", "ModernGrapplePS"},
        {"postProcess", "PostProcessPS"},
        {"rspModify", "RSPModifyCS"},
        {"rspProcess", "RSPProcessCS"},
        {"rspSmoothNormal", "RSPSmoothNormalCS"},
        {"rspWorld", "RSPWorldCS"},
        {"rspVertexTestZ", "RSPVertexTestZCS"},
        {"rspVertexTestZMS", "RSPVertexTestZCSMS"},
        {"rtCopyColorToDepth", "RtCopyColorToDepthPS"},
        {"rtCopyDepthToColor", "RtCopyDepthToColorPS"},
        {"textureDecode", "TextureDecodeCS"},
        {"textureCopy", "TextureCopyPS"},
        {"videoInterfaceLinear", "VideoInterfacePSRegular"},
        {"videoInterfaceNearest", "VideoInterfacePSRegular"},
        {"videoInterfacePixel", "VideoInterfacePSPixel"},
    };
    std::map<std::string, std::string> built;
    for (const NamedEntry& named : allEntries) {
        const ShaderPipeline& entry = entryOf(library, named);
        // The multisampled copies get their layouts in every run, their pipelines only with 2, 4 or 8 samples.
        const bool copyMS =
            std::string(named.name).find("MS") != std::string::npos && std::string(named.name).find("rtCopy") == 0;
        // An entry has a layout exactly when it has a pipeline, except for the multisampled
        // copies, which must have a layout either way. For an unbuilt rtCopyDepthToColorMS the
        // right side is true && !true, so false, and the layout must not be null. For unbuilt
        // debug it is true && !false, so the layout must be null.
        EXPECT_EQ(entry.pipelineLayout == nullptr, entry.pipeline == nullptr && !copyMS) << named.name;
        if (entry.pipeline != nullptr) {
            built[named.name] = moduleOf(entry);
        }
    }
    EXPECT_EQ(built, expected);
}

TEST_F(ShaderLibraryTest, SamplerSetsDifferOnlyInFilterAndAnisotropy) {
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&spirv, &device);
    // Two sets of ten and one comparison sampler. The count is fatal because the recordings are
    // read by position below.
    ASSERT_EQ(device.samplers.size(), 21u);
    using Mode = vondo::RenderTextureAddressMode;
    // The order must match the order in which the library creates the samplers of a set, since a
    // recording is known only by its index.
    const std::pair<Mode, Mode> modes[10] = {
        {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP},
        {Mode::MIRROR, Mode::WRAP},   {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},
        {Mode::CLAMP, Mode::WRAP},    {Mode::CLAMP, Mode::MIRROR},  {Mode::CLAMP, Mode::CLAMP},
        {Mode::BORDER, Mode::BORDER},
    };
    // The nearest set first, then the linear set, each in set order.
    for (int set = 0; set < 2; set++) {
        const vondo::RenderFilter filter = set == 0 ? vondo::RenderFilter::NEAREST : vondo::RenderFilter::LINEAR;
        for (int i = 0; i < 10; i++) {
            // The nearest set fills indices 0 to 9 and the linear set 10 to 19; set 1 with i 9
            // gives 19, the linear border sampler.
            const vondo::RenderSamplerDesc& desc = device.samplers[set * 10 + i];
            SCOPED_TRACE(std::to_string(set) + "/" + std::to_string(i));
            EXPECT_EQ(desc.minFilter, filter);
            EXPECT_EQ(desc.magFilter, filter);
            EXPECT_EQ(desc.mipmapMode, vondo::RenderMipmapMode::LINEAR);
            EXPECT_EQ(desc.addressU, modes[i].first);
            EXPECT_EQ(desc.addressV, modes[i].second);
            EXPECT_EQ(desc.addressW, Mode::CLAMP);
            EXPECT_EQ(desc.mipLODBias, -0.25f);
            // Both sets carry the same limit of 16. It takes effect only in the linear set, where
            // the flag on the next line is on.
            EXPECT_EQ(desc.maxAnisotropy, 16u);
            EXPECT_EQ(desc.anisotropyEnabled, set == 1);
            EXPECT_FALSE(desc.comparisonEnabled);
            EXPECT_EQ(desc.borderColor, vondo::RenderBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(desc.minLOD, 0.0f);
            // The largest float leaves the mip level without an upper limit.
            EXPECT_EQ(desc.maxLOD, std::numeric_limits<float>::max());
        }
    }
    // Created after both sets, hence the last index.
    const vondo::RenderSamplerDesc& comparison = device.samplers[20];
    EXPECT_EQ(comparison.minFilter, vondo::RenderFilter::LINEAR);
    EXPECT_EQ(comparison.magFilter, vondo::RenderFilter::LINEAR);
    EXPECT_EQ(comparison.mipmapMode, vondo::RenderMipmapMode::NEAREST);
    EXPECT_EQ(comparison.addressU, Mode::CLAMP);
    EXPECT_EQ(comparison.addressV, Mode::CLAMP);
    EXPECT_EQ(comparison.addressW, Mode::CLAMP);
    EXPECT_EQ(comparison.mipLODBias, 0.0f);
    EXPECT_FALSE(comparison.anisotropyEnabled);
    EXPECT_TRUE(comparison.comparisonEnabled);
    EXPECT_EQ(comparison.comparisonFunc, vondo::RenderComparisonFunction::LESS_EQUAL);
    // With an upper limit of 0 the comparison sampler stays on the most detailed mip level.
    EXPECT_EQ(comparison.maxLOD, 0.0f);

    // The immutable samplers of the layouts are the library's own.
    EXPECT_EQ(device.layouts.at(library.videoInterfaceNearest.pipelineLayout.get()).sets[0][1].sampler,
              library.samplerLibrary.nearest.borderBorder.get());
    EXPECT_EQ(device.layouts.at(library.videoInterfaceLinear.pipelineLayout.get()).sets[0][1].sampler,
              library.samplerLibrary.linear.borderBorder.get());
    EXPECT_EQ(device.layouts.at(library.bicubicScaling.pipelineLayout.get()).sets[0][2].sampler,
              library.samplerLibrary.nearest.clampClamp.get());
    EXPECT_EQ(device.layouts.at(library.compose.pipelineLayout.get()).sets[0][0].sampler,
              library.samplerLibrary.linear.clampClamp.get());
}

// The value is compared as a whole: "11" begins with "1" and "true" reads like a yes, yet neither
// turns the entries on. An empty value counts the same as an unset variable.
TEST_F(ShaderLibraryTest, GeometryDepthOnlyWhenTheVariableIsExactlyOne) {
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"0", false}, {"true", false},
                                                  {"11", false},    {"", false},  {"1", true}};
    for (const auto& [value, built] : cases) {
        // The null case needs a text of its own, as the trace cannot print a null string.
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        // Made anew for each case and destroyed at the end of the round, so the cases do not
        // affect one another. For the null case it removes a value that the caller's environment
        // may hold.
        ScopedEnvironment coverage("XELU_PROFILE_GEOMETRY_COVERAGE", value);
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&spirv, &device);
        EXPECT_EQ(library.geometryDepth.pipeline != nullptr, built);
        EXPECT_EQ(library.geometryDepthMS.pipeline != nullptr, built);
        if (built) {
            EXPECT_EQ(moduleOf(library.geometryDepth), "GeometryDepthCS");
            EXPECT_EQ(moduleOf(library.geometryDepthMS), "GeometryDepthCSMS");
            // The two variants own separate layout objects.
            EXPECT_NE(library.geometryDepth.pipelineLayout, library.geometryDepthMS.pipelineLayout);
        }
    }
}

// Runs the same checks for both settings, to show what the flag changes and also what must stay
// the same.
TEST_F(ShaderLibraryTest, HDRChoosesTheColourReadsAndTheCopyTarget) {
    for (bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "HDR" : "no HDR");
        ShaderLibrary library(usesHDR, false);
        setUpBoth(library);
        // The suffix goes at the very end, after the format: "FbReadAnyChangesCSRGBA16" becomes
        // "FbReadAnyChangesCSRGBA16HDR". Without HDR the empty suffix leaves the plain name.
        const char* suffix = usesHDR ? "HDR" : "";
        EXPECT_EQ(moduleOf(library.fbReadAnyChanges[0]), std::string("FbReadAnyChangesCS") + suffix);
        EXPECT_EQ(moduleOf(library.fbReadAnyChanges[1]), std::string("FbReadAnyChangesCSRGBA16") + suffix);
        EXPECT_EQ(moduleOf(library.fbReadAnyChanges[2]), std::string("FbReadAnyChangesCSRGBA32") + suffix);
        EXPECT_EQ(moduleOf(library.fbReadAnyFull[0]), std::string("FbReadAnyFullCS") + suffix);
        EXPECT_EQ(moduleOf(library.fbReadAnyFull[1]), std::string("FbReadAnyFullCSRGBA16") + suffix);
        EXPECT_EQ(moduleOf(library.fbReadAnyFull[2]), std::string("FbReadAnyFullCSRGBA32") + suffix);
        // The depth reads have a single module for both settings.
        EXPECT_EQ(moduleOf(library.fbReadAnyFullDepth), "FbReadAnyFullCSDepth");
        EXPECT_EQ(moduleOf(library.fbReadAnyChangesDepth), "FbReadAnyChangesCSDepth");
        // Entries that draw into colour targets follow the flag: 16 bits per channel with HDR, 8
        // without.
        const RenderFormat target = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        for (const ShaderPipeline* entry :
             {&library.textureCopy, &library.fbChangesDrawColor, &library.rtCopyDepthToColor, &library.modernGrapple,
              &library.postProcess}) {
            EXPECT_EQ(device.pipelineOf(entry->pipeline.get()).graphics.renderTargetFormat[0], target);
        }
        // These two formats do not depend on the flag, so they are written out instead of using
        // target.
        EXPECT_EQ(device.pipelineOf(library.videoInterfaceLinear.pipeline.get()).graphics.renderTargetFormat[0],
                  RenderFormat::B8G8R8A8_UNORM);
        EXPECT_EQ(device.pipelineOf(library.compose.pipeline.get()).graphics.renderTargetFormat[0],
                  RenderFormat::R32G32B32A32_FLOAT);
    }
}

// The interface reports a format other than SPIR-V, for which the library has no code to give.
// Set-up still runs through both steps, passing a null pointer, size 0 and the interface's own
// format for each module.
TEST_F(ShaderLibraryTest, AnInterfaceWithoutSpirvGetsEmptyModules) {
    RecordingInterface other(vondo::RenderShaderFormat::UNKNOWN);
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&other, &device);
    vondo::RenderMultisampling multisampling;
    library.setupMultisamplingShaders(&other, &device, multisampling);
    // Without this the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(device.shaders.empty());
    for (const testing::RecordedShader& shader : device.shaders) {
        EXPECT_EQ(shader.data, nullptr);
        EXPECT_EQ(shader.size, 0u);
        EXPECT_EQ(shader.format, vondo::RenderShaderFormat::UNKNOWN);
    }
}

// Checks that the byte count and entry point handed to the device belong to the module found under
// the recorded name.
TEST_F(ShaderLibraryTest, ModulesAreHandedOverWithTheirEntryPoints) {
    ShaderLibrary library(false, false);
    setUpBoth(library);
    for (const testing::RecordedShader& shader : device.shaders) {
        const ShaderModule* module = findShaderModule(shader.module);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(shader.size, module->byteSize());
        const std::string name = shader.module;
        // The entry point follows from the module's name. "CS" is searched anywhere, as variants
        // add text after it: "FbWriteDepthCSMS" gives CSMain. "FullScreenVS" is the one vertex
        // module, and what is left, such as "VideoInterfacePSRegular", gives PSMain.
        const char* entry =
            name.find("CS") != std::string::npos ? "CSMain" : (name == "FullScreenVS" ? "VSMain" : "PSMain");
        EXPECT_EQ(shader.entryPoint, entry) << name;
    }
}

// Needs no device, so it does without the fixture. It shows that the constructor only stores its
// two flags and that creation waits for the set-up steps; a library that was never set up can also
// be destroyed.
TEST(ShaderLibraryLifetimeTest, ALibraryNeverSetUpHoldsNothing) {
    ShaderLibrary library(true, true);
    EXPECT_TRUE(library.usesHDR);
    EXPECT_TRUE(library.usesHardwareResolve);
    for (const NamedEntry& named : allEntries) {
        const ShaderPipeline& entry = entryOf(library, named);
        EXPECT_EQ(entry.pipeline, nullptr) << named.name;
        EXPECT_EQ(entry.pipelineLayout, nullptr) << named.name;
    }
    EXPECT_EQ(library.samplerLibrary.linear.wrapWrap, nullptr);
    EXPECT_EQ(library.samplerLibrary.comparison, nullptr);
}

// Walks through the sample counts with and without special variants. Copies and resolve exist for
// 2, 4 and 8 only, while modernGrapple switches to its multisampled module for any tested count
// above 1, so 16 gives the multisampled grapple but no copies.
TEST_F(ShaderLibraryTest, SampleCountChoosesTheMultisampledVariants) {
    struct Case {
        uint32_t count;
        const char* copyDepthToColor;
        const char* copyColorToDepth;
        const char* resolve;
        const char* grapple;
    };
    // A null name means that the pipeline must not be built for that count.
    const Case cases[] = {
        {1, nullptr, nullptr, nullptr, "ModernGrapplePS"},
        {2, "RtCopyDepthToColor2XPS", "RtCopyColorToDepth2XPS", "TextureResolveSamples2XPS", "ModernGrapplePSMS"},
        {4, "RtCopyDepthToColor4XPS", "RtCopyColorToDepth4XPS", "TextureResolveSamples4XPS", "ModernGrapplePSMS"},
        {8, "RtCopyDepthToColor8XPS", "RtCopyColorToDepth8XPS", "TextureResolveSamples8XPS", "ModernGrapplePSMS"},
        {16, nullptr, nullptr, nullptr, "ModernGrapplePSMS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // A new library per count is needed for the null checks below, because a library that is
        // set up again keeps copies from an earlier count.
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&spirv, &device);
        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = c.count;
        multisampling.sampleLocationsEnabled = true;
        // Values unlike the defaults, with different signs and sizes, so that a pipeline given
        // only the sample count, or x and y swapped, is noticed.
        multisampling.sampleLocations[0] = {-3, 5};
        library.setupMultisamplingShaders(&spirv, &device, multisampling);
        EXPECT_EQ(moduleOf(library.modernGrapple), c.grapple);
        if (c.copyDepthToColor != nullptr) {
            EXPECT_EQ(moduleOf(library.rtCopyDepthToColorMS), c.copyDepthToColor);
            EXPECT_EQ(moduleOf(library.rtCopyColorToDepthMS), c.copyColorToDepth);
            EXPECT_EQ(moduleOf(library.textureResolve), c.resolve);
        } else {
            EXPECT_EQ(library.rtCopyDepthToColorMS.pipeline, nullptr);
            EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline, nullptr);
            EXPECT_EQ(library.textureResolve.pipeline, nullptr);
        }
        // Pipelines drawn into multisampled targets carry the whole description; the one-sample ones do not.
        for (const ShaderPipeline* entry :
             {&library.fbChangesDrawColor, &library.fbChangesDrawDepth, &library.postProcess, &library.modernGrapple,
              &library.rtCopyDepthToColorMS, &library.rtCopyColorToDepthMS}) {
            // The two multisampled copies are missing for 1 and 16 samples; the other four are
            // always checked.
            if (entry->pipeline == nullptr) {
                continue;
            }
            const vondo::RenderMultisampling& carried = device.pipelineOf(entry->pipeline.get()).graphics.multisampling;
            EXPECT_EQ(carried.sampleCount, c.count);
            EXPECT_TRUE(carried.sampleLocationsEnabled);
            EXPECT_EQ(carried.sampleLocations[0].x, -3);
            EXPECT_EQ(carried.sampleLocations[0].y, 5);
        }
        // The resolve belongs here although it reads several samples, since the target it draws
        // into has one.
        for (const ShaderPipeline* entry :
             {&library.rtCopyDepthToColor, &library.rtCopyColorToDepth, &library.textureResolve}) {
            if (entry->pipeline == nullptr) {
                continue;
            }
            const vondo::RenderMultisampling& carried = device.pipelineOf(entry->pipeline.get()).graphics.multisampling;
            EXPECT_EQ(carried.sampleCount, 1u);
            EXPECT_FALSE(carried.sampleLocationsEnabled);
        }
        // Depth copies and change drawing write depth with a test that always passes.
        for (const ShaderPipeline* entry : {&library.fbChangesDrawDepth, &library.rtCopyColorToDepth}) {
            const vondo::RenderGraphicsPipelineDesc& desc = device.pipelineOf(entry->pipeline.get()).graphics;
            // The depth test has to be on even though it always passes, because graphics APIs
            // write no depth while the test is disabled.
            EXPECT_TRUE(desc.depthEnabled);
            EXPECT_TRUE(desc.depthWriteEnabled);
            EXPECT_EQ(desc.depthFunction, vondo::RenderComparisonFunction::ALWAYS);
            EXPECT_EQ(desc.depthTargetFormat, RenderFormat::D32_FLOAT);
        }
        // Colour is blended by source alpha, while alpha itself adds up as coverage. With the
        // usual add operation, a source alpha of 0.25 over a stored alpha of 0.5 gives 0.25 + 0.5
        // * (1 - 0.25) = 0.625; using the source alpha as factor there as well would give 0.4375.
        const vondo::RenderBlendDesc& blend =
            device.pipelineOf(library.modernGrapple.pipeline.get()).graphics.renderTargetBlend[0];
        EXPECT_TRUE(blend.blendEnabled);
        EXPECT_EQ(blend.srcBlend, vondo::RenderBlend::SRC_ALPHA);
        EXPECT_EQ(blend.dstBlend, vondo::RenderBlend::INV_SRC_ALPHA);
        EXPECT_EQ(blend.srcBlendAlpha, vondo::RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlendAlpha, vondo::RenderBlend::INV_SRC_ALPHA);
        // Neither step fills the debug entry, whatever the sample count.
        EXPECT_EQ(library.debug.pipeline, nullptr);
    }
}

// Shows what a second multisampling run replaces. Going from four samples to one leaves the copies
// and the resolve as they were, because no variant exists to put in their place, but modernGrapple
// is built again. Code that uses the library after such a change must therefore go by the current
// sample count and not by whether a copy pipeline exists.
TEST_F(ShaderLibraryTest, ACountWithoutVariantsKeepsTheLastMultisampledCopies) {
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&spirv, &device);
    vondo::RenderMultisampling multisampling;
    multisampling.sampleCount = 4;
    library.setupMultisamplingShaders(&spirv, &device, multisampling);
    // These raw pointers serve only for comparison afterwards. They must not be dereferenced,
    // since the second run may free the pipelines they point at.
    const vondo::RenderPipeline* copy = library.rtCopyDepthToColorMS.pipeline.get();
    const vondo::RenderPipeline* resolve = library.textureResolve.pipeline.get();
    const vondo::RenderPipeline* grapple = library.modernGrapple.pipeline.get();

    multisampling.sampleCount = 1;
    library.setupMultisamplingShaders(&spirv, &device, multisampling);
    EXPECT_EQ(library.rtCopyDepthToColorMS.pipeline.get(), copy);
    EXPECT_EQ(library.textureResolve.pipeline.get(), resolve);
    EXPECT_EQ(moduleOf(library.rtCopyDepthToColorMS), "RtCopyDepthToColor4XPS");
    // The kept pipeline still needs a layout next to it, also after the second run.
    EXPECT_NE(library.rtCopyDepthToColorMS.pipelineLayout.get(), nullptr);
    EXPECT_NE(library.modernGrapple.pipeline.get(), grapple);
    EXPECT_EQ(moduleOf(library.modernGrapple), "ModernGrapplePS");
}

// A device that hands back no shader module, sampler or layout fails the set-up
// with an error naming the object, before any pipeline is made from it.
TEST_F(ShaderLibraryTest, AnObjectTheDeviceCannotCreateFailsTheSetUp) {
    // One row per kind of object. The member pointer selects which of the device's refusal
    // counters to set, and number says which creation call of that kind fails, counted from 1.
    // Sampler 21 is thus the comparison sampler, after two sets of ten, and layout 2 is that of
    // boxFilter.
    struct Case {
        const char* label;
        int RecordingDevice::*refuse;
        int number;
        // The object as named in the exception, with a space between kind and name; line below
        // holds the same object in the key and value form of the log.
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"vertex module", &RecordingDevice::refuseShader, 1, "shader module FullScreenVS",
         "object=shader module name=FullScreenVS"},
        {"compute module", &RecordingDevice::refuseShader, 2, "shader module BicubicScalingCS",
         "object=shader module name=BicubicScalingCS"},
        {"first sampler", &RecordingDevice::refuseSampler, 1, "sampler nearest.wrapWrap",
         "object=sampler name=nearest.wrapWrap"},
        {"comparison sampler", &RecordingDevice::refuseSampler, 21, "sampler comparison",
         "object=sampler name=comparison"},
        {"layout", &RecordingDevice::refuseLayout, 2, "pipeline layout boxFilter",
         "object=pipeline layout name=boxFilter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A device of its own for each case, so that the count of creation calls starts afresh and
        // only one refusal is active.
        RecordingDevice refusing;
        refusing.*c.refuse = c.number;
        ShaderLibrary library(false, false);
        std::string message;
        ::testing::internal::CaptureStderr();
        // The exception is caught by hand because its text is compared below and the captured
        // output has to be collected afterwards in any case. If nothing is thrown, message stays
        // empty and the comparison fails.
        try {
            library.setupCommonShaders(&spirv, &refusing);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, std::string("Shader library set-up failed: the device could not create the ") + c.message);
        // The captured text is compared in full, up to the newline, so a second line in the log
        // would fail as well.
        EXPECT_EQ(log, std::string("XELU_SHADER_LIBRARY error=create_failed ") + c.line + "\n");
        // Nothing was made from the missing object.
        for (const RecordedPipeline& pipeline : refusing.pipelines) {
            // Pipelines recorded before the refusal are allowed, but each must have a layout.
            EXPECT_NE(pipeline.layout, nullptr);
            EXPECT_NE(pipeline.computeModule + pipeline.pixelModule, "?");
        }
    }

    // The multisampling step fails the same way.
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&spirv, &device);
    // The common step has already used up creation calls on this device, so the number is counted
    // on from there. After 40 recorded modules it would be 42, the second module that the
    // multisampling step asks for, which is FbChangesDrawColorPS in the expected line.
    device.refuseShader = int(device.shaders.size()) + 2;
    vondo::RenderMultisampling multisampling;
    ::testing::internal::CaptureStderr();
    // The macro swallows the exception, so the capture begun above is still read and closed by the
    // next statement.
    EXPECT_THROW(library.setupMultisamplingShaders(&spirv, &device, multisampling), std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "XELU_SHADER_LIBRARY error=create_failed object=shader module name=FbChangesDrawColorPS\n");
}

} // namespace
} // namespace XELU
