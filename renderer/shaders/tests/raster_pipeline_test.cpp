// Raster pipelines without a GPU: the fixed-function state a material asks
// for, the multisampling patterns, the material text, the generic pipelines'
// worker lists and error handling, and the raster shader cache's threads (on
// a device that records instead of creating).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_device.hpp"
#include "xelu/shaders/raster_descriptor_sets.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {
namespace {

using testing::RecordingDevice;

// On Linux a nice value belongs to a thread, so PRIO_PROCESS with a thread id reads that one
// thread and not the whole process. The thread must still exist: for an id that is gone the call
// returns -1, which also looks like a valid nice value.
int niceOf(pid_t thread) { return getpriority(PRIO_PROCESS, id_t(thread)); }

// A recording device that several threads may use at once; it can refuse
// every graphics pipeline, or hold the next one until it is released (the
// driver's compilation in progress), noting the caller and its nice values.
class SharedRecordingDevice : public RecordingDevice {
public:
    // Serialises the calls into the base class, whose create methods several workers may reach at
    // once. Each override below takes it, so a newly overridden create method needs it too.
    std::mutex mutex;
    std::atomic<bool> refusePipelines{false};
    std::atomic<bool> throwOnPipelines{false};
    // Counts the graphics pipelines that got past the throw, the refusal and the hold. A refused
    // or throwing call leaves it unchanged.
    std::atomic<int> graphicsPipelines{0};

    // One-shot request: the first creation that sees it set clears it and is held, and later ones
    // pass through. The fields after it belong to that hold and are written under holdMutex.
    std::atomic<bool> holdPipelines{false};
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;
    // Stays true once set, because nothing resets it. One device can therefore hold a single
    // compilation; a second request on the same device would pass straight through the wait.
    bool released = false;
    pid_t heldThread = 0;
    int niceOnEntry = 0;
    int niceOnExit = 0;

    void holdOne() {
        // The exchange reads and clears the flag in one step, so of two threads arriving together
        // just one is held.
        if (!holdPipelines.exchange(false)) {
            return;
        }
        std::unique_lock lock(holdMutex);
        heldThread = gettid();
        niceOnEntry = niceOf(heldThread);
        // Set after the thread id and the entry nice value, under the same lock, so a test that
        // has seen held may read both.
        held = true;
        holdChanged.notify_all();
        // The wait gives up holdMutex while it blocks, which lets the test inspect the fields and
        // call release(). The predicate covers spurious wake-ups and a release that came before
        // the wait.
        holdChanged.wait(lock, [&] { return released; });
        // Read on the held thread itself after the release, so it shows a priority change made
        // while the thread was blocked.
        niceOnExit = niceOf(heldThread);
    }

    void release() {
        std::lock_guard lock(holdMutex);
        released = true;
        holdChanged.notify_all();
    }

    std::unique_ptr<vondo::RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                                      vondo::RenderShaderFormat format) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createShader(data, size, entry, format);
    }

    std::unique_ptr<vondo::RenderPipeline>
    createGraphicsPipeline(const vondo::RenderGraphicsPipelineDesc& desc) override {
        // The two failure modes differ for the caller: this one raises an exception, the next
        // returns null as a driver wrapper may. Both leave before holdOne(), so a failing call
        // does not use up a requested hold.
        if (throwOnPipelines) {
            throw std::runtime_error("Vulkan graphics pipeline creation failed");
        }
        if (refusePipelines) {
            return nullptr;
        }
        // Runs before the recording mutex is taken. Holding with that mutex locked would stall
        // every other thread that creates a shader, layout or sampler on this device.
        holdOne();
        std::lock_guard lock(mutex);
        graphicsPipelines++;
        return RecordingDevice::createGraphicsPipeline(desc);
    }

    std::unique_ptr<vondo::RenderPipelineLayout>
    createPipelineLayout(const vondo::RenderPipelineLayoutDesc& desc) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createPipelineLayout(desc);
    }

    std::unique_ptr<vondo::RenderSampler> createSampler(const vondo::RenderSamplerDesc& desc) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createSampler(desc);
    }
};

