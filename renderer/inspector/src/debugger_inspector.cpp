// The draw-call debugger's tab: its frame-wide controls, the colouring and
// counting of the shown workload's draw calls, the free camera's start, and
// the right-click pick with its call popup.

#include "xelu/inspector/debugger_inspector.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <SDL2/SDL_scancode.h>
#include <imgui.h>

#include "xelu/common/math.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

// Draws the debugger's controls over one workload and turns clicks on the picture into a selected
// draw call. The inspect method reads the view settings from the widgets, then has every game call
// recoloured and counted before it draws the sections and the tree. A right click gathers the
// calls under the point into a popup list, and checkPopup draws that list, marks the hovered entry
// and stores the chosen one. The hovered call is shared state: checkPopup writes its highlight
// into the workload, and the recolouring skips that call so that the mark survives. A choice
// raises a request flag that stays up until the end of the next inspect.
const uint32_t HoverHighlightColor = ColorConverter::RGBA32::toRGBA({1.0f, 0.0f, 1.0f, 0.5f});
const uint32_t NativeSamplerAllColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.75f, 0.25f, 0.5f});
const uint32_t NativeSamplerAnyColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.75f, 0.5f});
const uint32_t NativeSamplerNoneColor = ColorConverter::RGBA32::toRGBA({0.75f, 0.25f, 0.25f, 0.5f});
const uint32_t NativeSamplerIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});
const uint32_t MatrixGroupIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});
// Starting shades to which transformGroupColor adds a varying amount: automatic groups grow from
// blue, groups with an id of their own from red. The alpha stays at 0.5.
const interop::float4 MatrixGroupAutoColorBase = {0.0f, 0.0f, 0.25f, 0.5f};
const interop::float4 MatrixGroupAssignedColorBase = {0.25f, 0.0f, 0.0f, 0.5f};

