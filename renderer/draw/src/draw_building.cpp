// Building a framebuffer's draws: its record with the per-framebuffer
// descriptor sets and constants, the vertex inputs shared by the frame's
// draws, its viewport and widescreen factor, then the walk over the pair's
// projections and game calls that turns every call into one instance draw of
// the pair's raster scene.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/draw/geometry_raster.hpp"
#include "xelu/draw/grapple_line.hpp"
#include "xelu/draw/rect_conversion.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_cache.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"

namespace XELU {

namespace {

// writeFramebufferParams copies a whole FramebufferParams into a buffer of this size, so the
// struct must stay within 256 bytes.
constexpr uint32_t FbParamsBufferSize = 256;
// placeRectangle packs the left origin into the low 16 bits and the right origin into the high 16,
// so this value matches when both are 0x800. A change to that packing has to be made here too.
constexpr uint32_t BothOriginsAbsent = 0x08000800u;

// Bits 20 and 21 of the high other-mode word: 0x00300000 gives 3 and 0x00200000 gives 2. Here 3
// makes addGameCall build a fill, and 2 is the copy mode in buildRasterDraw.
uint32_t cycleType(uint32_t otherModeH) { return (otherModeH >> 20) & 3u; }

// HUD trace: at most 16 lines per process, while JORVO_LEVEL_TRACE exists.
bool traceHudDraws() {
    // The environment is read on the first call and the answer kept, so setting the variable later
    // changes nothing. Its presence is what counts; a value of 0 also turns the trace on.
    static const bool enabled = (std::getenv("JORVO_LEVEL_TRACE") != nullptr);
    return enabled;
}

// Counts the draws that qualify for the trace, not the lines printed: fetch_add gives each draw
// its own number, and numbers from 16 up print nothing.
std::atomic<uint32_t> tracedHudDraws{0};

// The locked grapple line is traced once per process.
std::atomic<bool> tracedLockedModernGrapple{false};

// The once-per-process flag is taken last, after the line has proved attached, still and wanted by
// the trace, so a frame that fails one of these tests does not use up the single trace.
void traceLockedGrapple(const ModernGrappleLine& line, const interop::ModernGrappleCB& constants, float width,
                        float height, uint32_t projectionIndex, const Projection& projection,
                        const DrawData& drawData) {
    if (tracedLockedModernGrapple.load() || !line.attached) {
        return;
    }

    // The cable counts as locked when its end moved less than 0.0001 units since the previous
    // position. A line without a previous position passes; one whose end moved 0.01 along one axis
    // returns here.
    if (line.hasPrevious) {
        const double dx = double(line.end[0]) - line.previousEnd[0];
        const double dy = double(line.end[1]) - line.previousEnd[1];
        const double dz = double(line.end[2]) - line.previousEnd[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) >= 1e-4) {
            return;
        }
    }

    // The environment test comes first, so without the variable the flag is not taken. The
    // exchange returns the old value, so of two threads that arrive together one prints and the
    // other returns.
    if ((std::getenv("JORVO_LEVEL_TRACE") == nullptr) || tracedLockedModernGrapple.exchange(true)) {
        return;
    }

