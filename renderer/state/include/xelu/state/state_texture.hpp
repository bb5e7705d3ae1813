#pragma once

// A GPU texture's contents as a save state carries them: every sample of
// every texel as four 32-bit floats, cut into blocks of at most 4 MiB
// (whole rows, one sample per block, sample 0 first), each block one zstd
// frame. Capture reads the texture with a compute pass; restore draws the
// floats into a new texture with a full-screen pass per block that writes
// one sample through the sample mask. Both run on the thread that owns the
// worker and wait for it before they start and after every block.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU {

class RenderWorker;

struct StateTexture {
    uint32_t width = 0;
    uint32_t height = 0;
    vondo::RenderFormat format = vondo::RenderFormat::UNKNOWN;
    vondo::RenderMultisampling multisampling;
    std::vector<std::vector<uint8_t>> blocks;

    // The limits of a state texture.
    static constexpr uint32_t MaxDimension = 16384;
    static constexpr uint64_t BlockBytes = 4194304;
    static constexpr uint64_t TexelBytes = 16;
    static constexpr uint64_t CompressedBudget = 125829120;
};

// The shape limits; returns the rows of one block.
uint32_t validateShape(const StateTexture& texture);
// The uncompressed bytes of one block, which must expand to `expected`.
std::vector<uint8_t> unpack(std::span<const uint8_t> block, uint64_t expected);
// Shape, block count, compressed budget and every block's frame.
void validateStateTexture(const StateTexture& texture);

StateTexture captureStateTexture(RenderWorker* worker, vondo::RenderShaderFormat shaderFormat,
                                 vondo::RenderTexture* texture, uint32_t width, uint32_t height,
                                 vondo::RenderFormat format, const vondo::RenderMultisampling& multisampling);

// A new texture (owned by the caller) with the state texture's contents; a
// colour texture carries `flags` and render-target use, a depth texture
// depth-target use only.
std::unique_ptr<vondo::RenderTexture> prepareStateTexture(RenderWorker* worker, vondo::RenderShaderFormat shaderFormat,
                                                          const StateTexture& texture, vondo::RenderTextureFlags flags);

} // namespace XELU
