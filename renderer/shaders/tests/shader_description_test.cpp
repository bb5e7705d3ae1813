// Shader descriptions: the material hash against xxhsum over the same 20
// bytes, equality, and the text form.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "jorvo_test/reference_tool.hpp"
#include "xelu/shaders/shader_description.hpp"

namespace XELU {
namespace {

// The five words as little-endian bytes, written out independently of the
// structure's layout.
std::array<uint8_t, 20> wordBytes(uint32_t ccL, uint32_t ccH, uint32_t omL, uint32_t omH, uint32_t flags) {
    std::array<uint8_t, 20> bytes = {};
    const uint32_t words[] = {ccL, ccH, omL, omH, flags};
    for (size_t w = 0; w < 5; w++) {
        for (size_t b = 0; b < 4; b++) {
            // Shifting picks bytes by value, lowest first, so the result does not depend on the
            // host's byte order. 0xFC121824 becomes 24 18 12 FC, and byte 2 of word 3 lands at
            // index 14.
            bytes[w * 4 + b] = uint8_t(words[w] >> (8 * b));
        }
    }
    return bytes;
}

TEST(ShaderDescriptionHash, IsTheXXH3OfTheTwentyBytes) {
    // The second and third cases differ only in flags, and the fourth sets every bit.
    const ShaderDescription cases[] = {
        {0, 0, 0, 0, 0},
        {0xFC121824, 0xFF33FFFF, 0x00504240, 0xEF182C00, 0},
        {0xFC121824, 0xFF33FFFF, 0x00504240, 0xEF182C00, 1},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {1, 2, 3, 4, 5},
    };
    for (const ShaderDescription& description : cases) {
        const auto bytes =
            wordBytes(description.ccL, description.ccH, description.omL, description.omH, description.flags);
        // Stops before hashing if the members are reordered, padded apart or stored in another
        // byte order, so a layout change is not mistaken for a hash error.
        ASSERT_EQ(std::memcmp(&description, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(description.hash(), jorvo_test::xxhsum_h3(bytes)) << description.toShader();
    }
}

TEST(ShaderDescriptionHash, EqualWordsAreEqualKeysAndFlagsMatter) {
    const ShaderDescription a = {10, 20, 30, 40, 0};
    const ShaderDescription b = {10, 20, 30, 40, 0};
    const ShaderDescription c = {10, 20, 30, 40, 1};
    // The same four values with the cc and om pairs exchanged, which a hash that ignores word
    // order could not tell apart.
    const ShaderDescription swapped = {30, 40, 10, 20, 0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    EXPECT_NE(a.hash(), c.hash());
    EXPECT_NE(a, swapped);
    EXPECT_NE(a.hash(), swapped.hash());
}

// The om words come before the cc words in the text although the structure starts with cc, so {1,
// 2, 3, 4, 5} prints omL as 3 and ccL as 1.
TEST(ShaderDescriptionText, DeclaresRpWithOtherModesFirstAndNoSuffixOnFlags) {
    struct Case {
        ShaderDescription description;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {{4294967295u, 0, 0, 0, 4294967295u},
         "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 4294967295U;rp.ccH = 0U;rp.flags = 4294967295;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.description.toShader(), c.text);
    }
    // 16 characters for the declaration, four times 12 for the mode words and 13 for flags make
    // 77, so a stray space or newline fails.
    EXPECT_EQ(ShaderDescription{}.toShader().size(), 77u);
}

} // namespace
} // namespace XELU