// The first two words stay zero because these rows vary just the two other-mode words and the
// flags.
ShaderDescription describe(uint32_t omL, uint32_t omH, uint32_t flags) { return {0, 0, omL, omH, flags}; }

// Each row builds the mode words from single bits and lists the six states expected from them. In
// the high word the two bits from bit 20 pick the cycle type: 0 is one cycle, 1 two cycles, 2 copy
// and 3 fill.
TEST(RasterPipelineStateTest, FollowsTheCycleTypeDepthModeAndBlender) {
    const uint32_t zCmp = 1u << 4, zUpd = 1u << 5, decal = 3u << 10, force = 1u << 14;
    struct Row {
        const char* name;
        ShaderDescription desc;
        bool alphaBlend, culling, zCmp, zUpd, zClamp, cvgAdd;
    };
    // The blend rows come in near pairs that differ by one term. With force, P2 memory and A2
    // zero, for instance, the expected blend is false; adding bit 30, the cycle 1 memory input,
    // turns it true. The copy row alone sets flag 2 and low-word bit 8, and it alone expects
    // zClamp and cvgAdd.
    const Row rows[] = {
        {"copy ignores blender, depth and culling",
         describe(zCmp | zUpd | (1u << 30) | force | (1u << 8), 2u << 20, 4 | 2), false, false, false, false, true,
         true},
        {"fill keeps depth and culling, never blends", describe(zCmp | zUpd | (1u << 30), 3u << 20, 4), false, true,
         true, true, false, false},
        {"decal depth compare is no test", describe(zCmp | decal, 0, 0), false, false, false, false, false, false},
        {"decal with update keeps writing", describe(zCmp | zUpd | decal, 0, 0), false, false, false, true, false,
         false},
        {"one cycle without force: P1 memory", describe(1u << 30, 0, 0), true, false, false, false, false, false},
        {"one cycle with force: M1 memory", describe(force | (1u << 22), 0, 0), true, false, false, false, false,
         false},
        {"one cycle with force: M1 memory but B1 zero", describe(force | (1u << 22) | (3u << 18), 0, 0), false, false,
         false, false, false, false},
        {"two cycle force: P2 memory, A2 zero falls back to cycle 1",
         describe(force | (1u << 28) | (3u << 24), 1u << 20, 0), false, false, false, false, false, false},
        {"two cycle force: cycle 1 reads memory", describe(force | (1u << 28) | (3u << 24) | (1u << 30), 1u << 20, 0),
         true, false, false, false, false, false},
        {"two cycle without force: P2 memory", describe(1u << 28, 1u << 20, 0), true, false, false, false, false,
         false},
    };
    // Fields are compared one at a time under the row's name, so a failure tells both the case and
    // the state that is wrong.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RasterPipelineState s = RasterPipelineState::fromDescription(row.desc);
        EXPECT_EQ(s.alphaBlend, row.alphaBlend);
        EXPECT_EQ(s.culling, row.culling);
        EXPECT_EQ(s.zCmp, row.zCmp);
        EXPECT_EQ(s.zUpd, row.zUpd);
        EXPECT_EQ(s.zClamp, row.zClamp);
        EXPECT_EQ(s.cvgAdd, row.cvgAdd);
    }
}

