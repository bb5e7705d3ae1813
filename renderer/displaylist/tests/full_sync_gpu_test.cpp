// The full sync on lavapipe: each frame's workload published once with
// consecutive ids, framebuffer work without draws, the read-back choice, the
// refresh rate, presentation before publication, a failed full sync that
// still raises the DP interrupt and leaves the next frame a clean start, and
// frames held by the debugger: copied into RDRAM, never published.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gbi_bench.hpp"
#include "gpu_fixture.hpp"
#include "state_rig.hpp"
#include "rsp_guest_memory.hpp"
#include "xelu/displaylist/gbi_rdp.hpp"
#include "xelu/displaylist/interpreter.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU::testing {
namespace {

using Mode = EnhancementConfiguration::Presentation::Mode;

// DP and SP interrupts raised through the state's link.
uint32_t interruptChecks = 0;
void countInterruptCheck() { interruptChecks++; }

class FullSyncGpuTest : public StateRigTest {
protected:
    State* state = nullptr;
    WorkloadQueue* queue = nullptr;
    FakePresents* presents = nullptr;

    StateRig::Options options() const override {
        StateRig::Options o;
        o.family = MicrocodeFamily::None;
        o.interruptCheck = &countInterruptCheck;
        return o;
    }

    void SetUp() override {
        interruptChecks = 0;
        StateRigTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }

        state = rig->state.get();
        queue = rig->queue.get();
        presents = rig->presents.get();
        state->rdp->setColorImage(0, 2, 320, 0x10000);
    }

    Workload& workload() { return queue->workloads[size_t(queue->ring.writeSlot())]; }
    Workload& slot(int32_t i) { return queue->workloads[size_t(i)]; }

    // A pair on the colour image with a drawn area.
    void drawnPair(uint32_t address) {
        workload().addFramebufferPair(address, 0, 2, 320, 0);
        workload().fbPairs[workload().fbPairCount - 1].drawColorArea = FixedRect(0, 0, 16 << 2, 8 << 2);
    }
};

TEST_F(FullSyncGpuTest, FramesWithoutDrawsArePublishedOnceWithConsecutiveIds) {
    state->fullSync();
    state->fullSync();
    EXPECT_EQ(queue->ring.writeSlot(), 2);
    EXPECT_EQ(queue->ring.readSlot(), 0) << "two workloads wait for the render thread";
    EXPECT_EQ(slot(0).submittedId, 1u);
    EXPECT_EQ(slot(1).submittedId, 2u);
    EXPECT_EQ(slot(1).workloadId, slot(0).workloadId + 1) << "consecutive begin numbers";
    EXPECT_EQ(slot(2).workloadId, slot(1).workloadId + 1);
    EXPECT_EQ(state->counters.workloadCounter, 2u);
    EXPECT_EQ(slot(0).presentId, 0u);
    EXPECT_EQ(slot(0).waitPresentId, 0u);
    EXPECT_TRUE(presents->published.empty());
}

TEST_F(FullSyncGpuTest, FramebufferWorkWithoutDrawsGetsAPairOfTheCurrentImages) {
    state->rdp->setColorImage(0, 2, 160, 0x20000);
    state->rdp->setDepthImage(0x30000);
    state->pending.pendingDiscards.push_back(0x20000);
    state->fullSync();
    const Workload& w = slot(0);
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x20000u);
    EXPECT_EQ(w.fbPairs[0].colorWidth, 160u);
    EXPECT_EQ(w.fbPairs[0].depthAddress, 0x30000u);
    EXPECT_EQ(w.fbPairs[0].discards, (std::vector<uint32_t>{0x20000}));
    EXPECT_FALSE(state->hasFramebufferOperationsPending());
}

TEST_F(FullSyncGpuTest, TheGameOrTheConfigurationChoosesReadBack) {
    struct Case {
        uint8_t gameSetting;
        bool configuration;
        bool readBack;
    };

    // Read-back leaves RDRAM to be checked again by the next display list.
    const Case cases[] = {{0xFF, false, false}, {0xFF, true, true}, {0, true, false}, {1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gameSetting) + (c.configuration ? " on" : " off"));
        rig->emulator.renderToRAM = c.configuration;
        state->setRenderToRAM(c.gameSetting);
        state->rdramCheckPending = false;
        state->fullSync();
        rig->takePublished(); // The render side took it.
        EXPECT_EQ(state->rdramCheckPending, c.readBack);
        EXPECT_EQ(state->extended.renderToRAM, 0xFF) << "the game's choice lasts one frame";
    }
}

