/*
 * Converts framebuffer images between their packed bytes in RAM and GPU textures, with compute
 * passes working on buffers of native bytes. An upload is decoded into the textures of a
 * FramebufferChange and can be compared with the newest native image to count changed pixels. In
 * the other direction a render target is encoded into the newest native image and copied to a
 * readback buffer, which copyToRAM reads once the recorded commands have finished. Readbacks are
 * taken in the order the writes were recorded, and resetBufferHistory starts a new round while
 * keeping the newest image for comparison.
 */
#include "xelu/framebuffer/native_target.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

namespace {

constexpr uint64_t MaxU32 = UINT32_MAX;

// Bytes of one row of `width` pixels of pixel size siz.
uint64_t rowBytesOf(uint32_t width, uint8_t siz) { return (uint64_t(width) << siz) >> 1; }

// rows x rowBytes, refusing a result above 32 bits.
uint32_t rowsBytes(uint64_t rowBytes, uint32_t rows) {
    // Dividing the limit avoids forming a product that is too large. 320 pixels of siz 2 give 640
    // bytes a row, and 240 rows give 153600.
    if (rows != 0 && rowBytes > MaxU32 / rows) {
        throw std::overflow_error("Native framebuffer byte size overflow");
    }
    return uint32_t(rowBytes * rows);
}

uint32_t addBytes(uint32_t a, uint32_t b) {
    if (uint64_t(a) + b > MaxU32) {
        throw std::overflow_error("Native framebuffer byte range overflow");
    }
    return a + b;
}

// Device buffers are allocated in whole words so that typed views of every
// pixel size cover them exactly.
uint64_t wordRounded(uint32_t size) { return (uint64_t(size) + 3) & ~uint64_t(3); }

// The nine push constants of the decode and encode passes.
struct NativePassConstants {
    uint32_t offsetX;
    // Zero for uploads. Writes pass rowStart here, because their output buffer is bound from
    // framebuffer byte 0 and not from the first row written.
    uint32_t offsetY;
    uint32_t width;
    uint32_t rowCount;
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t sequence;
    uint32_t usesHDR;
};
// The struct is handed over as a bare pointer without a size, so its field order and its lack of
// padding are part of the contract with the shaders.
static_assert(sizeof(NativePassConstants) == 36);

} // namespace

NativeReadDescriptorSet::NativeReadDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    newInput = builder.addFormattedBuffer(1);
    // Bound only when an upload is compared with the previous image; the full decode leaves it
    // unset.
    currentInput = builder.addFormattedBuffer(2);
    outputCount = builder.addReadWriteStructuredBuffer(3);
    end(device);
}

NativeWriteDescriptorSet::NativeWriteDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    output = builder.addReadWriteFormattedBuffer(1);
    end(device);
}

NativeCounterDescriptorSet::NativeCounterDescriptorSet(vondo::RenderDevice* device) {
    builder.begin();
    outputCount = builder.addReadWriteStructuredBuffer(0);
    end(device);
}

NativeTarget::NativeTarget() = default;

NativeTarget::~NativeTarget() = default;

// For siz 0 two pixels share a byte and an odd width rounds down: 5 pixels count as 2 bytes.
uint32_t NativeTarget::getNativeSize(uint32_t width, uint32_t height, uint8_t siz) {
    if (siz > 3) {
        throw std::invalid_argument("Invalid native framebuffer pixel size");
    }
    return rowsBytes(rowBytesOf(width, siz), height);
}

vondo::RenderFormat NativeTarget::getBufferFormat(uint8_t siz) const {
    switch (siz) {
    case 0:
    // Half-byte pixels have no buffer format of their own, so they are viewed as whole bytes.
    case 1: return vondo::RenderFormat::R8_UINT;
    case 2: return vondo::RenderFormat::R16_UINT;
    case 3: return vondo::RenderFormat::R32_UINT;
    default: return vondo::RenderFormat::UNKNOWN;
    }
}

// Moves the newest native image to slot 0 so that the next upload can still compare with it. The
// other slots stay allocated beyond the count and are reused, so recorded work that uses them must
// have finished, and any write not yet taken by copyToRAM is dropped.
void NativeTarget::resetBufferHistory() {
    if (readBufferCount > 1) {
        std::swap(readBuffers[0], readBuffers[readBufferCount - 1]);
        readBufferCount = 1;
    }
    writeBufferCount = 0;
    writeBufferReadIndex = 0;
}