    // reticle_error is how far the projected end point lies from the viewport's centre, in output
    // pixels, horizontally and vertically; it is zero when the cable ends in the middle of the
    // view.
    fprintf(stderr,
            "JORVO_GRAPPLE_RENDER start=%.1f,%.1f,%.4f end=%.1f,%.1f,%.4f viewport=%.1f,%.1f reticle_error=%.4f,%.4f "
            "projection=%u type=%u calls=%u samples=%u world_start=%.3f,%.3f,%.3f world_end=%.3f,%.3f,%.3f\n",
            constants.startPixel.x, constants.startPixel.y, constants.startDepth, constants.endPixel.x,
            constants.endPixel.y, constants.endDepth, width, height, constants.endPixel.x - width / 2.0f,
            constants.endPixel.y - height / 2.0f, projectionIndex, uint32_t(projection.type), projection.gameCallCount,
            constants.sampleCount, line.start[0], line.start[1], line.start[2], line.end[0], line.end[1], line.end[2]);
    if (projection.transformIndex < drawData.viewTransforms.size()) {
        // The camera sits at the translation of the inverse view matrix.
        const interop::float4x4& v = drawData.viewTransforms[projection.transformIndex];
        // The upper-left 3x3 block is the rotation part and row 3 the translation, because the
        // matrix multiplies row vectors.
        const double r[3][3] = {{v.rows[0].x, v.rows[0].y, v.rows[0].z},
                                {v.rows[1].x, v.rows[1].y, v.rows[1].z},
                                {v.rows[2].x, v.rows[2].y, v.rows[2].z}};
        const double t[3] = {v.rows[3].x, v.rows[3].y, v.rows[3].z};
        const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                           r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
        double position[3] = {0.0, 0.0, 0.0};
        // A singular matrix has no inverse, so the position then prints as 0, 0, 0. With an
        // identity rotation and a translation of (0, 0, -10) the camera comes out at (0, 0, 10).
        if (det != 0.0) {
            // Row vectors: p = -t x inverse(R).
            const double inv[3][3] = {
                {(r[1][1] * r[2][2] - r[1][2] * r[2][1]) / det, (r[0][2] * r[2][1] - r[0][1] * r[2][2]) / det,
                 (r[0][1] * r[1][2] - r[0][2] * r[1][1]) / det},
                {(r[1][2] * r[2][0] - r[1][0] * r[2][2]) / det, (r[0][0] * r[2][2] - r[0][2] * r[2][0]) / det,
                 (r[0][2] * r[1][0] - r[0][0] * r[1][2]) / det},
                {(r[1][0] * r[2][1] - r[1][1] * r[2][0]) / det, (r[0][1] * r[2][0] - r[0][0] * r[2][1]) / det,
                 (r[0][0] * r[1][1] - r[0][1] * r[1][0]) / det},
            };
            for (int c = 0; c < 3; c++) {
                position[c] = -(t[0] * inv[0][c] + t[1] * inv[1][c] + t[2] * inv[2][c]);
            }
        }
        fprintf(stderr, "JORVO_GRAPPLE_RENDER_CAMERA position=%.3f,%.3f,%.3f\n", position[0], position[1], position[2]);
    }
}

// Both framebuffer sets of a record share this layout. Bindings 0, 1 and 2 are added in order, so
// they equal the descriptor indices that bindFramebufferSets writes to; a binding inserted before
// them would shift those indices.
vondo::RenderDescriptorSetBuilder framebufferSetLayout() {
    vondo::RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addConstantBuffer(0);
    builder.addTexture(1);
    builder.addTexture(2);
    builder.end();
    return builder;
}

// The layout has one descriptor, at shader binding 2. bindFramebufferSets therefore fills it
// through descriptor index 0, not 2.
vondo::RenderDescriptorSetBuilder grappleSetLayout() {
    vondo::RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addTexture(2);
    builder.end();
    return builder;
}

// The interpolated edge of a rectangle: round((current - previous) x t + previous).
int32_t blendEdge(int32_t current, int32_t previous, float t) {
    // Weight 1 gives the current edge and weight 0 the previous one. Halves round away from zero:
    // edges 100 and 103 at 0.5 give 101.5, which becomes 102.
    return int32_t(std::lround(float(current - previous) * t + float(previous)));
}

// The unrounded counterpart of blendEdge, for rectangle draws, whose viewports are floating point
// and may move by fractions of a pixel between frames.
float blendValue(float current, float previous, float t) { return (current - previous) * t + previous; }

// The previous frame's rectangle of a call, when the frame is interpolated
// and the call was matched; null otherwise.
const FixedRect* previousRectangle(const DrawData& drawData, uint32_t callIndex, bool interpolate) {
    // A call index past the end of the match list counts as unmatched, so the rectangle is then
    // drawn where the current frame puts it. The returned pointer points into drawData and holds
    // while the match list is unchanged.
    if (interpolate && (callIndex < drawData.rectangleMatches.size()) && drawData.rectangleMatches[callIndex].matched) {
        return &drawData.rectangleMatches[callIndex].rect;
    }

    return nullptr;
}

// The output rectangles of a fill's odd image columns: each column placed
// as the fill is (`place`), cut to the fill's output rectangle. Columns are
// whole pixels of 10.2 edges rounded up, the fill's own edges included.
template <typename Place>
void appendOddColumns(const FixedRect& fill, const vondo::RenderRect& output, std::vector<vondo::RenderRect>& columns,
                      Place place) {
    // An RDP rectangle spans at most 4,096 columns.
    constexpr int64_t MaxColumns = 4096;
    // Adding 3 before the shift rounds a 10.2 edge up to a whole pixel. A fill from 10 to 26 (2.5
    // to 6.5 pixels) gives first 3 and end 7, so the odd columns are 3 and 5.
    const int64_t first = (int64_t(fill.ulx) + 3) >> 2;
    const int64_t end = std::min((int64_t(fill.lrx) + 3) >> 2, first + MaxColumns);
    // Setting the lowest bit moves an even start to the next odd column and leaves an odd one
    // alone: 4 becomes 5, 5 stays 5.
    for (int64_t x = first | 1; x < end; x += 2) {
        // A column is four 10.2 units wide, so column 3 spans 12 to 16. It goes through the same
        // conversion as the whole fill, so the scale, aspect, origins and shift agree with the
        // rectangle it is drawn over.
        vondo::RenderRect r = place(FixedRect(int32_t(x * 4), fill.uly, int32_t(x * 4 + 4), fill.lry));
        r.left = std::max(r.left, output.left);
        r.right = std::min(r.right, output.right);
        // The vertical edges are taken from the finished output rectangle, which may have been
        // blended with the previous frame's, so that the columns have the same height as the fill.
        r.top = output.top;
        r.bottom = output.bottom;
        // Columns with nothing left after the cut are dropped. The number appended can thus be
        // lower than the number of odd columns, which is why buildFill counts by the growth of the
        // vector.
        if ((r.right > r.left) && (r.bottom > r.top)) {
            columns.push_back(r);
        }
    }
}

// The framebuffer constants, written into the record's constant buffer.
interop::FramebufferParams writeFramebufferParams(FramebufferRenderer::Framebuffer& record,
                                                  const FramebufferRenderer::DrawParams& params) {
    interop::FramebufferParams fbParams;
    // Dividing the target size by the scale gives the size in native pixels: a 1280 by 960 target
    // at scale 4 gives 320 by 240. Neither scale may be zero.
    fbParams.resolution = {float(params.targetWidth) / params.resolutionScale.x,
                           float(params.targetHeight) / params.resolutionScale.y};
    fbParams.resolutionScale = params.resolutionScale;
    fbParams.horizontalMisalignment = params.horizontalMisalignment;
    // The buffer pointer must already belong to the current frame slot, so nextFramebufferRecord
    // has to run first. The constants are also returned by value, so the walk can use the
    // resolution without reading mapped upload memory.
    void* mapped = record.fbParamsBuffer->map();
    std::memcpy(mapped, &fbParams, sizeof(fbParams));
    record.fbParamsBuffer->unmap();
    return fbParams;
}

// The record's scenes of its last use go; it draws into `storage` now.
void clearRasterScenes(FramebufferRenderer::Framebuffer& record, RenderFramebufferStorage* storage) {
    for (RasterScene& scene : record.rasterScenes) {
        scene.instances = {};
    }

    // sceneOrder holds indices into rasterScenes, so the two are emptied together; an entry left
    // behind would point at a scene that is gone.
    record.rasterScenes.clear();
    record.sceneOrder.clear();
    record.storage = storage;
}

// Widescreen factor: only a pair of the game's screen shape is stretched.
float widescreenFactor(const FixedRect& drawRect, const FramebufferRenderer::DrawParams& params) {
    const float rectWidth = float(drawRect.width(false, true));
    const float rectHeight = float(drawRect.height(false, true));
    float aspectScale = 1.0f;
    // The first two tests keep both divisions from having a zero divisor. The pair's shape may
    // differ from the source shape by less than a tenth: with a 4:3 source and a 16:9 target, a
    // 320 by 240 pair gives 1.333, while a 64 by 64 one is off by a quarter and stays at 1.
    if ((rectHeight > 0.0f) && (params.aspectRatioSource > 0.0f) &&
        (std::fabs((rectWidth / rectHeight) / params.aspectRatioSource - 1.0f) < 0.1f)) {
        aspectScale = params.aspectRatioTarget / params.aspectRatioSource;
    }

    return aspectScale;
}

void traceHudDraw(const DrawCall& call, const vondo::RenderViewport& out,
                  const FramebufferRenderer::DrawParams& params) {
    // The trace covers rectangles with at least one edge attached to an origin by the game. The
    // switch is tested first, so the counter stands still while tracing is off.
    if (traceHudDraws() && ((call.rectLeftOrigin < NoOrigin) || (call.rectRightOrigin < NoOrigin))) {
        const uint32_t line = tracedHudDraws.fetch_add(1);
        if (line < 16) {
            fprintf(stderr,
                    "JORVO_HUD_DRAW sample=%u rect=%d,%d,%d,%d origins=%u,%u viewport=%.2f,%.2f,%.2f,%.2f "
                    "target=%d,%d ext=%.3f\n",
                    line, call.rect.left(true), call.rect.top(true), call.rect.right(true), call.rect.bottom(true),
                    unsigned(call.rectLeftOrigin), unsigned(call.rectRightOrigin), out.x, out.y, out.width, out.height,
                    int(params.targetWidth), int(params.targetHeight), params.extendedOriginWeight);
        }
    }
}

} // namespace

