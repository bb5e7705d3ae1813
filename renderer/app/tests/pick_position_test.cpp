// The right-click pick's mapping from the window to the VI framebuffer,
// through the VI output pass's own viewport in swap chains of several sizes
// (with and without "Remove Black Borders"): the viewport's centre lands on
// the framebuffer's centre, its edges on the framebuffer's edges while the
// aspect-ratio scale is 1, and half a framebuffer further out on each side
// when the frame is widened twice (sx = 2 sy).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fakes.hpp"
#include "xelu/app/vi_renderer.hpp"
#include "xelu/inspector/pick_position.hpp"

namespace {

using XELU::interop::float2;
using XELU::interop::uint2;
using xelu_app_test::FakeSwapChain;
using xelu_app_test::Journal;

// A 16-bit NTSC picture of 320 x 240 and one of 320 x 224.
XELU::VI videoInterface(uint32_t lastLine) {
    XELU::VI vi = {};
    vi.status = 0x3002;
    vi.origin = 0x100280;
    vi.width = 320;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | lastLine;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

struct Point {
    const char* where;
    // In the viewport: 0 left or top, 0.5 centre, 1 right or bottom.
    float u;
    float v;
    // In framebuffer widths and heights, for sx = sy and for sx = 2 sy.
    float2 sameScale;
    float2 doubleWidth;
};

TEST(PickPosition, TheViewportsCentreAndEdgesLandOnTheFramebuffers) {
    const std::vector<Point> points = {
        {"centre", 0.5f, 0.5f, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"right edge", 1.0f, 0.5f, {1.0f, 0.5f}, {1.5f, 0.5f}},
        {"left edge", 0.0f, 0.5f, {0.0f, 0.5f}, {-0.5f, 0.5f}},
        {"top left corner", 0.0f, 0.0f, {0.0f, 0.0f}, {-0.5f, 0.0f}},
        {"bottom right corner", 1.0f, 1.0f, {1.0f, 1.0f}, {1.5f, 1.0f}},
    };
    const std::vector<uint2> windows = {{1280, 720}, {1920, 1080}, {640, 480}, {800, 1000}};
    const std::vector<XELU::VI> pictures = {videoInterface(511), videoInterface(481)};
    Journal journal;
    for (const uint2 window : windows) {
        for (const XELU::VI& vi : pictures) {
            for (const bool removeBlackBorders : {false, true}) {
                for (const bool doubled : {false, true}) {
                    const float2 scale = doubled ? float2{4.0f, 2.0f} : float2{2.0f, 2.0f};
                    SCOPED_TRACE(std::to_string(window.x) + "x" + std::to_string(window.y) + " lines " +
                                 std::to_string(vi.fbSize().y) + (removeBlackBorders ? " borders removed" : "") +
                                 (doubled ? " sx = 2 sy" : " sx = sy"));
                    FakeSwapChain swapChain(&journal, window.x, window.y);
                    vondo::RenderViewport viewport;
                    vondo::RenderRect scissor;
                    XELU::VIRenderer::getViewportAndScissor(&swapChain, vi, scale.x, scale.y, 1, removeBlackBorders,
                                                            viewport, scissor);
                    const uint2 size = vi.fbSize();
                    for (const Point& p : points) {
                        SCOPED_TRACE(p.where);
                        const float2 mouse = {viewport.x + p.u * viewport.width, viewport.y + p.v * viewport.height};
                        const float2 expected = doubled ? p.doubleWidth : p.sameScale;
                        const float2 picked = XELU::pickPosition(mouse, viewport, scale, size);
                        EXPECT_NEAR(picked.x, expected.x * float(size.x), 1e-3f);
                        EXPECT_NEAR(picked.y, expected.y * float(size.y), 1e-3f);
                    }
                }
            }
        }
    }
}

} // namespace
