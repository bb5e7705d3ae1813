// The body of an open "Call #" header of the debugger's tree: the button
// that turns the call into a draw-call preset, the attributes that changed,
// the rectangle, the vertex or triangle contents, the model matrices, the
// load operations and texture tiles (with TMEM dumps and the replacement
// editor), then the colour combiner, the other-mode words with the blender
// analysis, the geometry mode, the colours and scissor and the two shader
// dumps.

#include <cstdio>
#include <fstream>

#include <imgui.h>

#include "xelu/debugger/file_dialog.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "debugger_lines.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/presets/draw_call_key.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/raster_shader.hpp"
#include "xelu/textures/texture.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

using debugger_lines::bits;
using debugger_lines::labelled;

// The tile descriptor's lines, shared by load operations and tiles.
void tileBlock(const LoadTile& tile) {
    labelled("Addressing S", clampMirrorName(tile.cms));
    labelled("Addressing T", clampMirrorName(tile.cmt));
    ImGui::Text("Mask S %u", tile.masks);
    ImGui::Text("Mask T %u", tile.maskt);
    ImGui::Text("Shift S %u", tile.shifts);
    ImGui::Text("Shift T %u", tile.shiftt);
    // Tile corners are held in quarter texels: a raw 130 prints as 32.50.
    ImGui::Text("Upper left S %u (%0.2f)", tile.uls, tile.uls / 4.0f);
    ImGui::Text("Upper left T %u (%0.2f)", tile.ult, tile.ult / 4.0f);
    ImGui::Text("Lower right S %u (%0.2f)", tile.lrs, tile.lrs / 4.0f);
    ImGui::Text("Lower right T %u (%0.2f)", tile.lrt, tile.lrt / 4.0f);
    labelled("Color format:", imageFormatName(tile.fmt));
    labelled("Pixel size:", pixelSizeName(tile.siz));
    ImGui::Text("Line %u", tile.line);
    ImGui::Text("TMEM %u", tile.tmem);
    ImGui::Text("Palette %u", tile.palette);
}

void transformGroupOf(const DrawData& drawData, uint32_t worldIndex) {
    // Two lookups, from the matrix to its group's index and from there to the group. If either
    // index is out of range, nothing is printed.
    if (worldIndex >= drawData.worldTransformGroupIndices.size()) {
        return;
    }
    const uint32_t group = drawData.worldTransformGroupIndices[worldIndex];
    if (group < drawData.transformGroups.size()) {
        transformGroupLine(drawData.transformGroups[group]);
    }
}

void worldMatrixRows(const DrawData& drawData, uint32_t worldIndex) {
    if (worldIndex >= drawData.worldTransforms.size()) {
        return;
    }
    const interop::float4x4& m = drawData.worldTransforms[worldIndex];
    for (int r = 0; r < 4; r++) {
        ImGui::Text("%f %f %f %f", m[r][0], m[r][1], m[r][2], m[r][3]);
    }
}

template <typename T>
T at(const std::vector<T>& values, size_t index) {
    // An index past the end gives a zero value. This lets the per-vertex arrays differ in length:
    // a missing entry shows as 0 while the rest of the line still prints.
    return (index < values.size()) ? values[index] : T();
}

void modelMatrix(const DrawData& drawData, const char* which, uint32_t index, bool groupLabel) {
    // An index out of range prints both addresses as zero, and the group and matrix lines below
    // are then missing.
    ImGui::Text("%s matrix segmented address: 0x%08X", which, at(drawData.worldTransformSegmentedAddresses, index));
    ImGui::Text("%s matrix physical address: 0x%08X", which, at(drawData.worldTransformPhysicalAddresses, index));
    // Only the heading depends on groupLabel; the group's own line is printed either way.
    if (groupLabel) {
        ImGui::Text("%s matrix group:", which);
    }
    ImGui::Indent();
    transformGroupOf(drawData, index);
    ImGui::Unindent();
    ImGui::Text("%s matrix:", which);
    ImGui::Indent();
    worldMatrixRows(drawData, index);
    ImGui::Unindent();
}