// Replaces a slot's buffer and everything that depends on it. The descriptor set and views go
// before the buffer they refer to, and the upload buffer goes too because it has to match the new
// capacity. The empty valid range keeps the fresh contents from being taken for a known image.
void NativeTarget::createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size) {
    readBuffer.descriptorSet.reset();
    readBuffer.readView.reset();
    readBuffer.compareView.reset();
    readBuffer.writeView.reset();
    readBuffer.buffer.reset();
    readBuffer.uploadBuffer.reset();
    readBuffer.buffer = worker->device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(
        wordRounded(size), vondo::RenderBufferFlag::STORAGE | vondo::RenderBufferFlag::FORMATTED));
    // Holds the requested size, not the rounded one: for 6 bytes the buffer has 8 but the capacity
    // stays 6.
    readBuffer.capacity = size;
    readBuffer.baseOffset = 0;
    readBuffer.validStart = 0;
    readBuffer.validEnd = 0;
}

namespace {

// An upload's format against its destination's and its extent against the
// data; std::invalid_argument when they do not fit.
void checkUpload(const FramebufferChange& change, uint32_t width, uint32_t rowCount, uint8_t siz, uint8_t fmt,
                 const uint8_t* data, const ShaderLibrary* shaderLibrary) {
    const bool depth = change.type == FramebufferChange::Type::Depth;
    const vondo::RenderFormat expected =
        depth ? vondo::RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
    // The depth format and the depth change type must come together; either one without the other
    // is refused.
    if ((fmt == Framebuffer::DepthFormat) != depth || change.format != expected) {
        throw std::invalid_argument("Framebuffer upload pipeline does not match its output format");
    }
    // Depth needs siz 2, and color takes siz 1 with fmt 2 or 4, or siz 2 or 3 with fmt 0. Refusing
    // siz 0 here is also what keeps the siz - 1 pipeline index in copyFromRAM within range.
    const bool supported =
        depth ? siz == 2 : ((siz == 1 && (fmt == 2 || fmt == 4)) || ((siz == 2 || siz == 3) && fmt == 0));
    if (!supported) {
        throw std::invalid_argument("Unsupported native framebuffer upload format/size");
    }
    // The change textures may be larger than the upload but not smaller.
    if (width == 0 || rowCount == 0 || data == nullptr || change.width < width || change.height < rowCount ||
        change.pixelTexture == nullptr || change.changeMaskTexture == nullptr || change.writeSet == nullptr) {
        throw std::invalid_argument("Native framebuffer upload has invalid data or destination extent");
    }
}

} // namespace