// A pattern needs both more than one sample and support for sample locations. Four samples without
// that support fall back to one sample, and one sample leaves custom locations off even where they
// are supported.
TEST(RasterMultisamplingTest, PatternsNeedSampleLocations) {
    vondo::RenderMultisampling m = RasterShader::generateMultisamplingPattern(4, false);
    EXPECT_EQ(m.sampleCount, 1u);
    EXPECT_FALSE(m.sampleLocationsEnabled);
    m = RasterShader::generateMultisamplingPattern(1, true);
    EXPECT_EQ(m.sampleCount, 1u);
    EXPECT_FALSE(m.sampleLocationsEnabled);
    // Eighths from the corner become sixteenths from the centre.
    m = RasterShader::generateMultisamplingPattern(4, true);
    EXPECT_EQ(m.sampleCount, 4u);
    EXPECT_TRUE(m.sampleLocationsEnabled);
    // The conversion is v * 2 - 8. Here x is 3 * 2 - 8 = -2 and y is 1 * 2 - 8 = -6, while the
    // last sample's y is 7 * 2 - 8 = 6.
    EXPECT_EQ(m.sampleLocations[0].x, 3 * 2 - 8);
    EXPECT_EQ(m.sampleLocations[0].y, 1 * 2 - 8);
    EXPECT_EQ(m.sampleLocations[3].y, 7 * 2 - 8);
    m = RasterShader::generateMultisamplingPattern(8, true);
    // The eighth sample covers both sides of the range: 6 comes from 7 eighths, and -8, the lowest
    // value the conversion gives, from 0 eighths.
    EXPECT_EQ(m.sampleLocations[7].x, 6);
    EXPECT_EQ(m.sampleLocations[7].y, -8);
    // A count of three still enables locations, and its first sample is expected on the centre
    // column, x = 0.
    m = RasterShader::generateMultisamplingPattern(3, true);
    EXPECT_TRUE(m.sampleLocationsEnabled);
    EXPECT_EQ(m.sampleLocations[0].x, 0);
    m = RasterShader::generateMultisamplingPattern(16, true);
    EXPECT_EQ(m.sampleCount, 16u);
}

// The last word decides the variant: with 8 the colour is smooth, with 0 it is flat. The checks
// search for exact pieces of generated source, so a change of spacing in the generator fails them
// as well.
TEST(RasterShaderTextTest, FlatAndSmoothMaterials) {
    const ShaderDescription smooth = {1, 2, 3, 4, 8};
    const RasterShaderText s = RasterShader::generateShaderText(smooth);
    EXPECT_NE(s.pixelShader.find("RenderParams getRenderParams() {" + smooth.toShader() + "; return rp; }"),
              std::string::npos);
    // A smooth material passes no second colour between the stages. The pixel shader copies the
    // smooth colour into the flat one and the vertex shader keeps its flat output as a local,
    // hence no COLOR1 anywhere in the pixel text.
    EXPECT_NE(s.pixelShader.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
    EXPECT_EQ(s.pixelShader.find("COLOR1"), std::string::npos);
    EXPECT_NE(s.vertexShader.find("out float4 oSmoothColor : COLOR0) {float4 oFlatColor;"), std::string::npos);
    const RasterShaderText f = RasterShader::generateShaderText({1, 2, 3, 4, 0});
    // A flat material needs the extra COLOR1 output, and the pixel side must mark it
    // nointerpolation to receive one constant value across the triangle.
    EXPECT_NE(f.pixelShader.find("COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor"),
              std::string::npos);
    EXPECT_NE(f.vertexShader.find(", out float4 oFlatColor : COLOR1) {   RasterVS("), std::string::npos);
}

class RasterUberTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is set up on the same device the tests use, so the device's records may
        // already hold entries before a test body starts. Tests that scan those records have to
        // filter them.
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(&spirv, &device);
    }

    testing::RecordingInterface spirv{vondo::RenderShaderFormat::SPIRV};
    // Declared before the library on purpose of lifetime: members are destroyed in reverse order,
    // so the library goes first, while the device it was set up with still exists.
    SharedRecordingDevice device;
    std::unique_ptr<ShaderLibrary> library;
};

