// State textures: the shape and block checks on small hand-made blocks, and
// on lavapipe with the validation layer the capture and restore of colour
// and depth textures, single-sampled and multisampled where the device
// allows, against patterns the test writes; every captured block is read
// back through the zstd command.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "gpu_fixture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/state/state_texture.hpp"

namespace XELU {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns the outcome into a string, so that accepted and refused cases go through the same
// comparison. Only std::runtime_error is caught; another exception type passes through and fails
// the test.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

// The buffer starts at zstd's worst-case size, so compression cannot run out of room, and is then
// cut to the length actually written.
Bytes compress(const Bytes& bytes) {
    Bytes out(ZSTD_compressBound(bytes.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1));
    return out;
}

// A zstd frame that declares `declared` bytes of content but holds `held`
// raw bytes in its one block.
Bytes rawFrame(uint32_t declared, uint32_t held) {
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xA0};
    // The declared content size, four bytes with the low byte first. It is independent of `held`,
    // which is how a frame can promise more than it contains.
    for (int i = 0; i < 4; i++) {
        frame.push_back(uint8_t(declared >> (i * 8)));
    }
    // The size sits above three bits of block type and last-block flag, and the header is stored
    // in three bytes. For 127 held bytes it is 127 * 8 + 1 = 1017, stored as F9 03 00.
    const uint32_t header = (held << 3) | 1; // raw block, the last
    frame.push_back(uint8_t(header));
    frame.push_back(uint8_t(header >> 8));
    frame.push_back(uint8_t(header >> 16));
    frame.insert(frame.end(), held, 0x3C);
    return frame;
}

StateTexture smallTexture() {
    StateTexture texture;
    texture.width = 4;
    texture.height = 2;
    texture.format = vondo::RenderFormat::R8G8B8A8_UNORM;
    // A block holds four 32-bit floats for each texel whatever the texture's format, so 4 by 2
    // texels take 4 * 2 * 16 = 128 bytes, not the 32 of the RGBA8 texture itself.
    texture.blocks = {compress(Bytes(128, 7))};
    return texture;
}

