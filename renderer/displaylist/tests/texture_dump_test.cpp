// Texture dumps: the files of one hash with their names and contents, the
// RDRAM spans of tile, block and palette loads, spans cut at the end of
// RDRAM, and a hash that counts as dumped only once its files are written.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_list_fixture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/common/console.hpp"
#include "xelu/displaylist/texture_manager.hpp"

namespace XELU::testing {
namespace {

namespace fs = std::filesystem;

class TextureDumpTest : public DisplayListTest {
protected:
    const jorvo_test::TempFolder folder{"xelu_dumps"};
    const fs::path directory = folder.path();
    TextureManager& manager = state.textureManager;

    TextureDumpTest() {
        state.textureDumpDirectory = directory;
        // Recognisable bytes everywhere: host byte i holds (i * 7 + 3).
        for (uint64_t i = 0; i < memory.size(); i++) {
            memory.data()[i] = uint8_t(i * 7 + 3);
        }

        for (uint32_t i = 0; i < XELU::TMEMBytes; i++) {
            rdp().TMEM[i] = uint8_t(i * 13 + 1);
        }
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            names.insert(entry.path().filename().string());
        }

        return names;
    }

    // The RDRAM host bytes of a span, as the test filled them.
    std::vector<uint8_t> span(uint64_t start, uint64_t length) const {
        std::vector<uint8_t> bytes;
        for (uint64_t i = start; i < start + length; i++) {
            bytes.push_back(uint8_t(i * 7 + 3));
        }

        return bytes;
    }

    void record(uint32_t word, LoadOperation::Type type, const LoadTile& tile, const LoadTexture& texture) {
        LoadOperation& load = rdp().tmemLoadOperations[word];
        load.type = type;
        load.tile = tile;
        load.texture = texture;
    }

