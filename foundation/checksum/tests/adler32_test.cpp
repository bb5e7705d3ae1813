/*
 * Checks the Adler-32 against a fixed check value, against Python's zlib, and against itself when
 * an input is cut in two. The reference prints one decimal number for each input in order, so
 * results are matched by index.
 */
#include "jorvo/checksum/adler32.hpp"
#include "reference_tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using jorvo_checksum_test::random_bytes;

// The Adler-32 of each input as computed by Python's zlib, in one run.
std::vector<std::uint32_t> zlib_adler32(const std::vector<std::vector<std::uint8_t>>& inputs) {
    std::vector<std::uint32_t> values;
    for (const std::string& line : jorvo_checksum_test::run_over_files(
             inputs, JORVO_TEST_PYTHON " -c 'import sys,zlib; [print(zlib.adler32(open(f,\"rb\").read())) for f in "
                                       "sys.argv[1:]]'")) {
        values.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
    return values;
}

TEST(Adler32, CheckValueAndEmptyInput) {
    const std::string_view check = "123456789";
    EXPECT_EQ(jorvo::adler32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x091E01DEu);
    EXPECT_EQ(jorvo::adler32({}), 1u);
}

// Sizes around the reduction block (5552) and bytes of 0xFF, where a sum
// reduced too late overflows.
TEST(Adler32, MatchesZlibAndContinuesAcrossPieces) {
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const std::size_t size : {1u, 5551u, 5552u, 5553u, 100'000u}) {
        inputs.push_back(random_bytes(size, static_cast<std::uint32_t>(size)));
    }
    // 16673 bytes: three full reduction blocks and 17 more. The cut below falls at 5557, so the
    // first piece also crosses a block end.
    inputs.emplace_back(3 * 5552 + 17, std::uint8_t{0xFF});
    const std::vector<std::uint32_t> expected = zlib_adler32(inputs);
    // No lines come back when the command cannot be started; stopping here keeps expected[i]
    // within range.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::span<const std::uint8_t> all(inputs[i]);
        const std::uint32_t whole = jorvo::adler32(all);
        EXPECT_EQ(whole, expected[i]) << "length " << all.size();
        // For length 1 the cut is 0, so the first piece is empty and must hand on the starting
        // value.
        const std::size_t cut = all.size() / 3;
        EXPECT_EQ(jorvo::adler32(all.subspan(cut), jorvo::adler32(all.first(cut))), whole) << "length " << all.size();
    }
}

} // namespace
