// The validated buffer/texture copies and the swap chain's arithmetic, over
// plain descriptions (no device).
#include <climits>
#include <optional>
#include <functional>

#include <gtest/gtest.h>

#include "vondo/vulkan/vulkan_render.hpp"

namespace {

using namespace vondo;

// One call to planBufferTextureCopy with its expected outcome. The same fields serve both
// directions: bufferToTexture decides whether the texture or the footprint is the destination, and
// with it which side the offsets and the box belong to.
struct CopyCase {
    const char* label;
    RenderTextureDesc texture;
    uint64_t bufferSize;
    bool bufferToTexture;
    RenderTextureCopyLocation footprint;
    // Where the copy lands in the destination: texels of the image when bufferToTexture is set,
    // otherwise a position within the buffer's footprint.
    uint32_t x, y, z;
    // The region taken from the source. Left unset, runCopy passes a null box and the whole source
    // is copied.
    std::optional<RenderBox> box;
    const char* error; // null: the copy is accepted
    // Comes last and has a default, so that only the case without a texture needs to spell it out.
    bool textureMissing = false;
};

RenderTextureDesc texture2D(uint32_t width, uint32_t height, RenderFormat format, uint32_t mips = 1) {
    return RenderTextureDesc::Texture2D(width, height, mips, format);
}

// The buffer address is a made-up non-null value that must not be dereferenced; the buffer's size
// reaches the planner separately, through bufferSize. Row width counts texels, not bytes.
RenderTextureCopyLocation footprint(RenderFormat format, uint32_t width, uint32_t height, uint32_t rowWidth,
                                    uint64_t offset = 0, uint32_t depth = 1) {
    return RenderTextureCopyLocation::PlacedFootprint(reinterpret_cast<const RenderBuffer*>(0x100), format, width,
                                                      height, depth, rowWidth, offset);
}

// Turns the planner's outcome into a string: the exception's text for a refusal, an empty string
// for an accepted copy. Only std::invalid_argument is caught, so an exception of another type
// fails the test. The result is written on success alone.
std::string runCopy(const CopyCase& c, BufferTextureCopy* result = nullptr) {
    const RenderTextureCopyLocation subresource =
        RenderTextureCopyLocation::Subresource(reinterpret_cast<const RenderTexture*>(0x200), 0, 0);
    try {
        // The destination location comes before the source, so the two conditionals swap the
        // texture and the footprint according to the direction.
        const BufferTextureCopy copy = planBufferTextureCopy(
            c.textureMissing ? nullptr : &c.texture, VK_IMAGE_ASPECT_COLOR_BIT, true, c.bufferSize,
            c.bufferToTexture ? subresource : c.footprint, c.bufferToTexture ? c.footprint : subresource, c.x, c.y, c.z,
            c.box ? &*c.box : nullptr);
        if (result != nullptr) {
            *result = copy;
        }
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

TEST(TextureCopyRules, BadCopiesAreRejectedWithTheirTexts) {
    // A BC1 block holds 4x4 texels in 8 bytes, so a byte offset of 4 falls inside a block while 8
    // starts the next one. A 3x3 region is accepted when it covers a 3x3 mip to its edges, but not
    // at (4, 4) in an 8x8 mip, where it would end at 7, in the middle of a block.
    const RenderFormat bc1 = RenderFormat::BC1_UNORM;
    // At 4 bytes a texel, an 8x8 footprint with row width 8 needs 8 x 8 x 4 = 256 bytes, which is
    // why 255 is refused and 256 accepted.
    const RenderFormat rgba = RenderFormat::R8G8B8A8_UNORM;
    // At 16 bytes a texel, sizes pass 64 bits: 0xFFFFFFFF rows of 0xFFFFFFFF texels need nearly
    // 2^68 bytes, and a single texel at offset 0xFFFFFFFFFFFFFFF0 already ends at 2^64. Those
    // cases give the buffer the largest 64-bit size, so that the overflow is what gets reported
    // and not a short buffer.
    const RenderFormat wide = RenderFormat::R32G32B32A32_FLOAT;
    RenderTextureDesc multisampled = texture2D(8, 8, rgba);
    // Apart from the sample count, this is a texture that the other cases copy to successfully.
    multisampled.multisampling.sampleCount = 4;
    // Several cases sit just past a limit. A box ending at 9 leaves a footprint 8 wide, and one
    // from 2 to 2 is empty. The offset 0x80000000 is one more than a signed 32-bit value holds, on
    // a texture wide enough to contain it. A BC1 row width of 0xFFFFFFFF rounds up to whole blocks
    // as 0x100000000, which no longer fits 32 bits.
    const CopyCase cases[] = {
        {"BC1 block at a byte offset of 4",
         texture2D(4, 4, bc1),
         64,
         true,
         footprint(bc1, 4, 4, 4, 4),
         0,
         0,
         0,
         {},
         "Texture copy is not aligned to its format block"},
        {"BC1 block at a byte offset of 8",
         texture2D(4, 4, bc1),
         64,
         true,
         footprint(bc1, 4, 4, 4, 8),
         0,
         0,
         0,
         {},
         nullptr},
        {"3x3 BC1 region reaching the mip's edges",
         texture2D(3, 3, bc1),
         64,
         true,
         footprint(bc1, 3, 3, 3),
         0,
         0,
         0,
         {},
         nullptr},
        {"3x3 BC1 region inside an 8x8 mip",
         texture2D(8, 8, bc1),
         64,
         true,
         footprint(bc1, 3, 3, 3),
         4,
         4,
         0,
         {},
         "Texture copy is not aligned to its format block"},
        {"row width below the footprint width",
         texture2D(8, 8, rgba),
         1024,
         true,
         footprint(rgba, 8, 8, 7),
         0,
         0,
         0,
         {},
         "Invalid buffer/texture copy footprint"},
        {"footprint of another format",
         texture2D(8, 8, rgba),
         1024,
         true,
         footprint(wide, 8, 8, 8),
         0,
         0,
         0,
         {},
         "Invalid buffer/texture copy footprint"},
        {"buffer one byte short",
         texture2D(8, 8, rgba),
         255,
         true,
         footprint(rgba, 8, 8, 8),
         0,
         0,
         0,
         {},
         "Texture copy exceeds its buffer allocation"},
        {"buffer exactly long enough",
         texture2D(8, 8, rgba),
         256,
         true,
         footprint(rgba, 8, 8, 8),
         0,
         0,
         0,
         {},
         nullptr},
        {"multisampled texture",
         multisampled,
         1024,
         true,
         footprint(rgba, 8, 8, 8),
         0,
         0,
         0,
         {},
         "Invalid buffer/texture copy subresource"},
        {"no texture",
         texture2D(8, 8, rgba),
         1024,
         true,
         footprint(rgba, 8, 8, 8),
         0,
         0,
         0,
         {},
         "Texture copy requires an image and a buffer",
         true},
        {"source box past the footprint", texture2D(8, 8, rgba), 1024, true, footprint(rgba, 8, 8, 8), 0, 0, 0,
         RenderBox{0, 0, 0, 9, 8, 1}, "Texture copy source box exceeds its subresource"},
        {"empty source box", texture2D(8, 8, rgba), 1024, true, footprint(rgba, 8, 8, 8), 0, 0, 0,
         RenderBox{2, 0, 0, 2, 8, 1}, "Texture copy source box exceeds its subresource"},
        {"destination too small",
         texture2D(8, 8, rgba),
         1024,
         true,
         footprint(rgba, 8, 8, 8),
         1,
         0,
         0,
         {},
         "Texture copy exceeds its destination"},
        {"image offset beyond signed 32 bits",
         texture2D(0xFFFFFFFFu, 1, RenderFormat::R8_UNORM),
         16,
         true,
         footprint(RenderFormat::R8_UNORM, 1, 1, 1),
         0x80000000u,
         0,
         0,
         {},
         "Texture copy image offset exceeds API limits"},
        {"row length beyond 32 bits",
         texture2D(8, 8, bc1),
         1ull << 40,
         true,
         footprint(bc1, 4, 4, 0xFFFFFFFFu),
         0,
         0,
         0,
         {},
         "Texture copy stride exceeds API limits"},
        {"slice pitch overflows",
         texture2D(1, 0xFFFFFFFFu, wide),
         ~0ull,
         true,
         footprint(wide, 1, 0xFFFFFFFFu, 0xFFFFFFFFu),
         0,
         0,
         0,
         {},
         "Texture copy footprint size overflow"},
        {"byte offset overflows",
         texture2D(8, 8, wide),
         ~0ull,
         true,
         footprint(wide, 8, 8, 8, 0xFFFFFFFFFFFFFFF0ull),
         0,
         0,
         0,
         {},
         "Texture copy footprint offset overflow"},
        {"texture to buffer", texture2D(16, 16, rgba), 16 * 16 * 4, false, footprint(rgba, 16, 16, 16), 0, 0, 0,
         RenderBox{4, 4, 0, 12, 12, 1}, nullptr},
    };
    for (const CopyCase& c : cases) {
        // Adds the label to a failure's output, as all cases share the one assertion below.
        SCOPED_TRACE(c.label);
        // A null error stands for acceptance, which runCopy reports as an empty string.
        EXPECT_EQ(runCopy(c), c.error != nullptr ? c.error : "");
    }
}

// The texture description and the buffer size are valid here, so the refusal can only come from
// both locations being buffer footprints.
TEST(TextureCopyRules, TwoFootprintsAreNotACopy) {
    const RenderTextureDesc texture = texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM);
    const RenderTextureCopyLocation a = footprint(RenderFormat::R8G8B8A8_UNORM, 8, 8, 8);
    try {
        planBufferTextureCopy(&texture, VK_IMAGE_ASPECT_COLOR_BIT, true, 1024, a, a, 0, 0, 0, nullptr);
        // Reached only if the planner accepts the pair without throwing.
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Texture copy requires image subresources or one placed buffer footprint");
    }
}

TEST(TextureCopyRules, RegionsOfAcceptedCopies) {
    BufferTextureCopy copy;
    // Copies texels 4 to 12 of the image, on both axes, to position (2, 3) of a footprint with 20
    // texels a row that starts at byte 64. The box therefore shows up in the image offset and
    // extent, and x and y in the buffer offset: 8 + 240 + 64 = 312.
    const CopyCase toBuffer = {"",
                               texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM),
                               4096,
                               false,
                               footprint(RenderFormat::R8G8B8A8_UNORM, 16, 16, 20, 64),
                               2,
                               3,
                               0,
                               RenderBox{4, 4, 0, 12, 12, 1},
                               nullptr};
    ASSERT_EQ(runCopy(toBuffer, &copy), "");
    EXPECT_FALSE(copy.bufferToTexture);
    // Start byte: x 2 x 4 bytes + y 3 x row pitch (20 x 4) + the byte offset.
    EXPECT_EQ(copy.region.bufferOffset, 2u * 4 + 3u * 80 + 64);
    // Row length and image height describe the footprint in texels, so they stay 20 and 16
    // although only 8x8 texels are copied.
    EXPECT_EQ(copy.region.bufferRowLength, 20u);
    EXPECT_EQ(copy.region.bufferImageHeight, 16u);
    EXPECT_EQ(copy.region.imageOffset.x, 4);
    EXPECT_EQ(copy.region.imageExtent.width, 8u);

    // BC7 also uses 4x4 blocks: a row width of 10 becomes 12, while the height of 8 is already a
    // whole number of blocks.
    const CopyCase block = {"",
                            texture2D(8, 8, RenderFormat::BC7_UNORM),
                            4096,
                            true,
                            footprint(RenderFormat::BC7_UNORM, 8, 8, 10),
                            0,
                            0,
                            0,
                            {},
                            nullptr};
    ASSERT_EQ(runCopy(block, &copy), "");
    EXPECT_TRUE(copy.bufferToTexture);
    EXPECT_EQ(copy.region.bufferRowLength, 12u) << "rounded up to whole blocks";
    EXPECT_EQ(copy.region.bufferImageHeight, 8u);
}

// A maximum of 0 means that the surface sets no upper limit, so 2 requested with a minimum of 3
// gives 3. Otherwise the request is clamped: 10 becomes 8 and 3 stays. A minimum of 0, or a
// maximum below the minimum, is refused.
TEST(SwapChainArithmetic, ImageCountFromSurfaceLimits) {
    struct Case {
        uint32_t requested, minimum, maximum;
        bool usable;
        uint32_t selected;
    } cases[] = {
        {2, 3, 0, true, 3}, {10, 2, 8, true, 8}, {3, 2, 8, true, 3}, {2, 0, 8, false, 0}, {2, 3, 2, false, 0},
    };
    for (const Case& c : cases) {
        // No case expects 99, so the test also fails if the function leaves its output unwritten;
        // a refusal has to store 0.
        uint32_t selected = 99;
        EXPECT_EQ(selectSwapChainImageCount(c.requested, c.minimum, c.maximum, selected), c.usable);
        EXPECT_EQ(selected, c.selected);
    }
}

TEST(SwapChainArithmetic, ExtentsStatusesAndRefreshRates) {
    // 0xFFFFFFFF is how Vulkan says that the surface takes its size from the swap chain. The
    // requested size, the last argument, is then clamped to the limits: 5000 becomes 4096 and 640
    // stays.
    EXPECT_EQ(swapChainExtent(0xFFFFFFFFu, 1, 4096, 5000), 4096u);
    EXPECT_EQ(swapChainExtent(0xFFFFFFFFu, 1, 4096, 640), 640u);
    // A surface with a size of its own overrides the request of 800. In the next two checks that
    // size lies outside the limits, and the result is 0, no usable extent.
    EXPECT_EQ(swapChainExtent(640, 1, 4096, 800), 640u);
    EXPECT_EQ(swapChainExtent(640, 1, 0, 640), 0u);
    EXPECT_EQ(swapChainExtent(640, 700, 800, 640), 0u);

    EXPECT_EQ(toSwapChainStatus(VK_SUCCESS), RenderSwapChainStatus::SUCCESS);
    EXPECT_EQ(toSwapChainStatus(VK_SUBOPTIMAL_KHR), RenderSwapChainStatus::SUBOPTIMAL);
    // Both results mean that no image is available yet, so they share the status that callers can
    // retry on.
    EXPECT_EQ(toSwapChainStatus(VK_NOT_READY), RenderSwapChainStatus::TIMEOUT);
    EXPECT_EQ(toSwapChainStatus(VK_TIMEOUT), RenderSwapChainStatus::TIMEOUT);
    // Not a failure code in Vulkan, yet it has no meaning for a swap chain and must not pass as
    // success.
    EXPECT_EQ(toSwapChainStatus(VK_EVENT_SET), RenderSwapChainStatus::ERROR);
    EXPECT_EQ(toSwapChainStatus(VK_ERROR_OUT_OF_DATE_KHR), RenderSwapChainStatus::OUT_OF_DATE);
    EXPECT_EQ(toSwapChainStatus(VK_ERROR_SURFACE_LOST_KHR), RenderSwapChainStatus::SURFACE_LOST);
    EXPECT_EQ(toSwapChainStatus(VK_ERROR_DEVICE_LOST), RenderSwapChainStatus::DEVICE_LOST);
    EXPECT_EQ(toSwapChainStatus(VK_ERROR_OUT_OF_HOST_MEMORY), RenderSwapChainStatus::ERROR);

    // A cycle is in nanoseconds: 1000000000 / 16666667 is slightly under 60, so the rate has to be
    // rounded, as truncation would give 59. A cycle of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(refreshRateFromCycle(16666667), 60u);
    EXPECT_EQ(refreshRateFromCycle(6944444), 144u);
    EXPECT_EQ(refreshRateFromCycle(0), 0u);
}

} // namespace
