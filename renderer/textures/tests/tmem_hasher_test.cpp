// Texture keys against the known keys and against an independent reference:
// a Python transcription of the key's recipe writes the byte stream of each
// case and `xxhsum -H3` digests it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/textures/tmem_hasher.hpp"

namespace fs = std::filesystem;
using XELU::LoadTile;
using XELU::TMEMHasher;

namespace {

using Memory = std::array<uint8_t, 4096>;

// The empty braces matter: an std::array of bytes declared without them would hold indeterminate
// values.
Memory zeroMemory() {
    Memory m{};
    return m;
}

// The bytes count upwards and start again every 256, so the palette half from 2,048 on begins with
// 0, 1, 2 as well.
Memory rampMemory() {
    Memory m{};
    for (size_t i = 0; i < m.size(); i++) {
        m[i] = uint8_t(i % 256);
    }
    return m;
}

// The coordinates come last and default to 0, because they affect the key in version 7 alone.
LoadTile tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0, uint16_t uls = 0,
              uint16_t ult = 0) {
    LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    t.uls = uls;
    t.ult = ult;
    return t;
}

// Each version listed in a row must give the same key, so a row also states which versions agree
// for that tile. The ramp flag selects the counting memory instead of the zeroed one.
struct KnownKey {
    const char* label;
    bool ramp;
    LoadTile tile;
    uint16_t width, height;
    uint32_t tlut;
    std::vector<uint32_t> versions;
    uint64_t key;
};

TEST(TmemHash, ReproducesTheKnownKeys) {
    const Memory zero = zeroMemory();
    const Memory ramp = rampMemory();
    // The same RGBA16 tile keeps its key in version 6 when it moves to 8,4 and gets another in
    // version 7. The 4-bit palette tile has three different keys, for versions 2 and 3, for 4, and
    // for 5 and 6.
    const KnownKey rows[] = {
        {"rgba16 4x2", false, tile(0, 2, 1, 0), 4, 2, 0, {1, 6}, 0x810ECE9D0E916B1AULL},
        {"rgba16 4x2 at 8,4", false, tile(0, 2, 1, 0, 0, 8, 4), 4, 2, 0, {6}, 0x810ECE9D0E916B1AULL},
        {"rgba16 4x2 at 8,4", false, tile(0, 2, 1, 0, 0, 8, 4), 4, 2, 0, {7}, 0x4E2EC3B97523A2AAULL},
        {"ci8 4x2", true, tile(2, 1, 1, 0), 4, 2, 1, {5, 6}, 0x002DD649A19C99DBULL},
        {"ci4 8x2 palette 5", true, tile(2, 0, 1, 0, 5), 8, 2, 1, {2, 3}, 0x5C2E4732F2B9B618ULL},
        {"ci4 8x2 palette 5", true, tile(2, 0, 1, 0, 5), 8, 2, 1, {4}, 0xCCF9E1E6B7CE9ACBULL},
        {"ci4 8x2 palette 5", true, tile(2, 0, 1, 0, 5), 8, 2, 1, {5, 6}, 0xB0D1EBDB62451667ULL},
    };
    for (const KnownKey& row : rows) {
        for (uint32_t version : row.versions) {
            const uint64_t key =
                TMEMHasher::hash((row.ramp ? ramp : zero).data(), row.tile, row.width, row.height, row.tlut, version);
            EXPECT_EQ(key, row.key) << row.label << " version " << version;
        }
    }
}

