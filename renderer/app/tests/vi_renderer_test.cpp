// The VI output pass on a recording device: the picture fitted into windows
// of several shapes, the pipeline, sampler and push constants per filter, and
// the one trace line per process.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fakes.hpp"
#include "xelu/app/vi_renderer.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace {

using namespace xelu_app_test;
using XELU::UserConfiguration;

// A 16-bit NTSC picture of 320 x 240 (vertical 37 to 511 half-lines).
XELU::VI ntscVI() {
    XELU::VI vi = {};
    vi.status = 0x3002;
    vi.origin = 0x100280;
    vi.width = 320;
    // The upper half holds the start and the lower half the end. 748 - 108 = 640 columns at an
    // xScale of 0x200, where 0x400 is one to one, give the 320 pixels.
    vi.hStart = (108u << 16) | 748u;
    // 511 - 37 = 474 half-lines are 237 lines, yet the trace test below expects a framebuffer
    // height of 240. The reported height is therefore not the bare span.
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The same with 224 lines (vertical 37 to 481).
XELU::VI shortVI() {
    XELU::VI vi = ntscVI();
    vi.vStart = (37u << 16) | 481u;
    return vi;
}

// One call of getViewportAndScissor: the fields up to useFbSize go in, the last two are the
// expected results.
struct FitCase {
    const char* label;
    uint32_t windowWidth;
    uint32_t windowHeight;
    XELU::VI vi;
    // Just the ratio of the two scales shapes the picture: 4/3 to 1 widens 4:3 to 16:9, while 4 to
    // 4 leaves it at 4:3.
    float scaleX;
    float scaleY;
    uint32_t downsample;
    // Chooses between the framebuffer's own shape and a fixed 4:3 picture. The 224-line VI appears
    // with both settings: true gives a width of 1542.857, false gives 1440.
    bool useFbSize;
    vondo::RenderViewport viewport;
    // Holds edges, not a size: a viewport at x = 240 with width 1440 goes with left 240 and right
    // 1680.
    vondo::RenderRect scissor;
};

TEST(VIRendererFit, ThePictureKeepsItsAspectRatioCentredInTheWindow) {
    // The case that follows the framebuffer's size is computed from 320 x 224, so its numbers mean
    // nothing if this does not hold.
    ASSERT_EQ(shortVI().fbSize(), (XELU::interop::uint2{320, 224}));
    // The picture takes the largest size that fits, and the rest is split evenly. At 1920 x 1080,
    // 4:3 gives 1080 x 4/3 = 1440 wide, leaving (1920 - 1440) / 2 = 240 on either side. At 1280 x
    // 1024 the width is the limit: 960 high, with 32 above and below. For 320 x 224 the width is
    // 1080 x 320 / 224 = 1542.857 from x = 188.571; the edges 188.571 and 1731.429 become the
    // whole numbers 189 and 1731 in the scissor.
    const std::vector<FitCase> cases = {
        {"wide window: bars left and right",
         1920,
         1080,
         ntscVI(),
         1.0f,
         1.0f,
         1,
         false,
         {240.0f, 0.0f, 1440.0f, 1080.0f, 0.0f, 1.0f},
         {240, 0, 1680, 1080}},
        {"tall window: bars above and below",
         1280,
         1024,
         ntscVI(),
         1.0f,
         1.0f,
         1,
         false,
         {0.0f, 32.0f, 1280.0f, 960.0f, 0.0f, 1.0f},
         {0, 32, 1280, 992}},
        {"same shape: no bars",
         640,
         480,
         ntscVI(),
         1.0f,
         1.0f,
         1,
         false,
         {0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f},
         {0, 0, 640, 480}},
        {"without black borders the framebuffer's own size",
         1920,
         1080,
         shortVI(),
         1.0f,
         1.0f,
         1,
         true,
         {188.571426f, 0.0f, 1542.857178f, 1080.0f, 0.0f, 1.0f},
         {189, 0, 1731, 1080}},
        {"a widened target is shown 16:9",
         1920,
         1080,
         ntscVI(),
         4.0f / 3.0f,
         1.0f,
         1,
         false,
         {0.0f, 0.0f, 1920.0f, 1080.0f, 0.0f, 1.0f},
         {0, 0, 1920, 1080}},
        {"the downsample factor cancels out",
         1920,
         1080,
         ntscVI(),
         4.0f,
         4.0f,
         2,
         false,
         {240.0f, 0.0f, 1440.0f, 1080.0f, 0.0f, 1.0f},
         {240, 0, 1680, 1080}},
        {"the fixed picture whatever the framebuffer",
         1920,
         1080,
         shortVI(),
         1.0f,
         1.0f,
         1,
         false,
         {240.0f, 0.0f, 1440.0f, 1080.0f, 0.0f, 1.0f},
         {240, 0, 1680, 1080}},
    };
    Journal journal;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.label);
        FakeSwapChain swapChain(&journal, c.windowWidth, c.windowHeight);
        vondo::RenderViewport viewport;
        vondo::RenderRect scissor;
        XELU::VIRenderer::getViewportAndScissor(&swapChain, c.vi, c.scaleX, c.scaleY, c.downsample, c.useFbSize,
                                                viewport, scissor);
        // The expected floats are rounded decimals, so they get a small tolerance; the depth range
        // and the whole-numbered scissor must match exactly.
        EXPECT_NEAR(viewport.x, c.viewport.x, 1e-3);
        EXPECT_NEAR(viewport.y, c.viewport.y, 1e-3);
        EXPECT_NEAR(viewport.width, c.viewport.width, 1e-3);
        EXPECT_NEAR(viewport.height, c.viewport.height, 1e-3);
        EXPECT_EQ(viewport.minDepth, 0.0f);
        EXPECT_EQ(viewport.maxDepth, 1.0f);
        EXPECT_EQ(scissor.left, c.scissor.left);
        EXPECT_EQ(scissor.top, c.scissor.top);
        EXPECT_EQ(scissor.right, c.scissor.right);
        EXPECT_EQ(scissor.bottom, c.scissor.bottom);
    }
}