// One addFramebuffer call: what its set-up worked out for the walk over the
// pair, and what the walk carries from game call to game call.
struct FramebufferRenderer::PairWalk {
    // The walk holds references to the caller's parameters and to addFramebuffer's local grapple
    // line, so it must not outlive that call or be stored anywhere.
    const DrawParams& params;
    const Workload& workload;
    const DrawData& drawData;
    const FramebufferPair& pair;
    RenderFramebufferStorage* storage;
    Framebuffer& record;
    const RasterShaderUber* uber;
    // The framebuffer constants' resolution (native pixels).
    interop::float2 resolution;
    const FixedRect& drawRect;
    float aspectScale;
    float viewportWidth;
    float viewportHeight;
    // Half of the width that the horizontal scale adds over the vertical one. With scales 5.333
    // and 4 and a width of 320 it is about 213 output pixels, the empty margin at each side of a
    // centred view that keeps its aspect.
    float centringOffset;
    // The interpolation weight clamped to [0, 1], and whether rectangles
    // are blended from the previous frame's.
    float t;
    // A weight of 1 or more means the current frame as it is, and no previous rectangle is looked
    // up.
    bool interpolate;
    int fbWidth;
    // The grapple line at this drawing's instant, the projection it belongs
    // to and the world transforms its anchor is taken from.
    const ModernGrappleLine& grappleLine;
    int32_t grappleProjection;
    const std::vector<interop::float4x4>& worldTransforms;

    RasterScene scene = {};
    // Counts the calls handled over all projections of the pair, whatever they became;
    // walkProjections stops when it reaches the call budget.
    uint32_t processed = 0;
    // The next free position in the tested index buffer. It runs on over the groups of this pair,
    // so the groups do not write over each other's indices.
    uint32_t testedIndexCount = 0;
    // The render index of the open vertex-test-Z group, -1 when none is.
    int64_t openGroup = -1;
    // One working record for all calls of the pair: each call sets the
    // fields of its kind.
    InstanceDrawCall draw = {};
};

// Where a projection's draws land: their screen scale and offset, the
// aspect of their scissors, and the output viewport that clamps them.
struct FramebufferRenderer::ProjectionPlacement {
    interop::float2 screenScale;
    interop::float2 screenOffset;
    // 1 stretches the horizontal axis with the output and 1 / aspectScale keeps the native shape,
    // for instance 0.75 for 4:3 shown on 16:9.
    float aspect;
    vondo::RenderViewport viewport;
};

// The order matters: the record must have its slot's buffer and sets before the constants and
// textures are written, and the old scenes must go before the walk's scene is added. A further
// call may resize the record list, so keep no reference to a record from one call to the next. The
// pair index is used unchecked and must be in range.
void FramebufferRenderer::addFramebuffer(const DrawParams& params) {
    const Workload& workload = *params.workload;
    const DrawData& drawData = workload.drawData;
    const FramebufferPair& pair = workload.fbPairs[params.fbPairIndex];
    RenderFramebufferStorage* storage = params.fbStorage;

    Framebuffer& record = nextFramebufferRecord(params.worker->device);
    const interop::FramebufferParams fbParams = writeFramebufferParams(record, params);
    bindFramebufferSets(record, *storage);
    // Records are reused from frame to frame, so the line is switched off here; placeGrappleLine
    // switches it on again if the line lands in this framebuffer.
    record.drawGrapple = false;
    record.grappleConstants = interop::ModernGrappleCB();
    const RasterShaderUber* uber = takeUberPipelines(params.rasterShaderCache);
    bindRasterGeometry(workload);
    clearRasterScenes(record, storage);

    const float aspectScale = widescreenFactor(pair.drawColorArea, params);
    record.viewport = {0.0f, 0.0f, params.resolutionScale.x * float(params.fbWidth), float(params.targetHeight),
                       0.0f, 1.0f};
    const ModernGrappleLine grappleLine =
        interpolateModernGrappleLine(workload.taskRenderState.grappleLine, params.interpolationWeight);
    // The interpolated transforms are used just when there is one for each original, so that an
    // anchor index found by modernLightingAnchorMatrix names the same transform in either list.
    const bool worldInterpolated = !drawData.worldTransforms.empty() &&
                                   (drawData.interpolatedWorldTransforms.size() == drawData.worldTransforms.size());
    PairWalk walk{
        .params = params,
        .workload = workload,
        .drawData = drawData,
        .pair = pair,
        .storage = storage,
        .record = record,
        .uber = uber,
        .resolution = fbParams.resolution,
        .drawRect = pair.drawColorArea,
        .aspectScale = aspectScale,
        .viewportWidth = record.viewport.width,
        .viewportHeight = record.viewport.height,
        .centringOffset = 0.5f * (params.resolutionScale.x - params.resolutionScale.y) * float(params.fbWidth),
        .t = std::clamp(params.interpolationWeight, 0.0f, 1.0f),
        .interpolate = params.interpolationWeight < 1.0f,
        .fbWidth = int(params.fbWidth),
        .grappleLine = grappleLine,
        .grappleProjection = grappleWorldProjection(pair, drawData, workload.taskRenderState, grappleLine),
        .worldTransforms = worldInterpolated ? drawData.interpolatedWorldTransforms : drawData.worldTransforms,
    };
    walkProjections(walk);

    // A pair whose projections were all skipped leaves the record without a scene. Otherwise the
    // scene's index is read before the push, when the size still equals the position the new scene
    // will take.
    if (!walk.scene.instances.empty()) {
        record.sceneOrder.emplace_back(uint32_t(record.rasterScenes.size()), false);
        record.rasterScenes.push_back(std::move(walk.scene));
    }
}

