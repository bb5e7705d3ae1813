// The low-mip cache file: records written byte by byte from the file's
// layout, read back, refused when damaged, and uploaded on lavapipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "gpu_helpers.hpp"
#include "pack_test_support.hpp"
#include "xelu/textures/low_mip_cache.hpp"
#include "xelu/textures/texture_cache.hpp"

using vondo::RenderFormat;
using XELU::LowMipCacheTexture;
using XELU::LowMipRecord;
using XELU::Texture;
using XELU::TextureCache;

namespace {

using packs_test::put32;

// The size and pitch go into the record's tables as given and are not derived from data. A test
// that changes size has to resize data to match, or the following levels land elsewhere.
struct Level {
    uint32_t size;
    uint32_t pitch;
    std::vector<uint8_t> data; // written as is, `size` bytes
};

// The defaults describe a 4 x 4 R8G8B8A8 texture in the accepted version, 3. It still needs levels
// before it is a valid record.
struct Record {
    uint32_t version = 3, width = 4, height = 4, dxgi = 28;
    std::string path = "textures/a.png";
    std::vector<Level> levels;
    // At -1 the true count is written. Other values change just the header field: the tables and
    // the path are still written from the real contents, so the two disagree.
    int32_t mipCountOverride = -1;
    int32_t pathLengthOverride = -1;
};

// Appends a record at the end of `file`; levels start at file offsets that
// are multiples of 512.
void append(std::vector<uint8_t>& file, const Record& r) {
    // The magic and six 32-bit fields make a fixed header of 28 bytes.
    file.insert(file.end(), {'L', 'O', 'M', 'C'});
    put32(file, r.version);
    put32(file, r.width);
    put32(file, r.height);
    put32(file, r.dxgi);
    put32(file, r.mipCountOverride >= 0 ? uint32_t(r.mipCountOverride) : uint32_t(r.levels.size()));
    put32(file, r.pathLengthOverride >= 0 ? uint32_t(r.pathLengthOverride) : uint32_t(r.path.size()));
    for (const Level& level : r.levels) {
        put32(file, level.size);
    }
    // The pitches form a second table after all the sizes; they are not interleaved. Two levels
    // thus take 16 bytes of tables before the path.
    for (const Level& level : r.levels) {
        put32(file, level.pitch);
    }
    // The path has no terminator; its length comes from the header.
    file.insert(file.end(), r.path.begin(), r.path.end());
    for (const Level& level : r.levels) {
        // Padding counts from the start of the file, not of the record. With path "a.png" the
        // tables and path end at 28 + 16 + 5 = 49, level 0 fills 512 to 1536 and level 1 fills
        // 1536 to 2048. The filler is not zero, so reading it as data would be noticed.
        while (file.size() % 512 != 0) {
            file.push_back(0xCD);
        }
        file.insert(file.end(), level.data.begin(), level.data.end());
    }
}

// Values wrap at 256. Different seeds keep the levels and records distinguishable.
std::vector<uint8_t> bytesOf(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = uint8_t(i * 7 + seed);
    }
    return bytes;
}

// 4 x 4 R8G8B8A8 with two levels: rows of 16 and 8 bytes pitched to 256.
Record rgbaRecord(const std::string& path, uint8_t seed) {
    Record r;
    r.path = path;
    // Four rows of 256 bytes. The next level is 2 x 2, so it has two rows and 512 bytes.
    r.levels.push_back({1024, 256, bytesOf(1024, seed)});
    r.levels.push_back({512, 256, bytesOf(512, uint8_t(seed + 1))});
    return r;
}

// A successful read moves offset past the record. Comparing it with the file size also rules out
// bytes left over at the end.
bool readsWhole(const std::vector<uint8_t>& file, LowMipRecord& record) {
    uint64_t offset = 0;
    return XELU::readLowMipRecord(file.data(), file.size(), offset, record) && (offset == file.size());
}

