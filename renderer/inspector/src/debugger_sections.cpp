// The debugger's overview of the shown workload as a whole: the VI
// registers, the interpreter's warnings (a click selects the call
// concerned), the sprite commands, and the RSP fog, light, look-at and
// modify records.

#include <algorithm>

#include <imgui.h>

#include "xelu/common/vi.hpp"
#include "debugger_lines.hpp"
#include "xelu/inspector/debugger_inspector.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {

namespace {

using debugger_lines::bits;
using debugger_lines::labelled;

// The shift of replacements added from a sprite command.
constexpr uint32_t AutoShift = 2;

// Serves both the burst and vBurst registers of viSection, which are read with the same layout:
// fields of 8, 8, 4 and 10 bits, starting at bits 0, 8, 16 and 20. It indents its own lines, so a
// caller prints only the heading.
void burstLines(uint32_t burst) {
    ImGui::Indent();
    ImGui::Text("H Sync Width: %u", bits(burst, 0, 8));
    ImGui::Text("Color Width: %u", bits(burst, 8, 8));
    ImGui::Text("V Sync Width: %u", bits(burst, 16, 4));
    ImGui::Text("Color Start: %u", bits(burst, 20, 10));
    ImGui::Unindent();
}

// Reads the registers without changing them. Each Indent needs its Unindent before the function
// ends, because the indentation belongs to the window and would otherwise shift the sections
// printed after this one.
void viSection(const VI& vi) {
    // Both tables are indexed directly by a two-bit field, so each must keep four entries, one for
    // each value from 0 to 3. A status whose lowest two bits are 10, for example, selects entry 2
    // and prints 16_BIT.
    static constexpr const char* TypeNames[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    static constexpr const char* AntiAliasNames[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                                     "Unknown"};
    // A closed header leaves before the first Indent, so there is nothing to undo on this path.
    if (!ImGui::CollapsingHeader("VI")) {
        return;
    }
    ImGui::Indent();
    ImGui::Text("Status:");
    ImGui::Indent();
    labelled("Type:", TypeNames[bits(vi.status, 0, 2)]);
    ImGui::Text("Gamma Dither Enable: %u", bits(vi.status, 2, 1));
    ImGui::Text("Gamma Correction Enable: %u", bits(vi.status, 3, 1));
    ImGui::Text("Divot Enable: %u", bits(vi.status, 4, 1));
    ImGui::Text("V Bus Clock Enable: %u", bits(vi.status, 5, 1));
    ImGui::Text("Serrate: %u", bits(vi.status, 6, 1));
    ImGui::Text("Test Mode: %u", bits(vi.status, 7, 1));
    labelled("Anti-Aliasing Mode:", AntiAliasNames[bits(vi.status, 8, 2)]);
    ImGui::Text("Reserved: %u", bits(vi.status, 10, 1));
    ImGui::Text("Diagnostics: %u", bits(vi.status, 11, 1));
    ImGui::Text("Pixel Advance: %u", bits(vi.status, 12, 4));
    ImGui::Text("Dither Filter: %u", bits(vi.status, 16, 1));
    ImGui::Unindent();
    ImGui::Text("Origin: %u / 0x%X", vi.origin, vi.origin);
    ImGui::Text("Width: %u", vi.width);
    ImGui::Text("Intr: %u", vi.vIntr);
    ImGui::Text("V Current Line: %u", vi.vCurrent);
    ImGui::Text("Burst:");
    burstLines(vi.burst);
    ImGui::Text("V Sync: %u", vi.vSync);
    ImGui::Text("H Sync:");
    ImGui::Indent();
    // Two values share this register: 12 bits from bit 0 and 5 bits from bit 16. A value of
    // 0x00150C15 prints H Sync 3093 (0xC15) and Leap 21 (0x15).
    ImGui::Text("H Sync: %u", bits(vi.hSync, 0, 12));
    ImGui::Text("Leap: %u", bits(vi.hSync, 16, 5));
    ImGui::Unindent();
    ImGui::Text("Leap:");
    ImGui::Indent();
    // The value printed first sits in the upper half of the register and the second in the lower
    // half. The H and V regions below are split the same way with 10 bits each: an hStart of
    // 0x006C02EC prints start 108 (0x6C) and end 748 (0x2EC).
    ImGui::Text("Leap A: %u", bits(vi.leap, 16, 12));
    ImGui::Text("Leap B: %u", bits(vi.leap, 0, 12));
    ImGui::Unindent();
    ImGui::Text("H Region:");
    ImGui::Indent();
    ImGui::Text("H Start: %u", bits(vi.hStart, 16, 10));
    ImGui::Text("H End: %u", bits(vi.hStart, 0, 10));
    ImGui::Unindent();
    ImGui::Text("V Region:");
    ImGui::Indent();
    ImGui::Text("V Start: %u", bits(vi.vStart, 16, 10));
    ImGui::Text("V End: %u", bits(vi.vStart, 0, 10));
    ImGui::Unindent();
    ImGui::Text("V Burst:");
    burstLines(vi.vBurst);
    ImGui::Text("X Transform:");
    ImGui::Indent();
    ImGui::Text("X Scale: %f", vi.xScaleFloat());
    ImGui::Text("X Offset: %f", vi.xOffsetFloat());
    ImGui::Unindent();
    ImGui::Text("Y Transform:");
    ImGui::Indent();
    ImGui::Text("Y Scale: %f", vi.yScaleFloat());
    ImGui::Text("Y Offset: %f", vi.yOffsetFloat());
    ImGui::Unindent();
    ImGui::Unindent();
}

// Paints the calls of a sprite command; indices outside the workload are
// left alone.
void paintSpriteCommand(Workload& workload, const SpriteCommand& command) {
    // The stored count and the vector's size are separate values, so the smaller one is the limit.
    // That keeps the index within both the entries counted and the entries that exist.
    if (command.fbPairIndex >= std::min<size_t>(workload.fbPairCount, workload.fbPairs.size())) {
        return;
    }
    FramebufferPair& pair = workload.fbPairs[command.fbPairIndex];
    // The projection index counts within the pair found above, so it can only be checked once that
    // pair is known.
    if (command.projectionIndex >= std::min<size_t>(pair.projectionCount, pair.projections.size())) {
        return;
    }
    Projection& projection = pair.projections[command.projectionIndex];
    // The sum is formed in 64 bits so that a large start index plus the count cannot wrap round to
    // a small end. The end is then cut to the calls present: with 10 calls, a command at index 8
    // with a callCount of 5 paints calls 8 and 9.
    const uint64_t end = std::min<uint64_t>(uint64_t(command.gameCallIndex) + command.callCount,
                                            std::min<size_t>(projection.gameCallCount, projection.gameCalls.size()));
    // A start at or beyond the end makes the loop run zero times, so gameCallIndex needs no check
    // of its own.
    for (uint64_t l = command.gameCallIndex; l < end; l++) {
        projection.gameCalls[l].highlightColor = HoverHighlightColor;
    }
}

} // namespace

// Shows the sections from top to bottom; apart from the VI registers, a section whose list is
// empty gets no header at all. The workload is not const because hovering a sprite command writes
// highlight colours into its calls. A click on a warning only records a selection in the members,
// which inspectTree reads to open the matching branch.
void DebuggerInspector::inspectSections(const VI& vi, Workload& workload, CallContext& context) {
    const DrawData& drawData = workload.drawData;
    viSection(vi);

    if (!workload.commandWarnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        ImGui::Indent();
        for (size_t w = 0; w < workload.commandWarnings.size(); w++) {
            const CommandWarning& warning = workload.commandWarnings[w];
            // Several warnings can carry the same text, and Dear ImGui derives an item's identity
            // from its label, so the position is pushed to tell them apart. The matching PopID
            // stands before the continue below, which keeps the ID stack balanced whether or not
            // the entry was clicked.
            ImGui::PushID(int(w));
            const bool clicked = ImGui::Selectable(warning.message.c_str(), false);
            ImGui::PopID();
            if (!clicked) {
                continue;
            }
            switch (warning.indexType) {
            case CommandWarning::IndexType::LoadOperation:
            // These warnings name a load operation or a tile by its number in the workload, not
            // the call that uses it. The call is found by searching all pairs, projections and
            // calls for one whose range holds that number.
            case CommandWarning::IndexType::CallTile: {
                const bool load = (warning.indexType == CommandWarning::IndexType::LoadOperation);
                const uint32_t index = load ? warning.loadOperationIndex : warning.callTileIndex;
                const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
                for (uint32_t j = 0; j < pairCount; j++) {
                    const FramebufferPair& pair = workload.fbPairs[j];
                    for (uint32_t k = 0; k < pair.projectionCount; k++) {
                        const Projection& projection = pair.projections[k];
                        for (uint32_t l = 0; l < projection.gameCallCount; l++) {
                            const DrawCall& call = projection.gameCalls[l].drawCall;
                            // A call owns a half-open range: a tileIndex of 12 with a tileCount of
                            // 3 covers 12, 13 and 14, and a count of 0 covers nothing. The 64-bit
                            // types keep first + count from wrapping.
                            const uint64_t first = load ? call.loadIndex : call.tileIndex;
                            const uint64_t count = load ? call.loadCount : call.tileCount;
                            // The search does not stop at a match, so if the ranges of several
                            // calls hold the number, the last of them stays selected. Without a
                            // match the earlier selection is left as it was and nothing is
                            // requested.
                            if ((index >= first) && (index < first + count)) {
                                (load ? selectedLoadOperation : selectedTile) = index;
                                // Positions of the pair, the projection within it and the call
                                // within that. inspectTree compares them level by level in the
                                // same order.
                                selectedCall = {j, k, l};
                                selectionRequested = true;
                            }
                        }
                    }
                }
                break;
            }
            case CommandWarning::IndexType::DrawCall:
                // This kind already carries the three positions, so no search is needed. The load
                // and tile selections are cleared because they may stem from an earlier click on a
                // different call.
                selectedCall = {warning.callIndices.fbPairIndex, warning.callIndices.projectionIndex,
                                warning.callIndices.gameCallIndex};
                selectedLoadOperation = NoSelection;
                selectedTile = NoSelection;
                selectionRequested = true;
                break;
            default: break;
            }
        }
        ImGui::Unindent();
    }

    if (!workload.spriteCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // IsItemHovered refers to the item submitted last, so it has to be asked before the
        // command headers are added. Hovering the section's header paints the calls of all
        // commands, even while the section is closed.
        if (ImGui::IsItemHovered()) {
            for (const SpriteCommand& command : workload.spriteCommands) {
                paintSpriteCommand(workload, command);
            }
        }
        if (open) {
            ImGui::Indent();
            for (size_t c = 0; c < workload.spriteCommands.size(); c++) {
                const SpriteCommand& command = workload.spriteCommands[c];
                // Gives whatever inspectReplacement submits for this command an identity apart
                // from that of the other commands.
                ImGui::PushID(int(c));
                const std::string label = "Command #" + std::to_string(c);
                const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
                // Asked before inspectReplacement can add items, since the answer would then
                // concern one of those instead of the header.
                if (ImGui::IsItemHovered()) {
                    paintSpriteCommand(workload, command);
                }
                if (commandOpen) {
                    inspectReplacement(context, command.key, AutoShift);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    if (!drawData.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        ImGui::Indent();
        for (size_t f = 0; f < drawData.rspFogs.size(); f++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", f, drawData.rspFogs[f].mul, drawData.rspFogs[f].offset);
        }
        ImGui::Unindent();
    }

    if (!drawData.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        ImGui::Indent();
        for (size_t i = 0; i < drawData.rspLights.size(); i++) {
            const interop::RSPLight& l = drawData.rspLights[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir.x,
                        l.posDir.y, l.posDir.z, l.col.x, l.col.y, l.col.z, l.colc.x, l.colc.y, l.colc.z, l.kc, l.kl,
                        l.kq);
        }
        ImGui::Unindent();
    }

    if (!drawData.rspLookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        ImGui::Indent();
        for (size_t i = 0; i < drawData.rspLookAts.size(); i++) {
            const interop::RSPLookAt& l = drawData.rspLookAts[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x.x, l.x.y, l.x.z, l.y.x, l.y.y, l.y.z);
        }
        ImGui::Unindent();
    }

    if (!drawData.modifyPositions.empty() && ImGui::CollapsingHeader("Modify")) {
        ImGui::Indent();
        // The list is flat and holds pairs of a code and a value, hence the step of 2. Testing i +
        // 1 guarantees that the value exists, so a lone word at the end is passed over.
        for (size_t i = 0; (i + 1) < drawData.modifyPositions.size(); i += 2) {
            // The lowest bit of the code tells Z from XY and the remaining bits hold the index
            // printed after it. Code 7 gives "Modify Z #3", code 6 gives "Modify XY #3".
            const uint32_t code = drawData.modifyPositions[i];
            ImGui::Text("%s", ((code & 1) != 0) ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", code >> 1, drawData.modifyPositions[i + 1]);
        }
        ImGui::Unindent();
    }
    ImGui::NewLine();
}

} // namespace XELU
