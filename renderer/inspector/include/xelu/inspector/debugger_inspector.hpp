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
struct DrawCallKey;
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
    // The renderer repeats the last frame.
    bool paused = false;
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

private:
    void inspectSections(const VI& vi, Workload& workload);
    void inspectTree(Workload& workload);
};

bool operator<(const DebuggerInspector::CallIndices& a, const DebuggerInspector::CallIndices& b);

// The workload's game calls across its pairs in use.
uint32_t totalGameCalls(const Workload& workload);

// The texts of N64 values that the tree and the call details share; any
// other value reads "Unknown (<value>)".
std::string imageFormatName(uint32_t format);
std::string pixelSizeName(uint32_t size);
std::string clampMirrorName(uint32_t clampMirror);

} // namespace XELU
