// The RDP's registers and stacks: images and their change flags, address
// masking, the constant-colour and combiner stacks, the scissor with its
// alignment, reset, the extended state and the framebuffer-pair check.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display_list_fixture.hpp"

namespace XELU::testing {
namespace {

// Each test drives the RDP's setters directly and then reads back its registers, its change flags
// or the draw status. Draw attributes are marked in state.drawing.drawStatus, while the two image
// commands raise flags of their own in the RDP, so the tests look in both places. Most tests clear
// the marks between steps, because a mark stays until it is cleared and would otherwise hide
// whether the next call set it.
class RDPStateTest : public DisplayListTest {
protected:
    RDPStateTest() { state.drawing.drawStatus.clearChanges(); }

    bool marked(DrawAttribute attribute) const { return state.drawing.drawStatus.isChanged(attribute); }
    // The raw set of marks. Comparing it with 0 proves that no attribute at all was marked, which
    // marked() can't show for more than one attribute at a time.
    uint32_t changes() const { return state.drawing.drawStatus.changed; }
};

TEST_F(RDPStateTest, ColorImageChangesOnlyWhenAValueDiffers) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_TRUE(rdp().colorImageChanged);
    // The setter raises this flag but a repeated command doesn't lower it, so the test lowers it
    // by hand. Otherwise the check after the repeated command would see the flag of the first one.
    rdp().colorImageChanged = false;

    rdp().setColorImage(0, 2, 320, 0x100000);
    EXPECT_FALSE(rdp().colorImageChanged);
    rdp().setColorImage(0, 2, 640, 0x100000);
    EXPECT_TRUE(rdp().colorImageChanged);
    EXPECT_EQ(rdp().colorImage.width, 640);

    rdp().setDepthImage(0x200000);
    EXPECT_TRUE(rdp().depthImageChanged);
    rdp().depthImageChanged = false;
    // 0x80200000 loses its top byte and becomes 0x200000, the address already held, so the
    // comparison finds no difference.
    rdp().setDepthImage(0x80200000);
    EXPECT_FALSE(rdp().depthImageChanged) << "the address is masked before it is compared";
    // No marks have been cleared since the constructor, so this covers the colour image calls
    // above as well as the depth ones.
    EXPECT_EQ(changes(), 0u) << "image commands mark no draw attribute";