// Eight state pipelines are shared out over the workers. The worker count is the requested number,
// raised to 1 for zero and capped at 8, so 0, 3 and 20 threads give 1, 3 and 8 lists.
TEST_F(RasterUberTest, WorkerListsAndStateIndices) {
    const vondo::RenderMultisampling one;
    for (uint32_t threads : {0u, 3u, 20u}) {
        SCOPED_TRACE(threads);
        RasterShaderUber uber(&device, vondo::RenderShaderFormat::SPIRV, one, library.get(), threads);
        const size_t workers = uber.pipelineCreations.size();
        EXPECT_EQ(workers, threads == 0 ? 1u : std::min(threads, 8u));
        // Dealing eight states in turn to three workers gives 0, 3, 6 then 1, 4, 7 then 2, 5. The
        // third list therefore has two entries, and the second entry of the first list is state 3.
        if (threads == 3) {
            ASSERT_EQ(uber.pipelineCreations[2].size(), 2u);
            EXPECT_EQ(RasterShaderUber::pipelineStateIndex(uber.pipelineCreations[0][1].zCmp,
                                                           uber.pipelineCreations[0][1].zUpd,
                                                           uber.pipelineCreations[0][1].cvgAdd),
                      3u);
        }
        // The pipelines are filled in by the workers, so the array may be read only after this
        // wait.
        uber.waitForPipelineCreation();
        for (int i = 0; i < 8; i++) {
            EXPECT_NE(uber.pipelines[i], nullptr);
            EXPECT_TRUE(device.pipelineOf(uber.pipelines[i].get()).graphics.renderTargetBlend[0].blendEnabled);
        }
        // With the first and third states set the index is binary 101, which is 5. The vertex
        // shader module is expected to be gone by now, since the finished pipelines no longer need
        // it.
        EXPECT_EQ(uber.getPipeline(true, false, true), uber.pipelines[5].get());
        EXPECT_EQ(uber.vertexShader, nullptr);
    }
}

TEST_F(RasterUberTest, AFailedFirstPipelineStopsTheOthersAndIsRethrown) {
    device.refusePipelines = true;
    vondo::RenderMultisampling one;
    std::unique_ptr<RasterShaderUber> uber;
    // The dither pipelines are created on this thread and would fail first.
    device.refusePipelines = false;
    uber = std::make_unique<RasterShaderUber>(&device, vondo::RenderShaderFormat::SPIRV, one, library.get(), 0);
    uber->waitForPipelineCreation();
    // Taken after a complete, successful set, so the later comparison shows that the refusing
    // instance added no accepted pipeline.
    const int before = device.graphicsPipelines;
    device.refusePipelines = true;
    RasterShaderUber failing(&device, vondo::RenderShaderFormat::SPIRV, one, library.get(), 4);
    // Waiting twice checks that the stored error survives the first rethrow: a second caller must
    // get the same message and not a silent success.
    for (int call = 0; call < 2; call++) {
        try {
            failing.waitForPipelineCreation();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Required raster pipeline creation returned no pipeline");
        }
    }
    EXPECT_EQ(device.graphicsPipelines, before);
    // After the failure no slot may hold a pipeline, so a caller that ignores the error finds null
    // and not a partly filled set.
    for (auto& p : failing.pipelines) {
        EXPECT_EQ(p, nullptr);
    }
}

// ---------------------------------------------------------------------------
// The length of the texture arrays on a device. The oracle counts the
// descriptors of the layout the generic pipelines really declare against the
// device's limits, as Vulkan counts them: sampled images (textures and
// formatted buffers) per stage and per layout, and every descriptor but
// samplers per stage, plus the pixel stage's colour target.

struct LayoutCounts {
    uint64_t sampledImages = 0;
    uint64_t resources = 0;
};

LayoutCounts countLayout(const testing::RecordedLayout& layout) {
    LayoutCounts counts;
    for (const auto& set : layout.sets) {
        for (const testing::RecordedRange& range : set) {
            // Samplers are left out of both totals. Textures and formatted buffers go into both,
            // and other descriptor types into resources alone.
            if (range.type == vondo::RenderDescriptorRangeType::SAMPLER) {
                continue;
            }
            counts.resources += range.count;
            if (range.type == vondo::RenderDescriptorRangeType::TEXTURE ||
                range.type == vondo::RenderDescriptorRangeType::FORMATTED_BUFFER) {
                counts.sampledImages += range.count;
            }
        }
    }
    // This is the pixel stage's colour target, which uses up a per-stage resource without
    // appearing in any descriptor set.
    counts.resources += 1;
    return counts;
}

bool fitsLimits(const LayoutCounts& counts, const vondo::RenderDeviceCapabilities& caps) {
    // A layout fits only when three bounds hold, and the sampled images are held against two of
    // them. The set limit is compared with the total over the whole layout, not with one set.
    return counts.sampledImages <= caps.maxPerStageSampledImages &&
           counts.sampledImages <= caps.maxDescriptorSetSampledImages && counts.resources <= caps.maxPerStageResources;
}

