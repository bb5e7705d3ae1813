/*
 * Copies screen positions and depth values from the GPU into buffers the CPU can map, and later
 * turns them into profiler records and attachments. The record functions only add commands to the
 * worker's list; the finish functions map the results, so they must wait until that list has
 * completed. Positions are recorded before depth, because making room for them may free the depth
 * buffers. GeometryReadback carries the shared state: a failure anywhere clears its good flag,
 * which decides how the group is sealed. Its buffers are kept and reused from one read-back to the
 * next, within a memory budget.
 */
#include "xelu/frame/geometry_readback.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "vondo/render_descriptor_set.hpp"
#include "xelu/frame/geometry_capture.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/geometry_records.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/interop/fixed_shader_blocks.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {
namespace {

// Four floats per vertex, which is how finishGeometryReadback unpacks them.
constexpr uint64_t PositionBytes = 16;
constexpr uint64_t DepthPairBytes = 8;

// Why a depth pass failed.
enum DepthFailure : uint64_t {
    UnfitTarget = 1, // no pixels, too many, a ninth pass or no shader
    NoBuffers = 2,   // creating its buffers failed
    NotWritten = 3,  // not mapped, no output, or the file refused
    OverBudget = 4,  // the pass does not fit the read-back budget
};

// An instant of the read-back's group, or a critical counter instant
// without one.
void readbackInstant(const GeometryReadback& readback, const char* name, uint64_t argument0, uint64_t argument1) {
    if (readback.group != 0) {
        PerformanceProfiler::recordAttachmentInstant(readback.group, name, readback.workloadId, argument0, argument1);
    } else {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, name, readback.workloadId, argument0,
                                                   argument1);
    }
}

// Clearing good makes finishGeometryReadback seal the whole group as failed, even if the positions
// and the other depth passes succeed.
void failDepth(GeometryReadback& readback, uint32_t index, DepthFailure reason) {
    readback.good = false;
    readbackInstant(readback, "Geometry.InvalidDepth", (readback.output << 32) | index, reason);
}

// The entry stays in the vector, so the positions of the others hold; a capacity of zero makes the
// next use create its buffers anew.
void release(GeometryDepthReadback& entry) {
    entry.descriptorSet.reset();
    entry.storageBuffer.reset();
    entry.readbackBuffer.reset();
    entry.capacity = 0;
}

// Texture at binding 0, storage buffer at binding 2, as the coverage
// shaders' layout has them.
struct CoverageSetLayout {
    vondo::RenderDescriptorSetBuilder builder;
    uint32_t depth = 0;
    uint32_t extrema = 0;

    CoverageSetLayout() {
        builder.begin();
        depth = builder.addTexture(0);
        extrema = builder.addReadWriteStructuredBuffer(2);
        builder.end();
    }
};

// Built on first use and shared by all entries; the two indices stay valid because the builder is
// not changed after its constructor.
const CoverageSetLayout& coverageSetLayout() {
    static const CoverageSetLayout layout;
    return layout;
}

} // namespace

uint64_t GeometryReadback::heldBytes() const {
    uint64_t total = positionsCapacity;
    for (const GeometryDepthReadback& entry : depthEntries) {
        // Each depth entry owns a storage and a read-back buffer of equal size. A 640 by 480
        // target takes 2457600 bytes in each and so counts as 4915200.
        total += 2 * entry.capacity;
    }
    return total;
}