    rdp().setTextureImage(2, 1, 64, 0x00300000);
    rdp().setTextureImage(2, 1, 64, 0x00300000);
    EXPECT_TRUE(marked(DrawAttribute::Texture)) << "the texture image marks the texture every time";
}

TEST_F(RDPStateTest, AddressesAreMaskedTo24BitsOrTakenDirectlyWithExtendedRDRAM) {
    struct Case {
        bool extended;
        uint32_t address;
        uint32_t masked;
    };

    // Without extended RDRAM only the low 24 bits stay, so 0x81000000 becomes 0. With it, an
    // address whose top bit is clear is still cut to 24 bits: 0x01400000 becomes 0x00400000.
    for (const Case& c : std::vector<Case>{
             {true, 0x80400000, 0x00400000},
             {true, 0x00400000, 0x00400000},
             {true, 0x01400000, 0x00400000},
             {false, 0x80400000, 0x00400000},
             {false, 0x81000000, 0x00000000},
         }) {
        state.setExtendedRDRAM(c.extended);
        EXPECT_EQ(rdp().maskAddress(c.address), c.masked) << std::hex << c.address << " extended " << c.extended;
    }
}

// One constant-colour or combiner family: its setter with a value, its push
// and pop, the current entry as text and its stack count.
struct StackFamily {
    const char* name;
    DrawAttribute attribute;
    // Takes one 32-bit value whatever the real setter's arguments are; the lambdas in
    // stackFamilies() spread that value over them.
    std::function<void(RDP&, uint32_t)> set;
    std::function<void(RDP&)> push;
    std::function<void(RDP&)> pop;
    // Text instead of the value itself, because the families hold different entry types (colours,
    // a colour with its lod, plain integers) and one loop has to compare them all.
    std::function<std::string(RDP&)> current;
    std::function<int32_t(RDP&)> count;
};

// std::to_string prints six decimals. Neighbouring byte fractions lie 1/255, about 0.0039, apart,
// so two different colours don't end up as the same text.
std::string text(const interop::float4& v) {
    return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + " " + std::to_string(v.w);
}

// Most setters take the value as it is. The primitive colour also derives its two lod arguments
// from it: 0x11223344 gives 0x44 and 0x33 & 0x1F = 0x13. The combiner needs 64 bits, so the value
// goes in the high half and its complement in the low half: 0x11223344EEDDCCBB. A new family added
// here is picked up by the stack test without further changes.
std::vector<StackFamily> stackFamilies() {
    return {
        {"env", DrawAttribute::EnvColor, [](RDP& r, uint32_t v) { r.setEnvColor(v); }, [](RDP& r) { r.pushEnvColor(); },
         [](RDP& r) { r.popEnvColor(); }, [](RDP& r) { return text(r.envColor.top()); },
         [](RDP& r) { return r.envColor.count; }},
        {"prim", DrawAttribute::PrimColor,
         [](RDP& r, uint32_t v) { r.setPrimColor(uint8_t(v), uint8_t(v >> 8) & 0x1F, v); },
         [](RDP& r) { r.pushPrimColor(); }, [](RDP& r) { r.popPrimColor(); },
         [](RDP& r) { return text(r.primColor.top().color) + " / " + text(r.primColor.top().lod); },
         [](RDP& r) { return r.primColor.count; }},
        {"blend", DrawAttribute::BlendColor, [](RDP& r, uint32_t v) { r.setBlendColor(v); },
         [](RDP& r) { r.pushBlendColor(); }, [](RDP& r) { r.popBlendColor(); },
         [](RDP& r) { return text(r.blendColor.top()); }, [](RDP& r) { return r.blendColor.count; }},
        {"fog", DrawAttribute::FogColor, [](RDP& r, uint32_t v) { r.setFogColor(v); }, [](RDP& r) { r.pushFogColor(); },
         [](RDP& r) { r.popFogColor(); }, [](RDP& r) { return text(r.fogColor.top()); },
         [](RDP& r) { return r.fogColor.count; }},
        {"fill", DrawAttribute::FillColor, [](RDP& r, uint32_t v) { r.setFillColor(v); },
         [](RDP& r) { r.pushFillColor(); }, [](RDP& r) { r.popFillColor(); },
         [](RDP& r) { return std::to_string(r.fillColor.top()); }, [](RDP& r) { return r.fillColor.count; }},
        {"combine", DrawAttribute::Combine, [](RDP& r, uint32_t v) { r.setCombine((uint64_t(v) << 32) | ~v); },
         [](RDP& r) { r.pushCombine(); }, [](RDP& r) { r.popCombine(); },
         [](RDP& r) { return std::to_string(r.combine.top()); }, [](RDP& r) { return r.combine.count; }},
    };
}

TEST_F(RDPStateTest, ColorAndCombineStacksHoldSixteenEntries) {
    for (const StackFamily& f : stackFamilies()) {
        SCOPED_TRACE(f.name);
        // The RDP is shared by all families in this loop, so each round starts from reset stacks.
        // The marks are cleared after the reset, not before, so that the check below sees the
        // setter's mark alone.
        rdp().reset();
        state.drawing.drawStatus.clearChanges();

        f.set(rdp(), 0x11223344);
        EXPECT_TRUE(marked(f.attribute));
        const std::string first = f.current(rdp());

        state.drawing.drawStatus.clearChanges();
        // The stack starts with one entry, so 15 pushes fill it to 16 and the remaining 5 have no
        // effect.
        for (int i = 0; i < 20; i++) {
            f.push(rdp());
        }

        EXPECT_EQ(f.count(rdp()), 16) << "pushes past sixteen change nothing";
        EXPECT_EQ(f.current(rdp()), first) << "a push copies the current entry";
        EXPECT_EQ(changes(), 0u) << "a push marks nothing";

        // The setter overwrites the sixteenth entry in place. The fifteenth still holds the pushed
        // copy, which is why a single pop brings the first value back.
        f.set(rdp(), 0x55667788);
        EXPECT_NE(f.current(rdp()), first);
        // Without this the mark left by the setter above would satisfy the check on the pop.
        state.drawing.drawStatus.clearChanges();
        f.pop(rdp());
        EXPECT_TRUE(marked(f.attribute));
        EXPECT_EQ(f.count(rdp()), 15);
        EXPECT_EQ(f.current(rdp()), first);

        // 14 pops take the count from 15 to 1 and the other 6 are ignored, since the last entry
        // can't be popped.
        for (int i = 0; i < 20; i++) {
            f.pop(rdp());
        }

        EXPECT_EQ(f.count(rdp()), 1);
        state.drawing.drawStatus.clearChanges();
        f.pop(rdp());
        EXPECT_EQ(changes(), 0u) << "a pop at the last entry marks nothing";
    }
}

TEST_F(RDPStateTest, ColorsAreFractionsOfTheirBytes) {
    // The highest byte goes to x and the lowest to w: FF, 80, 00, 33 become 255, 128, 0 and 51,
    // each over 255.
    rdp().setEnvColor(0xFF800033);
    const interop::float4 env = rdp().envColor.entries[0];
    EXPECT_FLOAT_EQ(env.x, 1.0f);
    EXPECT_FLOAT_EQ(env.y, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(env.z, 0.0f);
    EXPECT_FLOAT_EQ(env.w, 51.0f / 255.0f);

    // The lod arguments have divisors other than 255: the first is taken over 256, so 0x80 is
    // exactly 0.5, and the second over 32.
    rdp().setPrimColor(0x80, 0x1F, 0);
    EXPECT_FLOAT_EQ(rdp().primColor.entries[0].lod.x, 0.5f);
    EXPECT_FLOAT_EQ(rdp().primColor.entries[0].lod.y, 31.0f / 32.0f);

    // 0xFFFF without its top bit is 0x7FFF = 32767, which is also the divisor, so the result is 1.
    rdp().setPrimDepth(0xFFFF, 0xFFFF);
    EXPECT_FLOAT_EQ(rdp().primDepth.x, 1.0f) << "the depth's sign bit is dropped";
    EXPECT_FLOAT_EQ(rdp().primDepth.y, 1.0f);
    rdp().setPrimDepth(0x4000, 0);
    EXPECT_FLOAT_EQ(rdp().primDepth.x, 16384.0f / 32767.0f);
    EXPECT_TRUE(marked(DrawAttribute::PrimDepth));

    // The key arguments come in threes, led by centre and scale: 255 and 51 give 1.0 and 51/255 =
    // 0.2. In setKeyGB, green is 0, 255, 1 and blue is 102, 0, 2, so blue's centre is 102/255 =
    // 0.4.
    rdp().setKeyR(255, 51, 7);
    rdp().setKeyGB(0, 255, 1, 102, 0, 2);
    EXPECT_FLOAT_EQ(rdp().keyCenter.x, 1.0f);
    EXPECT_FLOAT_EQ(rdp().keyScale.x, 0.2f);
    EXPECT_FLOAT_EQ(rdp().keyCenter.y, 0.0f);
    EXPECT_FLOAT_EQ(rdp().keyScale.y, 1.0f);
    EXPECT_FLOAT_EQ(rdp().keyCenter.z, 0.4f);
    EXPECT_FLOAT_EQ(rdp().keyCenter.w, 0.0f);
    EXPECT_TRUE(marked(DrawAttribute::Key));

    // The coefficients are signed and stay integers; the fifth argument lands at index 4 with its
    // sign kept.
    rdp().setConvert(-1, 2, -3, 4, -5, 6);
    EXPECT_EQ(rdp().convertK[4], -5);
    EXPECT_TRUE(marked(DrawAttribute::Convert));
}

TEST_F(RDPStateTest, CombineAndOtherModeMarkOnlyOnChange) {
    rdp().setCombine(0x1234);
    rdp().setOtherMode(0x00300000, 0x20);
    EXPECT_TRUE(marked(DrawAttribute::Combine));
    EXPECT_TRUE(marked(DrawAttribute::OtherMode));

    state.drawing.drawStatus.clearChanges();
    rdp().setCombine(0x1234);
    rdp().setOtherMode(0x00300000, 0x20);
    EXPECT_EQ(changes(), 0u);

    // The high word is the same as before, so a difference in the low word alone has to be enough
    // to mark the mode.
    rdp().setOtherMode(0x00300000, 0x30);
    EXPECT_TRUE(marked(DrawAttribute::OtherMode));
    EXPECT_EQ(rdp().otherMode.L, 0x30u);
}

TEST_F(RDPStateTest, ScissorWithAlignment) {
    rdp().setColorImage(0, 2, 320, 0x100000);

    // Origins 1024 (the right edge) move by the image's width in quarter
    // pixels; offsets add.
    ExtendedAlignment a;
    a.rightOrigin = 1024;
    a.leftOrigin = 512;
    a.leftOffset = -8;
    a.bottomOffset = 4;
    // The image is 320 pixels wide, 1280 quarter pixels. The left edge moves by 1280 * 512 / 1024
    // = 640 and then by -8, giving 632; the right edge moves by the full 1280; the bottom is 960 +
    // 4 = 964. The origins are stored beside the rectangle, which already includes them. This
    // depends on the colour image set above, since its width scales the origins.
    rdp().setScissor(2, 0, 0, 0, 960, a);
    EXPECT_EQ(rdp().scissorStack[0], FixedRect(632, 0, 1280, 964));
    EXPECT_EQ(rdp().scissorModeStack[0], 2);
    EXPECT_EQ(rdp().scissorLeftOrigin[0], 512);
    EXPECT_EQ(rdp().scissorRightOrigin[0], 1024);
    EXPECT_TRUE(marked(DrawAttribute::Scissor));

    // Bounds clamp; with maxX below minX every x becomes maxX.
    ExtendedAlignment b;
    b.minX = 100;
    b.maxX = 50;
    b.minY = 8;
    b.maxY = 400;
    // In y the bounds are in order, so the top rises from 0 to 8 and the bottom falls from 960 to
    // 400.
    rdp().setScissor(0, 0, 0, 1280, 960, b);
    EXPECT_EQ(rdp().scissorStack[0], FixedRect(50, 8, 50, 400));

    // The plain form uses the scissor alignment.
    ExtendedAlignment c;
    c.topOffset = 12;
    rdp().setScissorAlign(c);
    // Only the top has an offset in the stored alignment: 4 + 12 = 16, while the other edges stay
    // as given.
    rdp().setScissor(0, 4, 4, 40, 40);
    EXPECT_EQ(rdp().scissorStack[0], FixedRect(4, 16, 40, 40));

    rdp().pushScissor();
    // This writes the pushed second entry. Passing an alignment explicitly bypasses the one stored
    // by setScissorAlign, and the pop must then uncover the untouched first entry.
    rdp().setScissor(1, 0, 0, 8, 8, ExtendedAlignment());
    EXPECT_EQ(rdp().scissorCount, 2);
    rdp().popScissor();
    EXPECT_EQ(rdp().scissorStack[rdp().scissorCount - 1], FixedRect(4, 16, 40, 40));
}

TEST_F(RDPStateTest, MovedFromOrigin) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    // An origin of 2048 means that no origin is set, so the coordinate comes back unchanged, as it
    // does for origin 0, the left edge. Origin 512 is half the width: 1280 / 2 = 640.
    EXPECT_EQ(rdp().movedFromOrigin(10, 2048), 10);
    EXPECT_EQ(rdp().movedFromOrigin(10, 0), 10);
    EXPECT_EQ(rdp().movedFromOrigin(10, 512), 10 + 640);
    EXPECT_EQ(rdp().movedFromOrigin(-10, 1024), -10 + 1280);
}

TEST_F(RDPStateTest, ResetRestoresRegistersAndKeepsImagesAndTiles) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setDepthImage(0x200000);
    rdp().setTile(3, 0, 2, 8, 64, 0, 0, 0, 0, 0, 0, 0);
    rdp().setScissor(0, 4, 4, 40, 40);
    // Raises the count to 2, so that a count of 1 after the reset shows the stack was emptied down
    // to its base entry.
    rdp().pushEnvColor();
    rdp().setOtherMode(1, 2);
    // Sets both filter bits, so extendedFlags is non-zero before the reset.
    rdp().forceTrueBilerp(3);
    rdp().setRectAspect(2);
    rdp().rectGroup = 5;

