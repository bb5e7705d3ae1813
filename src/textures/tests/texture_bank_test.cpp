// The offline walk of the demo cartridge's texture banks with the game's own
// routines (the demo's translated module): every image frame against the
// builder's source images decoded by bank_source.py, the tiles against the
// same sources decoded to RGBA, the failures of a malformed bank, stops, the
// load bounds and the material hooks.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo/textures/material_query.hpp"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "jorvo_tolvak.h"

namespace {

using jorvo::textures::BankImage;
using jorvo::textures::CartridgeIdentity;
using jorvo::textures::NativeTile;
using jorvo_test::Bytes;

// ROM offsets. The table has 16-byte records whose first word is the offset of a bank's header
// within the bank segment.
constexpr std::size_t bank_table = 0xC1380;
constexpr std::size_t bank_segment = 0x54D910;
// Two-byte bank numbers, indexed by reference.
constexpr std::size_t bank_references = 0xC3340;
// An unused stretch of the bank segment for crafted headers.
constexpr std::uint32_t spare = 0x10000;

// Read once and shared, so a test that alters the cartridge must work on a copy.
const Bytes& demo_rom() {
    static const Bytes bytes = jorvo_test::read_bytes(DEMO_ROM_PATH);
    return bytes;
}

// The module is loaded once per process, but the result is asserted on each call, so a failed load
// fails every test that needs it.
void load_module() {
    static const bool loaded = jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true);
    ASSERT_TRUE(loaded) << JORVO_TEST_DEMO_MODULE;
}

// Passed along with an altered ROM so that the walk accepts it and gets as far as the altered
// bank.
CartridgeIdentity identity_of(const Bytes& rom) { return {rom.size(), XXH3_64bits(rom.data(), rom.size())}; }

std::uint32_t get32(const Bytes& rom, std::size_t at) { return jorvo::textures::word(rom, at); }
// Big-endian, to match what word reads: 257 is stored as 00 00 01 01.
void put32(Bytes& rom, std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        rom[at + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    }
}
void put16(Bytes& rom, std::size_t at, std::uint32_t v) {
    rom[at] = static_cast<std::uint8_t>(v >> 8);
    rom[at + 1] = static_cast<std::uint8_t>(v);
}
// ROM offset of a bank's header and of a field of it.
std::size_t header_of(const Bytes& rom, std::uint32_t bank) {
    return bank_segment + get32(rom, bank_table + 16 * bank);
}
// Follows the field: the result is where the data it points to begins, not where the field lies.
// To change the field itself, use header_of plus the field's offset.
std::size_t field_of(const Bytes& rom, std::uint32_t bank, std::size_t field) {
    return bank_segment + get32(rom, header_of(rom, bank) + field);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    // An empty list still needs a visible mark, or the space-separated lines would lose a field.
    return out.empty() ? "-" : out;
}

// The expected results as text. Images keep the order of the script's output, while tiles are
// looked up by label.
struct Source {
    std::vector<std::string> images;
    std::map<std::string, std::string> tiles; // label -> "W H RGBA"
};

const Source& source() {
    // The script runs once, at the first use. If it fails, the exception leaves the static unset
    // and the next test tries again.
    static const Source lines = [] {
        // Has to live until the file has been read below.
        const jorvo_test::TempFolder folder("jorvo_bank_source");
        const std::string command = std::string(JORVO_TEST_PYTHON) + " " + BANK_SOURCE + " " + DEMO_TOOLS + " '" +
                                    (folder / "source.txt").string() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("bank_source.py failed");
        }
        std::ifstream in(folder / "source.txt");
        Source s;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("image ")) {
                s.images.push_back(line);
            } else if (line.starts_with("tile ")) {
                std::istringstream fields(line.substr(5));
                std::string label, rest;
                fields >> label;
                std::getline(fields, rest);
                // Reading the label stops at the space after it, so the rest begins with that
                // space, which is dropped here. The line "tile 7:0:0:0 16 16 ff" would give the
                // label 7:0:0:0 and the text "16 16 ff".
                s.tiles[label] = rest.substr(1);
            }
        }
        return s;
    }();
    return lines;
}

