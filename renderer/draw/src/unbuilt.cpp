// Draw building is not built yet: no texture is bound, no GPU tile made, no
// pair drawn or recorded.
#include "jorvo/unbuilt.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"

namespace XELU {

void FramebufferRenderer::updateTextureCache(TextureCache *, const std::vector<DrawCallTile> &, const std::vector<interop::GPUTile> &,
                                             uint64_t) {
    jorvo::not_built_yet("XELU::FramebufferRenderer::updateTextureCache");
}

void FramebufferRenderer::createGPUTiles(const std::vector<DrawCallTile> &, std::vector<interop::GPUTile> &) {
    jorvo::not_built_yet("XELU::FramebufferRenderer::createGPUTiles");
}

void FramebufferRenderer::addFramebuffer(const DrawParams &) { jorvo::not_built_yet("XELU::FramebufferRenderer::addFramebuffer"); }

void FramebufferRenderer::endFramebuffers(RenderWorker *, const DrawBuffers *, const OutputBuffers *, bool) {
    jorvo::not_built_yet("XELU::FramebufferRenderer::endFramebuffers");
}

void FramebufferRenderer::recordFramebuffer(RenderWorker *, uint32_t, void *, vondo::RenderTextureLayout &) {
    jorvo::not_built_yet("XELU::FramebufferRenderer::recordFramebuffer");
}

} // namespace XELU
