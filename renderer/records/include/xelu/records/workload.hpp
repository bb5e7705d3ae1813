#pragma once

// Everything one interpreted N64 frame produces for the GPU. Four workloads
// live in the workload queue's ring; the display-list side fills one while
// the render thread consumes another, and a workload is used by one thread at
// a time. Reset keeps every buffer and vector capacity, so a reused workload
// allocates nothing until a frame outgrows an earlier one.

#include <cstdint>
#include <map>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/common/vi.hpp"
#include "xelu/debugger/debugger_camera.hpp"
#include "xelu/debugger/debugger_renderer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/gpu/draw_data_range.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/records/command_warning.hpp"
#include "xelu/records/draw_buffers.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/records/framebuffer_pair.hpp"
#include "xelu/records/sprite_command.hpp"
#include "xelu/shaders/interop/point_light.hpp"

namespace XELU {

class BufferUploader;
class RenderWorker;

struct Workload {
    uint64_t workloadId = 0; // The texture cache's creation frame of the uploaded textures.
    ModernRenderState taskRenderState;
    DrawData drawData;
    DrawDataRange drawRanges[DrawRange::Count];
    DrawBuffers drawBuffers;
    OutputBuffers outputBuffers;
    std::vector<FramebufferPair> fbPairs; // Storage; the first fbPairCount are in use.
    std::vector<CommandWarning> commandWarnings;
    std::vector<SpriteCommand> spriteCommands;
    std::vector<interop::PointLight> pointLights;
    uint32_t fbPairCount = 0;
    uint32_t fbPairSubmittedCount = 0; // Pairs the display-list side has closed.
    uint32_t callCount = 0;            // Draw calls flushed; the next callIndex.
    // Load operations already given to a draw call; the later ones belong to
    // the next draw call that loads its state.
    uint32_t loadOperationsAttributed = 0;
    FramebufferChangePool fbChangePool; // RDRAM changes handed on by id; all unused after reset.
    FramebufferStorage fbStorage;       // RDRAM snapshots of the frame; empty after reset.
    uint32_t gameRate = 0;
    int32_t presentFbPairIndex = -1; // -1: no pair chosen.
    bool earlyPresent = false;
    VI presentedVI = {};
    interop::uint2 viSize;
    DebuggerRenderer debuggerRenderer;
    DebuggerCamera debuggerCamera;
    std::multimap<uint32_t, uint32_t> transformIdMap;      // Transform-group id -> world transform.
    std::multimap<uint32_t, uint32_t> transformAddressMap; // Physical matrix address -> transform index.
    std::vector<uint32_t> noIdTransforms;
    uint64_t submittedId = 0;
    uint64_t presentId = 0;
    uint64_t waitPresentId = 0; // 0: none.
    bool paused = false;
    uint32_t testZIndexCount = 0; // Face indices the test-Z output buffer must hold.
    float ditherNoiseStrength = 1.0f;
    interop::float4 texcoordWrap;

    Workload();

    void reset();
    void begin(uint64_t id);
    void resetDrawData();
    void resetDrawDataRanges();
    void updateDrawDataRanges();
    void nextDrawDataRanges();
    void uploadDrawData(RenderWorker* worker, BufferUploader* uploader);
    // Uploads the view-projection and world transforms of the current draw
    // ranges, which the RSP passes read as storage buffers.
    void uploadTransforms(RenderWorker* worker, BufferUploader* uploader);
    // Uploads every GPU tile of the draw data, which the raster shaders read
    // as a storage buffer. Nothing when there are none.
    void uploadGPUTiles(RenderWorker* worker, BufferUploader* uploader);
    void updateOutputBuffers(RenderWorker* worker);
    void resetRSPOutputBuffers();
    void resetWorldOutputBuffers();
    // Returns true when a pair was appended, false when the last pair was
    // empty and was reused.
    bool addFramebufferPair(uint32_t colorAddress, uint8_t fmt, uint8_t siz, uint16_t width, uint32_t depthAddress);
    uint32_t currentFramebufferPairIndex() const;
    // Chooses the pair whose colour image the VI shows, newest pair first,
    // against the newest VI entry (Console) or the three newest (Skip
    // Buffering, Present Early), and whether it is presented early; writes
    // presentFbPairIndex, earlyPresent and presentedVI. suppress switches
    // both off. Throws std::runtime_error when fbPairCount exceeds the pairs
    // the workload holds.
    void selectPresentation(const VIHistory& history, EnhancementConfiguration::Presentation::Mode mode, bool suppress);
};

} // namespace XELU
