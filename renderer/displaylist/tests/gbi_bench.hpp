#pragma once

// A display-list test state running one microcode family's command table:
// the table is filled the way identification fills it (the RDP commands in
// the microcode layout, then the family), selected in the interpreter and
// the RSP, and reset as at the start of a task. Lists are hand-assembled
// words in the test RDRAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display_list_fixture.hpp"
#include "xelu/displaylist/gbi_f3d.hpp"
#include "xelu/displaylist/gbi_f3dex.hpp"
#include "xelu/displaylist/gbi_f3dex2.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/gbi_s2dex.hpp"
#include "xelu/displaylist/rsp.hpp"

namespace XELU::testing {

using Command = std::pair<uint32_t, uint32_t>;
using Commands = std::vector<Command>;

// A field's value placed at its bit position in a command word.
constexpr uint32_t bits(uint32_t value, uint32_t shift) { return value << shift; }

// Where the bench keeps things in its RDRAM.
constexpr uint32_t ListAddress = 0x1000;
constexpr uint32_t SubListAddress = 0x1800;
constexpr uint32_t VertexAddress = 0x4000;
constexpr uint32_t RecordAddress = 0x5000;
constexpr uint32_t ColorImageAddress = 0x10000;
constexpr uint32_t PreloadedVertices = 32;

inline void setupFamily(GBI& gbi, MicrocodeFamily family) {
    gbi.ucode = family;
    GBI_RDP::setup(&gbi, true);
    switch (family) {
    case MicrocodeFamily::F3D: GBI_F3D::setup(&gbi); break;
    case MicrocodeFamily::F3DVA: GBI_F3DVA::setup(&gbi); break;
    case MicrocodeFamily::F3DVB: GBI_F3DVB::setup(&gbi); break;
    case MicrocodeFamily::F3DVC: GBI_F3DVC::setup(&gbi); break;
    case MicrocodeFamily::F3DEX: GBI_F3DEX::setup(&gbi); break;
    case MicrocodeFamily::F3DEX2: GBI_F3DEX2::setup(&gbi); break;
    case MicrocodeFamily::F3DZEX2: GBI_F3DZEX2::setup(&gbi); break;
    case MicrocodeFamily::L3DEX2: GBI_L3DEX2::setup(&gbi); break;
    case MicrocodeFamily::S2DEX: GBI_S2DEX::setup(&gbi); break;
    case MicrocodeFamily::S2DEX2: GBI_S2DEX2::setup(&gbi); break;
    default: break;
    }
}

// The end-of-list command of a family.
inline Command endCommand(MicrocodeFamily family) {
    switch (family) {
    case MicrocodeFamily::F3DEX2:
    case MicrocodeFamily::F3DZEX2:
    case MicrocodeFamily::L3DEX2:
    case MicrocodeFamily::S2DEX2: return {0xDF000000, 0};
    default: return {0xB8000000, 0};
    }
}

class GBIBench : public DisplayListTest {
public:
    GBI gbi;
    MicrocodeFamily family;

    explicit GBIBench(MicrocodeFamily family) : family(family) {
        setupFamily(gbi, family);
        interpreter.currentGBI = &gbi;
        state.rsp->setGBI(&gbi);
        if (gbi.reset != nullptr) {
            gbi.reset(&state);
        }

        rdp().setColorImage(0, 2, 320, ColorImageAddress);
        for (uint32_t i = 0; i < PreloadedVertices; i++) {
            memory.vertex(VertexAddress + 16 * i, int16_t(i), int16_t(2 * i), int16_t(3 * i), 0, 0, uint8_t(i), 0, 0,
                          0xFF);
        }

        state.rsp->setVertex(VertexAddress, PreloadedVertices, 0);
    }

    void TestBody() override {}

    using DisplayListTest::enhancement;
    using DisplayListTest::failureOf;
    using DisplayListTest::failureText;
    using DisplayListTest::interpreter;
    using DisplayListTest::memory;
    using DisplayListTest::pair;
    using DisplayListTest::rdp;
    using DisplayListTest::state;
    using DisplayListTest::workload;

    RSP& rsp() { return *state.rsp; }
    uint32_t miInterruptsSeen() const { return miInterrupts; }

    // Writes the commands, then the family's end, at `address`.
    void write(uint32_t address, const Commands& commands) {
        uint32_t at = address;
        for (const Command& c : commands) {
            memory.command(at, c.first, c.second);
            at += 8;
        }

        const Command end = endCommand(family);
        memory.command(at, end.first, end.second);
    }

    void run(const Commands& commands) {
        write(ListAddress, commands);
        interpreter.processDisplayLists(ListAddress, memory.at(ListAddress));
    }

    // Runs the list at ListAddress, which must fail; the failure text.
    std::string failingRun() {
        ::testing::internal::CaptureStderr();
        const std::string failure =
            failureOf([&] { interpreter.processDisplayLists(ListAddress, memory.at(ListAddress)); });
        ::testing::internal::GetCapturedStderr();
        return failure;
    }

    // The cache slots of the triangles drawn since `firstIndex` of the
    // workload's face indices, three per triangle.
    std::vector<uint32_t> triangleSlots(size_t firstIndex = 0) {
        std::vector<uint32_t> slots;
        const std::vector<uint32_t>& faces = workload().drawData.faceIndices;
        for (size_t i = firstIndex; i < faces.size(); i++) {
            uint32_t slot = UINT32_MAX;
            for (uint32_t s = 0; s < RSP::VertexCacheSize; s++) {
                if (rsp().workloadVertexIndices[s] == faces[i]) {
                    slot = s;
                    break;
                }
            }

            slots.push_back(slot);
        }

        return slots;
    }
};

} // namespace XELU::testing