struct TextureCountCase {
    const char* label;
    bool descriptorIndexing;
    uint32_t perStageSampledImages;
    uint32_t perStageResources;
    uint32_t setSampledImages;
    // A nonzero value is for cases where the oracle cannot judge: the cap of 8192, and the minimum
    // of one, which is used even when the limits have no room for it.
    uint32_t expected; // 0: the largest count that fits
};

void PrintTo(const TextureCountCase& c, std::ostream* out) { *out << c.label; }

class RasterTextureCountTest : public RasterUberTest, public ::testing::WithParamInterface<TextureCountCase> {};

TEST_P(RasterTextureCountTest, LayoutAndPipelinesTakeTheLargestCountTheLimitsAllow) {
    const TextureCountCase& c = GetParam();
    // The capabilities must be in place before the uber shader is built, because its layout and
    // specialisation constants are derived from them.
    device.capabilities.descriptorIndexing = c.descriptorIndexing;
    device.capabilities.maxPerStageSampledImages = c.perStageSampledImages;
    device.capabilities.maxPerStageResources = c.perStageResources;
    device.capabilities.maxDescriptorSetSampledImages = c.setSampledImages;
    const uint32_t count = RasterTextureCount(device.capabilities);
    if (c.expected != 0) {
        EXPECT_EQ(count, c.expected);
    }

    RasterShaderUber uber(&device, vondo::RenderShaderFormat::SPIRV, vondo::RenderMultisampling(), library.get(), 2);
    uber.waitForPipelineCreation();
    const testing::RecordedLayout& layout = device.layouts.at(uber.pipelineLayout.get());
    ASSERT_EQ(layout.sets.size(), 4u);
    // Sets 1 and 2 each hold a single texture array of the computed length, so raising the count
    // by one costs two sampled images and two resources.
    for (uint32_t set : {1u, 2u}) {
        ASSERT_EQ(layout.sets[set].size(), 1u);
        EXPECT_EQ(layout.sets[set][0].type, vondo::RenderDescriptorRangeType::TEXTURE);
        EXPECT_EQ(layout.sets[set][0].count, count) << "set " << set;
    }
    // Proves that the count is the maximum: the declared layout has to fit, and the same layout
    // with both arrays one longer must not. With a sampled image limit of 64, for example, two
    // arrays can never exceed 32 each.
    if (c.expected == 0) {
        EXPECT_TRUE(fitsLimits(countLayout(layout), device.capabilities));
        testing::RecordedLayout larger = layout;
        larger.sets[1][0].count++;
        larger.sets[2][0].count++;
        EXPECT_FALSE(fitsLimits(countLayout(larger), device.capabilities)) << "a count of " << count + 1 << " fits too";
    }

    // Every raster pipeline of the uber shader, dither pipelines included,
    // gives the shaders the same length.
    const std::vector<vondo::RenderSpecConstant> expected = {{RasterTextureCountSpecId, count}};
    size_t rasterPipelines = 0;
    for (const testing::RecordedPipeline& pipeline : device.pipelines) {
        // The device also records pipelines that do not belong to this uber shader, so compute
        // pipelines and other layouts are skipped.
        if (pipeline.compute || pipeline.layout != uber.pipelineLayout.get()) {
            continue;
        }
        rasterPipelines++;
        // Both stages must carry the constant. The layout fixes the real array length, and a stage
        // without the constant would keep its module's default length.
        ASSERT_EQ(pipeline.vertexSpecConstants.size(), 1u) << pipeline.pixelModule;
        EXPECT_EQ(pipeline.vertexSpecConstants[0].index, RasterTextureCountSpecId);
        EXPECT_EQ(pipeline.vertexSpecConstants[0].value, count);
        ASSERT_EQ(pipeline.pixelSpecConstants.size(), 1u) << pipeline.pixelModule;
        EXPECT_EQ(pipeline.pixelSpecConstants[0].index, RasterTextureCountSpecId);
        EXPECT_EQ(pipeline.pixelSpecConstants[0].value, count);
    }
    // Eight state pipelines plus three more. The exact number also guards the loop: if the filter
    // matched nothing, the checks inside it would pass without testing anything.
    EXPECT_EQ(rasterPipelines, 11u);
}

