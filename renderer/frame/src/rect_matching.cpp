// Rectangle matching: screen-space rectangles tagged with a rectangle key are
// paired with the previous workload's rectangle of the same key when both
// draw the same thing, so that an interpolated frame can place them between
// the two positions.
#include <algorithm>
#include <cmath>
#include <vector>

#include "xelu/frame/game_frame.hpp"

namespace XELU {

namespace {

// Texture coordinates of the six vertices of a rectangle agree within this.
constexpr float TexcoordTolerance = 0.03125f;
// Two floats for each of the six vertices.
constexpr size_t RectangleTexcoordFloats = 12;

// A keyed rectangle call together with the index of its framebuffer pair, which sameContents()
// needs to compare formats. The call pointer refers into the workload, so a candidate is usable
// only while that workload's calls stay in place.
struct Candidate {
    uint64_t key = 0;
    uint32_t fbPairIndex = 0;
    const GameCall* call = nullptr;
};

// These lists keep their capacity between calls on a thread. gatherCandidates() clears a list
// before filling it, so pointers left from an earlier workload are not read.
thread_local std::vector<Candidate> curCandidates;
thread_local std::vector<Candidate> prevCandidates;

void gatherCandidates(const Workload& workload, std::vector<Candidate>& candidates) {
    candidates.clear();
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            if (projection.type != Projection::Type::Rectangle) {
                continue;
            }
            for (uint32_t j = 0; j < projection.gameCallCount; j++) {
                const GameCall& call = projection.gameCalls[j];
                // Key 0 marks a rectangle without a tag; such calls are not candidates.
                if (call.drawCall.rectKey != 0) {
                    candidates.push_back({call.drawCall.rectKey, i, &call});
                }
            }
        }
    }
}

// The order among equal keys is unspecified, which does no harm because repeated keys are rejected
// later.
void sortByKey(std::vector<Candidate>& candidates) {
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
}

// An index past the end of callTiles, an invalid tile or a tile copy on either side counts as a
// difference.
bool sameTile(const DrawData& cd, uint32_t ic, const DrawData& pd, uint32_t ip) {
    if ((ic >= cd.callTiles.size()) || (ip >= pd.callTiles.size())) {
        return false;
    }
    const DrawCallTile& a = cd.callTiles[ic];
    const DrawCallTile& b = pd.callTiles[ip];
    return a.valid && b.valid && !a.tileCopyUsed && !b.tileCopyUsed && (a.tmemHashOrID == b.tmemHashOrID) &&
           (a.sampleWidth == b.sampleWidth) && (a.sampleHeight == b.sampleHeight);
}

