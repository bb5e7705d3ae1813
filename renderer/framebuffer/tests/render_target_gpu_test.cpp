// Render targets, their managers, the change pool and the native buffer
// history on lavapipe, with the validation layer failing any test it
// reports on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "fb_gpu_fixture.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target.hpp"

namespace {

using namespace XELU;

// Shared by every target that makeTarget creates, so the tests tell targets apart by pointer. The
// framebuffer keys further down use addresses of their own.
constexpr uint32_t ImageAddress = 0x2000;

// Sets only the sample count and leaves the other members at their defaults; a count of 1 gives an
// ordinary single-sample target.
vondo::RenderMultisampling samples(uint32_t count) {
    vondo::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// The fixture owns what the tests create, and the tests work with raw pointers and references into
// it. The vectors hold unique_ptrs, so those pointers stay valid when a later push_back moves the
// vector's storage.
class RenderTargetGpu : public xelu_test::FramebufferGpuTest {
protected:
    // The manager goes first because its storages are built over the textures of the targets
    // released next.
    void releaseTestObjects() override {
        framebufferManager.reset();
        targets.clear();
        framebuffers.clear();
        // This destroys the pool itself. It must not be confused with pool->reset(), which keeps
        // the pool and its textures and marks the changes as free for reuse.
        pool.reset();
    }

    // Returns a pointer the fixture keeps owning. The target has no textures yet: a test calls
    // setupColor or resize before it draws, clears or copies.
    RenderTarget* makeTarget(Framebuffer::Type type, uint32_t sampleCount = 1, bool usesHDR = false) {
        targets.push_back(std::make_unique<RenderTarget>(ImageAddress, type, samples(sampleCount), usesHDR));
        return targets.back().get();
    }

    // Fills a colour target with a guest image of `siz` pixels (2 = RGBA16,
    // 3 = RGBA32) through the RDRAM change path, at one output pixel per
    // native pixel. Records into the open command list.
    void fillFromRDRAM(RenderTarget* target, const std::vector<uint8_t>& guestBytes, uint32_t width, uint32_t height,
                       uint8_t siz, const ShaderLibrary* shaders) {
        // Rounds the size up to whole 32-bit words because the memory is word-swapped: 10 bytes
        // give (10 + 3) & ~3 = 12, while 144 bytes stay 144.
        std::vector<uint8_t> host((guestBytes.size() + 3) & ~size_t(3));
        const WritableWordSwappedMemory memory(host.data(), host.size());
        memory.write(0, guestBytes.data(), guestBytes.size());
        // Kept in the fixture and not on the stack, because the commands recorded here run only at
        // the caller's submit(), after this function has returned.
        framebuffers.push_back(std::make_unique<Framebuffer>());
        Framebuffer& fb = *framebuffers.back();
        fb.width = width;
        fb.height = height;
        fb.siz = siz;
        // The image was written at offset 0, so its end is simply its byte count.
        fb.addressEnd = uint32_t(guestBytes.size());
        // The change takes its HDR setting from the library, so the texture format matches the
        // shaders that write and read it. It stays in use until the pool is reset or the change is
        // released.
        FramebufferChange& change =
            pool->use(worker.get(), FramebufferChange::Type::Color, width, height, shaders->usesHDR);
        // Two steps in a fixed order: the bytes are uploaded and decoded into the change's
        // textures, and then the change is drawn into the target. The second reads what the first
        // wrote, so swapping them would draw stale contents. Both only record commands.
        fb.copyRAMToNativeAndChanges(worker.get(), change, memory, 0, height, 0, true, shaders);
        target->copyFromChanges(worker.get(), change, width, height, 0, shaders);
    }

    std::vector<std::unique_ptr<RenderTarget>> targets;
    std::vector<std::unique_ptr<Framebuffer>> framebuffers;
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
    std::unique_ptr<RenderFramebufferManager> framebufferManager;
};

// A fixed seed gives the same bytes on every run, so a failing pixel can be reproduced. Each byte
// is the low eight bits of one generator output.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

TEST_F(RenderTargetGpu, TargetsOnlyGrowAndKeepTheirObjectsOtherwise) {
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color);
    EXPECT_TRUE(colour->isEmpty());
    colour->setupColor(worker.get(), 10, 6);
    EXPECT_EQ(colour->textureRevision, 1u);
    EXPECT_EQ(colour->format, vondo::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_FALSE(colour->usesResolve());
    EXPECT_EQ(colour->getResolvedTexture(), colour->texture.get());
    EXPECT_EQ(colour->getResolvedTextureView(), colour->textureView.get());

    // Each axis grows on its own: asking for 4x8 on a 10x6 target gives 10x8, the larger of the
    // two in each direction. New textures mean a new revision, which is how holders of the old
    // ones can notice.
    EXPECT_TRUE(colour->resize(worker.get(), 4, 8));
    EXPECT_EQ(colour->width, 10u);
    EXPECT_EQ(colour->height, 8u);
    EXPECT_EQ(colour->textureRevision, 2u);
    begin();
    colour->clearColorTarget(worker.get());
    submit();
    const vondo::RenderTexture* texture = colour->texture.get();
    const vondo::RenderFramebuffer* framebuffer = colour->textureFramebuffer.get();
    // 10x6 fits inside 10x8, so resize returns false and must leave the texture, the framebuffer
    // and the revision as they were. The pointers saved above prove that nothing was rebuilt at
    // the same size.
    EXPECT_FALSE(colour->resize(worker.get(), 10, 6));
    EXPECT_EQ(colour->texture.get(), texture);
    EXPECT_EQ(colour->textureFramebuffer.get(), framebuffer);
    EXPECT_EQ(colour->textureRevision, 2u);

    RenderTarget* depth = makeTarget(Framebuffer::Type::Depth);
    // The first resize of an empty target also counts as growth: it creates the textures, returns
    // true and gives revision 1. The step from 12x4 to 16x4 then makes it 2.
    EXPECT_TRUE(depth->resize(worker.get(), 12, 4));
    EXPECT_EQ(depth->format, vondo::RenderFormat::D32_FLOAT);
    EXPECT_EQ(depth->resolvedTexture, nullptr);
    EXPECT_EQ(depth->getResolvedTexture(), depth->texture.get());
    EXPECT_TRUE(depth->resize(worker.get(), 16, 4));
    EXPECT_EQ(depth->format, vondo::RenderFormat::D32_FLOAT); // grows through the depth set-up
    EXPECT_EQ(depth->textureRevision, 2u);

    RenderTarget* multisampled = makeTarget(Framebuffer::Type::Color, 4);
    multisampled->resize(worker.get(), 8, 8);
    EXPECT_TRUE(multisampled->usesResolve());
    EXPECT_EQ(multisampled->getResolvedTexture(), multisampled->resolvedTexture.get());
    // Releasing drops the textures but keeps the remembered size and the revision, so neither of
    // these tells whether a target has textures; isEmpty() does.
    multisampled->releaseTextures();
    EXPECT_TRUE(multisampled->isEmpty());
    EXPECT_EQ(multisampled->width, 8u);
    EXPECT_EQ(multisampled->textureRevision, 1u);
}

TEST_F(RenderTargetGpu, ClearsFillTheWholeTarget) {
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color);
    RenderTarget* depth = makeTarget(Framebuffer::Type::Depth);
    colour->resize(worker.get(), 9, 5);
    depth->resize(worker.get(), 9, 5);
    begin();
    colour->clearColorTarget(worker.get());
    depth->clearDepthTarget(worker.get());
    submit();
    // A clear marks the target for resolve even with a single sample, where there is no separate
    // resolved texture.
    EXPECT_TRUE(colour->resolvePending);
    EXPECT_TRUE(depth->resolvePending);
    const std::vector<uint8_t> colours = readTexture(colour->texture.get(), colour->format, 9, 5);
    for (size_t i = 0; i < colours.size(); i += 4) {
        // Colour clears to opaque black, not to all zeros. Other tests rely on this as the
        // background around what they draw.
        ASSERT_EQ((std::vector<uint8_t>(colours.begin() + i, colours.begin() + i + 4)),
                  (std::vector<uint8_t>{0, 0, 0, 255}));
    }
    const std::vector<uint8_t> depths = readTexture(depth->texture.get(), depth->format, 9, 5);
    for (size_t i = 0; i < depths.size(); i += 4) {
        float z;
        // The bytes are copied into a float because the vector's data is a plain byte array; each
        // D32_FLOAT texel takes four bytes.
        std::memcpy(&z, depths.data() + i, 4);
        ASSERT_EQ(z, 1.0f);
    }
}

// Colour to depth reads the 16-bit colour as an N64 depth word; depth to
// colour encodes the depth and shows the word as 5-5-5-1 colour. The delta
// bits (blue's lowest bit and the coverage bit) do not survive.
TEST_F(RenderTargetGpu, FormatCopiesBetweenColourAndDepth) {
    const uint32_t width = 12, height = 6;
    const std::vector<uint8_t> image = randomBytes(width * height * 2, 77);
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color);
    RenderTarget* depth = makeTarget(Framebuffer::Type::Depth);
    RenderTarget* back = makeTarget(Framebuffer::Type::Color);
    colour->resize(worker.get(), width, height);
    depth->resize(worker.get(), width, height);
    back->resize(worker.get(), width, height);
    begin();
    // All three steps go into one command list, so the second copy reads the depth that the first
    // has just written, without a submit in between.
    fillFromRDRAM(colour, image, width, height, 2, library);
    // Setting up and filling may leave the flag in either state. Clearing it by hand makes the
    // expectation below show that copyFromTarget itself sets it.
    depth->resolvePending = false;
    depth->copyFromTarget(worker.get(), colour, 0, 0, width, height, library);
    EXPECT_TRUE(depth->resolvePending);
    back->copyFromTarget(worker.get(), depth, 0, 0, width, height, library);
    submit();

