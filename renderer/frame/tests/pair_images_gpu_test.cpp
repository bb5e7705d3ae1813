// A pair's images brought up to date in their targets before the pair draws,
// on lavapipe: rows of the workload's RDRAM snapshot that the target does not
// hold yet are drawn into it, a marked image starts again from a cleared
// target, and the target read back holds exactly the expected rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fb_gpu_fixture.hpp"
#include "xelu/frame/pair_targets.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"

namespace pair_images {
namespace {

using namespace XELU;

constexpr uint32_t ImageAddress = 0x2000;
constexpr uint32_t Width = 8;
constexpr uint32_t Height = 6;
constexpr uint8_t Siz32 = 3; // 32-bit RGBA: guest bytes are the texels' channels.
constexpr uint32_t RowBytes = Width * 4;

// Guest RDRAM as the runtime keeps it (words in host order).
struct Guest {
    std::vector<uint8_t> host = std::vector<uint8_t>(0x10000);
    WritableWordSwappedMemory view() { return WritableWordSwappedMemory(host.data(), host.size()); }
    void write(uint32_t address, const std::vector<uint8_t>& bytes) {
        view().write(address, bytes.data(), bytes.size());
    }
};

std::vector<uint8_t> pattern(uint32_t multiplier, uint32_t offset) {
    std::vector<uint8_t> bytes(RowBytes * Height);
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = uint8_t(i * multiplier + offset);
    }
    return bytes;
}

class PairImages : public xelu_test::FramebufferGpuTest {
protected:
    void SetUp() override {
        FramebufferGpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        framebuffer = std::make_unique<Framebuffer>();
        framebuffer->addressStart = ImageAddress;
        framebuffer->addressEnd = ImageAddress + RowBytes * Height;
        framebuffer->siz = Siz32;
        framebuffer->width = Width;
        framebuffer->height = Height;
        targetManager = std::make_unique<RenderTargetManager>();
        target = targetManager->get(RenderTargetKey(ImageAddress, Width, Siz32, Framebuffer::Type::Color));
        begin();
        target->resize(worker.get(), Width, Height);
        submit();
    }

    void releaseTestObjects() override {
        pool.reset();
        targetManager.reset();
        framebuffer.reset();
    }

    // Snapshot `id` of the image holds `bytes`.
    void store(uint32_t id, const std::vector<uint8_t>& bytes) {
        guest.write(ImageAddress, bytes);
        storage.store(id, ImageAddress, guest.view(), uint32_t(bytes.size()));
    }

    bool prepare(uint32_t pairIndex, bool marked) {
        PairImage image;
        image.framebuffer = framebuffer.get();
        image.target = target;
        image.type = Framebuffer::Type::Color;
        image.fmt = 0;
        image.marked = marked;
        begin();
        const bool drawn = preparePairImage(worker.get(), image, pairIndex, *targetManager, storage, *pool, library);
        submit();
        pool->reset();
        return drawn;
    }

    std::vector<uint8_t> readTarget() {
        return readTexture(target->texture.get(), RenderTarget::colorBufferFormat(false), Width, Height);
    }

    Guest guest;
    FramebufferStorage storage;
    std::unique_ptr<Framebuffer> framebuffer;
    std::unique_ptr<RenderTargetManager> targetManager;
    RenderTarget* target = nullptr;
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
};

TEST_F(PairImages, OnlyTheRowsTheTargetDoesNotHoldAreReadFromThePairsSnapshot) {
    const std::vector<uint8_t> first = pattern(37, 11);
    const std::vector<uint8_t> second = pattern(53, 5);
    store(0, first);
    store(1, second);

    // Pair 0 sees the first snapshot; every row is loaded.
    EXPECT_TRUE(prepare(0, false));
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    EXPECT_EQ(readTarget(), first);

    // Nothing is missing: the target keeps what it holds although pair 1's
    // snapshot differs.
    EXPECT_FALSE(prepare(1, false));
    EXPECT_EQ(readTarget(), first);

    // Rows from 2 on are missing (the framebuffer grew, say): only they come
    // from pair 1's snapshot.
    framebuffer->rowsLoaded = 2;
    EXPECT_TRUE(prepare(1, false));
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    std::vector<uint8_t> expected = first;
    std::memcpy(expected.data() + 2 * RowBytes, second.data() + 2 * RowBytes, (Height - 2) * RowBytes);
    EXPECT_EQ(readTarget(), expected);
}

TEST_F(PairImages, AMarkedImageStartsFromAClearedTargetAndReloadsEveryRow) {
    const std::vector<uint8_t> first = pattern(37, 11);
    const std::vector<uint8_t> second = pattern(53, 5);
    store(0, first);
    store(1, second);
    ASSERT_TRUE(prepare(0, false));

    framebuffer->lastWriteType = Framebuffer::Type::Color;
    framebuffer->lastWriteRect = FixedRect(0, 0, Width * 4, Height * 4);
    EXPECT_TRUE(prepare(1, true));
    EXPECT_EQ(framebuffer->lastWriteType, Framebuffer::Type::None);
    EXPECT_TRUE(framebuffer->lastWriteRect.isNull());
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    EXPECT_EQ(readTarget(), second);
}

TEST_F(PairImages, WithoutASnapshotOfTheImageAMarkedTargetStaysClearedAndAllRowsCountAsLoaded) {
    store(0, pattern(37, 11));
    ASSERT_TRUE(prepare(0, false));

    storage.reset();
    EXPECT_FALSE(prepare(0, true));
    EXPECT_EQ(framebuffer->rowsLoaded, Height);
    std::vector<uint8_t> cleared(RowBytes * Height, 0);
    for (size_t i = 3; i < cleared.size(); i += 4) {
        cleared[i] = 0xFF; // Cleared to opaque black.
    }
    EXPECT_EQ(readTarget(), cleared);
}

} // namespace
} // namespace pair_images