TEST(LowMipRecordReader, ReadsARecordAndPlacesItsLevels) {
    // The leading bytes put the record at 100, so offsets counted from the file and from the
    // record differ.
    std::vector<uint8_t> file(100, 0xAA);
    Record r;
    r.width = 8;
    r.height = 8;
    r.dxgi = 71;                    // BC1: 2 rows of 2 blocks, 16 bytes a row
    r.path = std::string(164, 'p'); // 100 + 28 + 8 + 164: the path ends at 300
    r.levels.push_back({512, 256, bytesOf(512, 3)});
    append(file, r);

    LowMipRecord record;
    // Goes in as the start of the record and comes out as its end.
    uint64_t offset = 100;
    ASSERT_TRUE(XELU::readLowMipRecord(file.data(), file.size(), offset, record));
    EXPECT_EQ(offset, file.size());
    // The path ends at 300, and the next multiple of 512 in the file is 512. Counting from the
    // record's start would have given 612.
    EXPECT_EQ(record.levelOffsets[0], 512u);
    EXPECT_EQ(record.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(record.path, r.path);
    EXPECT_EQ(record.levelSizes[0], 512u);
    EXPECT_EQ(record.levelPitches[0], 256u);
}

TEST(LowMipRecordReader, DamagedRecordsAreRefused) {
    struct Row {
        const char* label;
        Record record;
        size_t cut; // bytes removed from the end
    };
    // Builds a sound two-level record and applies one change, so each refusal can be traced to
    // that change.
    auto with = [](auto change) {
        Record r = rgbaRecord("a.png", 1);
        change(r);
        return r;
    };
    // The NUL path passes its length, 7, because the literal would otherwise stop at the NUL. A
    // 256 x 256 image has 9 levels down to 1 x 1, so 10 is one too many.
    const Row rows[] = {
        {"version 4", with([](Record& r) { r.version = 4; }), 0},
        {"bad magic", with([](Record& r) { r.path = "a.png"; }), 0}, // patched below
        {"width 0", with([](Record& r) { r.width = 0; }), 0},
        {"height 16385", with([](Record& r) { r.height = 16385; }), 0},
        {"10 levels for 256x256", with([](Record& r) {
             r.width = 256;
             r.height = 256;
             r.mipCountOverride = 10;
         }),
         0},
        {"path length 0", with([](Record& r) { r.pathLengthOverride = 0; }), 0},
        {"NUL in the path", with([](Record& r) { r.path = std::string("a\0b.png", 7); }), 0},
        {"sRGB R8G8B8A8 (29)", with([](Record& r) { r.dxgi = 29; }), 0},
        {"DXGI 0", with([](Record& r) { r.dxgi = 0; }), 0},
        {"DXGI 100", with([](Record& r) { r.dxgi = 100; }), 0},
        {"pitch 128 holds the row but is not a multiple of 256", with([](Record& r) {
             // Four rows of 128 bytes make 512, so size and pitch agree and 128 covers the 16-byte
             // row. The alignment is what remains to be refused.
             r.levels[0].pitch = 128;
             r.levels[0].size = 512;
             r.levels[0].data.resize(512);
         }),
         0},
        {"pitch shorter than the row", with([](Record& r) {
             // Level 1 becomes 64 x 1 with 256 bytes a row, which its pitch and size fit. That
             // leaves level 0 alone at fault.
             r.width = 128; // 512 bytes a row
             r.height = 2;
             r.levels[0].pitch = 256;
             r.levels[1].size = 256;
             r.levels[1].data.resize(256);
         }),
         0},
        {"level smaller than its rows", with([](Record& r) {
             // Three full pitches and a last row of 16 bytes would need just 784. Refusing 1023
             // means that the last row counts with its whole pitch, 4 * 256 = 1024.
             r.levels[0].size = 1023;
             r.levels[0].data.resize(1023);
         }),
         0},
        {"last level cut short", rgbaRecord("a.png", 1), 1},
        {"path cut short", with([](Record& r) {
             // With no levels, append writes 28 + 5 bytes, and the cut of 5 leaves the bare
             // header. It announces a level and a path that the file does not hold.
             r.levels.clear();
             r.mipCountOverride = 1;
         }),
         5},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> file;
        append(file, row.record);
        // Record has no field for the magic, so this row is recognised by its label and patched
        // after writing.
        if (std::string(row.label) == "bad magic") {
            file[0] = 'X';
        }
        file.resize(file.size() - row.cut);
        LowMipRecord record;
        uint64_t offset = 0;
        EXPECT_FALSE(XELU::readLowMipRecord(file.data(), file.size(), offset, record)) << row.label;
        // A refused read must leave the caller's offset where it was.
        EXPECT_EQ(offset, 0u) << row.label;
    }

    // One byte short of the fixed header.
    std::vector<uint8_t> header(27, 0);
    uint64_t offset = 0;
    LowMipRecord record;
    EXPECT_FALSE(XELU::readLowMipRecord(header.data(), header.size(), offset, record));
    EXPECT_FALSE(XELU::readLowMipRecord(nullptr, 0, offset, record));
    std::vector<uint8_t> valid;
    append(valid, rgbaRecord("a.png", 1));
    // An offset beyond the end must be caught before it is subtracted from the unsigned size,
    // since the difference would wrap round to a huge length.
    offset = valid.size() + 1;
    EXPECT_FALSE(XELU::readLowMipRecord(valid.data(), valid.size(), offset, record));
    // The same bytes read from offset 0 are accepted, so the refusal above came from the offset.
    EXPECT_TRUE(readsWhole(valid, record));
}

class LowMipCacheUpload : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        runner = std::make_unique<xelu_test::GpuRunner>(device.get());
    }

    // The map holds plain pointers, so clearing it would not free the textures. They are deleted
    // here first, while the runner still exists.
    void releaseObjects() override {
        for (auto& [path, entry] : textures) {
            delete entry.texture;
        }
        textures.clear();
        uploadBuffer.reset();
        runner.reset();
    }

    // The map and the byte count carry over from one call to the next, which is how a second load
    // can find the first one's textures.
    bool load(const std::vector<uint8_t>& file) {
        bool result = false;
        runner->run([&](vondo::RenderCommandList* list) {
            result = TextureCache::setLowMipCache(device.get(), list, file.data(), file.size(), uploadBuffer, textures,
                                                  memory);
        });
        return result;
    }

    std::unique_ptr<xelu_test::GpuRunner> runner;
    std::unique_ptr<vondo::RenderBuffer> uploadBuffer;
    // Keyed by the record's path with forward slashes, however the file spelled it.
    std::unordered_map<std::string, LowMipCacheTexture> textures;
    uint64_t memory = 0;
};