// Builds the same line as the script does for an image, field by field, so any change of order or
// format here must be made there as well. Alternate palettes are joined by commas into a single
// field.
std::string describe(const BankImage& image) {
    std::string alternates;
    for (const auto& p : image.alternate_palettes) {
        alternates += (alternates.empty() ? "" : ",") + hex(p);
    }
    return "image " + std::to_string(image.bank) + " " + std::to_string(image.image) + " " +
           std::to_string(image.frame) + " " + std::to_string(image.width) + " " + std::to_string(image.height) + " " +
           std::to_string(image.format) + " " + (image.material ? "1" : "0") + " " + hex(image.texels) + " " +
           hex(image.palette) + " " + (alternates.empty() ? "-" : alternates);
}

class TextureBanks : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test walks banks without the
    // module.
    void SetUp() override { load_module(); }
};

TEST_F(TextureBanks, EveryImageFrameIsTheBuildersSourceImage) {
    std::vector<std::string> walked;
    jorvo::textures::visit_bank_images(demo_rom(), [&](BankImage&& image) { walked.push_back(describe(image)); }, {});
    // Compares whole lists, so a missing, repeated or misplaced frame fails as well as a wrong
    // one. The empty last argument of the walk is a stop token that never asks for a stop.
    EXPECT_EQ(walked, source().images);
}

TEST_F(TextureBanks, TilesDecodeToTheSourceImagesWithEachDrawnPalette) {
    std::vector<NativeTile> tiles;
    jorvo::textures::visit_bank_tiles(demo_rom(), [&](NativeTile&& tile) { tiles.push_back(tile); }, {});
    std::map<std::string, std::uint64_t> keys;
    for (const NativeTile& tile : tiles) {
        // Tiles are matched by decoded content, since they do not carry the labels of the sources.
        // Where several tiles decode to the same pixels, the key of the last one is kept.
        const jorvo::textures::Image image = jorvo::textures::decode_native(tile);
        const std::string text =
            std::to_string(image.width) + " " + std::to_string(image.height) + " " + hex(image.pixels);
        for (const auto& [label, expected] : source().tiles) {
            if (expected == text) {
                keys[label] = tile.hash;
            }
        }
    }
    // Only the sources have to be found; a tile that matches none of them is not an error here.
    for (const auto& [label, expected] : source().tiles) {
        EXPECT_TRUE(keys.contains(label)) << "no tile decodes to " << label;
    }
    // One key per distinct load: the stripes under their palette and the
    // checkerboard differ, and a walk again gives the same keys.
    EXPECT_NE(keys["7:0:0:0"], keys["7:1:0:0"]);
    std::vector<std::uint64_t> again;
    jorvo::textures::visit_bank_tiles(demo_rom(), [&](NativeTile&& tile) { again.push_back(tile.hash); }, {});
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(again.size(), tiles.size());
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        EXPECT_EQ(again[k], tiles[k].hash);
    }
}

// One way to damage a good cartridge and the exact message it must cause. The change is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct Malformed {
    const char* label;
    void (*change)(Bytes& rom);
    const char* message;
};

// A header of bank 3 at the spare offset, empty but for one field.
void crafted_header(Bytes& rom, std::size_t field, std::uint32_t value) {
    // Redirects bank 3 by its table record, so the bank's real header stays untouched.
    put32(rom, bank_table + 16 * 3, spare);
    put32(rom, bank_segment + spare + field, value);
}