// The next record of the frame, with its frame slot's constant buffer and
// descriptor sets (made on the record's first use in the slot).
FramebufferRenderer::Framebuffer& FramebufferRenderer::nextFramebufferRecord(vondo::RenderDevice* device) {
    // The list grows but is not shrunk here, so buffers and sets made for a record are found again
    // when the same position comes up in a later frame.
    framebufferCount++;
    if (framebuffers.size() < framebufferCount) {
        framebuffers.resize(framebufferCount);
    }

    Framebuffer& record = framebuffers[framebufferCount - 1];
    if (record.descriptorBindings.size() <= frameSlot) {
        record.descriptorBindings.resize(size_t(frameSlot) + 1);
    }

    Framebuffer::DescriptorBindings& bindings = record.descriptorBindings[frameSlot];
    // The constant buffer stands for the whole group: the three descriptor sets are made along
    // with it, so a null buffer means that none of them exists yet for this slot. A resource added
    // to the group must be created in this block too.
    if (bindings.fbParamsBuffer == nullptr) {
        bindings.fbParamsBuffer = device->createBuffer(
            vondo::RenderBufferDesc::UploadBuffer(FbParamsBufferSize, vondo::RenderBufferFlag::CONSTANT));
        const vondo::RenderDescriptorSetBuilder fbLayout = framebufferSetLayout();
        // Two sets of one layout, differing in what binding 2 shows: the pair's depth texture or
        // the dummy one. A draw can then change between them without a new layout.
        bindings.fbSetWithDepth = fbLayout.create(device);
        bindings.fbSetWithoutDepth = fbLayout.create(device);
        bindings.grappleDepthSet = grappleSetLayout().create(device);
    }

    // The record's plain pointers are aimed at the current slot on each use; the slot's bindings
    // keep the ownership. Left as they were, they would still name the buffer and sets of the slot
    // used before.
    record.fbParamsBuffer = bindings.fbParamsBuffer.get();
    record.fbSetWithDepth = bindings.fbSetWithDepth.get();
    record.fbSetWithoutDepth = bindings.fbSetWithoutDepth.get();
    record.grappleDepthSet = bindings.grappleDepthSet.get();
    return record;
}

// Bound on every use: the storage may differ from the record's last use.
void FramebufferRenderer::bindFramebufferSets(Framebuffer& record, const RenderFramebufferStorage& storage) {
    // Binding 1 shows the colour target, or the stand-in of a depth-only pair.
    const RenderTarget* colorTarget = storage.colorTarget;
    const vondo::RenderTexture* colorTexture = dummyColorTexture.get();
    const vondo::RenderTextureView* colorView = dummyColorView.get();
    if (colorTarget != nullptr) {
        colorTexture = colorTarget->getResolvedTexture();
        colorView = colorTarget->getResolvedTextureView();
    }

    // The colour target may be null but the depth target is used without a test, so the storage
    // handed to addFramebuffer must have one.
    const RenderTarget* depthTarget = storage.depthTarget;
    for (vondo::RenderDescriptorSet* set : {record.fbSetWithDepth, record.fbSetWithoutDepth}) {
        set->setBuffer(0, record.fbParamsBuffer, sizeof(interop::FramebufferParams));
        set->setTexture(1, colorTexture, vondo::RenderTextureLayout::SHADER_READ, colorView);
    }

    record.fbSetWithDepth->setTexture(2, depthTarget->texture.get(), vondo::RenderTextureLayout::DEPTH_READ,
                                      depthTarget->textureView.get());
    record.fbSetWithoutDepth->setTexture(2, dummyDepthTexture.get(), vondo::RenderTextureLayout::DEPTH_READ,
                                         dummyDepthView.get());
    // Index 0 is this set's one descriptor, which the shader sees at binding 2.
    record.grappleDepthSet->setTexture(0, depthTarget->texture.get(), vondo::RenderTextureLayout::DEPTH_READ,
                                       depthTarget->textureView.get());
}

// The pipelines stay owned by the uber shader and are held here as plain pointers, so it must
// outlive the recorded draws. The array order is add, subtract, then the negative subtract, and
// code that picks a pass by index depends on it.
const RasterShaderUber* FramebufferRenderer::takeUberPipelines(RasterShaderCache* rasterShaderCache) {
    const RasterShaderUber* uber = rasterShaderCache->getGPUShaderUber();
    uberPipelineLayout = uber->pipelineLayout.get();
    uberPipelines[0] = uber->postBlendDitherNoiseAddPipeline.get();
    uberPipelines[1] = uber->postBlendDitherNoiseSubPipeline.get();
    uberPipelines[2] = uber->postBlendDitherNoiseSubNegativePipeline.get();
    return uber;
}

// The vertex inputs of every draw of the frame.
void FramebufferRenderer::bindRasterGeometry(const Workload& workload) {
    // Slots 0, 1 and 2 hold positions, texture coordinates and colours, with strides of 16, 8 and
    // 16 bytes. The processed and the raw views share these slots, so both families of buffers
    // need the same strides, and both lists below must keep this order.
    rasterInputSlots[0] = {0, 16, vondo::RenderInputSlotClassification::PER_VERTEX_DATA};
    rasterInputSlots[1] = {1, 8, vondo::RenderInputSlotClassification::PER_VERTEX_DATA};
    rasterInputSlots[2] = {2, 16, vondo::RenderInputSlotClassification::PER_VERTEX_DATA};
    const OutputBuffers& outputs = workload.outputBuffers;
    const uint32_t processedBuffers[3] = {OutputBuffers::ScreenPositions, OutputBuffers::Texcoords,
                                          OutputBuffers::Colors};
    const uint32_t rawBuffers[3] = {DrawBuffers::TriPositions, DrawBuffers::TriTexcoords, DrawBuffers::TriColors};
    for (int i = 0; i < 3; i++) {
        processedVertexViews[i] = {};
        processedVertexViews[i].buffer =
            vondo::RenderBufferReference(outputs.buffers[processedBuffers[i]].buffer.get());
        rawVertexViews[i] = {};
        rawVertexViews[i].buffer =
            vondo::RenderBufferReference(workload.drawBuffers.pairs[rawBuffers[i]].gpuBuffer.get());
    }

    faceIndexView = {};
    faceIndexView.buffer =
        vondo::RenderBufferReference(workload.drawBuffers.pairs[DrawBuffers::FaceIndices].gpuBuffer.get());
    faceIndexView.format = vondo::RenderFormat::R32_UINT;
    // This buffer receives the indices that pass the vertex-test-Z compute passes. Draws inside an
    // open group take their indices from it instead of from the workload's face indices.
    const ComputedBuffer& tested = outputs.buffers[OutputBuffers::TestZIndices];
    testedFaceIndexBuffer = tested.buffer.get();
    testedFaceIndexView = {};
    testedFaceIndexView.buffer = vondo::RenderBufferReference(tested.buffer.get());
    testedFaceIndexView.format = vondo::RenderFormat::R32_UINT;
}

