#pragma once

// One pair of render-target and framebuffer managers in the renderer's save
// state: its record with the GPU images of its targets, tile copies and
// native buffers, and the exchange of a prepared pair with a live one.

#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/framebuffer/render_target_manager.hpp"
#include "xelu/state/state_io.hpp"

namespace XELU {

class State;

// Writes the live pair; reads into an empty prepared pair whose multisampling
// and HDR setting it also reads.
void managers(StateIO::Writer& stream, State& state, const RenderTargetManager& targets,
              const FramebufferManager& framebuffers);
void managers(StateIO::Reader& stream, State& state, RenderTargetManager& targets, FramebufferManager& framebuffers);

// The live pair takes the prepared pair's objects and the prepared pair keeps
// the former ones; the live manager's per-frame operations are dropped.
void swapManagers(RenderTargetManager& liveTargets, FramebufferManager& liveFramebuffers,
                  RenderTargetManager& preparedTargets, FramebufferManager& preparedFramebuffers);

} // namespace XELU
