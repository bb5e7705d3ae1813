// The debugger's tree of the shown workload: a header per framebuffer pair
// with its facts and framebuffer operations, a header per projection with
// its viewport block, a header per draw call. Hovering a header paints the
// calls below it; a selection opens the tree along one call, closes every
// other branch drawn that frame and scrolls the call to the top.

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "debugger_lines.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

using debugger_lines::bits;
using debugger_lines::labelled;

// The cast to a signed type makes large values readable as negative ones: 0xFFFFFFFF prints as
// "Unknown (-1)".
std::string unknownName(uint32_t value) { return "Unknown (" + std::to_string(int32_t(value)) + ")"; }

// Used when the projection's header is closed and its calls therefore have no headers of their own
// that frame. For an open projection, the call loop in inspectTree sets the colours instead.
void paintProjection(Projection& projection) {
    for (uint32_t l = 0; l < projection.gameCallCount; l++) {
        projection.gameCalls[l].highlightColor = HoverHighlightColor;
    }
}

// The counterpart for a closed pair, whose projections are not visited by inspectTree that frame.
void paintPair(FramebufferPair& pair) {
    for (uint32_t k = 0; k < pair.projectionCount; k++) {
        paintProjection(pair.projections[k]);
    }
}

// Prints one line for each first index of the matrix, in stored order and without transposing.
void matrixRows(const char* title, const interop::float4x4& m) {
    ImGui::Text("%s", title);
    ImGui::Indent();
    for (int r = 0; r < 4; r++) {
        ImGui::Text("%f %f %f %f", m[r][0], m[r][1], m[r][2], m[r][3]);
    }
    ImGui::Unindent();
}

// The index g selects the same entry in several parallel arrays of the draw data: viewports, clip
// ratios, group indices and the three matrix lists. Without a viewport and its clip ratios nothing
// is printed, not even the matrices.
void viewportBlock(const DrawData& drawData, uint32_t g) {
    // Each viewport has four consecutive clip ratios, so its last one must exist too: g = 2 uses
    // entries 8 to 11 and needs at least 12. The arithmetic is done in size_t so that a large g
    // does not wrap into a valid index.
    const bool known = (g < drawData.rspViewports.size()) && ((size_t(g) * 4 + 3) < drawData.viewportClipRatios.size());
    if (!known) {
        return;
    }
    const interop::RSPViewport& viewport = drawData.rspViewports[g];
    const int16_t* clip = &drawData.viewportClipRatios[size_t(g) * 4];
    const interop::float3& s = viewport.scale;
    const interop::float3& t = viewport.translate;
    // Each edge is the translation minus clip ratio times scale, then multiplied by 4 because the
    // rectangle is kept in quarter units. With a translation and scale of 160 and ratios of 1 and
    // -1, x0 is 4 * (160 - 160) = 0 and x1 is 4 * (160 + 160) = 1280.
    const int32_t x0 = int32_t(std::round(4.0f * (t.x - float(clip[0]) * s.x)));
    const int32_t y0 = int32_t(std::round(4.0f * (t.y - float(clip[1]) * s.y)));
    const int32_t x1 = int32_t(std::round(4.0f * (t.x - float(clip[2]) * s.x)));
    const int32_t y1 = int32_t(std::round(4.0f * (t.y - float(clip[3]) * s.y)));
    // A negative scale swaps the two edges, so they are sorted to keep the upper left corner at
    // the smaller coordinates. With a y translation of 120, a scale of -120 and ratios 1 and -1,
    // y0 is 960 and y1 is 0, which become 0 and 960.
    const FixedRect rect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    ImGui::NewLine();
    ImGui::Text("Viewport Scale: %f %f %f", s.x, s.y, s.z);
    ImGui::Text("Viewport Translate: %f %f %f", t.x, t.y, t.z);
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", clip[0], clip[1], clip[2], clip[3]);
    ImGui::Text("Viewport Rect: %d %d %d %d", rect.ulx, rect.uly, rect.lrx, rect.lry);
    ImGui::NewLine();

    ImGui::Text("Matrix group:");
    ImGui::Indent();
    // Two lookups in a row: g gives a group index, and that index gives the group. Each is checked
    // against its own array, and a failed check leaves the heading with no line below it.
    if (g < drawData.viewProjTransformGroupIndices.size()) {
        const uint32_t group = drawData.viewProjTransformGroupIndices[g];
        if (group < drawData.transformGroups.size()) {
            transformGroupLine(drawData.transformGroups[group]);
        }
    }
    ImGui::Unindent();

    // The entries refer to the vectors in the draw data instead of copying them, so the table must
    // not outlive this call.
    const struct {
        const char* title;
        const std::vector<interop::float4x4>& matrices;
    } blocks[] = {{"View (estimate):", drawData.viewTransforms},
                  {"Projection (estimate):", drawData.projTransforms},
                  {"Merged projection (RSP):", drawData.viewProjTransforms}};
    for (const auto& block : blocks) {
        // Each list is checked by itself, because a valid viewport index says nothing about the
        // length of the matrix lists. A list that is too short loses its title as well as its
        // rows.
        if (g < block.matrices.size()) {
            matrixRows(block.title, block.matrices[g]);
        }
        ImGui::NewLine();
    }
    ImGui::NewLine();
}

