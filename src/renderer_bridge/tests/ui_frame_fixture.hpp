// The fixture of the UI frame tests on lavapipe: the render interface
// drawing into a target read back as RGBA8, an interface that tees every
// call into a CPU model of the interface's rules, and the golden-image
// helpers over rows of RGBA8 pixels (compare, read and write PNG, through
// jorvo_test/picture.hpp).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu_rasteriser.hpp"
#include "gpu_fixture.hpp"
#include "jorvo_test/picture.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/font.hpp"

namespace tolvakui::test {

using namespace vondo;
using uiengine::TextureHandle;

// Forwards every call to the interface under test and keeps what the CPU
// model needs to draw the same frame: the calls, and each texture's pixels.
class TeeInterface : public uiengine::RenderInterface {
public:
    // Handles 0 and 1 are fixed: one opaque white pixel and one transparent pixel. The `handle >
    // 1` tests below keep loaded or generated textures from overwriting them.
    explicit TeeInterface(uiengine::RenderInterface& target) : target_(target) {
        textures[0] = {1, 1, {255, 255, 255, 255}};
        textures[1] = {1, 1, {0, 0, 0, 0}};
    }

    // Grows for the life of the tee and is not emptied by Replay, so use a new tee, or clear it,
    // for an unrelated frame. The geometry entries capture `this`, so a copied tee would still
    // read the original's textures.
    std::vector<std::function<void(CpuRasteriser&)>> calls;
    std::map<TextureHandle, CpuTexture> textures;
    // What LoadTexture will give for a name (the test registers the same
    // pixels with the interface).
    std::map<std::string, CpuTexture> sources;
    int draws = 0;

    void RenderGeometry(const uiengine::Vertex* v, int nv, const int* i, int ni, TextureHandle texture,
                        const uiengine::Vector2f& t) override {
        target_.RenderGeometry(v, nv, i, ni, texture, t);
        draws++;
        // The vertices and indices are copied because the caller's arrays need not live until
        // Replay. The texture is looked up by handle only at replay, and at() throws for a handle
        // that was never recorded.
        calls.push_back([this, vertices = std::vector<uiengine::Vertex>(v, v + nv),
                         indices = std::vector<int>(i, i + ni), texture,
                         t](CpuRasteriser& r) { r.Draw(vertices, indices, textures.at(texture), t); });
    }
    void EnableScissorRegion(bool enable) override {
        target_.EnableScissorRegion(enable);
        calls.push_back([enable](CpuRasteriser& r) { r.EnableScissor(enable); });
    }
    void SetScissorRegion(int x, int y, int w, int h) override {
        target_.SetScissorRegion(x, y, w, h);
        calls.push_back([=](CpuRasteriser& r) { r.SetScissor(x, y, w, h); });
    }
    void SetTransform(const uiengine::Matrix4f* m) override {
        target_.SetTransform(m);
        // A null matrix means no transform and is replayed as null. Otherwise the matrix is
        // copied, as the caller may change or destroy it after this call.
        std::optional<uiengine::Matrix4f> copy;
        if (m) {
            copy = *m;
        }
        calls.push_back([copy](CpuRasteriser& r) { r.SetTransform(copy ? &*copy : nullptr); });
    }
    bool LoadTexture(TextureHandle& handle, uiengine::Vector2i& dimensions, const std::string& source) override {
        const bool loaded = target_.LoadTexture(handle, dimensions, source);
        if (loaded && handle > 1) {
            // `sources` must hold the name before the load, or at() throws std::out_of_range.
            textures[handle] = sources.at(source);
        }
        return loaded;
    }
    bool GenerateTexture(TextureHandle& handle, const uint8_t* rgba, uiengine::Vector2i d) override {
        const bool made = target_.GenerateTexture(handle, rgba, d);
        if (made && handle > 1) {
            // Copies width * height * 4 bytes, so 24 for a 2x3 texture. The size_t cast comes
            // first to keep the product out of int arithmetic.
            textures[handle] = {d.x, d.y, std::vector<uint8_t>(rgba, rgba + size_t(d.x) * d.y * 4)};
        }
        return made;
    }
    // The pixels stay in `textures`: draws recorded before the release still need them when Replay
    // runs.
    void ReleaseTexture(TextureHandle handle) override { target_.ReleaseTexture(handle); }

    // Starts from a new rasteriser each time, so replaying the same calls again gives the same
    // picture. The clear colour has to be in place before the calls, since they draw over it.
    std::vector<uint8_t> Replay(int width, int height, const std::array<uint8_t, 4>& clear) {
        CpuRasteriser r(width, height);
        // Pixels() gives a const reference. The cast lets the clear colour be written straight
        // into the rasteriser's own buffer.
        auto& pixels = const_cast<std::vector<uint8_t>&>(r.Pixels());
        for (size_t p = 0; p < pixels.size(); p += 4) {
            std::copy(clear.begin(), clear.end(), pixels.begin() + p);
        }
        for (auto& call : calls) {
            call(r);
        }
        return r.Pixels();
    }

private:
    uiengine::RenderInterface& target_;
};

using jorvo_test::Difference;

// Rows of RGBA8 pixels, `width` wide, as a picture.
inline jorvo_test::Picture RgbaPicture(const std::vector<uint8_t>& rgba, int width, int height) {
    return {width, height, 4, rgba};
}

// Where two frames of one size differ by more than `tolerance` in any
// channel, alpha too.
inline Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int tolerance) {
    // The height is derived from the byte count: 8192 bytes at width 64 are 8192 / 4 / 64 = 32
    // rows. It is worked out for each frame separately, and `width` must not be zero.
    const auto rows = [width](const std::vector<uint8_t>& rgba) { return int(rgba.size() / 4 / size_t(width)); };
    return jorvo_test::compare(RgbaPicture(a, width, rows(a)), RgbaPicture(b, width, rows(b)), tolerance);
}

