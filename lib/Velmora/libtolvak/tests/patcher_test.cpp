/*
 * Checks the reader of BPS patches, from single encoded numbers up to whole patches applied to a
 * source image. Edge cases are assembled byte by byte with PatchBuilder, whose chained calls
 * append actions to a body that build() wraps in a header and checksums. Realistic patches come
 * from a separate Python encoder, run through files in a temporary folder. The tests expect
 * patch_rom to return a PatchResult and to change the output only when the patch was applied.
 */
#include "libtolvak/patcher.hpp"

#include "jorvo/checksum/crc32.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tolvak::patcher::PatchResult;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Hand-made patches for the edge cases: actions are written raw, the header
// and the three checksums are filled in.
struct PatchBuilder {
    // Actions and their data only; build() adds what goes before and after.
    Bytes body;

    // Writes seven bits at a time, lowest first, and marks the last byte with the high bit. Taking
    // 1 off after each continued byte leaves no value with two encodings. For 128 the first byte
    // is 0x00, the rest is 1 and drops to 0, and the final byte is 0x80.
    static void number(Bytes& out, std::uint64_t value) {
        while (true) {
            const std::uint8_t x = value & 0x7F;
            value >>= 7;
            if (value == 0) {
                out.push_back(0x80 | x);
                return;
            }
            out.push_back(x);
            value -= 1;
        }
    }
    // The low two bits select the command: 0 reads from the source, 1 takes literal bytes, 2
    // copies from the source and 3 copies from the output. The length is stored less 1, so it must
    // be at least 1. action(3, 5) encodes (4 << 2) | 3 = 19.
    PatchBuilder& action(unsigned command, std::uint64_t length) {
        number(body, ((length - 1) << 2) | command);
        return *this;
    }
    // The sign goes into bit 0 and the magnitude above it: -7 becomes (7 << 1) | 1 = 15.
    PatchBuilder& signed_number(std::int64_t value) {
        number(body, (static_cast<std::uint64_t>(value < 0 ? -value : value) << 1) | (value < 0 ? 1 : 0));
        return *this;
    }
    PatchBuilder& bytes(const Bytes& data) {
        body.insert(body.end(), data.begin(), data.end());
        return *this;
    }
    // The size and the target are separate parameters so that a test can declare a size that its
    // actions do not produce. The target is used only for its checksum.
    Bytes build(const Bytes& source, std::uint64_t target_size, const Bytes& target) const {
        Bytes out = {'B', 'P', 'S', '1'};
        number(out, source.size());
        number(out, target_size);
        // The length of the metadata; with 0 the actions follow at once.
        number(out, 0);
        out.insert(out.end(), body.begin(), body.end());
        for (const std::uint32_t crc : {jorvo::crc32(source), jorvo::crc32(target)}) {
            put_u32(out, crc);
        }
        // The last checksum covers all bytes before it, including the other two checksums, so it
        // has to be computed at the end.
        put_u32(out, jorvo::crc32(out));
        return out;
    }
    // Lowest byte first, as BPS stores its checksums.
    static void put_u32(Bytes& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
};

TEST(Patcher, NumbersUseTheBpsVariableLengthEncoding) {
    struct Case {
        Bytes encoded;
        std::uint64_t value;
    };
    const Case cases[] = {{{0x80}, 0}, {{0x81}, 1}, {{0xFF}, 127}, {{0x00, 0x80}, 128}, {{0x7F, 0x80}, 255}};
    for (const Case& c : cases) {
        std::size_t position = 0;
        // Starts at a value no case expects, so a reader that leaves it untouched fails.
        std::uint64_t value = 99;
        EXPECT_TRUE(tolvak::patcher::read_number(c.encoded, position, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(position, c.encoded.size());
    }
    std::size_t position = 0;
    std::uint64_t value;
    // Neither byte has the high bit that ends a number, so the input runs out first.
    EXPECT_FALSE(tolvak::patcher::read_number(Bytes{0x00, 0x01}, position, value)) << "runs past the end";
    position = 0;
    // Ten groups of seven bits already exceed 64, so the overflow shows well before the 20 bytes
    // are used up.
    EXPECT_FALSE(tolvak::patcher::read_number(Bytes(20, 0x00), position, value)) << "overflows 64 bits";

    std::int64_t signed_value;
    position = 0;
    // 0x87 holds 7: bit 0 is the sign and 7 >> 1 = 3 is the magnitude.
    EXPECT_TRUE(tolvak::patcher::read_signed_number(Bytes{0x87}, position, signed_value));
    EXPECT_EQ(signed_value, -3);
}

TEST(Patcher, HandMadePatches) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes other_source = {1, 2, 3, 4, 5, 6, 7, 9};
    struct Case {
        const char* label;
        Bytes patch;
        PatchResult result;
        Bytes output;
    };
    const Bytes six_equal = {7, 7, 7, 7, 7, 7};
    // One literal 7 is written, then five bytes are copied from output offset 0. The copy reads
    // bytes it has just written itself, so it must run forward byte by byte; a block copy would
    // read output that is not there yet.
    const Bytes run_fill =
        PatchBuilder{}.action(1, 1).bytes({7}).action(3, 5).signed_number(0).build(source, 6, six_equal);
    Bytes trailing = run_fill;
    trailing.push_back(0);
    Bytes missing = run_fill;
    missing.pop_back();
    const Bytes copy_back = {5, 6, 7, 1, 2};
    // Copy offsets are relative to where the previous copy of that kind ended. In the back and
    // forth case, +4 reads 5, 6, 7 and leaves the position at 7, then -7 returns to 0 and reads 1,
    // 2. The target copy from the current end asks for output offset 1 when only one byte exists.
    // The copy of 1 << 30 bytes must be refused against the declared size of 6.
    const Case cases[] = {
        {"empty patch", {}, PatchResult::malformed, {}},
        {"magic only", {'B', 'P', 'S', '1'}, PatchResult::malformed, {}},
        {"other magic", {'U', 'P', 'S', '1', 0x88, 0x86, 0x80}, PatchResult::malformed, {}},
        {"made for another source size",
         PatchBuilder{}.action(0, 4).build(Bytes(9, 0), 4, {1, 2, 3, 4}),
         PatchResult::source_size_mismatch,
         {}},
        {"run filling by a target copy", run_fill, PatchResult::applied, six_equal},
        {"source read and source copies back and forth",
         PatchBuilder{}.action(2, 3).signed_number(4).action(2, 2).signed_number(-7).build(source, 5, copy_back),
         PatchResult::applied, copy_back},
        {"source copy before the start",
         PatchBuilder{}.action(2, 1).signed_number(-1).build(source, 1, {1}),
         PatchResult::malformed,
         {}},
        {"source copy past the end",
         PatchBuilder{}.action(2, 2).signed_number(7).build(source, 2, {8, 0}),
         PatchResult::malformed,
         {}},
        {"source read past the end of the source",
         PatchBuilder{}.action(0, 9).build(source, 9, Bytes(9, 0)),
         PatchResult::malformed,
         {}},
        {"target copy from the current end",
         PatchBuilder{}.action(1, 1).bytes({7}).action(3, 1).signed_number(1).build(source, 2, {7, 7}),
         PatchResult::malformed,
         {}},
        {"trailing byte after the checksums", trailing, PatchResult::malformed, {}},
        {"one checksum byte missing", missing, PatchResult::malformed, {}},
        {"source with the same size but other contents",
         PatchBuilder{}.action(0, 8).build(other_source, 8, other_source),
         PatchResult::source_checksum_mismatch,
         {}},
        {"output shorter than declared",
         PatchBuilder{}.action(0, 4).build(source, 5, {1, 2, 3, 4}),
         PatchResult::target_size_mismatch,
         {}},
        {"output would pass the declared size",
         PatchBuilder{}.action(1, 1).bytes({7}).action(3, 1u << 30).signed_number(0).build(source, 6, six_equal),
         PatchResult::malformed,
         {}},
        {"declared target size above the cap",
         PatchBuilder{}.action(0, 1).build(source, tolvak::patcher::max_target_size + 1, {1}),
         PatchResult::target_too_large,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Filled beforehand so that a refused patch can be shown to leave the caller's output
        // alone.
        Bytes output = {0xAA, 0xBB};
        EXPECT_EQ(tolvak::patcher::patch_rom(source, c.patch, output), c.result);
        EXPECT_EQ(output, c.result == PatchResult::applied ? c.output : Bytes({0xAA, 0xBB}));
    }
}

// Patches made by an independent encoder (tests/bps_encode.py).
class EncodedPatches : public ::testing::Test {
protected:
    // Returns the patch that turns source into target. Repeated calls in one test reuse the same
    // three file names.
    Bytes encode(const Bytes& source, const Bytes& target, const std::string& metadata = "") {
        write(dir / "source", source);
        write(dir / "target", target);
        // Single quotes keep the shell from interpreting the arguments, so the double quotes
        // inside JSON metadata reach the encoder. The metadata itself must not contain a single
        // quote.
        const std::string command = std::string(JORVO_TEST_PYTHON " '") + JORVO_BPS_ENCODER + "' '" +
                                    (dir / "source").string() + "' '" + (dir / "target").string() + "' '" +
                                    (dir / "patch").string() + "' '" + metadata + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(dir / "patch", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const Bytes& bytes) {
        // Opening the stream truncates an older file, and its destructor flushes and closes the
        // file before the encoder starts.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Must stay declared before dir: members are initialised in this order, and dir takes its path
    // from here.
    jorvo_test::TempFolder temp_folder{"jorvo_bps"};
    const std::filesystem::path dir = temp_folder.path();
};

// The standard fixes the sequence of mt19937 for a given seed, so the same images come out in each
// run.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

TEST_F(EncodedPatches, ApplyToTheTargetImage) {
    const Bytes base = random_bytes(16384, 1);
    struct Case {
        const char* label;
        Bytes target;
        std::string metadata;
    };
    // XOR with a nonzero value changes each byte it touches, leaving unchanged stretches of 396
    // bytes between the edits.
    Bytes edited = base;
    for (std::size_t i = 100; i < edited.size(); i += 397) {
        edited[i] ^= 0x5A;
    }
    // The image rotated by 10000 bytes, so the same contents appear at other offsets.
    Bytes moved(base.begin() + 10000, base.end());
    moved.insert(moved.end(), base.begin(), base.begin() + 10000);
    Bytes runs = base;
    std::fill(runs.begin() + 1000, runs.begin() + 3000, 0x00);
    std::fill(runs.begin() + 5000, runs.begin() + 5100, 0xFF);
    Bytes repeated(base.begin(), base.begin() + 8000);
    // Copied out first because a vector must not insert a range of its own elements. The result is
    // 8000 + 4000 + 500 = 12500 bytes, shorter than the source.
    Bytes again(repeated.begin() + 3000, repeated.begin() + 7000);
    repeated.insert(repeated.end(), again.begin(), again.end());
    repeated.insert(repeated.end(), 500, 0x11);
    const Case cases[] = {
        {"identical image", base, ""},
        {"scattered byte edits", edited, ""},
        {"blocks moved around", moved, ""},
        {"runs of one byte", runs, ""},
        {"shorter image repeating its own bytes", repeated, ""},
        {"unrelated longer image", random_bytes(20000, 2), ""},
        {"with metadata", edited, "{\"author\":\"test\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes patch = encode(base, c.target, c.metadata);
        Bytes output;
        // ASSERT stops here, since comparing the output of a refused patch would say nothing.
        ASSERT_EQ(tolvak::patcher::patch_rom(base, patch, output), PatchResult::applied);
        EXPECT_EQ(output, c.target);
    }
}

TEST_F(EncodedPatches, DamagedPatchesAndWrongSourcesAreRefused) {
    const Bytes base = random_bytes(4096, 3);
    Bytes target = base;
    target[10] ^= 1;
    // Nine bytes past the end of the source have no counterpart at their own offsets there.
    target.insert(target.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const Bytes patch = encode(base, target);
    ASSERT_GT(patch.size(), 30u);

    struct Case {
        const char* label;
        std::size_t offset_from_end; // the byte flipped, counted from the end
        PatchResult result;
    };
    // The last 12 bytes are the source, target and patch checksums, four each, so offsets 12 and 8
    // hit the first byte of the first two, and 14 falls in the actions just before. Damage to a
    // stored source or target checksum must still be reported as a patch checksum mismatch, so
    // that check comes first.
    const Case cases[] = {
        {"source checksum", 12, PatchResult::patch_checksum_mismatch},
        {"target checksum", 8, PatchResult::patch_checksum_mismatch},
        {"patch checksum", 1, PatchResult::patch_checksum_mismatch},
        {"a literal byte", 14, PatchResult::patch_checksum_mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes damaged = patch;
        damaged[damaged.size() - c.offset_from_end] ^= 0x40;
        Bytes output;
        EXPECT_EQ(tolvak::patcher::patch_rom(base, damaged, output), c.result);
        EXPECT_TRUE(output.empty());
    }

    Bytes wrong_source = base;
    // The size stays right, so only the source checksum can tell.
    wrong_source[2000] ^= 0xFF;
    Bytes output;
    EXPECT_EQ(tolvak::patcher::patch_rom(wrong_source, patch, output), PatchResult::source_checksum_mismatch);

    // A patch whose own checksum is consistent but whose target checksum lies.
    Bytes lying = patch;
    // Drops the patch checksum, which leaves the target checksum at the end. One bit of it is
    // flipped and a matching patch checksum is appended, so the mismatch can only show once the
    // result has been produced. Even then the output must stay empty.
    lying.resize(lying.size() - 4);
    lying[lying.size() - 1] ^= 0x01;
    PatchBuilder::put_u32(lying, jorvo::crc32(lying));
    EXPECT_EQ(tolvak::patcher::patch_rom(base, lying, output), PatchResult::target_checksum_mismatch);
    EXPECT_TRUE(output.empty());
}

} // namespace