// The walk over the pair's projections and game calls, within the budget.
void FramebufferRenderer::walkProjections(PairWalk& walk) {
    const FramebufferPair& pair = walk.pair;
    for (uint32_t p = 0;
         (p < pair.projectionCount) && (p < pair.projections.size()) && (walk.processed < walk.params.callBudget);
         p++) {
        const Projection& projection = pair.projections[p];
        // A projection without any scissor area is passed over whole: its calls take no render
        // index and nothing from the budget.
        if (projection.scissorUnion.isNull()) {
            continue;
        }

        const ProjectionPlacement placement = placeProjection(walk, p, projection);
        // The recorded count may differ from the length of the list, so the smaller of the two
        // bounds the loop.
        const uint32_t callCount = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
        for (uint32_t c = 0; (c < callCount) && (walk.processed < walk.params.callBudget); c++) {
            addGameCall(walk, projection, placement, projection.gameCalls[c]);
        }
    }
}

// A full-screen 3D view is stretched to the output; any other view keeps its
// aspect ratio and is placed by its origin.
FramebufferRenderer::ProjectionPlacement FramebufferRenderer::placeProjection(PairWalk& walk, uint32_t projectionIndex,
                                                                              const Projection& projection) {
    const DrawParams& params = walk.params;
    const DrawData& drawData = walk.drawData;
    ProjectionPlacement placement;
    placement.screenScale = {1.0f, 1.0f};
    // Clip space is two units wide, so 1 / width is half an output pixel. Its vertical axis points
    // up, hence the minus sign for half a pixel downwards.
    placement.screenOffset = {1.0f / walk.viewportWidth, -1.0f / walk.viewportHeight};
    placement.aspect = 1.0f / walk.aspectScale;
    placement.viewport = walk.record.viewport;
    const uint32_t ti = projection.transformIndex;
    // Projections without a viewport, and those whose transform index has no viewport entry, keep
    // these defaults and cannot carry the grapple line.
    if (!projection.usesViewport() || (ti >= drawData.rspViewports.size())) {
        return placement;
    }

    const interop::RSPViewport& vp = drawData.rspViewports[ti];
    // Without recorded clip ratios the zeros put all four edges at the viewport's centre. The
    // rectangle then has no size, so the view does not count as full width.
    int16_t clip[4] = {0, 0, 0, 0};
    if (size_t(ti) * 4 + 3 < drawData.viewportClipRatios.size()) {
        std::copy_n(drawData.viewportClipRatios.begin() + size_t(ti) * 4, 4, clip);
    }

    // The centre minus ratio times half extent gives an edge, and the factor 4 makes it 10.2. With
    // centre 160, half extent 160 and ratios 1 and -1 the edges are 0 and 320 pixels, stored as 0
    // and 1280.
    const int32_t x0 = int32_t(std::lround((vp.translate.x - clip[0] * vp.scale.x) * 4.0f));
    const int32_t y0 = int32_t(std::lround((vp.translate.y - clip[1] * vp.scale.y) * 4.0f));
    const int32_t x1 = int32_t(std::lround((vp.translate.x - clip[2] * vp.scale.x) * 4.0f));
    const int32_t y1 = int32_t(std::lround((vp.translate.y - clip[3] * vp.scale.y) * 4.0f));
    // Ordering the edges by minimum and maximum makes the result independent of the signs of the
    // ratios and the viewport scale.
    const FixedRect viewportRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    // Full width is judged by what the scissors let through, so a wide viewport cut down to a
    // narrow window does not count as a full-screen view.
    const FixedRect covered = viewportRect.intersection(projection.scissorUnion);
    const bool fullWidth =
        !viewportRect.isEmpty() && (covered.ulx <= walk.drawRect.ulx) && (covered.lrx >= walk.drawRect.lrx);
    const bool wider = !viewportRect.isEmpty() && (viewportRect.width(true, true) > viewportRect.height(true, true));
    const uint16_t origin = (ti < drawData.viewportOrigins.size()) ? drawData.viewportOrigins[ti] : NoOrigin;
    bool exempt = false;
    // A transform group with a nonzero aspect mode exempts its view from the correction, so that
    // view is stretched whatever its origin or size.
    if (ti < drawData.viewProjTransformGroupIndices.size()) {
        const uint32_t group = drawData.viewProjTransformGroupIndices[ti];
        exempt = (group < drawData.transformGroups.size()) && (drawData.transformGroups[group].aspectMode != 0);
    }

    placement.aspect = 1.0f;
    if (!exempt && !((origin == NoOrigin) && fullWidth && wider)) {
        // Multiplying by the vertical over the horizontal scale undoes the stretch: 4 over 5.333
        // gives 0.75. The scissor aspect set next must express the same factor, or the clipping
        // would no longer follow the geometry.
        placement.screenScale.x = params.resolutionScale.y / params.resolutionScale.x;
        placement.aspect = 1.0f / walk.aspectScale;
        if (origin < NoOrigin) {
            const float w = params.extendedOriginWeight;
            const float c = walk.centringOffset;
            // Origin 512 gives no move, 0 moves the view left by the centring offset and 1024
            // right by it; a weight of 0 brings each back to the centre. With an offset of 213.3
            // and a width of 1706.7, origin 0 at full weight gives -0.25. A view scaled by 0.75
            // then spans -1 to 0.5, flush with the left edge, before the half pixel is added.
            placement.screenOffset.x =
                ((float(origin) * c / 512.0f * w + (1.0f - w) * c) - c) / (walk.viewportWidth / 2.0f) +
                1.0f / walk.viewportWidth;
        }
    }

    // One origin serves both edges, so the viewport moves as a whole. buildRasterDraw later cuts
    // the scissors to this rectangle.
    placement.viewport = convertViewportRect(viewportRect, params.resolutionScale, walk.fbWidth, placement.aspect,
                                             params.extendedOriginWeight, 0.0f, origin, origin);
    // grappleLineDrawn is a member, not part of the walk, so once the line has landed, later
    // framebuffers skip this step until the flag is reset.
    if ((int32_t(projectionIndex) == walk.grappleProjection) && !grappleLineDrawn) {
        placeGrappleLine(walk, projectionIndex, projection, placement);
    }

    return placement;
}