namespace {

// ImGui finds a popup by this name together with the current ID stack, so rightClick and
// checkPopup must run in the same window and ID scope. The leading ## keeps the name from being
// displayed.
constexpr const char* PopupName = "##popupCallindices";

// The fixed-point (10.2) coordinate of a pixel position, halves away from
// zero.
int32_t toFixed(float value) { return int32_t(std::round(value * 4.0f)); }

// The colour of a call by the transform group of its first world matrix;
// none for a call whose index lies outside the workload's table.
uint32_t transformGroupColor(const DrawData& drawData, const DrawCall& call) {
    const uint32_t worldIndex = call.minWorldIndex;
    if (worldIndex >= drawData.worldTransformGroupIndices.size()) {
        // Zero is also what colorDrawCalls writes for a call without a highlight, so an index
        // outside the table simply leaves the call unmarked.
        return 0;
    }
    const uint32_t groupIndex = drawData.worldTransformGroupIndices[worldIndex];
    if (groupIndex >= drawData.transformGroups.size()) {
        return 0;
    }
    const uint32_t id = drawData.transformGroups[groupIndex].id;
    if (id == TransformGroup::NoId) {
        return MatrixGroupIgnoredColor;
    }
    interop::float4 color;
    if (id == TransformGroup::AutomaticId) {
        // Automatic groups all carry the same id, so the world index is the seed instead;
        // otherwise they would all share one shade.
        uint32_t seed = worldIndex;
        const float r1 = pseudoRandom(seed);
        const float r2 = pseudoRandom(seed);
        const interop::float4& base = MatrixGroupAutoColorBase;
        // With r1 and r2 both 0.5 this gives {0, 0.125, 0.625, 0.5}: blue leads, green varies a
        // little and red stays at zero.
        color = {base.x, base.y + 0.25f * r2, base.z + 0.75f * r1, base.w};
    } else {
        // Seeding with the id gives calls of the same group the same shade, whatever their world
        // index.
        uint32_t seed = id;
        const float r1 = pseudoRandom(seed);
        const float r2 = pseudoRandom(seed);
        const interop::float4& base = MatrixGroupAssignedColorBase;
        // The mirror of the automatic case: with r1 and r2 both 0.5 the result is {0.625, 0.125,
        // 0, 0.5}, so red leads.
        color = {base.x + 0.75f * r2, base.y + 0.25f * r1, base.z, base.w};
    }
    return ColorConverter::RGBA32::toRGBA(color);
}

// Picks the colour by how many of the call's tiles have a native sampler. Of three tiles, three
// give the "all" colour, one or two the "any" colour and zero the "none" colour.
uint32_t nativeSamplerColor(const DrawData& drawData, const DrawCall& call) {
    // Has to come first: without tiles the count below would be 0 of 0 and match the "all" case.
    if (call.tileCount == 0) {
        return NativeSamplerIgnoredColor;
    }
    uint32_t native = 0;
    for (uint32_t t = 0; t < call.tileCount; t++) {
        const uint32_t index = call.tileIndex + t;
        // A tile index past the end of the table counts as not native, so such a call cannot reach
        // the "all" colour.
        if ((index < drawData.rdpTiles.size()) && (drawData.rdpTiles[index].nativeSampler != 0)) {
            native++;
        }
    }
    if (native == call.tileCount) {
        return NativeSamplerAllColor;
    }
    return (native > 0) ? NativeSamplerAnyColor : NativeSamplerNoneColor;
}

// One call found under the clicked point. Smaller depths are listed first, and triangles and
// rectangles share the same 0 to 1 scale so that they can be sorted together.
struct Candidate {
    DebuggerInspector::CallIndices call;
    float depth = 0.0f;
};

// The depth of the call's first triangle that covers the point, if one does
// with a depth inside 0 to 1.
bool triangleHit(const Workload& workload, const Projection& projection, const GameCall& call, interop::float2 point,
                 float& depth) {
    const DrawData& drawData = workload.drawData;
    const bool viewport = projection.usesViewport();
    for (uint32_t t = 0; t < call.drawCall.triangleCount; t++) {
        interop::float3 corners[3];
        bool valid = true;
        for (uint32_t v = 0; v < 3; v++) {
            if (viewport) {
                // Corners are reached through the face indices: with a start of 30, corner 1 of
                // triangle 2 is entry 37, which names the vertex whose screen position is read.
                // Widening to size_t first keeps the sum from wrapping at 32 bits on a 64-bit
                // build.
                const size_t face = size_t(call.faceIndicesStart) + 3 * t + v;
                if ((face >= drawData.faceIndices.size()) ||
                    (drawData.faceIndices[face] >= drawData.vertexScreenPositions.size())) {
                    valid = false;
                    break;
                }
                const interop::float4& p = drawData.vertexScreenPositions[drawData.faceIndices[face]];
                corners[v] = {p.x, p.y, p.z};
            } else {
                // Without a viewport the positions are stored unindexed, four floats a vertex.
                // With a start of 6, corner 2 of triangle 1 is vertex 11, which occupies floats 44
                // to 47, so the array must hold at least 48.
                const size_t vertex = size_t(call.triangleVertexStart) + 3 * t + v;
                if ((vertex * 4 + 3) >= drawData.triPositions.size()) {
                    valid = false;
                    break;
                }
                const float* p = &drawData.triPositions[vertex * 4];
                // The fourth float is the divisor that brings the stored position into the same
                // space as the clicked point.
                corners[v] = {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
            }
        }
        if (!valid) {
            // One corner that cannot be read ends the search for the whole call, not just for this
            // triangle.
            return false;
        }
        const interop::float2 uv = barycentricCoordinates(point, {corners[0].x, corners[0].y},
                                                          {corners[1].x, corners[1].y}, {corners[2].x, corners[2].y});
        // The point is inside when both weights are at least zero and their sum is at most one;
        // points on an edge count as inside.
        if ((uv.x >= 0.0f) && (uv.y >= 0.0f) && ((uv.x + uv.y) <= 1.0f)) {
            // uv.x weighs corner 1 and uv.y corner 2. Corner depths of 0.2, 0.4 and 0.6 with
            // weights 0.5 and 0.25 give 0.2 + 0.1 + 0.1 = 0.4.
            const float z = corners[0].z + (corners[1].z - corners[0].z) * uv.x + (corners[2].z - corners[0].z) * uv.y;
            if ((z >= 0.0f) && (z <= 1.0f)) {
                depth = z;
                return true;
            }
        }
    }
    return false;
}

// Tells whether the three indices still name a call in this workload. The popup keeps its indices
// between frames, so they may have been taken from a workload with more pairs, projections or
// calls. Each level is checked before the next is indexed, against both the count in use and the
// real size of the vector.
bool validCall(const Workload& workload, const DebuggerInspector::CallIndices& call) {
    if (call.framebufferPairIndex >= std::min<size_t>(workload.fbPairCount, workload.fbPairs.size())) {
        return false;
    }
    const FramebufferPair& pair = workload.fbPairs[call.framebufferPairIndex];
    if (call.projectionIndex >= std::min<size_t>(pair.projectionCount, pair.projections.size())) {
        return false;
    }
    const Projection& projection = pair.projections[call.projectionIndex];
    return call.callIndex < std::min<size_t>(projection.gameCallCount, projection.gameCalls.size());
}

} // namespace

// Orders calls by pair, then projection, then call, so {0, 2, 5} comes before {1, 0, 0}. The
// std::set in rightClick depends on this being a strict ordering over all three fields.
bool operator<(const DebuggerInspector::CallIndices& a, const DebuggerInspector::CallIndices& b) {
    if (a.framebufferPairIndex != b.framebufferPairIndex) {
        return a.framebufferPairIndex < b.framebufferPairIndex;
    }
    if (a.projectionIndex != b.projectionIndex) {
        return a.projectionIndex < b.projectionIndex;
    }
    return a.callIndex < b.callIndex;
}

// Adds up the counts held by the pairs, without visiting their projections. It sets the range of
// the draw call slider and the depth scale for rectangles in rightClick.
uint32_t totalGameCalls(const Workload& workload) {
    uint32_t total = 0;
    const uint32_t pairs = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t j = 0; j < pairs; j++) {
        total += workload.fbPairs[j].gameCallCount;
    }
    return total;
}