    const std::vector<uint8_t> depths = readTexture(depth->texture.get(), depth->format, width, height);
    const std::vector<uint8_t> colours = readTexture(back->texture.get(), back->format, width, height);
    for (uint32_t p = 0; p < width * height; p++) {
        // Guest pixels are big-endian: bytes 0x12 and 0x34 form the word 0x1234.
        const uint16_t word = uint16_t((image[p * 2] << 8) | image[p * 2 + 1]);
        float z;
        std::memcpy(&z, depths.data() + p * 4, 4);
        ASSERT_FLOAT_EQ(z, ColorConverter::D16::toF(word)) << "pixel " << p;
        // The mask drops the two lowest bits, so 0x1237 is expected back as 0x1234. Since the
        // coverage bit is one of them, the expected alpha is 0 in every pixel, whatever the source
        // held.
        const float4 expected = ColorConverter::RGBA16::toRGBAF(uint16_t(word & 0xFFFC));
        for (int k = 0; k < 4; k++) {
            // Channels run from 0 to 1 and are rounded to the nearest 8-bit step: 0.25 gives 63.75
            // and so 64. Truncating would be off by one for many values.
            ASSERT_EQ(colours[p * 4 + k], uint8_t(std::lround(expected[k] * 255.0f)))
                << "pixel " << p << " channel " << k;
        }
    }