// The grapple line through the projection's anchor transform, view and
// projection; the first framebuffer of the frame where it lands draws it.
void FramebufferRenderer::placeGrappleLine(PairWalk& walk, uint32_t projectionIndex, const Projection& projection,
                                           const ProjectionPlacement& placement) {
    const DrawData& drawData = walk.drawData;
    const uint32_t ti = projection.transformIndex;
    const uint32_t calls = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
    const uint32_t anchor = modernLightingAnchorMatrix(drawData, walk.workload.taskRenderState, projection, calls,
                                                       walk.worldTransforms.size());
    // NoAnchorTransform is the largest 32-bit value, so the range test also rejects a projection
    // without an anchor. The viewport index needs no test here because placeProjection has already
    // checked it.
    if ((anchor >= walk.worldTransforms.size()) || (ti >= drawData.viewTransforms.size()) ||
        (ti >= drawData.projTransforms.size())) {
        return;
    }

    GrappleView view;
    view.world = walk.worldTransforms[anchor];
    view.view = drawData.viewTransforms[ti];
    view.projection = drawData.projTransforms[ti];
    view.viewport = drawData.rspViewports[ti];
    view.resolution = walk.resolution;
    view.screenScale = placement.screenScale;
    view.screenOffset = placement.screenOffset;
    view.viewportWidth = walk.viewportWidth;
    view.viewportHeight = walk.viewportHeight;
    interop::ModernGrappleCB constants;
    // A line that is not visible leaves the record and grappleLineDrawn untouched, so another
    // framebuffer can still take it.
    if (!projectGrappleLine(walk.grappleLine, view, constants)) {
        return;
    }

    // Three quarters of a native pixel, but at least 2 output pixels: scale 2 would give 1.5 and
    // becomes 2, scale 4 gives 3.
    constants.width = std::max(0.75f * walk.params.resolutionScale.y, 2.0f);
    // The depth texture is bound to the grapple set as it is, without a resolve, so its sample
    // count is passed along with the line's constants.
    constants.sampleCount = walk.storage->depthTarget->multisampling.sampleCount;
    walk.record.grappleConstants = constants;
    walk.record.drawGrapple = true;
    grappleLineDrawn = true;
    traceLockedGrapple(walk.grappleLine, constants, walk.viewportWidth, walk.viewportHeight, projectionIndex,
                       projection, drawData);
}

// One game call becomes one instance draw of the scene, with its render
// indices.
void FramebufferRenderer::addGameCall(PairWalk& walk, const Projection& projection,
                                      const ProjectionPlacement& placement, const GameCall& gameCall) {
    const DrawCall& call = gameCall.drawCall;
    // The index is taken before anything is pushed. Each path below must end in exactly one entry
    // in instanceDrawCalls to match the one pushed to renderIndices, which is why calls that draw
    // nothing are still recorded as None.
    const uint32_t renderIndex = uint32_t(instanceDrawCalls.size());
    interop::RenderIndices indices;
    indices.instanceIndex = call.callIndex;
    indices.faceIndicesStart = gameCall.faceIndicesStart;
    indices.rdpTileIndex = call.tileIndex;
    indices.rdpTileCount = call.tileCount;
    indices.highlightColor = gameCall.highlightColor;
    renderIndices.push_back(indices);

    InstanceDrawCall& draw = walk.draw;
    draw.faceIndicesStart = gameCall.faceIndicesStart;
    const FixedRect* previousRect = previousRectangle(walk.drawData, call.callIndex, walk.interpolate);
    // The fill test comes first, so a fill that also carries a vertex-test mode is still a fill
    // and neither opens nor closes a group.
    if (cycleType(call.otherModeH) == 3) {
        buildFill(walk, gameCall, previousRect);
    } else if (call.vertexTestZMode == 1) {
        draw.kind = InstanceDrawCall::Kind::VertexTestZ;
        draw.vertexTestZ = {};
        draw.vertexTestZ.resolutionScale = walk.params.resolutionScale;
        draw.vertexTestZ.vertexIndex = call.vertexTestZIndex;
        // The source starts one triangle past the call's own first index: a start of 300 gives
        // 303. The count begins at zero and is raised by the draws that follow, until a call with
        // mode 2 closes the group or another call with mode 1 opens a new one.
        draw.vertexTestZ.srcIndexStart = gameCall.faceIndicesStart + 3;
        draw.vertexTestZ.dstIndexStart = walk.testedIndexCount;
        draw.vertexTestZ.indexCount = 0;
        walk.openGroup = renderIndex;
    } else if (call.vertexTestZMode == 2) {
        draw.kind = InstanceDrawCall::Kind::None;
        walk.openGroup = -1;
    } else if (projection.type == Projection::Type::None) {
        // A draw without a projection kind records nothing.
        draw.kind = InstanceDrawCall::Kind::None;
    } else {
        buildRasterDraw(walk, projection, placement, gameCall, previousRect);
    }

    // The working record is copied here, so later changes to an earlier draw, such as a group's
    // index count, have to go through instanceDrawCalls and not through walk.draw.
    instanceDrawCalls.push_back(draw);
    walk.scene.instances.push_back(renderIndex);
    walk.processed++;
}

