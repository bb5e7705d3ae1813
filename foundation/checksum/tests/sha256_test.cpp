/*
 * Runs each test once with the portable rounds and once with the SHA instructions, comparing
 * digests with published vectors and with sha256sum. The switch between the two is process-wide,
 * so the fixture sets it before each test and puts the default back afterwards.
 */
#include "jorvo/checksum/sha256.hpp"
#include "reference_tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using jorvo_checksum_test::random_bytes;

// The digests of `inputs` as computed by coreutils' sha256sum, in one run.
std::vector<std::string> sha256sum(const std::vector<std::vector<std::uint8_t>>& inputs) {
    std::vector<std::string> digests;
    for (const std::string& line : jorvo_checksum_test::run_over_files(inputs, "sha256sum")) {
        // A line holds the digest followed by the file name; the first 64 characters are the
        // digest.
        digests.push_back(line.substr(0, 64));
    }
    return digests;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each case runs with the portable rounds and with the processor's SHA
// instructions (where it has them).
class Sha256 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Without the skip, blocks() would fall back to the portable rounds and the case would
        // pass without running the instructions.
        if (GetParam() && !jorvo::detail::has_sha_instructions()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
        jorvo::detail::use_sha_instructions(GetParam());
    }
    void TearDown() override { jorvo::detail::use_sha_instructions(true); }
};

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ShaInstructions" : "Portable"; });

TEST_P(Sha256, PublishedTestVectors) {
    struct Case {
        const char* label;
        std::string_view message;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jorvo::Sha256::digest(as_bytes(c.message)), c.digest) << c.label;
    }
}

TEST_P(Sha256, EveryLengthAroundThePaddingBoundariesMatchesSha256sum) {
    std::vector<std::vector<std::uint8_t>> inputs;
    // Covers both sides of each padding step: 55 and 119 bytes still fit the length into their
    // last block, while 56 and 120 need one more.
    for (std::size_t size = 0; size <= 130; ++size) {
        inputs.push_back(random_bytes(size, static_cast<std::uint32_t>(size)));
    }
    const std::vector<std::string> expected = sha256sum(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t size = 0; size < inputs.size(); ++size) {
        EXPECT_EQ(jorvo::Sha256::digest(inputs[size]), expected[size]) << "length " << size;
    }
}

TEST_P(Sha256, LargeInputInOneCallAndInPiecesMatchesSha256sum) {
    const auto bytes = random_bytes(33554432, 7);
    const std::string whole = jorvo::Sha256::digest(bytes);

    jorvo::Sha256 pieces;
    // Gives 512 pieces of 1024 whole blocks each, so update() compresses them straight from the
    // input and leaves the buffer empty.
    for (std::size_t offset = 0; offset < bytes.size(); offset += 65536) {
        pieces.update(std::span(bytes).subspan(offset, 65536));
    }
    EXPECT_EQ(pieces.finish(), whole);

    // Uneven pieces first, so that the buffer is entered at every offset.
    jorvo::Sha256 uneven;
    std::size_t offset = 0;
    // Steps run from 1 to 200 and then start again at 1. The last one passes 100000 by less than
    // 200 bytes, far inside the input.
    for (std::size_t step = 1; offset < 100000; step = step % 200 + 1) {
        uneven.update(bytes.data() + offset, step);
        offset += step;
    }
    uneven.update(bytes.data() + offset, bytes.size() - offset);
    EXPECT_EQ(uneven.finish(), whole);
    // Ties whole, the value both piecewise digests were compared with, to the outside tool; an
    // empty result from the tool fails here too.
    EXPECT_EQ(std::vector<std::string>{whole}, sha256sum({bytes}));
}

} // namespace