// Records the upload and decode of rowCount rows and returns how many pixels changed. Without a
// comparison all pixels count as changed and the commands are only recorded; with one, the command
// list is submitted and waited for here.
uint32_t NativeTarget::copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width, uint32_t rowCount,
                                   uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* data, bool initialize,
                                   const ShaderLibrary* shaderLibrary) {
    checkUpload(change, width, rowCount, siz, fmt, data, shaderLibrary);
    const bool depth = change.type == FramebufferChange::Type::Depth;
    const uint64_t rowBytes = rowBytesOf(width, siz);
    const uint32_t size = rowsBytes(rowBytes, rowCount);
    // Byte position of the first row in the framebuffer: row 10 at 640 bytes a row gives 6400.
    const uint32_t offset = rowStart > 0 ? rowsBytes(rowBytes, rowStart) : 0;
    const uint32_t end = addBytes(offset, size);

    vondo::RenderDevice* device = worker->device;
    // One 4-byte counter serves all uploads of this target, which works because a comparing upload
    // clears it first and reads it back before returning.
    if (counterBuffer == nullptr || counterReadbackBuffer == nullptr) {
        counterSet.reset();
        counterBuffer =
            device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(4, vondo::RenderBufferFlag::STORAGE));
        counterReadbackBuffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(4));
        counterSet = std::make_unique<NativeCounterDescriptorSet>(device);
        const vondo::RenderBufferStructuredView counterView{4, 0};
        counterSet->setBuffer(counterSet->outputCount, counterBuffer.get(), 4, &counterView);
    }

    // Compare with the newest native image when it starts at the same byte
    // and knows the whole range.
    bool compare = false;
    uint32_t previousIndex = 0;
    if (!initialize && readBufferCount > 0) {
        previousIndex = readBufferCount - 1;
        const ReadBuffer& p = readBuffers[previousIndex];
        // Equal base offsets mean that the same index in both buffers is the same framebuffer
        // byte. The test of offset against validEnd comes before the subtraction, which would
        // otherwise wrap around.
        compare =
            p.baseOffset == offset && p.validStart <= offset && offset <= p.validEnd && size <= p.validEnd - offset;
    }

    // Growing the vector can move its elements, so references into it are taken only after this
    // point.
    if (readBuffers.size() <= readBufferCount) {
        readBuffers.resize(readBufferCount + 1);
    }
    // Each upload takes a slot of its own, which leaves the previous image intact for the
    // comparison.
    const uint32_t currentIndex = readBufferCount++;
    ReadBuffer& r = readBuffers[currentIndex];
    if (r.capacity < size) {
        createReadBuffer(worker, r, size);
    }
    r.baseOffset = offset;
    r.validStart = offset;
    r.validEnd = end;
    // A slot that copyToNative created has no upload buffer yet. It is sized by capacity, not by
    // this upload, so that it fits any later reuse of the slot.
    if (r.uploadBuffer == nullptr) {
        r.uploadBuffer = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(r.capacity));
    }
    // A recycled slot may have been viewed with another pixel size, so the view is rebuilt when
    // siz differs.
    if (r.readView == nullptr || r.readViewSiz != siz) {
        r.readView = r.buffer->createBufferFormattedView(getBufferFormat(siz));
        r.readViewSiz = siz;
    }
    if (r.descriptorSet == nullptr) {
        r.descriptorSet = std::make_unique<NativeReadDescriptorSet>(device);
    }
    r.descriptorSet->setBuffer(r.descriptorSet->newInput, r.buffer.get(), r.capacity, nullptr, r.readView.get());
    const vondo::RenderBufferStructuredView counterView{4, 0};
    r.descriptorSet->setBuffer(r.descriptorSet->outputCount, counterBuffer.get(), 4, &counterView);
    if (compare) {
        ReadBuffer& p = readBuffers[previousIndex];
        const vondo::RenderBufferFormattedView* previousView = nullptr;
        if (p.readView != nullptr && p.readViewSiz == siz) {
            previousView = p.readView.get();
        } else {
            // The other pixel size gets a separate view, because p's own descriptor set may still
            // refer to its readView. A slot filled only by copyToNative has no readView and comes
            // here as well.
            if (p.compareView == nullptr || p.compareViewSiz != siz) {
                p.compareView = p.buffer->createBufferFormattedView(getBufferFormat(siz));
                p.compareViewSiz = siz;
            }
            previousView = p.compareView.get();
        }
        r.descriptorSet->setBuffer(r.descriptorSet->currentInput, p.buffer.get(), p.capacity, nullptr, previousView);
    }

    void* mapped = r.uploadBuffer->map();
    if (mapped == nullptr) {
        throw std::runtime_error("Native framebuffer upload mapping failed");
    }
    std::memcpy(mapped, data, size);
    const vondo::RenderRange written{0, size};
    r.uploadBuffer->unmap(0, &written);

    vondo::RenderCommandList* list = worker->commandList.get();
    // The counter has to be zero before the decode pass adds to it, and the second barrier orders
    // the clear before that pass. A full decode skips this since its count is not read.
    if (compare) {
        const vondo::RenderBufferBarrier counterWrite{counterBuffer.get(), 2};
        list->barriers(vondo::RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
        list->setPipeline(shaderLibrary->fbChangesClear.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->fbChangesClear.pipelineLayout.get());
        list->setComputeDescriptorSet(counterSet->get(), 0);
        list->dispatch(1, 1, 1);
        list->barriers(vondo::RenderBarrierStage::COMPUTE, &counterWrite, 1, nullptr, 0);
    }

    const vondo::RenderBufferBarrier bufferWrite{r.buffer.get(), 2};
    list->barriers(vondo::RenderBarrierStage::COPY, &bufferWrite, 1, nullptr, 0);
    // The data goes to the start of the buffer even if rowStart is above 0; baseOffset records
    // which framebuffer byte that is.
    list->copyBufferRegion(vondo::RenderBufferReference(r.buffer.get()),
                           vondo::RenderBufferReference(r.uploadBuffer.get()), size);
    const vondo::RenderBufferBarrier bufferRead{r.buffer.get(), 1};
    list->barriers(vondo::RenderBarrierStage::COMPUTE, &bufferRead, 1, nullptr, 0);

    const vondo::RenderBufferBarrier counterWrite{counterBuffer.get(), 2};
    const vondo::RenderTextureBarrier changeGeneral[] = {
        {change.pixelTexture.get(), vondo::RenderTextureLayout::GENERAL},
        {change.changeMaskTexture.get(), vondo::RenderTextureLayout::GENERAL},
    };
    list->barriers(vondo::RenderBarrierStage::COMPUTE, &counterWrite, 1, changeGeneral, 2);

    const ShaderPipeline* decode;
    if (depth) {
        decode = compare ? &shaderLibrary->fbReadAnyChangesDepth : &shaderLibrary->fbReadAnyFullDepth;
    } else {
        // The color pipelines start at siz 1, so siz 1 uses index 0 and siz 3 uses index 2.
        decode = compare ? &shaderLibrary->fbReadAnyChanges[siz - 1] : &shaderLibrary->fbReadAnyFull[siz - 1];
    }
    const NativePassConstants constants{0, 0, width, rowCount, fmt, siz, 0, 0, shaderLibrary->usesHDR ? 1u : 0u};
    list->setPipeline(decode->pipeline.get());
    list->setComputePipelineLayout(decode->pipelineLayout.get());
    list->setComputeDescriptorSet(r.descriptorSet->get(), 0);
    list->setComputeDescriptorSet(change.writeSet->get(), 1);
    list->setComputePushConstants(0, &constants);
    // One group covers 8 by 8 pixels and partial groups are rounded up: a width of 324 gives 41
    // groups. The exact extent reaches the shader through the constants.
    list->dispatch((width + 7) / 8, (rowCount + 7) / 8, 1);

    const vondo::RenderTextureBarrier changeRead[] = {
        {change.pixelTexture.get(), vondo::RenderTextureLayout::SHADER_READ},
        {change.changeMaskTexture.get(), vondo::RenderTextureLayout::SHADER_READ},
    };
    list->barriers(vondo::RenderBarrierStage::ALL, nullptr, 0, changeRead, 2);

    if (!compare) {
        return width * rowCount;
    }

    // Only the comparing upload waits: the count decides what the caller does next.
    const vondo::RenderBufferBarrier counterCopy[] = {{counterBuffer.get(), 1}, {counterReadbackBuffer.get(), 2}};
    list->barriers(vondo::RenderBarrierStage::COPY, counterCopy, 2, nullptr, 0);
    list->copyBufferRegion(vondo::RenderBufferReference(counterReadbackBuffer.get()),
                           vondo::RenderBufferReference(counterBuffer.get()), 4);
    // This submits everything recorded in the worker's list so far, including work from before
    // this call. The list is then opened again so that the caller can go on recording.
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    const vondo::RenderRange readRange{0, 4};
    const void* counter = counterReadbackBuffer->map(0, &readRange);
    if (counter == nullptr) {
        throw std::runtime_error("Native framebuffer readback mapping failed");
    }
    uint32_t changed = 0;
    std::memcpy(&changed, counter, sizeof(changed));
    counterReadbackBuffer->unmap(0, nullptr);
    return changed;
}