TEST_F(FullSyncGpuTest, RefreshRateOfTheGameOrTheVICadence) {
    state->setRefreshRate(30);
    state->fullSync();
    EXPECT_EQ(slot(0).gameRate, 30u);
    EXPECT_EQ(state->extended.refreshRate, 0xFFFF);

    for (int i = 0; i < 3; i++) {
        state->viTracking.viHistory.pushFactor(3);
    }

    state->fullSync();
    EXPECT_EQ(slot(1).gameRate, 20u);
}

TEST_F(FullSyncGpuTest, AnEarlyPresentIsQueuedBeforeItsWorkload) {
    rig->enhancement.presentationMode = Mode::PresentEarly;
    VI vi = {};
    vi.status = 2;
    vi.width = 320;
    vi.origin = 0x10000 + 640;
    vi.hStart = (0x6C << 16) | (0x6C + 320);
    vi.vStart = (0x20 << 16) | (0x20 + 64);
    vi.xScale = 0x400;
    vi.yScale = 0x400;
    state->updateScreen(vi, false);
    ASSERT_TRUE(presents->published.empty()) << "ticks do not present in this mode";
    drawnPair(0x10000);

    int32_t cursorAtPresent = -1;
    presents->onPublish = [&](const Present&) { cursorAtPresent = queue->ring.writeSlot(); };
    state->fullSync();
    ASSERT_EQ(presents->published.size(), 1u);
    EXPECT_EQ(cursorAtPresent, 0) << "the workload was not yet published";
    EXPECT_EQ(queue->ring.writeSlot(), 1);
    EXPECT_EQ(presents->published[0].presentId, 1u);
    EXPECT_EQ(presents->published[0].workloadId, 1u);
    EXPECT_EQ(slot(0).waitPresentId, 1u);
    EXPECT_EQ(state->counters.presentCounter, 1u);
}

TEST_F(FullSyncGpuTest, AFailedFullSyncRaisesTheInterruptAndStartsTheNextFrameClean) {
    // A colour image whose bytes would run past 4 GiB cannot be tracked.
    state->rdp->setColorImage(0, 2, 320, 0xFFFFF000u);
    drawnPair(0xFFFFF000u);
    state->setRefreshRate(30);
    state->enableExtendedGBI(0x64);
    EXPECT_THROW(GBI_RDP::fullSync(state, nullptr), std::overflow_error);
    EXPECT_EQ(rig->miInterrupts & 0x20, 0x20u) << "the DP interrupt the game waits for";
    EXPECT_EQ(interruptChecks, 1u);
    EXPECT_EQ(queue->ring.writeSlot(), 0) << "nothing published";
    EXPECT_EQ(state->counters.workloadCounter, 0u);
    EXPECT_EQ(workload().fbPairCount, 0u) << "the failed frame's pairs are gone";
    EXPECT_EQ(state->extended.refreshRate, 0xFFFF);
    EXPECT_EQ(rig->interpreter.extendedOpCode, 0);

    // The next frame is published as the first.
    state->rdp->setColorImage(0, 2, 320, 0x10000);
    drawnPair(0x10000);
    GBI_RDP::fullSync(state, nullptr);
    EXPECT_EQ(interruptChecks, 2u);
    EXPECT_EQ(queue->ring.writeSlot(), 1);
    EXPECT_EQ(slot(0).submittedId, 1u);
    EXPECT_EQ(slot(0).fbPairCount, 1u);
    EXPECT_EQ(slot(0).fbPairs[0].colorAddress, 0x10000u);
}

// Frames rendered to RAM, with the state's own render objects: what the
// native targets hold goes back into RDRAM, and rows a target already holds
// are not loaded again.
class ReadbackGpuTest : public FullSyncGpuTest {
protected:
    static constexpr uint32_t Address = 0x10000;
    static constexpr uint32_t Width = 64;

    void SetUp() override {
        FullSyncGpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }

