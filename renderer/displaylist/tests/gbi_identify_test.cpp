// Identification as the interpreter uses it: a task's microcode, recognised
// by rows whose digests come from xxhsum over the same bytes, selects its
// family's command table, which is filled on first use, takes over the RSP's
// constants and is reset; builds without a command set get the RDP commands
// only; microcode loads switch tables in mid-list; and a microcode span past
// RDRAM ends the display list like any other bad input.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gbi_bench.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "xelu/displaylist/gbi_extended.hpp"

namespace XELU::testing {
namespace {

using F = MicrocodeFamily;

constexpr uint32_t TextAddress = 0x8000;
constexpr uint32_t DataAddress = 0xA000;

// Fills a microcode's text and data with bytes of their own and registers
// the build under rows of those sizes.
void installMicrocode(GBIBench& b, uint32_t text, uint32_t data, const char* build, uint32_t textSize,
                      uint32_t dataSize) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (uint32_t i = 0; i < textSize; i++) {
        b.memory.data()[text + i] = uint8_t(random());
    }

    for (uint32_t i = 0; i < dataSize; i++) {
        b.memory.data()[data + i] = uint8_t(random());
    }

    const GBIInstance* instance = findMicrocodeBuild(build);
    ASSERT_NE(instance, nullptr) << build;
    registerMicrocodeSegment(GBISegmentKind::Text, textSize, jorvo_test::xxhsum_h3({b.memory.data() + text, textSize}),
                             instance);
    registerMicrocodeSegment(GBISegmentKind::Data, dataSize, jorvo_test::xxhsum_h3({b.memory.data() + data, dataSize}),
                             instance);
}

// A bench with no table selected yet.
struct TaskBench : GBIBench {
    TaskBench() : GBIBench(F::None) {
        interpreter.currentGBI = nullptr;
        interpreter.ucodeTextAddress = 0xFFFFFFFF;
        interpreter.ucodeDataAddress = 0xFFFFFFFF;
    }
};

TEST(GBIIdentification, ATaskSelectsItsFamilysTableSetUpOnce) {
    TaskBench b;
    installMicrocode(b, TextAddress, DataAddress, "F3DEX2.fifo 2.04H", 0x1390, 0x420);
    b.rsp().clipRatios[0] = 7;
    b.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    GBI* gbi = b.interpreter.currentGBI;
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucode, F::F3DEX2);
    EXPECT_TRUE(gbi->flags.hVariant);
    EXPECT_EQ(gbi->map[0xDA], &GBI_F3DEX2::matrix);
    EXPECT_EQ(gbi->map[0xE9], &GBI_RDP::fullSync);
    EXPECT_EQ(gbi->map[0xE0], &GBI_EXTENDED::noOpHook);
    EXPECT_EQ(b.rsp().pushMask, 0x1u) << "the RSP took the family's constants";
    EXPECT_EQ(b.rsp().cullBothMask, 0x600u);
    EXPECT_EQ(b.rsp().clipRatios[0], 2) << "the table's reset ran";

    // The same pair again: no new identification, the reset runs again.
    b.rsp().clipRatios[0] = 7;
    b.interpreter.loadUCodeGBI(TextAddress | 0x5, DataAddress, true);
    EXPECT_EQ(b.interpreter.currentGBI, gbi);
    EXPECT_EQ(b.rsp().clipRatios[0], 2);

    // Its lists run through the table.
    b.family = F::F3DEX2;
    b.run({{0xDB06000C, 0x00123400}});
    EXPECT_EQ(b.rsp().segments[3], 0x00123400u);
}

TEST(GBIIdentification, ABuildWithoutACommandSetRunsOnlyRDPCommands) {
    TaskBench b;
    installMicrocode(b, TextAddress, DataAddress, "ZSortp 0.33", 0x10b0, 0x400);
    b.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    GBI* gbi = b.interpreter.currentGBI;
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi, &b.interpreter.gbiManager.gbis[0]);
    EXPECT_EQ(gbi->ucode, F::None);
    EXPECT_EQ(gbi->reset, nullptr);

    b.memory.command(ListAddress, 0xFB000000, 0x01000000);
    b.memory.command(ListAddress + 8, 0xDA380003, 0);
    const std::string failure = b.failingRun();
    EXPECT_EQ(failure, b.failureText("unrecognized HLE opcode"));
    EXPECT_FLOAT_EQ(b.rdp().envColor.entries[0].x, 1.0f / 255.0f) << "the RDP command before it ran";
}

TEST(GBIIdentification, AMicrocodeSpanPastRDRAMEndsTheDisplayListLikeAnyOtherFailure) {
    TaskBench b;
    // A data address less than 2048 bytes before the end of RDRAM.
    const uint32_t data = uint32_t(b.memory.size() - 2040) & ~7u;
    ::testing::internal::CaptureStderr();
    const std::string failure = b.failureOf([&] { b.interpreter.loadUCodeGBI(TextAddress, data, true); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, b.failureText("XELU microcode span exceeds registered RDRAM"));
    EXPECT_NE(err.find(failure), std::string::npos) << "the failure line is written too";
    EXPECT_EQ(b.interpreter.currentGBI, nullptr);

    // Its lists then fail as lists without microcode.
    const std::string listFailure = b.failingRun();
    EXPECT_EQ(listFailure, b.failureText("unsupported or missing HLE microcode"));
}

TEST(GBIIdentification, AMicrocodeLoadSwitchesTablesInMidList) {
    // F3DEX, then S2DEX2 loaded from the list: the new table's load reset
    // clears the object state, and the rest of the list speaks S2DEX2.
    TaskBench b;
    installMicrocode(b, TextAddress, DataAddress, "F3DEX 1.23", 0x13e0, 0x800);
    installMicrocode(b, TextAddress + 0x6000, DataAddress + 0x800, "S2DEX2.fifo 2.08", 0x18c0, 0x390);
    b.interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    ASSERT_NE(b.interpreter.currentGBI, nullptr);
    EXPECT_EQ(b.interpreter.currentGBI->ucode, F::F3DEX);

    b.rsp().objStatus[1] = 9;
    b.memory.command(ListAddress, 0xB4000000, DataAddress + 0x800);
    b.memory.command(ListAddress + 8, 0xAF000000, TextAddress + 0x6000);
    b.memory.command(ListAddress + 16, 0x0B000000, 0x8);
    b.memory.command(ListAddress + 24, 0xDF000000, 0);
    b.interpreter.processDisplayLists(ListAddress, b.memory.at(ListAddress));
    ASSERT_NE(b.interpreter.currentGBI, nullptr);
    EXPECT_EQ(b.interpreter.currentGBI->ucode, F::S2DEX2);
    EXPECT_EQ(b.rsp().objStatus[1], 0u);
    EXPECT_EQ(b.rsp().objRenderMode, 0x8u);
    EXPECT_EQ(b.rsp().pushMask, 0x1u);

    // Back to F3DEX (no load reset), then to an unknown microcode: the next
    // command fails as one without microcode.
    b.memory.command(ListAddress, 0xE1000000, DataAddress);
    b.memory.command(ListAddress + 8, 0xDD000000, TextAddress);
    b.memory.command(ListAddress + 16, 0xB4000000, 0x14000);
    b.memory.command(ListAddress + 24, 0xAF000000, 0x12000);
    b.memory.command(ListAddress + 32, 0xB8000000, 0);
    const std::string failure = b.failingRun();
    EXPECT_EQ(failure, b.failureText("unsupported or missing HLE microcode"));
}

} // namespace
} // namespace XELU::testing