TEST(StateTextureTest, RefusesDamagedShapesAndBlocks) {
    struct Case {
        const char* label;
        std::function<void(StateTexture&)> damage;
        const char* message;
    };
    // The frame cases fail at two different depths. A declared size of 127 or a trailing byte is
    // caught from the frame's extent alone. A frame that declares 128 bytes but holds 127 has the
    // right extent, and is only found out when it is decompressed.
    const std::vector<Case> cases = {
        {"intact", [](StateTexture&) {}, "accepted"},
        {"width 0", [](StateTexture& t) { t.width = 0; }, "Invalid save-state GPU texture dimensions"},
        {"height 16385", [](StateTexture& t) { t.height = 16385; }, "Invalid save-state GPU texture dimensions"},
        {"R32 float", [](StateTexture& t) { t.format = vondo::RenderFormat::R32_FLOAT; },
         "Unsupported save-state GPU texture format"},
        {"3 samples", [](StateTexture& t) { t.multisampling.sampleCount = 3; },
         "Unsupported save-state GPU sample count"},
        {"sample location x 8",
         [](StateTexture& t) {
             t.multisampling.sampleLocationsEnabled = true;
             t.multisampling.sampleLocations[0].x = 8;
         },
         "Invalid save-state GPU sample location"},
        {"block count one short", [](StateTexture& t) { t.blocks.clear(); }, "Invalid save-state GPU block count"},
        {"empty block", [](StateTexture& t) { t.blocks[0].clear(); }, "Invalid save-state GPU block length"},
        {"block above the compress bound", [](StateTexture& t) { t.blocks[0].resize(ZSTD_compressBound(128) + 1); },
         "Invalid save-state GPU block length"},
        {"frame declaring one byte short", [](StateTexture& t) { t.blocks[0] = compress(Bytes(127, 7)); },
         "Invalid save-state GPU compressed extent"},
        {"a byte after the frame", [](StateTexture& t) { t.blocks[0].push_back(0); },
         "Invalid save-state GPU compressed extent"},
        {"frame holding one byte less than it declares", [](StateTexture& t) { t.blocks[0] = rawFrame(128, 127); },
         "Corrupt save-state GPU block"},
        {"raw frame of the right size", [](StateTexture& t) { t.blocks[0] = rawFrame(128, 128); }, "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case damages a new intact texture, so no damage carries over to the next.
        StateTexture texture = smallTexture();
        c.damage(texture);
        EXPECT_EQ(refusal([&] { validateStateTexture(texture); }), c.message);
    }
}

TEST(StateTextureTest, BlocksHoldWholeRowsOfAtMostFourMebibytes) {
    StateTexture texture;
    texture.format = vondo::RenderFormat::D32_FLOAT;
    // The row count is 4,194,304 / (width * 16), rounded down. Width 320 has rows of 5,120 bytes,
    // so 819.2 becomes 819; width 1100 has rows of 17,600 bytes, so 238.3 becomes 238. Width 16384
    // divides evenly into 16.
    const std::array<std::array<uint32_t, 2>, 4> widths = {{{320, 819}, {16384, 16}, {1, 262144}, {1100, 238}}};
    for (const auto& [width, rows] : widths) {
        texture.width = width;
        // With a height of 1 the result is still 819 or more rows for narrow textures: it is the
        // capacity of a block and is not cut to the height. The texture has no blocks at this
        // point, and validateShape accepts that.
        texture.height = 1;
        EXPECT_EQ(validateShape(texture), rows) << width;
    }
}

// A pattern every sample of which differs, and the floats a texel load
// returns for it.
struct Pattern {
    vondo::RenderFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t samples;

    // The number from which each stored channel is cut: the formats keep its low 8, 16 or 20 bits.
    // For x = 1 and the rest 0 it is 7919, or 0x1EEF, so an RGBA8 texel stores 0xEF = 239 in its
    // first channel. Sample and channel have their own factors, so a mix-up of either shows as a
    // wrong value.
    uint32_t code(uint32_t x, uint32_t y, uint32_t s, uint32_t c) const {
        return x * 7919u + y * 131u + s * 4099u + c * 977u + x * y;
    }
    // The texel's bytes as the texture stores them (single-sampled fill).
    Bytes texelBytes(uint32_t x, uint32_t y) const {
        // Gives 4 bytes for RGBA8, 8 for RGBA16 with the low byte of each channel first, and 4 for
        // depth, where channels 1 to 3 add nothing. Sample 0 is used throughout, as a buffer copy
        // fills only single-sampled textures.
        Bytes bytes;
        for (uint32_t c = 0; c < 4; c++) {
            const uint32_t k = code(x, y, 0, c);
            if (format == vondo::RenderFormat::R8G8B8A8_UNORM) {
                bytes.push_back(uint8_t(k));
            } else if (format == vondo::RenderFormat::R16G16B16A16_UNORM) {
                bytes.push_back(uint8_t(k));
                bytes.push_back(uint8_t(k >> 8));
            } else if (c == 0) {
                const float depth = depthOf(x, y, 0);
                bytes.resize(4);
                std::memcpy(bytes.data(), &depth, 4);
            }
        }
        return bytes;
    }
    // Twenty bits divided by 2^20 give a depth from 0 up to but not including 1. A float holds
    // each of these values without rounding, which is why expectPattern can demand equality for
    // depth.
    float depthOf(uint32_t x, uint32_t y, uint32_t s) const { return float(code(x, y, s, 0) & 0xFFFFF) / 1048576.0f; }
    // The four floats of a texel load; depth in the first.
    std::array<float, 4> floats(uint32_t x, uint32_t y, uint32_t s) const {
        // A depth texel fills the first float; the other three are the fixed 0, 0, 1. These four
        // also go into the blocks that patternState builds.
        if (format == vondo::RenderFormat::D32_FLOAT) {
            return {depthOf(x, y, s), 0.0f, 0.0f, 1.0f};
        }
        std::array<float, 4> value;
        for (uint32_t c = 0; c < 4; c++) {
            const uint32_t k = code(x, y, s, c);
            // The division is that of a normalised format, so the largest code gives 1.0. For 0xEF
            // in RGBA8 it is 239 / 255, about 0.937. The quotient is rounded, hence the tolerance
            // when these formats are compared.
            value[c] =
                format == vondo::RenderFormat::R8G8B8A8_UNORM ? float(k & 0xFF) / 255.0f : float(k & 0xFFFF) / 65535.0f;
        }
        return value;
    }
    bool depth() const { return format == vondo::RenderFormat::D32_FLOAT; }
};

// The label also becomes the last part of the test's name, so it may hold only letters, digits and
// underscores.
struct GpuCase {
    const char* label;
    Pattern pattern;
};

// Holds the worker that runs the GPU work and owns the textures a test makes, so tests can pass
// raw pointers around. Tests get their pattern from the parameter.
class StateTextureGpuTest : public vondo::testing::GpuTest, public ::testing::WithParamInterface<GpuCase> {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker =
            std::make_unique<RenderWorker>(device.get(), "State texture test", vondo::RenderCommandListType::DIRECT);
    }
    void releaseObjects() override {
        textures.clear();
        // The worker is null until SetUp has made it, so the release also has to work before that
        // point.
        if (worker != nullptr) {
            worker->waitIfPending();
        }
        worker.reset();
    }

    // Takes ownership and returns a pointer that stays valid until releaseObjects clears the list.
    // Growth of the vector moves the owners, not the textures.
    vondo::RenderTexture* keep(std::unique_ptr<vondo::RenderTexture> texture) {
        textures.push_back(std::move(texture));
        return textures.back().get();
    }

    vondo::RenderMultisampling multisampling(uint32_t samples) const {
        vondo::RenderMultisampling result;
        result.sampleCount = samples;
        return result;
    }

    // A single-sampled texture filled with the pattern by a buffer copy.
    vondo::RenderTexture* filledByCopy(const Pattern& p) {
        // Depth formats need the depth-target flag and colour formats the render-target flag, so
        // the usage follows from the pattern's format.
        vondo::RenderTextureDesc desc = vondo::RenderTextureDesc::Texture2D(
            p.width, p.height, 1, p.format,
            p.depth() ? vondo::RenderTextureFlag::DEPTH_TARGET : vondo::RenderTextureFlag::RENDER_TARGET);
        vondo::RenderTexture* texture = keep(device->createTexture(desc));
        // The texels are packed row after row without padding. The copy below relies on that when
        // it gives the width as the row length.
        Bytes bytes;
        for (uint32_t y = 0; y < p.height; y++) {
            for (uint32_t x = 0; x < p.width; x++) {
                const Bytes texel = p.texelBytes(x, y);
                bytes.insert(bytes.end(), texel.begin(), texel.end());
            }
        }
        // Declared outside the block that records the copy, so the buffer outlives the execution
        // that reads from it.
        std::unique_ptr<vondo::RenderBuffer> upload =
            device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(bytes.size()));
        std::memcpy(upload->map(), bytes.data(), bytes.size());
        upload->unmap();
        {
            RenderWorkerExecution execution(worker.get());
            vondo::RenderCommandList* list = worker->commandList.get();
            // The texture has to be in the copy-destination layout before the copy writes to it,
            // so the barrier is recorded first.
            const vondo::RenderTextureBarrier destination{texture, vondo::RenderTextureLayout::COPY_DEST};
            list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &destination, 1);
            list->copyTextureRegion(vondo::RenderTextureCopyLocation::Subresource(texture),
                                    vondo::RenderTextureCopyLocation::PlacedFootprint(upload.get(), p.format, p.width,
                                                                                      p.height, 1, p.width));
        }
        return texture;
    }

    // The pattern as a state texture made by the test, for the textures no
    // buffer copy can fill.
    StateTexture patternState(const Pattern& p) const {
        // Gives the state texture the same layout a capture has, so prepareStateTexture can load
        // known values into every sample.
        StateTexture state;
        state.width = p.width;
        state.height = p.height;
        state.format = p.format;
        state.multisampling = multisampling(p.samples);
        // Called while the list of blocks is still empty: the row count is needed to build them.
        const uint32_t rows = validateShape(state);
        // Samples are the outer loop and bands the inner one, so band b of sample s is block s *
        // bands + b. expectPattern and decompressed walk the blocks in the same order.
        for (uint32_t s = 0; s < p.samples; s++) {
            for (uint32_t first = 0; first < p.height; first += rows) {
                Bytes band;
                // The last band holds what is left: at a height of 300 with 238 rows a block, the
                // second band has 62 rows.
                for (uint32_t y = first; y < std::min(p.height, first + rows); y++) {
                    for (uint32_t x = 0; x < p.width; x++) {
                        const std::array<float, 4> value = p.floats(x, y, s);
                        const uint8_t* raw = reinterpret_cast<const uint8_t*>(value.data());
                        band.insert(band.end(), raw, raw + 16);
                    }
                }
                state.blocks.push_back(compress(band));
            }
        }
        return state;
    }

    // Size, format and sample count come from the pattern, so it must be the one the texture was
    // made from.
    StateTexture capture(vondo::RenderTexture* texture, const Pattern& p) {
        return captureStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, texture, p.width, p.height, p.format,
                                   multisampling(p.samples));
    }

    std::unique_ptr<RenderWorker> worker;
    // Declared after the worker, so the textures would also be destroyed before it if
    // releaseObjects had not run.
    std::vector<std::unique_ptr<vondo::RenderTexture>> textures;
};