inline void WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed ASSERT returns from this function only, so the caller carries on with the test
    // marked as failed. It also requires the function to return void.
    ASSERT_TRUE(jorvo_test::write_png(path, RgbaPicture(rgba, width, height))) << path;
}

// The file's pixels as RGBA8 with its size; empty (the size left as it was)
// when it cannot be read.
inline std::vector<uint8_t> ReadPng(const std::string& path, int& width, int& height) {
    std::optional<jorvo_test::Picture> picture = jorvo_test::read_png(path, 4);
    if (!picture) {
        return {};
    }
    width = picture->width;
    height = picture->height;
    return std::move(picture->pixels);
}

inline std::shared_ptr<uiengine::StyleSheetContainer> Sheet(const std::string& text) {
    return uiengine::Factory::InstanceStyleSheetStream(uiengine::StreamMemory(text, "test.rcss"));
}

class UiRenderInterface : public vondo::testing::GpuTest {
protected:
    // Hides the base class's static function of the same name, so the base version has to be
    // called explicitly.
    static void SetUpTestSuite() {
        GpuTest::SetUpTestSuite();
        // The font database is shared by the whole program. Clearing it first keeps faces loaded
        // elsewhere from affecting the text drawn here.
        uiengine::FontDatabase::Clear();
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Regular.ttf", false);
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/lato/Lato-Bold.ttf", false);
        uiengine::FontDatabase::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true);
    }

    void SetUp() override {
        // Must run before the lines below, which use `device`.
        GpuTest::SetUp();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    void releaseObjects() override {
        // Users are released before what they use: the interface first, the framebuffer before its
        // target, and the list before the queue that made it.
        ui.reset();
        framebuffer.reset();
        target.reset();
        readback.reset();
        fence.reset();
        list.reset();
        queue.reset();
    }

    void Target(int width, int height) {
        // Frames of one size reuse the target, framebuffer and readback buffer. A null target,
        // left by a failed creation, is tried again even at the same size.
        if (target && width == target_width && height == target_height) {
            return;
        }
        // The old framebuffer refers to the old target, so it goes before the target is replaced.
        framebuffer.reset();
        target = device->createTexture(RenderTextureDesc::Texture2D(
            uint32_t(width), uint32_t(height), 1, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        ASSERT_NE(target, nullptr);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(desc);
        // Holds tightly packed rows of four bytes per pixel, 8192 bytes for 64x32, which is the
        // layout Frame copies into and reads back.
        readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(uint64_t(width) * height * 4));
        target_width = width;
        target_height = height;
    }

    // Without an argument it submits the fixture's own list. It returns only after the fence, so
    // the list can be recorded again and the readback buffer read. The list must already be ended.
    void Submit(RenderCommandList* l = nullptr) {
        const RenderCommandList* lists[] = {l ? l : list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // One frame: the target cleared to `clear`, then `draw` between start
    // and end; the target read back as RGBA8.
    std::vector<uint8_t> Frame(int width, int height, const std::function<void()>& draw,
                               std::array<uint8_t, 4> clear = {24, 28, 40, 255}, RenderCommandList* l = nullptr) {
        RenderCommandList* recording = l ? l : list.get();
        // May destroy the previous target, which is fine here because the last Submit waited for
        // the GPU to finish with it.
        Target(width, height);
        recording->begin();
        // Needed on every frame, not just the first: a reused target was left in COPY_SOURCE by
        // the frame before.
        RenderTextureBarrier to_colour{target.get(), RenderTextureLayout::COLOR_WRITE};
        recording->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_colour, 1);
        recording->setFramebuffer(framebuffer.get());
        // BGRA target: the clear colour is given as RGBA.
        recording->clearColor(0, {clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, clear[3] / 255.0f});
        ui.start(recording, width, height);
        // Runs while the list is open and between start and end, so whatever it draws through `ui`
        // goes into this frame after the clear.
        draw();
        ui.end(recording, framebuffer.get());
        RenderTextureBarrier to_copy{target.get(), RenderTextureLayout::COPY_SOURCE};
        recording->barriers(RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
        // The row width given for the buffer equals the picture's width, so rows have no padding
        // and the loop below can walk the bytes straight through.
        recording->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::B8G8R8A8_UNORM, uint32_t(width),
                                                       uint32_t(height), 1, uint32_t(width)),
            RenderTextureCopyLocation::Subresource(target.get()));
        RenderBufferBarrier to_host{readback.get(), 1};
        recording->barriers(RenderBarrierStage::COPY, &to_host, 1, nullptr, 0);
        recording->end();
        Submit(recording);
        const RenderRange whole{0, uint64_t(width) * height * 4};
        const auto* bgra = static_cast<const uint8_t*>(readback->map(0, &whole));
        // The result is a separate copy, since the mapped pointer can't be used after unmap.
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            // Swaps blue and red: the default clear colour, stored as 40, 28, 24, 255, comes out
            // as 24, 28, 40, 255. Green and alpha keep their places.
            rgba[i + 0] = bgra[i + 2];
            rgba[i + 1] = bgra[i + 1];
            rgba[i + 2] = bgra[i + 0];
            rgba[i + 3] = bgra[i + 3];
        }
        readback->unmap(0, nullptr);
        return rgba;
    }

    RmlRenderInterface_XELU ui;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderBuffer> readback;
    // The size of the current target, set only once all its objects are made; Target compares
    // against it to decide on reuse.
    int target_width = 0, target_height = 0;
};

} // namespace tolvakui::test