void vertexContents(const Workload& workload, const GameCall& call) {
    const DrawData& d = workload.drawData;
    // Three indices per triangle: a start of 30 with 4 triangles covers entries 30 to 41.
    const uint32_t end = call.faceIndicesStart + 3 * call.drawCall.triangleCount;
    for (uint32_t f = call.faceIndicesStart; (f < end) && (f < d.faceIndices.size()); f++) {
        const uint32_t v = d.faceIndices[f];
        // The tests look at the last component of each vertex, with strides of 3, 2 and 4, and
        // widen to size_t so that the products cannot wrap. A bad vertex is skipped rather than
        // ending the loop, because the next face index may point anywhere, including back into
        // range.
        if ((size_t(v) * 3 + 2 >= d.vertexPositions.size()) || (size_t(v) * 2 + 1 >= d.vertexTexcoords.size()) ||
            (size_t(v) * 4 + 3 >= d.vertexNormalColors.size())) {
            continue;
        }
        const float* p = &d.vertexPositions[size_t(v) * 3];
        const float* t = &d.vertexTexcoords[size_t(v) * 2];
        const uint8_t* n = &d.vertexNormalColors[size_t(v) * 4];
        // The arrays read through at() need not be filled for this vertex; the three tested above
        // must be, since they are read through raw pointers.
        const interop::float4 tf = at(d.vertexTransformedPositions, v);
        const interop::float4 scr = at(d.vertexScreenPositions, v);
        ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u "
                    "FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                    f, v, p[0], p[1], p[2], t[0], t[1], n[0], n[1], n[2], n[3], at(d.vertexViewProjIndices, v),
                    at(d.vertexWorldIndices, v), at(d.vertexFogIndices, v), at(d.vertexLightIndices, v),
                    at(d.vertexLightCounts, v), at(d.vertexLookAtIndices, v), tf.x, tf.y, tf.z, tf.w, scr.x, scr.y,
                    scr.z);
    }
}

void triangleContents(const Workload& workload, const GameCall& call) {
    const DrawData& d = workload.drawData;
    const uint32_t end = call.triangleVertexStart + 3 * call.drawCall.triangleCount;
    for (uint32_t t = call.triangleVertexStart; t < end; t++) {
        // These triangles have no index list: t addresses the vertex arrays directly, with strides
        // of 4, 2 and 4. As t only rises, the first one out of range means that the rest are too,
        // so the loop stops instead of skipping.
        if ((size_t(t) * 4 + 3 >= d.triPositions.size()) || (size_t(t) * 2 + 1 >= d.triTexcoords.size()) ||
            (size_t(t) * 4 + 3 >= d.triColors.size())) {
            break;
        }
        const float* p = &d.triPositions[size_t(t) * 4];
        const float* tc = &d.triTexcoords[size_t(t) * 2];
        const float* c = &d.triColors[size_t(t) * 4];
        ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", t, p[0], p[1], p[2],
                    p[3], tc[0], tc[1], c[0], c[1], c[2], c[3]);
    }
}

// Writes the bytes to a file chosen with the save dialog; a cancel or a
// file that cannot be opened writes nothing.
void saveAs(const std::vector<FileFilter>& filters, const char* bytes, size_t size, std::ios::openmode mode) {
    const std::filesystem::path path = FileDialog::getSaveFilename(filters);
    if (path.empty()) {
        return;
    }
    // An existing file is replaced. The caller's mode decides between binary, which keeps the
    // bytes as they are, and no flag, which leaves line ends to the platform's text translation.
    std::ofstream file(path, mode | std::ios::out | std::ios::trunc);
    if (file) {
        file.write(bytes, std::streamsize(size));
    }
}