// Records the encoding of rows rowStart up to but not including rowEnd, and a copy of them to a
// readback buffer. Nothing is submitted here: the caller has to execute the list and wait before
// it calls copyToRAM.
void NativeTarget::copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart,
                                uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t sequence,
                                const ShaderLibrary* shaderLibrary) {
    if (width == 0 || rowEnd <= rowStart) {
        throw std::invalid_argument("Invalid native framebuffer write row range");
    }
    Framebuffer::Type expectedType = Framebuffer::Type::None;
    if (fmt == Framebuffer::DepthFormat && siz == 2) {
        expectedType = Framebuffer::Type::Depth;
    } else if ((siz == 1 && (fmt == 2 || fmt == 4)) || ((siz == 2 || siz == 3) && fmt == 0)) {
        expectedType = Framebuffer::Type::Color;
    }
    if (expectedType == Framebuffer::Type::None || target == nullptr || target->type != expectedType ||
        target->texture == nullptr || target->width < width || target->height < rowEnd) {
        throw std::invalid_argument("Native framebuffer write format does not match its source target");
    }
    const uint64_t rowBytes = rowBytesOf(width, siz);
    // Rows 10 to 20 at 640 bytes a row give startBytes 6400 and endBytes 12800.
    const uint32_t endBytes = rowsBytes(rowBytes, rowEnd);
    const uint32_t startBytes = rowStart > 0 ? rowsBytes(rowBytes, rowStart) : 0;
    const uint32_t sizeBytes = endBytes - startBytes;

    vondo::RenderDevice* device = worker->device;
    // The resolve must be recorded before the encode pass, which reads the resolved texture.
    target->resolveTarget(worker, shaderLibrary);
    if (target->nativeWriteSourceSet == nullptr) {
        target->nativeWriteSourceSet = std::make_unique<NativeWriteSourceDescriptorSet>(device);
        target->nativeWriteSourceSet->setTexture(target->nativeWriteSourceSet->input, target->getResolvedTexture(),
                                                 vondo::RenderTextureLayout::SHADER_READ,
                                                 target->getResolvedTextureView());
    }
    const ShaderPipeline& encode =
        fmt == Framebuffer::DepthFormat
            ? (target->multisampling.sampleCount > 1 ? shaderLibrary->fbWriteDepthMS : shaderLibrary->fbWriteDepth)
            : shaderLibrary->fbWriteColor;
    const NativePassConstants constants{
        0, rowStart, width, rowEnd - rowStart, fmt, siz, ditherPattern, sequence, shaderLibrary->usesHDR ? 1u : 0u};

    // Without an earlier upload there is no image to write into, so slot 0 is claimed and gets its
    // buffer below.
    if (readBufferCount == 0) {
        if (readBuffers.empty()) {
            readBuffers.resize(1);
        }
        readBufferCount = 1;
    }
    if (writeBuffers.size() <= writeBufferCount) {
        writeBuffers.resize(writeBufferCount + 1);
    }
    // Each write has a readback slot of its own, so several writes can be recorded before the
    // first is read.
    WriteBuffer& w = writeBuffers[writeBufferCount++];

    // The image written is always framebuffer-relative: a buffer of an upload
    // that started below row 0 is replaced by a new one that keeps its bytes.
    uint32_t currentIndex = readBufferCount - 1;
    bool hasPrevious = false;
    uint32_t previousIndex = 0;
    // An image that is large enough and starts at byte 0 is written in place. Otherwise a slot
    // without a buffer gets one, and an existing image moves to a new slot.
    if (readBuffers[currentIndex].capacity < endBytes || readBuffers[currentIndex].baseOffset != 0) {
        if (readBuffers[currentIndex].buffer == nullptr) {
            createReadBuffer(worker, readBuffers[currentIndex], endBytes);
        } else {
            hasPrevious = true;
            previousIndex = currentIndex;
            if (readBuffers.size() <= readBufferCount) {
                readBuffers.resize(readBufferCount + 1);
            }
            currentIndex = readBufferCount++;
            const ReadBuffer& p = readBuffers[previousIndex];
            // The new buffer must hold the old bytes as well as the new rows. After an upload of
            // bytes 6400 to 12800, a write ending at 3200 still needs 12800.
            const uint32_t need = std::max(p.validEnd, endBytes);
            ReadBuffer& r = readBuffers[currentIndex];
            if (r.buffer == nullptr || r.capacity < need) {
                createReadBuffer(worker, r, need);
            }
            // A recycled slot still has the range of its former image, so the range is replaced by
            // that of the bytes about to be copied in.
            r.validStart = p.validStart;
            r.validEnd = p.validEnd;
        }
    }
    ReadBuffer& r = readBuffers[currentIndex];
    r.baseOffset = 0;

    if (r.writeView == nullptr || r.writeViewSiz != siz) {
        r.writeView = r.buffer->createBufferFormattedView(getBufferFormat(siz));
        r.writeViewSiz = siz;
    }
    // Sized up to the end of the last row, not just for the rows written, so that framebuffer
    // offsets apply unchanged in the readback buffer.
    if (w.capacity < endBytes) {
        w.readbackBuffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(endBytes));
        w.capacity = endBytes;
    }
    if (w.descriptorSet == nullptr) {
        w.descriptorSet = std::make_unique<NativeWriteDescriptorSet>(device);
    }
    w.descriptorSet->setBuffer(w.descriptorSet->output, r.buffer.get(), endBytes, nullptr, r.writeView.get());

    vondo::RenderCommandList* list = worker->commandList.get();
    if (hasPrevious) {
        const ReadBuffer& p = readBuffers[previousIndex];
        if (p.validStart < p.validEnd) {
            const vondo::RenderBufferBarrier copyBarriers[] = {{p.buffer.get(), 1}, {r.buffer.get(), 2}};
            list->barriers(vondo::RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
            // The source position is relative to the old buffer. With baseOffset and validStart
            // both 6400, the copy reads from byte 0 and writes to byte 6400.
            list->copyBufferRegion(vondo::RenderBufferReference(r.buffer.get(), p.validStart),
                                   vondo::RenderBufferReference(p.buffer.get(), p.validStart - p.baseOffset),
                                   p.validEnd - p.validStart);
        }
    }

    addBytes(startBytes, sizeBytes);
    if (r.baseOffset != 0) {
        throw std::logic_error("Native write requires a framebuffer-relative buffer");
    }
    // Only one range is tracked, so the old and new ranges merge only if they overlap or touch.
    // With 6400 to 12800 valid, writing 3200 to 6400 gives 3200 to 12800, while writing 0 to 3200
    // leaves a gap and keeps just 0 to 3200.
    if (r.validStart < r.validEnd && r.validStart <= endBytes && startBytes <= r.validEnd) {
        r.validStart = std::min(r.validStart, startBytes);
        r.validEnd = std::max(r.validEnd, endBytes);
    } else {
        r.validStart = startBytes;
        r.validEnd = endBytes;
    }

    const vondo::RenderBufferBarrier bufferWrite{r.buffer.get(), 2};
    const vondo::RenderTextureBarrier sourceRead{target->getResolvedTexture(), vondo::RenderTextureLayout::SHADER_READ};
    list->barriers(vondo::RenderBarrierStage::COMPUTE, &bufferWrite, 1, &sourceRead, 1);
    list->setPipeline(encode.pipeline.get());
    list->setComputePipelineLayout(encode.pipelineLayout.get());
    list->setComputePushConstants(0, &constants);
    list->setComputeDescriptorSet(w.descriptorSet->get(), 0);
    list->setComputeDescriptorSet(target->nativeWriteSourceSet->get(), 1);
    list->dispatch((width + 7) / 8, (rowEnd - rowStart + 7) / 8, 1);

    const uint32_t copyBytes = rowsBytes(rowBytes, rowEnd - rowStart);
    const vondo::RenderBufferBarrier readbackBarriers[] = {{r.buffer.get(), 1}, {w.readbackBuffer.get(), 2}};
    list->barriers(vondo::RenderBarrierStage::COPY, readbackBarriers, 2, nullptr, 0);
    list->copyBufferRegion(vondo::RenderBufferReference(w.readbackBuffer.get(), startBytes),
                           vondo::RenderBufferReference(r.buffer.get(), startBytes), copyBytes);
    // These bounds are what copyToRAM checks its requested rows against.
    w.start = startBytes;
    w.end = endBytes;
}

