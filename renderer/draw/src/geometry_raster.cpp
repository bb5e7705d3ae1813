/*
 * Records the raster state of individual draws as profiler instants, packing two 32-bit values
 * into each 64-bit payload where it can. A per-thread context says whether to capture and supplies
 * the group, workload and output. The state and the later submission mark of a draw share one key,
 * so they can be matched up.
 */
#include "xelu/draw/geometry_raster.hpp"

#include <bit>
#include <cstring>

#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {
namespace {

// Two floats as their bit patterns, the first in the upper half.
uint64_t floatPair(float first, float second) {
    // Bits are kept exactly, with no rounding: the pair 1.0 and 2.0 becomes 0x3F80000040000000.
    return (uint64_t(std::bit_cast<uint32_t>(first)) << 32) | std::bit_cast<uint32_t>(second);
}

constexpr const char* patterns[4] = {"Geometry.RasterSamplePattern0", "Geometry.RasterSamplePattern1",
                                     "Geometry.RasterSamplePattern2", "Geometry.RasterSamplePattern3"};

} // namespace

GeometryRasterContext& geometryRasterContext() {
    // Each thread has its own context, so it must be filled in on the same thread that calls the
    // profiling functions.
    thread_local GeometryRasterContext context;
    return context;
}

void profileGeometryRasterState(uint32_t drawId, interop::float2 resolution, const vondo::RenderViewport& viewport,
                                const vondo::RenderRect& scissor, interop::float2 scale, interop::float2 offset,
                                uint32_t flags, interop::float2 primDepth,
                                const vondo::RenderMultisampling& multisampling) {
    const GeometryRasterContext& context = geometryRasterContext();
    if (!context.capture) {
        return;
    }
    // The output goes above the draw id: output 2 and draw 5 give 0x200000005.
    const uint64_t key = (context.output << 32) | drawId;
    const auto instant = [&](const char* name, uint64_t value) {
        PerformanceProfiler::recordAttachmentInstant(context.group, name, context.workload, key, value);
    };
    instant("Geometry.RasterResolution", floatPair(resolution.x, resolution.y));
    instant("Geometry.RasterViewportXY", floatPair(viewport.x, viewport.y));
    instant("Geometry.RasterViewportWH", floatPair(viewport.width, viewport.height));
    instant("Geometry.RasterScale", floatPair(scale.x, scale.y));
    instant("Geometry.RasterOffset", floatPair(offset.x, offset.y));
    // The casts to uint32_t come first so a negative edge is not sign-extended; a top of -1 would
    // otherwise overwrite the left edge in the upper half.
    instant("Geometry.RasterScissorLT", (uint64_t(uint32_t(scissor.left)) << 32) | uint32_t(scissor.top));
    instant("Geometry.RasterScissorRB", (uint64_t(uint32_t(scissor.right)) << 32) | uint32_t(scissor.bottom));
    instant("Geometry.RasterFlags", flags);
    instant("Geometry.RasterPrimDepth", floatPair(primDepth.x, primDepth.y));
    instant("Geometry.RasterSamples",
            (uint64_t(multisampling.sampleCount) << 32) | (multisampling.sampleLocationsEnabled ? 1u : 0u));
    // The sixteen positions of two signed bytes, eight bytes at a time as
    // little-endian words.
    static_assert(sizeof(multisampling.sampleLocations) == 32);
    // Unsigned bytes keep a negative coordinate from spreading into higher bits. Shifting them
    // into place gives the same word on any host byte order: bytes 1, 2 and then zeros give
    // 0x0201.
    uint8_t bytes[32];
    std::memcpy(bytes, multisampling.sampleLocations, sizeof bytes);
    for (int i = 0; i < 4; ++i) {
        uint64_t word = 0;
        for (int b = 0; b < 8; ++b) {
            word |= uint64_t(bytes[8 * i + b]) << (8 * b);
        }
        instant(patterns[i], word);
    }
}

// Uses the same key as profileGeometryRasterState; the value 1 is only a marker.
void profileGeometryRasterSubmitted(uint32_t drawId) {
    const GeometryRasterContext& context = geometryRasterContext();
    if (context.capture) {
        PerformanceProfiler::recordAttachmentInstant(context.group, "Geometry.RasterSubmitted", context.workload,
                                                     (context.output << 32) | drawId, 1);
    }
}

} // namespace XELU