// Does the counting and the colouring in a single pass. It rewrites the highlight of every call
// except the hovered one, so a colour set elsewhere lasts only until the next pass.
DebuggerInspector::FrameStatistics DebuggerInspector::colorDrawCalls(Workload& workload) {
    FrameStatistics statistics;
    const DrawData& drawData = workload.drawData;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    statistics.framebufferPairs = pairCount;
    for (uint32_t j = 0; j < pairCount; j++) {
        FramebufferPair& pair = workload.fbPairs[j];
        // A view index of -1 matches no pair, and the address then keeps its previous value.
        if (int32_t(j) == viewFramebuffer) {
            viewFramebufferAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair always counts as one synchronization, and once only even if it also asks
        // for one. Three pairs of which just the first asks for it give 2.
        if ((j + 1 == pairCount) || pair.syncRequired) {
            statistics.rdramSynchronizations++;
        }
        for (uint32_t k = 0; k < pair.projectionCount; k++) {
            Projection& projection = pair.projections[k];
            statistics.drawCalls += projection.gameCallCount;
            for (uint32_t l = 0; l < projection.gameCallCount; l++) {
                GameCall& call = projection.gameCalls[l];
                statistics.triangles += call.drawCall.triangleCount;
                // Keeps the colour that highlightDrawCall wrote for the hovered popup entry. The
                // check stands after the counting, so the hovered call is still part of the
                // statistics.
                if (CallIndices{j, k, l} == popupHoverCall) {
                    continue;
                }
                // Native samplers take precedence when both views are ticked. Transform groups
                // colour only projections that use the viewport; other calls are reset to zero.
                if (viewNativeSamplers) {
                    call.highlightColor = nativeSamplerColor(drawData, call.drawCall);
                } else if (viewTransformGroups && projection.usesViewport()) {
                    call.highlightColor = transformGroupColor(drawData, call.drawCall);
                } else {
                    call.highlightColor = 0;
                }
            }
        }
    }
    return statistics;
}

// Starts the free camera from the matrices the given projection was drawn with, so that the view
// does not jump. Both indices are used unchecked and must be valid in this workload.
void DebuggerInspector::enableFreeCamera(const Workload& workload, uint32_t framebufferPairIndex,
                                         uint32_t projectionIndex) {
    const DrawData& drawData = workload.drawData;
    const uint32_t group = workload.fbPairs[framebufferPairIndex].projections[projectionIndex].transformIndex;
    camera.enabled = true;
    // The camera is already switched on here, so a group without matrices leaves it running with
    // those it had before.
    if ((group >= drawData.viewTransforms.size()) || (group >= drawData.projTransforms.size())) {
        return;
    }
    const interop::float4x4& view = drawData.viewTransforms[group];
    const interop::float4x4& projection = drawData.projTransforms[group];
    const interop::float4x4 inverseView = interop::inverse(view);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            camera.viewMatrix[r][c] = view[r][c];
            camera.invViewMatrix[r][c] = inverseView[r][c];
            camera.projMatrix[r][c] = projection[r][c];
        }
    }
    // The planes and the field of view are derived from the same projection matrix, which keeps
    // them consistent with the matrices just copied.
    camera.nearPlane = nearPlaneFromProj(projection);
    camera.farPlane = farPlaneFromProj(projection);
    camera.fovRadians = fovFromProj(projection);
}