TEST_F(LowMipCacheUpload, EveryRecordLandsInItsTextureFromOneCopyOfTheFile) {
    std::vector<uint8_t> file;
    const Record first = rgbaRecord("packs\\first.png", 10);
    Record second;
    second.width = 8;
    second.height = 6; // BC1, 2 x 2 blocks
    second.dxgi = 71;
    second.path = "second.png";
    second.levels.push_back({512, 256, bytesOf(512, 40)});
    append(file, first);
    append(file, second);

    ASSERT_TRUE(load(file));
    ASSERT_EQ(textures.size(), 2u);
    ASSERT_EQ(textures.count("packs/first.png"), 1u);
    // The sum of the level sizes, 2048, without headers, tables or padding.
    EXPECT_EQ(memory, 1024u + 512u + 512u);
    ASSERT_NE(uploadBuffer, nullptr);
    const uint8_t* staging = static_cast<const uint8_t*>(uploadBuffer->map());
    // The file is staged unchanged. That works because its levels already lie at multiples of 512
    // with pitches of 256, so copies can read them in place.
    EXPECT_EQ(std::vector<uint8_t>(staging, staging + file.size()), file);
    uploadBuffer->unmap();

    const LowMipCacheTexture& a = textures.at("packs/first.png");
    EXPECT_FALSE(a.transitioned);
    EXPECT_EQ(a.texture->mipmaps, 2u);
    EXPECT_EQ(a.texture->memorySize, 1536u);
    EXPECT_EQ(a.texture->retireEpoch, UINT64_MAX);
    std::vector<uint8_t> level0, level1;
    for (int row = 0; row < 4; row++) {
        // Takes the 16 pixel bytes out of each 256-byte row, since readLevel returns rows without
        // their pitch.
        level0.insert(level0.end(), first.levels[0].data.begin() + row * 256,
                      first.levels[0].data.begin() + row * 256 + 16);
    }
    for (int row = 0; row < 2; row++) {
        level1.insert(level1.end(), first.levels[1].data.begin() + row * 256,
                      first.levels[1].data.begin() + row * 256 + 8);
    }
    EXPECT_EQ(runner->readLevel(a.texture->texture.get(), a.texture->format, 4, 4, 0), level0);
    EXPECT_EQ(runner->readLevel(a.texture->texture.get(), a.texture->format, 2, 2, 1), level1);

    const LowMipCacheTexture& b = textures.at("second.png");
    // An 8 x 6 image has two rows of two blocks. Each row is 16 bytes, the second at 256.
    std::vector<uint8_t> blocks(second.levels[0].data.begin(), second.levels[0].data.begin() + 16);
    blocks.insert(blocks.end(), second.levels[0].data.begin() + 256, second.levels[0].data.begin() + 272);
    EXPECT_EQ(runner->readLevel(b.texture->texture.get(), b.texture->format, 8, 6, 0), blocks);

    // Loaded again: every path has its texture, nothing is created.
    vondo::RenderBuffer* previous = uploadBuffer.get();
    // Nothing new to create still counts as success. The buffer pointer and the total must stay as
    // they were.
    EXPECT_TRUE(load(file));
    EXPECT_EQ(uploadBuffer.get(), previous);
    EXPECT_EQ(memory, 2048u);
    EXPECT_EQ(textures.size(), 2u);
}

TEST_F(LowMipCacheUpload, FileIsTakenWholeOrNotAtAll) {
    std::vector<uint8_t> duplicate;
    append(duplicate, rgbaRecord("a\\b.png", 1));
    // Both spellings end up as the same key, so one file would supply two textures for one path.
    append(duplicate, rgbaRecord("a/b.png", 2));
    std::vector<uint8_t> trailing;
    append(trailing, rgbaRecord("a.png", 1));
    trailing.push_back(0);
    std::vector<uint8_t> secondDamaged;
    // A sound record comes first, so a loader that created textures while still reading would
    // leave "a.png" behind.
    append(secondDamaged, rgbaRecord("a.png", 1));
    Record bad = rgbaRecord("b.png", 2);
    bad.version = 9;
    append(secondDamaged, bad);

    const struct {
        const char* label;
        std::vector<uint8_t> file;
    } rows[] = {
        {"a\\b.png and a/b.png", duplicate},
        {"one trailing byte", trailing},
        {"second record damaged", secondDamaged},
        {"empty", {}},
    };
    // The rows share one fixture, so the checks also show that no earlier refusal left something
    // for a later one.
    for (const auto& row : rows) {
        EXPECT_FALSE(load(row.file)) << row.label;
        EXPECT_TRUE(textures.empty()) << row.label;
        EXPECT_EQ(memory, 0u) << row.label;
        EXPECT_EQ(uploadBuffer, nullptr) << row.label;
    }
}

} // namespace