class VIRendererPass : public ::testing::Test {
protected:
    void SetUp() override {
        // An inherited variable would let an earlier test print the process's one trace line, and
        // the trace test would then find none.
        unsetenv("JORVO_LEVEL_TRACE");
        // The two samplers that the pass chooses between. The pipelines stay empty here; the test
        // that tells them apart supplies its own.
        library.samplerLibrary.linear.borderBorder = std::make_unique<FakeSampler>();
        library.samplerLibrary.nearest.borderBorder = std::make_unique<FakeSampler>();
        list = std::make_unique<FakeCommandList>(&journal);
        vi = ntscVI();
        params.device = &device;
        params.commandList = list.get();
        params.texture = &texture;
        params.swapChain = &swapChain;
        params.shaderLibrary = &library;
        params.textureFormat = 28;
        params.resolutionScale = {2.0f, 2.0f};
        params.downsample = 1;
        // Matches the VI's 320 x 240 at the resolution scale of 2 and a downsample of 1.
        params.textureWidth = 640;
        params.textureHeight = 480;
        params.filter = UserConfiguration::Filtering::Linear;
        // A pointer to the fixture's own VI, so a test that changes its status bits affects the
        // next render without touching params.
        params.vi = &vi;
    }

    void TearDown() override { unsetenv("JORVO_LEVEL_TRACE"); }

    Journal journal;
    FakeDevice device{&journal};
    FakeSwapChain swapChain{&journal, 1920, 1080};
    FakeTexture texture{"frame"};
    XELU::ShaderLibrary library{false, false};
    std::unique_ptr<FakeCommandList> list;
    XELU::VI vi;
    XELU::VIRenderer::RenderParams params;
    // GoogleTest builds a new fixture for each test, so the renderer starts without a descriptor
    // set and the first render has to create one.
    XELU::VIRenderer renderer;
};

TEST_F(VIRendererPass, RecordsOneFullScreenTriangleWithTheFittedViewportAndPushConstants) {
    // Must be set before rendering. With this bit the last push constant is 1 / 2.2 = 0.4545;
    // without it, 1.0.
    vi.status |= 0x8; // gamma
    renderer.render(params);
    // Compared as a whole, so an extra, missing or reordered call fails. The set is created first
    // because the renderer has none yet, and the 20 bytes of push constants are five floats of
    // four bytes.
    const std::vector<std::string> expected = {
        "createDescriptorSet ranges=2 [type=" + std::to_string(uint32_t(vondo::RenderDescriptorRangeType::TEXTURE)) +
            " count=1 binding=1] [type=" + std::to_string(uint32_t(vondo::RenderDescriptorRangeType::SAMPLER)) +
            " count=1 binding=2 immutable]",
        "setTexture 0 frame layout=" + std::to_string(uint32_t(vondo::RenderTextureLayout::SHADER_READ)),
        "setViewports",
        "setScissors",
        "setPipeline",
        "setGraphicsPipelineLayout",
        "setGraphicsDescriptorSet 0",
        "setGraphicsPushConstants 0 offset=0 size=20",
        "draw 3 1 0 0",
    };
    // Taking the lines also empties the journal, which the count after the second render relies
    // on.
    EXPECT_EQ(journal.take(), expected);
    ASSERT_EQ(list->viewportsSet.size(), 1u);
    EXPECT_FLOAT_EQ(list->viewportsSet[0].x, 240.0f);
    EXPECT_FLOAT_EQ(list->viewportsSet[0].width, 1440.0f);
    ASSERT_EQ(list->scissorsSet.size(), 1u);
    EXPECT_EQ(list->scissorsSet[0].right, 1680);
    // Video size = framebuffer size x scale / downsample; then the texture size and the gamma.
    EXPECT_EQ(list->pushConstants, (std::vector<float>{640.0f, 480.0f, 640.0f, 480.0f, 0.45454544f}));

    // 320 x 240 times 2, divided by 2, is 320 x 240 again. The filter stays the same, so the set
    // from the first render has to be reused.
    params.downsample = 2;
    params.textureWidth = 320;
    params.textureHeight = 240;
    vi.status &= ~0x8u;
    renderer.render(params);
    EXPECT_EQ(list->pushConstants, (std::vector<float>{320.0f, 240.0f, 320.0f, 240.0f, 1.0f}));
    EXPECT_EQ(countLines(journal.take(), "createDescriptorSet"), 0u) << "same sampler, same set";
}

