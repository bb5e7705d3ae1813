// Image uploads on lavapipe: staging layouts, what the GPU holds afterwards,
// and the DDS and PNG files that are refused. Fixtures come from ImageMagick
// or are written byte by byte from the DDS format's own layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "gpu_helpers.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/textures/dds_header.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace fs = std::filesystem;
using vondo::RenderFormat;
using XELU::Texture;
using XELU::TextureCache;

namespace {

// Writes the value low byte first, as DDS fields are stored: 124 becomes 7C 00 00 00. It
// overwrites in place and does not grow the vector, so offset + 4 must already lie inside it.
void store32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[offset + i] = uint8_t(value >> (8 * i));
    }
}

// A DDS file written from the format's layout: legacy header, or the DX10
// extension when dxgi is not 0.
struct DDSFile {
    // Left alone, these describe a 4 x 4 uncompressed image with one level. Nothing checks them
    // against data, which is what lets a test declare one thing and store another.
    uint32_t width = 4, height = 4, mips = 1;
    uint32_t dxgi = 0;            // DX10 header when not 0
    const char* fourCC = nullptr; // legacy compressed format
    // Written for a DX10 header alone, so they have no effect while dxgi is 0. In that header 3
    // means a 2D texture and 4 a volume, and bit 0x4 of misc marks a cube map.
    uint32_t resourceDimension = 3, misc = 0, arraySize = 1;
    // Stored in both header forms. Here 0x200 marks a legacy cube map and 0x200000 a legacy
    // volume.
    uint32_t caps2 = 0;
    std::vector<uint8_t> data;

    // The size is 4 magic bytes plus the 124-byte header, 128 in all, with 20 more for the DX10
    // extension. The buffer starts zeroed, so a field with no store below reads as 0. When dxgi is
    // set, fourCC is ignored.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(dxgi != 0 ? 148 : 128, 0);
        std::memcpy(out.data(), "DDS ", 4);
        store32(out, 4, 124);
        // 0x1007 declares that caps, height, width and pixel format are valid, and 0x20000 does
        // the same for the level count at offset 28.
        store32(out, 8, 0x1007 | 0x20000);
        // DDS keeps the height before the width.
        store32(out, 12, height);
        store32(out, 16, width);
        store32(out, 28, mips);
        store32(out, 76, 32);
        store32(out, 108, 0x1000);
        store32(out, 112, caps2);
        if (dxgi != 0) {
            // The 0x4 flag says the format is named by the four characters at offset 84. The code
            // "DX10" sends the reader on to the extension at 128.
            store32(out, 80, 0x4);
            std::memcpy(out.data() + 84, "DX10", 4);
            store32(out, 128, dxgi);
            store32(out, 132, resourceDimension);
            store32(out, 136, misc);
            store32(out, 140, arraySize);
        } else if (fourCC != nullptr) {
            store32(out, 80, 0x4);
            std::memcpy(out.data() + 84, fourCC, 4);
        } else {
            // 32-bit RGBA with masks in R, G, B, A order.
            store32(out, 80, 0x41);
            store32(out, 88, 32);
            store32(out, 92, 0x000000FF);
            store32(out, 96, 0x0000FF00);
            store32(out, 100, 0x00FF0000);
            store32(out, 104, 0xFF000000);
        }
        // Pixel data follows the header directly, with no padding between rows or levels. The
        // pitched layout that the tests look for is made by the upload, not by the file.
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// PNG integers are big-endian, unlike those in DDS: 16385 is written as 00 00 40 01. The four
// bytes must already exist.
void store32be(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[offset + i] = uint8_t(value >> (24 - 8 * i));
    }
}