// The first five cases leave the answer to the oracle, with a different limit binding in the named
// ones. With descriptor indexing the expected count is 8192 although the plain limits are as low
// as 16, so those limits are not applied there. Limits of zero still give one, which keeps the
// arrays from having length zero.
INSTANTIATE_TEST_SUITE_P(
    Raster, RasterTextureCountTest,
    ::testing::Values(TextureCountCase{"lavapipe_limits", false, 128, 128, 256, 0},
                      TextureCountCase{"per_stage_sampled_images_bind", false, 64, 100000, 100000, 0},
                      TextureCountCase{"per_stage_resources_bind", false, 100000, 90, 100000, 0},
                      TextureCountCase{"layout_sampled_images_bind", false, 100000, 100000, 96, 0},
                      TextureCountCase{"odd_limits", false, 129, 131, 1001, 0},
                      TextureCountCase{"large_limits_stop_at_8192", false, 1u << 20, 1u << 20, 1u << 20, 8192},
                      TextureCountCase{"descriptor_indexing", true, 16, 128, 96, 8192},
                      TextureCountCase{"limits_too_small_leave_one", false, 4, 16, 4, 1},
                      TextureCountCase{"unknown_limits_leave_one", false, 0, 0, 0, 1}),
    [](const ::testing::TestParamInfo<TextureCountCase>& info) { return std::string(info.param.label); });

// The length of a module's resource arrays: the value of the constant each
// OpTypeArray names, or ~0 when it names no plain constant.
std::vector<uint32_t> arrayLengths(const void* data, uint64_t size) {
    const uint32_t* words = static_cast<const uint32_t*>(data);
    const size_t count = size / 4;
    std::map<uint32_t, uint32_t> constants; // result id -> first value word
    std::vector<uint32_t> lengthIds;
    // A SPIR-V module starts with a five-word header. After it, each instruction's first word has
    // the opcode in the low half and its length in words in the high half: 0x0004002B is opcode
    // 43, OpConstant, with four words.
    for (size_t i = 5; i < count;) {
        const uint32_t opcode = words[i] & 0xFFFF;
        const uint32_t length = words[i] >> 16;
        // A zero length is malformed and would keep the loop on the same word for ever.
        if (length == 0) {
            break;
        }
        if (opcode == 43 && length >= 4) { // OpConstant
            // Word 1 of the instruction is the type, word 2 the result id and word 3 the value.
            // For OpTypeArray below, word 3 is the id of the length constant and not the length
            // itself.
            constants[words[i + 2]] = words[i + 3];
        }
        if (opcode == 28 && length == 4) { // OpTypeArray
            lengthIds.push_back(words[i + 3]);
        }
        i += length;
    }
    std::vector<uint32_t> lengths;
    for (uint32_t id : lengthIds) {
        const auto found = constants.find(id);
        // Specialisation constants use another opcode and so are missing from the map. An array
        // still sized by one shows up as ~0, which the caller takes as a sign of incomplete
        // specialisation.
        lengths.push_back(found != constants.end() ? found->second : ~0u);
    }
    return lengths;
}

