// The framebuffer read and write shaders, the texture decoder and the
// video-interface pass on 4x4 fixtures, against the CPU reference of the N64
// pixel rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "n64_reference.hpp"
#include "shader_gpu_fixture.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"

namespace XELU {
namespace {

namespace ref = testing::reference;
namespace RenderBarrierStage = vondo::RenderBarrierStage;
namespace RenderBufferFlag = vondo::RenderBufferFlag;
using vondo::RenderFormat;
using vondo::RenderHeapType;
using vondo::RenderTextureLayout;

// The compute tests dispatch a single group, so the picture has to stay small enough for one group
// to cover it.
constexpr uint32_t W = 4;
constexpr uint32_t H = 4;
constexpr uint32_t N = W * H;

class ShaderTransferTest : public testing::ShaderGpuFixture {};

// --- Framebuffer reads -------------------------------------------------------

enum class Pixels {
    Bits8,
    Bits16,
    Bits32,
    Depth
};

// One run of a read shader. usesHDR selects the library the case runs under and the target's
// format; changes selects the variant that compares two images over the one that takes the new
// image whole.
struct ReadCase {
    const char* label;
    Pixels pixels;
    bool usesHDR;
    bool changes;
};

// Guest texels of each size: big-endian words as the game sees them.
std::vector<uint32_t> guestTexels(Pixels pixels) {
    switch (pixels) {
    case Pixels::Bits8:
        return {0x00, 0xFF, 0x01, 0x80, 0x7F, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0xA0, 0xB0, 0xC0, 0xFE};
    case Pixels::Bits16:
        // RGBA16 words hold five bits each of red, green and blue above one alpha bit. 0xF801 is
        // full red with alpha set, 0x07C0 full green and 0x003E full blue with alpha clear, and
        // 0x0001 black with alpha set.
        return {0x0000, 0xFFFF, 0xF801, 0x07C0, 0x003E, 0x0001, 0x8421, 0x7BDE,
                0x1234, 0xABCD, 0x5555, 0xAAAA, 0x0842, 0xC631, 0xFFFE, 0x39CF};
    case Pixels::Bits32:
        return {0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x12345678, 0x9ABCDEF0,
                0x80808080, 0x7F7F7F7F, 0x01020304, 0xF0E0D0C0, 0x11223344, 0xDEADBEEF, 0xCAFEBABE, 0x0F1E2D3C};
    case Pixels::Depth:
        // A depth word has three exponent bits, eleven mantissa bits and two low bits outside
        // both. Pairs such as 0x1FFC and 0x2000 sit on either side of an exponent step, and 0xFFFC
        // and 0xFFFF differ in the low bits alone.
        return {0x0000, 0xFFFC, 0xFFFF, 0x0004, 0x1FFC, 0x2000, 0x3FFC, 0x4000,
                0x5FFC, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000, 0xE004, 0x7FF8};
    }
    return {};
}

// Depth shares the two bytes of the 16-bit colours, so it also takes the R16_UINT view of the
// buffers.
uint32_t texelSize(Pixels pixels) { return pixels == Pixels::Bits8 ? 1 : (pixels == Pixels::Bits32 ? 4 : 2); }

// The bytes of the texels as the host keeps guest memory: big-endian words.
std::vector<uint8_t> guestBytes(const std::vector<uint32_t>& texels, uint32_t size) {
    std::vector<uint8_t> bytes;
    for (uint32_t texel : texels) {
        // Walks from the highest byte down: 0x12345678 at size 4 gives 12 34 56 78. The counter is
        // signed because an unsigned one would wrap at zero and not end the loop.
        for (int i = int(size) - 1; i >= 0; i--) {
            bytes.push_back(uint8_t(texel >> (8 * i)));
        }
    }
    return bytes;
}

// Puts the same texels through the full and the compare variants. Each case uploads a new and a
// current image, runs one dispatch into a larger target, and then checks three results: the change
// count, the flag of each texel and the decoded pixel.
TEST_F(ShaderTransferTest, FramebufferReadsDecodeEachPixelSize) {
    const ReadCase cases[] = {
        {"8-bit full", Pixels::Bits8, false, false},   {"8-bit changes", Pixels::Bits8, false, true},
        {"16-bit full", Pixels::Bits16, false, false}, {"16-bit changes", Pixels::Bits16, false, true},
        {"32-bit full", Pixels::Bits32, false, false}, {"32-bit changes", Pixels::Bits32, false, true},
        {"8-bit HDR", Pixels::Bits8, true, true},      {"16-bit HDR", Pixels::Bits16, true, false},
        {"32-bit HDR", Pixels::Bits32, true, true},    {"depth full", Pixels::Depth, false, false},
        {"depth changes", Pixels::Depth, false, true},
    };
    // The HDR mode belongs to the library, so the outer loop builds it once per mode and the inner
    // loop skips the cases of the other mode.
    for (bool usesHDR : {false, true}) {
        setUpLibrary(usesHDR);
        for (const ReadCase& c : cases) {
            if (c.usesHDR != usesHDR) {
                continue;
            }
            SCOPED_TRACE(c.label);
            const uint32_t size = texelSize(c.pixels);
            const std::vector<uint32_t> texels = guestTexels(c.pixels);
            // The current image differs from the new one at every third texel.
            std::vector<uint32_t> current = texels;
            uint32_t differing = 0;
            for (uint32_t i = 0; i < N; i += 3) {
                // Flips one bit in texels 0, 3, 6, 9, 12 and 15, six in all. The modulo keeps the
                // bit inside the texel: at 8 bits, texel 9 flips bit 1. In the depth case texel 0
                // changes from 0x0000 to 0x0001, a bit outside exponent and mantissa, so the
                // comparison has to work on raw words and not on decoded depths.
                current[i] ^= 1u << (i % (8 * size));
                differing++;
            }
            const RenderFormat viewFormat =
                size == 1 ? RenderFormat::R8_UINT : (size == 2 ? RenderFormat::R16_UINT : RenderFormat::R32_UINT);
            const std::vector<uint8_t> newBytes = guestBytes(texels, size);
            const std::vector<uint8_t> curBytes = guestBytes(current, size);
            vondo::RenderBuffer* newInput = uploadBuffer(newBytes.data(), newBytes.size(), RenderBufferFlag::FORMATTED);
            vondo::RenderBuffer* curInput = uploadBuffer(curBytes.data(), curBytes.size(), RenderBufferFlag::FORMATTED);
            // A recognisable start value for the counter. A full read has to leave it at 77; in a
            // compare run it shows whether the clear pass took effect.
            const uint32_t junk = 77;
            vondo::RenderBuffer* count = buffer(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
            vondo::RenderBuffer* countSource = uploadBuffer(&junk, 4);

            // The target is larger than the read; the read lands at its offset.
            const uint32_t TW = 8, TH = 8;
            // The read covers columns 3 to 6 and rows 2 to 5, inside the 8x8 target. An offset
            // that differs in x and y also exposes swapped axes: texel (0,0) belongs at element 2
            // * 8 + 3 = 19.
            const interop::uint2 offset = {3, 2};
            // Depth is tested first because its target is a float texture; the HDR flag only
            // decides between the two colour formats. The byte size below has to follow the same
            // choice, as the readback is indexed with it.
            const RenderFormat pixelFormat = c.pixels == Pixels::Depth ? RenderFormat::R32_FLOAT
                                             : usesHDR                 ? RenderFormat::R16G16B16A16_UNORM
                                                                       : RenderFormat::R8G8B8A8_UNORM;
            const uint32_t pixelSize = c.pixels == Pixels::Depth ? 4 : (usesHDR ? 8 : 4);
            vondo::RenderTexture* pixels = texture2D(TW, TH, pixelFormat, vondo::RenderTextureFlag::STORAGE);
            vondo::RenderTexture* changed = texture2D(TW, TH, RenderFormat::R8_UINT, vondo::RenderTextureFlag::STORAGE);

            vondo::RenderDescriptorSetBuilder set0;
            set0.begin();
            // The builder's return value is the descriptor's place in the set, not its binding
            // number. Bindings 1, 2 and 3 get places 0, 1 and 2, and the setBuffer calls take the
            // place.
            const uint32_t newIndex = set0.addFormattedBuffer(1);
            const uint32_t curIndex = set0.addFormattedBuffer(2);
            const uint32_t countIndex = set0.addReadWriteStructuredBuffer(3);
            vondo::RenderDescriptorSet* inputs = descriptorSet(set0);
            inputs->setBuffer(newIndex, newInput, 0, nullptr, formattedView(newInput, viewFormat));
            inputs->setBuffer(curIndex, curInput, 0, nullptr, formattedView(curInput, viewFormat));
            const vondo::RenderBufferStructuredView countView = {4, 0};
            inputs->setBuffer(countIndex, count, 4, &countView);
            vondo::RenderDescriptorSetBuilder set1;
            set1.begin();
            const uint32_t pixelsIndex = set1.addReadWriteTexture(0);
            const uint32_t changedIndex = set1.addReadWriteTexture(2);
            vondo::RenderDescriptorSet* outputs = descriptorSet(set1);
            outputs->setTexture(pixelsIndex, pixels, RenderTextureLayout::GENERAL);
            outputs->setTexture(changedIndex, changed, RenderTextureLayout::GENERAL);

            interop::FbCommonCB push;
            push.offset = offset;
            push.resolution = {W, H};
            push.usesHDR = usesHDR ? 1 : 0;

            const ShaderPipeline* entry;
            // Index into the library's arrays of read shaders, ordered 8, 16 and 32 bits. Depth
            // has its own pair of pipelines and does not use it.
            const int sizeIndex = size == 1 ? 0 : (size == 2 ? 1 : 2);
            if (c.pixels == Pixels::Depth) {
                entry = c.changes ? &library->fbReadAnyChangesDepth : &library->fbReadAnyFullDepth;
            } else {
                entry = c.changes ? &library->fbReadAnyChanges[sizeIndex] : &library->fbReadAnyFull[sizeIndex];
            }

            begin();
            // The junk value has to arrive before the clear pass and the read, hence the copy
            // first and then a barrier ahead of the compute work.
            list->copyBufferRegion(count, countSource, 4);
            vondo::RenderBufferBarrier countReady = {count, 2};
            list->barriers(RenderBarrierStage::COMPUTE, &countReady, 1, nullptr, 0);
            // The compare variant adds to the counter, so it needs a zeroed start: without this
            // pass the result would be 77 + 6 = 83 in place of 6. The full variant gets no clear,
            // which is what lets the test see that it leaves the counter alone.
            if (c.changes) {
                vondo::RenderDescriptorSetBuilder clearSet;
                clearSet.begin();
                const uint32_t clearIndex = clearSet.addReadWriteStructuredBuffer(0);
                vondo::RenderDescriptorSet* clear = descriptorSet(clearSet);
                clear->setBuffer(clearIndex, count, 4, &countView);
                list->setPipeline(library->fbChangesClear.pipeline.get());
                list->setComputePipelineLayout(library->fbChangesClear.pipelineLayout.get());
                list->setComputeDescriptorSet(clear, 0);
                list->dispatch(1, 1, 1);
                // The read pass touches the counter the clear has just written, so the clear must
                // finish first.
                list->barriers(RenderBarrierStage::COMPUTE, &countReady, 1, nullptr, 0);
            }
            // The descriptors were written with the GENERAL layout, so both textures have to be in
            // it when the dispatch runs.
            toLayout(pixels, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
            toLayout(changed, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
            list->setPipeline(entry->pipeline.get());
            list->setComputePipelineLayout(entry->pipelineLayout.get());
            list->setComputeDescriptorSet(inputs, 0);
            list->setComputeDescriptorSet(outputs, 1);
            list->setComputePushConstants(0, &push);
            list->dispatch(1, 1, 1);
            // The copies back are recorded in the same list, after the dispatch. Their contents
            // can be looked at only once submit has run the list.
            vondo::RenderBuffer* pixelsBack = readBack(pixels, pixelFormat, TW, TH, pixelSize);
            vondo::RenderBuffer* changedBack = readBack(changed, RenderFormat::R8_UINT, TW, TH, 1);
            vondo::RenderBuffer* countBack = readBack(count, 4);
            submit();

            const std::vector<uint8_t> pixelBytes = contents<uint8_t>(pixelsBack, TW * TH * pixelSize);
            const std::vector<uint8_t> flags = contents<uint8_t>(changedBack, TW * TH);
            const uint32_t counted = contents<uint32_t>(countBack, 1)[0];
            // Six for the compare variants, the untouched 77 for the full ones.
            EXPECT_EQ(counted, c.changes ? differing : junk);
            for (uint32_t y = 0; y < H; y++) {
                for (uint32_t x = 0; x < W; x++) {
                    const uint32_t i = y * W + x;
                    const uint32_t at = (y + offset.y) * TW + (x + offset.x);
                    // A full read flags each texel it covers, even where the two images agree; a
                    // compare read flags just those whose raw words differ.
                    const bool isChanged = !c.changes || texels[i] != current[i];
                    EXPECT_EQ(flags[at], isChanged ? 1 : 0) << "pixel " << x << "," << y;
                    // Nothing in this test fills the target beforehand, so a pixel the shader
                    // skips has no known value to compare.
                    if (!isChanged) {
                        continue;
                    }
                    const uint8_t* out = pixelBytes.data() + at * pixelSize;
                    if (c.pixels == Pixels::Depth) {
                        float z;
                        // Copies the bytes because the readback is a plain byte array, which may
                        // not be read through a float pointer.
                        std::memcpy(&z, out, 4);
                        EXPECT_FLOAT_EQ(z, ref::decodeDepth(uint16_t(texels[i]))) << std::hex << texels[i];
                        continue;
                    }
                    ref::Color8 expected;
                    if (c.pixels == Pixels::Bits8) {
                        // An 8-bit texel is copied into all four channels, alpha included: 0x80
                        // becomes (128, 128, 128, 128).
                        expected = {uint8_t(texels[i]), uint8_t(texels[i]), uint8_t(texels[i]), uint8_t(texels[i])};
                    } else if (c.pixels == Pixels::Bits16) {
                        expected = ref::decodeRGBA16(uint16_t(texels[i]));
                    } else {
                        expected = {uint8_t(texels[i] >> 24), uint8_t(texels[i] >> 16), uint8_t(texels[i] >> 8),
                                    uint8_t(texels[i])};
                    }
                    for (int k = 0; k < 4; k++) {
                        if (usesHDR) {
                            uint16_t channel;
                            std::memcpy(&channel, out + 2 * k, 2);
                            // Multiplying by 257 widens a byte to 16 bits exactly: 255 becomes
                            // 65,535 and 0x80 becomes 0x8080.
                            EXPECT_EQ(channel, expected[k] * 257) << "pixel " << x << "," << y << " channel " << k;
                        } else {
                            EXPECT_EQ(out[k], expected[k]) << "pixel " << x << "," << y << " channel " << k;
                        }
                    }
                }
            }
        }
    }
}

// Binds one buffer as both the new and the current image, so the inputs can't differ, and expects
// a zero flag for each texel and a zero count.
TEST_F(ShaderTransferTest, ReadingTwoEqualImagesChangesNothing) {
    setUpLibrary(false);
    const std::vector<uint8_t> bytes = guestBytes(guestTexels(Pixels::Bits16), 2);
    vondo::RenderBuffer* input = uploadBuffer(bytes.data(), bytes.size(), RenderBufferFlag::FORMATTED);
    vondo::RenderBuffer* count = buffer(4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    vondo::RenderTexture* pixels = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::STORAGE);
    vondo::RenderTexture* changed = texture2D(W, H, RenderFormat::R8_UINT, vondo::RenderTextureFlag::STORAGE);
    vondo::RenderDescriptorSetBuilder set0;
    set0.begin();
    set0.addFormattedBuffer(1);
    set0.addFormattedBuffer(2);
    set0.addReadWriteStructuredBuffer(3);
    vondo::RenderDescriptorSet* inputs = descriptorSet(set0);
    inputs->setBuffer(0, input, 0, nullptr, formattedView(input, RenderFormat::R16_UINT));
    inputs->setBuffer(1, input, 0, nullptr, formattedView(input, RenderFormat::R16_UINT));
    const vondo::RenderBufferStructuredView countView = {4, 0};
    inputs->setBuffer(2, count, 4, &countView);
    vondo::RenderDescriptorSetBuilder set1;
    set1.begin();
    set1.addReadWriteTexture(0);
    set1.addReadWriteTexture(2);
    vondo::RenderDescriptorSet* outputs = descriptorSet(set1);
    outputs->setTexture(0, pixels, RenderTextureLayout::GENERAL);
    outputs->setTexture(1, changed, RenderTextureLayout::GENERAL);
    vondo::RenderDescriptorSetBuilder clearSet;
    clearSet.begin();
    clearSet.addReadWriteStructuredBuffer(0);
    vondo::RenderDescriptorSet* clear = descriptorSet(clearSet);
    clear->setBuffer(0, count, 4, &countView);
    interop::FbCommonCB push;
    push.resolution = {W, H};

    begin();
    list->setPipeline(library->fbChangesClear.pipeline.get());
    list->setComputePipelineLayout(library->fbChangesClear.pipelineLayout.get());
    // Nothing uploads a start value for the counter here; the zero expected at the end rests on
    // this pass and on the barrier that follows it.
    list->setComputeDescriptorSet(clear, 0);
    list->dispatch(1, 1, 1);
    vondo::RenderBufferBarrier cleared = {count, 2};
    list->barriers(RenderBarrierStage::COMPUTE, &cleared, 1, nullptr, 0);
    toLayout(pixels, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
    toLayout(changed, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
    // Element 1 is the 16-bit shader, matching the R16_UINT views bound above.
    list->setPipeline(library->fbReadAnyChanges[1].pipeline.get());
    list->setComputePipelineLayout(library->fbReadAnyChanges[1].pipelineLayout.get());
    list->setComputeDescriptorSet(inputs, 0);
    list->setComputeDescriptorSet(outputs, 1);
    list->setComputePushConstants(0, &push);
    list->dispatch(1, 1, 1);
    vondo::RenderBuffer* changedBack = readBack(changed, RenderFormat::R8_UINT, W, H, 1);
    vondo::RenderBuffer* countBack = readBack(count, 4);
    submit();
    EXPECT_EQ(contents<uint8_t>(changedBack, N), std::vector<uint8_t>(N, 0));
    EXPECT_EQ(contents<uint32_t>(countBack, 1)[0], 0u);
}

// --- Framebuffer writes ------------------------------------------------------

// Target colours in bytes, chosen to cover rounding, coverage bits and the
// even and odd columns.
std::vector<ref::Color8> targetColours() {
    std::vector<ref::Color8> colours(N);
    for (uint32_t i = 0; i < N; i++) {
        // Red climbs in steps of 17 from 0 to 255 and green falls from 255 to 60, so the two
        // channels that supply 8-bit texels can be told apart. Blue wraps at 256: for pixel 6, 318
        // becomes 62. Alpha stays small, up to 45, because it carries coverage counts.
        colours[i] = {uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t((i * 53) & 0xFF), uint8_t(i * 3)};
    }
    colours[0] = {255, 255, 255, 7};   // white holding coverage 7
    colours[9] = {250, 250, 250, 255}; // (1, 2): Bayer value 7
    // With black colour bits and no dither, coverage is the one thing that can set a bit in the
    // 16-bit word.
    colours[5] = {0, 0, 0, 4};
    return colours;
}

// One run of the colour write shader. A siz of 3 stores four bytes per texel, 2 stores two, and 1
// and 0 store one; fmt picks the layout within that size, with 0 as RGBA.
struct WriteCase {
    uint32_t siz;
    uint32_t fmt;
    uint32_t ditherPattern;
};

// Writes one set of colours through a single shader under various size, format and dither
// settings, then rebuilds each stored texel from the buffer and compares it with a value computed
// on the CPU.
TEST_F(ShaderTransferTest, FramebufferWritesEncodeEachSizeAndFormat) {
    setUpLibrary(false);
    const std::vector<ref::Color8> colours = targetColours();
    // The list mixes pairs that have an encoding with pairs that don't, such as siz 2 with fmt 3
    // or siz 0 with any fmt, which are expected to give zero. RGBA16 runs through patterns 0 to 3
    // and also 9. The entry 1, 4, 1 asks for a dither on an 8-bit format, where the raw byte is
    // still expected.
    const WriteCase cases[] = {
        {3, 0, 0}, {3, 2, 0}, {2, 0, 0}, {2, 0, 1}, {2, 0, 2}, {2, 0, 3}, {2, 0, 9},
        {2, 3, 0}, {1, 2, 0}, {1, 4, 1}, {1, 0, 0}, {1, 3, 0}, {0, 0, 0}, {0, 2, 0},
    };
    // Fixed so that a noise pattern repeats from run to run; the shader and the reference receive
    // the same seed.
    const uint32_t seed = 0x13579BDF;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE("siz " + std::to_string(c.siz) + " fmt " + std::to_string(c.fmt) + " dither " +
                     std::to_string(c.ditherPattern));
        const uint32_t size = c.siz == 3 ? 4 : (c.siz == 2 ? 2 : 1);
        const RenderFormat viewFormat =
            size == 1 ? RenderFormat::R8_UINT : (size == 2 ? RenderFormat::R16_UINT : RenderFormat::R32_UINT);
        vondo::RenderTexture* input = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM);
        // The shader writes the buffer through a typed view, so it needs the formatted flag as
        // well as storage. The view's texel size has to equal size, or the byte positions checked
        // below would not line up.
        vondo::RenderBuffer* output =
            buffer(N * size, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
        vondo::RenderDescriptorSetBuilder set0;
        set0.begin();
        set0.addReadWriteFormattedBuffer(1);
        vondo::RenderDescriptorSet* outputs = descriptorSet(set0);
        outputs->setBuffer(0, output, 0, nullptr, formattedView(output, viewFormat));
        vondo::RenderDescriptorSetBuilder set1;
        set1.begin();
        set1.addTexture(0);
        vondo::RenderDescriptorSet* inputs = descriptorSet(set1);
        inputs->setTexture(0, input, RenderTextureLayout::SHADER_READ);
        interop::FbCommonCB push;
        push.resolution = {W, H};
        push.siz = c.siz;
        push.fmt = c.fmt;
        push.ditherPattern = c.ditherPattern;
        push.ditherRandomSeed = seed;

        begin();
        upload(input, RenderFormat::R8G8B8A8_UNORM, W, H, colours.data(), 4);
        list->setPipeline(library->fbWriteColor.pipeline.get());
        list->setComputePipelineLayout(library->fbWriteColor.pipelineLayout.get());
        list->setComputeDescriptorSet(outputs, 0);
        list->setComputeDescriptorSet(inputs, 1);
        list->setComputePushConstants(0, &push);
        list->dispatch(1, 1, 1);
        vondo::RenderBuffer* back = readBack(output, N * size);
        submit();

        const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * size);
        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                const uint32_t i = y * W + x;
                const ref::Color8& k = colours[i];
                // The reference takes channels from 0 to 1, which is how the shader sees an 8-bit
                // UNORM texture.
                const std::array<float, 4> c01 = {k[0] / 255.0f, k[1] / 255.0f, k[2] / 255.0f, k[3] / 255.0f};
                // Remains zero for the pairs without an encoding, so those cases check that the
                // shader stores zero texels.
                uint32_t value = 0;
                if (c.siz == 3 && c.fmt == 0) {
                    // Red goes in the top byte and alpha in the lowest: pixel 0, white with
                    // coverage 7, becomes 0xFFFFFF07.
                    value = (uint32_t(k[0]) << 24) | (uint32_t(k[1]) << 16) | (uint32_t(k[2]) << 8) | k[3];
                } else if (c.siz == 2 && c.fmt == 0) {
                    // The dither depends on the pixel's column and row, and also receives the
                    // running index i, y * W + x. The final false selects coverage counted over
                    // 255.
                    value = ref::encodeRGBA16(c01, ref::dither(c.ditherPattern, x, y, seed, i), false);
                } else if (c.siz == 1 && (c.fmt == 2 || c.fmt == 4)) {
                    // An 8-bit image is held two columns at a time in red and green. Column 2 of
                    // row 0 takes red, 34; column 3 takes green, 255 - 39 = 216.
                    value = (x % 2 == 0) ? k[0] : k[1];
                }
                // Big-endian in the buffer, as the guest reads it.
                uint32_t stored = 0;
                for (uint32_t b = 0; b < size; b++) {
                    stored = (stored << 8) | bytes[i * size + b];
                }
                EXPECT_EQ(stored, value) << "pixel " << x << "," << y;
            }
        }
    }
}

// Uses no shader: it pins the CPU reference to values worked out by hand, because the write tests
// take that reference as their answer.
TEST_F(ShaderTransferTest, SixteenBitWriteKeepsTheCoverageBitAndSaturatesTheDither) {
    // White with coverage 7 stores 0xFFFF without dither; with the Bayer value 7 a
    // channel byte of 250 becomes min(257, 255) >> 3 = 31.
    EXPECT_EQ(ref::encodeRGBA16({1.0f, 1.0f, 1.0f, 7 / 255.0f}, 0, false), 0xFFFF);
    EXPECT_EQ(ref::dither(1, 1, 2, 0, 0), 7u);
    // The shift by 11 leaves the five red bits. Without the limit at 255, 257 >> 3 would be 32,
    // which does not fit in five bits.
    EXPECT_EQ(ref::encodeRGBA16({250 / 255.0f, 0.0f, 0.0f, 0.0f}, 7, false) >> 11, 31);
}

// Repeats the RGBA16 write with a 16-bit-per-channel target. The alpha words are small counts such
// as 3, 4 and 7 beside large ones such as 65,532, so scaling by 255 in place of 65,535 would
// misread them.
TEST_F(ShaderTransferTest, HDRTargetsKeepTheCoverageOverSixteenBits) {
    setUpLibrary(true);
    // Alpha words holding coverage counts over 65,535.
    const uint16_t texels[N * 4] = {
        65535, 65535, 65535, 7,     0,   0,   0,   4,     0,     0,   0,   3,  32768, 16384, 8192, 65535,
        1000,  2000,  3000,  12,    0,   0,   0,   0,     65535, 0,   0,   5,  0,     65535, 0,    6,
        0,     0,     65535, 65532, 257, 514, 771, 65535, 100,   200, 300, 2,  400,   500,   600,  1,
        65535, 65535, 65535, 0,     1,   1,   1,   4,     2,     2,   2,   36, 3,     3,     3,    1004,
    };
    vondo::RenderTexture* input = texture2D(W, H, RenderFormat::R16G16B16A16_UNORM);
    vondo::RenderBuffer* output =
        buffer(N * 2, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
    vondo::RenderDescriptorSetBuilder set0;
    set0.begin();
    set0.addReadWriteFormattedBuffer(1);
    vondo::RenderDescriptorSet* outputs = descriptorSet(set0);
    outputs->setBuffer(0, output, 0, nullptr, formattedView(output, RenderFormat::R16_UINT));
    vondo::RenderDescriptorSetBuilder set1;
    set1.begin();
    set1.addTexture(0);
    vondo::RenderDescriptorSet* inputs = descriptorSet(set1);
    inputs->setTexture(0, input, RenderTextureLayout::SHADER_READ);
    interop::FbCommonCB push;
    push.resolution = {W, H};
    push.siz = 2;
    push.fmt = 0;
    // Pattern 3 is expected to add nothing: the reference below is called with a dither of 0 for
    // each pixel.
    push.ditherPattern = 3;
    push.usesHDR = 1;

    begin();
    // Four 16-bit words make 8 bytes per pixel.
    upload(input, RenderFormat::R16G16B16A16_UNORM, W, H, texels, 8);
    list->setPipeline(library->fbWriteColor.pipeline.get());
    list->setComputePipelineLayout(library->fbWriteColor.pipelineLayout.get());
    list->setComputeDescriptorSet(outputs, 0);
    list->setComputeDescriptorSet(inputs, 1);
    list->setComputePushConstants(0, &push);
    list->dispatch(1, 1, 1);
    vondo::RenderBuffer* back = readBack(output, N * 2);
    submit();
    const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * 2);
    for (uint32_t i = 0; i < N; i++) {
        const std::array<float, 4> c = {texels[i * 4] / 65535.0f, texels[i * 4 + 1] / 65535.0f,
                                        texels[i * 4 + 2] / 65535.0f, texels[i * 4 + 3] / 65535.0f};
        // Joins the two bytes high first, the guest's order. The last argument, true, tells the
        // reference that coverage is counted over 65,535.
        EXPECT_EQ((bytes[i * 2] << 8) | bytes[i * 2 + 1], ref::encodeRGBA16(c, 0, true)) << "pixel " << i;
    }
}

// Runs the depth write shader on a float texture and compares the 16-bit words with the reference
// encoder, then checks the reference decoder at both ends of the range.
TEST_F(ShaderTransferTest, DepthWritesEncodeN64Depth) {
    setUpLibrary(false);
    // From 0.5 through 0.75 and 0.875 up to 0.99609375, the gap to 1 halves each time, which lands
    // near the places where the N64 format changes exponent. The last row adds 1.5 and -0.5, which
    // a float texture holds as they are, so out-of-range input is compared too.
    const float depths[N] = {1.0f,      0.0f,       0.5f,        0.25f,  0.75f,     0.875f, 0.9375f, 0.96875f,
                             0.984375f, 0.9921875f, 0.99609375f, 0.999f, 0.123456f, 1.5f,   -0.5f,   0.6180339f};
    vondo::RenderTexture* input = texture2D(W, H, RenderFormat::R32_FLOAT);
    vondo::RenderBuffer* output =
        buffer(N * 2, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
    vondo::RenderDescriptorSetBuilder set0;
    set0.begin();
    set0.addReadWriteFormattedBuffer(1);
    vondo::RenderDescriptorSet* outputs = descriptorSet(set0);
    outputs->setBuffer(0, output, 0, nullptr, formattedView(output, RenderFormat::R16_UINT));
    vondo::RenderDescriptorSetBuilder set1;
    set1.begin();
    set1.addTexture(0);
    vondo::RenderDescriptorSet* inputs = descriptorSet(set1);
    inputs->setTexture(0, input, RenderTextureLayout::SHADER_READ);
    interop::FbCommonCB push;
    // Size, format and dither keep their defaults; the output is a 16-bit word for depth in any
    // case.
    push.resolution = {W, H};

    begin();
    upload(input, RenderFormat::R32_FLOAT, W, H, depths, 4);
    list->setPipeline(library->fbWriteDepth.pipeline.get());
    list->setComputePipelineLayout(library->fbWriteDepth.pipelineLayout.get());
    list->setComputeDescriptorSet(outputs, 0);
    list->setComputeDescriptorSet(inputs, 1);
    list->setComputePushConstants(0, &push);
    list->dispatch(1, 1, 1);
    vondo::RenderBuffer* back = readBack(output, N * 2);
    submit();
    const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * 2);
    // A literal expectation beside the reference, so a mistake shared by shader and reference
    // would still show here. Exponent 7 in the top three bits is 0xE000, and 0x7FF shifted left by
    // 2 is 0x1FFC; together they make 0xFFFC.
    EXPECT_EQ((bytes[0] << 8) | bytes[1], 0xFFFC) << "1.0 is exponent 7, mantissa 0x7FF";
    for (uint32_t i = 0; i < N; i++) {
        EXPECT_EQ((bytes[i * 2] << 8) | bytes[i * 2 + 1], ref::encodeDepth(depths[i])) << "depth " << depths[i];
    }
    EXPECT_EQ(ref::decodeDepth(0xFFFC), 1.0f);
    EXPECT_EQ(ref::decodeDepth(0), 0.0f);
}

// --- Texture decoding ---------------------------------------------------------

struct DecodeCase {
    uint32_t fmt;
    uint32_t siz;
    // In bytes from the start of the 4,096-byte memory, as is the stride from one row to the next.
    uint32_t address;
    uint32_t stride;
    // Takes part for 4-bit indices, where it selects one of the small palettes; the other cases
    // leave it at 0.
    uint32_t palette;
    // Zero means no palette lookup, 0x8000 RGBA16 entries and 0xC000 IA16 entries; 0x4000 stands
    // in the cases as a type that is neither.
    uint32_t tlut;
};

// Fills a texture memory image with pseudo-random bytes, decodes a 4x4 tile from it once per case
// on the GPU, and compares each texel exactly with the reference decoder run on the same bytes.
TEST_F(ShaderTransferTest, TextureDecodeFollowsTheTMEMRules) {
    setUpLibrary(false);
    uint8_t tmem[4096];
    uint32_t state = 0x2545F491;
    for (uint8_t& byte : tmem) {
        // A linear congruential step whose 32-bit overflow is part of the method. The top byte is
        // kept because the low bits of such a generator repeat after few steps. The fixed start
        // value gives the same memory in each run.
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    // Beyond the valid sizes 0 to 3, one case uses 4. For the wrapping cases, row 0 of 16-bit
    // texels at 4,088 just fits, as 4 * 2 bytes end at 4,096, and the next row starts over at byte
    // 0. At 4,093 the fourth 8-bit texel of row 0 is already the one that wraps.
    const DecodeCase cases[] = {
        // Every format at every size, no palette.
        {0, 0, 0, 8, 0, 0},
        {1, 0, 16, 8, 0, 0},
        {2, 0, 32, 8, 5, 0},
        {3, 0, 48, 8, 0, 0},
        {4, 0, 64, 8, 0, 0},
        {7, 0, 0, 8, 0, 0},
        {0, 1, 0, 8, 0, 0},
        {1, 1, 8, 8, 0, 0},
        {2, 1, 16, 8, 0, 0},
        {3, 1, 24, 8, 0, 0},
        {4, 1, 32, 8, 0, 0},
        {5, 1, 0, 8, 0, 0},
        {0, 2, 0, 8, 0, 0},
        {1, 2, 8, 16, 0, 0},
        {2, 2, 16, 8, 0, 0},
        {3, 2, 24, 8, 0, 0},
        {4, 2, 32, 8, 0, 0},
        {6, 2, 0, 8, 0, 0},
        {0, 3, 0, 8, 0, 0},
        {0, 3, 1900, 16, 0, 0},
        {1, 3, 8, 16, 0, 0},
        {2, 3, 16, 16, 0, 0},
        {3, 3, 24, 16, 0, 0},
        {4, 3, 32, 16, 0, 0},
        {5, 3, 0, 16, 0, 0},
        {0, 4, 0, 8, 0, 0},
        // Palettes: 4-bit with a palette number, 8-bit and 16-bit indices, both TLUT types and an unknown one.
        {2, 0, 40, 8, 3, 0x8000},
        {2, 0, 40, 8, 15, 0xC000},
        {2, 1, 40, 8, 0, 0x8000},
        {2, 1, 40, 8, 0, 0xC000},
        {4, 1, 40, 8, 0, 0x4000},
        {0, 2, 40, 8, 0, 0x8000},
        // Addresses that run past the end of TMEM wrap.
        {0, 2, 4088, 8, 0, 0},
        {3, 1, 4093, 8, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE("fmt " + std::to_string(c.fmt) + " siz " + std::to_string(c.siz) + " address " +
                     std::to_string(c.address) + " tlut " + std::to_string(c.tlut));
        vondo::RenderTextureDesc tmemDesc = vondo::RenderTextureDesc::Texture2D(4096, 1, 1, RenderFormat::R8_UINT);
        // The helper describes a 2D texture of 4096 by 1; changing the dimension makes it a 1D
        // texture, where a texel coordinate is simply a byte address.
        tmemDesc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
        vondo::RenderTexture* tmemTexture = texture(tmemDesc);
        vondo::RenderTexture* output = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::STORAGE);
        vondo::RenderDescriptorSetBuilder set0;
        set0.begin();
        set0.addTexture(1);
        set0.addReadWriteTexture(2);
        vondo::RenderDescriptorSet* set = descriptorSet(set0);
        // Places 0 and 1 in the set are bindings 1 and 2, in the order they were added.
        set->setTexture(0, tmemTexture, RenderTextureLayout::SHADER_READ);
        set->setTexture(1, output, RenderTextureLayout::GENERAL);
        interop::TextureDecodeCB push;
        push.Resolution = {W, H};
        push.fmt = c.fmt;
        push.siz = c.siz;
        push.address = c.address;
        push.stride = c.stride;
        push.palette = c.palette;
        push.tlut = c.tlut;

        begin();
        upload(tmemTexture, RenderFormat::R8_UINT, 4096, 1, tmem, 1);
        toLayout(output, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
        list->setPipeline(library->textureDecode.pipeline.get());
        list->setComputePipelineLayout(library->textureDecode.pipelineLayout.get());
        list->setComputeDescriptorSet(set, 0);
        list->setComputePushConstants(0, &push);
        list->dispatch(1, 1, 1);
        vondo::RenderBuffer* back = readBack(output, RenderFormat::R8G8B8A8_UNORM, W, H, 4);
        submit();
        const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * 4);
        for (uint32_t t = 0; t < H; t++) {
            for (uint32_t s = 0; s < W; s++) {
                // The reference reads the CPU array that was uploaded, so both sides start from
                // the same bytes.
                const ref::Color8 expected =
                    ref::decodeTMEM(tmem, s, t, c.fmt, c.siz, c.address, c.stride, c.palette, c.tlut);
                const uint8_t* got = bytes.data() + (t * W + s) * 4;
                EXPECT_EQ(ref::Color8({got[0], got[1], got[2], got[3]}), expected) << "texel " << s << "," << t;
            }
        }
    }
}

// A check of the reference decoder alone. Palette entries lie eight bytes apart from byte 2,048,
// so index 3 is at 2,048 + 3 * 8 = 2,072.
TEST(TMEMReferenceTest, IA16PaletteEntryOfIndexThreeSitsAt2072) {
    // A CI8 texel of index 3 reads its IA16 entry at TMEM byte 2,048 + 24.
    uint8_t tmem[4096] = {};
    // The rest of the memory is zero, so a lookup at a wrong address would give zeros and fail.
    tmem[0] = 3;
    tmem[2048 + 24] = 0xAB;
    tmem[2048 + 25] = 0xCD;
    // An IA16 entry has intensity in its high byte, copied to red, green and blue, and alpha in
    // its low byte.
    EXPECT_EQ(ref::decodeTMEM(tmem, 0, 0, 2, 1, 0, 8, 0, 0xC000), (ref::Color8{0xAB, 0xAB, 0xAB, 0xCD}));
}

// --- Framebuffer reinterpretation ---------------------------------------------

struct ReinterpretCase {
    const char* label;
    // The source and destination pairs use the codes of the write tests. tlutFormat is the palette
    // type plus one, which keeps 0 free to mean that there is no palette: 0x8000 + 1 is an RGBA16
    // palette.
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, ditherPattern;
    // Source columns per output column. At 0.5 the output columns 0 to 3 read source columns 0, 0,
    // 1 and 1.
    float sampleScale;
};

// Draws on one framebuffer picture as if its memory held another format. The expected value is
// rebuilt on the CPU in the same steps: pick the source pixel, encode it as the source format
// would store it, and read those bits as the destination format, through the palette where one is
// given.
TEST_F(ShaderTransferTest, ReinterpretationReadsAFramebufferUnderAnotherFormat) {
    setUpLibrary(false);
    const std::vector<ref::Color8> colours = targetColours();
    uint8_t tlut[4096];
    for (uint32_t i = 0; i < 4096; i++) {
        // The XOR with i >> 3 separates the palette entries. An entry starts every eight bytes,
        // and i * 37 alone repeats there after 32 entries; with the XOR, entry 0 starts with byte
        // 11 and entry 32 with 43.
        tlut[i] = uint8_t((i * 37 + 11) ^ (i >> 3));
    }
    const ReinterpretCase cases[] = {
        {"RGBA16 as CI8, RGBA16 palette", 2, 0, 1, 2, 0x8000 + 1, 0, 1.0f},
        {"RGBA16 as CI8, IA16 palette, Bayer", 2, 0, 1, 2, 0xC000 + 1, 1, 1.0f},
        {"RGBA16 as CI8, other palette type", 2, 0, 1, 2, 0x4000 + 1, 3, 1.0f},
        {"RGBA16 as CI8, half-width source, noise", 2, 0, 1, 2, 0x8000 + 1, 2, 0.5f},
        {"CI8 as I8", 1, 2, 1, 4, 0, 0, 1.0f},
        {"I8 as CI8, half-width source", 1, 4, 1, 2, 0, 0, 0.5f},
        {"IA8 as I8", 1, 3, 1, 4, 0, 0, 1.0f},
        {"RGBA16 as IA16", 2, 0, 2, 3, 0, 0, 1.0f},
        {"RGBA16 as RGBA16", 2, 0, 2, 0, 0, 0, 1.0f},
        {"RGBA16 as CI8 without palette", 2, 0, 1, 2, 0, 0, 1.0f},
    };
    const uint32_t seed = 0xC0FFEE;
    // Moves the dither lattice against the picture. The unequal parts make a swapped or ignored
    // offset change the result for the patterned cases.
    const interop::uint2 ditherOffset = {5, 3};
    for (const ReinterpretCase& c : cases) {
        SCOPED_TRACE(c.label);
        vondo::RenderTexture* input = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM);
        vondo::RenderTextureDesc tlutDesc = vondo::RenderTextureDesc::Texture2D(4096, 1, 1, RenderFormat::R8_UINT);
        tlutDesc.dimension = vondo::RenderTextureDimension::TEXTURE_1D;
        vondo::RenderTexture* tlutTexture = texture(tlutDesc);
        vondo::RenderTexture* output = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::STORAGE);
        vondo::RenderDescriptorSetBuilder set0;
        set0.begin();
        set0.addTexture(1);
        set0.addTexture(2);
        set0.addReadWriteTexture(3);
        vondo::RenderDescriptorSet* set = descriptorSet(set0);
        // Places 0, 1 and 2 correspond to bindings 1, 2 and 3.
        set->setTexture(0, input, RenderTextureLayout::SHADER_READ);
        set->setTexture(1, tlutTexture, RenderTextureLayout::SHADER_READ);
        set->setTexture(2, output, RenderTextureLayout::GENERAL);
        interop::FbReinterpretCB push;
        push.resolution = {W, H};
        push.sampleScale = c.sampleScale;
        push.srcSiz = c.srcSiz;
        push.srcFmt = c.srcFmt;
        push.dstSiz = c.dstSiz;
        push.dstFmt = c.dstFmt;
        push.tlutFormat = c.tlutFormat;
        push.ditherPattern = c.ditherPattern;
        push.ditherRandomSeed = seed;
        push.ditherOffset = ditherOffset;

        begin();
        upload(input, RenderFormat::R8G8B8A8_UNORM, W, H, colours.data(), 4);
        upload(tlutTexture, RenderFormat::R8_UINT, 4096, 1, tlut, 1);
        toLayout(output, RenderTextureLayout::GENERAL, RenderBarrierStage::COMPUTE);
        list->setPipeline(library->fbReinterpret.pipeline.get());
        list->setComputePipelineLayout(library->fbReinterpret.pipelineLayout.get());
        list->setComputeDescriptorSet(set, 0);
        list->setComputePushConstants(0, &push);
        list->dispatch(1, 1, 1);
        vondo::RenderBuffer* back = readBack(output, RenderFormat::R8G8B8A8_UNORM, W, H, 4);
        submit();
        const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * 4);

        for (uint32_t y = 0; y < H; y++) {
            for (uint32_t x = 0; x < W; x++) {
                // Scaling applies to columns only; the row is used unchanged in the next line.
                const uint32_t sx = uint32_t(std::floor(float(x) * c.sampleScale));
                const ref::Color8& k = colours[y * W + sx];
                const std::array<float, 4> c01 = {k[0] / 255.0f, k[1] / 255.0f, k[2] / 255.0f, k[3] / 255.0f};
                // The starting value is the source colour, which stands for pairs that need no
                // conversion, such as RGBA16 read as RGBA16, and for the CI8 case without a
                // palette.
                std::array<float, 4> expected = c01;
                // An 8-bit source keeps even columns in red and odd ones in green. The parity is
                // that of the source column sx, which differs from x when the source is half as
                // wide.
                const uint32_t b = (sx % 2 == 0) ? k[0] : k[1];
                if (c.srcSiz == 2 && c.srcFmt == 0 && c.dstSiz == 1 && c.tlutFormat > 0) {
                    // The dither position comes from the source column, so two output columns that
                    // read the halves of one word see the same dithered word. For x = 2 at scale
                    // 0.5 and y = 0, sx is 1, the position is (6, 3), and the running index is 3 *
                    // 4 + 6 = 18.
                    const uint32_t px = sx + ditherOffset.x, py = y + ditherOffset.y;
                    const uint32_t d = ref::dither(c.ditherPattern, px, py, seed, py * W + px);
                    const uint16_t value = ref::encodeRGBA16(c01, d, false);
                    // One 16-bit word covers two 8-bit indices, the high byte under the even
                    // column and the low byte under the odd one. Pixel 0, white with coverage 7,
                    // encodes without dither to 0xFFFF and gives index 255.
                    const uint32_t index = (x % 2 == 0) ? (value >> 8) : (value & 0xFF);
                    // The largest index, 255, leads to 2,048 + 2,040 = 4,088, so both bytes of the
                    // entry still lie inside the 4,096-byte memory.
                    const uint32_t entry = 2048 + index * 8;
                    const uint32_t word = (tlut[entry & 4095] << 8) | tlut[(entry + 1) & 4095];
                    // Takes off the one that was added to tell a palette from no palette.
                    const uint32_t type = c.tlutFormat - 1;
                    if (type == 0x8000) {
                        const ref::Color8 e = ref::decodeRGBA16(uint16_t(word));
                        expected = {e[0] / 255.0f, e[1] / 255.0f, e[2] / 255.0f, e[3] / 255.0f};
                    } else if (type == 0xC000) {
                        expected = {(word >> 8) / 255.0f, (word >> 8) / 255.0f, (word >> 8) / 255.0f,
                                    (word & 0xFF) / 255.0f};
                    } else {
                        // A palette type that is neither RGBA16 nor IA16 is expected to give
                        // opaque black, whatever the entry holds.
                        expected = {0.0f, 0.0f, 0.0f, 1.0f};
                    }
                } else if (c.srcSiz == 1 && (c.srcFmt == 2 || c.srcFmt == 4) && c.dstSiz == 1) {
                    // CI8 and I8 without a palette agree: the byte goes to all four channels.
                    expected = {b / 255.0f, b / 255.0f, b / 255.0f, b / 255.0f};
                } else if (c.srcSiz == 1 && c.srcFmt == 3 && c.dstSiz == 1) {
                    // The high four bits are intensity and the low four alpha. Multiplying by 17
                    // widens them to a byte: 0xFA gives 15 * 17 = 255 and 10 * 17 = 170.
                    expected = {(b >> 4) * 17 / 255.0f, (b >> 4) * 17 / 255.0f, (b >> 4) * 17 / 255.0f,
                                (b & 15) * 17 / 255.0f};
                } else if (c.srcSiz == 2 && c.srcFmt == 0 && c.dstSiz == 2 && c.dstFmt == 3) {
                    // This pair goes through a 32-bit word with ten bits per colour channel and
                    // two for alpha, and not through the RGBA16 encoding.
                    uint32_t c10[4];
                    for (int j = 0; j < 4; j++) {
                        c10[j] = ref::roundEven(std::clamp(c01[j] * 1023.0f, 0.0f, 1023.0f));
                    }
                    // Alpha becomes both low bits as soon as its ten-bit value is above zero. The
                    // upper half of the word is then intensity and the lower half alpha: white
                    // with coverage 7 gives 0xFFFFFFFF, so 1 in each channel, while black with
                    // coverage 4 gives 3, so intensity 0 and an alpha of 3 / 65,535.
                    const uint32_t w = (c10[0] << 22) | (c10[1] << 12) | (c10[2] << 2) | (c10[3] > 0 ? 3 : 0);
                    const float h = (w >> 16) / 65535.0f;
                    expected = {h, h, h, (w & 0xFFFF) / 65535.0f};
                }
                const uint8_t* got = bytes.data() + (y * W + x) * 4;
                for (int j = 0; j < 4; j++) {
                    // Storing to an 8-bit channel may round by up to half a step; the extra 0.0001
                    // allows for float error.
                    EXPECT_NEAR(got[j], expected[j] * 255.0f, 0.5001) << "pixel " << x << "," << y << " channel " << j;
                }
            }
        }
    }
}

// --- Copies between colour and depth targets ----------------------------------

TEST_F(ShaderTransferTest, ColourAndDepthCopiesGoThroughTheN64Encodings) {
    // A colour target copied into a depth target reads its RGBA16 value as an N64
    // depth; copied back, the depth's 16-bit value reads as an RGBA16 colour.
    setUpLibrary(false);
    // Two passes follow in one command list, the first writing the depth target and the second
    // sampling it, so the final colour has passed through both encodings.
    const std::vector<ref::Color8> colours = targetColours();
    vondo::RenderTexture* colour = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM);
    vondo::RenderTexture* depth = texture2D(W, H, RenderFormat::D32_FLOAT, vondo::RenderTextureFlag::DEPTH_TARGET);
    // Colour attachment for the depth pass; its contents are not read back.
    vondo::RenderTexture* depthColour =
        texture2D(W, H, RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::RENDER_TARGET);
    vondo::RenderTexture* result =
        texture2D(W, H, RenderFormat::R8G8B8A8_UNORM, vondo::RenderTextureFlag::RENDER_TARGET);
    vondo::RenderFramebuffer* toDepth = framebuffer(depthColour, depth);
    vondo::RenderFramebuffer* toColour = framebuffer(result);
    vondo::RenderDescriptorSetBuilder colourSet;
    colourSet.begin();
    colourSet.addTexture(1);
    vondo::RenderDescriptorSet* readColour = descriptorSet(colourSet);
    readColour->setTexture(0, colour, RenderTextureLayout::SHADER_READ);
    vondo::RenderDescriptorSetBuilder depthSet;
    depthSet.begin();
    depthSet.addTexture(1);
    vondo::RenderDescriptorSet* readDepth = descriptorSet(depthSet);
    readDepth->setTexture(0, depth, RenderTextureLayout::SHADER_READ);
    interop::RenderTargetCopyCB push;
    push.usesHDR = 0;

