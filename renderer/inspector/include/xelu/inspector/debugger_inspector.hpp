#pragma once

// The draw-call debugger, the "Debugger" tab of the state window: one
// recorded frame (the workload on display) as a tree of framebuffer pairs,
// projections and draw calls, with the renderer's pause, the views of one
// framebuffer or the first draw calls, the colouring of draw calls by
// transform group or native-sampler use, the right-click pick with its call
// popup, the free camera's start, and the workload's overview sections.
//
// The display-list state owns one for its whole life and copies the view
// settings and the camera into every workload and present it submits; the
// debugger writes the highlight colours of the workload it shows. Every
// operation runs on the Gfx thread inside an overlay frame.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/debugger/debugger_camera.hpp"

struct SDL_Window;

namespace XELU {

class FramebufferManager;
class RenderWorker;
class TextureCache;
struct DrawCall;
struct DrawCallKey;
struct FramebufferPair;
struct GameCall;
struct Projection;
struct TransformGroup;
struct VI;
struct Workload;

// The debugger's colours, packed RGBA8 (the two bases stay float4).
extern const uint32_t HoverHighlightColor;
extern const uint32_t NativeSamplerAllColor;
extern const uint32_t NativeSamplerAnyColor;
extern const uint32_t NativeSamplerNoneColor;
extern const uint32_t NativeSamplerIgnoredColor;
extern const uint32_t MatrixGroupIgnoredColor;
extern const interop::float4 MatrixGroupAutoColorBase;
extern const interop::float4 MatrixGroupAssignedColorBase;

// How the renderer can reproduce a call's RDP blender setting: the cycles
// the call uses and those analysed, whether the simple emulation does, the
// approximation used otherwise, and per cycle whether it passes a colour
// through, whether its numerator can overflow and whether it reads the
// framebuffer's colour.
struct BlenderAnalysis {
    struct Cycle {
        bool passthrough = false;
        bool numeratorCanOverflow = false;
        bool usesFramebufferColor = false;

        friend bool operator==(const Cycle&, const Cycle&) = default;
    };

    Cycle cycles[2];
    int32_t cyclesUsed = 0;
    int32_t cyclesComputed = 0;
    bool simpleEmulation = false;
    int32_t approximation = 0; // 0 none, 1 or 2.
    bool detailsHidden = false;

    friend bool operator==(const BlenderAnalysis&, const BlenderAnalysis&) = default;
};

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH);

class DebuggerInspector {
public:
    // The address of one draw call inside a workload.
    struct CallIndices {
        uint32_t framebufferPairIndex = 0;
        uint32_t projectionIndex = 0;
        uint32_t callIndex = 0;

        friend bool operator==(const CallIndices&, const CallIndices&) = default;
    };

    // What the colouring pass counted over a workload.
    struct FrameStatistics {
        uint32_t drawCalls = 0;
        uint32_t triangles = 0;
        uint32_t framebufferPairs = 0;
        uint32_t rdramSynchronizations = 0;
    };

    // None, for the two selections below.
    static constexpr uint32_t NoSelection = 0xFFFFFFFFu;

    uint32_t selectedLoadOperation = NoSelection;
    uint32_t selectedTile = NoSelection;
    CallIndices selectedCall;
    CallIndices popupHoverCall;
    // A popup choice or a warning click this frame: the tree opens along
    // selectedCall once; cleared at the end of every inspect.
    bool selectionRequested = false;
    // The calls under the pointer at the last right click, front first.
    std::vector<CallIndices> popupCalls;
    // The renderer repeats the last frame. Written on the Gfx thread; the
    // program asks it from others before it starts a save state.
    std::atomic<bool> paused{false};
    bool viewDepthBuffer = false;
    int32_t viewFramebuffer = -1; // The pair shown on screen; -1: the normal output.
    uint32_t viewFramebufferAddress = 0;
    int32_t viewDrawCall = -1; // The last game call drawn, across pairs; -1: all.
    float interpolationWeight = 1.0f;
    DebuggerCamera camera;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // Draws the tab into the current window. newKeyRequested comes back true
    // when "Create draw call mod" filled newKey. The worker and the window
    // play no part.
    void inspect(RenderWorker* worker, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                 TextureCache* textureCache, DrawCallKey& newKey, bool& newKeyRequested, SDL_Window* window);
    // Once per overlay frame: draws the call popup while it is open (else
    // forgets its calls); whether a selection was made.
    bool checkPopup(Workload& workload);
    // A right click at a point of the shown framebuffer (native pixels, y
    // down): lists the calls that cover it, nearest first, and opens the
    // popup; a point on no call changes nothing.
    void rightClick(const Workload& workload, interop::float2 position);
    // Turns the free camera on with the estimated view and projection of the
    // projection's transform group.
    void enableFreeCamera(const Workload& workload, uint32_t framebufferPairIndex, uint32_t projectionIndex);
    // Paints the call in the hover colour for this frame. Trusts the indices.
    static void highlightDrawCall(Workload& workload, CallIndices call);
    static std::string framebufferPairName(const Workload& workload, uint32_t framebufferPairIndex);
    // Trusts the indices.
    static std::string projectionName(const Workload& workload, uint32_t framebufferPairIndex,
                                      uint32_t projectionIndex);

    // The colouring and counting pass of inspect: sets every call's
    // highlight colour (but the hovered popup entry's) by the colouring
    // switches, refreshes viewFramebufferAddress, and counts.
    FrameStatistics colorDrawCalls(Workload& workload);

    // The key "Create draw call mod" makes of a call: unlike the presets'
    // own key, a tile that samples a tile copy gives its copy's id.
    static DrawCallKey keyOfCall(const Workload& workload, const DrawCall& call);

private:
    // What the call bodies and the replacement editors of one inspect use.
    struct CallContext {
        FramebufferManager* framebufferManager = nullptr;
        TextureCache* textureCache = nullptr;
        DrawCallKey* newKey = nullptr;
        bool* newKeyRequested = nullptr;
    };

    void inspectSections(const VI& vi, Workload& workload, CallContext& context);
    void inspectTree(Workload& workload, CallContext& context);
    void inspectCall(Workload& workload, const FramebufferPair& pair, const Projection& projection, GameCall& gameCall,
                     CallContext& context);
    // The replacement editor of one texture hash; `shift` is the shift of a
    // replacement added here.
    void inspectReplacement(CallContext& context, uint64_t hash, uint32_t shift);
};

bool operator<(const DebuggerInspector::CallIndices& a, const DebuggerInspector::CallIndices& b);

// The workload's game calls across its pairs in use.
uint32_t totalGameCalls(const Workload& workload);

// The texts of N64 values that the tree and the call details share; any
// other value reads "Unknown (<value>)".
std::string imageFormatName(uint32_t format);
std::string pixelSizeName(uint32_t size);
std::string clampMirrorName(uint32_t clampMirror);
// "0x%08X (POS %u ROT %u ...)": a transform group's id and its interpolation
// modes, on a line of its own.
void transformGroupLine(const TransformGroup& group);

} // namespace XELU