// A fill: its value from the highlight, the colour image's pixel size or
// the depth image, its rectangle kept in aspect unless it spans the pair.
void FramebufferRenderer::buildFill(PairWalk& walk, const GameCall& gameCall, const FixedRect* previousRect) {
    const DrawParams& params = walk.params;
    const DrawCall& call = gameCall.drawCall;
    InstanceDrawCall& draw = walk.draw;
    // A 16-bit image takes one 32-bit word per two pixels: the high half at
    // even columns, the low half at odd ones.
    draw.kind = InstanceDrawCall::Kind::Fill;
    draw.fillColumnsStart = uint32_t(fillColumns.size());
    // The working record may still hold an odd value from an earlier fill; a count of zero marks
    // it as unused. The start is noted before any column is appended, so it points at this fill's
    // first entry.
    draw.fillColumnsCount = 0;
    const uint16_t evenHalf = uint16_t(call.fillColor >> 16);
    const uint16_t oddHalf = uint16_t(call.fillColor);
    bool twoHalves = false;
    // A highlight replaces the fill colour with a single value, so the columns are not split even
    // when the two halves differ.
    if (gameCall.highlightColor != 0) {
        draw.fillValue = ColorConverter::RGBA32::toRGBAF(gameCall.highlightColor);
    } else if (walk.storage->colorTarget != nullptr) {
        if (walk.pair.colorSiz == 3) {
            draw.fillValue = ColorConverter::RGBA32::toRGBAF(call.fillColor);
        } else {
            // Equal halves need one rectangle: 0xF801F801 fills everything with one colour, while
            // 0x0001FFFF needs the odd columns drawn separately.
            draw.fillValue = ColorConverter::RGBA16::toRGBAF(evenHalf);
            draw.fillOddValue = ColorConverter::RGBA16::toRGBAF(oddHalf);
            twoHalves = evenHalf != oddHalf;
        }
    } else {
        // Without a colour target the same word is read as two 16-bit depths, and the converted
        // depth goes into x.
        draw.fillValue = {ColorConverter::D16::toF(evenHalf), 0.0f, 0.0f, 0.0f};
        draw.fillOddValue = {ColorConverter::D16::toF(oddHalf), 0.0f, 0.0f, 0.0f};
        twoHalves = evenHalf != oddHalf;
    }

    // Just the horizontal edges count: a strip across the whole width is stretched even if it is a
    // few lines high. It then takes no shift either, since a shift would uncover one side.
    const bool covers = (call.rect.ulx <= walk.drawRect.ulx) && (call.rect.lrx >= walk.drawRect.lrx);
    const float fillAspect = covers ? 1.0f : 1.0f / walk.aspectScale;
    const int fillShift = covers ? 0 : int(params.horizontalMisalignment);
    vondo::RenderRect rect =
        convertFixedRect(call.rect, params.resolutionScale, walk.fbWidth, fillAspect, params.extendedOriginWeight,
                         fillShift, call.rectLeftOrigin, call.rectRightOrigin);
    // The previous rectangle is converted with the current call's aspect, shift and origins, so
    // the blend shows the movement of the rectangle and not a change of placement.
    if (previousRect != nullptr) {
        const vondo::RenderRect before =
            convertFixedRect(*previousRect, params.resolutionScale, walk.fbWidth, fillAspect,
                             params.extendedOriginWeight, fillShift, call.rectLeftOrigin, call.rectRightOrigin);
        rect = {blendEdge(rect.left, before.left, walk.t), blendEdge(rect.top, before.top, walk.t),
                blendEdge(rect.right, before.right, walk.t), blendEdge(rect.bottom, before.bottom, walk.t)};
    }

    draw.fillRect = rect;
    if (twoHalves) {
        appendOddColumns(call.rect, rect, fillColumns, [&](const FixedRect& column) {
            return convertFixedRect(column, params.resolutionScale, walk.fbWidth, fillAspect,
                                    params.extendedOriginWeight, fillShift, call.rectLeftOrigin, call.rectRightOrigin);
        });
        draw.fillColumnsCount = uint32_t(fillColumns.size()) - draw.fillColumnsStart;
    }
}

// A draw: its pipeline (specialised unless only the uber shader is used),
// its kind by projection type, and its scissor placed as its geometry is.
void FramebufferRenderer::buildRasterDraw(PairWalk& walk, const Projection& projection,
                                          const ProjectionPlacement& placement, const GameCall& gameCall,
                                          const FixedRect* previousRect) {
    const DrawParams& params = walk.params;
    const DrawCall& call = gameCall.drawCall;
    InstanceDrawCall& draw = walk.draw;
    const ShaderDescription& description = gameCall.shaderDesc;
    draw.shaderDescription = description;
    draw.flags = 0;
    draw.ditherFlags = 0;
    draw.pipeline = nullptr;
    // A missing specialised shader, or one without a pipeline, leaves the pointer null, and the
    // uber shader's pipeline is chosen below. Bit 0 stays clear in that case.
    if (!params.ubershadersOnly) {
        const RasterShader* shader = params.rasterShaderCache->getGPUShader(description);
        if ((shader != nullptr) && (shader->pipeline != nullptr)) {
            draw.pipeline = shader->pipeline.get();
            draw.flags |= 1u;
        }
    }

    const uint32_t omL = description.omL;
    const bool copyMode = cycleType(description.omH) == 2;
    if (draw.pipeline == nullptr) {
        // Bit 4 asks for the depth compare, bit 5 for the depth update, and bits 10 and 11 hold
        // the depth mode, whose value 3 is decal. So 0x30 tests and writes, 0xC30 writes without
        // the test, and copy mode does neither.
        const bool depthTest = !copyMode && ((omL & (1u << 4)) != 0) && (((omL >> 10) & 3u) != 3u);
        const bool depthWrite = !copyMode && ((omL & (1u << 5)) != 0);
        draw.pipeline = walk.uber->getPipeline(depthTest, depthWrite, (omL & (1u << 8)) != 0);
    }

    draw.triangleCount = call.triangleCount;
    if (walk.openGroup >= 0) {
        draw.flags |= 2u;
    }

    float scissorAspect = 1.0f;
    int scissorShift = 0;
    draw.screenScale = placement.screenScale;
    draw.screenOffset = placement.screenOffset;
    switch (projection.type) {
    case Projection::Type::Perspective:
    case Projection::Type::Orthographic:
        draw.kind = InstanceDrawCall::Kind::IndexedTriangles;
        // Inside a group the draw starts where its tested indices will be written. The counter is
        // read here before this draw's own indices are added to it further down.
        draw.firstIndex = (walk.openGroup >= 0) ? walk.testedIndexCount : gameCall.faceIndicesStart;
        scissorAspect = placement.aspect;
        break;
    case Projection::Type::Rectangle:
        draw.kind = InstanceDrawCall::Kind::Rectangle;
        draw.firstIndex = gameCall.triangleVertexStart;
        // This replaces the screen scale and offset taken from the projection and returns the
        // aspect and shift that the scissor conversion below needs.
        placeRectangle(walk, gameCall, previousRect, scissorAspect, scissorShift);
        break;
    case Projection::Type::Triangle:
        draw.kind = InstanceDrawCall::Kind::RawTriangles;
        draw.firstIndex = gameCall.triangleVertexStart;
        scissorAspect = 1.0f / walk.aspectScale;
        break;
    default: break;
    }

    draw.scissor =
        convertFixedRect(call.scissorRect, params.resolutionScale, walk.fbWidth, scissorAspect,
                         params.extendedOriginWeight, scissorShift, call.scissorLeftOrigin, call.scissorRightOrigin);
    if (params.modernTextures) {
        draw.flags |= 1u << 5;
        textureTraceDrawCount++;
    }

    if (projection.usesViewport()) {
        const vondo::RenderViewport& v = placement.viewport;
        // The edges are rounded outwards, so pixels the viewport covers in part are kept: a
        // viewport from 10.4 to 100.2 limits the scissor to 10 and 101.
        draw.scissor.left = std::max(draw.scissor.left, int32_t(std::floor(v.x)));
        draw.scissor.top = std::max(draw.scissor.top, int32_t(std::floor(v.y)));
        draw.scissor.right = std::min(draw.scissor.right, int32_t(std::ceil(v.x + v.width)));
        draw.scissor.bottom = std::min(draw.scissor.bottom, int32_t(std::ceil(v.y + v.height)));
        // A pair without a colour target reports the multisampling of its depth target.
        const RenderTarget* sampled =
            (walk.storage->colorTarget != nullptr) ? walk.storage->colorTarget : walk.storage->depthTarget;
        profileGeometryRasterState(call.callIndex, walk.resolution, walk.record.viewport, draw.scissor,
                                   draw.screenScale, draw.screenOffset, description.flags, call.rdpParams.primDepth,
                                   (sampled != nullptr) ? sampled->multisampling : vondo::RenderMultisampling{});
        if (walk.openGroup >= 0) {
            // The group's pass must test as many indices as its draws will read. After an opening
            // call at counter 0, draws of 10 and 20 triangles start at 0 and 30, and the group's
            // count and the counter both reach 90.
            instanceDrawCalls[size_t(walk.openGroup)].vertexTestZ.indexCount += 3 * draw.triangleCount;
            walk.testedIndexCount += 3 * draw.triangleCount;
        }
    }
}