const char* blenderColorName(uint32_t value) {
    static constexpr const char* Names[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    // The mask keeps the index inside the four names whatever the caller passes; the two tables
    // below do the same.
    return Names[value & 3];
}

const char* blenderAName(uint32_t value) {
    static constexpr const char* Names[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    return Names[value & 3];
}

const char* blenderBName(uint32_t value) {
    static constexpr const char* Names[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    return Names[value & 3];
}

// The selectors of one blender cycle, for the formula P * A + M * B: p and m choose the colours, a
// and b their weights. blenderColorName names both p and m, but a and b have separate tables,
// since the same number means a different weight in each.
struct BlenderInputs {
    uint32_t p, a, m, b;
};

BlenderInputs blenderInputs(uint32_t otherModeL, int cycle) {
    // The two cycles are interleaved in the word, each field of the second sitting two bits below
    // that of the first. For example, 0x00500000 has bits 22 and 20 set, which gives m = 1 and
    // zeros elsewhere in both cycles: CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A.
    if (cycle == 0) {
        return {bits(otherModeL, 30, 2), bits(otherModeL, 26, 2), bits(otherModeL, 22, 2), bits(otherModeL, 18, 2)};
    }
    return {bits(otherModeL, 28, 2), bits(otherModeL, 24, 2), bits(otherModeL, 20, 2), bits(otherModeL, 16, 2)};
}

void otherModeLow(uint32_t l, uint32_t h) {
    static constexpr const char* AlphaCompare[] = {"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD",
                                                   "Alpha compare: UNKNOWN", "Alpha compare: G_AC_DITHER"};
    static constexpr const char* CoverageDestination[] = {
        "Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
        "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"};
    static constexpr const char* ZMode[] = {"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU",
                                            "Z mode: ZMODE_DEC"};
    // Each table indexed here has four entries for a two-bit field, so no value can read past its
    // end.
    ImGui::Text("%s", AlphaCompare[bits(l, 0, 2)]);
    ImGui::Text("%s", CoverageDestination[bits(l, 8, 2)]);
    ImGui::Text("Coverage multiply alpha: %d", int(bits(l, 12, 1)));
    ImGui::Text("Alpha coverage select: %d", int(bits(l, 13, 1)));
    ImGui::Text("Color on coverage: %d", int(bits(l, 7, 1)));
    ImGui::Text("Anti-aliasing enabled: %d", int(bits(l, 3, 1)));
    ImGui::Text("%s", (bits(l, 2, 1) != 0) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    ImGui::Text("Z compare: %d", int(bits(l, 4, 1)));
    ImGui::Text("Z update: %d", int(bits(l, 5, 1)));
    ImGui::Text("%s", ZMode[bits(l, 10, 2)]);
    ImGui::Text("Force blender: %d", int(bits(l, 14, 1)));

    // The high word is needed only here, for the cycle type.
    const BlenderAnalysis analysis = analyzeBlender(l, h);
    ImGui::Text("Blender cycles used: %d", analysis.cyclesUsed);
    ImGui::Text("Blender cycles computed: %d", analysis.cyclesComputed);
    ImGui::Text("Blender simple emulation: %d", int(analysis.simpleEmulation));
    if (!analysis.detailsHidden) {
        ImGui::Text("Blender approximation: %d", analysis.approximation);
    }
    // Both cycles are listed even if the analysis computed fewer; the division is shown only on
    // the last computed one.
    for (int c = 0; c < 2; c++) {
        const BlenderInputs in = blenderInputs(l, c);
        ImGui::Text("Cycle #%d:", c);
        ImGui::Indent();
        ImGui::Text("P: %s", blenderColorName(in.p));
        ImGui::Text("M: %s", blenderColorName(in.m));
        ImGui::Text("A: %s", blenderAName(in.a));
        ImGui::Text("B: %s", blenderBName(in.b));
        ImGui::Text("Color = (%s * %s + %s * %s)", blenderColorName(in.p), blenderAName(in.a), blenderColorName(in.m),
                    blenderBName(in.b));
        if (c == analysis.cyclesComputed - 1) {
            ImGui::SameLine();
            ImGui::Text(" / (%s + %s)", blenderAName(in.a), blenderBName(in.b));
        }
        // When the analysis ended in its simple case, the flags for each cycle are left out.
        if (!analysis.detailsHidden) {
            ImGui::Text("Passthrough: %d", int(analysis.cycles[c].passthrough));
            ImGui::Text("Numerator can overflow: %d", int(analysis.cycles[c].numeratorCanOverflow));
            ImGui::Text("Uses framebuffer color: %d", int(analysis.cycles[c].usesFramebufferColor));
        }
        ImGui::Unindent();
    }
}

void otherModeHigh(uint32_t h) {
    static constexpr const char* Cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    static constexpr const char* Filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    static constexpr const char* Detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    static constexpr const char* Lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    static constexpr const char* AlphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    static constexpr const char* RgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    // The Unknown entries stand for values without a name and keep the tables at four entries,
    // matching the two-bit fields.
    labelled("Cycle type:", Cycle[bits(h, 20, 2)]);
    labelled("Texture filtering:", Filter[bits(h, 12, 2)]);
    labelled("Texture detail:", Detail[bits(h, 17, 2)]);
    labelled("Texture LUT:", Lut[bits(h, 14, 2)]);
    labelled("Alpha Dither:", AlphaDither[bits(h, 4, 2)]);
    labelled("RGB Dither:", RgbDither[bits(h, 6, 2)]);
    ImGui::Text("Combiner key: %s", (bits(h, 8, 1) != 0) ? "G_CK_KEY" : "G_CK_NONE");
    ImGui::Text("Texture LOD: %s", (bits(h, 16, 1) != 0) ? "G_TL_LOD" : "G_TL_TILE");
    ImGui::Text("Texture perspective: %s", (bits(h, 19, 1) != 0) ? "G_TP_PERSP" : "G_TP_NONE");
}

} // namespace

void transformGroupLine(const TransformGroup& g) {
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.id, g.positionMode, g.rotationMode, g.scaleMode, g.skewMode, g.perspectiveMode, g.vertexMode,
                g.texcoordMode, g.tileMode, g.lookAtMode, g.orderingMode, g.aspectMode, g.editable);
}

// Classifies how the blender setting can be emulated. Copy and fill, and one-cycle without forced
// blending, end at once as simple. Otherwise each computed cycle is reduced to three flags, and
// the tree at the end picks one outcome through the lambdas: hidden() for simple emulation,
// exact() for the full one, or approximationTest(), which may select approximation 1 or 2. The
// three fields that the lambdas set are always written together, so no outcome inherits a value
// from another.
BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    BlenderAnalysis analysis;
    const uint32_t cycleType = bits(otherModeH, 20, 2);
    const bool forceBlend = bits(otherModeL, 14, 1) != 0;
    const auto hidden = [&] {
        analysis.simpleEmulation = true;
        analysis.approximation = 0;
        analysis.detailsHidden = true;
    };
    // Copy and fill return before the cycle counts are set, so these keep the values the structure
    // starts with.
    if (cycleType >= 2) {
        hidden();
        return analysis;
    }
    if ((cycleType == 0) && !forceBlend) {
        analysis.cyclesUsed = 1;
        hidden();
        return analysis;
    }

    // One-cycle gets here only with forced blending, giving 1 used and 1 computed. Two-cycle
    // always uses 2, but without forced blending only the first is computed.
    const int n = (cycleType == 0) ? 1 : (forceBlend ? 2 : 1);
    analysis.cyclesUsed = (cycleType == 0) ? 1 : 2;
    analysis.cyclesComputed = n;
    for (int c = 0; c < n; c++) {
        const BlenderInputs in = blenderInputs(otherModeL, c);
        BlenderAnalysis::Cycle& cycle = analysis.cycles[c];
        // The result is just one of the input colours when either weight is ZERO, or when the
        // weights are A and one minus A over the same colour.
        cycle.passthrough = (in.a == 3) || (in.b == 3) || ((in.b == 0) && (in.p == in.m));
        // With B as ONE_MINUS_A the weights add up to one, so the sum cannot exceed the range.
        // With other choices it can: an A of 0.75 and a B of ONE add up to 1.75.
        cycle.numeratorCanOverflow = !cycle.passthrough && (in.b != 0);
        // Selector 1 is the framebuffer colour for both P and M.
        cycle.usesFramebufferColor = (in.p == 1) || (in.m == 1);
    }

    const auto exact = [&] {
        analysis.simpleEmulation = false;
        analysis.approximation = 0;
        analysis.detailsHidden = false;
    };
    const auto approximationTest = [&] {
        // This test works on the raw selectors of the two cycles, not on the flags in
        // analysis.cycles.
        const BlenderInputs c0 = blenderInputs(otherModeL, 0);
        const BlenderInputs c1 = blenderInputs(otherModeL, 1);
        if ((c0.p == 0) && (c0.m == 1)) {
            // Approximation 1 needs the same plain alpha blend over the framebuffer in both
            // cycles. The word 0x00500000 with two cycles and forced blending gets here: its first
            // cycle cannot overflow, reads the framebuffer and is not a passthrough.
            if ((c1.m == 1) && (c0.a == 0) && (c0.b == 0) && (c1.p == 0) && (c1.a == 0) && (c1.b == 0)) {
                analysis.simpleEmulation = false;
                analysis.approximation = 1;
                analysis.detailsHidden = false;
                return;
            }
        } else if (!((c0.m == 1) && ((c0.p == 2) || (c0.p == 3)))) {
            // Reached when the first cycle does not blend the combiner, blend or fog colour over
            // the framebuffer.
            exact();
            return;
        }
        // To go on, the first cycle must weigh the framebuffer by one minus A, and the second must
        // take the first one's result as its P.
        if ((c0.b != 0) || (c1.p != 0)) {
            exact();
            return;
        }
        analysis.simpleEmulation = false;
        // Approximation 2 means that the second cycle also blends over the framebuffer with one
        // minus A, though the pair is not the one matched above. For example, selectors p a m b of
        // 3 0 1 0 followed by 0 1 1 0 give 2. If the second cycle does neither, the fields end up
        // the same as after exact().
        analysis.approximation = ((c1.m == 1) && (c1.b == 0)) ? 2 : 0;
        analysis.detailsHidden = false;
    };
    const auto cycle1Check = [&] {
        const BlenderAnalysis::Cycle& c1 = analysis.cycles[1];
        // A second cycle needs the closer test only if it can overflow and also reads the
        // framebuffer; otherwise the simple emulation is chosen.
        if (c1.numeratorCanOverflow && c1.usesFramebufferColor) {
            approximationTest();
        } else {
            hidden();
        }
    };

    // The first cycle decides as far as it can. If it cannot overflow, a real blend with the
    // framebuffer goes to the approximation test, and anything else leaves the decision to the
    // second cycle. If it can overflow, what matters is whether it reads the framebuffer and
    // whether a second cycle was computed.
    const BlenderAnalysis::Cycle& c0 = analysis.cycles[0];
    if (!c0.numeratorCanOverflow) {
        if (c0.usesFramebufferColor && !c0.passthrough) {
            approximationTest();
        } else {
            cycle1Check();
        }
    } else if (!c0.usesFramebufferColor) {
        if (n == 2) {
            cycle1Check();
        } else {
            hidden();
        }
    } else if (n == 2) {
        approximationTest();
    } else {
        // A single cycle that can overflow while reading the framebuffer, such as an additive
        // blend with selectors 0 0 1 2.
        exact();
    }
    return analysis;
}

namespace {

// The call's changed attributes, its rectangle and its geometry.
void callShape(const Workload& workload, const Projection& projection, const GameCall& gameCall) {
    const DrawCall& call = gameCall.drawCall;
    const DrawData& drawData = workload.drawData;
    if (call.status.isChanged()) {
        ImGui::Text("Draw Attributes Changed");
        ImGui::Indent();
        // A DrawAttribute is the number of its bit in changed, so the counter serves as both. An
        // attribute numbered above 27 would not be listed unless this bound is raised.
        for (uint32_t attribute = 0; attribute <= 27; attribute++) {
            if ((call.status.changed & (1u << attribute)) != 0) {
                ImGui::Text("%s", DrawCall::attributeName(DrawAttribute(attribute)).c_str());
            }
        }
        ImGui::Unindent();
    }

    if (projection.type == Projection::Type::Rectangle) {
        const FixedRect& r = call.rect;
        ImGui::NewLine();
        ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx / 4.0f,
                    r.uly / 4.0f, r.lrx / 4.0f, r.lry / 4.0f);
        // The step has ten fraction bits, so 1024 means 1.0. The raw number is printed unsigned: a
        // step of -1024 shows as 4294966272 next to -1.000000.
        ImGui::Text("Dsdx: %u (%0.6f)", uint32_t(int32_t(call.rectDsdx)), call.rectDsdx / 1024.0f);
        ImGui::Text("Dtdy: %u (%0.6f)", uint32_t(int32_t(call.rectDtdy)), call.rectDtdy / 1024.0f);
    }

    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", call.triangleCount);
    // Projections with a viewport draw through the face indices and have model matrices; the
    // others store their triangles' vertices directly, so they get the simpler list.
    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", gameCall.faceIndicesStart);
        if (ImGui::TreeNode("Vertex contents")) {
            ImGui::Indent();
            vertexContents(workload, gameCall);
            ImGui::Unindent();
            ImGui::TreePop();
        }
        // The first string is the node's ID and the second its label. Keeping the numbers out of
        // the ID lets the node stay open when they change.
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", call.minWorldIndex,
                            call.maxWorldIndex)) {
            ImGui::Indent();
            modelMatrix(drawData, "Min", call.minWorldIndex, true);
            modelMatrix(drawData, "Max", call.maxWorldIndex, false);
            ImGui::Unindent();
            ImGui::TreePop();
        }
    } else if (ImGui::TreeNode("Triangle contents")) {
        triangleContents(workload, gameCall);
        ImGui::TreePop();
    }
    ImGui::NewLine();
}

