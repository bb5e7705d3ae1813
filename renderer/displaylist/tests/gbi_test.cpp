// Microcode identification against signature rows whose digests come from
// xxhsum over files holding the same host-order bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "xelu/displaylist/gbi.hpp"

namespace {

using namespace XELU;

// RDRAM with a text and a data segment of distinct pseudo-random bytes.
struct Microcode {
    // Both constants are offsets into rdram. The 0x3000 bytes between them hold the longest text
    // row registered here, 0x1630, so changing data bytes leaves the text digest alone.
    static constexpr uint32_t Text = 0x1000;
    static constexpr uint32_t Data = 0x4000;

    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x8000);

    // The standard fixes the mt19937 sequence, so equal seeds give equal bytes. Tests rebuild a
    // registered microcode by repeating its seed and keep clear of other tests' rows by choosing a
    // different one.
    explicit Microcode(uint32_t seed) {
        std::mt19937 random(seed);
        for (uint8_t& byte : rdram) {
            byte = uint8_t(random());
        }
    }

    // The size is not checked against the vector: a text segment may be at most 0x7000 bytes and a
    // data segment 0x4000. Call it after changing bytes, since the digest covers the bytes as they
    // are now.
    uint64_t textDigest(uint32_t size) const { return jorvo_test::xxhsum_h3({rdram.data() + Text, size}); }
    uint64_t dataDigest(uint32_t size) const { return jorvo_test::xxhsum_h3({rdram.data() + Data, size}); }
};

// gtest's ASSERT macros need a function returning void, so a misspelt name is recorded as a
// failure and null is still returned.
const GBIInstance* build(const char* name) {
    const GBIInstance* instance = findMicrocodeBuild(name);
    EXPECT_NE(instance, nullptr) << name;
    return instance;
}

TEST(MicrocodeTable, HoldsEveryKnownBuildWithItsFamilyAndFlags) {
    const auto builds = knownMicrocodeBuilds();
    // The family counts below add up to this total, so a new build changes both.
    EXPECT_EQ(builds.size(), 110u);

    std::map<MicrocodeFamily, int> families;
    int lx = 0, noN = 0, rej = 0, h = 0, pl = 0;
    for (const GBIInstance& instance : builds) {
        families[instance.ucode]++;
        lx += instance.flags.lxVariant;
        noN += instance.flags.noNearClipping;
        rej += instance.flags.rejectVariant;
        h += instance.flags.hVariant;
        pl += instance.flags.pointLighting;
        // Comparing addresses catches duplicates: two entries with one name would get the same
        // pointer from the lookup, and one of them would differ. It also requires the listing to
        // refer to the stored builds, not to copies.
        EXPECT_EQ(findMicrocodeBuild(instance.name), &instance) << "names are unique: " << instance.name;
    }

    const std::map<MicrocodeFamily, int> expected = {
        {MicrocodeFamily::None, 17},   {MicrocodeFamily::F3D, 14},    {MicrocodeFamily::F3DVA, 1},
        {MicrocodeFamily::F3DVB, 1},   {MicrocodeFamily::F3DVC, 1},   {MicrocodeFamily::F3DEX, 30},
        {MicrocodeFamily::F3DEX2, 29}, {MicrocodeFamily::F3DZEX2, 3}, {MicrocodeFamily::S2DEX, 4},
        {MicrocodeFamily::S2DEX2, 8},  {MicrocodeFamily::L3DEX2, 2},
    };
    // Comparing whole maps also fails on a family missing from the expected list, because the
    // counting loop would have added its key.
    EXPECT_EQ(families, expected);
    EXPECT_EQ(lx, 22);
    EXPECT_EQ(noN, 29);
    EXPECT_EQ(rej, 16);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pl, 3);

    EXPECT_TRUE(build("F3DEX2.fifo 2.08 (POSLIGHT)")->flags.pointLighting);
    EXPECT_TRUE(build("F3DEX2.NoN.fifo 2.08H")->flags.hVariant);
    EXPECT_EQ(build("ZSortp 0.33")->ucode, MicrocodeFamily::None);
}

