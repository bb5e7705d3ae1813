#pragma once

// The display-list side's whole mutable state. One per renderer application,
// created, used and destroyed on the Gfx thread; it takes no lock of its own.
//
// The interpreter and every command table reach RDRAM only through this
// object: `fromRDRAM` for data, `validateDisplayList` and
// `advanceDisplayList` for command addresses. Every unrecoverable error in a
// display list leaves through `failDisplayList`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vondo/render_types.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/common/profiling_timer.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/displaylist/display_list.hpp"
#include "xelu/displaylist/texture_manager.hpp"
#include "xelu/inspector/camera_controller.hpp"
#include "xelu/inspector/configuration_tab.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/inspector/overlay_3d.hpp"
#include "xelu/inspector/preset_draw_call_library_inspector.hpp"
#include "xelu/inspector/preset_lights_library_inspector.hpp"
#include "xelu/inspector/preset_material_library_inspector.hpp"
#include "xelu/inspector/preset_scene_library_inspector.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/presets/presets.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/draw_call_tile.hpp"
#include "xelu/records/framebuffer_pair.hpp"
#include "xelu/records/sprite_command.hpp"

namespace vondo {
class RenderDevice;
class RenderQueryPool;
class RenderSwapChain;
} // namespace vondo

namespace XELU {

class BufferUploader;
class FramebufferRenderer;
class InspectorHost;
class Interpreter;
class PresentProducer;
class RasterShaderCache;
class RDP;
class RenderFramebufferManager;
class RenderTarget;
class RenderWorker;
class RSP;
class RSPProcessor;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct SharedQueueResources;
struct TileRange;
struct Workload;
struct Present;

// Tiles a draw call samples, from its texture LOD, cycle type and combiner.
uint32_t drawCallTileCount(const DrawCall& call);
// Bytes of TMEM a tile can sample at its sample sizes, and whether they pass
// its capacity (half of TMEM for 32-bit RGBA and palette tiles).
uint64_t tileTMEMBytes(const LoadTile& tile, uint16_t sampleWidth, uint16_t sampleHeight);
bool tileOverflowsTMEM(const LoadTile& tile, uint16_t tlut, uint16_t sampleWidth, uint16_t sampleHeight);
// The scale of the RDP's shift field: 2^-shift for 0 to 10, and 32, 16, 8,
// 4, 2 for 11 to 15.
float shiftScale(uint8_t shift);

class State {
public:
    // The render-side objects the application created; borrowed, never owned.
    struct External {
        // The workload's draw data; the transform arrays uploaded at each
        // full sync; native read-back.
        struct Uploaders {
            BufferUploader* drawDataUploader = nullptr;
            BufferUploader* transformsUploader = nullptr;
            BufferUploader* readbackUploader = nullptr;
        };
        // The two rings and the resources the application shares with the
        // present thread (used only by the inspector).
        struct Queues {
            WorkloadQueue* workloadQueue = nullptr;
            PresentProducer* presentQueue = nullptr;
            SharedQueueResources* sharedResources = nullptr;
        };
        struct Configurations {
            EmulatorConfiguration* emulatorConfig = nullptr;
            EnhancementConfiguration* enhancementConfig = nullptr;
            UserConfiguration* userConfig = nullptr;
        };
        // The host's RSP memories (4,096 bytes each) and its MI_INTR and
        // eight DPC registers (start, end, current, status, clock, buffer
        // busy, pipe busy, TMEM), which save states read and write in place.
        struct CoreLinks {
            uint8_t* dmem = nullptr;
            uint8_t* imem = nullptr;
            std::array<uint32_t*, 9> coreRegisters = {};
        };

        // The application's side of the developer inspector.
        InspectorHost* inspectorHost = nullptr;
        Interpreter* interpreter = nullptr;
        vondo::RenderDevice* device = nullptr;
        vondo::RenderSwapChain* swapChain = nullptr;
        RenderWorker* framebufferGraphicsWorker = nullptr;
        // The developer inspector switches its hardware resolve.
        ShaderLibrary* shaderLibrary = nullptr;
        Uploaders uploaders;
        Queues queues;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        Configurations configs;
        ProfilingTimer* displayListTimer = nullptr;
        ProfilingTimer* updateScreenTimer = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        // The render interface's shader format, for the passes that save
        // states run.
        vondo::RenderShaderFormat shaderFormat = vondo::RenderShaderFormat::UNKNOWN;
        CoreLinks core;
    };