        rig->emulator.renderToRAM = true;
        rig->emulator.copyWithGPU = true;
        state->rdp->setColorImage(0, 2, Width, Address);
    }

    // A 16-bit pair of `rows` drawn rows at the colour image.
    void readbackFrame(uint32_t rows) {
        workload().addFramebufferPair(Address, 0, 2, Width, 0);
        workload().fbPairs[workload().fbPairCount - 1].drawColorArea = FixedRect(0, 0, Width << 2, rows << 2);
        state->fullSync();
        rig->takePublished();
    }

    // RDRAM's 16-bit pixels of the framebuffer's first rows.
    std::vector<uint16_t> rowsInRDRAM(uint32_t rows) {
        std::vector<uint16_t> pixels;
        for (uint32_t i = 0; i < rows * Width; i++) {
            pixels.push_back(
                uint16_t((rig->memory.byteAt(Address + 2 * i) << 8) | rig->memory.byteAt(Address + 2 * i + 1)));
        }

        return pixels;
    }

    // What the RDP writes back for a 5-5-5-1 pixel at (x, y) read from RDRAM:
    // each channel widened to 8 bits, dithered with the magic square (the
    // pattern of a framebuffer no draw chose another for) and cut to 5 bits.
    static uint16_t writtenBack(uint16_t pixel, uint32_t x, uint32_t y) {
        static const uint32_t magicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
        const uint32_t d = magicSquare[((y & 3) << 2) | (x & 3)];
        uint16_t out = pixel & 1;
        for (const uint32_t shift : {11u, 6u, 1u}) {
            const uint32_t c5 = (pixel >> shift) & 31;
            const uint32_t c8 = (c5 << 3) | (c5 >> 2);
            out |= uint16_t((std::min(c8 + d, 255u) >> 3) << shift);
        }

        return out;
    }

    static std::vector<uint16_t> writtenBack(const std::vector<uint16_t>& pixels) {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < pixels.size(); i++) {
            out.push_back(writtenBack(pixels[i], i % Width, i / Width));
        }

        return out;
    }
};

TEST_F(ReadbackGpuTest, TheNativeTargetGoesBackIntoRDRAMAndHeldRowsAreNotLoadedAgain) {
    // Distinct 16-bit pixels in every row.
    for (uint32_t i = 0; i < 16 * Width; i++) {
        rig->memory.half(Address + 2 * i, uint16_t(i * 0x9E37u + 1));
    }

    const std::vector<uint16_t> before = rowsInRDRAM(8);
    readbackFrame(8);
    EXPECT_TRUE(state->rdramCheckPending);
    EXPECT_EQ(rowsInRDRAM(8), writtenBack(before));
    Framebuffer* framebuffer = state->framebufferManager.find(Address);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->rowsLoaded, 8u);
    ASSERT_NE(state->native.nativeDepthTarget, nullptr) << "a pair without depth draws against the stand-in";
    RenderTarget* color = state->renderTargetManager.get(RenderTargetKey(Address, Width, 2, Framebuffer::Type::Color));
    EXPECT_EQ(state->native.nativeDepthTarget->width, color->width);
    EXPECT_EQ(state->native.nativeDepthTarget->height, color->height);

    // A target that holds all rows loads nothing from RDRAM: a pixel the
    // game changed meanwhile comes back as the target has it.
    const std::vector<uint16_t> expected = rowsInRDRAM(8);
    rig->memory.half(Address + 2 * (2 * Width + 5), 0x1234);
    readbackFrame(8);
    EXPECT_EQ(framebuffer->rowsLoaded, 8u);
    EXPECT_EQ(rowsInRDRAM(8), expected);
}

