// Pipelines are built on several threads at once, sharing shaders and layouts.
#include <thread>

#include <gtest/gtest.h>

#include "support/gpu_fixture.hpp"
#include "support/shader_file.hpp"
#include "vondo/render_descriptor_set.hpp"

namespace {

using namespace vondo;

// Builds graphics and compute pipelines from several threads against one device and checks that
// each call gave a usable handle. The shaders and the graphics layout are made once on the main
// thread and shared by reference, while each thread makes its own compute layout. Results land in
// one vector sized in advance, where each thread has its own slots, so the test needs no lock. The
// main thread reads the vector after joining the threads.
class ParallelPipelineTest : public vondo::testing::GpuTest {};

TEST_F(ParallelPipelineTest, ThreadsBuildGraphicsAndComputePipelinesTogether) {
    const std::vector<char> vertexCode = vondo::testing::loadShader("fullscreen.vert");
    const std::vector<char> pixelCode = vondo::testing::loadShader("push_colour.frag");
    const std::vector<char> computeCode = vondo::testing::loadShader("spec_constants.comp");
    auto vertex = device->createShader(vertexCode.data(), vertexCode.size(), "main", RenderShaderFormat::SPIRV);
    auto pixel = device->createShader(pixelCode.data(), pixelCode.size(), "main", RenderShaderFormat::SPIRV);
    auto compute = device->createShader(computeCode.data(), computeCode.size(), "main", RenderShaderFormat::SPIRV);

    RenderPipelineLayoutBuilder graphicsLayoutBuilder;
    graphicsLayoutBuilder.begin();
    graphicsLayoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    graphicsLayoutBuilder.end();
    auto graphicsLayout = graphicsLayoutBuilder.create(device.get());

    constexpr int ThreadCount = 4;
    constexpr int PipelinesPerThread = 3;
    // Sized up front to 4 * 3 * 2 = 24 empty slots. Threads assign to separate elements, which is
    // allowed without a lock; growing the vector from the threads would not be.
    std::vector<std::unique_ptr<RenderPipeline>> pipelines(ThreadCount * PipelinesPerThread * 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; t++) {
        // The loop counter is captured by value because it changes while the thread runs. The rest
        // is captured by reference and has to stay alive until the joins below.
        threads.emplace_back([&, t] {
            // Each thread also builds its own layouts, exercising the per-thread scratch lists.
            RenderDescriptorSetBuilder setBuilder;
            setBuilder.begin();
            setBuilder.addReadWriteStructuredBuffer(0);
            setBuilder.end();
            RenderPipelineLayoutBuilder computeLayoutBuilder;
            computeLayoutBuilder.begin();
            computeLayoutBuilder.addPushConstant(0, 0, 0, 4, RenderShaderStageFlag::COMPUTE);
            computeLayoutBuilder.addDescriptorSet(setBuilder.getDesc());
            computeLayoutBuilder.end();
            // Local to the thread body, so the compute pipelines checked at the end outlive the
            // layout they were built with.
            auto computeLayout = computeLayoutBuilder.create(device.get());
            for (int i = 0; i < PipelinesPerThread; i++) {
                RenderGraphicsPipelineDesc desc;
                desc.pipelineLayout = graphicsLayout.get();
                desc.vertexShader = vertex.get();
                desc.pixelShader = pixel.get();
                desc.renderTargetCount = 1;
                desc.renderTargetFormat[0] = (i % 2 == 0) ? RenderFormat::R8G8B8A8_UNORM : RenderFormat::B8G8R8A8_UNORM;
                desc.cullMode = (i % 2 == 0) ? RenderCullMode::NONE : RenderCullMode::BACK;
                // Graphics pipelines take the even slots and compute pipelines the odd ones:
                // thread 2 with i = 1 writes (2 * 3 + 1) * 2 = 14 here and 15 below.
                pipelines[size_t((t * PipelinesPerThread + i) * 2)] = device->createGraphicsPipeline(desc);

                // The pair (t, i) differs for each compute pipeline, so no two are built with the
                // same constants.
                const RenderSpecConstant constants[] = {{0, uint32_t(t)}, {1, uint32_t(i)}};
                pipelines[size_t((t * PipelinesPerThread + i) * 2 + 1)] =
                    device->createComputePipeline({computeLayout.get(), compute.get(), constants, 2});
            }
        });
    }
    // Joining makes the threads' writes visible here and ends their use of the captured locals.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& pipeline : pipelines) {
        ASSERT_NE(pipeline, nullptr);
        EXPECT_NE(static_cast<VulkanPipeline*>(pipeline.get())->nativePipeline(), VK_NULL_HANDLE);
    }
}

} // namespace
