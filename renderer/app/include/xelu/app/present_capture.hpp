#pragma once

// A read-back of what the present thread shows, for tests that hold a
// presented picture against a reference. While a callback is set, every
// output frame's swap-chain image is copied out twice in the same command
// list: after the VI pass (the game's picture alone) and after the UI and
// the inspector drew over it (what the player sees). The callback runs on
// the present thread once the frame's commands completed, before the image
// is presented.

#include <cstdint>

namespace XELU {

struct PresentCapture {
    uint64_t presentId = 0;
    // The last workload submitted before the screen was handed over.
    uint64_t workloadId = 0;
    // The RDRAM address of the VI framebuffer the picture shows.
    uint32_t fbAddress = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // 4 bytes per pixel, rows of width pixels, top row first; blue first
    // when bgra is set, else red first.
    bool bgra = false;
    const uint8_t* game = nullptr;
    const uint8_t* shown = nullptr;
};

using PresentCaptureCallback = void (*)(const PresentCapture& capture);

// Null stops the read-back.
void SetPresentCaptureCallback(PresentCaptureCallback callback);
PresentCaptureCallback GetPresentCaptureCallback();

} // namespace XELU