TEST_F(TextureBanks, MalformedBanksAreRefusedWithTheirMessages) {
    const Malformed rows[] = {
        {"a header outside the ROM", [](Bytes& rom) { put32(rom, bank_table + 16 * 3, 0x02000000); },
         "Texture bank extent outside ROM"},
        {"257 palette records", [](Bytes& rom) { crafted_header(rom, 0x14, 257); },
         "Invalid native texture record count"},
        {"257 image records", [](Bytes& rom) { crafted_header(rom, 0x1C, 257); },
         "Invalid native texture record count"},
        {"4097 model records", [](Bytes& rom) { crafted_header(rom, 0x04, 4097); }, "Invalid model record count"},
        {"257 images in a bank a material names", [](Bytes& rom) { put32(rom, header_of(rom, 7) + 0x1C, 257); },
         "Invalid native material bank extent"},
        {"an odd bank reference", [](Bytes& rom) { put32(rom, field_of(rom, 7, 0x00) + 40, 0x800C274F); },
         "Invalid native material bank reference"},
        {"a reference past the table", [](Bytes& rom) { put32(rom, field_of(rom, 7, 0x00) + 40, 0x800C2B36); },
         "Invalid native material bank reference"},
        {"bank number 507", [](Bytes& rom) { put16(rom, bank_references + 2 * 7, 507); },
         "Invalid material bank index"},
        {"image data above 2 MiB",
         [](Bytes& rom) {
             // Called for the redirection to the spare header; the value that matters is the next
             // one, 2 MiB plus one byte.
             crafted_header(rom, 0x28, 0);
             put32(rom, bank_segment + spare + 0x2C, 0x200001);
         },
         "Invalid native texture conversion extent"},
        {"frames past the image data", [](Bytes& rom) { put32(rom, field_of(rom, 7, 0x18) + 12 + 8, 0x1000); },
         "Native texture conversion exceeds its bank"},
        {"a 1025-texel row",
         [](Bytes& rom) {
             // Enlarges the image data first, so that the row is refused for its dimensions and
             // not for running past the data.
             put32(rom, header_of(rom, 7) + 0x2C, 0x2000);
             // The record stores each side less one, so 1024 and 0 stand for the 1025x1 in the
             // message. Image records take 12 bytes, and the + 12 picks image 1 of bank 7.
             put16(rom, field_of(rom, 7, 0x18) + 12 + 2, 1024);
             put16(rom, field_of(rom, 7, 0x18) + 12 + 4, 0);
         },
         "Invalid native texture dimensions at 7:1 1025x1"},
        {"a compressed blob's stored size", [](Bytes& rom) { put32(rom, field_of(rom, 10, 0x28) + 4, 1); },
         "Invalid native EDL texture extent"},
        {"an expanded size of 0", [](Bytes& rom) { put32(rom, field_of(rom, 10, 0x28) + 8, 0); },
         "Invalid native EDL texture extent"},
        {"a failed expansion",
         [](Bytes& rom) {
             // Adds one to the stated expanded size, so that it no longer agrees with what the
             // blob expands to.
             const std::size_t at = field_of(rom, 10, 0x28) + 8;
             put32(rom, at, get32(rom, at) + 1);
         },
         "Native EDL texture decompression failed"},
        {"a stream without its end",
         [](Bytes& rom) {
             // Two steps lead to the command stream: a word in the bank's first table gives the
             // record, and the record's word at 0x18 gives the stream. Both are offsets within the
             // bank segment.
             const std::size_t record = bank_segment + get32(rom, field_of(rom, 7, 0x00) + 36);
             const std::size_t stream = bank_segment + get32(rom, record + 0x18);
             // Puts a nonzero byte where the stream would have ended, so the parser goes on past
             // its last byte.
             rom[stream + 10] = 1;
         },
         "Native material command reads outside its stream"},
        {"a selection at the record count",
         [](Bytes& rom) {
             const std::size_t record = bank_segment + get32(rom, field_of(rom, 7, 0x00) + 36);
             // The second byte of the first command is the index it selects; 2 is one more than
             // the highest valid index.
             rom[bank_segment + get32(rom, record + 0x18) + 1] = 2;
         },
         "Native material selection exceeds its bank"},
    };
    for (const Malformed& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh copy for each row, so that the damage does not add up.
        Bytes rom = demo_rom();
        row.change(rom);
        int visited = 0;
        EXPECT_EQ(jorvo_test::runtime_error_of([&] {
                      jorvo::textures::visit_bank_images(
                          rom, [&](BankImage&&) { ++visited; }, {}, identity_of(rom));
                  }),
                  row.message);
    }
}

TEST_F(TextureBanks, AnotherCartridgeIsRefusedBeforeAnyCallback) {
    Bytes rom = demo_rom();
    // A single flipped bit leaves the size as it was, so only the hash can tell this cartridge
    // apart. No identity is passed here, unlike in the malformed rows, so the default one applies.
    rom[0x1234] ^= 1;
    int visited = 0;
    EXPECT_EQ(jorvo_test::runtime_error_of(
                  [&] { jorvo::textures::visit_bank_images(rom, [&](BankImage&&) { ++visited; }, {}); }),
              "Texture preparation requires the supported JORVO North America revision 0 ROM");
    EXPECT_EQ(jorvo_test::runtime_error_of(
                  [&] { jorvo::textures::visit_bank_tiles(rom, [&](NativeTile&&) { ++visited; }, {}); }),
              "Unsupported texture source ROM");
    // Four bytes short, so here the size differs too.
    const Bytes shorter(demo_rom().begin(), demo_rom().end() - 4);
    EXPECT_EQ(jorvo_test::runtime_error_of(
                  [&] { jorvo::textures::visit_bank_tiles(shorter, [&](NativeTile&&) { ++visited; }, {}); }),
              "Unsupported texture source ROM");
    EXPECT_EQ(visited, 0);
}