    // RDRAM view and LLE span. While `lleSpanBytes` is not 0 every command
    // address is checked against the span instead of against RDRAM.
    uint8_t* rdram = nullptr;
    uint64_t rdramSize = 0;
    DisplayList* lleSpanBegin = nullptr;
    uint64_t lleSpanBytes = 0;

    // Interrupt link, and the words left by the two half-word commands
    // (`rdpHalf1` carries the second address of branches and microcode loads).
    uint32_t* miInterruptRegister = nullptr;
    void (*checkInterrupts)() = nullptr;
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;

    // Owned state machines, bound to this state.
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;

    // The display-list side's texture hashes, framebuffer registry and
    // render targets.
    TextureManager textureManager;
    // Where the texture manager writes texture dumps; set and cleared by the
    // developer inspector. Dumping is on while it is not empty.
    std::filesystem::path textureDumpDirectory;
    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChangePool;
    RenderTargetManager renderTargetManager;

    // The display-list side's own GPU objects, which RAM copies and native
    // read-back draw with: the renderer objects made by `setup` (the
    // framebuffer renderer, its framebuffer objects, the GPU vertex pass),
    // and what native read-back makes on first need (the query pool and the
    // batches it measured, the depth stand-in of a pair without depth).
    struct NativeRendering {
        std::unique_ptr<FramebufferRenderer> framebufferRenderer;
        std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
        std::unique_ptr<RSPProcessor> rspProcessor;
        std::unique_ptr<vondo::RenderQueryPool> nativeQueryPool;
        uint64_t nativeQueryCounter = 0;
        std::unique_ptr<RenderTarget> nativeDepthTarget;
    };
    NativeRendering native;

    // Scratch of the full sync: the texture hashes the texture cache evicted.
    std::vector<uint64_t> evictedTextureHashes;

    // The draw call being built, the change bits of its attributes, the
    // sprite command being recorded (key 0: none), and whether the draw
    // call's light set is non-empty.
    struct Drawing {
        DrawCall drawCall;
        DrawStatus drawStatus;
        SpriteCommand spriteCommand;
        bool drawCallUsesLights = false;
    };
    Drawing drawing;

    // Framebuffer work recorded since the last framebuffer-pair submission:
    // the operations, and the addresses of tracked framebuffers to discard.
    struct PendingFramebufferWork {
        std::vector<FramebufferOperation> pendingFramebufferOperations;
        std::vector<uint32_t> pendingDiscards;
    };
    PendingFramebufferWork pending;

    // Return addresses of nested display lists; at most 1,024.
    std::vector<DisplayList*> returnStack;
    // The framebuffers whose RDRAM bytes the game changed (scratch of
    // `checkRDRAM`).
    std::vector<Framebuffer*> changedFramebuffers;

    // Lighting of the finalised draw calls; fixed at construction.
    struct Lighting {
        float sunLightIntensity = 1.5f;
        float sunLightRange = 25000.0f;
        bool estimateSunLight = false;
        bool rspLightDiffuseMixEnabled = false;
        float rspLightDiffuseMix = 1.0f;
    };
    Lighting lighting;

    // Display-list bookkeeping.
    uint32_t displayListAddress = 0;
    uint64_t displayListCount = 0;
    bool rdramCheckPending = true;
    uint32_t lastWorkloadCursor = 0;

    // The developer inspector's state: the draw-call debugger with its free
    // camera, the camera's mouse controls, and the state window's
    // configuration tab.
    DebuggerInspector debuggerInspector;
    CameraController cameraController;
    ConfigurationTab configurationTab;
    // The state window's tab shown last, which a new overlay (F1 off and on
    // again) shows again: pending until that tab is shown.
    std::string editorTab;
    bool editorTabPending = false;
    // Whether the debug log last said that the debugger holds the picture:
    // it says so once every frame from before the hold is on the screen,
    // and says when the picture goes on again.
    bool pictureHeldLogged = false;

