// The font atlases read from guest memory, their enlargement against the
// numpy model of font_model.py (written from the enlargement's definition),
// and the DDS image as a Python reader and ImageMagick read it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "font_fixture.hpp"
#include "jorvo/prompts/font_reconstruction.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

namespace {

using jorvo::fonts::Atlas;
using jorvo::fonts::Glyph;
using jorvo_test::Bytes;

// Runs the Python model as a separate process: the atlas goes out as one file, the enlarged image
// comes back as another. Failure is thrown rather than asserted because gtest's ASSERT macros
// return without a value and so cannot be used in a function that returns Bytes; the exception
// fails the calling test instead.
Bytes model_reconstruct(const Atlas& atlas) {
    const jorvo_test::TempFolder folder("jorvo_font_model");
    jorvo_test::write_bytes(folder / "atlas.bin", font_test::atlas_bytes(atlas));
    // The single quotes keep a temporary path with spaces as one shell argument. The interpreter
    // and the script path go in unquoted.
    const std::string command = std::string(JORVO_TEST_PYTHON) + " " + FONT_MODEL + " reconstruct '" +
                                (folder / "atlas.bin").string() + "' '" + (folder / "out.bin").string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the font model failed: " + command);
    }
    return jorvo_test::read_bytes(folder / "out.bin");
}

// The demo cartridge's five atlases as its builder writes them.
std::vector<Atlas> demo_atlases() {
    const jorvo_test::TempFolder folder("jorvo_demo_fonts");
    const std::string command =
        std::string(JORVO_TEST_PYTHON) + " " + DEMO_FONTS + " '" + (folder / "fonts.bin").string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the demo's font tool failed: " + command);
    }
    const Bytes bytes = jorvo_test::read_bytes(folder / "fonts.bin");
    // One record is 4096 bytes of texels, 480 bytes of glyph boxes (96 glyphs of 5 bytes) and 2
    // spacing bytes, 4578 in all, so five atlases make a file of 22,890 bytes.
    constexpr std::size_t size = 4096 + 480 + 2;
    // The exact size is required before anything is copied, which keeps each read below inside the
    // buffer: the last record starts at 18,312 and its last byte is 22,889.
    if (bytes.size() != 5 * size) {
        throw std::runtime_error("unexpected size of the demo's atlases");
    }
    std::vector<Atlas> atlases(5);
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint8_t* at = bytes.data() + k * size;
        std::copy(at, at + 4096, atlases[k].texels.begin());
        // A raw copy works only while Glyph stays five single-byte fields without padding, since
        // 96 of them must fill exactly these 480 bytes.
        std::memcpy(atlases[k].glyphs.data(), at + 4096, 480);
        // 4576 is 4096 + 480, the first byte after the glyphs. The letter spacing in the next byte
        // is signed, so a stored 0xFF means -1.
        atlases[k].space_advance = at[4576];
        atlases[k].letter_spacing = static_cast<std::int8_t>(at[4577]);
    }
    return atlases;
}

TEST(FontReconstruction, EveryAtlasEqualsTheModelByteForByte) {
    Atlas blank;
    // The tool runs once for all five rows, and its records are taken in file order: fonts 4, 9,
    // 10, 11 and 20 are indices 0 to 4.
    const std::vector<Atlas> demo = demo_atlases();
    const std::pair<const char*, Atlas> rows[] = {
        {"the demo's font 4", demo[0]},
        {"the demo's font 9", demo[1]},
        {"the demo's font 10", demo[2]},
        {"the demo's font 11", demo[3]},
        {"the demo's font 20", demo[4]},
        {"drawn strokes in a grid of glyphs", font_test::drawn_atlas()},
        {"random, overlapping, empty and edge-touching glyphs", font_test::random_atlas(1)},
        {"random, other boxes", font_test::random_atlas(2)},
        {"no glyph boxes: filtering across the whole atlas",
         [] {
             // Only the boxes are cleared and the random texels stay, so this row has content to
             // filter but no glyph edge to stop at.
             Atlas a = font_test::random_atlas(3);
             a.glyphs = {};
             return a;
         }()},
        {"blank", blank},
    };
    for (const auto& [label, atlas] : rows) {
        SCOPED_TRACE(label);
        const Bytes image = jorvo::fonts::reconstruct(atlas);
        // 128 x 64 texels enlarged eight times each way, four bytes per pixel. Both size checks
        // are fatal because the loop below indexes the two images with the same i.
        ASSERT_EQ(image.size(), 1024u * 512u * 4u);
        const Bytes model = model_reconstruct(atlas);
        ASSERT_EQ(model.size(), image.size());
        std::size_t differing = 0;
        // Starts one past the end so that the first difference always lowers it. With no
        // difference it stays there, which is harmless: gtest evaluates the streamed message, with
        // its image[first], only when the check fails.
        std::size_t first = image.size();
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (image[i] != model[i]) {
                first = std::min(first, i);
                ++differing;
            }
        }
        // The byte index is turned into a position: byte 4100 is pixel 1025, which is column 1 of
        // row 1.
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 << " (" << (first / 4) % 1024 << ", "
                                 << (first / 4) / 1024 << "): " << int(image[first]) << " vs " << int(model[first]);
    }
}