    begin();
    upload(colour, RenderFormat::R8G8B8A8_UNORM, W, H, colours.data(), 4);
    toLayout(depthColour, RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
    toLayout(depth, RenderTextureLayout::DEPTH_WRITE, RenderBarrierStage::GRAPHICS);
    drawFullScreen(library->rtCopyColorToDepth, toDepth, W, H, readColour, &push);
    // The second pass samples the depth it has just been given, so the depth texture has to leave
    // its write layout before that draw and match the layout in readDepth's descriptor.
    toLayout(depth, RenderTextureLayout::SHADER_READ, RenderBarrierStage::GRAPHICS);
    toLayout(result, RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
    drawFullScreen(library->rtCopyDepthToColor, toColour, W, H, readDepth, &push);
    vondo::RenderBuffer* back = readBack(result, RenderFormat::R8G8B8A8_UNORM, W, H, 4);
    submit();
    const std::vector<uint8_t> bytes = contents<uint8_t>(back, N * 4);
    for (uint32_t i = 0; i < N; i++) {
        const ref::Color8& k = colours[i];
        const uint16_t asRGBA16 =
            ref::encodeRGBA16({k[0] / 255.0f, k[1] / 255.0f, k[2] / 255.0f, k[3] / 255.0f}, 0, false);
        // The trip through depth is not lossless, so the expected value repeats it. White with
        // coverage 7 is 0xFFFF, which decodes to depth 1.0 and encodes again as 0xFFFC; read as a
        // colour, that has blue 30 of 31 and a clear alpha bit.
        const ref::Color8 expected = ref::decodeRGBA16(ref::encodeDepth(ref::decodeDepth(asRGBA16)));
        EXPECT_EQ(ref::Color8({bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], bytes[i * 4 + 3]}), expected)
            << "pixel " << i;
    }
}

// --- Video-interface output ---------------------------------------------------

struct OutputCase {
    const char* label;
    // A pointer to a member, so the table names a pipeline without holding the address of one in a
    // particular library. It also lets the test recognise the nearest pass by comparing members.
    const ShaderPipeline ShaderLibrary::*entry;
    // Side of the square output in pixels: 4 shows the picture one to one, 8 doubles it.
    uint32_t outputSize;
    float gamma;
    bool flat; // one colour over the whole picture
};

// Draws a 4x4 picture to a screen-like BGRA target through the nearest, linear and pixel passes
// and compares the visible pixels with the source colour raised to the case's gamma.
TEST_F(ShaderTransferTest, VideoInterfacePassShowsTheVideoAreaWithGamma) {
    setUpLibrary(false);
    std::vector<ref::Color8> picture(N);
    for (uint32_t i = 0; i < N; i++) {
        // Alpha varies here and is 0 in the flat picture, yet the output alpha has to be 255, so a
        // pass that let the source alpha through would fail.
        picture[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t((i * 97) & 0xFF), uint8_t(i * 5)};
    }
    const OutputCase cases[] = {
        {"nearest", &ShaderLibrary::videoInterfaceNearest, 4, 1.0f, false},
        {"nearest with gamma", &ShaderLibrary::videoInterfaceNearest, 4, 2.2f, false},
        {"nearest, doubled", &ShaderLibrary::videoInterfaceNearest, 8, 1.0f, false},
        // The linear and pixel passes sample through the linear set, whose
        // anisotropic footprint is the driver's: a flat picture shows the same
        // under any footprint, away from the border colour at the edges.
        {"linear, flat", &ShaderLibrary::videoInterfaceLinear, 4, 1.0f, true},
        {"linear with gamma, flat", &ShaderLibrary::videoInterfaceLinear, 8, 0.5f, true},
        {"pixel, flat", &ShaderLibrary::videoInterfacePixel, 4, 1.0f, true},
    };
    const std::vector<ref::Color8> flat(N, ref::Color8{200, 100, 30, 0});
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<ref::Color8>& shown = c.flat ? flat : picture;
        const ShaderPipeline& entry = (*library).*c.entry;
        vondo::RenderTexture* input = texture2D(W, H, RenderFormat::R8G8B8A8_UNORM);
        const uint32_t S = c.outputSize;
        vondo::RenderTexture* target =
            texture2D(S, S, RenderFormat::B8G8R8A8_UNORM, vondo::RenderTextureFlag::RENDER_TARGET);
        vondo::RenderFramebuffer* output = framebuffer(target);
        vondo::RenderDescriptorSetBuilder set0;
        set0.begin();
        set0.addTexture(1);
        const bool nearest = c.entry == &ShaderLibrary::videoInterfaceNearest;
        // The sampler is part of the set's layout, so it has to suit the pipeline being drawn:
        // nearest for the nearest pass, linear for the other two.
        set0.addImmutableSampler(2, nearest ? library->samplerLibrary.nearest.borderBorder.get()
                                            : library->samplerLibrary.linear.borderBorder.get());
        vondo::RenderDescriptorSet* set = descriptorSet(set0);
        set->setTexture(0, input, RenderTextureLayout::SHADER_READ);
        interop::VideoInterfaceCB push;
        // Video area and texture have the same size, so the whole picture is shown and the scaling
        // comes from the output size alone.
        push.videoResolution = {float(W), float(H)};
        push.textureResolution = {float(W), float(H)};
        push.gamma = c.gamma;

        begin();
        upload(input, RenderFormat::R8G8B8A8_UNORM, W, H, shown.data(), 4);
        toLayout(target, RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        drawFullScreen(entry, output, S, S, set, &push);
        vondo::RenderBuffer* back = readBack(target, RenderFormat::B8G8R8A8_UNORM, S, S, 4);
        submit();
        const std::vector<uint8_t> bytes = contents<uint8_t>(back, S * S * 4);
        // Leaves out a one-pixel frame for the flat cases, where filtering at the edge may mix in
        // the border colour: 2x2 pixels remain of a 4x4 output and 6x6 of an 8x8 one. Nearest
        // sampling does not blend, so its edges are checked as well.
        const uint32_t margin = c.flat ? 1 : 0;
        for (uint32_t y = margin; y < S - margin; y++) {
            for (uint32_t x = margin; x < S - margin; x++) {
                // Each output pixel shows the source pixel under it (one per
                // output pixel, or doubled without blending for nearest and
                // pixel filtering), raised to the gamma; alpha is 1.
                const ref::Color8& source = shown[(y * W / S) * W + (x * W / S)];
                const uint8_t* got = bytes.data() + (y * S + x) * 4; // B, G, R, A
                // Puts the target's blue-first bytes into the red-first order of the source
                // colours.
                const uint8_t rgb[3] = {got[2], got[1], got[0]};
                for (int k = 0; k < 3; k++) {
                    // The power applies to the channel scaled to 0 to 1. With gamma 2.2, a red of
                    // 128 becomes about 56; with 0.5, a green of 100 becomes about 160.
                    const float expected = std::pow(source[k] / 255.0f, c.gamma) * 255.0f;
                    // A whole step of tolerance covers the rounding to 8 bits together with the
                    // limited precision of a power computed on the GPU.
                    EXPECT_NEAR(rgb[k], expected, 1.0) << "pixel " << x << "," << y << " channel " << k;
                }
                EXPECT_EQ(got[3], 255) << "pixel " << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace XELU