    // The preset libraries, empty at start: finalisation reads the
    // draw-call, material and lights libraries; no frame reads the scenes.
    PresetDrawCallLibrary presetDrawCallLibrary;
    PresetMaterialLibrary presetMaterialLibrary;
    PresetLightsLibrary presetLightsLibrary;
    PresetSceneLibrary presetSceneLibrary;
    // The library windows the state window draws.
    PresetMaterialLibraryInspector materialLibraryInspector;
    PresetDrawCallLibraryInspector drawCallLibraryInspector;
    PresetSceneLibraryInspector sceneLibraryInspector;
    // The overlay's 3D layer (a frame of it in every overlay frame) and the
    // light library's window, which draws its handles there.
    Overlay3d overlay3d;
    PresetLightsLibraryInspector lightsLibraryInspector{overlay3d};

    // The VI of the last screen update, the hash of the framebuffer it showed
    // (0 after reset), the updates since the VI last changed, and the recent
    // VIs.
    struct VITracking {
        VI lastVI = {};
        uint64_t lastVIFramebufferHash = 0;
        uint32_t viCountSinceChange = 0;
        VIHistory viHistory;
    };
    VITracking viTracking;

    // Display-list processing on the Gfx thread ("Display List (CPU)"), the
    // screen update ("Update Screen (CPU)") and the time between VI changes;
    // rings of 120 samples each.
    struct Timers {
        static constexpr uint32_t Samples = 120;
        ProfilingTimer displayListTimer{Samples};
        ProfilingTimer updateScreenTimer{Samples};
        ProfilingTimer viChangeTimer{Samples};
    };
    Timers timers;

    // Raised by the developer inspector's edits of the user configuration;
    // the application saves it once the render thread has applied them.
    bool saveConfigurationRequested = false;

    // Counters of the two rings: the ids of the last workload and the last
    // present handed on, and the number the next workload begins with (the
    // texture cache's frame number; 0 after reset).
    struct RingCounters {
        uint64_t workloadCounter = 0;
        uint64_t presentCounter = 0;
        uint64_t workloadBeginCount = 0;
    };
    RingCounters counters;

    // The sample count as the code 0, 1, 2 or 3 for 1, 2, 4 or 8 samples.
    uint32_t renderFlagSampleCount = 0;

    External ext;

    // Extended-command state, cleared at every full sync; a default record
    // is clear. The wrap point is 8092 (not 8192) when clear.
    struct ExtendedCommands {
        interop::float4 texcoordWrap = {8092.0f, 8092.0f, 0.0f, 0.0f};
        uint16_t refreshRate = 0xFFFF; // 65,535: not set
        uint8_t renderToRAM = 0xFF;    // 255: not set, the configuration decides
        bool vertexTestZActive = false;
        float ditherNoiseStrength = 1.0f;
        // Addresses with bit 31 set are direct RDRAM offsets (minus 0x80000000).
        bool extendedRDRAM = false;
    };
    ExtendedCommands extended;

    State(uint8_t* rdram, uint32_t* miInterruptRegister, void (*checkInterrupts)());
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void setup(const External& ext);
    void reset();
    void updateMultisampling();
    void updateRenderFlagSampleCount();

    // Addresses and display lists.
    uint8_t* fromRDRAM(uint64_t offset, uint64_t size);
    void validateDisplayList(const DisplayList* dl, uint64_t count);
    void advanceDisplayList(DisplayList*& dl, uint32_t count);
    DisplayList* displayListBefore(uint32_t address);
    void pushReturnAddress(DisplayList* dl);
    DisplayList* popReturnAddress();
    [[noreturn]] void failDisplayList(const char* reason);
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

    // Frame end and screen. A full sync turns the frame's recorded work into
    // a workload and publishes it; a screen update follows the VI and hands
    // presents on.
    void fullSync();
    void submitWorkload(Workload& workload);
    void advanceWorkload(Workload& workload, bool paused);
    void updateScreen(const VI& vi, bool early);
    void advancePresent(Present& present, bool repeated);
    // The developer inspector's state window "Game editor": one overlay frame
    // on the Gfx thread (developer mode only), then the hand-over of what it
    // changed to the render thread. Nothing while no overlay exists.
    void inspect();
    // The preset libraries' windows in the state window's overlay frame,
    // each library's list above its selection's editor.
    void inspectPresetLibraries(const Workload& workload);
    // A new overlay's library windows that are open drawn above the collapsed
    // ones, the state window above all of them.
    void raiseOpenLibraryWindows();
    // Where the VI's picture lies in the window (the host's viewport) at the
    // resolution scale, which it returns too.
    vondo::RenderViewport pictureViewport(interop::float2& scale);
    // Begins the 3D layer's frame over the view the window shows.
    void beginOverlayView(const Workload& workload);