// Copies rows of the oldest unread write to destination. Calls must follow the order of the
// copyToNative calls, and the GPU must have finished that work. A call that throws does not
// advance to the next write.
void NativeTarget::copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination,
                             uint32_t destinationSize) {
    if (width == 0 || rowStart >= rowEnd || siz < 1 || siz > 3) {
        throw std::invalid_argument("Native framebuffer readback has an invalid row range or pixel size");
    }
    if (writeBufferReadIndex >= writeBufferCount || writeBufferReadIndex >= writeBuffers.size()) {
        throw std::out_of_range("Native framebuffer readback has no pending write");
    }
    const uint64_t rowBytes = rowBytesOf(width, siz);
    const uint32_t offset = rowsBytes(rowBytes, rowStart);
    const uint32_t size = rowsBytes(rowBytes, rowEnd - rowStart);
    const uint32_t end = addBytes(offset, size);
    WriteBuffer& w = writeBuffers[writeBufferReadIndex];
    // The request may be a part of the written rows but must not reach outside them.
    if (w.readbackBuffer == nullptr || offset < w.start || w.end < end || w.capacity < end) {
        throw std::out_of_range("Native framebuffer readback requested bytes outside its pending write");
    }
    if (destination == nullptr || destinationSize < size) {
        throw std::invalid_argument("Native framebuffer readback destination is too small");
    }
    const vondo::RenderRange readRange{offset, end};
    const uint8_t* mapped = static_cast<const uint8_t*>(w.readbackBuffer->map(0, &readRange));
    if (mapped == nullptr) {
        throw std::runtime_error("Native framebuffer readback mapping failed");
    }
    // The mapped pointer stands for the start of the buffer, not of the read range, so the offset
    // is added here.
    std::memcpy(destination, mapped + offset, size);
    w.readbackBuffer->unmap(0, nullptr);
    // One call uses up the whole write, even if it asked for only some of its rows.
    writeBufferReadIndex++;
}

} // namespace XELU