void recordGeometryReadback(RenderWorker* worker, const Workload& workload, GeometryReadback& readback) {
    const uint64_t size = uint64_t(workload.drawData.vertexWorldIndices.size()) * PositionBytes;
    // No vertices is not a failure: good is left alone, and finishGeometryReadback skips the
    // positions for a vertex count of zero.
    if (size == 0) {
        return;
    }
    const ComputedBuffer& screen = workload.outputBuffers.buffers[OutputBuffers::ScreenPositions];
    // A workload whose vertex pass left no buffer of that size has nothing
    // to copy: read back as having no positions buffer.
    if (size > GeometryReadback::MemoryBudget || screen.buffer == nullptr || screen.allocatedSize < size) {
        readback.good = false;
        readback.positionsBuffer.reset();
        readback.positionsCapacity = 0;
        return;
    }
    // The buffer grows but is not shrunk, so a smaller workload reuses it and copies only its own
    // size.
    if (readback.positionsBuffer == nullptr || readback.positionsCapacity < size) {
        uint64_t depthBytes = 0;
        for (const GeometryDepthReadback& entry : readback.depthEntries) {
            depthBytes += 2 * entry.capacity;
        }
        // Positions take precedence: if they do not fit beside the depth buffers, all of those go.
        // No depth pass that uses them may be waiting in the command list at this point.
        if (!readback.depthEntries.empty() && size + depthBytes > GeometryReadback::MemoryBudget) {
            readback.depthEntries.clear();
        }
        // The old buffer goes before the new one is made, so both are never held at once, and a
        // failed creation leaves a capacity of zero.
        readback.positionsBuffer.reset();
        readback.positionsCapacity = 0;
        readback.positionsBuffer = worker->device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(size));
        if (readback.positionsBuffer == nullptr) {
            readback.good = false;
            return;
        }
        readback.positionsCapacity = size;
    }

    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderBufferBarrier toCopy[] = {{screen.buffer.get(), 1}, {readback.positionsBuffer.get(), 2}};
    list->barriers(vondo::RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
    list->copyBufferRegion(vondo::RenderBufferReference(readback.positionsBuffer.get()),
                           vondo::RenderBufferReference(screen.buffer.get()), size);
    // Returns the screen positions to the graphics stage after the copy. The read-back buffer
    // needs no such step, as the CPU reads it next.
    const vondo::RenderBufferBarrier back{screen.buffer.get(), 1};
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, &back, 1, nullptr, 0);
}

