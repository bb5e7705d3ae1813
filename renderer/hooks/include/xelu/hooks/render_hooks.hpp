#pragma once

// The four render-hook slots through which the UI runs on the renderer,
// beside the modern render state that each graphics task carries.

#include "xelu/hooks/modern_render_state.hpp"

namespace vondo {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace vondo

namespace XELU {

// Called when the renderer's graphics are set up, on the render interface and
// device they use.
using RenderHookInit = void (*)(vondo::RenderInterface* renderInterface, vondo::RenderDevice* device);
// Called by the present thread once per output frame, after the VI pass,
// with the frame's command list and swap-chain framebuffer.
using RenderHookDraw = void (*)(vondo::RenderCommandList* commandList, vondo::RenderFramebuffer* framebuffer);
// Called when the renderer's graphics are released.
using RenderHookDeinit = void (*)();

// `drawOver` has the draw hook's shape: the present thread calls it last in
// each output frame, after the developer inspector, with the same command
// list and framebuffer.
void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDraw drawOver, RenderHookDeinit deinit);
// Each slot's function, or null.
RenderHookInit GetRenderHookInit();
RenderHookDraw GetRenderHookDraw();
RenderHookDraw GetRenderHookDrawOver();
RenderHookDeinit GetRenderHookDeinit();

} // namespace XELU