TEST(FontReconstruction, DdsHeaderReadsAsA1024By512RgbaImage) {
    const Bytes image = jorvo::fonts::reconstruct(font_test::drawn_atlas());
    const Bytes dds = jorvo::fonts::encode_dds(image);
    // 2,097,152 bytes of pixels after a 128-byte prefix, made of the 4-byte magic and the 124-byte
    // (0x7c) header.
    ASSERT_EQ(dds.size(), 2'097'280u);
    // The pixels must follow the header unchanged, with no reordering of rows or channels. The
    // fatal size check above keeps this comparison within dds.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dds.begin() + 128));
    const jorvo_test::TempFolder folder("jorvo_font_dds");
    const auto file = folder / "font.dds";
    jorvo_test::write_bytes(file, dds);
    // The pitch 0x1000 is one row, 1024 x 4 bytes. The masks describe a little-endian 32-bit
    // pixel, so r=0xff puts red in the first byte and alpha in the fourth. Pixel flags 0x41 mark
    // uncompressed RGB with alpha, which is why the fourcc is zero.
    EXPECT_EQ(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " " + FONT_MODEL + " dds '" + file.string() + "'"),
        "magic=0x20534444\nsize=0x7c\nflags=0x100f\nheight=0x200\nwidth=0x400\npitch=0x1000\ndepth=0x0\n"
        "mips=0x0\npf_size=0x20\npf_flags=0x41\nfourcc=0x0\nbits=0x20\nr=0xff\ng=0xff00\nb=0xff0000\n"
        "a=0xff000000\ncaps=0x1000\nnonzero_other=0 length=2097280\n");
    // A second, independent reader has to recognise the file too; this needs ImageMagick's
    // identify on the PATH.
    EXPECT_EQ(jorvo_test::command_output("identify -format '%m %w %h' '" + file.string() + "'"), "DDS 1024 512");
}

TEST(FontReconstruction, EdgeCases) {
    // Places one box in an otherwise blank atlas, so the result of a row depends on that box
    // alone. The fields are x, y, width and height, then a fifth value that is zero in these rows.
    const auto glyph_at = [](Glyph g) {
        Atlas a;
        a.glyphs[5] = g;
        return a;
    };
    // Each row pairs the expected error text with the call that produces it. The sizes tried on
    // encode_dds are 1024 x 512 x 4 and one byte to either side, so both a short and a long image
    // are covered.
    const std::pair<const char*, std::function<std::string()>> rows[] = {
        {"", [] { return jorvo_test::runtime_error_of([] { (void)jorvo::fonts::encode_dds(Bytes(2'097'152)); }); }},
        {"Unexpected enhanced font image size",
         [] { return jorvo_test::runtime_error_of([] { (void)jorvo::fonts::encode_dds(Bytes(2'097'151)); }); }},
        {"Unexpected enhanced font image size",
         [] { return jorvo_test::runtime_error_of([] { (void)jorvo::fonts::encode_dds(Bytes(2'097'153)); }); }},
        {"",
         [&] {
             return jorvo_test::runtime_error_of([&] { (void)jorvo::fonts::reconstruct(glyph_at({120, 0, 8, 1, 0})); });
         }},
        {"Native font glyph exceeds its atlas",
         [&] {
             // 121 + 8 = 129 passes the 128 columns by one, while the row before ends exactly at
             // 120 + 8 = 128.
             return jorvo_test::runtime_error_of([&] { (void)jorvo::fonts::reconstruct(glyph_at({121, 0, 8, 1, 0})); });
         }},
        {"",
         [&] {
             return jorvo_test::runtime_error_of([&] { (void)jorvo::fonts::reconstruct(glyph_at({0, 60, 1, 4, 0})); });
         }},
        {"Native font glyph exceeds its atlas",
         [&] {
             // The same limit downwards: 60 + 5 = 65 passes the 64 rows, 60 + 4 = 64 just fits.
             return jorvo_test::runtime_error_of([&] { (void)jorvo::fonts::reconstruct(glyph_at({0, 60, 1, 5, 0})); });
         }},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].second(), rows[i].first) << "row " << i;
    }
    // An all-zero neighbourhood stays exactly zero; full intensity is 255.
    Atlas bright;
    // A texel takes half a byte (128 x 64 texels in 4096 bytes), so 0xFF sets two neighbours to
    // their maximum of 15.
    bright.texels.fill(0xFF);
    const Bytes white = jorvo::fonts::reconstruct(bright);
    // Every byte is tested, alpha included, so all four channels must reach 255 here and 0 in the
    // blank case.
    EXPECT_TRUE(std::all_of(white.begin(), white.end(), [](std::uint8_t b) { return b == 255; }));
    const Bytes black = jorvo::fonts::reconstruct(Atlas{});
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](std::uint8_t b) { return b == 0; }));
}

