#pragma once

// The native-resolution side of one tracked framebuffer: its image in the
// N64's own pixel encoding on the GPU, and the buffers through which pixels
// travel between RDRAM, framebuffer changes and render targets.
//
// Byte order: every native buffer holds guest byte order, exactly the bytes
// the game sees in RDRAM (big-endian 16- and 32-bit pixel words). The decode
// and encode shaders swap 16-bit texels and reverse 32-bit ones themselves,
// so uploads take guest-order bytes as they are and readbacks return
// guest-order bytes that go to RDRAM unchanged.

#include <cstdint>
#include <memory>
#include <vector>

#include "vondo/render_descriptor_set.hpp"

namespace XELU {

class RenderWorker;
class ShaderLibrary;
class RenderTarget;
struct FramebufferChange;

// Set 0 of the decode passes: the uploaded texels (binding 1), the previous
// native texels when comparing (binding 2) and the change counter (binding 3).
class NativeReadDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit NativeReadDescriptorSet(vondo::RenderDevice* device);
    uint32_t newInput = 0;
    uint32_t currentInput = 0;
    uint32_t outputCount = 0;
};

// Set 0 of the encode passes: the native texels written (binding 1).
class NativeWriteDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit NativeWriteDescriptorSet(vondo::RenderDevice* device);
    uint32_t output = 0;
};

// Set 0 of the counter clear: the change counter (binding 0).
class NativeCounterDescriptorSet : public vondo::RenderDescriptorSetBase {
public:
    explicit NativeCounterDescriptorSet(vondo::RenderDevice* device);
    uint32_t outputCount = 0;
};

class NativeTarget {
public:
    // One native image held by the GPU.
    struct ReadBuffer {
        // Device-local; byte 0 holds framebuffer byte baseOffset.
        std::unique_ptr<vondo::RenderBuffer> buffer;
        // Staging for RDRAM bytes, capacity bytes in the upload heap.
        std::unique_ptr<vondo::RenderBuffer> uploadBuffer;
        std::unique_ptr<vondo::RenderBufferFormattedView> readView;
        std::unique_ptr<vondo::RenderBufferFormattedView> compareView;
        std::unique_ptr<vondo::RenderBufferFormattedView> writeView;
        std::unique_ptr<NativeReadDescriptorSet> descriptorSet;
        uint32_t capacity = 0;
        uint32_t baseOffset = 0;
        // Framebuffer byte range that holds known native data.
        uint32_t validStart = 0;
        uint32_t validEnd = 0;
        uint8_t readViewSiz = 0;
        uint8_t compareViewSiz = 0;
        uint8_t writeViewSiz = 0;
    };

    // One pending native write, read back by the CPU.
    struct WriteBuffer {
        std::unique_ptr<NativeWriteDescriptorSet> descriptorSet;
        std::unique_ptr<vondo::RenderBuffer> readbackBuffer;
        uint32_t capacity = 0;
        // Framebuffer byte range this write produced.
        uint32_t start = 0;
        uint32_t end = 0;
    };

    std::unique_ptr<vondo::RenderBuffer> counterBuffer;
    std::unique_ptr<vondo::RenderBuffer> counterReadbackBuffer;
    std::unique_ptr<NativeCounterDescriptorSet> counterSet;
    // This frame's native images, oldest first; entries past readBufferCount
    // keep their buffers for reuse.
    std::vector<ReadBuffer> readBuffers;
    // This frame's pending writes, in order.
    std::vector<WriteBuffer> writeBuffers;
    uint32_t readBufferCount = 0;
    uint32_t writeBufferCount = 0;
    uint32_t writeBufferReadIndex = 0;

    NativeTarget();
    ~NativeTarget();
    NativeTarget(const NativeTarget&) = delete;
    NativeTarget& operator=(const NativeTarget&) = delete;

    // Bytes of a native image of width x height pixels of pixel size siz
    // (0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit).
    static uint32_t getNativeSize(uint32_t width, uint32_t height, uint8_t siz);
    // The typed-buffer format of one native pixel: R8, R16 or R32 unsigned.
    vondo::RenderFormat getBufferFormat(uint8_t siz) const;

    // Starts a frame: the newest native image stays as entry 0 and becomes
    // the comparison base of the next upload; pending writes are forgotten.
    void resetBufferHistory();

    void createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size);

    // Decodes rows of guest-order RDRAM bytes into the change; returns the
    // number of pixels marked as new. Comparing uploads execute and wait for
    // the worker in the middle of its recording.
    uint32_t copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width, uint32_t rowCount,
                         uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* data, bool initialize,
                         const ShaderLibrary* shaderLibrary);

    // Encodes rows [rowStart, rowEnd) of the target's resolved image into
    // native pixels and queues them for readback.
    void copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
                      uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t sequence,
                      const ShaderLibrary* shaderLibrary);

    // After the worker has executed and finished: copies the next pending
    // write's rows into destination (guest byte order).
    void copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination,
                   uint32_t destinationSize);
};

} // namespace XELU