    // A source of another sample count, or none, is refused before recording.
    RenderTarget* multisampled = makeTarget(Framebuffer::Type::Depth, 4);
    // The cast gives both list entries one type, without which the braced list would not compile.
    // The multisampled target has no textures and no command list is open here, so the refusal has
    // to come before either is touched.
    for (RenderTarget* source : {multisampled, static_cast<RenderTarget*>(nullptr)}) {
        try {
            back->copyFromTarget(worker.get(), source, 0, 0, width, height, library);
            // Reached only if nothing was thrown; without it a silently accepted source would let
            // the test pass.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Framebuffer format copy requires matching sample counts");
        }
    }
}

// Changes are drawn with square output pixels of the smaller scale, centred
// along the axis of the larger one.
TEST_F(RenderTargetGpu, ChangesLandWhereTheScaleSaysTheyGo) {
    const uint32_t width = 8, rowStart = 3, rowCount = 2;
    const std::vector<uint8_t> image = randomBytes(width * rowCount * 4, 31);
    // The first case has scale 3x2, so pixels are 2x2. The 8 pixels take 16 of 24 columns, leaving
    // (24 - 16) / 2 = 4 on the left, and row 3 starts at 3 * 2 = 6. In the second, scale 2x3, row
    // 3 starts at 3 * 3 = 9; the two rows own 6 lines but fill 4, so they begin at 9 + (6 - 4) / 2
    // = 10.
    struct Case {
        float2 scale;
        uint32_t targetWidth, targetHeight;
        uint32_t left, top, pixelSize; // where the rows land, in output pixels
    } cases[] = {
        {{3.0f, 2.0f}, 24, 10, 4, 6, 2},  // wider than square: centred horizontally
        {{2.0f, 3.0f}, 16, 15, 0, 10, 2}, // taller than square: centred within the rows
        {{1.0f, 1.0f}, 8, 5, 0, 3, 1},
    };
    for (const Case& c : cases) {
        RenderTarget* target = makeTarget(Framebuffer::Type::Color);
        target->resize(worker.get(), c.targetWidth, c.targetHeight);
        target->resolutionScale = c.scale;
        // Uploaded here and not through fillFromRDRAM, which draws at row 0, while this test needs
        // the rows to land at rowStart. The 64 bytes are already whole words.
        std::vector<uint8_t> host(image.size());
        const WritableWordSwappedMemory memory(host.data(), host.size());
        memory.write(0, image.data(), image.size());
        framebuffers.push_back(std::make_unique<Framebuffer>());
        Framebuffer& fb = *framebuffers.back();
        fb.width = width;
        fb.height = rowCount;
        fb.siz = 3;
        begin();
        // Gives the pixels outside the drawn rows a known value, so a change drawn too wide or in
        // the wrong place shows up as well.
        target->clearColorTarget(worker.get());
        FramebufferChange& change = pool->use(worker.get(), FramebufferChange::Type::Color, width, rowCount, false);
        fb.copyRAMToNativeAndChanges(worker.get(), change, memory, 0, rowCount, 0, true, library);
        target->copyFromChanges(worker.get(), change, width, rowCount, rowStart, library);
        submit();
        // Frees the change for the next case. This comes after submit() because the recorded
        // commands still read the change's textures until then.
        pool->reset();
        const std::vector<uint8_t> out =
            readTexture(target->texture.get(), target->format, c.targetWidth, c.targetHeight);
        for (uint32_t y = 0; y < c.targetHeight; y++) {
            for (uint32_t x = 0; x < c.targetWidth; x++) {
                const bool inside =
                    x >= c.left && x < c.left + width * c.pixelSize && y >= c.top && y < c.top + rowCount * c.pixelSize;
                for (uint32_t k = 0; k < 4; k++) {
                    uint8_t expected = k == 3 ? 255 : 0;
                    if (inside) {
                        // Maps an output pixel back to its native one. In the first case x = 7, y
                        // = 9 gives nx = (7 - 4) / 2 = 1 and ny = (9 - 6) / 2 = 1. The row counts
                        // from the start of the uploaded rows, not from rowStart, which only moves
                        // them within the target.
                        const uint32_t nx = (x - c.left) / c.pixelSize, ny = (y - c.top) / c.pixelSize;
                        expected = image[(ny * width + nx) * 4 + k];
                    }
                    ASSERT_EQ(out[(y * c.targetWidth + x) * 4 + k], expected)
                        << "scale " << c.scale.x << "," << c.scale.y << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(RenderTargetGpu, DownsamplingAveragesBlocksOfTheMultiplier) {
    const uint32_t width = 34, height = 16;
    const std::vector<uint8_t> image = randomBytes(width * height * 4, 5);
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color);
    colour->resize(worker.get(), width, height);
    begin();
    fillFromRDRAM(colour, image, width, height, 3, library);
    submit();

    // Sizes are rounded down: 34x16 by 3 gives 11x5, leaving out the last column and the last row.
    // Going back to 2 at the end checks that a downsampled texture kept from another multiplier is
    // replaced and not reused at the wrong size.
    struct Case {
        uint32_t multiplier, width, height;
    } cases[] = {{2, 17, 8}, {3, 11, 5}, {2, 17, 8}};
    for (const Case& c : cases) {
        // Only the wish is set here. downsampleTarget acts on it and records the multiplier it
        // used in downsampledTextureMultiplier, which is what tells whether the existing texture
        // still fits.
        colour->downsampleMultiplier = c.multiplier;
        begin();
        colour->downsampleTarget(worker.get(), library);
        submit();
        ASSERT_NE(colour->downsampledTexture, nullptr);
        EXPECT_EQ(colour->downsampledTextureMultiplier, c.multiplier);
        const std::vector<uint8_t> out =
            readTexture(colour->downsampledTexture.get(), colour->format, c.width, c.height);
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                for (int k = 0; k < 4; k++) {
                    double sum = 0;
                    for (uint32_t j = 0; j < c.multiplier; j++) {
                        for (uint32_t i = 0; i < c.multiplier; i++) {
                            const uint32_t sx = std::min(x * c.multiplier + i, width - 1);
                            const uint32_t sy = std::min(y * c.multiplier + j, height - 1);
                            sum += image[(sy * width + sx) * 4 + k];
                        }
                    }
                    const double mean = sum / (c.multiplier * c.multiplier);
                    // The exact mean may lie between two 8-bit values: a sum of 511 over four
                    // pixels is 127.75, which may be stored as 127 or 128. A tolerance of 1
                    // accepts both.
                    ASSERT_NEAR(out[(y * c.width + x) * 4 + k], mean, 1.0)
                        << "multiplier " << c.multiplier << " pixel " << x << "," << y << " channel " << k;
                }
            }
        }
    }

    // A target smaller than the multiplier downsamples to one pixel.
    RenderTarget* tiny = makeTarget(Framebuffer::Type::Color);
    tiny->resize(worker.get(), 2, 2);
    // Integer division gives 2 / 3 = 0, and a texture cannot have a size of zero, so the result
    // has to be held at one pixel or more.
    tiny->downsampleMultiplier = 3;
    begin();
    tiny->clearColorTarget(worker.get());
    tiny->downsampleTarget(worker.get(), library);
    submit();
    EXPECT_EQ(readTexture(tiny->downsampledTexture.get(), tiny->format, 1, 1), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST_F(RenderTargetGpu, ResolvesOfMultisampledTargets) {
    // Both libraries are made for four samples, to match the targets they draw into, and differ in
    // whether the resolve is done by a shader or by the hardware. The loop expects identical
    // results from the two.
    const ShaderLibrary* shaderResolve = makeLibrary(false, false, 4);
    const ShaderLibrary* hardwareResolve = makeLibrary(false, true, 4);
    const uint32_t width = 8, height = 4;
    const std::vector<uint8_t> image = randomBytes(width * height * 4, 9);
    for (const ShaderLibrary* shaders : {shaderResolve, hardwareResolve}) {
        RenderTarget* target = makeTarget(Framebuffer::Type::Color, 4);
        target->resize(worker.get(), width, height);
        begin();
        fillFromRDRAM(target, image, width, height, 3, shaders);
        EXPECT_TRUE(target->resolvePending);
        target->resolveTarget(worker.get(), shaders);
        // Checked before submit(): the flag follows what has been recorded, not what the GPU has
        // finished.
        EXPECT_FALSE(target->resolvePending);
        submit();
        // Every sample of a pixel holds the same colour: the mean is that colour.
        EXPECT_EQ(readTexture(target->resolvedTexture.get(), target->format, width, height), image)
            << (shaders->usesHardwareResolve ? "hardware" : "shader") << " resolve";

        // Into another target: a single-sample copy of the resolved region.
        RenderTarget* destination = makeTarget(Framebuffer::Type::Color);
        destination->resize(worker.get(), 6, 6);
        // These values have no part in the pixels checked below. They are set so that the
        // expectations can show resolveFromTarget hands the source's scale, multiplier and
        // misalignments on to the destination.
        target->resolutionScale = {2.0f, 3.0f};
        target->downsampleMultiplier = 2;
        target->horizontalMisalignment = 1;
        target->inverseHorizontalMisalignment = 2;
        begin();
        destination->clearColorTarget(worker.get());
        destination->resolveFromTarget(worker.get(), target, shaders);
        submit();
        EXPECT_EQ(destination->resolutionScale, (float2{2.0f, 3.0f}));
        EXPECT_EQ(destination->downsampleMultiplier, 2u);
        EXPECT_EQ(destination->horizontalMisalignment, 1);
        EXPECT_EQ(destination->inverseHorizontalMisalignment, 2);
        const std::vector<uint8_t> copied = readTexture(destination->texture.get(), destination->format, 6, 6);
        for (uint32_t y = 0; y < 6; y++) {
            for (uint32_t x = 0; x < 6; x++) {
                for (uint32_t k = 0; k < 4; k++) {
                    // The 8x4 source and the 6x6 destination overlap in 6x4 pixels, so rows 4 and
                    // 5 keep the clear colour. The source is indexed with its own row length of 8
                    // and the copy with 6.
                    const uint8_t expected = y < height ? image[(y * width + x) * 4 + k] : (k == 3 ? 255 : 0);
                    ASSERT_EQ(copied[(y * 6 + x) * 4 + k], expected) << "pixel " << x << "," << y;
                }
            }
        }
    }

    // A single-sample target has nothing to resolve.
    RenderTarget* single = makeTarget(Framebuffer::Type::Color);
    single->resize(worker.get(), 4, 4);
    // Set by hand so that the last expectation means something: for a single-sample target
    // resolveTarget leaves the flag standing, where the multisampled case above clears it.
    single->markForResolve();
    begin();
    single->resolveTarget(worker.get(), library);
    submit();
    EXPECT_TRUE(single->resolvePending);

    // A single-sample source is copied into the overlapping box.
    RenderTarget* source = makeTarget(Framebuffer::Type::Color);
    RenderTarget* destination = makeTarget(Framebuffer::Type::Color);
    source->resize(worker.get(), width, height);
    destination->resize(worker.get(), 5, 6);
    begin();
    fillFromRDRAM(source, image, width, height, 3, library);
    destination->clearColorTarget(worker.get());
    destination->resolveFromTarget(worker.get(), source, library);
    submit();
    const std::vector<uint8_t> copied = readTexture(destination->texture.get(), destination->format, 5, 6);
    for (uint32_t y = 0; y < 6; y++) {
        for (uint32_t x = 0; x < 5; x++) {
            for (uint32_t k = 0; k < 4; k++) {
                // Here the overlap is 5x4: the destination limits the columns and the source
                // limits the rows.
                const uint8_t expected = y < height ? image[(y * width + x) * 4 + k] : (k == 3 ? 255 : 0);
                ASSERT_EQ(copied[(y * 5 + x) * 4 + k], expected) << "pixel " << x << "," << y;
            }
        }
    }
}

// With four samples: changes drawn into a multisampled colour target, copied
// into a multisampled depth target by the 4X shader and written back as
// native depth from sample 0.
TEST_F(RenderTargetGpu, MultisampledFormatCopyAndDepthWrite) {
    const ShaderLibrary* shaders = makeLibrary(false, false, 4);
    const uint32_t width = 8, height = 4;
    const std::vector<uint8_t> image = randomBytes(width * height * 2, 21);
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color, 4);
    RenderTarget* depth = makeTarget(Framebuffer::Type::Depth, 4);
    colour->resize(worker.get(), width, height);
    depth->resize(worker.get(), width, height);
    // A framebuffer separate from the one fillFromRDRAM makes, so its native history starts empty
    // and the bytes read back can only come from the depth write below.
    framebuffers.push_back(std::make_unique<Framebuffer>());
    Framebuffer& fb = *framebuffers.back();
    fb.width = width;
    fb.height = height;
    fb.siz = 2;
    begin();
    fillFromRDRAM(colour, image, width, height, 2, shaders);
    depth->copyFromTarget(worker.get(), colour, 0, 0, width, height, shaders);
    fb.copyRenderTargetToNative(worker.get(), depth, width, 0, height, 5, 0, shaders);
    submit();
    std::vector<uint8_t> host(width * height * 2);
    // Must follow submit(), since it reads on the CPU what the recorded commands wrote.
    fb.copyNativeToRAM(WritableWordSwappedMemory(host.data(), host.size()), width, 0, height);
    std::vector<uint8_t> written(host.size());
    // Reading through the word-swapped view undoes the swap of the write and gives the bytes in
    // guest order, ready to compare with the image.
    WordSwappedMemory(host.data(), host.size()).read(0, written.data(), uint32_t(written.size()));
    for (size_t i = 0; i < image.size(); i++) {
        // Odd bytes are the low halves of the big-endian words and lose their two lowest bits:
        // 0x37 comes back as 0x34. Even bytes must be unchanged.
        ASSERT_EQ(written[i], (i % 2) ? (image[i] & 0xFC) : image[i]) << "byte " << i;
    }
}

TEST_F(RenderTargetGpu, FramebufferStoragesPerPairOfTargets) {
    RenderTarget* colour = makeTarget(Framebuffer::Type::Color);
    RenderTarget* depth = makeTarget(Framebuffer::Type::Depth);
    RenderTarget* otherDepth = makeTarget(Framebuffer::Type::Depth);
    colour->resize(worker.get(), 8, 8);
    depth->resize(worker.get(), 8, 8);
    otherDepth->resize(worker.get(), 8, 8);
    // Growing by one row rebuilds the textures, so the depth revision differs from the colour
    // revision of 1 and a storage that mixed up the two would be caught.
    depth->resize(worker.get(), 8, 9); // revision 2
    framebufferManager = std::make_unique<RenderFramebufferManager>(device.get());

    // A key names a pair of targets; a half left at its default stands for no target on that side.
    RenderFramebufferKey both;
    both.colorTargetKey = RenderTargetKey(0x100, 8, 2, Framebuffer::Type::Color);
    both.depthTargetKey = RenderTargetKey(0x200, 8, 2, Framebuffer::Type::Depth);
    RenderFramebufferKey depthOnly;
    depthOnly.depthTargetKey = both.depthTargetKey;
    RenderFramebufferKey colourOnly;
    colourOnly.colorTargetKey = both.colorTargetKey;
    // Differs from the first key in the discriminator alone, so the count of four storages below
    // holds only if the hash takes it in. It is given another depth target, which matters when
    // storages are destroyed by target.
    RenderFramebufferKey other = both;
    other.discriminator = 1;

    RenderFramebufferStorage* pair = framebufferManager->get(both, colour, depth);
    ASSERT_NE(pair, nullptr);
    EXPECT_NE(pair->colorDepthWrite, nullptr);
    EXPECT_NE(pair->colorDepthRead, nullptr);
    EXPECT_EQ(pair->colorTargetRevision, 1u);
    EXPECT_EQ(pair->depthTargetRevision, 2u);
    EXPECT_EQ(framebufferManager->get(both, nullptr, nullptr), pair); // existing storages come back unchanged

    RenderFramebufferStorage* depthStorage = framebufferManager->get(depthOnly, nullptr, depth);
    EXPECT_NE(depthStorage->colorDepthWrite, nullptr);
    EXPECT_NE(depthStorage->colorDepthRead, nullptr);
    // A missing target is stored as revision 0, which no target with textures has in these tests,
    // where set-up gives 1.
    EXPECT_EQ(depthStorage->colorTargetRevision, 0u);
    RenderFramebufferStorage* colourStorage = framebufferManager->get(colourOnly, colour, nullptr);
    EXPECT_NE(colourStorage->colorDepthWrite, nullptr);
    // The read variant needs a depth target, so a colour-only storage has just the write
    // framebuffer.
    EXPECT_EQ(colourStorage->colorDepthRead, nullptr);
    framebufferManager->get(other, colour, otherDepth);
    EXPECT_EQ(framebufferManager->storages.size(), 4u);

    // Draw through a storage's framebuffers to show they are complete.
    begin();
    colour->clearColorTarget(worker.get());
    // The depth texture has not been drawn to since it was created, so it is moved into the
    // depth-write layout first. Clearing it in another layout would be reported by the validation
    // layer.
    const vondo::RenderTextureBarrier barrier{depth->texture.get(), vondo::RenderTextureLayout::DEPTH_WRITE};
    worker->commandList->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    worker->commandList->setFramebuffer(pair->colorDepthWrite.get());
    worker->commandList->clearDepthStencil(true, false, 0.5f, 0);
    submit();

    // Removes the storages built with this target, the pair and the depth-only one. The
    // colour-only storage and the one with the other depth target remain, and both go when the
    // colour target is named. The submit() before this matters, as recorded commands use the
    // pair's framebuffer.
    framebufferManager->destroyAllWithRenderTarget(depth);
    EXPECT_EQ(framebufferManager->storages.size(), 2u);
    EXPECT_EQ(framebufferManager->storages.count(both.hash()), 0u);
    EXPECT_EQ(framebufferManager->storages.count(depthOnly.hash()), 0u);
    framebufferManager->destroyAllWithRenderTarget(colour);
    EXPECT_TRUE(framebufferManager->storages.empty());
    framebufferManager->get(both, colour, depth);
    framebufferManager->destroyAll();
    EXPECT_TRUE(framebufferManager->storages.empty());
}

TEST_F(RenderTargetGpu, ChangePoolReusesBySizeAndType) {
    // Sizes are rounded up to multiples of 32, so that slightly different requests can share
    // textures: 321 becomes 11 * 32 = 352 and 239 becomes 8 * 32 = 256.
    FramebufferChange& first = pool->use(worker.get(), FramebufferChange::Type::Color, 321, 239, false);
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.width, 352u);
    EXPECT_EQ(first.height, 256u);
    EXPECT_EQ(first.format, vondo::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_TRUE(first.used);
    ASSERT_NE(first.pixelTexture, nullptr);
    ASSERT_NE(first.changeMaskTexture, nullptr);
    ASSERT_NE(first.readSet, nullptr);
    ASSERT_NE(first.writeSet, nullptr);
    // Rounds to the same 352x256, but the first change is still in use, so a second one is made.
    // Handing out the same textures twice in a frame would let one upload overwrite another.
    FramebufferChange& second = pool->use(worker.get(), FramebufferChange::Type::Color, 330, 250, false);
    EXPECT_EQ(second.id, 2u);
    EXPECT_EQ(second.width, 352u);
    FramebufferChange& depth = pool->use(worker.get(), FramebufferChange::Type::Depth, 320, 240, false);
    EXPECT_EQ(depth.format, vondo::RenderFormat::R32_FLOAT);
    FramebufferChange& hdr = pool->use(worker.get(), FramebufferChange::Type::Color, 320, 240, true);
    EXPECT_EQ(hdr.format, vondo::RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(hdr.id, 4u);

    pool->release(999); // never handed out: nothing happens
    EXPECT_EQ(pool->changes.size(), 4u);
    pool->release(2);
    EXPECT_FALSE(pool->get(2)->used);
    // 340x230 rounds to 352x256 again, and the second change is the one of that size and format
    // that is free. Comparing addresses shows that the same object comes back, so references stay
    // good while the pool grows.
    EXPECT_EQ(&pool->use(worker.get(), FramebufferChange::Type::Color, 340, 230, false), &second);
    EXPECT_EQ(pool->get(5), nullptr);

    pool->reset();
    for (auto& [id, change] : pool->changes) {
        EXPECT_FALSE(change.used) << id;
    }
    const vondo::RenderTexture* texture = first.pixelTexture.get();
    // After the reset both changes of this size are free, and the first is handed out with its old
    // texture. That nextId is still 5 confirms that nothing new was created.
    FramebufferChange& reused = pool->use(worker.get(), FramebufferChange::Type::Color, 321, 239, false);
    EXPECT_EQ(reused.id, 1u);
    EXPECT_EQ(reused.pixelTexture.get(), texture);
    EXPECT_EQ(pool->nextId, 5u);
    try {
        pool->use(worker.get(), FramebufferChange::Type(7), 8, 8, false);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid framebuffer change type");
    }
}

// The native image history of one frame: which buffer a write lands in,
// what it knows, and the order readbacks are consumed in.
TEST_F(RenderTargetGpu, NativeWritesKeepWhatTheFrameKnows) {
    // Eight pixels of two bytes each. The ranges below are in bytes: row 100 begins at 1600 and
    // row 200 at 3200.
    const uint32_t width = 8, rowBytes = 16;
    RenderTarget* target = makeTarget(Framebuffer::Type::Color);
    target->resize(worker.get(), width, 200);
    NativeTarget native;
    auto range = [&](uint32_t index) {
        const NativeTarget::ReadBuffer& r = native.readBuffers[index];
        return std::pair<uint32_t, uint32_t>(r.validStart, r.validEnd);
    };

    begin();
    target->clearColorTarget(worker.get());
    // This covers bytes 0 to 1600 and the next write 1600 to 3200. The ranges touch, so together
    // they are known without a gap and merge into 0 to 3200.
    native.copyToNative(worker.get(), target, width, 0, 100, 2, 0, 3, 0, library);
    native.copyToNative(worker.get(), target, width, 100, 200, 2, 0, 3, 1, library);
    submit();
    // The second write outgrew the first buffer: a larger one took over what it knew.
    EXPECT_EQ(native.readBufferCount, 2u);
    EXPECT_EQ(range(1), std::make_pair(0u, 200 * rowBytes));
    EXPECT_EQ(native.writeBufferCount, 2u);

    // Readbacks come in queue order, one per write; rows outside a write are refused.
    std::vector<uint8_t> out(100 * rowBytes);
    try {
        // The oldest pending write covers rows 0 to 100, so these rows are refused. The refusal
        // must not use up that write: the valid readback further down still has to find it.
        native.copyToRAM(100, 200, width, 2, out.data(), uint32_t(out.size()));
        ADD_FAILURE() << "accepted rows of the second write from the first";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Native framebuffer readback requested bytes outside its pending write");
    }
    try {
        // Rows 0 to 100 need 1600 bytes and only 10 are offered. As before, the write stays
        // pending after the exception.
        native.copyToRAM(0, 100, width, 2, out.data(), 10);
        ADD_FAILURE() << "accepted a short destination";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Native framebuffer readback destination is too small");
    }
    native.copyToRAM(0, 100, width, 2, out.data(), uint32_t(out.size()));
    // A cleared target is black with coverage: 0x0001, big-endian.
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], 0);
        ASSERT_EQ(out[i + 1], 1);
    }
    // The first write has been consumed, so the request refused above now matches the oldest
    // pending one.
    native.copyToRAM(100, 200, width, 2, out.data(), uint32_t(out.size()));
    try {
        native.copyToRAM(100, 200, width, 2, out.data(), uint32_t(out.size()));
        ADD_FAILURE() << "a third readback of two writes";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Native framebuffer readback has no pending write");
    }

    // A write that does not touch what is known replaces it.
    native.resetBufferHistory();
    try {
        native.copyToRAM(0, 100, width, 2, out.data(), uint32_t(out.size()));
        ADD_FAILURE() << "a readback after the history was reset";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Native framebuffer readback has no pending write");
    }
    // A new object, so the buffer counts start from zero. Its writes cover bytes 0 to 1600 and
    // 2400 to 3200; one range over both would claim the unwritten bytes between them, so just the
    // later write is kept as known.
    NativeTarget fresh;
    begin();
    fresh.copyToNative(worker.get(), target, width, 0, 100, 2, 0, 3, 0, library);
    fresh.copyToNative(worker.get(), target, width, 150, 200, 2, 0, 3, 1, library);
    submit();
    EXPECT_EQ(fresh.readBufferCount, 2u);
    EXPECT_EQ(fresh.readBuffers[1].validStart, 150 * rowBytes);
    EXPECT_EQ(fresh.readBuffers[1].validEnd, 200 * rowBytes);
}

TEST_F(RenderTargetGpu, UploadsCompareOnlyWithAnImageOfTheSameRows) {
    const uint32_t width = 8, rowBytes = 16;
    std::vector<uint8_t> rows(60 * rowBytes);
    for (size_t i = 0; i < rows.size(); i++) {
        // The values repeat after 256 bytes, or 16 rows, so rows 10 apart hold different bytes. A
        // comparison made against the wrong rows would therefore find changes.
        rows[i] = uint8_t(i * 7);
    }
    NativeTarget native;
    FramebufferChange& change = pool->use(worker.get(), FramebufferChange::Type::Color, width, 60, false);
    begin();
    // Returns the number of pixels that count as changed, here 8 * 21 = 168. Rows 10 to 20 are
    // then sent again with the same bytes, yet give 80: the previous image starts at byte 0 and
    // the new one at 160, so they are not compared. Only the third upload has a predecessor with
    // the same start.
    EXPECT_EQ(native.copyFromRAM(worker.get(), change, width, 21, 0, 2, 0, rows.data(), true, library), width * 21);
    // Rows 10-20 start at another byte: no comparison, every pixel counts.
    EXPECT_EQ(
        native.copyFromRAM(worker.get(), change, width, 10, 10, 2, 0, rows.data() + 10 * rowBytes, false, library),
        width * 10);
    // The same rows again, unchanged: compared, nothing new.
    EXPECT_EQ(
        native.copyFromRAM(worker.get(), change, width, 10, 10, 2, 0, rows.data() + 10 * rowBytes, false, library), 0u);
    submit();
    EXPECT_EQ(native.readBufferCount, 3u);
    // Each upload took a buffer of its own, and the base offset is where its first byte lies
    // within the framebuffer: 10 * 16 = 160.
    EXPECT_EQ(native.readBuffers[2].baseOffset, 10 * rowBytes);

    // A native write after an upload of rows 50-60 moves to a framebuffer-
    // relative buffer that starts with the uploaded bytes at their offsets.
    NativeTarget uploaded;
    RenderTarget* target = makeTarget(Framebuffer::Type::Color);
    target->resize(worker.get(), width, 60);
    begin();
    uploaded.copyFromRAM(worker.get(), change, width, 10, 50, 2, 0, rows.data() + 50 * rowBytes, true, library);
    target->clearColorTarget(worker.get());
    // Writes bytes 0 to 160, while the uploaded buffer starts at byte 800. It cannot hold offsets
    // below its own start, so a second buffer based at 0 is needed.
    uploaded.copyToNative(worker.get(), target, width, 0, 10, 2, 0, 3, 0, library);
    submit();
    ASSERT_EQ(uploaded.readBufferCount, 2u);
    const NativeTarget::ReadBuffer& relative = uploaded.readBuffers[1];
    EXPECT_EQ(relative.baseOffset, 0u);
    // Bytes 800 to 960 hold the upload, so the buffer must reach the end of row 60 even though the
    // write itself needs only 160 bytes.
    EXPECT_GE(relative.capacity, 60 * rowBytes);
    EXPECT_EQ(relative.validStart, 0u); // the write's rows and the upload's are apart: the write's alone
    EXPECT_EQ(relative.validEnd, 10 * rowBytes);
    // The uploaded bytes are still in the buffer although they lie outside its valid range. That
    // range marks what may be relied on for comparison, not everything the buffer contains.
    const std::vector<uint8_t> kept = readBuffer(relative.buffer.get(), 50 * rowBytes, 10 * rowBytes);
    EXPECT_EQ(kept, std::vector<uint8_t>(rows.begin() + 50 * rowBytes, rows.end()));
}

} // namespace