TEST(MicrocodeTable, RegisteredRowsKeepAscendingSizeAndGroupEqualSignatures) {
    // New bytes on every run, so that a repeated run starts a new row.
    static uint32_t run = 0;
    Microcode ucode(1100 + run++);
    const uint64_t hash = ucode.textDigest(0x1234);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1234, hash, build("F3DEX 1.21"));
    // Same kind, size and hash as the call before, so this must add a second build to that row and
    // not a second row.
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1234, hash, build("F3DEX 1.23 (Variant)"));

    const auto& rows = textSegments();
    for (size_t i = 1; i < rows.size(); i++) {
        // Equal neighbours are allowed because rows of one size can differ in hash. The RDRAM
        // bounds test relies on this order when it takes the last row as the longest.
        EXPECT_LE(rows[i - 1].size, rows[i].size);
    }

    int found = 0;
    for (const GBISegment& row : rows) {
        if ((row.size == 0x1234) && (row.hash == hash)) {
            found++;
            // ASSERT stops the test here, as the two indexed reads below need both entries. They
            // also check that builds stay in registration order.
            ASSERT_EQ(row.instances.size(), 2u);
            EXPECT_EQ(row.instances[0], build("F3DEX 1.21"));
            EXPECT_EQ(row.instances[1], build("F3DEX 1.23 (Variant)"));
        }
    }

    EXPECT_EQ(found, 1);
    EXPECT_THROW(registerMicrocodeSegment(GBISegmentKind::Data, 0x10, 0, nullptr), std::invalid_argument);
}

TEST(MicrocodeIdentification, TheLongestMatchingTextRowWins) {
    Microcode ucode(21);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1400, ucode.textDigest(0x1400), build("F3DEX 1.21"));
    // Both text rows start at the same address and both match; this one covers 8 bytes more.
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1408, ucode.textDigest(0x1408), build("F3DEX2.fifo 2.08"));
    registerMicrocodeSegment(GBISegmentKind::Data, 0x800, ucode.dataDigest(0x800), build("F3DEX 1.21"));
    // The data row lists both builds, so it cannot settle the choice and only the text length can.
    registerMicrocodeSegment(GBISegmentKind::Data, 0x800, ucode.dataDigest(0x800), build("F3DEX2.fifo 2.08"));

    GBIManager manager;
    GBI* gbi = manager.getGBIForUCode(ucode.rdram.data(), Microcode::Text, Microcode::Data, ucode.rdram.size());
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucode, MicrocodeFamily::F3DEX2);
    // The result points into the manager's own array, indexed by family, so it is valid only as
    // long as the manager lives.
    EXPECT_EQ(gbi, &manager.gbis[uint32_t(MicrocodeFamily::F3DEX2)]);
}

TEST(MicrocodeIdentification, TheDataRowDecidesBetweenBuildsSharingATextRow) {
    Microcode ucode(31);
    const uint64_t text = ucode.textDigest(0x1188);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1188, text, build("S2DEX2.fifo 2.05"));
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1188, text, build("L3DEX2.fifo 2.05"));
    // Only one of the two builds sharing the text is listed for this data, which leaves S2DEX2 as
    // the sole build in both rows.
    registerMicrocodeSegment(GBISegmentKind::Data, 0x410, ucode.dataDigest(0x410), build("S2DEX2.fifo 2.05"));

    GBIManager manager;
    GBI* gbi = manager.getGBIForUCode(ucode.rdram.data(), Microcode::Text, Microcode::Data, ucode.rdram.size());
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucode, MicrocodeFamily::S2DEX2);

    // Other data bytes under the same text: only the other build shares both.
    Microcode other(31);
    // The same seed keeps the text identical, and flipping the first data byte is enough to change
    // the data digest. The flip has to come before dataDigest is taken for the new row.
    other.rdram[Microcode::Data] ^= 0xFF;
    registerMicrocodeSegment(GBISegmentKind::Data, 0x410, other.dataDigest(0x410), build("L3DEX2.fifo 2.05"));
    gbi = manager.getGBIForUCode(other.rdram.data(), Microcode::Text, Microcode::Data, other.rdram.size());
    ASSERT_NE(gbi, nullptr);
    EXPECT_EQ(gbi->ucode, MicrocodeFamily::L3DEX2);
}