    rdp().reset();
    EXPECT_EQ(rdp().scissorStack[0], FixedRect(0, 0, 8192, 8192)) << "2048 x 2048 pixels";
    EXPECT_EQ(rdp().scissorLeftOrigin[0], 2048);
    EXPECT_EQ(rdp().envColor.count, 1);
    EXPECT_EQ(rdp().otherMode.H, 0u);
    EXPECT_EQ(rdp().extendedFlags, 0);
    EXPECT_EQ(rdp().rectAspect, 0);
    EXPECT_EQ(rdp().rectGroup, 0u);
    // The images and the tile descriptors are deliberately outside the reset: commands after it go
    // on drawing to the same addresses with the same tiles.
    EXPECT_EQ(rdp().colorImage.address, 0x100000u);
    EXPECT_EQ(rdp().depthImageAddress, 0x200000u);
    EXPECT_EQ(rdp().tiles[3].tmem, 64);
}

TEST_F(RDPStateTest, ExtendedFlagsAndTheirClearing) {
    rdp().forceUpscale2D(true);
    rdp().forceTrueBilerp(6); // only the low two bits count
    rdp().forceScaleLOD(true);
    // 6 & 3 = 2, stored from bit 1, gives 4; with the upscale bit 1 and the lod bit 8 the flags
    // are 13. Clearing the upscale bit alone must leave 12, so each setter has to keep the bits of
    // the others.
    EXPECT_EQ(rdp().extendedFlags, 0x1 | (2 << 1) | 0x8);
    EXPECT_TRUE(marked(DrawAttribute::ExtendedFlags));
    rdp().forceUpscale2D(false);
    EXPECT_EQ(rdp().extendedFlags, (2 << 1) | 0x8);

    ExtendedAlignment a;
    a.leftOffset = 4;
    rdp().setRectAlign(a);
    rdp().setScissor(0, 0, 0, 8, 8, ExtendedAlignment{5, 6});
    rdp().rectGroup = 3;
    rdp().rectGroupIndex = 9;
    rdp().clearExtended();
    EXPECT_EQ(rdp().extendedFlags, 0);
    EXPECT_EQ(rdp().rectAlign.leftOffset, 0);
    // The clearing reaches the origins kept with the current scissor entry, not just the
    // alignments, and puts back 2048, the value for no origin.
    EXPECT_EQ(rdp().scissorLeftOrigin[0], 2048);
    EXPECT_EQ(rdp().scissorRightOrigin[0], 2048);
    EXPECT_EQ(rdp().rectGroup, 0u);
    EXPECT_EQ(rdp().rectGroupIndex, 0u);
}