// A rectangle is stretched or kept in aspect by its mode; its screen scale
// and offset put the unit quad on its output rectangle, and its scissor
// takes the same aspect and shift.
void FramebufferRenderer::placeRectangle(PairWalk& walk, const GameCall& gameCall, const FixedRect* previousRect,
                                         float& scissorAspect, int& scissorShift) {
    const DrawParams& params = walk.params;
    const DrawData& drawData = walk.drawData;
    const DrawCall& call = gameCall.drawCall;
    InstanceDrawCall& draw = walk.draw;
    // One tile backed by a framebuffer copy is enough, and tile indices outside the list are
    // ignored. The result matters when the call sets no aspect mode of its own.
    bool samplesFramebuffer = false;
    for (uint32_t k = 0; k < call.tileCount; k++) {
        const size_t tileIndex = size_t(call.tileIndex) + k;
        if ((tileIndex < drawData.callTiles.size()) && drawData.callTiles[tileIndex].tileCopyUsed) {
            samplesFramebuffer = true;
        }
    }

    const uint32_t origins = uint32_t(call.rectLeftOrigin) | (uint32_t(call.rectRightOrigin) << 16);
    const bool covers = (call.rect.ulx <= walk.drawRect.ulx) && (call.rect.lrx >= walk.drawRect.lrx);
    bool stretch = false;
    switch (call.rectAspect) {
    case 1: stretch = true; break;
    case 2: stretch = false; break;
    // By default a rectangle stretches if it shows a framebuffer copy, or if it spans the pair's
    // width and the game attached neither edge. Other rectangles, such as a small icon, keep their
    // shape.
    default: stretch = samplesFramebuffer || ((origins == BothOriginsAbsent) && covers); break;
    }

    const float rectAspect = stretch ? 1.0f : 1.0f / walk.aspectScale;
    const float rectShift = stretch ? 0.0f : params.horizontalMisalignment;
    vondo::RenderViewport out =
        convertViewportRect(call.rect, params.resolutionScale, walk.fbWidth, rectAspect, params.extendedOriginWeight,
                            rectShift, call.rectLeftOrigin, call.rectRightOrigin);
    // Both frames go through the same conversion with the current aspect, shift and origins.
    // Position and size are then blended without rounding.
    if (previousRect != nullptr) {
        const vondo::RenderViewport before =
            convertViewportRect(*previousRect, params.resolutionScale, walk.fbWidth, rectAspect,
                                params.extendedOriginWeight, rectShift, call.rectLeftOrigin, call.rectRightOrigin);
        out.x = blendValue(out.x, before.x, walk.t);
        out.y = blendValue(out.y, before.y, walk.t);
        out.width = blendValue(out.width, before.width, walk.t);
        out.height = blendValue(out.height, before.height, walk.t);
    }

    traceHudDraw(call, out, params);
    const float W = walk.viewportWidth;
    const float H = walk.viewportHeight;
    // The scale is the share of the viewport covered, and the offset is the rectangle's centre in
    // clip units plus half a pixel. In a 1280 by 960 viewport, a 640 by 480 rectangle at the top
    // left gets scale 0.5, 0.5 and centre -0.5, 0.5; the vertical term is reversed because clip
    // space points up.
    draw.screenScale = {out.width / W, out.height / H};
    draw.screenOffset = {(out.x + out.width / 2.0f - W / 2.0f) / (W / 2.0f) + 1.0f / W,
                         (H / 2.0f - (out.y + out.height / 2.0f)) / (H / 2.0f) - 1.0f / H};
    if (params.postBlendDither) {
        const uint32_t omH = gameCall.shaderDesc.omH;
        const uint32_t omL = gameCall.shaderDesc.omL;
        // Bits 6 and 7 select the colour dither, and 2 is noise. Rectangles that test or write
        // depth get no dither passes. The negative bit is set regardless of bit 0, so it has to be
        // read together with it.
        const bool noise = ((omH >> 6) & 3u) == 2u;
        const bool depth = (omL & ((1u << 4) | (1u << 5))) != 0;
        draw.ditherFlags = uint8_t(((noise && !depth) ? 1u : 0u) | (params.postBlendDitherNegative ? 2u : 0u));
    }

    // The scissor must follow the rectangle, or it would cut the drawn image at the wrong place.
    // It works in whole pixels, so the shift loses its fraction here.
    scissorAspect = rectAspect;
    scissorShift = int(rectShift);
}

} // namespace XELU