TEST(MicrocodeIdentification, UnknownOrInconsistentMicrocodeGivesNoTableAndSaysWhy) {
    Microcode known(41);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1390, known.textDigest(0x1390), build("F3DEX2.fifo 2.07"));
    // The text row names the fifo build and the data row the xbus build, so both segments match
    // but share no build. The second case depends on that.
    registerMicrocodeSegment(GBISegmentKind::Data, 0x420, known.dataDigest(0x420), build("F3DEX2.xbus 2.07"));

    struct Case {
        const char* label;
        bool changeData;
        const char* message;
    } cases[] = {
        {"text matches, data does not", true,
         "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"},
        {"both match, no build in common", false,
         "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
         "incorrectly?\n"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Microcode ucode(41);
        if (c.changeData) {
            // Offset 7 lies within the 0x420 hashed bytes, and XOR with a nonzero value is sure to
            // change the byte. The text still matches.
            ucode.rdram[Microcode::Data + 7] ^= 0x5A;
        }

        GBIManager manager;
        testing::internal::CaptureStderr();
        GBI* gbi = manager.getGBIForUCode(ucode.rdram.data(), Microcode::Text, Microcode::Data, ucode.rdram.size());
        // The capture ends before the checks, so their own failure output is not swallowed.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gbi, nullptr);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(MicrocodeIdentification, ANameLineInTheDataOfUnknownMicrocodeIsReported) {
    Microcode ucode(51);
    // The name in the N64's byte order: guest byte k lies at host offset k ^ 3.
    const std::string name = "RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.";
    const uint32_t at = Microcode::Data + 0x300;
    // The loop runs one step past the name to write the newline that ends the line. The 71 bytes
    // stop short of the size fields at +0x380 and +0x410.
    for (size_t i = 0; i <= name.size(); i++) {
        // For example, the first character, guest address 0x4300, goes to host offset 0x4303 and
        // the second to 0x4302.
        ucode.rdram[(at + i) ^ 3] = (i < name.size()) ? uint8_t(name[i]) : uint8_t('\n');
    }

    // The text size word at +0x410, 16-bit values at N64 +0x414 and +0x380.
    const uint32_t textWord = 0x1200;
    std::memcpy(&ucode.rdram[Microcode::Data + 0x410], &textWord, 4);
    const uint16_t textHalf = 0x17F, dataHalf = 0x420;
    // A halfword keeps its own byte order but swaps places within its word, hence ^ 2: guest
    // 0x4414 is at host 0x4416. The aligned 32-bit word above needs no such change.
    std::memcpy(&ucode.rdram[(Microcode::Data + 0x414) ^ 2], &textHalf, 2);
    std::memcpy(&ucode.rdram[(Microcode::Data + 0x380) ^ 2], &dataHalf, 2);

    GBIManager manager;
    testing::internal::CaptureStderr();
    // The name is only reported; it does not select a table.
    EXPECT_EQ(manager.getGBIForUCode(ucode.rdram.data(), Microcode::Text, Microcode::Data, ucode.rdram.size()),
              nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Detected name in data: " + name + "\n"), std::string::npos) << err;
    // 0x1200 + 0x17F + 1 = 0x1380: the word and the halfword both enter the text size, while the
    // data size below is the halfword as stored.
    EXPECT_NE(err.find("Detected text size is 0x1380\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Estimated data size is 0x420\n"), std::string::npos) << err;
}

TEST(MicrocodeIdentification, SegmentsThatReachPastRDRAMAreRefused) {
    Microcode ucode(61);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1390, ucode.textDigest(0x1390), build("F3DEX2.NoN.fifo 2.07"));
    // Read after the registration, which ensures there is a row and may change the longest. Rows
    // from other tests may count too, so the addresses below are derived from it and not fixed.
    const uint32_t longestText = textSegments().back().size;
    const uint64_t size = ucode.rdram.size();

    // The cases sit on both sides of each limit, with the refused ones 8 bytes further on. With
    // 0x8000 bytes of RDRAM, data at 0x7800 leaves exactly 2048 bytes and is accepted, while
    // 0x7808 leaves 2040 and throws.
    const struct {
        const char* label;
        uint32_t text;
        uint32_t data;
        bool throws;
    } cases[] = {
        {"longest text row ends at the end", uint32_t(size - longestText), 0x1000, false},
        {"longest text row one byte past", uint32_t(size - longestText + 8), 0x1000, true},
        {"data address 2048 bytes before the end", 0x0, uint32_t(size - 2048), false},
        {"data address less than 2048 bytes before the end", 0x0, uint32_t(size - 2040), true},
        {"text address past the end", uint32_t(size + 8), 0x1000, true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GBIManager manager;
        testing::internal::CaptureStderr();
        try {
            manager.getGBIForUCode(ucode.rdram.data(), c.text, c.data, size);
            // Reached only when the call returns. Whether a table was found does not matter here,
            // only that the bounds were accepted.
            EXPECT_FALSE(c.throws);
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.throws);
            EXPECT_STREQ(e.what(), "XELU microcode span exceeds registered RDRAM");
        }

        // Placed after the try block so that the capture is closed on both paths; gtest allows
        // only one stderr capture at a time.
        testing::internal::GetCapturedStderr();
    }
}

TEST(MicrocodeIdentification, APlaceholderRowPrintsTheDigestItMet) {
    Microcode ucode(71);
    // The all-ones hash marks the placeholder. No text row is registered for these bytes, so the
    // digest must be printed without a text match.
    registerMicrocodeSegment(GBISegmentKind::Data, 0x3F8, 0xFFFFFFFFFFFFFFFFull, build("L3DEX2.fifo 2.08"));
    char expected[64];
    // The digest is padded to 16 digits, so leading zeros must be printed too. The line takes 40
    // characters plus the terminator, within the 64-byte buffer.
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x3F8\n",
                  (unsigned long long)ucode.dataDigest(0x3F8));

    GBIManager manager;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    manager.getGBIForUCode(ucode.rdram.data(), Microcode::Text, Microcode::Data, ucode.rdram.size());
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(MicrocodeIdentification, EachSelectionSetsItsFamilysFlags) {
    Microcode poslight(81), plain(82);
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1630, poslight.textDigest(0x1630),
                             build("F3DEX2.fifo 2.08 (POSLIGHT)"));
    registerMicrocodeSegment(GBISegmentKind::Data, 0x420, poslight.dataDigest(0x420),
                             build("F3DEX2.fifo 2.08 (POSLIGHT)"));
    registerMicrocodeSegment(GBISegmentKind::Text, 0x1390, plain.textDigest(0x1390), build("F3DEX2.fifo 2.08"));
    registerMicrocodeSegment(GBISegmentKind::Data, 0x420, plain.dataDigest(0x420), build("F3DEX2.fifo 2.08"));

    GBIManager manager;
    GBI* first = manager.getGBIForUCode(poslight.rdram.data(), Microcode::Text, Microcode::Data, poslight.rdram.size());
    ASSERT_NE(first, nullptr);
    // This must be checked before the second selection, which returns the same object and
    // overwrites its flags.
    EXPECT_TRUE(first->flags.pointLighting);
    GBI* second = manager.getGBIForUCode(plain.rdram.data(), Microcode::Text, Microcode::Data, plain.rdram.size());
    // Both builds belong to F3DEX2 and so share one table entry. The flag has to be cleared for
    // the plain build, not left over from the first.
    EXPECT_EQ(second, first);
    EXPECT_FALSE(second->flags.pointLighting);
}

} // namespace
