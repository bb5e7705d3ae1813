// Screen updates: the presents VI ticks hand on, the VI cadence, the VI
// framebuffer's bytes in the N64's byte order, presentation at the full sync
// instead of the ticks, and the debugger's hold.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"
#include "fake_presents.hpp"
#include "xelu/framebuffer/native_target.hpp"

namespace XELU::testing {
namespace {

using Mode = EnhancementConfiguration::Presentation::Mode;

// Chosen so that a frame starting here lies wholly inside RDRAM, with room for a second one 0x2000
// bytes higher, which the early present test shows.
constexpr uint32_t FramebufferAddress = 0x4000;
constexpr uint32_t Width = 64;

// A 16-bit VI showing the framebuffer at `address`, 64 pixels wide.
VI visibleVI(uint32_t address = FramebufferAddress) {
    // Starts from all zeros, so two results for the same address have equal registers and a
    // repeated tick looks unchanged.
    VI vi = {};
    vi.status = 2;
    vi.width = Width;
    // For the default address this is 0x4000 + 64 * 2 = 0x4080, and fbAddress() has to step back
    // one line of 128 bytes to get 0x4000 again.
    vi.origin = address + Width * 2; // The origin names the second line.
    // Start in the high half, end in the low half: 0x6C to 0xAC is 64 pixels, the same as the
    // width.
    vi.hStart = (0x6C << 16) | (0x6C + Width);
    vi.vStart = (0x20 << 16) | (0x20 + 64);
    // 0x400 is 1.0 in the VI's 2.10 fixed point, so the picture is shown unscaled.
    vi.xScale = 0x400;
    vi.yScale = 0x400;
    return vi;
}

class ScreenUpdateTest : public DisplayListTest {
protected:
    FakePresents presents;

    ScreenUpdateTest() {
        // The state publishes into the fake, which keeps the presents for the tests to read.
        // Console mode makes the VI ticks present; the early presentation test overrides it before
        // its first tick.
        state.ext.queues.presentQueue = &presents;
        enhancement.presentationMode = Mode::Console;
        user.developerMode = false;
    }

    // The length a present's fbStorage must have, worked out from the same VI registers that the
    // state receives.
    uint32_t frameBytes(const VI& vi) const {
        return NativeTarget::getNativeSize(vi.fbSize().x, vi.fbSize().y, uint8_t(vi.fbSiz()));
    }

    // The game draws with the CPU: one guest byte of the framebuffer changes.
    void draw(uint8_t value) { memory.byte(FramebufferAddress + 10, value); }

