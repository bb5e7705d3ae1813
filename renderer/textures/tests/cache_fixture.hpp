// A texture cache on lavapipe with the application's four workers and the
// shader library.
#pragma once

#include <memory>

#include "gpu_fixture.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace xelu_test {

// Builds a texture cache over a real GPU device for tests to derive from. SetUp runs the base
// set-up first, because the workers and the common shaders need its device and render interface.
// It then makes four workers and the shader library, and last the cache, which is handed raw
// pointers to all five. The fixture keeps the ownership, so those objects have to outlive the
// cache.
class TextureCacheTest : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        using vondo::RenderCommandListType;
        directWorker =
            std::make_unique<XELU::RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<XELU::RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        workloadWorker =
            std::make_unique<XELU::RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        framebufferWorker =
            std::make_unique<XELU::RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        shaderLibrary = std::make_unique<XELU::ShaderLibrary>(false, false);
        shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
        cache = std::make_unique<XELU::TextureCache>(directWorker.get(), copyWorker.get(), workloadWorker.get(),
                                                     framebufferWorker.get(), 1, shaderLibrary.get());
    }

    void releaseObjects() override {
        // The cache goes first, while the workers and the library it points to still exist, and
        // the rest follow in reverse order of creation.
        cache.reset();
        shaderLibrary.reset();
        framebufferWorker.reset();
        workloadWorker.reset();
        copyWorker.reset();
        directWorker.reset();
    }

    std::unique_ptr<XELU::RenderWorker> directWorker;
    std::unique_ptr<XELU::RenderWorker> copyWorker;
    std::unique_ptr<XELU::RenderWorker> workloadWorker;
    std::unique_ptr<XELU::RenderWorker> framebufferWorker;
    std::unique_ptr<XELU::ShaderLibrary> shaderLibrary;
    std::unique_ptr<XELU::TextureCache> cache;
};

} // namespace xelu_test