// Compares everything that affects the look of the two calls except where they are. The rectangles
// themselves just have to be non-empty, since a change of position is what the match is meant to
// capture.
bool sameContents(const Workload& cur, const Candidate& x, const Workload& prev, const Candidate& y,
                  size_t matchCount) {
    const FramebufferPair& d = cur.fbPairs[x.fbPairIndex];
    const FramebufferPair& c = prev.fbPairs[y.fbPairIndex];
    if ((c.colorFmt != d.colorFmt) || (c.colorSiz != d.colorSiz) || (c.colorWidth != d.colorWidth) ||
        (c.depthRead != d.depthRead) || (c.depthWrite != d.depthWrite)) {
        return false;
    }

    const GameCall& xc = *x.call;
    const GameCall& yc = *y.call;
    const DrawCall& a = xc.drawCall;
    const DrawCall& b = yc.drawCall;
    // matchRectangles() uses callIndex to write into its matches, so a call beyond their count has
    // to be refused here.
    if (a.callIndex >= matchCount) {
        return false;
    }
    if (a.rect.isEmpty() || b.rect.isEmpty()) {
        return false;
    }
    if ((a.rectLeftOrigin != b.rectLeftOrigin) || (a.rectRightOrigin != b.rectRightOrigin) ||
        (a.rectAspect != b.rectAspect) || (a.otherModeL != b.otherModeL) || (a.otherModeH != b.otherModeH) ||
        (a.combine.L != b.combine.L) || (a.combine.H != b.combine.H) || (a.textureEnabled != b.textureEnabled) ||
        (a.tileCount != b.tileCount) || (a.scissorLeftOrigin != b.scissorLeftOrigin) ||
        (a.scissorRightOrigin != b.scissorRightOrigin)) {
        return false;
    }

    const DrawData& cd = cur.drawData;
    const DrawData& pd = prev.drawData;
    for (uint32_t k = 0; k < a.tileCount; k++) {
        if (!sameTile(cd, a.tileIndex + k, pd, b.tileIndex + k)) {
            return false;
        }
    }

    // Texture coordinates take two floats per vertex: a call starting at vertex 30 begins at float
    // 60 and needs at least 72 floats in the array.
    const size_t cs = size_t(2) * xc.triangleVertexStart;
    const size_t ps = size_t(2) * yc.triangleVertexStart;
    if ((cd.triTexcoords.size() < cs + RectangleTexcoordFloats) ||
        (pd.triTexcoords.size() < ps + RectangleTexcoordFloats)) {
        return false;
    }
    for (size_t k = 0; k < RectangleTexcoordFloats; k++) {
        // Written as a negated <= so that NaN is rejected too; a plain > would be false for it and
        // accept the pair. A difference of exactly 0.03125 still passes.
        if (!(std::fabs(cd.triTexcoords[cs + k] - pd.triTexcoords[ps + k]) <= TexcoordTolerance)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Fills rectangleMatches of the current workload, indexed by callIndex with one slot per rdpParams
// entry. Without keyed rectangles in the current workload the list stays empty, so readers have to
// check its size.
void GameFrame::matchRectangles(WorkloadQueue& queue, uint32_t curWorkloadId, uint32_t prevWorkloadId) {
    Workload& cur = queue.workloads[curWorkloadId];
    const Workload& prev = queue.workloads[prevWorkloadId];
    std::vector<DrawData::RectangleMatch>& matches = cur.drawData.rectangleMatches;
    matches.clear();

    gatherCandidates(cur, curCandidates);
    if (curCandidates.empty()) {
        return;
    }
    sortByKey(curCandidates);
    gatherCandidates(prev, prevCandidates);
    sortByKey(prevCandidates);
    // The list was cleared above, so all slots are new and those without a match keep their
    // default value.
    matches.resize(cur.drawData.rdpParams.size());

    // A key used more than once on either side is ambiguous and matches
    // nothing.
    size_t c = 0, p = 0;
    // Walks both sorted lists together and skips the smaller key, which has no partner on the
    // other side. With current keys 3, 5, 5, 9 and previous keys 3, 5, 9, the 3s and 9s go on to
    // sameContents() and 5 is dropped.
    while ((c < curCandidates.size()) && (p < prevCandidates.size())) {
        const uint64_t ck = curCandidates[c].key;
        const uint64_t pk = prevCandidates[p].key;
        if (ck < pk) {
            c++;
            continue;
        }
        if (pk < ck) {
            p++;
            continue;
        }
        const size_t cFirst = c, pFirst = p;
        // Both runs of the key are consumed completely, even if it turns out ambiguous, so the
        // next round starts at a new key on each side.
        while ((c < curCandidates.size()) && (curCandidates[c].key == ck)) {
            c++;
        }
        while ((p < prevCandidates.size()) && (prevCandidates[p].key == pk)) {
            p++;
        }
        if ((c - cFirst == 1) && (p - pFirst == 1)) {
            const Candidate& x = curCandidates[cFirst];
            const Candidate& y = prevCandidates[pFirst];
            if (sameContents(cur, x, prev, y, matches.size())) {
                // Stores the previous rectangle; the current one remains available in the draw
                // call.
                matches[x.call->drawCall.callIndex] = {y.call->drawCall.rect, true};
            }
        }
    }
}

} // namespace XELU