TEST_F(TextureBanks, AStopEndsTheWalkBeforeTheNextBank) {
    std::stop_source before;
    // Requested before the walk begins, so not even the first bank may reach the callback.
    before.request_stop();
    int visited = 0;
    EXPECT_THROW(jorvo::textures::visit_bank_images(
                     demo_rom(), [&](BankImage&&) { ++visited; }, before.get_token()),
                 jorvo::textures::PreparationCancelled);
    EXPECT_EQ(visited, 0);

    std::stop_source during;
    std::vector<std::uint32_t> banks;
    bool stopped = false;
    // Caught by hand, because the message is checked as well as the type.
    try {
        jorvo::textures::visit_bank_images(
            demo_rom(),
            [&](BankImage&& image) {
                banks.push_back(image.bank);
                // The request comes from within bank 10, at its first frame. The walk looks for a
                // stop between banks, so the remaining frames of this bank still arrive.
                if (image.bank == 10) {
                    during.request_stop();
                }
            },
            during.get_token());
    } catch (const jorvo::textures::PreparationCancelled& cancelled) {
        stopped = true;
        EXPECT_STREQ(cancelled.what(), "Texture preparation cancelled");
    }
    EXPECT_TRUE(stopped);
    // Bank 10 finishes: all seven of its frames.
    EXPECT_EQ(std::count(banks.begin(), banks.end(), 10u), 7);
}

TEST_F(TextureBanks, LoadsMayReachTheEightZeroBytesButNoFurther) {
    jorvo::textures::Resources resources(demo_rom());
    BankImage image;
    // The width counts bytes, not texels: 32 bytes a row times 16 rows makes the 512.
    image.width = 32; // a 16 x 16 RGBA16 image: 512 bytes a frame
    image.height = 16;
    image.format = 0x0110;
    // Refills the same image with the given number of bytes and returns how many tiles come out of
    // it.
    const auto tiles_with = [&](std::size_t texels) {
        image.texels.assign(texels, 0x5A);
        int count = 0;
        resources.tiles(image, [&](NativeTile&& tile) {
            EXPECT_EQ(tile.tlut, 0u);
            ++count;
        });
        return count;
    };
    EXPECT_EQ(tiles_with(512), 1);
    // The last word comes from the zero bytes: loaded, but its key would
    // depend on bytes past the image, so no tile.
    EXPECT_EQ(tiles_with(504), 0);
    // 503 bytes and the eight zero bytes make 511, one short of the 512 that the load reads,
    // whereas 504 reaches it exactly.
    EXPECT_EQ(jorvo_test::runtime_error_of([&] { tiles_with(503); }), "Native texture load exceeds bank frame");
}

TEST(TextureBankWords, BigEndianWordsEndWithTheirSpan) {
    const Bytes bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(jorvo::textures::word(bytes, 0), 0x12345678u);
    EXPECT_EQ(jorvo::textures::word(bytes, 1), 0x3456789Au);
    // With five bytes, 1 is the last offset that holds a whole word. The others are a word cut
    // short, the end itself, one past the end, and the largest offset, for which adding 4 would
    // wrap round to a small number.
    for (const std::size_t offset : {std::size_t{2}, std::size_t{5}, std::size_t{6}, ~std::size_t{0}}) {
        EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::word(bytes, offset); }),
                  "Truncated texture bank word")
            << offset;
    }
}

// ---------------------------------------------------------------- the hooks