// The CRC-32 of PNG chunks.
uint32_t crc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) {
            // Subtracting the low bit from 0 gives all ones or zero, so the reversed polynomial is
            // mixed in just when a 1 bit is shifted out.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Repeatable test bytes. The i >> 8 term shifts the sequence at each 256-byte step, so data read
// from the wrong pitched row shows up: with seed 1, byte 0 is 11 and byte 256 is 12.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = uint8_t((i * 37 + seed * 11 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

// The tests record an upload through the runner, then look at two results: the staging bytes left
// in uploadBuffer and the texels read back from the texture.
class ImageUpload : public vondo::testing::GpuTest {
protected:
    // The base set-up goes first because the runner is built from device, which this class does
    // not create itself.
    void SetUp() override {
        GpuTest::SetUp();
        runner = std::make_unique<xelu_test::GpuRunner>(device.get());
    }

    // Drops the GPU objects that the fixture holds itself. Textures declared inside a test body
    // are already gone by then, because they end with that body.
    void releaseObjects() override {
        textures.clear();
        uploadBuffer.reset();
        runner.reset();
    }

    // setDDS recorded and run; false when it refused.
    bool upload(const std::vector<uint8_t>& file, Texture& texture) {
        bool result = false;
        runner->run([&](vondo::RenderCommandList* list) {
            // The outcome leaves the callback through the captured result, so this relies on run
            // having called it by the time it returns.
            result = TextureCache::setDDS(&texture, device.get(), list, file.data(), file.size(), uploadBuffer);
        });
        return result;
    }

    // Takes the path that picks a decoder from the file's first bytes, while upload calls setDDS
    // directly. A refused file gives a null pointer.
    std::unique_ptr<Texture> load(const std::vector<uint8_t>& file) {
        std::unique_ptr<Texture> texture;
        runner->run([&](vondo::RenderCommandList* list) {
            texture = TextureCache::loadTextureFromBytes(device.get(), list, file, uploadBuffer);
        });
        return texture;
    }

    // The command goes through the shell, so callers put quotes round their paths. ASSERT_EQ
    // leaves this helper alone on failure, not the calling test, which goes on to read an output
    // file that may be missing.
    void convert(const std::string& arguments) {
        const std::string command = std::string(XELU_TEST_CONVERT) + " " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::unique_ptr<xelu_test::GpuRunner> runner;
    // Passed by reference to the upload calls, which put the staging buffer here. It outlives the
    // run so that a test can map it, and a refused upload must leave the pointer as it was.
    std::unique_ptr<vondo::RenderBuffer> uploadBuffer;
    std::vector<std::unique_ptr<Texture>> textures;
    // Must stay above dir: members are initialised in declaration order, and dir is read from
    // folder.
    const jorvo_test::TempFolder folder{"xelu_image_upload"};
    const fs::path dir = folder.path();
};

TEST_F(ImageUpload, RGBA32RowsArePitchedTo256AndReachTheTexture) {
    // A row holds 5 * 4 = 20 bytes of pixels, so a source pitch of 24 leaves 4 bytes that must not
    // reach the texture. With the short last row the source is 24 * 2 + 20 = 68 bytes, the least
    // that these arguments allow.
    const uint32_t width = 5, height = 3, rowPitch = 24;
    // The last row is only width * 4 bytes long.
    const std::vector<uint8_t> source = pattern(rowPitch * (height - 1) + width * 4, 1);
    Texture texture;
    runner->run([&](vondo::RenderCommandList* list) {
        TextureCache::setRGBA32(&texture, device.get(), list, source.data(), source.size(), width, height, rowPitch,
                                uploadBuffer);
    });
    EXPECT_EQ(texture.width, width);
    EXPECT_EQ(texture.height, height);
    EXPECT_EQ(texture.mipmaps, 1u);
    EXPECT_EQ(texture.format, RenderFormat::R8G8B8A8_UNORM);
    // Counts the pitched staging size, 3 * 256 = 768, not the 60 bytes of pixels.
    EXPECT_EQ(texture.memorySize, 256u * height);
    ASSERT_NE(uploadBuffer, nullptr);

    const uint8_t* staging = static_cast<const uint8_t*>(uploadBuffer->map());
    for (uint32_t row = 0; row < height; row++) {
        EXPECT_EQ(0, std::memcmp(staging + row * 256, source.data() + row * rowPitch, width * 4)) << "row " << row;
    }
    uploadBuffer->unmap();

    // Rows come back tightly packed, so the two sides step differently: row 2 starts at byte 40 of
    // the texels and at byte 48 of the source.
    const std::vector<uint8_t> texels = runner->readLevel(texture.texture.get(), texture.format, width, height, 0);
    for (uint32_t row = 0; row < height; row++) {
        EXPECT_EQ(0, std::memcmp(texels.data() + row * width * 4, source.data() + row * rowPitch, width * 4))
            << "row " << row;
    }
}

TEST_F(ImageUpload, RGBA32ArgumentsOutsideTheLimitsAreRefused) {
    // Long enough for a full row of 16385 pixels, so that width is refused for the limit and not
    // for missing bytes.
    std::vector<uint8_t> wide(16385 * 4, 0x7F);
    Texture texture;
    {
        // 16384 x 1 fits the device (pitch 65536).
        runner->run([&](vondo::RenderCommandList* list) {
            TextureCache::setRGBA32(&texture, device.get(), list, wide.data(), 16384 * 4, 16384, 1, 16384 * 4,
                                    uploadBuffer);
        });
        EXPECT_EQ(texture.memorySize, 65536u);
    }

    std::mutex poolMutex;
    auto pool = device->createPool({vondo::RenderHeapType::UPLOAD, 0, 0, true});
    struct Row {
        const char* label;
        uint32_t width, height, rowPitch;
        uint64_t byteCount;
        bool poolWithoutMutex;
    };
    // Each row breaks one condition and keeps the others sound. For 4 x 2 at pitch 16 the source
    // needs 16 + 16 = 32 bytes, so 31 is one short. The pitch of 15 comes with 64 bytes, which
    // leaves the pitch as the reason.
    const Row rows[] = {
        {"16385 wide", 16385, 1, 16385 * 4, 16385 * 4, false}, {"zero height", 4, 0, 16, 16, false},
        {"row pitch one byte short", 4, 2, 15, 64, false},     {"source one byte short", 4, 2, 16, 31, false},
        {"pool without its mutex", 4, 2, 16, 32, true},
    };
    for (const Row& row : rows) {
        Texture untouched;
        // A marker value: still finding 99 after the refusal shows that the texture was not
        // written before the arguments were checked.
        untouched.width = 99;
        vondo::RenderBuffer* previous = uploadBuffer.get();
        try {
            // The exception travels out through run, so the runner has to stay usable after a
            // callback that throws. The next row and the pooled upload below use it again.
            runner->run([&](vondo::RenderCommandList* list) {
                TextureCache::setRGBA32(&untouched, device.get(), list, wide.data(), row.byteCount, row.width,
                                        row.height, row.rowPitch, uploadBuffer,
                                        row.poolWithoutMutex ? pool.get() : nullptr, nullptr);
            });
            ADD_FAILURE() << row.label << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(),
                         "RGBA texture upload has invalid dimensions, source extent, stride, or pool ownership")
                << row.label;
        }
        EXPECT_EQ(untouched.width, 99u) << row.label;
        EXPECT_EQ(untouched.texture, nullptr) << row.label;
        EXPECT_EQ(uploadBuffer.get(), previous) << row.label;
    }

    // With its mutex, the pool serves the staging buffer.
    const std::vector<uint8_t> small = pattern(64, 3);
    Texture pooled;
    runner->run([&](vondo::RenderCommandList* list) {
        TextureCache::setRGBA32(&pooled, device.get(), list, small.data(), small.size(), 4, 4, 16, uploadBuffer,
                                pool.get(), &poolMutex);
    });
    // Four rows of 16 bytes fill the 64-byte source without gaps, so the whole level can be
    // compared with it at once.
    EXPECT_EQ(runner->readLevel(pooled.texture.get(), pooled.format, 4, 4, 0), small);
    // The buffer was taken from the pool, and the pool ends with this test body, before
    // releaseObjects runs. The buffer therefore has to go now.
    uploadBuffer.reset();
}

TEST_F(ImageUpload, DDSFromImageMagickKeepsEveryMipLevel) {
    convert("-size 16x8 gradient:red-blue -define dds:compression=dxt1 -define dds:mipmaps=4 '" +
            (dir / "chain.dds").string() + "'");
    const std::vector<uint8_t> file = jorvo_test::read_bytes(dir / "chain.dds");
    ASSERT_GT(file.size(), 128u);
    Texture texture;
    ASSERT_TRUE(upload(file, texture));
    EXPECT_EQ(texture.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(texture.width, 16u);
    EXPECT_EQ(texture.height, 8u);
    // The loop below finds its levels by adding up sizes, so a wrong count has to stop the test.
    // The setting of 4 counts the levels below the base, which makes 5.
    ASSERT_EQ(texture.mipmaps, 5u);

    // The levels follow the header back to back: 4x2, 2x1, 1x1, 1x1, 1x1 blocks.
    size_t offset = 128;
    for (uint32_t level = 0; level < texture.mipmaps; level++) {
        const uint32_t w = std::max(16u >> level, 1u), h = std::max(8u >> level, 1u);
        // BC1 stores a 4 x 4 block in 8 bytes, and partial blocks round up. Level 0 is 4 * 2 * 8 =
        // 64 bytes and level 1, at 8 x 4, is 2 * 1 * 8 = 16, so level 2 starts at 128 + 80 = 208.
        const size_t size = ((w + 3) / 4) * ((h + 3) / 4) * 8;
        const std::vector<uint8_t> expected(file.begin() + offset, file.begin() + offset + size);
        EXPECT_EQ(runner->readLevel(texture.texture.get(), texture.format, w, h, level), expected) << "level " << level;
        offset += size;
    }
}

TEST_F(ImageUpload, DDSStagingLayout) {
    // A 6 x 6 BC1 image: 2 rows of 2 blocks, 16 bytes a row, pitched to 256.
    DDSFile bc1;
    bc1.width = 6;
    bc1.height = 6;
    bc1.fourCC = "DXT1";
    bc1.data = pattern(32, 5);
    Texture texture;
    ASSERT_TRUE(upload(bc1.bytes(), texture));
    EXPECT_EQ(texture.memorySize, 512u);
    const uint8_t* staging = static_cast<const uint8_t*>(uploadBuffer->map());
    EXPECT_EQ(0, std::memcmp(staging, bc1.data.data(), 16));
    EXPECT_EQ(0, std::memcmp(staging + 256, bc1.data.data() + 16, 16));
    // The 240 bytes between the end of a block row and the next pitch must be zero, not whatever
    // the buffer held before.
    EXPECT_EQ(std::vector<uint8_t>(staging + 16, staging + 256), std::vector<uint8_t>(240, 0));
    uploadBuffer->unmap();
    EXPECT_EQ(runner->readLevel(texture.texture.get(), texture.format, 6, 6, 0), bc1.data);

    // R8G8B8A8 with three levels: each level starts at a multiple of 512.
    DDSFile rgba;
    // A row of 80 pixels is 320 bytes and needs a pitch of 512, while the smaller levels fit in
    // 256. The chain therefore mixes pitches.
    rgba.width = 80;
    rgba.height = 2;
    rgba.mips = 3;
    rgba.data = pattern(80 * 2 * 4 + 40 * 4 + 20 * 4, 6);
    Texture chain;
    ASSERT_TRUE(upload(rgba.bytes(), chain));
    // Level 0: 320 bytes pitched to 512, 2 rows: [0, 1024); level 1 at 1024,
    // 160 bytes pitched to 256: [1024, 1280); level 2 at 1536: [1536, 1792).
    EXPECT_EQ(chain.memorySize, 1792u);
    // In the file, level 1 begins right after the 640 bytes of level 0, although it sits at 1024
    // in the staging buffer.
    EXPECT_EQ(runner->readLevel(chain.texture.get(), chain.format, 40, 1, 1),
              std::vector<uint8_t>(rgba.data.begin() + 640, rgba.data.begin() + 800));
    EXPECT_EQ(runner->readLevel(chain.texture.get(), chain.format, 20, 1, 2),
              std::vector<uint8_t>(rgba.data.begin() + 800, rgba.data.end()));

    // Extra trailing bytes are ignored.
    DDSFile trailing = rgba;
    trailing.data.resize(trailing.data.size() + 7, 0xEE);
    Texture extra;
    EXPECT_TRUE(upload(trailing.bytes(), extra));
}

TEST_F(ImageUpload, DDSFilesThatAreRefused) {
    // The data covers nine levels plus 64 spare bytes. A tenth 1 x 1 level would need just 8, so
    // the file declaring 10 has to be refused for its count and not for its length.
    auto fullChain = [](uint32_t mips) {
        DDSFile f;
        f.width = 256;
        f.height = 256;
        f.mips = mips;
        f.fourCC = "DXT1";
        size_t size = 0;
        for (uint32_t i = 0; i < 9; i++) {
            const uint32_t side = std::max(256u >> i, 1u);
            size += ((side + 3) / 4) * ((side + 3) / 4) * 8;
        }
        f.data = pattern(size + 64, 9);
        return f;
    };
    Texture nine;
    // The same builder with 9 levels is accepted first, which leaves the declared count as the one
    // difference in the refused file.
    ASSERT_TRUE(upload(fullChain(9).bytes(), nine));
    EXPECT_EQ(nine.mipmaps, 9u);

    DDSFile exact;
    exact.width = 8;
    exact.height = 8;
    exact.data = pattern(8 * 8 * 4, 2);
    DDSFile shortByOne = exact;
    shortByOne.data.pop_back();

    auto dx10 = [](uint32_t dxgi) {
        DDSFile f;
        f.dxgi = dxgi;
        // 4096 bytes are far more than a 4 x 4 image needs, even as an array of 2 or a cube, so
        // missing data cannot be what gets these files refused.
        f.data = pattern(4096, 4);
        return f;
    };
    DDSFile srgb = dx10(29);
    DDSFile array = dx10(28);
    array.arraySize = 2;
    DDSFile cube = dx10(28);
    cube.misc = 0x4;
    DDSFile volume = dx10(28);
    volume.resourceDimension = 4;
    DDSFile unknownFormat = dx10(100);
    DDSFile typelessDepthStencil = dx10(19);
    DDSFile legacyCube = exact;
    // The cube map bit together with the bits for its six faces.
    legacyCube.caps2 = 0x200 | 0xFC00;
    DDSFile legacyVolume = exact;
    legacyVolume.caps2 = 0x200000;
    // DXGI 61 is R8_UNORM, one byte a pixel, so 16385 bytes are exactly one row and the width is
    // the sole reason left.
    DDSFile tooWide = dx10(61);
    tooWide.width = 16385;
    tooWide.height = 1;
    tooWide.data = pattern(16385, 1);
    DDSFile zeroHeight = exact;
    zeroHeight.height = 0;
    DDSFile unknownFourCC = exact;
    unknownFourCC.fourCC = "ABCD";

    std::vector<uint8_t> badMagic = exact.bytes();
    badMagic[3] = 'X';
    std::vector<uint8_t> badHeaderSize = exact.bytes();
    store32(badHeaderSize, 4, 123);
    std::vector<uint8_t> truncatedHeader = exact.bytes();
    // One byte less than the magic and the legacy header need.
    truncatedHeader.resize(127);
    std::vector<uint8_t> truncatedDX10 = dx10(28).bytes();
    // The legacy part is complete and announces a DX10 extension, but just 12 of its 20 bytes are
    // there.
    truncatedDX10.resize(140);

    const struct {
        const char* label;
        std::vector<uint8_t> file;
    } rows[] = {
        {"256x256 declaring 10 levels", fullChain(10).bytes()},
        {"one byte shorter than the last level", shortByOne.bytes()},
        {"R8G8B8A8 sRGB (29)", srgb.bytes()},
        {"array of 2", array.bytes()},
        {"cube map", cube.bytes()},
        {"volume", volume.bytes()},
        {"DXGI 100", unknownFormat.bytes()},
        {"DXGI 19", typelessDepthStencil.bytes()},
        {"legacy cube map", legacyCube.bytes()},
        {"legacy volume", legacyVolume.bytes()},
        {"16385 wide", tooWide.bytes()},
        {"zero height", zeroHeight.bytes()},
        {"unknown four-character code", unknownFourCC.bytes()},
        {"bad magic", badMagic},
        {"header size 123", badHeaderSize},
        {"127 bytes", truncatedHeader},
        {"DX10 header cut short", truncatedDX10},
    };
    for (const auto& row : rows) {
        Texture texture;
        // A marker, as the file promises nothing about this field: 77 must survive the refusal.
        texture.width = 77;
        vondo::RenderBuffer* previous = uploadBuffer.get();
        EXPECT_FALSE(upload(row.file, texture)) << row.label;
        EXPECT_EQ(texture.width, 77u) << row.label;
        EXPECT_EQ(texture.texture, nullptr) << row.label;
        EXPECT_EQ(uploadBuffer.get(), previous) << row.label;
    }
    // The unchanged file that several rows were derived from still loads, so their single changes
    // are what was refused.
    Texture fits;
    EXPECT_TRUE(upload(exact.bytes(), fits));
}

TEST_F(ImageUpload, EncodedImagesByTheirFirstBytes) {
    // 3 x 2 RGBA pixels through ImageMagick's PNG writer.
    const std::vector<uint8_t> rgba = pattern(3 * 2 * 4, 8);
    jorvo_test::write_bytes(dir / "in.rgba", rgba);
    // Raw pixels carry no header, so the size and depth must be given on the command line.
    convert("-size 3x2 -depth 8 'rgba:" + (dir / "in.rgba").string() + "' '" + (dir / "colour.png").string() + "'");
    std::unique_ptr<Texture> colour = load(jorvo_test::read_bytes(dir / "colour.png"));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->retireEpoch, UINT64_MAX);
    EXPECT_EQ(colour->format, RenderFormat::R8G8B8A8_UNORM);
    // PNG is lossless, so the texels must equal the input bytes, alpha included and not multiplied
    // into the colours.
    EXPECT_EQ(runner->readLevel(colour->texture.get(), colour->format, 3, 2, 0), rgba);

    // A grey-scale PNG is uploaded as RGBA.
    const std::vector<uint8_t> grey = {0, 60, 120, 180, 240, 255};
    jorvo_test::write_bytes(dir / "in.gray", grey);
    convert("-size 3x2 -depth 8 'gray:" + (dir / "in.gray").string() + "' '" + (dir / "grey.png").string() + "'");
    std::unique_ptr<Texture> greyTexture = load(jorvo_test::read_bytes(dir / "grey.png"));
    ASSERT_NE(greyTexture, nullptr);
    std::vector<uint8_t> expected;
    for (uint8_t g : grey) {
        expected.insert(expected.end(), {g, g, g, 255});
    }
    EXPECT_EQ(runner->readLevel(greyTexture->texture.get(), greyTexture->format, 3, 2, 0), expected);

    // DDS by its magic.
    DDSFile dds;
    dds.data = pattern(64, 3);
    std::unique_ptr<Texture> ddsTexture = load(dds.bytes());
    ASSERT_NE(ddsTexture, nullptr);
    EXPECT_EQ(ddsTexture->mipmaps, 1u);

    // Refused: a JPEG, too few bytes, a PNG wider than 16384, a damaged PNG.
    convert("-size 4x4 xc:green '" + (dir / "image.jpg").string() + "'");
    // The same PNG with its header claiming 16385 columns: refused from the
    // header, before any pixel is decoded.
    std::vector<uint8_t> wide = jorvo_test::read_bytes(dir / "colour.png");
    // The 8-byte signature and the 25-byte IHDR chunk end at byte 33, so the patches below stay
    // inside the file.
    ASSERT_GT(wide.size(), 33u);
    store32be(wide, 16, 16385);
    // The chunk's CRC covers its type and data, 4 + 13 = 17 bytes from offset 12, and is stored at
    // 29. Without the new value the file could be refused for its checksum instead of its width.
    store32be(wide, 29, crc32(wide.data() + 12, 17));
    DDSFile srgbFile;
    srgbFile.dxgi = 29;
    srgbFile.data = pattern(64, 1);
    std::vector<uint8_t> damaged = jorvo_test::read_bytes(dir / "colour.png");
    // Half the file keeps the signature and header but loses the end of the image.
    damaged.resize(damaged.size() / 2);
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"JPEG", jorvo_test::read_bytes(dir / "image.jpg")},
        {"3 bytes", {0x89, 'P', 'N'}},
        {"PNG 16385 wide", wide},
        {"PNG cut in half", damaged},
        {"DDS refused by setDDS", srgbFile.bytes()},
    };
    for (const auto& row : refused) {
        // Guards the fixtures: a JPEG or PNG that came back empty would be refused too, and would
        // prove nothing.
        EXPECT_GE(row.bytes.size(), 3u) << row.label;
        EXPECT_EQ(load(row.bytes), nullptr) << row.label;
    }
}

} // namespace