    static LoadTile loadTile(uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz = 2) {
        LoadTile tile;
        tile.siz = siz;
        tile.uls = uls;
        tile.ult = ult;
        tile.lrs = lrs;
        tile.lrt = lrt;
        return tile;
    }
};

TEST_F(TextureDumpTest, TileLoadWithoutPaletteWritesFourFilesNamedByTheHash) {
    // A 32-texel 16-bit image at 0x1000 (64 bytes a row), loaded from texel
    // (4, 2) to row 9.
    record(0, LoadOperation::Type::Tile, loadTile(4 << 2, 2 << 2, 11 << 2, 9 << 2), {0x1000, 0, 2, 32});
    LoadTile sampled;
    sampled.siz = 2;
    sampled.line = 2;
    sampled.lrs = 7 << 2;
    manager.dumpTexture(0x12AB, &state, sampled, 8, 10, 0);

    const std::string base = "00000000000012ab.v6";
    EXPECT_EQ(files(),
              (std::set<std::string>{base + ".tmem", base + ".rice.rdram", base + ".rice.json", base + ".tile.json"}));
    EXPECT_EQ(jorvo_test::read_bytes(directory / (base + ".tmem")),
              std::vector<uint8_t>(rdp().TMEM, rdp().TMEM + TMEMBytes));
    // Start 0x1000 + 4 texels * 2 + 2 rows * 64; the load's 8 rows (512
    // bytes) are fewer than the 10 sampled rows of 64 bytes.
    EXPECT_EQ(jorvo_test::read_bytes(directory / (base + ".rice.rdram")), span(0x1000 + 8 + 128, 640));
    EXPECT_EQ(jorvo_test::read_text(directory / (base + ".tile.json")),
              "{\n"
              "    \"height\": 10,\n"
              "    \"tile\": {\n"
              "        \"cms\": 0,\n        \"cmt\": 0,\n        \"fmt\": 0,\n        \"line\": 2,\n"
              "        \"lrs\": 28,\n        \"lrt\": 0,\n        \"masks\": 0,\n        \"maskt\": 0,\n"
              "        \"palette\": 0,\n        \"shifts\": 0,\n        \"shiftt\": 0,\n        \"siz\": 2,\n"
              "        \"tmem\": 0,\n        \"uls\": 0,\n        \"ult\": 0\n"
              "    },\n"
              "    \"tlut\": \"None\",\n"
              "    \"width\": 8\n"
              "}\n");
    const nlohmann::json load = nlohmann::json::parse(jorvo_test::read_text(directory / (base + ".rice.json")));
    EXPECT_EQ(load["type"], "Tile");
    EXPECT_EQ(load["texture"], (nlohmann::json{{"address", 4096}, {"fmt", 0}, {"siz", 2}, {"width", 32}}));
    EXPECT_EQ(load["tile"]["uls"], 16);
    EXPECT_EQ(load["tile"]["lrt"], 36);
    EXPECT_TRUE(manager.dumpedHashes.count(0x12AB));

    // Each hash once, even into another directory.
    const fs::path other = directory / "other";
    fs::create_directories(other);
    state.textureDumpDirectory = other;
    manager.dumpTexture(0x12AB, &state, sampled, 8, 10, 0);
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(TextureDumpTest, LoadSpansOfEachKind) {
    struct Case {
        const char* name;
        LoadOperation::Type type;
        LoadTile load;
        LoadTexture texture;
        uint16_t line, width, height;
        uint8_t siz;
        uint64_t start, length;
        const char* typeText;
    };

    const Case cases[] = {
        // The 10.2 rows of a tile load; the load is longer than the sample.
        {"tile",
         LoadOperation::Type::Tile,
         loadTile(0, 1 << 2, 31 << 2, 16 << 2),
         {0x2000, 0, 2, 32},
         0,
         8,
         4,
         2,
         0x2000 + 64,
         16 * 64,
         "Tile"},
        // A block load counts `ult` in rows without the shift; its length is
        // its dxt span; rows are at least the sampled line.
        {"block",
         LoadOperation::Type::Block,
         loadTile(0, 3, 255, 0),
         {0x3000, 0, 2, 64},
         32,
         16,
         4,
         2,
         0x3000 + 3 * 128,
         1024,
         "Block"},
        {"block longer than the sample",
         LoadOperation::Type::Block,
         loadTile(0, 0, 1023, 0),
         {0x3000, 0, 2, 64},
         0,
         8,
         2,
         2,
         0x3000,
         2048,
         "Block"},
        // A TLUT record at the tile's word: the sample only, from the image.
        {"tlut",
         LoadOperation::Type::TLUT,
         loadTile(8, 8, 100, 100),
         {0x4000, 0, 2, 16},
         0,
         8,
         8,
         1,
         0x4000,
         8 * 32,
         "TLUT"},
        // 4-bit texels: half a byte each.
        {"4-bit",
         LoadOperation::Type::Tile,
         loadTile(8 << 2, 0, 0, 0),
         {0x5000, 0, 0, 64},
         0,
         16,
         1,
         0,
         0x5000 + 4,
         32,
         "Tile"},
    };

    uint64_t hash = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(40, c.type, c.load, c.texture);
        LoadTile sampled;
        sampled.tmem = 40;
        sampled.line = c.line;
        sampled.siz = c.siz;
        manager.dumpTexture(hash, &state, sampled, c.width, c.height, 0);
        char base[32];
        std::snprintf(base, sizeof(base), "%016llx.v6", static_cast<unsigned long long>(hash));
        EXPECT_EQ(jorvo_test::read_bytes(directory / (std::string(base) + ".rice.rdram")), span(c.start, c.length));
        EXPECT_EQ(nlohmann::json::parse(jorvo_test::read_text(directory / (std::string(base) + ".rice.json")))["type"],
                  c.typeText);
        hash++;
    }
}

TEST_F(TextureDumpTest, PaletteFilesAndTheirNames) {
    // The palette of a 4-bit tile with palette 2 sits at word 256 + 32; of
    // an 8-bit tile at word 256.
    record(256 + 32, LoadOperation::Type::TLUT, loadTile(0, 0, 15 << 2, 0), {0x6000, 0, 2, 16});
    record(256, LoadOperation::Type::TLUT, loadTile(0, 1 << 2, 255 << 2, 1 << 2), {0x7000, 0, 2, 256});
    LoadTile fourBit;
    fourBit.siz = 0;
    fourBit.palette = 2;
    manager.dumpTexture(0xA, &state, fourBit, 8, 8, 0x8000);
    // 15 palette words of 8 bytes plus one: 128 bytes from the start.
    EXPECT_EQ(jorvo_test::read_bytes(directory / "000000000000000a.v6.rice.palette.rdram"), span(0x6000, 128));
    const nlohmann::json palette =
        nlohmann::json::parse(jorvo_test::read_text(directory / "000000000000000a.v6.rice.palette.json"));
    EXPECT_EQ(palette["type"], "TLUT");
    EXPECT_EQ(palette["texture"]["address"], 0x6000);
    EXPECT_EQ(nlohmann::json::parse(jorvo_test::read_text(directory / "000000000000000a.v6.tile.json"))["tlut"],
              "RGBA16");

    LoadTile eightBit;
    eightBit.siz = 1;
    manager.dumpTexture(0xB, &state, eightBit, 8, 8, 0xC000);
    // One row down (512 bytes a row), 255 words plus one.
    EXPECT_EQ(jorvo_test::read_bytes(directory / "000000000000000b.v6.rice.palette.rdram"), span(0x7000 + 512, 2048));
    EXPECT_EQ(nlohmann::json::parse(jorvo_test::read_text(directory / "000000000000000b.v6.tile.json"))["tlut"],
              "IA16");

    // A palette load whose coordinates give no bytes: its description only.
    // The lower-right s one word before the upper-left one makes the length 0.
    record(256, LoadOperation::Type::TLUT, loadTile(1 << 2, 0, 0, 0), {0x7000, 0, 2, 256});
    manager.dumpTexture(0xC, &state, eightBit, 8, 8, 0x8000);
    EXPECT_TRUE(fs::exists(directory / "000000000000000c.v6.rice.palette.json"));
    EXPECT_FALSE(fs::exists(directory / "000000000000000c.v6.rice.palette.rdram"));

    // Mode bits that name no palette format.
    manager.dumpTexture(0xD, &state, eightBit, 8, 8, 0x4000);
    EXPECT_EQ(nlohmann::json::parse(jorvo_test::read_text(directory / "000000000000000d.v6.tile.json"))["tlut"],
              "None");
}

TEST_F(TextureDumpTest, SpansAreCutAtTheEndOfRDRAM) {
    const uint64_t end = memory.size();
    struct Case {
        const char* name;
        uint32_t address;
        uint64_t expected;
    };

    const Case cases[] = {
        {"crossing the end", uint32_t(end - 100), 100},
        {"past the end", uint32_t(end + 0x1000), 0},
        // The image address plus the row offset wraps 32 bits.
        {"wrapping", 0xFFFFFF00u, 0},
    };

    uint64_t hash = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(0, LoadOperation::Type::Tile, loadTile(0, 0, 0, 7 << 2), {c.address, 0, 2, 128});
        LoadTile sampled;
        sampled.siz = 2;
        manager.dumpTexture(hash, &state, sampled, 8, 8, 0);
        char base[32];
        std::snprintf(base, sizeof(base), "%016llx.v6", static_cast<unsigned long long>(hash));
        const std::vector<uint8_t> bytes = jorvo_test::read_bytes(directory / (std::string(base) + ".rice.rdram"));
        EXPECT_EQ(bytes, span(end - c.expected, c.expected));
        hash++;
    }
}