// The type decides which member of the operation is read, so a new type needs its own case here;
// until then it prints as "Unknown". Each case prints its name first, which operationList relies
// on to place it beside the tree node.
void operationBody(const FramebufferOperation& operation) {
    switch (operation.type) {
    case FramebufferOperation::Type::WriteChanges:
        ImGui::Text("WriteChanges");
        ImGui::Indent();
        ImGui::Text("Address: 0x%08X", operation.writeChanges.address);
        ImGui::Text("Tile ID: %lu", operation.writeChanges.changeId);
        ImGui::Unindent();
        break;
    case FramebufferOperation::Type::TileCopy: {
        const FramebufferOperation::TileCopy& copy = operation.tileCopy;
        ImGui::Text("CreateTileCopy");
        ImGui::Indent();
        // The operation and its tile each carry an address, so both are printed with their origin.
        ImGui::Text("Address (Operation): 0x%08X", copy.address);
        ImGui::Text("Tile ID: %lu", copy.tileCopyId);
        ImGui::Text("Address (Tile): 0x%08X", copy.tile.address);
        ImGui::Text("Left: %u", copy.tile.left);
        ImGui::Text("Top: %u", copy.tile.top);
        ImGui::Text("Right: %u", copy.tile.right);
        ImGui::Text("Bottom: %u", copy.tile.bottom);
        labelled("Pixel Size:", pixelSizeName(copy.tile.siz));
        labelled("Pixel Format:", imageFormatName(copy.tile.fmt));
        ImGui::Unindent();
        break;
    }
    case FramebufferOperation::Type::TileReinterpret: {
        const FramebufferOperation::TileReinterpret& r = operation.tileReinterpret;
        ImGui::Text("ReinterpretTile");
        ImGui::Indent();
        ImGui::Text("Source Tile ID: %lu", r.sourceId);
        labelled("Source Pixel Size:", pixelSizeName(r.srcSiz));
        labelled("Source Pixel Format:", imageFormatName(r.srcFmt));
        ImGui::Text("Destination Tile ID: %lu", r.targetId);
        labelled("Destination Pixel Size:", pixelSizeName(r.dstSiz));
        labelled("Destination Pixel Format:", imageFormatName(r.dstFmt));
        ImGui::Text("UL Scale S: %d", int(r.scaleTexcoordX));
        ImGui::Text("UL Scale T: %d", int(r.scaleTexcoordY));
        ImGui::Text("Texel Shift: %u %u", r.texcoordOffset.x, r.texcoordOffset.y);
        ImGui::Text("Texel Mask: 0x%X 0x%X", r.texcoordMask.x, r.texcoordMask.y);
        ImGui::Text("TLUT Hash: 0x%016lx", r.tlutHash);
        ImGui::Unindent();
        break;
    }
    default: ImGui::Text("Unknown"); break;
    }
}

// The id keeps the start and end lists of one pair apart, together with the entries below them. An
// empty list returns before PushID, so it leaves neither a node nor an unmatched push.
void operationList(int id, const char* suffix, const std::vector<FramebufferOperation>& operations) {
    if (operations.empty()) {
        return;
    }
    ImGui::PushID(id);
    const std::string label = std::string("Framebuffer Operations") + suffix;
    // TreePop belongs only to a node that returned true, so it stays inside the branch, while
    // PopID runs on both paths.
    if (ImGui::TreeNode(label.c_str())) {
        ImGui::Indent();
        for (size_t m = 0; m < operations.size(); m++) {
            ImGui::PushID(int(m));
            const std::string name = "Operation #" + std::to_string(m);
            if (ImGui::TreeNode(name.c_str())) {
                // Puts the first text of operationBody, the name of the operation's type, on the
                // same line as the node. The details that follow go below it.
                ImGui::SameLine();
                operationBody(operations[m]);
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    ImGui::PopID();
}

} // namespace

// Values without a case fall through to unknownName, so a 7 prints as "Unknown (7)" and an odd
// value from the workload stays visible.
std::string imageFormatName(uint32_t format) {
    switch (format) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return unknownName(format);
    }
}

std::string pixelSizeName(uint32_t size) {
    switch (size) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return unknownName(size);
    }
}

// The value is a pair of flags: bit 0 mirrors and bit 1 clamps. That is why 3 names both and 0,
// with neither set, is the wrap mode.
std::string clampMirrorName(uint32_t clampMirror) {
    switch (clampMirror) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return unknownName(clampMirror);
    }
}