    // Relies on factorIndex naming the entry written last, not the next free one.
    uint32_t newestFactor() const {
        const VIHistory& h = state.viTracking.viHistory;
        return h.factors[h.factorIndex];
    }
};

TEST_F(ScreenUpdateTest, UnchangedTicksPresentOnceAndCountTheTicks) {
    const VI vi = visibleVI();
    ASSERT_TRUE(vi.visible());
    ASSERT_EQ(vi.fbAddress(), FramebufferAddress);
    ASSERT_GT(frameBytes(vi), 0u);
    // The first tick presents because the VI differs from the empty record. The second has the
    // same registers and the same bytes, so it only raises viCountSinceChange from 0 to 1.
    state.updateScreen(vi, false);
    state.updateScreen(vi, false);
    ASSERT_EQ(presents.published.size(), 1u);
    EXPECT_EQ(state.viTracking.viCountSinceChange, 1u);
    EXPECT_EQ(state.counters.presentCounter, 1u);

    const Present& p = presents.published[0];
    EXPECT_EQ(p.presentId, 1u);
    EXPECT_FALSE(p.paused);
    EXPECT_EQ(p.screenVI.origin, vi.origin);
    // The bytes in the N64's order: guest byte i of the framebuffer.
    ASSERT_EQ(p.fbStorage.size(), frameBytes(vi));
    // A step of 97 leaves 1 when divided by 4, so successive samples fall on bytes 0, 1, 2 and 3
    // of a word and a swap within words cannot hide.
    for (uint32_t i = 0; i < p.fbStorage.size(); i += 97) {
        ASSERT_EQ(p.fbStorage[i], memory.byteAt(FramebufferAddress + i)) << i;
    }
}

TEST_F(ScreenUpdateTest, CPUDrawnFramesPresentWhenTheirBytesChangeWithTheirCadence) {
    // Neighbouring bytes get different values (1, 6, 11, 16 and so on), so a picture read from the
    // wrong place or in the wrong order does not match by chance.
    for (uint64_t i = 0; i < memory.size(); i++) {
        memory.data()[i] = uint8_t(i * 5 + 1);
    }

    const VI vi = visibleVI();
    state.updateScreen(vi, false); // The VI appears: present 1.
    // New pictures every third tick.
    for (uint32_t tick = 1; tick <= 9; tick++) {
        // Draws fall on ticks 3, 6 and 9 and write the tick number, so each draw differs from the
        // one before and really changes the picture.
        if ((tick % 3) == 0) {
            draw(uint8_t(tick));
        }

        state.updateScreen(vi, false);
        // The integer division steps on the drawing ticks: ticks 1 and 2 expect 1 present, tick 3
        // expects 2, tick 5 still 2 and tick 9 expects 4.
        const size_t expected = 1 + tick / 3;
        ASSERT_EQ(presents.published.size(), expected) << "tick " << tick;
        if ((tick % 3) == 0) {
            // The factor counts the drawing tick too: two unchanged ticks plus the changed one
            // make 3, after which the count starts again from 0.
            EXPECT_EQ(newestFactor(), 3u) << "tick " << tick;
            EXPECT_EQ(state.viTracking.viCountSinceChange, 0u);
            EXPECT_EQ(presents.published.back().fbStorage[10], memory.byteAt(FramebufferAddress + 10));
        }
    }

    // Three equal factors of 3: 20 pictures a second.
    EXPECT_EQ(state.viTracking.viHistory.logicalRateFromFactors(), 20u);
}

TEST_F(ScreenUpdateTest, ChangesOfTheRegistersPresentEvenWhenNothingIsShown) {
    state.updateScreen(visibleVI(), false);
    VI blank = visibleVI();
    // Only the status differs from the VI before, so the second present can come from nothing but
    // the register change.
    blank.status = 0;
    ASSERT_FALSE(blank.visible());
    state.updateScreen(blank, false);
    ASSERT_EQ(presents.published.size(), 2u);
    // With nothing visible there is no frame to copy, but the present still goes out so that the
    // screen can go blank.
    EXPECT_TRUE(presents.published[1].fbStorage.empty());
    state.updateScreen(blank, false);
    EXPECT_EQ(presents.published.size(), 2u);
    // Invisible ticks count nothing.
    EXPECT_EQ(state.viTracking.viCountSinceChange, 0u);
}

TEST_F(ScreenUpdateTest, PresentingEarlyLeavesTheTicksToBookkeeping) {
    enhancement.presentationMode = Mode::PresentEarly;
    const VI vi = visibleVI();
    // The same two ticks as in console mode: they keep the VI record and the count up to date, but
    // publish nothing.
    state.updateScreen(vi, false);
    state.updateScreen(vi, false);
    EXPECT_TRUE(presents.published.empty());
    EXPECT_EQ(state.viTracking.viCountSinceChange, 1u);

    // A full sync's early present always presents and leaves the VI record.
    VI other = visibleVI(FramebufferAddress + 0x2000);
    // The second argument marks a present made at the full sync rather than by a VI tick.
    state.updateScreen(other, true);
    ASSERT_EQ(presents.published.size(), 1u);
    EXPECT_EQ(presents.published[0].screenVI.origin, other.origin);
    EXPECT_EQ(state.viTracking.lastVI.origin, vi.origin);
    EXPECT_EQ(state.viTracking.viCountSinceChange, 1u);

    // With the developer switch early presentation is off: ticks present.
    presents.earlyOff = true;
    // This tick presents because lastVI still holds the first VI. Had the early present recorded
    // the other VI, the registers would match here and nothing would be published.
    state.updateScreen(other, false);
    EXPECT_EQ(presents.published.size(), 2u);
}

TEST_F(ScreenUpdateTest, TheDebuggersHoldRepeatsTheLastPresentEveryTick) {
    const VI vi = visibleVI();
    // The hold needs an earlier present to repeat; this one gets id 1.
    state.updateScreen(vi, false);
    DebuggerInspector& debugger = state.debuggerInspector;
    debugger.paused = true;
    // The framebuffer and draw call numbers differ (2 and 5), so settings copied into each other's
    // place are noticed. The floats are exact in binary and can be compared without a tolerance.
    debugger.viewFramebuffer = 2;
    debugger.viewFramebufferAddress = 0x1234;
    debugger.viewDepthBuffer = true;
    debugger.viewDrawCall = 5;
    debugger.interpolationWeight = 0.25f;
    debugger.camera.enabled = true;
    debugger.camera.viewMatrix[3][2] = -7.0f;
    debugger.camera.fovRadians = 1.25f;
    // The VI and the bytes stay the same, so without the hold these ticks would only be counted.
    // Held, tick 1 yields present 2, tick 2 present 3 and tick 3 present 4.
    for (uint64_t tick = 1; tick <= 3; tick++) {
        state.updateScreen(vi, false);
        EXPECT_EQ(state.counters.presentCounter, 1 + tick);
        const Present& repeated = presents.previousPresent();
        EXPECT_TRUE(repeated.paused);
        EXPECT_EQ(repeated.presentId, 1 + tick);
        EXPECT_TRUE(repeated.debuggerFbActive);
        EXPECT_EQ(repeated.debuggerFbAddress, 0x1234u);
        EXPECT_EQ(presents.repeats, tick);
        // The repeated workload waits for the repeated present.
        const Workload& w = queue.workloads[size_t(queue.ring.previousWriteSlot())];
        EXPECT_TRUE(w.paused);
        EXPECT_EQ(w.waitPresentId, 1 + tick);
        // Workloads have their own numbering. None was submitted before the hold, so the first
        // repeat is 1 while its present is already 2.
        EXPECT_EQ(w.submittedId, tick);
        // It carries the debugger's view settings and camera.
        EXPECT_EQ(w.debuggerRenderer.lastFramebufferPair, 2);
        EXPECT_EQ(w.debuggerRenderer.lastDrawCall, 5);
        EXPECT_EQ(w.debuggerRenderer.interpolationWeight, 0.25f);
        EXPECT_TRUE(w.debuggerRenderer.viewDepthBuffer);
        EXPECT_EQ(w.debuggerRenderer.framebufferAddress, 0x1234u);
        EXPECT_TRUE(w.debuggerCamera.enabled);
        EXPECT_EQ(w.debuggerCamera.viewMatrix[3][2], -7.0f);
        EXPECT_EQ(w.debuggerCamera.fovRadians, 1.25f);
    }

    EXPECT_EQ(presents.published.size(), 1u) << "nothing new is queued while held";
}

TEST_F(ScreenUpdateTest, AFramebufferOutsideRDRAMPresentsNothing) {
    // The two cases fail at different checks: the first starts outside RDRAM, the second starts
    // inside but has only 0x100 bytes left, which is two lines of 128 bytes.
    struct Case {
        const char* name;
        uint32_t address;
        const char* error;
    };

    const Case cases[] = {
        {"beyond RDRAM", uint32_t(MemorySize + 0x1000), "Guest memory address outside its allocation"},
        {"running past its end", uint32_t(MemorySize - 0x100), "Guest memory byte range outside its allocation"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand instead of with EXPECT_THROW because the message has to be compared: it
        // tells which of the two checks stopped the read.
        try {
            state.updateScreen(visibleVI(c.address), false);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }

    // The error has to leave before anything is queued, so no half-filled present reaches the
    // queue.
    EXPECT_TRUE(presents.published.empty());
}

} // namespace
} // namespace XELU::testing