struct HookRig {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve(tolvak::rdram_size);
    tolvak_context ctx{};
    // A context that the query does not belong to, for checking that hooks turn it away.
    tolvak_context other{};
    jorvo::textures::MaterialPairs pairs;
    jorvo::textures::MaterialQuery query;
    HookRig() {
        query.context = &ctx;
        // With the stream at 0x80200000, its last byte is at 0x80200009 and 0x8020000A is the end.
        query.stream_size = 10;
        query.image_count = 2;
        query.palette_count = 3;
        query.pairs = &pairs;
        // The hooks find their query through this global pointer, so only one rig may be alive at
        // a time.
        jorvo::textures::active_material_query() = &query;
    }
    // Cleared so that later tests do not follow a pointer to a destroyed rig.
    ~HookRig() { jorvo::textures::active_material_query() = nullptr; }
    // Writes a two-byte selection, op 1 for an image and op 2 for a palette, and points r4 at it,
    // sign-extended as the 64-bit register holds an address.
    void command(std::uint32_t at, std::uint8_t op, std::uint8_t index) {
        tolvak::write_u8(memory.rdram(), 0x80200000u + at, op);
        tolvak::write_u8(memory.rdram(), 0x80200000u + at + 1, index);
        ctx.r4 = tolvak::sign_extend(0x80200000u + at);
    }
};