TEST_F(RasterUberTest, MaterialPipelinesTakeTheDevicesTextureCount) {
    device.capabilities.maxPerStageSampledImages = 100;
    device.capabilities.maxPerStageResources = 1000;
    device.capabilities.maxDescriptorSetSampledImages = 1000;
    const uint32_t count = RasterTextureCount(device.capabilities);
    // A count of one is the fallback for small limits; requiring more shows that the value below
    // really comes from the limits set here.
    ASSERT_GT(count, 1u);
    RasterShaderUber uber(&device, vondo::RenderShaderFormat::SPIRV, vondo::RenderMultisampling(), library.get(), 1);
    uber.waitForPipelineCreation();
    OptimizerCacheSPIRV optimizerCache;
    optimizerCache.initialize();

    // Specialised by morsk: the pixel module's arrays (textures and TMEM)
    // have the count as their length (its other arrays are local ones).
    const ShaderDescription material = {0x11, 0x22, 0x0C080000, 0x00100000, 8};
    {
        RasterShader shader(&device, material, uber.pipelineLayout.get(), vondo::RenderShaderFormat::SPIRV,
                            vondo::RenderMultisampling(), &optimizerCache);
        ASSERT_TRUE(shader.specialized());
        // Relies on the pixel module being created last by the RasterShader constructor. The entry
        // point check catches a change of that order.
        const testing::RecordedShader& pixel = device.shaders.back();
        ASSERT_EQ(pixel.entryPoint, "PSMain");
        const std::vector<uint32_t> lengths = arrayLengths(pixel.data, pixel.size);
        EXPECT_EQ(std::count(lengths.begin(), lengths.end(), count), 2) << "the texture and TMEM arrays";
        EXPECT_EQ(std::count(lengths.begin(), lengths.end(), ~0u), 0) << "an array length left unspecialised";
        // The values are already baked into the module, so the pipeline has no constants left to
        // pass for the pixel stage.
        EXPECT_TRUE(device.pipelineOf(shader.pipeline.get()).pixelSpecConstants.empty());
    }

    // With native constants the count travels with the five words.
    ::testing::internal::CaptureStderr();
    // Passing no optimizer cache selects the path without specialised modules. Stderr is captured
    // around it so that its messages stay out of the test output.
    RasterShader native(&device, material, uber.pipelineLayout.get(), vondo::RenderShaderFormat::SPIRV,
                        vondo::RenderMultisampling(), nullptr);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(native.specialized());
    const testing::RecordedPipeline& pipeline = device.pipelineOf(native.pipeline.get());
    for (const auto* list : {&pipeline.vertexSpecConstants, &pipeline.pixelSpecConstants}) {
        // Searched by id and not by position, since the list also carries the material's own
        // words.
        const auto found = std::find_if(list->begin(), list->end(), [](const vondo::RenderSpecConstant& constant) {
            return constant.index == RasterTextureCountSpecId;
        });
        ASSERT_NE(found, list->end());
        EXPECT_EQ(found->value, count);
    }
}

class RasterCacheTest : public RasterUberTest {};

TEST_F(RasterCacheTest, SubmittedMaterialsAreCompiledOnceOnTheThreads) {
    RasterShaderCache cache(3, 2);
    cache.setup(&device, vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
    cache.getGPUShaderUber()->waitForPipelineCreation();
    // a and b differ in the last word alone, so they check that the flags are part of a material's
    // identity.
    const ShaderDescription a = {1, 2, 3, 4, 8}, b = {1, 2, 3, 4, 0}, c = {5, 6, 7, 8, 8};
    // Nine submissions for three materials: repeats must be recognised whether the first one is
    // still queued, compiling or finished.
    for (int i = 0; i < 3; i++) {
        cache.submit(a);
        cache.submit(b);
        cache.submit(c);
    }
    // Wait for the three shaders (compiling on the threads), not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polling comes before waitForAll(), which discards queued work that no thread has picked up.
    // Calling it straight away could leave fewer than three shaders. The deadline turns a hang
    // into a failed check.
    while (cache.shaderCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    cache.waitForAll();
    EXPECT_EQ(cache.shaderCount(), 3u);
    ASSERT_NE(cache.getGPUShader(a), nullptr);
    EXPECT_NE(cache.getGPUShader(a), cache.getGPUShader(b));
    EXPECT_EQ(cache.getGPUShader(a)->description, a);
    // Looking up a material that was never submitted returns null and does not create an entry.
    EXPECT_EQ(cache.getGPUShader({9, 9, 9, 9, 9}), nullptr);

    cache.destroyAll();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShader(a), nullptr);
    // destroyAll() must also forget which materials were submitted. This last part checks that
    // submitting and waiting still finish afterwards, not that a shader results.
    cache.submit(a); // can be queued again
    cache.waitForAll();
}

TEST_F(RasterCacheTest, AFailedSpecializationLeavesTheMaterialOnTheGenericPipelines) {
    RasterShaderCache cache(2, 1);
    cache.setup(&device, vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
    cache.getGPUShaderUber()->waitForPipelineCreation();
    // Set after the generic pipelines are complete, so that the exception hits the material's
    // compilation and not theirs.
    device.throwOnPipelines = true;
    ::testing::internal::CaptureStderr();
    const ShaderDescription a = {1, 2, 3, 4, 8};
    cache.submit(a);
    cache.submit(a);
    // waitForAll drops only what no thread has started; wait until the queue is empty first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        {
            // The queue is shared with the compile threads, so it is read under its own mutex. The
            // lock ends with this inner block, before the yield, or the threads could not take
            // work from the queue.
            std::lock_guard lock(cache.descQueueMutex);
            if (cache.descQueue.empty())
                break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::yield();
    }
    // An empty queue means the job was taken, not that it is done. This waits for the compilation
    // in progress, so its message is written before the capture ends.
    cache.waitForAll();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache.getGPUShader(a), nullptr);
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "Material specialization %016llX failed: Vulkan graphics pipeline creation failed.",
                  (unsigned long long)a.hash());
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    // The first and last match are the same, so the message appears exactly once although the
    // material was submitted twice.
    EXPECT_EQ(err.find(expected), err.rfind(expected));
    device.throwOnPipelines = false;
}