// The block's content as the zstd command lists and decompresses it.
Bytes decompressWithTheCommand(const jorvo_test::TempFolder& folder, const Bytes& block, uint64_t expectedSize) {
    // Uses the separate command-line tool, so the blocks are shown to be ordinary zstd files and
    // not merely something this program's own unpack can read.
    const std::filesystem::path path = folder / "block.zst";
    jorvo_test::write_bytes(path, block);
    const std::string listing = [&] {
        std::string text;
        // Error output is folded into the listing, so a missing tool or a rejected frame shows up
        // in the failure message below.
        FILE* pipe = ::popen(("zstd -lv '" + path.string() + "' 2>&1").c_str(), "r");
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            text += buffer;
        }
        ::pclose(pipe);
        return text;
    }();
    // The verbose listing gives the content size in bytes in brackets, such as (1228800 B). It is
    // there only if the frame declares its size, which validateStateTexture depends on.
    EXPECT_NE(listing.find("(" + std::to_string(expectedSize) + " B)"), std::string::npos) << listing;
    const std::filesystem::path out = folder / "block.bin";
    // Every block uses the same two file names, so -f is needed to overwrite the output of the
    // block before.
    EXPECT_EQ(std::system(("zstd -q -d -f -o '" + out.string() + "' '" + path.string() + "'").c_str()), 0);
    return jorvo_test::read_bytes(out);
}