TEST_F(VIRendererPass, TheSetIsRebuiltOnlyWhenTheSamplerChanges) {
    // Order matters: whether a step rebuilds depends on the sampler that the step before it left
    // behind.
    struct Step {
        UserConfiguration::Filtering filter;
        size_t rebuilds;
        const vondo::RenderSampler* sampler;
    };
    const vondo::RenderSampler* linear = library.samplerLibrary.linear.borderBorder.get();
    const vondo::RenderSampler* nearest = library.samplerLibrary.nearest.borderBorder.get();
    // The sampler is immutable, fixed in the set's layout, so another sampler needs a new set.
    // Pixel scaling and the unknown value 7 both use the linear sampler, so they cause no rebuild
    // after Linear; going back to Nearest does.
    const std::vector<Step> steps = {
        {UserConfiguration::Filtering::Nearest, 1, nearest},
        {UserConfiguration::Filtering::Nearest, 0, nearest},
        {UserConfiguration::Filtering::Linear, 1, linear},
        {UserConfiguration::Filtering::AntiAliasedPixelScaling, 0, linear},
        {UserConfiguration::Filtering(7), 0, linear},
        {UserConfiguration::Filtering::Nearest, 1, nearest},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        params.filter = steps[i].filter;
        renderer.render(params);
        EXPECT_EQ(countLines(journal.take(), "createDescriptorSet"), steps[i].rebuilds);
        EXPECT_EQ(renderer.descriptorSampler, steps[i].sampler);
    }
}

TEST_F(VIRendererPass, EachFilterDrawsWithItsOwnPipeline) {
    // Distinct pipeline objects tell the filters apart on the recording list.
    struct Recorder : FakeCommandList {
        using FakeCommandList::FakeCommandList;
        // Keeps the pointer instead of writing a journal line, as the journal's text does not say
        // which pipeline was bound.
        void setPipeline(const vondo::RenderPipeline* pipeline) override { last = pipeline; }
        void setGraphicsPipelineLayout(const vondo::RenderPipelineLayout* layout) override { lastLayout = layout; }
        const vondo::RenderPipeline* last = nullptr;
        const vondo::RenderPipelineLayout* lastLayout = nullptr;
    };
    // Has no behaviour; just its address counts in the comparison.
    struct FakePipeline : vondo::RenderPipeline {
        void setName(const std::string&) override {}
        vondo::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
    };
    struct FakeLayout : vondo::RenderPipelineLayout {};
    // Without distinct objects the pointers would all be null, and a mixed-up filter would still
    // compare equal.
    for (XELU::ShaderPipeline* p :
         {&library.videoInterfaceNearest, &library.videoInterfaceLinear, &library.videoInterfacePixel}) {
        p->pipeline = std::make_unique<FakePipeline>();
        p->pipelineLayout = std::make_unique<FakeLayout>();
    }
    Recorder recorder(&journal);
    params.commandList = &recorder;
    // Pixel scaling shares the linear sampler but has a pipeline of its own, while an unknown
    // value such as 9 falls back to the linear pipeline.
    const std::vector<std::pair<UserConfiguration::Filtering, const XELU::ShaderPipeline*>> table = {
        {UserConfiguration::Filtering::Nearest, &library.videoInterfaceNearest},
        {UserConfiguration::Filtering::Linear, &library.videoInterfaceLinear},
        {UserConfiguration::Filtering::AntiAliasedPixelScaling, &library.videoInterfacePixel},
        {UserConfiguration::Filtering(9), &library.videoInterfaceLinear},
    };
    for (const auto& [filter, pipeline] : table) {
        params.filter = filter;
        renderer.render(params);
        EXPECT_EQ(recorder.last, pipeline->pipeline.get()) << int(filter);
        EXPECT_EQ(recorder.lastLayout, pipeline->pipelineLayout.get()) << int(filter);
    }
}

TEST_F(VIRendererPass, TheTraceLineIsPrintedOncePerProcess) {
    // Rendering with the variable unset must neither print nor use up the single line, nor settle
    // the answer for later renders.
    renderer.render(params);
    setenv("JORVO_LEVEL_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    // Two traced renders with the same parameters: the comparison below accepts one line, so the
    // second has to stay silent.
    renderer.render(params);
    renderer.render(params);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The video size is 320 x 240 times 2, and the output is the size of the fitted viewport.
    // Gamma is 1 because bit 0x8 is clear in the status 0x3002. The scissor is printed as edges,
    // the viewport as position and size.
    EXPECT_EQ(err,
              "JORVO_VI_PRESENT framebuffer=320,240 video=640.000,480.000 texture=640,480 output=1440.000,1080.000 "
              "viewport=240.000,0.000,1440.000,1080.000 scissor=240,0,1680,1080 scale=2.000,2.000 downsample=1 "
              "filter=1 texture_format=28 gamma=1.000000 borders=0\n");
}

} // namespace