// Reduces the target through a compute pass into a storage buffer and copies that for the CPU. The
// layout argument is the one the texture is left in afterwards. Failures return before the first
// barrier, so the texture and the command list are then untouched.
void recordGeometryDepth(RenderWorker* worker, RenderTarget* target, const ShaderLibrary* shaderLibrary, uint32_t index,
                         GeometryReadback& readback, vondo::RenderTextureLayout layout) {
    if (!geometryCoverageEnabled()) {
        return;
    }
    PerformanceScope scope(PerformanceCategory::Cpu, "Geometry.DepthRecord", readback.workloadId, 0, 0);

    // Widened before multiplying, so that large dimensions cannot wrap and slip under the pixel
    // limit.
    const uint64_t pixels = uint64_t(target->width) * target->height;
    const uint32_t samples = target->multisampling.sampleCount;
    const ShaderPipeline* shader = nullptr;
    if (shaderLibrary != nullptr) {
        shader = (samples < 2) ? &shaderLibrary->geometryDepth : &shaderLibrary->geometryDepthMS;
    }
    if (pixels == 0 || pixels > GeometryReadback::MaximumDepthPixels ||
        readback.depthCount >= GeometryReadback::MaximumDepthPasses || shader == nullptr ||
        shader->pipeline == nullptr || shader->pipelineLayout == nullptr || target->texture == nullptr) {
        failDepth(readback, index, UnfitTarget);
        return;
    }

    // Entries outlive a read-back, so the vector grows only when a pass needs more than were used
    // before. It must grow before the reference below is taken, since growing may move the
    // entries.
    if (readback.depthCount == readback.depthEntries.size()) {
        readback.depthEntries.emplace_back();
    }
    const size_t current = size_t(readback.depthCount);
    GeometryDepthReadback& entry = readback.depthEntries[current];
    entry.index = index;
    entry.width = target->width;
    entry.height = target->height;
    entry.samples = samples;

    const uint64_t needed = pixels * DepthPairBytes;
    if (entry.storageBuffer == nullptr || entry.readbackBuffer == nullptr || entry.capacity < needed) {
        // heldBytes already includes this entry's old capacity, so only the growth is added, once
        // for each of its two buffers. Going from 800 to 2000 bytes adds 2 * 1200 = 2400; the min
        // keeps the subtraction from wrapping.
        const auto total = [&] { return readback.heldBytes() + 2 * (needed - std::min(needed, entry.capacity)); };
        // Entries after this one make room, from the last backwards.
        for (size_t later = readback.depthEntries.size();
             later > current + 1 && total() > GeometryReadback::MemoryBudget; --later) {
            release(readback.depthEntries[later - 1]);
        }
        if (total() > GeometryReadback::MemoryBudget) {
            failDepth(readback, index, OverBudget);
            return;
        }
        vondo::RenderDevice* device = worker->device;
        entry.storageBuffer.reset();
        entry.readbackBuffer.reset();
        entry.capacity = 0;
        entry.storageBuffer =
            device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(needed, vondo::RenderBufferFlag::STORAGE));
        entry.readbackBuffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(needed));
        // Set only if both buffers exist; one alone counts as nothing, and the next use tries
        // again.
        entry.capacity = (entry.storageBuffer != nullptr && entry.readbackBuffer != nullptr) ? needed : 0;
    }
    if (entry.descriptorSet == nullptr) {
        entry.descriptorSet = coverageSetLayout().builder.create(worker->device);
    }
    if (entry.storageBuffer == nullptr || entry.readbackBuffer == nullptr || entry.descriptorSet == nullptr) {
        failDepth(readback, index, NoBuffers);
        return;
    }

    const CoverageSetLayout& set = coverageSetLayout();
    const vondo::RenderBufferStructuredView elements{uint32_t(DepthPairBytes), 0};
    // The set is kept with the entry but written on each pass, because the target may differ and
    // the storage buffer may just have been replaced.
    entry.descriptorSet->setTexture(set.depth, target->texture.get(), vondo::RenderTextureLayout::SHADER_READ,
                                    target->textureView.get());
    entry.descriptorSet->setBuffer(set.extrema, entry.storageBuffer.get(), entry.capacity, &elements);

    vondo::RenderCommandList* list = worker->commandList.get();
    const vondo::RenderTextureBarrier readable{target->texture.get(), vondo::RenderTextureLayout::SHADER_READ};
    list->barriers(vondo::RenderBarrierStage::COMPUTE, nullptr, 0, &readable, 1);
    const vondo::RenderBufferBarrier writable{entry.storageBuffer.get(), 2};
    list->barriers(vondo::RenderBarrierStage::COMPUTE, &writable, 1, nullptr, 0);
    list->setPipeline(shader->pipeline.get());
    list->setComputePipelineLayout(shader->pipelineLayout.get());
    list->setComputeDescriptorSet(entry.descriptorSet.get(), 0);
    const interop::GeometryDepthCB constants{entry.width, entry.height, samples};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    // Rounds up to whole groups of 8 by 8 so that the edges are covered: a width of 321 needs 328
    // / 8 = 41 groups.
    list->dispatch((entry.width + 7) / 8, (entry.height + 7) / 8, 1);
    const vondo::RenderBufferBarrier copy[] = {{entry.storageBuffer.get(), 1}, {entry.readbackBuffer.get(), 2}};
    list->barriers(vondo::RenderBarrierStage::COPY, copy, 2, nullptr, 0);
    // Copies needed rather than the capacity, which may be larger after an earlier, bigger target.
    list->copyBufferRegion(vondo::RenderBufferReference(entry.readbackBuffer.get()),
                           vondo::RenderBufferReference(entry.storageBuffer.get()), needed);
    const vondo::RenderTextureBarrier restored{target->texture.get(), layout};
    list->barriers(vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &restored, 1);
    // Counted only once everything is recorded, so a pass that failed leaves its entry free for
    // the next one.
    readback.depthCount++;
}

