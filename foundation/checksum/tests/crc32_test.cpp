/*
 * Checks the CRC-32 against a fixed check value, against Python's zlib, and for equal results
 * whether an input is given whole or in two chained calls.
 */
#include "jorvo/checksum/crc32.hpp"
#include "reference_tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using jorvo_checksum_test::random_bytes;

// The CRC-32 of each input as computed by Python's zlib, in one run.
std::vector<std::uint32_t> zlib_crc32(const std::vector<std::vector<std::uint8_t>>& inputs) {
    std::vector<std::uint32_t> values;
    for (const std::string& line : jorvo_checksum_test::run_over_files(
             inputs, JORVO_TEST_PYTHON " -c 'import sys,zlib; [print(zlib.crc32(open(f,\"rb\").read())) for f in "
                                       "sys.argv[1:]]'")) {
        values.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
    return values;
}

TEST(Crc32, CheckValueAndEmptyInput) {
    const std::string_view check = "123456789";
    EXPECT_EQ(jorvo::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(jorvo::crc32({}), 0u);
    // With no bytes the opening and closing inversions cancel out, so a running value passes
    // through unchanged.
    EXPECT_EQ(jorvo::crc32({}, 0x12345678u), 0x12345678u);
}

TEST(Crc32, MatchesZlibAndContinuesAcrossPieces) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const std::size_t size : {1u, 7u, 64u, 1000u, 65537u}) {
        // Seeding with the size makes each input the same on every run, so a failing length can be
        // repeated.
        inputs.push_back(random_bytes(size, static_cast<std::uint32_t>(size)));
    }
    const std::vector<std::uint32_t> expected = zlib_crc32(inputs);
    // Must stop the test, not just mark it failed, because the loop indexes expected by input.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::span<const std::uint8_t> all(inputs[i]);
        const std::uint32_t whole = jorvo::crc32(all);
        EXPECT_EQ(whole, expected[i]) << "length " << all.size();
        // Length 7 is cut into 2 and 5 bytes; length 1 into none and 1.
        const std::size_t cut = all.size() / 3;
        EXPECT_EQ(jorvo::crc32(all.subspan(cut), jorvo::crc32(all.first(cut))), whole) << "length " << all.size();
    }
}

} // namespace