    // Framebuffer pairs: closing the current pair with the framebuffer work
    // recorded since the last one, finding the framebuffers the game changed
    // in RDRAM, and the textures of a pair's draw calls at the full sync.
    void submitFramebufferPair(FramebufferPair::FlushReason reason);
    void flushFramebufferOperations(FramebufferPair& pair);
    bool hasFramebufferOperationsPending() const;
    void checkRDRAM();
    void fullSyncFramebufferPairTiles(Workload& workload, FramebufferPair& pair, uint32_t& loadIndex,
                                      uint32_t& tileIndex);
    void advanceFramebufferRenderer();

    // The draw call being built.
    void resetDrawCall();
    void updateDrawStatusAttribute(DrawAttribute attribute);
    bool checkDrawState();
    void loadDrawState();
    void flush();

    // Finalisation of the workload's draw calls at the full sync: the fast
    // paths the drawn texture coordinates allow each tile, then every call's
    // material description, render flags and GPU parameters in draw order.
    void analyzeDrawCallTiles(Workload& workload);
    void describeDrawCalls(Workload& workload);
    // The extra shading parameters of every call (appended to the draw data
    // in draw order), the lights its material presets place, and the
    // estimated sun of perspective projections.
    void setupExtraParams(Workload& workload);
    interop::ExtraParams defaultExtraParams(uint32_t otherModeL) const;
    // Overrides the fields the material enables and places its light
    // preset's enabled lights around the call.
    void applyMaterialPreset(Workload& workload, GameCall& call, const PresetMaterial& material);

    // The workload being recorded: the ring's slot at the write cursor.
    Workload& currentWorkload();

private:
    // The steps of the full sync; `published` tells the recovery of a
    // failed one whether the workload was handed on.
    void fullSyncSteps(bool& published);
    // Begins the next workload and clears the per-frame state.
    void beginNextWorkload();
    // Drawing the workload's framebuffers at native resolution and copying
    // them into RDRAM, or only preparing its tiles for the render thread.
    void fullSyncNativeFramebuffers(Workload& workload, uint64_t frameId);
    // The steps of the native read-back: size the native targets of the
    // drawn pairs; then per batch of pairs: open it, set up the pairs'
    // framebuffer operations, add the pairs to the framebuffer renderer,
    // bind the textures and record the set-up, record each pair (its
    // targets' contents first), submit and wait, copy the pairs into RDRAM.
    struct NativeSync;
    struct NativePairTargets;
    bool nativePairTargets(FramebufferPair& pair, NativePairTargets& targets);
    void forgetResizedTargets();
    void sizeNativeTargets(RenderWorker* worker, Workload& workload);
    void openNativeBatch(NativeSync& sync);
    void drawNativeBatch(NativeSync& sync, uint32_t end);
    void addNativeFramebuffers(NativeSync& sync, uint32_t end);
    void recordNativeSetup(NativeSync& sync, const TileRange& batchTiles);
    void recordNativePairs(NativeSync& sync, uint32_t end);
    void prepareNativeContents(NativeSync& sync, uint32_t pairIndex, Framebuffer& framebuffer, RenderTarget& target,
                               Framebuffer::Type type, uint8_t fmt, bool marked);
    void submitNativeBatch(NativeSync& sync);
    void recordNativeBatchTimes(NativeSync& sync);
    void copyNativeBatchToRAM(NativeSync& sync, uint32_t end);
    void fullSyncPrepareTiles(Workload& workload);
    // The tile-copy id of a reinterpretation of the tile's framebuffer tile,
    // made once per key and frame.
    uint64_t reinterpretTileCopy(Workload& workload, FramebufferPair& pair, const DrawCall& call,
                                 const DrawCallTile& tile);
    // The multisampling of the user's sample count on this device.
    vondo::RenderMultisampling generateMultisampling() const;
    // The draw call's tiles and its range of load operations.
    void loadDrawTiles(Workload& workload);
    // Whether one whole command lies at `dl`: the shared check of
    // `advanceDisplayList`, `displayListBefore` and `pushReturnAddress`.
    void checkOneCommand(const DisplayList* dl);
};

} // namespace XELU