TEST(MaterialHooks, EachHookBoundsAndRecordsAsItsQueryAsks) {
    struct Row {
        const char* label;
        std::uint32_t (*run)(HookRig& rig);
        // 1 lets the parser go on and 0 stops it. A null message with answer 0 means that the call
        // was not the query's concern.
        std::uint32_t answer;
        const char* message;
    };
    const Row rows[] = {
        {"require 0 bytes at the stream's end",
         [](HookRig& r) { return jorvo_material_require(&r.ctx, 0x8020000A, 0); }, 1, nullptr},
        {"require 1 byte at the stream's end", [](HookRig& r) { return jorvo_material_require(&r.ctx, 0x8020000A, 1); },
         0, "Native material command reads outside its stream"},
        {"require below the stream", [](HookRig& r) { return jorvo_material_require(&r.ctx, 0x801FFFFF, 1); }, 0,
         "Native material command reads outside its stream"},
        {"a cursor past the last",
         [](HookRig& r) {
             // The last position seen; r17 holds the new one, which must be strictly greater.
             r.query.cursor = 0x80200004;
             r.ctx.r17 = tolvak::sign_extend(0x80200005);
             return jorvo_material_cursor(&r.ctx);
         },
         1, nullptr},
        {"an equal cursor",
         [](HookRig& r) {
             r.query.cursor = 0x80200004;
             r.ctx.r17 = tolvak::sign_extend(0x80200004);
             return jorvo_material_cursor(&r.ctx);
         },
         0, "Native material parser did not advance"},
        {"a cursor at the stream's end",
         [](HookRig& r) {
             // One past the last byte, so there is no command left to read here.
             r.ctx.r17 = tolvak::sign_extend(0x8020000A);
             return jorvo_material_cursor(&r.ctx);
         },
         0, "Native material command reads outside its stream"},
        {"image one below the count",
         [](HookRig& r) {
             // Two images allow the indices 0 and 1.
             r.command(0, 1, 1);
             return jorvo_material_select(r.memory.rdram(), &r.ctx, 0);
         },
         1, nullptr},
        {"image at the count",
         [](HookRig& r) {
             r.command(0, 1, 2);
             return jorvo_material_select(r.memory.rdram(), &r.ctx, 0);
         },
         0, "Native material selection exceeds its bank"},
        {"palette at the count",
         [](HookRig& r) {
             // The last argument of the hook, 1, asks for a palette; three palettes allow 0 to 2.
             r.command(2, 2, 3);
             return jorvo_material_select(r.memory.rdram(), &r.ctx, 1);
         },
         0, "Native material selection exceeds its bank"},
        {"a selection's second byte past the stream",
         [](HookRig& r) {
             // The op sits in the stream's last byte, 9, and its index in byte 10. The index would
             // be valid, so only the bounds can refuse it.
             r.command(9, 1, 0);
             return jorvo_material_select(r.memory.rdram(), &r.ctx, 0);
         },
         0, "Native material command reads outside its stream"},
        {"another context", [](HookRig& r) { return jorvo_material_require(&r.other, 0x80200000, 1); }, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new rig per row, so no cursor, selection or message carries over.
        HookRig rig;
        ASSERT_TRUE(rig.memory);
        EXPECT_EQ(row.run(rig), row.answer);
        // Compares text and takes two null pointers as equal, which the rows without a message
        // need.
        EXPECT_STREQ(rig.query.message, row.message);
    }
}

TEST(MaterialHooks, DrawsRecordTheSelectedPairOnly) {
    HookRig rig;
    EXPECT_EQ(jorvo_material_draw(&rig.ctx), 1u); // nothing selected: nothing recorded
    EXPECT_TRUE(rig.pairs.empty());
    rig.command(0, 1, 1);
    ASSERT_EQ(jorvo_material_select(rig.memory.rdram(), &rig.ctx, 0), 1u);
    // Image 1 is selected but no palette yet, so this draw is recorded with 0xFFFFFFFF in the
    // palette's place.
    EXPECT_EQ(jorvo_material_draw(&rig.ctx), 1u);
    rig.command(2, 2, 2);
    ASSERT_EQ(jorvo_material_select(rig.memory.rdram(), &rig.ctx, 1), 1u);
    // The image selection still holds, so the same image gains palette 2 as a second entry.
    EXPECT_EQ(jorvo_material_draw(&rig.ctx), 1u);
    // Answered with 0 and not recorded, as the pairs compared below show.
    EXPECT_EQ(jorvo_material_draw(&rig.other), 0u);
    EXPECT_EQ(rig.pairs, (jorvo::textures::MaterialPairs{{1, {2, 0xFFFFFFFF}}}));
    // The conversion query answers only its own context.
    EXPECT_EQ(jorvo_texture_conversion_query(&rig.ctx), 0u);
    jorvo::textures::active_conversion_query() = &rig.ctx;
    EXPECT_EQ(jorvo_texture_conversion_query(&rig.ctx), 1u);
    EXPECT_EQ(jorvo_texture_conversion_query(&rig.other), 0u);
    // The pointer leads to a context on this test's stack, so it must not outlast the test.
    jorvo::textures::active_conversion_query() = nullptr;
}

TEST_F(TextureBanks, MaterialQueryExtents) {
    tolvak::GuestMemory scratch = tolvak::GuestMemory::reserve(tolvak::rdram_size);
    ASSERT_TRUE(scratch);
    const std::span<std::uint8_t> memory(scratch.rdram(), tolvak::rdram_size);
    const Bytes end_only = {0};
    jorvo::textures::MaterialPairs pairs;
    // Runs one query and returns its error text, which is empty when nothing is thrown. The images
    // and palettes arguments are sizes in bytes, not counts of records.
    const auto query = [&](std::span<std::uint8_t> scratch_span, const Bytes& stream, std::size_t images,
                           std::size_t palettes) {
        const Bytes image_records(images, 0);
        const Bytes palette_records(palettes, 0);
        return jorvo_test::runtime_error_of([&] {
            jorvo::textures::collect_material_pairs(scratch_span, stream, image_records, palette_records, pairs);
        });
    };
    // The largest extents allowed: 256 image records of 12 bytes and 256 palette records of 8.
    EXPECT_EQ(query(memory, end_only, 3072, 2048), "");
    // In turn: 257 image records, a size that is no multiple of 12, 257 palette records, a stream
    // without a single byte, and scratch memory four bytes too small.
    EXPECT_EQ(query(memory, end_only, 3084, 0), "Invalid native material query extent");
    EXPECT_EQ(query(memory, end_only, 13, 0), "Invalid native material query extent");
    EXPECT_EQ(query(memory, end_only, 0, 2056), "Invalid native material query extent");
    EXPECT_EQ(query(memory, Bytes{}, 0, 0), "Invalid native material query extent");
    EXPECT_EQ(query(memory.first(tolvak::rdram_size - 4), end_only, 0, 0), "Invalid native material query extent");
    // Op 1 selects image 0 and no op 2 follows, so the one pair carries 0xFFFFFFFF instead of a
    // palette.
    EXPECT_EQ(query(memory, Bytes{1, 0, 3, 0, 0}, 12, 0), "");
    EXPECT_EQ(pairs, (jorvo::textures::MaterialPairs{{0, {0xFFFFFFFF}}}));
    // After the queries, refused and accepted, none may still be registered for the hooks.
    EXPECT_EQ(jorvo::textures::active_material_query(), nullptr);
}

} // namespace