TEST(TmemHash, VersionsDifferWhereTheirRulesDo) {
    Memory m{};
    // The output of this generator is fixed by the C++ standard, so seed 7 gives the same bytes on
    // each platform.
    std::mt19937 random(7);
    for (uint8_t& b : m) {
        b = uint8_t(random());
    }
    // 16x16 4-bit texels: 8 bytes a row; with a stride of 8 bytes the rows are
    // one run in every version, with a stride of 16 they are fed row by row
    // from version 2 on.
    EXPECT_EQ(TMEMHasher::hash(m.data(), tile(4, 0, 1, 0), 16, 16, 0, 1),
              TMEMHasher::hash(m.data(), tile(4, 0, 1, 0), 16, 16, 0, 2));
    EXPECT_NE(TMEMHasher::hash(m.data(), tile(4, 0, 2, 0), 16, 16, 0, 1),
              TMEMHasher::hash(m.data(), tile(4, 0, 2, 0), 16, 16, 0, 2));

    // Tile coordinates only count in version 7.
    EXPECT_EQ(TMEMHasher::hash(m.data(), tile(0, 2, 4, 0, 0, 0, 0), 16, 8, 0, 6),
              TMEMHasher::hash(m.data(), tile(0, 2, 4, 0, 0, 3, 0), 16, 8, 0, 6));
    EXPECT_NE(TMEMHasher::hash(m.data(), tile(0, 2, 4, 0, 0, 0, 0), 16, 8, 0, 7),
              TMEMHasher::hash(m.data(), tile(0, 2, 4, 0, 0, 3, 0), 16, 8, 0, 7));

    // From version 5 the key only depends on the palette entries in use.
    Memory ci4{};
    // Covers the first four of the tile's eight rows at 16 bytes each. The other rows stay zero
    // and add index 0 again, so the set of used indices is still 0 and 3.
    for (int i = 0; i < 64; i++) {
        ci4[i] = (i & 1) ? 0x30 : 0x03; // values 0 and 3 only
    }
    Memory other = ci4;
    // Palette 2 starts at 2048 + 256 = 2304, and its entry 7 lies 56 bytes further on, at 2360.
    other[2048 + 128 * 2 + 8 * 7] ^= 0xFF; // entry 7 of palette 2: unused
    EXPECT_EQ(TMEMHasher::hash(ci4.data(), tile(2, 0, 2, 0, 2), 16, 8, 1, 5),
              TMEMHasher::hash(other.data(), tile(2, 0, 2, 0, 2), 16, 8, 1, 5));
    EXPECT_NE(TMEMHasher::hash(ci4.data(), tile(2, 0, 2, 0, 2), 16, 8, 1, 4),
              TMEMHasher::hash(other.data(), tile(2, 0, 2, 0, 2), 16, 8, 1, 4));
}

// The independent reference: the Python transcription writes each case's
// stream, xxhsum digests it.
class ReferenceKeys {
public:
    // The memory field is the index that addMemory returned, which names both the stored copy and
    // the file on disk.
    struct Case {
        int memory;
        LoadTile tile;
        uint16_t width, height;
        uint32_t tlut, version;
    };