// Indexes the workload unchecked; checkPopup passes only calls that validCall has accepted.
void DebuggerInspector::highlightDrawCall(Workload& workload, CallIndices call) {
    workload.fbPairs[call.framebufferPairIndex]
        .projections[call.projectionIndex]
        .gameCalls[call.callIndex]
        .highlightColor = HoverHighlightColor;
}

std::string DebuggerInspector::framebufferPairName(const Workload&, uint32_t framebufferPairIndex) {
    return "Framebuffers #" + std::to_string(framebufferPairIndex);
}

// The number is the position among all projections of the pair, not among those of the same type.
// The indices must be valid.
std::string DebuggerInspector::projectionName(const Workload& workload, uint32_t framebufferPairIndex,
                                              uint32_t projectionIndex) {
    const Projection& projection = workload.fbPairs[framebufferPairIndex].projections[projectionIndex];
    return std::string(Projection::typeName(projection.type)) + " #" + std::to_string(projectionIndex);
}

// Collects every call under the point, nearest first, and opens the popup on them. When nothing is
// hit it returns early and leaves the previous list as it was.
void DebuggerInspector::rightClick(const Workload& workload, interop::float2 position) {
    // Rectangles are tested in quarter pixels: an x of 10.3 becomes 41.2 and rounds to 41.
    // Triangles are tested against the unrounded position.
    const int32_t rx = toFixed(position.x);
    const int32_t ry = toFixed(position.y);
    const float total = float(totalGameCalls(workload));
    std::vector<Candidate> candidates;
    uint32_t n = 0;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t p = 0; p < pairCount; p++) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t q = 0; q < pair.projectionCount; q++) {
            const Projection& projection = pair.projections[q];
            if (projection.type != Projection::Type::Rectangle) {
                for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                    float depth = 0.0f;
                    if (triangleHit(workload, projection, projection.gameCalls[c], position, depth)) {
                        candidates.push_back({{p, q, c}, depth});
                    }
                }
                // Triangles bring their own depth, but their calls must still advance the running
                // count, since the depth of later rectangles derives from it.
                n += projection.gameCallCount;
            } else {
                for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                    if (projection.gameCalls[c].drawCall.rect.contains(rx, ry)) {
                        // A rectangle has no depth of its own here, so its place in the frame
                        // stands in for one. With 8 calls in total, a rectangle preceded by 2 gets
                        // 0.75 and one preceded by 6 gets 0.25, which lists the later one first.
                        candidates.push_back({{p, q, c}, 1.0f - float(n) / total});
                    }
                    n++;
                }
            }
        }
    }
    if (candidates.empty()) {
        return;
    }

    popupCalls.clear();
    // The stable sort keeps calls of equal depth in the order they were submitted.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.depth < b.depth; });
    std::set<CallIndices> listed;
    for (const Candidate& candidate : candidates) {
        if (listed.insert(candidate.call).second) {
            popupCalls.push_back(candidate.call);
        }
    }
    ImGui::OpenPopup(PopupName);
}

