#pragma once

// The renderer's part of a save state, taken and restored only at a frame
// boundary on the Gfx thread while the renderer is at rest (inside the
// renderer context's state operation): the RDP, the RSP memories and the DPC
// registers, the VI tracking, and both pairs of render-target and
// framebuffer managers with their GPU images.

#include <cstdint>
#include <memory>
#include <vector>

namespace XELU {

class State;

// Why no save state can be taken or restored now (the debugger holds the
// picture), or null. Any thread, while the state lives.
const char* saveStateRefusal(const State& state);

// The renderer's section of a save state. Changes nothing live.
std::vector<uint8_t> captureRendererState(State& state);

// A section read, validated and built beside the live renderer (its GPU
// objects included) without changing it; commit swaps it in and cannot fail,
// destruction without commit drops it, and after a commit destruction frees
// the renderer's former objects. Throws std::runtime_error when the section
// is refused; nothing is left behind then.
class PreparedRendererState {
public:
    PreparedRendererState(State& state, const std::vector<uint8_t>& bytes);
    ~PreparedRendererState();
    PreparedRendererState(const PreparedRendererState&) = delete;
    PreparedRendererState& operator=(const PreparedRendererState&) = delete;
    void commit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace XELU