TEST_F(TextureDumpTest, FailedWritesDoNotCountAsDumped) {
    record(0, LoadOperation::Type::Tile, loadTile(0, 0, 0, 7 << 2), {0x1000, 0, 2, 8});
    LoadTile sampled;
    sampled.siz = 2;
    const fs::path missing = directory / "missing";
    state.textureDumpDirectory = missing;
    manager.dumpTexture(0x77, &state, sampled, 8, 8, 0);
    EXPECT_FALSE(manager.dumpedHashes.count(0x77));
    EXPECT_FALSE(fs::exists(missing)) << "the directory is not created";

    // Once the directory exists the same hash is written.
    fs::create_directories(missing);
    manager.dumpTexture(0x77, &state, sampled, 8, 8, 0);
    EXPECT_TRUE(manager.dumpedHashes.count(0x77));
    EXPECT_TRUE(fs::exists(missing / "0000000000000077.v6.tile.json"));
}

TEST(TextureDumpJSON, ReadersTakeMissingKeysAsZeroAndRefuseNonObjects) {
    LoadTile tile;
    tile.fmt = 9;
    from_json(nlohmann::json{{"siz", 2}, {"lrt", 60}}, tile);
    EXPECT_EQ(tile.fmt, 0);
    EXPECT_EQ(tile.siz, 2);
    EXPECT_EQ(tile.lrt, 60);

    LoadTexture texture;
    from_json(nlohmann::json{{"address", 0x80000}, {"width", 320}}, texture);
    EXPECT_EQ(texture.address, 0x80000u);
    EXPECT_EQ(texture.width, 320);
    EXPECT_EQ(texture.siz, 0);

    try {
        from_json(nlohmann::json::array(), texture);
        FAIL() << "an array is not a texture";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.id, 306);
        EXPECT_NE(std::string(e.what()).find("cannot use value() with array"), std::string::npos);
    }
}

} // namespace
} // namespace XELU::testing