// A round trip through guest memory: the fixture's resource is read back and compared with the
// atlases it holds. It also shows that the unchanged fixture is accepted, which the refusal cases
// below depend on.
TEST(FontAtlases, ReadFromTheGameFontResource) {
    font_test::GuestFonts fonts;
    jorvo::fonts::Atlases read;
    ASSERT_TRUE(jorvo::fonts::read_atlases(fonts.rdram(), fonts.resource, read));
    for (std::size_t k = 0; k < read.size(); ++k) {
        EXPECT_TRUE(font_test::same(read[k], fonts.atlases[k])) << "atlas " << k;
    }
}

TEST(FontAtlases, EachBrokenCheckRefusesTheResource) {
    using Change = std::function<void(font_test::GuestFonts&)>;
    // Descriptors are 12 bytes apart and indexed by font id, so id 20 lies at offset 240 and ends
    // the 252-byte table of 21. The texel address is the word at offset 8.
    const auto descriptor = [](font_test::GuestFonts& f, std::uint32_t id) { return f.descriptors + 12 * id; };
    const std::pair<const char*, Change> rows[] = {
        {"the game's word points at another resource",
         [](auto& f) { tolvak::write_u32(f.rdram(), jorvo::fonts::font_resource_pointer, f.resource + 0x40); }},
        {"a misaligned resource",
         [](auto& f) {
             f.resource += 2;
             f.write();
         }},
        {"a resource 44 bytes before the end of RDRAM",
         [](auto& f) {
             f.resource = 0x807FFFD4u;
             f.write();
         }},
        {"a resource outside RDRAM",
         [](auto& f) {
             f.resource = 0x80800000u;
             // The game's word is set to the same address that is passed to read_atlases, so the
             // two agree and a mismatch, the first row's case, is not what gets this resource
             // refused.
             tolvak::write_u32(f.rdram(), jorvo::fonts::font_resource_pointer, f.resource);
         }},
        {"20 descriptors", [](auto& f) { tolvak::write_u32(f.rdram(), f.resource + 0x1C, 20); }},
        {"a misaligned descriptor table",
         [](auto& f) { tolvak::write_u32(f.rdram(), f.resource + 0x18, f.descriptors + 2); }},
        {"a descriptor table 251 bytes before the end",
         [](auto& f) { tolvak::write_u32(f.rdram(), f.resource + 0x18, 0x80800000u - 248u); }},
        {"font 4 names id 5", [](auto& f) { tolvak::write_u32(f.rdram(), font_test::font_table + 60, 5); }},
        {"a glyph table 479 bytes before the end",
         [](auto& f) { tolvak::write_u32(f.rdram(), font_test::font_table + 24, 0x80800000u - 479u); }},
        {"a descriptor of another height",
         [&](auto& f) { tolvak::write_u16(f.rdram(), descriptor(f, 20) + 4, 0x001F); }},
        {"a descriptor of another format", [&](auto& f) { tolvak::write_u16(f.rdram(), descriptor(f, 9), 0x0900); }},
        {"texels 4,095 bytes before the end",
         [&](auto& f) { tolvak::write_u32(f.rdram(), descriptor(f, 11) + 8, 0x80800000u - 4095u); }},
        {"texels in uncached space",
         [&](auto& f) { tolvak::write_u32(f.rdram(), descriptor(f, 10) + 8, 0xA0210000u); }},
        // The game keeps cached addresses only: the same bytes through the
        // uncached segment or from the user segment are refused.
        {"a resource in uncached space",
         [](auto& f) {
             // The cached and uncached segments differ in one bit: setting it turns 0x80210000
             // into 0xA0210000, the same physical memory.
             f.resource |= 0x20000000u;
             tolvak::write_u32(f.rdram(), jorvo::fonts::font_resource_pointer, f.resource);
         }},
        {"a descriptor table in uncached space",
         [](auto& f) { tolvak::write_u32(f.rdram(), f.resource + 0x18, f.descriptors | 0x20000000u); }},
        {"a glyph table in uncached space",
         [](auto& f) {
             tolvak::write_u32(f.rdram(), font_test::font_table + 24,
                               font_test::GuestFonts::glyphs_at(1) | 0x20000000u);
         }},
        {"a glyph table in the user segment",
         [](auto& f) {
             // Clearing the top three bits leaves the bare physical address, which falls in the
             // user segment.
             tolvak::write_u32(f.rdram(), font_test::font_table + 24,
                               font_test::GuestFonts::glyphs_at(1) & 0x1FFFFFFFu);
         }},
        {"texels in the mapped kernel segment",
         [&](auto& f) { tolvak::write_u32(f.rdram(), descriptor(f, 4) + 8, 0xC0210000u); }},
        {"a glyph 129 texels wide at its right edge",
         [](auto& f) {
             // Glyph 7 of atlas 3, at five bytes per glyph: x becomes 121 and the width, two bytes
             // on, 8, giving a right edge of 129.
             tolvak::write_u8(f.rdram(), font_test::GuestFonts::glyphs_at(3) + 5 * 7, 121);
             tolvak::write_u8(f.rdram(), font_test::GuestFonts::glyphs_at(3) + 5 * 7 + 2, 8);
         }},
        {"a glyph 65 rows down at its bottom",
         [](auto& f) {
             // Glyph 95 is the last of its table, so a bounds check that stopped early would miss
             // this box, whose bottom is 60 + 5 = 65.
             tolvak::write_u8(f.rdram(), font_test::GuestFonts::glyphs_at(4) + 5 * 95 + 1, 60);
             tolvak::write_u8(f.rdram(), font_test::GuestFonts::glyphs_at(4) + 5 * 95 + 3, 5);
         }},
    };
    for (const auto& [label, change] : rows) {
        SCOPED_TRACE(label);
        // A new fixture for each row keeps the changes from piling up, so each refusal comes from
        // its own row's change.
        font_test::GuestFonts fonts;
        change(fonts);
        jorvo::fonts::Atlases read;
        // The resource address is read after the change has run, so rows that alter f.resource
        // also alter this argument.
        EXPECT_FALSE(jorvo::fonts::read_atlases(fonts.rdram(), fonts.resource, read));
    }
    // At the edges of what is allowed: a glyph ending at column 128 and
    // row 64; a glyph table, a descriptor table and texels that end at the
    // last byte of RDRAM. The atlases read are the ones written, whole.
    constexpr std::uint32_t end = tolvak::guest_base_address + tolvak::rdram_size;
    const std::pair<const char*, Change> edges[] = {
        {"glyph boxes at the atlas's right and bottom edges",
         [](auto& f) {
             // Both boxes end exactly on the limit, 120 + 8 = 128 and 60 + 4 = 64. They are set in
             // the fixture's own atlases, so write() must follow to bring them into guest memory.
             f.atlases[1].glyphs[7] = {120, 0, 8, 3, 0};
             f.atlases[1].glyphs[8] = {0, 60, 3, 4, 0};
             f.write();
         }},
        {"a glyph table with exactly 480 bytes left",
         [&](auto& f) {
             tolvak::write_u32(f.rdram(), font_test::font_table + 24, end - 480u);
             const auto* glyphs = reinterpret_cast<const std::uint8_t*>(f.atlases[1].glyphs.data());
             // Moving the pointer alone would leave other bytes at the new place; the table is
             // copied there so that the comparison with atlas 1 still holds.
             for (std::uint32_t i = 0; i < 480; ++i) {
                 tolvak::write_u8(f.rdram(), end - 480u + i, glyphs[i]);
             }
         }},
        {"a descriptor table with exactly 252 bytes left",
         [&](auto& f) {
             // 21 descriptors of 12 bytes fill the last 252 bytes exactly.
             f.descriptors = end - 252u;
             f.write();
         }},
        {"texels with exactly 4,096 bytes left",
         [&](auto& f) {
             // Font 20 is the fifth atlas, index 4, so its texels are the ones copied to the new
             // address.
             tolvak::write_u32(f.rdram(), descriptor(f, 20) + 8, end - 4096u);
             for (std::uint32_t i = 0; i < 4096; ++i) {
                 tolvak::write_u8(f.rdram(), end - 4096u + i, f.atlases[4].texels[i]);
             }
         }},
    };
    for (const auto& [label, change] : edges) {
        SCOPED_TRACE(label);
        font_test::GuestFonts fonts;
        change(fonts);
        jorvo::fonts::Atlases read;
        // Fatal, unlike the comparisons after it: once a read is refused there are no atlases
        // worth comparing.
        ASSERT_TRUE(jorvo::fonts::read_atlases(fonts.rdram(), fonts.resource, read));
        for (std::size_t k = 0; k < read.size(); ++k) {
            EXPECT_TRUE(font_test::same(read[k], fonts.atlases[k])) << "atlas " << k;
        }
    }
}

} // namespace
