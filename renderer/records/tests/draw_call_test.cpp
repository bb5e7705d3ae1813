// Draw status bits, attribute names, rectangle scales and command warnings.
#include <gtest/gtest.h>

#include <string>

#include "xelu/records/command_warning.hpp"
#include "xelu/records/draw_call.hpp"

namespace XELU {
namespace {

// An attribute number n maps to the bit 1 << (n % 32), both when it is set and when it is read. So
// 33 sets bit 1 (mask 0x2), 59 sets bit 27, and a mark set as 31 is found again when asked for as
// 63.
TEST(DrawStatus, AttributeNumbersAreTakenModulo32) {
    struct Case {
        uint32_t set;
        DrawAttribute reads;
        uint32_t mask;
    } cases[] = {
        {33, DrawAttribute::UID, 0x2},
        {32 + 27, DrawAttribute::ExtendedFlags, 1u << 27},
        {31, DrawAttribute(63), 0x80000000u},
        {7, DrawAttribute::Combine, 0x80},
    };
    for (const Case& c : cases) {
        DrawStatus status;
        EXPECT_FALSE(status.isChanged());
        status.setChanged(DrawAttribute(c.set));
        EXPECT_EQ(status.changed, c.mask) << c.set;
        EXPECT_TRUE(status.isChanged(c.reads)) << c.set;
        EXPECT_TRUE(status.isChanged());
        // Clearing goes through the other spelling of the number, so it must reduce modulo 32 as
        // well or the bit set above would remain.
        status.clearChange(c.reads);
        EXPECT_FALSE(status.isChanged()) << c.set;
    }

    // Bits 0 to 27 are set, so attribute 28 is the first that reads as unchanged.
    DrawStatus all(0x0FFFFFFF);
    EXPECT_TRUE(all.isChanged(DrawAttribute::Zero));
    EXPECT_FALSE(all.isChanged(DrawAttribute(28)));
    all.clearChanges();
    EXPECT_FALSE(all.isChanged());
    all.setChanged(DrawAttribute::Texture);
    all.reset();
    EXPECT_EQ(all.changed, 0u);
}

TEST(DrawCallNames, EveryAttributeValueHasItsDisplayName) {
    // Indexed by the attribute's numeric value, so the order here is part of the expectation.
    // Values with no display name of their own share "Unknown".
    const char* names[] = {
        "Zero",     "UID",       "Tris",       "Unknown", "Unknown",      "Scissor",   "Unknown",
        "Combine",  "Texture",   "OtherMode",  "Unknown", "GeometryMode", "PrimColor", "EnvColor",
        "FogColor", "FillColor", "BlendColor", "Unknown", "Lights",       "Unknown",   "Unknown",
        "Unknown",  "Unknown",   "Unknown",    "Unknown", "Unknown",      "Extended",  "Unknown",
    };
    for (uint32_t value = 0; value < 28; value++) {
        EXPECT_EQ(DrawCall::attributeName(DrawAttribute(value)), names[value]) << value;
    }
    // Names are not reduced modulo 32 as the status bits are: 33 gives "Unknown" here, although it
    // marks the same status bit as UID.
    for (uint32_t value : {28u, 32u, 33u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DrawCall::attributeName(DrawAttribute(value)), "Unknown") << value;
    }
}

// Both steps must have magnitude 1024 and the sign is ignored, so -1024 counts as a mirrored
// identity. One axis that differs is enough to fail, as in 1024 by 512.
TEST(DrawCallRectangles, IdentityScaleIsOneTexelPerPixelPossiblyMirrored) {
    struct Case {
        int16_t dsdx, dtdy;
        bool identity;
    } cases[] = {
        {1024, 1024, true}, {1024, -1024, true}, {-1024, -1024, true}, {1024, 512, false},
        {0, 1024, false},   {2048, 1024, false}, {0, 0, false},
    };
    for (const Case& c : cases) {
        DrawCall call;
        call.rectDsdx = c.dsdx;
        call.rectDtdy = c.dtdy;
        EXPECT_EQ(call.identityRectScale(), c.identity) << c.dsdx << ", " << c.dtdy;
    }
}

TEST(DrawCallDefaults, ANewCallHasNoWorldRangeNoOriginsAndNullRectangles) {
    const DrawCall call;
    // A minimum above the maximum is an empty range. Folding in a first index such as 7 with min
    // and max then gives 7 to 7, with no special case.
    EXPECT_EQ(call.minWorldIndex, 65535);
    EXPECT_EQ(call.maxWorldIndex, 0);
    EXPECT_TRUE(call.rect.isNull());
    EXPECT_TRUE(call.scissorRect.isNull());
    // 0x800 is the value that marks an origin as not set, so zero is not the default here.
    EXPECT_EQ(call.rectLeftOrigin, 0x800);
    EXPECT_EQ(call.rectRightOrigin, 0x800);
    EXPECT_EQ(call.scissorLeftOrigin, 0x800);
    EXPECT_EQ(call.scissorRightOrigin, 0x800);
    EXPECT_FALSE(call.status.isChanged());
}

TEST(CommandWarningFormat, TheMessageHoldsTheWholeFormattedText) {
    EXPECT_EQ(CommandWarning::format("abc").message, "abc");
    // The terminating null that C formatting writes must not be counted in the message.
    EXPECT_EQ(CommandWarning::format("abc").message.size(), 3u);
    // A result of length zero is valid output and not a formatting failure.
    EXPECT_EQ(CommandWarning::format("%s", "").message, "");

    const CommandWarning warning = CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect "
                                                          "texture image siz %u. Loading TLUTs that don't use 16-bit "
                                                          "formats might not work correctly.",
                                                          12u, 3u);
    EXPECT_EQ(warning.message,
              "Load Operation #12: RDP::loadTLUT called with incorrect texture image siz 3. Loading TLUTs "
              "that don't use 16-bit formats might not work correctly.");

    // The result is 5001 characters long, so formatting into a small fixed buffer would cut it
    // short and lose the final exclamation mark.
    const std::string longText(5000, 'x');
    EXPECT_EQ(CommandWarning::format("%s!", longText.c_str()).message, longText + "!");
}

TEST(CommandWarningIndices, ADrawCallWarningCarriesThreeIndices) {
    CommandWarning warning = CommandWarning::format("Unable to provide a fast rendering path for blender.");
    warning.indexType = CommandWarning::IndexType::DrawCall;
    // The braces fill the indices in declaration order: pair, projection, then game call.
    // Reordering the fields would break the checks below.
    warning.callIndices = {2, 5, 9};
    const CommandWarning copy = warning;
    EXPECT_EQ(copy.indexType, CommandWarning::IndexType::DrawCall);
    EXPECT_EQ(copy.callIndices.fbPairIndex, 2u);
    EXPECT_EQ(copy.callIndices.projectionIndex, 5u);
    EXPECT_EQ(copy.callIndices.gameCallIndex, 9u);
    // Pins the numeric values of the enumerators, so inserting one ahead of them fails here.
    EXPECT_EQ(uint32_t(CommandWarning::IndexType::LoadOperation), 0u);
    EXPECT_EQ(uint32_t(CommandWarning::IndexType::CallTile), 1u);
}

} // namespace
} // namespace XELU