    // Keeps a copy for the hasher under test and writes the same bytes for the script. The stream
    // is a temporary, so the file is closed at the end of that statement and complete before the
    // script reads it.
    int addMemory(const Memory& m) {
        const int index = int(memories.size());
        memories.push_back(m);
        std::ofstream(dir / ("tmem_" + std::to_string(index) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
        return index;
    }

    // Digests of every case, in order.
    std::vector<uint64_t> keys(const std::vector<Case>& cases) {
        std::ofstream list(dir / "cases.txt");
        for (const Case& c : cases) {
            // The small tile fields are converted to int, since a uint8_t would be written as a
            // character. The coordinates are left out of the line, because the version-7 step is
            // done further down.
            list << (dir / ("tmem_" + std::to_string(c.memory) + ".bin")).string() << ' ' << int(c.tile.fmt) << ' '
                 << int(c.tile.siz) << ' ' << c.tile.line << ' ' << c.tile.tmem << ' ' << int(c.tile.palette) << ' '
                 << c.width << ' ' << c.height << ' ' << c.tlut << ' ' << c.version << '\n';
        }
        // Closing flushes the list, which another process is about to read.
        list.close();
        const std::string command = std::string(JORVO_TEST_PYTHON) + " '" + XELU_TEST_STREAM_REFERENCE + "' '" +
                                    (dir / "cases.txt").string() + "' '" + dir.string() + "'";
        // The script must succeed and leave one stream file per case, numbered by the case's
        // position in the list.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;

        std::vector<fs::path> streams;
        for (size_t i = 0; i < cases.size(); i++) {
            streams.push_back(dir / ("stream_" + std::to_string(i) + ".bin"));
        }
        std::vector<uint64_t> digests = xxhsum(streams);

        // Version 7: the digest again over (version-6 digest, uls, ult).
        std::vector<fs::path> records;
        std::vector<size_t> recordCases;
        // A second pass is needed because a version-7 record contains the digest from the first
        // pass. The other versions keep their first digest.
        for (size_t i = 0; i < cases.size(); i++) {
            if (cases[i].version != 7) {
                continue;
            }
            uint8_t record[12];
            for (int b = 0; b < 8; b++) {
                // Writes the digest lowest byte first. With two bytes each for uls and ult, the
                // record is 12 bytes long.
                record[b] = uint8_t(digests[i] >> (8 * b));
            }
            record[8] = uint8_t(cases[i].tile.uls);
            record[9] = uint8_t(cases[i].tile.uls >> 8);
            record[10] = uint8_t(cases[i].tile.ult);
            record[11] = uint8_t(cases[i].tile.ult >> 8);
            records.push_back(dir / ("record_" + std::to_string(i) + ".bin"));
            std::ofstream(records.back(), std::ios::binary).write(reinterpret_cast<const char*>(record), 12);
            recordCases.push_back(i);
        }
        const std::vector<uint64_t> recordDigests = xxhsum(records);
        // Records are numbered apart from the cases. If cases 3 and 9 are version 7, records 0 and
        // 1 go back to positions 3 and 9.
        for (size_t r = 0; r < recordCases.size(); r++) {
            digests[recordCases[r]] = recordDigests[r];
        }
        return digests;
    }

    std::vector<Memory> memories;

private:
    // One xxhsum run over many files: "XXH3 (path) = 0123456789abcdef" each.
    std::vector<uint64_t> xxhsum(const std::vector<fs::path>& files) {
        // A file without a digest keeps the value 0 here, and the loop at the end reports it as a
        // failure.
        std::vector<uint64_t> result(files.size(), 0);
        // Without version-7 cases the second call has no files. GNU xargs would still start xxhsum
        // once on empty input, so the function returns before that.
        if (files.empty()) {
            return result;
        }
        std::ofstream list(dir / "files.txt");
        for (const fs::path& f : files) {
            list << f.string() << '\n';
        }
        list.close();
        // Splitting at newlines alone keeps paths with spaces in one piece.
        const std::string command = "xargs -d '\\n' xxhsum -H3 < '" + (dir / "files.txt").string() + "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        std::map<std::string, uint64_t> byPath;
        char line[4096];
        while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr) {
            const std::string text(line);
            // Searching from the first opening bracket to the last ") = " finds the whole path
            // even if it contains brackets itself.
            const size_t open = text.find('(');
            const size_t close = text.rfind(") = ");
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            // Skips the four characters of ") = " and reads the 16 hex digits after them. Storing
            // by path makes the result independent of the order in which the lines arrive.
            byPath[text.substr(open + 1, close - open - 1)] = std::stoull(text.substr(close + 4, 16), nullptr, 16);
        }
        if (pipe != nullptr) {
            // A non-zero exit status means that a file could not be digested, even if other lines
            // were read.
            EXPECT_EQ(::pclose(pipe), 0);
        }
        for (size_t i = 0; i < files.size(); i++) {
            const auto found = byPath.find(files[i].string());
            EXPECT_NE(found, byPath.end()) << files[i];
            if (found != byPath.end()) {
                result[i] = found->second;
            }
        }
        return result;
    }

    // Members are initialised in the order of their declaration, and dir takes its value from
    // folder, so folder has to stay first.
    const jorvo_test::TempFolder folder{"xelu_tmem_hash"};
    const fs::path dir = folder.path();
};

// The memories must have been added to the same reference object, since each case names its memory
// by index. A wrong number of digests ends the comparison before the loop could read past the
// list.
void expectReferenceKeys(ReferenceKeys& reference, const std::vector<ReferenceKeys::Case>& cases) {
    const std::vector<uint64_t> expected = reference.keys(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const ReferenceKeys::Case& c = cases[i];
        const uint64_t key =
            TMEMHasher::hash(reference.memories[c.memory].data(), c.tile, c.width, c.height, c.tlut, c.version);
        EXPECT_EQ(key, expected[i]) << "case " << i << ": fmt " << int(c.tile.fmt) << " siz " << int(c.tile.siz)
                                    << " line " << c.tile.line << " tmem " << c.tile.tmem << " palette "
                                    << int(c.tile.palette) << " " << c.width << "x" << c.height << " tlut " << c.tlut
                                    << " version " << c.version;
    }
}

TEST(TmemHash, EdgeCasesMatchTheReference) {
    ReferenceKeys reference;
    Memory random{};
    std::mt19937 generator(11);
    for (uint8_t& b : random) {
        b = uint8_t(generator());
    }
    const int r = reference.addMemory(random);
    Memory fewIndices = random;
    // Changes the texel half alone. The 4-bit values become 0 and 3, while the palette half keeps
    // its random bytes.
    for (int i = 0; i < 2048; i++) {
        fewIndices[i] = (i % 3 == 0) ? 0x30 : 0x03;
    }
    const int few = reference.addMemory(fewIndices);

    std::vector<ReferenceKeys::Case> cases;
    // Each tile is tried in versions 0 to 7, so the 16 tiles below make 128 cases.
    auto add = [&](int memory, LoadTile t, uint16_t w, uint16_t h, uint32_t tlut) {
        for (uint32_t version = 0; version <= 7; version++) {
            cases.push_back({memory, t, w, h, tlut, version});
        }
    };
    add(r, tile(0, 2, 4, 0), 0, 8, 0);        // zero width
    add(r, tile(4, 0, 1, 0), 16, 16, 0);      // 4-bit rows back to back
    add(r, tile(4, 0, 2, 0), 16, 16, 0);      // 4-bit rows apart
    add(r, tile(4, 0, 2, 0), 15, 9, 0);       // odd 4-bit width
    add(r, tile(0, 3, 4, 10), 8, 6, 0);       // RGBA32 in two halves
    // Word 250 is byte 2,000. With rows of 32 bytes in each half, the second row runs from 2,032
    // past the 2,048 limit and wraps.
    add(r, tile(0, 3, 4, 250), 16, 8, 0);     // RGBA32 wrapping in each half
    add(r, tile(4, 1, 375, 125), 3000, 1, 0); // a span past the end of the area
    // The span starts at byte 1,000 and is 3,000 bytes long, so it passes 2,048 and has to wrap
    // below the palette.
    add(r, tile(2, 1, 375, 125), 3000, 1, 1); // palettised span wrapping in 2,048 bytes
    add(r, tile(4, 1, 1, 0), 6, 4, 0);        // odd rows of 6 bytes
    add(r, tile(3, 1, 2, 3), 13, 7, 0);       // odd rows with whole words and a tail
    // Word 508 is byte 4,064. With a stride of 16 the third row would start at 4,096 and begins
    // again at 0.
    add(r, tile(4, 1, 2, 508), 12, 6, 0);     // rows wrapping at the end
    add(few, tile(2, 0, 2, 0, 9), 16, 8, 1);  // 4-bit palette, two indices in use
    add(r, tile(2, 0, 2, 0, 9), 16, 8, 1);    // 4-bit palette, all indices
    add(r, tile(2, 1, 4, 0), 32, 16, 2);      // 8-bit palette, many indices
    add(r, tile(0, 2, 40, 0), 4, 0, 0);       // zero height, stride beyond the row
    add(r, tile(0, 2, 1, 0), 4, 0, 0);        // zero height, row as long as the stride
    expectReferenceKeys(reference, cases);
}

TEST(TmemHash, RandomTableMatchesTheReference) {
    ReferenceKeys reference;
    // The seed is fixed, so a failing case number refers to the same case on the next run. Adding
    // or moving a draw changes all the cases after it.
    std::mt19937 generator(20261213);
    for (int k = 0; k < 3; k++) {
        Memory m{};
        for (uint8_t& b : m) {
            b = uint8_t(generator());
        }
        if (k == 2) {
            // Few distinct texel values, so that palette subsets are small.
            for (int i = 0; i < 2048; i++) {
                // Keeps the lowest bit of each 4-bit half: the 4-bit indices become 0 and 1, the
                // 8-bit ones 0x00, 0x01, 0x10 and 0x11. The palette half is not touched.
                m[i] &= 0x11;
            }
        }
        reference.addMemory(m);
    }
    std::vector<ReferenceKeys::Case> cases;
    for (int i = 0; i < 600; i++) {
        ReferenceKeys::Case c;
        c.memory = int(generator() % 3);
        c.tile.fmt = uint8_t(generator() % 5);
        c.tile.siz = uint8_t(generator() % 4);
        // Zero is among the values, so tiles without a stride are compared too.
        c.tile.line = uint16_t(generator() % 12);
        // The 512 words are the whole 4,096 bytes, so many tiles start near the end and wrap.
        c.tile.tmem = uint16_t(generator() % 512);
        c.tile.palette = uint8_t(generator() % 16);
        c.tile.uls = uint16_t(generator());
        c.tile.ult = uint16_t(generator());
        c.width = uint16_t(generator() % 70);
        // Heights start at 1, unlike widths, which may be 0. The edge cases above cover a height
        // of zero.
        c.height = uint16_t(1 + generator() % 40);
        // About half of the cases have no palette. The others get a value from 1 to 3, also for
        // formats that are not colour-indexed.
        c.tlut = (generator() % 2 == 0) ? 0 : uint32_t(1 + generator() % 3);
        c.version = uint32_t(generator() % 8);
        cases.push_back(c);
    }
    expectReferenceKeys(reference, cases);
}

} // namespace