TEST_F(RDPStateTest, FramebufferPairCheckSubmitsWithTheReasonOfTheChange) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setDepthImage(0x200000);
    // With no pair in the workload yet, the check starts the first one from the current images and
    // lowers the change flag.
    rdp().checkFramebufferPair();
    ASSERT_EQ(workload().fbPairCount, 1u);
    EXPECT_EQ(pair().colorAddress, 0x100000u);
    EXPECT_EQ(pair().depthAddress, 0x200000u);
    EXPECT_FALSE(rdp().colorImageChanged);
    EXPECT_TRUE(state.drawing.drawStatus.isChanged(DrawAttribute(21)));

    // Nothing changed: nothing happens.
    rdp().checkFramebufferPair();
    EXPECT_EQ(workload().fbPairCount, 1u);

    // A pair is only replaced once it holds something.
    rdp().fillRect(0, 0, 40, 40);
    rdp().setDepthImage(0x300000);
    rdp().checkFramebufferPair();
    ASSERT_EQ(workload().fbPairCount, 2u);
    EXPECT_EQ(workload().fbPairs[0].flushReason, FramebufferPair::FlushReason::DepthImageChanged);
    EXPECT_EQ(workload().fbPairs[0].gameCallCount, 1u) << "the open draw call is closed first";

    rdp().fillRect(0, 0, 40, 40);
    rdp().setColorImage(0, 2, 320, 0x400000);
    rdp().setDepthImage(0x500000);
    // Both images changed since the last check, and the colour image takes precedence as the
    // recorded reason.
    rdp().checkFramebufferPair();
    ASSERT_EQ(workload().fbPairCount, 3u);
    EXPECT_EQ(workload().fbPairs[1].flushReason, FramebufferPair::FlushReason::ColorImageChanged);
}

TEST_F(RDPStateTest, DrawIntoAWorkloadWithoutAPairStartsOne) {
    // Images that never changed from their zero state raise no change flag.
    rdp().setColorImage(0, 0, 0, 0);
    ASSERT_FALSE(rdp().colorImageChanged);
    ASSERT_EQ(workload().fbPairCount, 0u);

    // A load before any pair has nothing to close.
    rdp().setTextureImage(0, 2, 8, 0);
    rdp().setTile(0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadBlock(0, 0, 0, 7, 0);
    EXPECT_EQ(workload().fbPairCount, 0u);

    // The draw itself has to notice that the workload has no pair and start one, together with a
    // projection to hold its call.
    rdp().fillRect(0, 0, 8, 8);
    ASSERT_EQ(workload().fbPairCount, 1u);
    EXPECT_EQ(pair().projectionCount, 1u);
    // The rectangle's draw call is still open until the flush closes it, and only then is it
    // counted in the pair.
    state.flush();
    EXPECT_EQ(pair().gameCallCount, 1u);
}

} // namespace
} // namespace XELU::testing