// The call's texture loads; the selected one opens and scrolls into view
// when a selection was asked for.
void loadOperations(const DrawData& drawData, const DrawCall& call, bool selectionRequested,
                    uint32_t selectedLoadOperation) {
    static constexpr const char* LoadTypes[] = {"Tile", "Block", "TLUT"};
    for (uint32_t m = 0; m < call.loadCount; m++) {
        const uint32_t index = call.loadIndex + m;
        // The index only grows, so the first one out of range ends the list. Leaving before PushID
        // keeps the ID stack balanced.
        if (index >= drawData.loadOperations.size()) {
            break;
        }
        const LoadOperation& load = drawData.loadOperations[index];
        // The nodes share one ID string, so the position in the call tells them apart.
        ImGui::PushID(int(m));
        if (selectionRequested) {
            // This must come before the TreeNode it applies to. While a selection is requested it
            // also closes the load operations that are not the selected one.
            ImGui::SetNextItemOpen(index == selectedLoadOperation);
            if (index == selectedLoadOperation) {
                ImGui::SetScrollHereY(0.0f);
            }
        }
        if (ImGui::TreeNode("Load operation", "Load operation #%d:", int(m))) {
            ImGui::Indent();
            ImGui::Text("Texture");
            ImGui::Indent();
            ImGui::Text("Address: 0x%08X", load.texture.address);
            labelled("Color format:", imageFormatName(load.texture.fmt));
            labelled("Pixel size:", pixelSizeName(load.texture.siz));
            ImGui::Text("Width: %u", load.texture.width);
            ImGui::Unindent();
            ImGui::Text("Tile");
            ImGui::Indent();
            tileBlock(load.tile);
            ImGui::Unindent();
            ImGui::Text("Operation");
            ImGui::Indent();
            ImGui::Text("Type:");
            const uint32_t type = uint32_t(load.type);
            // A type outside the table prints no name instead of reading past it.
            if (type < 3) {
                ImGui::SameLine();
                ImGui::Text("%s", LoadTypes[type]);
            }
            // The fourth operand depends on the type: a corner in quarter texels for tile and TLUT
            // loads, but the DXT value for blocks, which is printed without scaling.
            const uint16_t* o = load.operands;
            if ((load.type == LoadOperation::Type::Tile) || (load.type == LoadOperation::Type::TLUT)) {
                ImGui::Text("Tile #%u", load.tileIndex);
                ImGui::Text("Upper left S %u (%0.2f)", o[0], o[0] / 4.0f);
                ImGui::Text("Upper left T %u (%0.2f)", o[1], o[1] / 4.0f);
                ImGui::Text("Lower right S %u (%0.2f)", o[2], o[2] / 4.0f);
                ImGui::Text("Lower right T %u (%0.2f)", o[3], o[3] / 4.0f);
            } else if (load.type == LoadOperation::Type::Block) {
                ImGui::Text("Tile #%u", load.tileIndex);
                ImGui::Text("Upper left S %u (%0.2f)", o[0], o[0] / 4.0f);
                ImGui::Text("Upper left T %u (%0.2f)", o[1], o[1] / 4.0f);
                ImGui::Text("Lower right S %u (%0.2f)", o[2], o[2] / 4.0f);
                ImGui::Text("DXT %u", o[3]);
            }
            ImGui::Unindent();
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// The combiner, the other modes and the geometry mode.
void callModes(const DrawCall& call) {
    if (ImGui::TreeNode("Combine", "Combine: %u %u", call.combine.L, call.combine.H)) {
        ImGui::Indent();
        for (uint8_t c = 0; c < 2; c++) {
            ImGui::Text("Cycle #%u:", c);
            ImGui::Indent();
            ImGui::Text("Color: %s", call.combine.cycleColorText(c).c_str());
            ImGui::Text("Alpha: %s", call.combine.cycleAlphaText(c).c_str());
            ImGui::Unindent();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", call.otherModeL)) {
        ImGui::Indent();
        otherModeLow(call.otherModeL, call.otherModeH);
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherModeH)) {
        ImGui::Indent();
        otherModeHigh(call.otherModeH);
        ImGui::Unindent();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", call.geometryMode)) {
        const uint32_t g = call.geometryMode;
        ImGui::Indent();
        ImGui::Text("Lighting: %d", int(bits(g, 17, 1)));
        ImGui::Text("Point lighting: %d", int(bits(g, 22, 1)));
        ImGui::Text("Texture gen: %d", int(bits(g, 18, 1)));
        ImGui::Text("Texture gen linear: %d", int(bits(g, 19, 1)));
        ImGui::Text("Fog: %d", int(bits(g, 16, 1)));
        // The cull and smooth shading bits are taken from masks carried by the call, not from
        // fixed positions. The cull flags are masked but not shifted, so they print as the raw
        // bits: with a mask of 0x600, a mode holding only 0x400 of it shows 1024.
        ImGui::Text("Cull flags: %u", g & call.cullMask);
        ImGui::Text("Shading: %u", bits(g, 2, 1));
        ImGui::Text("Shading smooth: %u", ((g & call.shadeSmoothMask) != 0) ? 1u : 0u);
        ImGui::Unindent();
        ImGui::TreePop();
    }
}

// The RDP's colours and parameters, the scissor and the shader dumps.
void rdpState(const FramebufferPair& pair, const GameCall& gameCall) {
    const DrawCall& call = gameCall.drawCall;
    const interop::RDPParams& rdp = call.rdpParams;
    // The fill colour is decoded by the pixel size of the pair's colour image. Size 3 uses the
    // whole word, the others only the low half: 0xF801F801 is read as 0xF801, full red with the
    // alpha bit set.
    const interop::float4 fill = (pair.colorSiz == 3) ? ColorConverter::RGBA32::toRGBAF(call.fillColor)
                                                      : ColorConverter::RGBA16::toRGBAF(uint16_t(call.fillColor));
    ImGui::Text("Prim color: %f %f %f %f", rdp.primColor.x, rdp.primColor.y, rdp.primColor.z, rdp.primColor.w);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", rdp.primLOD.x, rdp.primLOD.y);
    ImGui::Text("Prim depth (Z/DZ): %f %f", rdp.primDepth.x, rdp.primDepth.y);
    ImGui::Text("Env color: %f %f %f %f", rdp.envColor.x, rdp.envColor.y, rdp.envColor.z, rdp.envColor.w);
    ImGui::Text("Fog color: %f %f %f %f", rdp.fogColor.x, rdp.fogColor.y, rdp.fogColor.z, rdp.fogColor.w);
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    ImGui::Text("Blend color: %f %f %f %f", rdp.blendColor.x, rdp.blendColor.y, rdp.blendColor.z, rdp.blendColor.w);
    ImGui::Text("Convert K: %d %d %d %d %d %d", rdp.convertK[0], rdp.convertK[1], rdp.convertK[2], rdp.convertK[3],
                rdp.convertK[4], rdp.convertK[5]);
    ImGui::Text("Key center: %f %f %f", rdp.keyCenter.x, rdp.keyCenter.y, rdp.keyCenter.z);
    ImGui::Text("Key scale: %f %f %f", rdp.keyScale.x, rdp.keyScale.y, rdp.keyScale.z);
    const FixedRect& s = call.scissorRect;
    ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
    ImGui::Text("Scissor Mode: %u", call.scissorMode);

    // Both buttons are called before the test. Inside the condition, || would skip the second one
    // in the frame in which the first is clicked.
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) {
        // The shader text is generated only on a click, and both stages are produced even though
        // one is saved.
        const RasterShaderText text = RasterShader::generateShaderText(gameCall.shaderDesc);
        const std::string& chosen = pixel ? text.pixelShader : text.vertexShader;
        saveAs({{"HLSL", "hlsl"}}, chosen.data(), chosen.size(), std::ios::openmode());
    }
}

} // namespace

// Builds the key that identifies a call by its state: the texture hashes of its first tiles plus
// the raw combiner, other-mode and geometry words. inspectCall uses it to start a preset from the
// call on screen.
DrawCallKey DebuggerInspector::keyOfCall(const Workload& workload, const DrawCall& call) {
    DrawCallKey key;
    const std::vector<DrawCallTile>& tiles = workload.drawData.callTiles;
    for (uint32_t i = 0; (i < call.tileCount) && (i < DrawCallKey::TileSlots); i++) {
        // The sum is done in size_t so that it cannot wrap. Slots keep the position of their tile:
        // if the second of three tiles has hash 0, slots 0 and 2 are filled and slot 1 keeps its
        // initial value.
        const size_t index = size_t(call.tileIndex) + i;
        if ((index < tiles.size()) && (tiles[index].tmemHashOrID != 0)) {
            key.tmemHashes[i] = tiles[index].tmemHashOrID;
        }
    }
    key.combineL = call.combine.L;
    key.combineH = call.combine.H;
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    return key;
}

// Draws the parts in a fixed order inside one indent, sharing the pending selection between load
// operations and tiles. The context's newKey and newKeyRequested must be set, as must
// framebufferManager when a tile uses a tile copy; textureCache may be null.
void DebuggerInspector::inspectCall(Workload& workload, const FramebufferPair& pair, const Projection& projection,
                                    GameCall& gameCall, CallContext& context) {
    const DrawCall& call = gameCall.drawCall;
    const DrawData& drawData = workload.drawData;
    ImGui::Indent();
    // The click only hands the key to the caller and raises the request; nothing is created here.
    if (ImGui::Button("Create draw call mod")) {
        *context.newKey = keyOfCall(workload, call);
        *context.newKeyRequested = true;
    }

    callShape(workload, projection, gameCall);
    loadOperations(drawData, call, selectionRequested, selectedLoadOperation);

    const uint32_t filter = bits(call.otherModeH, 12, 2);
    const uint32_t cycleType = bits(call.otherModeH, 20, 2);
    // The shift is 2 when a filter other than point is set outside copy mode, and 0 otherwise:
    // G_TF_BILERP in one-cycle gives 2, in copy mode 0. It is passed on to inspectReplacement
    // unchanged.
    const uint32_t shift = ((filter != 0) && (cycleType != 2)) ? 2 : 0;
    for (uint32_t n = 0; n < call.tileCount; n++) {
        const uint32_t index = call.tileIndex + n;
        if (index >= drawData.callTiles.size()) {
            break;
        }
        const DrawCallTile& tile = drawData.callTiles[index];
        if (selectionRequested) {
            ImGui::SetNextItemOpen(index == selectedTile);
            if (index == selectedTile) {
                ImGui::SetScrollHereY(0.0f);
            }
        }
        ImGui::PushID(int(n));
        if (ImGui::TreeNode("Texture tile", "Texture tile #%d:", int(n))) {
            ImGui::Indent();
            tileBlock(tile.loadTile);
            ImGui::Text("Sample Width %u", tile.sampleWidth);
            ImGui::Text("Sample Height %u", tile.sampleHeight);
            // An inverted range on either axis hides both lines.
            if ((tile.minS <= tile.maxS) && (tile.minT <= tile.maxT)) {
                ImGui::Text("Min Texcoord: %d %d", tile.minS, tile.minT);
                ImGui::Text("Max Texcoord: %d %d", tile.maxS, tile.maxT);
            }
            // tmemHashOrID has two meanings, and this flag tells which: the ID of a framebuffer
            // tile copy, or the hash of the TMEM contents. Only the hash goes to the replacement
            // editor.
            if (tile.tileCopyUsed) {
                // find() leaves the map as it is when the ID is absent; in that case no node is
                // drawn.
                const auto copy = context.framebufferManager->tileCopies.find(tile.tmemHashOrID);
                if ((copy != context.framebufferManager->tileCopies.end()) &&
                    ImGui::TreeNode("Tile Copy", "Tile Copy ID %lu", tile.tmemHashOrID)) {
                    ImGui::Indent();
                    ImGui::Text("Address %u / 0x%X", copy->second.address, copy->second.address);
                    ImGui::Text("Left %u", copy->second.left);
                    ImGui::Text("Top %u", copy->second.top);
                    ImGui::Text("Width %u", copy->second.width);
                    ImGui::Text("Height %u", copy->second.height);
                    ImGui::Unindent();
                    ImGui::TreePop();
                }
            } else {
                inspectReplacement(context, tile.tmemHashOrID, shift);
            }
            // The button comes first in the condition, so it is drawn even without a texture
            // cache; a click then does nothing.
            if (ImGui::Button("Dump TMEM") && (context.textureCache != nullptr)) {
                uint32_t slot = 0;
                Texture* texture = nullptr;
                // slot is meaningful only if useTexture succeeds, so the texture is fetched inside
                // the test and stays null otherwise, which skips the save dialog.
                if (context.textureCache->useTexture(tile.tmemHashOrID, workload.workloadId, slot)) {
                    texture = context.textureCache->getTexture(slot);
                }
                if (texture != nullptr) {
                    saveAs({{"BIN Files", "bin"}}, reinterpret_cast<const char*>(texture->bytesTMEM.data()),
                           texture->bytesTMEM.size(), std::ios::binary);
                }
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        // Outside the node's block, because the ID was pushed whether or not the node is open.
        ImGui::PopID();
    }

    callModes(call);
    rdpState(pair, gameCall);
    ImGui::Unindent();
}

} // namespace XELU
