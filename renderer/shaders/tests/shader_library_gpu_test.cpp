// The shader library on lavapipe with the validation layer: both set-up steps
// create every entry they own, and the multisampling step runs again with
// another sample count.
#include <gtest/gtest.h>

#include "gpu_fixture.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {
namespace {

// Builds a real library on a real device and checks that its samplers, pipelines and layouts come
// back non-null, without looking at what they contain. The fixture owns the library under test and
// drops it through the releaseObjects override. One round runs with HDR off and one with HDR on.
// In a round the common set-up comes first, then the multisampling set-up with four samples and
// again with one on the same library, which is reset before the next round starts.
class ShaderLibraryGpuTest : public vondo::testing::GpuTest {
protected:
    void releaseObjects() override { library.reset(); }

    std::unique_ptr<ShaderLibrary> library;
};

// Both checks are non-fatal, so one missing object is reported by name and the remaining entries
// are still tested.
void expectBuilt(const ShaderPipeline& entry, const char* name) {
    EXPECT_NE(entry.pipeline, nullptr) << name;
    EXPECT_NE(entry.pipelineLayout, nullptr) << name;
}

TEST_F(ShaderLibraryGpuTest, SetUpCreatesEveryCommonAndMultisamplingEntry) {
    for (bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "HDR" : "no HDR");
        library = std::make_unique<ShaderLibrary>(usesHDR, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        for (const SamplerSet* set : {&library->samplerLibrary.linear, &library->samplerLibrary.nearest}) {
            for (const auto* sampler :
                 {&set->wrapWrap, &set->wrapMirror, &set->wrapClamp, &set->mirrorWrap, &set->mirrorMirror,
                  &set->mirrorClamp, &set->clampWrap, &set->clampMirror, &set->clampClamp, &set->borderBorder}) {
                EXPECT_NE(*sampler, nullptr);
            }
        }
        EXPECT_NE(library->samplerLibrary.comparison, nullptr);
// The macro turns its argument into the printed name, so a failure in the loop below reads
// fbReadAnyChanges[i], with the letter and not the number.
#define BUILT(entry) expectBuilt(library->entry, #entry)
        BUILT(bicubicScaling);
        BUILT(boxFilter);
        BUILT(compose);
        BUILT(idle);
        BUILT(fbChangesClear);
        for (int i = 0; i < 3; i++) {
            BUILT(fbReadAnyChanges[i]);
            BUILT(fbReadAnyFull[i]);
        }
        BUILT(fbReadAnyFullDepth);
        BUILT(fbReadAnyChangesDepth);
        BUILT(fbReinterpret);
        BUILT(fbWriteColor);
        BUILT(fbWriteDepth);
        BUILT(fbWriteDepthMS);
        BUILT(gaussianFilterRGB3x3);
        BUILT(histogramAverage);
        BUILT(histogramClear);
        BUILT(histogramSet);
        BUILT(luminanceHistogram);
        BUILT(rspSmoothNormal);
        BUILT(textureCopy);
        BUILT(textureDecode);
        BUILT(videoInterfaceLinear);
        BUILT(videoInterfaceNearest);
        BUILT(videoInterfacePixel);

        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = 4;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
        BUILT(fbChangesDrawColor);
        BUILT(fbChangesDrawDepth);
        BUILT(rtCopyDepthToColor);
        BUILT(rtCopyDepthToColorMS);
        BUILT(rtCopyColorToDepth);
        BUILT(rtCopyColorToDepthMS);
        BUILT(postProcess);
        BUILT(modernGrapple);
        BUILT(rspVertexTestZ);
        BUILT(rspVertexTestZMS);
        BUILT(textureResolve);

        // The same library is set up again, so textureResolve can still be the four-sample
        // pipeline from the run above.
        multisampling.sampleCount = 1;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
        BUILT(modernGrapple);
        BUILT(textureResolve);
#undef BUILT
        library.reset();
    }
}

} // namespace
} // namespace XELU
