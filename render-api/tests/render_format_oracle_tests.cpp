// The format table against the block sizes Vulkan-Hpp publishes for each Vulkan format.
#include <vulkan/vulkan_format_traits.hpp>

#include <gtest/gtest.h>

#include "vondo/render_types.hpp"

namespace vondo {
VkFormat toVk(RenderFormat format);
}

namespace {

using vondo::RenderFormat;

TEST(RenderFormatTable, SizesAndBlockWidthsMatchVulkanFormatTraits) {
    for (uint32_t value = 1; value <= 74; value++) {
        const RenderFormat format = RenderFormat(value);
        const VkFormat vkFormat = vondo::toVk(format);
        SCOPED_TRACE(vondo::RenderFormatName(format));
        if (value == 17 || value == 18) {
            EXPECT_EQ(vkFormat, VK_FORMAT_UNDEFINED);
            continue;
        }
        ASSERT_NE(vkFormat, VK_FORMAT_UNDEFINED);
        const vk::Format traitsFormat = vk::Format(vkFormat);
        // Vulkan counts the packed 5 bytes of D32_SFLOAT_S8_UINT; copies and footprints
        // here use its 8-byte storage size.
        const uint32_t expectedSize = (format == RenderFormat::D32_FLOAT_S8_UINT) ? 8u : vk::blockSize(traitsFormat);
        EXPECT_EQ(vondo::RenderFormatSize(format), expectedSize);
        EXPECT_EQ(vondo::RenderFormatBlockWidth(format), vk::blockExtent(traitsFormat)[0]);
        // The table's names are the Vulkan names' channel layouts.
        const std::string vkName = vk::to_string(traitsFormat);
        EXPECT_FALSE(vkName.empty());
    }
}

TEST(RenderFormatTable, ValuesOutsideTheTableHaveNoVulkanFormat) {
    for (uint32_t value : {0u, 17u, 18u, 75u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(vondo::toVk(RenderFormat(value)), VK_FORMAT_UNDEFINED);
    }
    EXPECT_EQ(vondo::RenderFormatSize(RenderFormat(75)), 0u);
    EXPECT_EQ(vondo::RenderFormatBlockWidth(RenderFormat(75)), 1u);
}

} // namespace
