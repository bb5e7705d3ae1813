#pragma once

// The display-list state wired to live render objects on one device, as the
// application wires them but without its threads: the caller's thread is the
// game's graphics thread, and plays the render thread too where a test or a
// benchmark draws the published workloads itself. GPU fixtures build one
// after their device and drop it before the device goes.

#include <array>
#include <cstdint>
#include <memory>

#include "fake_presents.hpp"
#include "gpu_fixture.hpp"
#include "rsp_guest_memory.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/debugger/debugger_renderer.hpp"
#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace vondo {
class RenderDevice;
class RenderInterface;
} // namespace vondo

namespace XELU {
class BufferUploader;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct SharedQueueResources;
} // namespace XELU

namespace XELU::testing {

class StateRig {
public:
    struct Options {
        uint32_t memorySize = 0x40000;
        // The graphics task's microcode; None leaves the interpreter without
        // a command table.
        MicrocodeFamily family = MicrocodeFamily::F3DEX2;
        // Frames are drawn and written back into RDRAM at the full sync.
        bool renderToRAM = false;
        // The render thread's own objects on the queue: its frame renderer,
        // RSP pass, processors and uploaders.
        bool renderSide = false;
        // Called when the state raises an interrupt.
        void (*interruptCheck)() = nullptr;
    };

    StateRig(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device, const Options& options);
    ~StateRig();
    StateRig(const StateRig&) = delete;
    StateRig& operator=(const StateRig&) = delete;

    // A graphics task: the microcode's reset, then the list at the physical
    // address `list`. A full sync in it publishes the frame's workload.
    void runTask(uint32_t list);
    // What the render thread does with the published workloads: takes and
    // finishes them, so that the ring never waits.
    void takePublished();
    // The render thread's frame of the workload published last, at the
    // configuration's scale, into the pairs' render targets (the render
    // side's objects are needed).
    void renderLastPublished();

    Workload& workload() { return queue->workloads[size_t(queue->ring.writeSlot())]; }
    Workload& lastPublished() { return queue->workloads[size_t(queue->ring.previousWriteSlot())]; }

    vondo::RenderDevice* device;
    GuestMemory memory;
    uint32_t miInterrupts = 0;
    UserConfiguration user{};
    EmulatorConfiguration emulator{};
    EnhancementConfiguration enhancement{};
    Interpreter interpreter;
    GBI gbi;

    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> framebufferWorker;
    std::unique_ptr<RenderWorker> workloadWorker;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<RasterShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    // The display-list side's: draw data, transforms, read-back; the render
    // side's: workload, matching, tiles.
    std::unique_ptr<BufferUploader> drawDataUploader;
    std::unique_ptr<BufferUploader> transformsUploader;
    std::unique_ptr<BufferUploader> readbackUploader;
    std::unique_ptr<BufferUploader> workloadUploader;
    std::unique_ptr<BufferUploader> matchUploader;
    std::unique_ptr<BufferUploader> tileUploader;
    std::unique_ptr<SharedQueueResources> shared;
    std::unique_ptr<WorkloadQueue> queue;
    // Holds textures of uploaded framebuffers: released after the state.
    std::unique_ptr<FakePresents> presents;
    std::unique_ptr<State> state;

    // The render side's frames (renderLastPublished).
    WorkloadQueue::WorkloadConfiguration configuration;
    std::array<GameFrame, 2> frames;
    uint32_t currentFrame = 0;
    DebuggerRenderer debuggerRenderer;
};

// A GPU test with a rig on its device; options() chooses the rig's options.
class StateRigTest : public vondo::testing::GpuTest {
protected:
    std::unique_ptr<StateRig> rig;

    virtual StateRig::Options options() const { return {}; }

    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }

        rig = std::make_unique<StateRig>(renderInterface.get(), device.get(), options());
    }

    void releaseObjects() override { rig.reset(); }
};

} // namespace XELU::testing