// A frame of two colour images rendered to RAM from a display list: the
// first only filled, the second filled and crossed by a texture rectangle
// whose texture is loaded after the first image's draws. Each image is drawn
// and written back before the next one's textures are read from RDRAM, so
// the second image's texture is published only after the first image went
// back; the texels land in RDRAM as the texture holds them, written back
// with the pattern the frame's draws chose (the fills', the magic square).
TEST_F(ReadbackGpuTest, ATextureLoadedForALaterImageIsDrawnIntoRDRAM) {
    constexpr uint32_t First = 0x10000;
    constexpr uint32_t Second = 0x14000;
    constexpr uint32_t TextureAddress = 0x20000;
    constexpr uint32_t Rows = 16;
    constexpr uint32_t Size = 8;          // texels a side
    constexpr uint32_t Left = 8, Top = 4; // the rectangle's upper left, pixels
    const auto rgba5551 = [](uint32_t r, uint32_t g, uint32_t b) {
        return uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
    };
    const auto texel = [&](uint32_t s, uint32_t t) { return rgba5551(s * 4, t * 4, 31 - s * 2); };
    for (uint32_t t = 0; t < Size; t++) {
        for (uint32_t s = 0; s < Size; s++) {
            rig->memory.half(TextureAddress + 2 * (t * Size + s), texel(s, t));
        }
    }

    GBI gbi;
    setupFamily(gbi, MicrocodeFamily::F3DEX2);
    rig->interpreter.currentGBI = &gbi;
    state->rsp->setGBI(&gbi);
    gbi.reset(state);

    const uint16_t firstFill = rgba5551(3, 20, 9);
    const uint16_t secondFill = rgba5551(25, 2, 14);
    const auto fill = [&](uint32_t image, uint16_t colour) {
        return Commands{
            {0xFF100000u | (Width - 1), image},                              // colour image: RGBA, 16-bit
            {0xED000000u, ((Width * 4) << 12) | (Rows * 4)},                 // scissor
            {0xEF300000u, 0},                                                // fill cycle
            {0xF7000000u, (uint32_t(colour) << 16) | colour},                // fill colour
            {0xF6000000u | (((Width - 1) * 4) << 12) | ((Rows - 1) * 4), 0}, // the whole image
        };
    };
    Commands list = fill(First, firstFill);
    const Commands second = fill(Second, secondFill);
    list.insert(list.end(), second.begin(), second.end());
    const Commands textured = {
        {0xEF0000C0u, 0}, // one cycle, colour dither off
        {0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
         (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
             (7u << 3) | 1u},                                           // colour and alpha = texel 0
        {0xFD100000u, TextureAddress},                                  // texture image, 16-bit
        {0xF5100000u, 0x07000000u},                                     // load tile 7
        {0xF3000000u, 0x07000000u | ((Size * Size - 1) << 12) | 1024u}, // load block, two words a row
        {0xF5100000u | (2u << 9), 0},                                   // tile 0: RGBA16, two words a row
        {0xF2000000u, (((Size - 1) * 4) << 12) | ((Size - 1) * 4)},     // its size
        {0xE4000000u | (((Left + Size) * 4) << 12) | ((Top + Size) * 4), ((Left * 4) << 12) | (Top * 4)},
        {0xE1000000u, 0},                       // s, t = 0
        {0xF1000000u, (0x400u << 16) | 0x400u}, // one texel a pixel
        {0xE9000000u, 0},                       // full sync
    };
    list.insert(list.end(), textured.begin(), textured.end());
    uint32_t at = 0x1000;
    for (const Command& c : list) {
        rig->memory.word(at, c.first);
        rig->memory.word(at + 4, c.second);
        at += 8;
    }
    rig->memory.word(at, endCommand(MicrocodeFamily::F3DEX2).first);
    rig->memory.word(at + 4, 0);
    rig->interpreter.processDisplayLists(0x1000, reinterpret_cast<DisplayList*>(rig->memory.data() + 0x1000));
    ASSERT_EQ(queue->ring.writeSlot(), 1) << "the frame was published";
    EXPECT_EQ(slot(0).fbPairCount, 2u);

    const auto pixel = [&](uint32_t image, uint32_t x, uint32_t y) {
        const uint32_t address = image + 2 * (y * Width + x);
        return uint16_t((rig->memory.byteAt(address) << 8) | rig->memory.byteAt(address + 1));
    };
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < Rows; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const bool inside = (x >= Left) && (x < Left + Size) && (y >= Top) && (y < Top + Size);
            const uint16_t expected = writtenBack(inside ? texel(x - Left, y - Top) : secondFill, x, y);
            if ((pixel(Second, x, y) != expected) && (mismatches++ < 4)) {
                ADD_FAILURE() << "second image at " << x << "," << y << ": " << std::hex << pixel(Second, x, y)
                              << ", expected " << expected;
            }
        }
    }

    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{Width - 1, Rows - 1}}) {
        EXPECT_EQ(pixel(First, x, y), writtenBack(firstFill, x, y)) << x << "," << y;
    }
}