// Draws the open popup and returns whether a selection is waiting for inspect, which may also be
// one made in an earlier call.
bool DebuggerInspector::checkPopup(Workload& workload) {
    // Reset on each run, so a call does not count as hovered after the pointer has left its entry.
    popupHoverCall = {};
    if (ImGui::BeginPopup(PopupName)) {
        for (const CallIndices& entry : popupCalls) {
            if (!validCall(workload, entry)) {
                continue;
            }
            // ImGui uses the label as the entry's ID as well. It contains all three indices, so no
            // two entries clash.
            const std::string label = framebufferPairName(workload, entry.framebufferPairIndex) + " - " +
                                      projectionName(workload, entry.framebufferPairIndex, entry.projectionIndex) +
                                      " - Call #" + std::to_string(entry.callIndex);
            const bool chosen = ImGui::Selectable(label.c_str(), false);
            if (ImGui::IsItemHovered()) {
                highlightDrawCall(workload, entry);
                popupHoverCall = entry;
            }
            if (chosen) {
                selectedCall = entry;
                // A load operation or tile chosen under another call must not carry over to the
                // new one.
                selectedLoadOperation = NoSelection;
                selectedTile = NoSelection;
                selectionRequested = true;
                ImGui::CloseCurrentPopup();
                // Leaves only the loop, so that EndPopup still runs; ImGui requires it whenever
                // BeginPopup returned true.
                break;
            }
        }
        ImGui::EndPopup();
    } else {
        popupCalls.clear();
    }
    return selectionRequested;
}

// Draws the whole tab for one frame. The context hands pointers to the caller's objects down to
// the sections and the tree, and is valid only during this call. The texture cache may be null,
// which inspectReplacement tests for.
void DebuggerInspector::inspect(RenderWorker*, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                                TextureCache* textureCache, DrawCallKey& newKey, bool& newKeyRequested, SDL_Window*) {
    newKeyRequested = false;
    CallContext context;
    context.framebufferManager = &framebufferManager;
    context.textureCache = textureCache;
    context.newKey = &newKey;
    context.newKeyRequested = &newKeyRequested;
    ImGui::BeginChild("##debugger", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None);
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(SDL_SCANCODE_F4, true)) {
        paused = !paused;
    }

    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    const int32_t lastPair = int32_t(pairCount) - 1;
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, lastPair, "%d");
    // The workload may have fewer pairs than the one shown before, so the stored index is pulled
    // back. With no pairs the limit is -1, which also greys out the depth checkbox.
    viewFramebuffer = std::min(viewFramebuffer, lastPair);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();

    const int32_t calls = int32_t(totalGameCalls(workload));
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, calls, "%d");
    // Likewise pulls the stored value back: 40 becomes 25 when this workload has only 25 calls.
    viewDrawCall = std::min(viewDrawCall, calls);
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);

    ImGui::NewLine();
    // Runs after the widgets above so that a changed view setting or framebuffer index takes
    // effect in this same frame.
    const FrameStatistics statistics = colorDrawCalls(workload);
    ImGui::Text("Frame stats");
    ImGui::Text("Draw calls: %u", statistics.drawCalls);
    ImGui::Text("Triangles: %u", statistics.triangles);
    ImGui::Text("Framebuffer Pairs: %u", statistics.framebufferPairs);
    ImGui::Text("RDRAM Synchronizations: %u", statistics.rdramSynchronizations);
    ImGui::NewLine();

    // The checkbox returns true only in the frame it is toggled, so the matrices are taken once on
    // enabling and do not overwrite later camera movement.
    if (ImGui::Checkbox("Free Camera Enabled", &camera.enabled) && camera.enabled) {
        // The last pair with a perspective projection decides; without one
        // the camera keeps its matrices.
        for (uint32_t j = 0; j < pairCount; j++) {
            const FramebufferPair& pair = workload.fbPairs[j];
            for (uint32_t k = 0; k < pair.projectionCount; k++) {
                if (pair.projections[k].type == Projection::Type::Perspective) {
                    enableFreeCamera(workload, j, k);
                    // Leaves only the inner loop: each pair offers its first perspective
                    // projection, and a later pair overwrites an earlier one. If pairs 0 and 2
                    // both have one, the camera ends up with that of pair 2.
                    break;
                }
            }
        }
    }

    inspectSections(vi, workload, context);
    ImGui::NewLine();
    inspectTree(workload, context);
    // EndChild must be called whatever BeginChild returned, so no path may leave the method before
    // it.
    ImGui::EndChild();
    // Lowered last, so that a choice made in the popup is still visible to the sections and the
    // tree drawn above, and for one inspect only.
    selectionRequested = false;
}

} // namespace XELU
