/*
 * Builds the whole chain a display list passes through, from guest memory and interpreter to
 * state, workload ring and, on request, the objects that draw. The constructor makes the shared
 * GPU objects first, then the queue, then the state, which borrows pointers to all of them. After
 * that, runTask feeds a list to the interpreter, and what it publishes lands in the queue's ring.
 * From there takePublished empties the ring without drawing, while renderLastPublished draws the
 * newest workload on the caller's thread and needs a rig built with renderSide.
 */
#include "state_rig.hpp"

#include "gbi_bench.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"
#include "xelu/shaders/shader_library.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU::testing {

StateRig::StateRig(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device, const Options& options)
        : device(device), memory(options.memorySize) {
    using vondo::RenderCommandListType;
    textureDirectWorker = std::make_unique<RenderWorker>(device, "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device, "Texture Copy", RenderCommandListType::COPY);
    framebufferWorker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
    workloadWorker = std::make_unique<RenderWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT);
    shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
    shaderLibrary->setupCommonShaders(renderInterface, device);
    shaderLibrary->setupMultisamplingShaders(renderInterface, device, vondo::RenderMultisampling());
    shaderCache = std::make_unique<RasterShaderCache>(1, 1);
    // The SPIR-V format here, ext.shaderFormat below and the Vulkan API named for the render side
    // describe one backend, so they have to change together.
    shaderCache->setup(device, vondo::RenderShaderFormat::SPIRV, shaderLibrary.get(), vondo::RenderMultisampling());
    // Blocks until the uber shader's pipelines exist, so no test starts drawing while they are
    // still being created.
    shaderCache->getGPUShaderUber()->waitForPipelineCreation();
    textureCache =
        std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(), workloadWorker.get(),
                                       framebufferWorker.get(), 1, shaderLibrary.get());
    for (std::unique_ptr<BufferUploader>* uploader : {&drawDataUploader, &transformsUploader, &readbackUploader,
                                                      &workloadUploader, &matchUploader, &tileUploader}) {
        *uploader = std::make_unique<BufferUploader>(device);
    }

    shared = std::make_unique<SharedQueueResources>();
    queue = std::make_unique<WorkloadQueue>();
    // The ring without its threads: the caller takes published workloads.
    queue->threadsRunning = true;
    // Without this option these queue members stay as WorkloadQueue built them, and published
    // workloads can only be taken, not drawn.
    if (options.renderSide) {
        WorkloadQueue::External& render = queue->ext;
        render.device = device;
        render.workloadGraphicsWorker = workloadWorker.get();
        render.workloadUploader = workloadUploader.get();
        render.matchUploader = matchUploader.get();
        render.tileUploader = tileUploader.get();
        render.sharedResources = shared.get();
        render.shaderCache = shaderCache.get();
        render.textureCache = textureCache.get();
        render.shaderLibrary = shaderLibrary.get();
        render.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        queue->rspProcessor = std::make_unique<RSPProcessor>(device);
        queue->framebufferRenderer = std::make_unique<FramebufferRenderer>(
            workloadWorker.get(), true, UserConfiguration::GraphicsAPI::Vulkan, shaderLibrary.get());
        queue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(device);
        queue->projectionProcessor.setup(workloadWorker.get());
        queue->transformProcessor.setup(workloadWorker.get());
        queue->tileProcessor.setup(workloadWorker.get());
        queue->lookAtProcessor.setup(workloadWorker.get());
    }

    presents = std::make_unique<FakePresents>();
    state = std::make_unique<State>(memory.data(), &miInterrupts, options.interruptCheck);
    // Address limits have to follow the rig's own buffer, by default 0x40000 bytes (256 KiB).
    state->rdramSize = memory.size();
    // A reference, so the assignments below fill the state's own copy, which tests can still alter
    // afterwards through state->ext.
    State::External& ext = state->ext;
    ext.interpreter = &interpreter;
    ext.device = device;
    ext.framebufferGraphicsWorker = framebufferWorker.get();
    ext.shaderLibrary = shaderLibrary.get();
    ext.uploaders.drawDataUploader = drawDataUploader.get();
    ext.uploaders.transformsUploader = transformsUploader.get();
    ext.uploaders.readbackUploader = readbackUploader.get();
    ext.queues.workloadQueue = queue.get();
    ext.queues.presentQueue = presents.get();
    ext.queues.sharedResources = shared.get();
    ext.rasterShaderCache = shaderCache.get();
    ext.textureCache = textureCache.get();
    // Handed over by address: a test that assigns to the rig's user, emulator or enhancement
    // changes what the state reads through these pointers.
    ext.configs.emulatorConfig = &emulator;
    ext.configs.enhancementConfig = &enhancement;
    ext.configs.userConfig = &user;
    ext.shaderFormat = vondo::RenderShaderFormat::SPIRV;
    user.developerMode = false;
    emulator.renderToRAM = options.renderToRAM;
    emulator.copyWithGPU = true;
    enhancement.presentationMode = EnhancementConfiguration::Presentation::Mode::Console;
    interpreter.setup(state.get());
    state->setup(ext);
    // Opens the workload in the ring's write slot, so that the first task has one to record into;
    // the count of 1 below accounts for it.
    workload().begin(0);
    state->counters.workloadBeginCount = 1;
    if (options.family != MicrocodeFamily::None) {
        setupFamily(gbi, options.family);
        // Interpreter and RSP both point at the rig's one gbi, so it must be filled in for the
        // family before they are given it.
        interpreter.currentGBI = &gbi;
        state->rsp->setGBI(&gbi);
    }
}

// Once the body has run, the remaining members go in reverse order of declaration: texture and
// shader caches before the shader library, and that before the workers. The device is only
// borrowed and must outlive the rig.
StateRig::~StateRig() {
    // The state's render objects first, then what they borrowed.
    state.reset();
    presents.reset();
    queue.reset();
}

void StateRig::runTask(uint32_t list) {
    // There may be no reset function to call, for example with MicrocodeFamily::None, where
    // setupFamily never ran.
    if (gbi.reset != nullptr) {
        gbi.reset(state.get());
    }

    // The list is passed twice, as guest address and as host pointer: 0x1000 becomes memory.data()
    // + 0x1000. It must therefore be a plain offset inside the rig's memory, not a segmented
    // address.
    interpreter.processDisplayLists(list, reinterpret_cast<DisplayList*>(memory.data() + list));
}

void StateRig::takePublished() {
    // As the render thread: each published workload taken and finished.
    SlotRing::Taken taken;
    // One barrier step for each workload taken; the loop ends at once on an empty ring.
    while (queue->ring.waiting() && queue->ring.take(taken)) {
        queue->ring.advanceBarrier();
    }
}

void StateRig::renderLastPublished() {
    // The write slot itself already belongs to the workload being recorded, hence the one before
    // it.
    const uint32_t index = uint32_t(queue->ring.previousWriteSlot());
    GameFrame& current = frames[currentFrame];
    // The two frames swap roles by the XOR with 1: the first call draws frames[0] against the
    // still empty frames[1], the second draws frames[1] against frames[0].
    const GameFrame& previous = frames[currentFrame ^ 1];
    current.set(*queue, &index, 1);
    WorkloadQueue::FrameRequest request;
    request.current = &current;
    request.previous = &previous;
    request.configuration = &configuration;
    request.debuggerRenderer = &debuggerRenderer;
    queue->threadRenderFrame(request);
    // Flipped only after drawing, so the frame just drawn becomes the previous one of the next
    // call.
    currentFrame ^= 1;
}

} // namespace XELU::testing