// Walks pairs, projections and calls, submitting the children of open headers only. Two things
// pass down the levels: the selection, which forces headers open or closed while
// selectionRequested is set, and the hover state, which ends up as highlight colours in the
// workload's calls.
void DebuggerInspector::inspectTree(Workload& workload, CallContext& context) {
    const DrawData& drawData = workload.drawData;
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t j = 0; j < pairCount; j++) {
        FramebufferPair& pair = workload.fbPairs[j];
        // Includes selectionRequested, and the two levels below build on this flag. An old
        // selectedCall therefore has no effect once no selection is requested.
        const bool pairSelected = selectionRequested && (j == selectedCall.framebufferPairIndex);
        ImGui::PushID(int(j));
        if (selectionRequested) {
            // Applies to the next header submitted, so it has to come directly before it. It is
            // given false as well as true, which is what closes the branches outside the
            // selection.
            ImGui::SetNextItemOpen(pairSelected);
        }
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairName(workload, j).c_str());
        // Saved at once because the pair's contents become the last item as soon as they are
        // submitted, while the value is still needed for the projections further down.
        const bool pairHovered = ImGui::IsItemHovered();
        if (pairOpen) {
            ImGui::Indent();
            ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
            ImGui::Text("Display List Counter: %lu", pair.displayListCounter);
            labelled("Flush Reason:", FramebufferPair::flushReasonText(pair.flushReason));
            ImGui::NewLine();
            ImGui::Text("Color:");
            ImGui::Indent();
            ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
            labelled("Color format:", imageFormatName(pair.colorFmt));
            labelled("Pixel size:", pixelSizeName(pair.colorSiz));
            ImGui::Text("Width: %u", pair.colorWidth);
            ImGui::Unindent();
            ImGui::Text("Depth:");
            ImGui::Indent();
            ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
            ImGui::Text("Read: %d", int(pair.depthRead));
            ImGui::Text("Write: %d", int(pair.depthWrite));
            ImGui::Unindent();
            const FixedRect& color = pair.drawColorArea;
            const FixedRect& depth = pair.drawDepthArea;
            ImGui::Text("Draw Color Area: %d %d %d %d", color.ulx, color.uly, color.lrx, color.lry);
            ImGui::Text("Draw Depth Area: %d %d %d %d", depth.ulx, depth.uly, depth.lrx, depth.lry);
            ImGui::Unindent();
            ImGui::NewLine();
            operationList(0, "(Start)", pair.framebufferOperations);
            operationList(1, "(End)", pair.postFramebufferOperations);

            ImGui::Indent();
            for (uint32_t k = 0; k < pair.projectionCount; k++) {
                Projection& projection = pair.projections[k];
                const bool projectionSelected = pairSelected && (k == selectedCall.projectionIndex);
                ImGui::PushID(int(k));
                if (selectionRequested) {
                    ImGui::SetNextItemOpen(projectionSelected);
                }
                const bool projectionOpen = ImGui::CollapsingHeader(projectionName(workload, j, k).c_str());
                // A hovered pair counts as hovering each of its projections, and a hovered
                // projection in turn counts for each of its calls. This is how the highlight
                // reaches calls in open branches.
                const bool projectionHovered = pairHovered || ImGui::IsItemHovered();
                if (projectionOpen) {
                    ImGui::Indent();
                    const FixedRect& scissor = projection.scissorUnion;
                    ImGui::Text("Scissor: %d %d %d %d", scissor.ulx, scissor.uly, scissor.lrx, scissor.lry);
                    ImGui::NewLine();
                    // For a projection that uses a viewport, transformIndex is the common index
                    // into the viewport and matrix arrays.
                    if (projection.usesViewport()) {
                        viewportBlock(drawData, projection.transformIndex);
                    }
                    for (uint32_t l = 0; l < projection.gameCallCount; l++) {
                        const bool callSelected = projectionSelected && (l == selectedCall.callIndex);
                        // Call numbers restart at 0 in each projection, so "Call #0" occurs many
                        // times. The nested pair, projection and call indices give each header its
                        // own identity and its own open state.
                        ImGui::PushID(int(l));
                        if (selectionRequested) {
                            ImGui::SetNextItemOpen(callSelected);
                            if (callSelected) {
                                // The argument is the relative position in the window: 0 asks for
                                // the top edge, where 0.5 would centre it.
                                ImGui::SetScrollHereY(0.0f);
                            }
                        }
                        const std::string callName = "Call #" + std::to_string(l);
                        const bool callOpen = ImGui::CollapsingHeader(callName.c_str());
                        // The colour is set before inspectCall receives the call, so it already
                        // sees the highlight of this frame.
                        if (projectionHovered || ImGui::IsItemHovered()) {
                            projection.gameCalls[l].highlightColor = HoverHighlightColor;
                        }
                        if (callOpen) {
                            inspectCall(workload, pair, projection, projection.gameCalls[l], context);
                        }
                        ImGui::PopID();
                    }
                    ImGui::Unindent();
                } else if (projectionHovered) {
                    paintProjection(projection);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        } else if (pairHovered) {
            paintPair(pair);
        }
        ImGui::PopID();
    }
}

} // namespace XELU
