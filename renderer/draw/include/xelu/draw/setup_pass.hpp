#pragma once

// A compute pass of the frame's set-up that the framebuffer renderer records
// after the uploads and before the draws: the RSP pass and the world-vertex
// pass. The passes live in the frame layer and are handed in through this
// interface.

namespace XELU {

class RenderWorker;
class ShaderLibrary;
struct OutputBuffers;

class SetupPass {
public:
    virtual ~SetupPass() = default;
    virtual void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                   const OutputBuffers* outputBuffers) = 0;
};

} // namespace XELU