// While the draw-call debugger holds the picture the game's lists go on:
// each held frame's fill is drawn and copied into RDRAM as ever, but its
// workload is not published (the ring, the counters and the presents stay
// where the held frame left them). Resumed, the next frame is published as
// the frame after the held one and whole: RDRAM holds its fill in every
// pixel of the image, and its workload holds what the first frame's held,
// nothing of the frames between.
TEST_F(ReadbackGpuTest, HeldFramesAreCopiedIntoRDRAMAndNotPublished) {
    constexpr uint32_t Rows = 16;
    GBI gbi;
    setupFamily(gbi, MicrocodeFamily::F3DEX2);
    rig->interpreter.currentGBI = &gbi;
    state->rsp->setGBI(&gbi);
    gbi.reset(state);
    const auto rgba5551 = [](uint32_t r, uint32_t g, uint32_t b) {
        return uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
    };
    // A frame that fills the colour image and ends.
    const auto fillFrame = [&](uint16_t colour) {
        const Commands list = {
            {0xFF100000u | (Width - 1), Address},                            // colour image: RGBA, 16-bit
            {0xED000000u, ((Width * 4) << 12) | (Rows * 4)},                 // scissor
            {0xEF300000u, 0},                                                // fill cycle
            {0xF7000000u, (uint32_t(colour) << 16) | colour},                // fill colour
            {0xF6000000u | (((Width - 1) * 4) << 12) | ((Rows - 1) * 4), 0}, // the whole image
            {0xE9000000u, 0},                                                // full sync
        };
        uint32_t at = 0x1000;
        for (const Command& c : list) {
            rig->memory.word(at, c.first);
            rig->memory.word(at + 4, c.second);
            at += 8;
        }
        rig->memory.word(at, endCommand(MicrocodeFamily::F3DEX2).first);
        rig->memory.word(at + 4, 0);
        rig->interpreter.processDisplayLists(0x1000, reinterpret_cast<DisplayList*>(rig->memory.data() + 0x1000));
    };
    // Pixels of the image that differ from the fill as the RDP writes it back.
    const auto unlike = [&](uint16_t colour) {
        uint32_t count = 0;
        for (uint32_t y = 0; y < Rows; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint32_t address = Address + 2 * (y * Width + x);
                const uint16_t pixel = uint16_t((rig->memory.byteAt(address) << 8) | rig->memory.byteAt(address + 1));
                count += (pixel != writtenBack(colour, x, y)) ? 1 : 0;
            }
        }
        return count;
    };
    struct Published {
        uint32_t pairs;
        uint32_t colorAddress;
        uint32_t calls;
        size_t vertices;
    };
    const auto published = [&](int32_t i) {
        const Workload& w = slot(i);
        return Published{w.fbPairCount, w.fbPairCount > 0 ? w.fbPairs[0].colorAddress : 0, w.callCount,
                         w.drawData.vertexPositions.size()};
    };

    fillFrame(rgba5551(3, 20, 9));
    ASSERT_EQ(queue->ring.writeSlot(), 1);
    rig->takePublished();
    const Published first = published(0);
    EXPECT_EQ(first.pairs, 1u);

    state->debuggerInspector.paused = true;
    for (const uint16_t colour : {rgba5551(25, 2, 14), rgba5551(9, 9, 30)}) {
        fillFrame(colour);
        EXPECT_EQ(unlike(colour), 0u) << "the held frame was not copied into RDRAM";
        EXPECT_EQ(queue->ring.writeSlot(), 1) << "a held frame was published";
        EXPECT_EQ(state->counters.workloadCounter, 1u);
        EXPECT_TRUE(presents->published.empty());
    }

    state->debuggerInspector.paused = false;
    const uint16_t resumed = rgba5551(30, 17, 1);
    fillFrame(resumed);
    ASSERT_EQ(queue->ring.writeSlot(), 2);
    rig->takePublished();
    EXPECT_EQ(slot(1).submittedId, 2u);
    EXPECT_EQ(unlike(resumed), 0u);
    const Published after = published(1);
    EXPECT_EQ(after.pairs, first.pairs);
    EXPECT_EQ(after.colorAddress, Address);
    EXPECT_EQ(after.calls, first.calls);
    EXPECT_EQ(after.vertices, first.vertices);
}

} // namespace
} // namespace XELU::testing
