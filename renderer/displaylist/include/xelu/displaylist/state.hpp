#pragma once

// The display-list side's whole mutable state. One per renderer application,
// created, used and destroyed on the Gfx thread; it takes no lock of its own.
//
// The interpreter and every command table reach RDRAM only through this
// object: `fromRDRAM` for data, `validateDisplayList` and
// `advanceDisplayList` for command addresses. Every unrecoverable error in a
// display list leaves through `failDisplayList`.

#include <cstdint>
#include <memory>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/displaylist/display_list.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/framebuffer_pair.hpp"
#include "xelu/records/sprite_command.hpp"

namespace vondo {
class RenderDevice;
class RenderSwapChain;
} // namespace vondo

namespace XELU {

class Application;
class ApplicationWindow;
class BufferUploader;
class Interpreter;
class PresentQueue;
class RasterShaderCache;
class RDP;
class RenderWorker;
class RSP;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct SharedQueueResources;
struct VI;

class State {
public:
    // The render-side objects the application created; borrowed, never owned.
    struct External {
        Application *application = nullptr;
        ApplicationWindow *appWindow = nullptr;
        Interpreter *interpreter = nullptr;
        vondo::RenderDevice *device = nullptr;
        vondo::RenderSwapChain *swapChain = nullptr;
        RenderWorker *framebufferGraphicsWorker = nullptr;
        const ShaderLibrary *shaderLibrary = nullptr;
        // The workload's draw data; the transform arrays uploaded at each
        // full sync; native read-back.
        BufferUploader *drawDataUploader = nullptr;
        BufferUploader *transformsUploader = nullptr;
        BufferUploader *readbackUploader = nullptr;
        WorkloadQueue *workloadQueue = nullptr;
        PresentQueue *presentQueue = nullptr;
        SharedQueueResources *sharedResources = nullptr;
        RasterShaderCache *rasterShaderCache = nullptr;
        TextureCache *textureCache = nullptr;
        EmulatorConfiguration *emulatorConfig = nullptr;
        EnhancementConfiguration *enhancementConfig = nullptr;
        UserConfiguration *userConfig = nullptr;
        ProfilingTimer *displayListTimer = nullptr;
        ProfilingTimer *updateScreenTimer = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    };

    // RDRAM view and LLE span. While `lleSpanBytes` is not 0 every command
    // address is checked against the span instead of against RDRAM.
    uint8_t *rdram = nullptr;
    uint64_t rdramSize = 0;
    DisplayList *lleSpanBegin = nullptr;
    uint64_t lleSpanBytes = 0;

    // Interrupt link, and the words left by the two half-word commands
    // (`rdpHalf1` carries the second address of branches and microcode loads).
    uint32_t *miInterruptRegister = nullptr;
    void (*checkInterrupts)() = nullptr;
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;

    // Owned state machines, bound to this state.
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;

    // The display-list side's framebuffer registry.
    FramebufferManager framebufferManager;

    // Frame counters.
    uint64_t workloadBeginCount = 0;

    // The draw call being built, the change bits of its attributes, and the
    // sprite command being recorded (key 0: none).
    DrawCall drawCall;
    DrawStatus drawStatus;
    SpriteCommand spriteCommand;
    // Whether the draw call's light set is non-empty.
    bool drawCallUsesLights = false;

    // Framebuffer work recorded since the last framebuffer-pair submission.
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<uint32_t> pendingDiscards;

    // Return addresses of nested display lists; at most 1,024.
    std::vector<DisplayList *> returnStack;

    // Display-list bookkeeping.
    uint32_t displayListAddress = 0;
    uint64_t displayListCount = 0;
    bool rdramCheckPending = true;
    uint32_t lastWorkloadCursor = 0;

    // Display-list processing on the Gfx thread ("Display List (CPU)"), the
    // screen update ("Update Screen (CPU)") and the time between VI changes.
    ProfilingTimer displayListTimer{ 120 };
    ProfilingTimer updateScreenTimer{ 120 };
    ProfilingTimer viChangeTimer{ 120 };

    bool saveConfigurationRequested = false;

    // Ids of the last workload and the last present handed on.
    uint64_t workloadCounter = 0;
    uint64_t presentCounter = 0;

    // The sample count as the code 0, 1, 2 or 3 for 1, 2, 4 or 8 samples.
    uint32_t renderFlagSampleCount = 0;

    External ext;

    // Extended-command state, cleared at every full sync. The wrap point is
    // 8092 (not 8192) when clear.
    interop::float4 texcoordWrap = { 8092.0f, 8092.0f, 0.0f, 0.0f };
    uint16_t refreshRate = 0xFFFF;   // 65,535: not set
    uint8_t renderToRAM = 0xFF;      // 255: not set, the configuration decides
    bool vertexTestZActive = false;
    float ditherNoiseStrength = 1.0f;
    // Addresses with bit 31 set are direct RDRAM offsets (minus 0x80000000).
    bool extendedRDRAM = false;

    State(uint8_t *rdram, uint32_t *miInterruptRegister, void (*checkInterrupts)());
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    void setup(const External &ext);
    void reset();
    void updateMultisampling();
    void updateRenderFlagSampleCount();

    // Addresses and display lists.
    uint8_t *fromRDRAM(uint64_t offset, uint64_t size);
    void validateDisplayList(const DisplayList *dl, uint64_t count);
    void advanceDisplayList(DisplayList *&dl, uint32_t count);
    DisplayList *displayListBefore(uint32_t address);
    void pushReturnAddress(DisplayList *dl);
    DisplayList *popReturnAddress();
    [[noreturn]] void failDisplayList(const char *reason);
    void checkRDRAM();
    void listProcessBegin();
    void listProcessEnd();

    // Interrupts.
    void spInterrupt();
    void dpInterrupt();

    // Extended-command state.
    void setRefreshRate(uint16_t rate);
    void setRenderToRAM(uint8_t mode);
    void setDitherNoiseStrength(float strength);
    void setExtendedRDRAM(bool enabled);
    void setTexcoordWrapPoint(int16_t x, int16_t y);
    void enableExtendedGBI(uint8_t opcode);
    void disableExtendedGBI();
    void clearExtended();

    // Sprite commands.
    void startSpriteCommand(uint64_t key);
    void endSpriteCommand();

    // Frame end and screen.
    void fullSync();
    void submitFramebufferPair(FramebufferPair::FlushReason reason);
    void updateScreen(const VI &vi, bool force);

    // The draw call being built.
    void resetDrawCall();
    void updateDrawStatusAttribute(DrawAttribute attribute);
    bool checkDrawState();
    void loadDrawState();
    void flush();

private:
    // Whether one whole command lies at `dl`: the shared check of
    // `advanceDisplayList`, `displayListBefore` and `pushReturnAddress`.
    void checkOneCommand(const DisplayList *dl);
};

} // namespace XELU
