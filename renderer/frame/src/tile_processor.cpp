/*
 * Blends the rectangles of RDP tiles between the previous and the current frame, for workloads
 * that have a match there. process fills processedRdpTiles, and upload then passes that list and
 * the unblended rdpTiles to collectMatchedUploads, so process has to run first.
 */
#include "xelu/frame/tile_processor.hpp"

#include "processor_common.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {

void TileProcessor::process(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    const float weight = params.curFrameWeight;
    for (uint32_t w : params.curFrame->workloadIndices) {
        const GameFrameMap::WorkloadMap* map = processor::mappedWorkload(*params.curFrame, params.prevFrame, w);
        if (map == nullptr) {
            continue;
        }
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        // The whole list is copied first, so tiles that are unmapped or lie past the end of the
        // map keep their current values, as do the fields other than the four bounds.
        d.processedRdpTiles = d.rdpTiles;
        for (size_t k = 0; (k < d.rdpTiles.size()) && (k < map->tiles.size()); k++) {
            const GameFrameMap::TileMap& tile = map->tiles[k];
            if (!tile.mapped) {
                continue;
            }
            const interop::RDPTile& c = d.rdpTiles[k];
            interop::RDPTile& out = d.processedRdpTiles[k];
            const float4& p = tile.previousCoords;
            // Weight 0 gives the previous bound and weight 1 the current one: from 100 to 108 at
            // 0.5 gives 104.
            out.uls = p.x + (c.uls - p.x) * weight;
            out.ult = p.y + (c.ult - p.y) * weight;
            out.lrs = p.z + (c.lrs - p.z) * weight;
            out.lrt = p.w + (c.lrt - p.w) * weight;
        }
    }
}

void TileProcessor::upload(const ProcessParams& params) {
    processor::collectMatchedUploads(params, uploads, &DrawData::processedRdpTiles, &DrawData::rdpTiles,
                                     DrawBuffers::RdpTiles);
    submitUploads(params, false);
}

} // namespace XELU