// Every block against the pattern's floats: exact for depth, within a
// millionth for the normalised formats.
void expectPattern(const StateTexture& state, const Pattern& p) {
    jorvo_test::TempFolder folder("xelu_state_texture");
    const uint32_t rows = validateShape(state);
    // The division rounds up: 300 rows at 238 a block make (300 + 237) / 238 = 2 bands, and with
    // four samples 8 blocks.
    ASSERT_EQ(state.blocks.size(), p.samples * ((p.height + rows - 1) / rows));
    size_t block = 0;
    uint32_t mismatches = 0;
    for (uint32_t s = 0; s < p.samples; s++) {
        for (uint32_t first = 0; first < p.height; first += rows) {
            const uint32_t n = std::min(rows, p.height - first);
            const Bytes bytes = decompressWithTheCommand(folder, state.blocks[block++], uint64_t(n) * p.width * 16);
            // Fatal, because the loops below copy from fixed offsets and would read past the end
            // of a shorter block.
            ASSERT_EQ(bytes.size(), uint64_t(n) * p.width * 16);
            for (uint32_t y = 0; y < n; y++) {
                for (uint32_t x = 0; x < p.width; x++) {
                    float value[4];
                    std::memcpy(value, bytes.data() + (uint64_t(y) * p.width + x) * 16, 16);
                    // Here y counts rows within the block, so the band's first row is added to get
                    // the row in the texture.
                    const std::array<float, 4> expected = p.floats(x, first + y, s);
                    // For depth only the first float carries data, so the other three are not
                    // compared.
                    const uint32_t channels = p.depth() ? 1 : 4;
                    for (uint32_t c = 0; c < channels; c++) {
                        // The tolerance absorbs rounding but no wrong code: neighbouring 16-bit
                        // codes lie about 0.000015 apart, some fifteen times the millionth
                        // allowed.
                        const bool equal =
                            p.depth() ? value[c] == expected[c] : std::fabs(value[c] - expected[c]) <= 1e-6f;
                        // Only the first five mismatches are described, but the counter goes up
                        // for each one, so the check after the loops reports the total without
                        // flooding the log.
                        if (!equal && mismatches++ < 5) {
                            ADD_FAILURE() << "sample " << s << " texel " << x << "," << first + y << " channel " << c
                                          << ": " << value[c] << " expected " << expected[c];
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Unpacks the blocks so that two captures can be compared by their floats and not by their
// compressed bytes.
std::vector<Bytes> decompressed(const StateTexture& state) {
    std::vector<Bytes> blocks;
    const uint32_t rows = validateShape(state);
    for (size_t i = 0; i < state.blocks.size(); i++) {
        // The remainder gives the band within its sample. With two bands of 238 rows, block 3 is
        // band 1 of sample 1, so it starts at row 238 and, at a height of 300, has 62 rows.
        const uint32_t first = uint32_t(i % ((state.height + rows - 1) / rows)) * rows;
        blocks.push_back(unpack(state.blocks[i], uint64_t(std::min(rows, state.height - first)) * state.width * 16));
    }
    return blocks;
}

TEST_P(StateTextureGpuTest, CapturesAndRestoresEverySample) {
    const Pattern& p = GetParam().pattern;
    // The device answers with a mask in which each sample count is its own bit, so 4 samples are
    // tested with the value 4.
    if ((device->getSampleCountsSupported(p.format) & p.samples) == 0) {
        GTEST_SKIP() << "the device has no " << p.samples << "-sample " << vondo::RenderFormatName(p.format);
    }
    // A multisampled source cannot be filled by a buffer copy, so it goes through
    // prepareStateTexture. The single-sampled cases check the capture against a texture that the
    // restore code has not touched.
    vondo::RenderTexture* source =
        p.samples == 1 ? filledByCopy(p)
                       : keep(prepareStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, patternState(p), 0));
    const StateTexture first = capture(source, p);
    EXPECT_EQ(first.width, p.width);
    EXPECT_EQ(first.format, p.format);
    expectPattern(first, p);

    // Restored into a new texture and captured again: the same floats, bit
    // for bit.
    vondo::RenderTexture* restored =
        keep(prepareStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, first, 0));
    ASSERT_NE(restored, nullptr);
    const StateTexture second = capture(restored, p);
    // No tolerance here: the values have already been through the format once, so a second pass
    // must give the same bits.
    EXPECT_EQ(decompressed(second), decompressed(first));
}

// At 1100 by 300 a texture needs two bands a sample, of 238 and 62 rows; the other sizes fit in
// one. That covers the block order over both bands and samples.
INSTANTIATE_TEST_SUITE_P(
    Formats, StateTextureGpuTest,
    ::testing::Values(GpuCase{"RGBA8", {vondo::RenderFormat::R8G8B8A8_UNORM, 320, 240, 1}},
                      GpuCase{"RGBA16TwoBands", {vondo::RenderFormat::R16G16B16A16_UNORM, 1100, 300, 1}},
                      GpuCase{"Depth", {vondo::RenderFormat::D32_FLOAT, 320, 240, 1}},
                      GpuCase{"RGBA8FourSamples", {vondo::RenderFormat::R8G8B8A8_UNORM, 1100, 300, 4}},
                      GpuCase{"RGBA16FourSamples", {vondo::RenderFormat::R16G16B16A16_UNORM, 64, 48, 4}},
                      GpuCase{"DepthFourSamples", {vondo::RenderFormat::D32_FLOAT, 64, 48, 4}}),
    [](const ::testing::TestParamInfo<GpuCase>& info) { return std::string(info.param.label); });

// A suite of its own for tests that take no parameter. They must not call GetParam and name their
// pattern themselves.
class StateTextureRefusalGpuTest : public StateTextureGpuTest {};

TEST_F(StateTextureRefusalGpuTest, RefusesOtherFormatsAndDamagedBlocksBeforeCreatingAnything) {
    const Pattern p{vondo::RenderFormat::R8G8B8A8_UNORM, 320, 240, 1};
    vondo::RenderTexture* texture = filledByCopy(p);
    // The 320 by 240 texture: 819 rows a block, one block of 1,228,800 bytes.
    const StateTexture state = capture(texture, p);
    ASSERT_EQ(state.blocks.size(), 1u);
    EXPECT_EQ(unpack(state.blocks[0], 1228800).size(), 1228800u);

    // Each refusal below changes one argument of an otherwise valid call, so the message can only
    // come from that argument.
    EXPECT_EQ(refusal([&] {
                  captureStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, texture, 320, 240,
                                      vondo::RenderFormat::R32_FLOAT, multisampling(1));
              }),
              "Unsupported save-state GPU texture format");
    EXPECT_EQ(refusal([&] {
                  captureStateTexture(worker.get(), vondo::RenderShaderFormat::UNKNOWN, texture, 320, 240, p.format,
                                      multisampling(1));
              }),
              "Unsupported save-state GPU shader backend");
    EXPECT_EQ(refusal([&] {
                  captureStateTexture(nullptr, vondo::RenderShaderFormat::SPIRV, texture, 320, 240, p.format,
                                      multisampling(1));
              }),
              "Missing save-state GPU texture owner");
    // The damage is done to copies, because `state` has to stay intact for the last check.
    StateTexture other = state;
    other.format = vondo::RenderFormat::R32_FLOAT;
    EXPECT_EQ(refusal([&] { prepareStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, other, 0); }),
              "Unsupported save-state GPU texture format");
    StateTexture damaged = state;
    // The header declares the right 1,228,800 bytes, so the shape and extent checks pass and the
    // 100 bytes actually held are noticed only on decompression.
    damaged.blocks[0] = rawFrame(1228800, 100);
    EXPECT_EQ(refusal([&] { prepareStateTexture(worker.get(), vondo::RenderShaderFormat::SPIRV, damaged, 0); }),
              "Corrupt save-state GPU block");
    // The state is valid here, so the missing worker is the only reason to refuse.
    EXPECT_EQ(refusal([&] { prepareStateTexture(nullptr, vondo::RenderShaderFormat::SPIRV, state, 0); }),
              "Missing save-state GPU worker");
}

} // namespace
} // namespace XELU