void finishGeometryDepth(GeometryReadback& readback) {
    // Only the variable's presence matters. Without it no depth pass can be written, and each one
    // is reported as NotWritten.
    const bool output = std::getenv("XELU_PROFILE_OUTPUT") != nullptr;
    for (uint64_t i = 0; i < readback.depthCount && i < readback.depthEntries.size(); ++i) {
        GeometryDepthReadback& entry = readback.depthEntries[size_t(i)];
        const uint64_t size = uint64_t(entry.width) * entry.height * DepthPairBytes;
        const uint64_t identity = (readback.output << 32) | entry.index;
        bool written = false;
        const vondo::RenderRange range{0, size};
        // An entry whose capacity is below its size is treated as unmapped rather than read past
        // its end.
        const void* mapped = (entry.readbackBuffer != nullptr && size <= entry.capacity)
                                 ? entry.readbackBuffer->map(0, &range)
                                 : nullptr;
        if (mapped != nullptr) {
            if (output) {
                PerformanceScope scope(PerformanceCategory::Cpu, "Geometry.DepthQueue", readback.workloadId, 0, 0);
                // Workload 128, output 1 and index 0 give ".depth-128-1-0.f32"; the three numbers
                // keep the names of different passes apart.
                const std::string name = ".depth-" + std::to_string(readback.workloadId) + "-" +
                                         std::to_string(readback.output) + "-" + std::to_string(entry.index) + ".f32";
                // The writer takes the Adler-32 of the bytes into the upper
                // half of the outcome event's last value, above the sample
                // count.
                const auto* bytes = static_cast<const uint8_t*>(mapped);
                // The bytes are copied into a vector that is handed over, since the mapping ends
                // right below and must not be relied on after that.
                written = PerformanceProfiler::writeOwnedAttachment(
                    name, std::vector<uint8_t>(bytes, bytes + size), PerformanceAttachmentChecksum::Adler32,
                    "Geometry.DepthContent", readback.workloadId, identity, entry.samples, "Geometry.InvalidDepth",
                    readback.group);
            }
            entry.readbackBuffer->unmap(0, nullptr);
        }
        if (written) {
            readbackInstant(readback, "Geometry.DepthShape", identity, (uint64_t(entry.width) << 32) | entry.height);
        } else {
            failDepth(readback, entry.index, NotWritten);
        }
    }
    // Only the count is reset; the entries keep their buffers for the next read-back.
    readback.depthCount = 0;
}

// Does nothing unless armed, and disarms at the end, so a second call is harmless. The group is
// sealed here once the positions and all depth passes have been dealt with.
void finishGeometryReadback(GeometryReadback& readback) {
    if (!readback.armed) {
        return;
    }
    const uint64_t vertexCount = readback.vertexCount;
    GeometryRecords records(readback.workloadId, readback.output, readback.group, true);
    records.reserve(std::min<uint64_t>(GeometryRecords::RecordLimit, 2 * vertexCount + 8));
    const uint64_t key = readback.output << 32;
    if (vertexCount == 0) {
        // Nothing was drawn, so nothing was copied.
    } else if (readback.positionsBuffer != nullptr) {
        const vondo::RenderRange range{0, vertexCount * PositionBytes};
        const void* mapped = (vertexCount * PositionBytes <= readback.positionsCapacity)
                                 ? readback.positionsBuffer->map(0, &range)
                                 : nullptr;
        if (mapped != nullptr) {
            const auto* positions = static_cast<const uint8_t*>(mapped);
            for (uint64_t j = 0; j < vertexCount; ++j) {
                float p[4];
                // Copied out because the mapped bytes are not float objects and are reached
                // through a byte pointer.
                std::memcpy(p, positions + j * PositionBytes, sizeof p);
                records.event("Geometry.GPUXY", key | uint32_t(j), GeometryCaptureDetail::floatPair(p[0], p[1]));
                records.event("Geometry.GPUZW", key | uint32_t(j), GeometryCaptureDetail::floatPair(p[2], p[3]));
            }
            readback.positionsBuffer->unmap(0, nullptr);
        } else {
            readback.good = false;
            // Value 1 means that the buffer was too small or could not be mapped, value 2 below
            // that there was none.
            records.event("Geometry.InvalidGPU", key, 1);
        }
    } else {
        readback.good = false;
        records.event("Geometry.InvalidGPU", key, 2);
    }

    // Has to come before the seal, as its records join the group and its failures must still be
    // able to clear good.
    finishGeometryDepth(readback);
    // finish() stands first so that it runs even when good is already false; the other way round,
    // && would skip it.
    readback.good = records.finish() && readback.good;
    readbackInstant(readback, "Geometry.GPUEnd", readback.output, vertexCount);
    if (readback.group != 0) {
        const uint64_t group = readback.group;
        // Cleared before sealing so that the same group cannot be sealed or written to again
        // through this read-back.
        readback.group = 0;
        PerformanceProfiler::sealAttachmentGroup(group, readback.good);
    }
    readback.armed = false;
}

} // namespace XELU