// Compilations run at the lowest priority, where on a busy machine one in
// progress would hold the shut-down for many seconds: the cache's end raises
// it to normal priority while it finishes.
TEST_F(RasterCacheTest, EndingTheCacheRaisesACompilationInProgressToNormalPriority) {
    bool mayRaise = false;
    // Lowering a nice value again needs a privilege or a resource limit that many systems do not
    // grant. The attempt runs on a thread of its own, because a refusal would leave the calling
    // thread at 19 for the rest of the run.
    std::thread probe([&] {
        setpriority(PRIO_PROCESS, id_t(gettid()), 19);
        mayRaise = setpriority(PRIO_PROCESS, id_t(gettid()), 0) == 0;
    });
    probe.join();
    if (!mayRaise) {
        GTEST_SKIP() << "this system refuses the process a thread's priority raised again";
    }

    // Held by pointer so that another thread can destroy it while this one watches.
    auto cache = std::make_unique<RasterShaderCache>(2, 1);
    cache->setup(&device, vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
    cache->getGPUShaderUber()->waitForPipelineCreation();
    // Requested only once the generic pipelines are done; otherwise one of them would use up the
    // single hold in place of the material.
    device.holdPipelines = true;
    cache->submit({1, 2, 3, 4, 8});
    {
        std::unique_lock lock(device.holdMutex);
        ASSERT_TRUE(device.holdChanged.wait_for(lock, std::chrono::seconds(120), [&] { return device.held; }))
            << "no compilation reached the device";
    }
    EXPECT_EQ(device.niceOnEntry, 19);

    // Destroying the cache blocks until the held compilation returns, and that needs release()
    // from this thread. Doing both here would deadlock.
    std::thread ending([&] { cache.reset(); });
    // The cache's end waits for the held compilation: its thread's priority
    // is read until it changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The held thread cannot finish before release(), so its id stays valid during this polling.
    while (niceOf(device.heldThread) == 19 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(niceOf(device.heldThread), 0);
    device.release();
    // Joining comes before reading niceOnExit: the held thread writes it after the release, and
    // the cache's end waits for that thread.
    ending.join();
    EXPECT_EQ(device.niceOnExit, 0);
}

// With zero compile threads a submission can never be taken, so waitForAll() must return without
// it and no shader may appear.
TEST_F(RasterCacheTest, WithoutThreadsNothingCompiles) {
    RasterShaderCache cache(0, 1);
    cache.setup(&device, vondo::RenderShaderFormat::SPIRV, library.get(), vondo::RenderMultisampling());
    cache.submit({1, 2, 3, 4, 5});
    cache.waitForAll();
    EXPECT_EQ(cache.shaderCount(), 0u);
}

} // namespace
} // namespace XELU
