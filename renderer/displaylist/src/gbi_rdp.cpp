// The RDP commands in both layouts, and the decoder of raw triangle commands.

#include "xelu/displaylist/gbi_rdp.hpp"

#include <cmath>

#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU::GBI_RDP {

namespace {

// Added to the 6-bit RDP ids when they appear in a microcode's list: texrect 0x24 becomes 0xE4.
constexpr uint32_t HighLevelBase = 0xC0;
// Counted in 64-bit words. The longest triangle takes 22, so one decoded through tri fits in the
// window.
constexpr uint32_t TriangleWindowWords = 256;
// Bit of the high other-mode word that decides whether triangle texture coordinates are divided by
// w.
constexpr uint32_t PerspectiveBit = 1u << 19;

RDP& rdp(State* state) { return *state->rdp; }

// Keeps the low 16 bits and reads them as two's complement, so 0xFFFF becomes -1. The field
// accessors return unsigned values, which would lose the sign of coordinates and gradients.
int16_t signed16(uint32_t value) { return static_cast<int16_t>(value & 0xFFFF); }

// Decodes the high-level form, which spans three commands. Right and bottom are in w0 and left and
// top in w1, while the drawing call takes left and top first.
void texrectCommon(State* state, DisplayList** dl, bool flip) {
    const DisplayList* d = *dl;
    const int32_t left = int32_t(d->p1(12, 12));
    const int32_t top = int32_t(d->p1(0, 12));
    const int32_t right = int32_t(d->p0(12, 12));
    const int32_t bottom = int32_t(d->p0(0, 12));
    const uint8_t tile = uint8_t(d->p1(24, 3));

    // The next two commands carry the texture start and the gradients in their w1. They are
    // consumed here, so their own handlers do not run and rdpHalf1 in the state stays unchanged.
    // Each advance must come before the reads that follow it.
    state->advanceDisplayList(*dl, 1);
    const int16_t s = signed16((*dl)->p1(16, 16));
    const int16_t t = signed16((*dl)->p1(0, 16));
    state->advanceDisplayList(*dl, 1);
    const int16_t dsdx = signed16((*dl)->p1(16, 16));
    const int16_t dtdy = signed16((*dl)->p1(0, 16));
    rdp(state).drawTexRect(left, top, right, bottom, tile, s, t, dsdx, dtdy, flip);
}

// The raw form is two 64-bit words: the second holds the start in w0 and the gradients in w1. It
// is read by index, so *dl stays on the first word, and both words must be readable.
void texrectLLECommon(State* state, DisplayList** dl, bool flip) {
    const DisplayList* d = *dl;
    const DisplayList& second = d[1];
    rdp(state).drawTexRect(int32_t(d->p1(12, 12)), int32_t(d->p1(0, 12)), int32_t(d->p0(12, 12)), int32_t(d->p0(0, 12)),
                           uint8_t(d->p1(24, 3)), signed16(second.p0(16, 16)), signed16(second.p0(0, 16)),
                           signed16(second.p1(16, 16)), signed16(second.p1(0, 16)), flip);
}

// The i-th 32-bit word of a command that spans several 64-bit words.
uint32_t wordAt(const DisplayList* command, uint32_t i) {
    // Even numbers are w0 and odd ones w1: word 5 is command[2].w1.
    const DisplayList& d = command[i / 2];
    return ((i % 2) == 0) ? d.w0 : d.w1;
}

// A signed 16.16 value assembled from the high or low halves of an integer
// word and a fraction word.
double fixedHigh(uint32_t integer, uint32_t fraction) {
    // The result is still scaled by 65536. Integer word 0x00FF0000 with fraction word 0x80000000
    // gives 0x00FF8000, which is 255.5 after the caller divides.
    return double(int32_t((integer & 0xFFFF0000u) | (fraction >> 16)));
}

double fixedLow(uint32_t integer, uint32_t fraction) { return double(int32_t((integer << 16) | (fraction & 0xFFFF))); }

// Grows to one and a half times the need and does not shrink, so the buffers settle after a few
// calls. Growing can move the data, so pointers into a buffer must be taken afterwards.
void growTo(std::vector<float>& scratch, size_t needed) {
    if (scratch.size() < needed) {
        scratch.resize(needed + needed / 2);
    }
}

} // namespace

// Fills either a table shared with a microcode, at ids from 0xE4, or a raw RDP table at ids from
// 0x24. Other entries are left as they were.
void setup(GBI* gbi, bool highLevel) {
    const uint32_t base = highLevel ? HighLevelBase : 0;
    auto& map = gbi->map;
    // Applies in both layouts, so on a shared map this replaces a no-op hook installed earlier.
    map[0x00] = &noOp;
    // Raw triangles are registered in the low layout alone, because in a shared table these ids
    // belong to the microcode, such as 0x09 in F3D.
    if (!highLevel) {
        for (uint32_t id = 0x08; id <= 0x0F; id++) {
            map[id] = &tri;
        }
    }

    // The two layouts keep the texture parameters in different places and need separate handlers;
    // the commands below are decoded alike in both.
    map[base + 0x24] = highLevel ? &texrect : &texrectLLE;
    map[base + 0x25] = highLevel ? &texrectFlip : &texrectFlipLLE;
    map[base + 0x26] = &loadSync;
    map[base + 0x27] = &pipeSync;
    map[base + 0x28] = &tileSync;
    map[base + 0x29] = &fullSync;
    map[base + 0x2A] = &setKeyGB;
    map[base + 0x2B] = &setKeyR;
    map[base + 0x2C] = &setConvert;
    map[base + 0x2D] = &setScissor;
    map[base + 0x2E] = &setPrimDepth;
    map[base + 0x2F] = &setOtherMode;
    map[base + 0x30] = &loadTLUT;
    map[base + 0x32] = &setTileSize;
    map[base + 0x33] = &loadBlock;
    map[base + 0x34] = &loadTile;
    map[base + 0x35] = &setTile;
    map[base + 0x36] = &fillRect;
    map[base + 0x37] = &setFillColor;
    map[base + 0x38] = &setFogColor;
    map[base + 0x39] = &setBlendColor;
    map[base + 0x3A] = &setPrimColor;
    map[base + 0x3B] = &setEnvColor;
    map[base + 0x3C] = &setCombine;
    map[base + 0x3D] = &setTextureImage;
    map[base + 0x3E] = &setDepthImage;
    map[base + 0x3F] = &setColorImage;
}

void noOp(State*, DisplayList**) {}

// Moves *dl to the end of the decoded triangle, or leaves it where it was if nothing could be
// decoded.
void tri(State* state, DisplayList** dl) { *dl = decodeTriangles(state, *dl, TriangleWindowWords); }

void texrect(State* state, DisplayList** dl) { texrectCommon(state, dl, false); }

void texrectFlip(State* state, DisplayList** dl) { texrectCommon(state, dl, true); }

void texrectLLE(State* state, DisplayList** dl) { texrectLLECommon(state, dl, false); }

void texrectFlipLLE(State* state, DisplayList** dl) { texrectLLECommon(state, dl, true); }

void loadSync(State*, DisplayList**) {}

void pipeSync(State*, DisplayList**) {}

void tileSync(State*, DisplayList**) {}

void fullSync(State* state, DisplayList**) {
    // The game thread waits for the DP interrupt: it comes also when the
    // frame could not be finished.
    try {
        state->fullSync();
    } catch (...) {
        // Signalled before rethrowing, so the waiting thread wakes while the error still reaches
        // the caller. The try block covers the sync alone, so a failure in the signal itself does
        // not raise it twice.
        state->dpInterrupt();
        throw;
    }

    state->dpInterrupt();
}

// Arguments are grouped by colour, centre, scale and width for green and then for blue, although
// both widths come from w0 and the rest from w1.
void setKeyGB(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setKeyGB(d->p1(24, 8), d->p1(16, 8), d->p0(12, 12), d->p1(8, 8), d->p1(0, 8), d->p0(0, 12));
}

void setKeyR(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setKeyR(d->p1(8, 8), d->p1(0, 8), d->p1(16, 12));
}

// The third 9-bit coefficient straddles the words: its top 4 bits end w0 and its low 5 bits begin
// w1. Parts 1 and 10 give (1 << 5) | 10 = 42. The coefficients are passed on as raw fields,
// without sign extension.
void setConvert(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setConvert(int32_t(d->p0(13, 9)), int32_t(d->p0(4, 9)), int32_t((d->p0(0, 4) << 5) | d->p1(27, 5)),
                          int32_t(d->p1(18, 9)), int32_t(d->p1(9, 9)), int32_t(d->p1(0, 9)));
}

// The upper left corner is in w0 and the lower right in w1, the opposite of fillRect and the
// texture rectangles.
void setScissor(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setScissor(uint8_t(d->p1(24, 2)), int32_t(d->p0(12, 12)), int32_t(d->p0(0, 12)), int32_t(d->p1(12, 12)),
                          int32_t(d->p1(0, 12)));
}

void setPrimDepth(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setPrimDepth(uint16_t(d->p1(16, 16)), uint16_t(d->p1(0, 16)));
}

void setOtherMode(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setOtherMode(d->p0(0, 24), d->w1);
}

void loadTLUT(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).loadTLUT(uint8_t(d->p1(24, 3)), uint16_t(d->p0(12, 12)), uint16_t(d->p0(0, 12)), uint16_t(d->p1(12, 12)),
                        uint16_t(d->p1(0, 12)));
}

void setTileSize(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setTileSize(uint8_t(d->p1(24, 3)), uint16_t(d->p0(12, 12)), uint16_t(d->p0(0, 12)),
                           uint16_t(d->p1(12, 12)), uint16_t(d->p1(0, 12)));
}

// Shares its bit layout with loadTile and setTileSize, but the last field is the step per 64-bit
// word used to count lines, not a coordinate.
void loadBlock(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).loadBlock(uint8_t(d->p1(24, 3)), uint16_t(d->p0(12, 12)), uint16_t(d->p0(0, 12)),
                         uint16_t(d->p1(12, 12)), uint16_t(d->p1(0, 12)));
}

void loadTile(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).loadTile(uint8_t(d->p1(24, 3)), uint16_t(d->p0(12, 12)), uint16_t(d->p0(0, 12)), uint16_t(d->p1(12, 12)),
                        uint16_t(d->p1(0, 12)));
}

// In w1 the T settings lie above the S settings, at bits 10 to 19 and 0 to 9. The call takes them
// in pairs with T first: clamp and mirror, mask, then shift.
void setTile(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setTile(uint8_t(d->p1(24, 3)), uint8_t(d->p0(21, 3)), uint8_t(d->p0(19, 2)), uint16_t(d->p0(9, 9)),
                       uint16_t(d->p0(0, 9)), uint8_t(d->p1(20, 4)), uint8_t(d->p1(18, 2)), uint8_t(d->p1(8, 2)),
                       uint8_t(d->p1(14, 4)), uint8_t(d->p1(4, 4)), uint8_t(d->p1(10, 4)), uint8_t(d->p1(0, 4)));
}

// Left and top come from w1, right and bottom from w0, so the words are read in reverse of their
// order in memory.
void fillRect(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).fillRect(int32_t(d->p1(12, 12)), int32_t(d->p1(0, 12)), int32_t(d->p0(12, 12)), int32_t(d->p0(0, 12)));
}

void setFillColor(State* state, DisplayList** dl) { rdp(state).setFillColor((*dl)->w1); }

void setFogColor(State* state, DisplayList** dl) { rdp(state).setFogColor((*dl)->w1); }

void setBlendColor(State* state, DisplayList** dl) { rdp(state).setBlendColor((*dl)->w1); }

void setPrimColor(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setPrimColor(uint8_t(d->p0(0, 8)), uint8_t(d->p0(8, 5)), d->w1);
}

void setEnvColor(State* state, DisplayList** dl) { rdp(state).setEnvColor((*dl)->w1); }

// Puts w1 in the upper half and w0 in the lower. The command id is not masked off and stays in
// bits 24 to 31 of the combined value.
void setCombine(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setCombine((uint64_t(d->w1) << 32) | d->w0);
}

void setTextureImage(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setTextureImage(uint8_t(d->p0(21, 3)), uint8_t(d->p0(19, 2)), uint16_t(d->p0(0, 12) + 1), d->w1);
}

void setDepthImage(State* state, DisplayList** dl) { rdp(state).setDepthImage((*dl)->w1); }

void setColorImage(State* state, DisplayList** dl) {
    const DisplayList* d = *dl;
    rdp(state).setColorImage(uint8_t(d->p0(21, 3)), uint8_t(d->p0(19, 2)), uint16_t(d->p0(0, 12) + 1), d->w1);
}

// Size in 64-bit words, from the three low id bits: 4 for the edges, 8 for shade, 8 for texture
// and 2 for depth. Id 0x08 takes 4, 0x0C takes 12 and 0x0F takes 22.
uint32_t triangleWords(uint32_t id) {
    uint32_t words = 4;
    words += ((id & 4) != 0) ? 8 : 0;
    words += ((id & 2) != 0) ? 8 : 0;
    words += ((id & 1) != 0) ? 2 : 0;
    return words;
}

// Collects at most one triangle. All outputs are reset first, so end equal to start means nothing
// was taken, and incomplete tells a cut-off triangle from a different command or an empty window.
void getTrianglePointers(DisplayList* start, uint32_t windowWords, DisplayList*& end,
                         std::vector<DisplayList*>& triangles, bool& incomplete) {
    triangles.clear();
    incomplete = false;
    end = start;
    if (windowWords == 0) {
        return;
    }

    const uint32_t id = start->p0(24, 6);
    if ((id < 0x08) || (id > 0x0F)) {
        return;
    }

    const uint32_t words = triangleWords(id);
    // The whole command must fit before it is recorded; the decoder relies on this when it reads
    // the optional blocks.
    if (words > windowWords) {
        incomplete = true;
        return;
    }

    triangles.push_back(start);
    end = start + words;
}

// Rebuilds three vertices from the edge equations and gradients of a raw triangle and draws them.
// Returns the first word after the triangle, or start if there was none, in which case the loop
// does not run.
DisplayList* decodeTriangles(State* state, DisplayList* start, uint32_t windowWords) {
    RDP& r = rdp(state);
    DisplayList* end = start;
    bool incomplete = false;
    getTrianglePointers(start, windowWords, end, r.triangleCommands, incomplete);
    const size_t vertexCount = r.triangleCommands.size() * 3;
    growTo(r.triPositions, vertexCount * 4);
    growTo(r.triColors, vertexCount * 4);
    growTo(r.triTexcoords, vertexCount * 2);

    for (const DisplayList* command : r.triangleCommands) {
        const uint32_t id = command->p0(24, 6);
        const bool shade = (id & 4) != 0;
        const bool texture = (id & 2) != 0;
        const bool depth = (id & 1) != 0;

        // Edges.
        const uint32_t p0 = wordAt(command, 0);
        const uint32_t p1 = wordAt(command, 1);
        // Heights are signed with two fraction bits: 0x0029 is 41 * 0.25 = 10.25. yh is the top,
        // ym the middle and yl the bottom.
        const double yl = signed16(p0) * 0.25;
        const double ym = signed16(p1 >> 16) * 0.25;
        const double yh = signed16(p1) * 0.25;
        const double xl = int32_t(wordAt(command, 2)) / 65536.0;
        const double xh = int32_t(wordAt(command, 4)) / 65536.0;
        const double dxhdy = int32_t(wordAt(command, 5)) / 65536.0;
        // The major edge's x is given at the whole scanline at or above the top vertex, so
        // distances along the edge start from there. For yh = 10.25, y0 is 10 and the top vertex
        // lies a quarter of a slope step along.
        const double y0 = std::floor(yh);
        auto majorX = [&](double y) { return xh + dxhdy * (y - y0); };

        // Vertices 0 and 1 are the two ends of the major edge. Vertex 2 is the middle corner,
        // where the lower minor edge begins, so xl is its x and the slopes of the minor edges are
        // not needed.
        const double x[3] = {majorX(yh), majorX(yl), xl};
        const double y[3] = {yh, yl, ym};
        const double e[3] = {y[0] - y0, y[1] - y0, y[2] - y0};
        // Signed horizontal distance from the major edge to the middle vertex, negative when that
        // vertex lies to the left.
        const double dx2 = xl - majorX(ym);
        // Walks down the major edge from the base value, then across to the middle vertex. With
        // base 10, edge step 2, x step 3, e = 4 and dx2 = -5, vertex 2 gets 10 + 8 - 15 = 3.
        // Vertices 0 and 1 are on the edge and need no step across.
        auto interpolate = [&](double base, double dade, double dadx, int vertex) {
            double value = base + dade * e[vertex];
            if (vertex == 2) {
                value += dadx * dx2;
            }

            return value;
        };

        // Index of the next optional block in 32-bit words; the edges take the first 8. Blocks
        // follow in the order shade, texture, depth, and each one present must move this on or the
        // later ones are read from the wrong place.
        uint32_t next = 8;
        double colors[3][4] = {};
        if (shade) {
            auto q = [&](uint32_t i) { return wordAt(command, next + i); };
            // Integer halves and their fractions are four words apart, with two channels per word:
            // red and green in the first, blue and alpha in the second. The y gradients in the
            // block are skipped, as the edge and x gradients are enough.
            const double base[4] = {fixedHigh(q(0), q(4)), fixedLow(q(0), q(4)), fixedHigh(q(1), q(5)),
                                    fixedLow(q(1), q(5))};
            const double dx[4] = {fixedHigh(q(2), q(6)), fixedLow(q(2), q(6)), fixedHigh(q(3), q(7)),
                                  fixedLow(q(3), q(7))};
            const double de[4] = {fixedHigh(q(8), q(12)), fixedLow(q(8), q(12)), fixedHigh(q(9), q(13)),
                                  fixedLow(q(9), q(13))};
            for (int v = 0; v < 3; v++) {
                for (int c = 0; c < 4; c++) {
                    // The first division undoes the 16.16 scale and the second maps 0 to 255 onto
                    // 0 to 1.
                    colors[v][c] = interpolate(base[c], de[c], dx[c], v) / 65536.0 / 255.0;
                }
            }

            next += 16;
        }

        double texcoords[3][2] = {};
        // Stays 1 for untextured triangles and for textured ones without perspective.
        double fourth[3] = {1.0, 1.0, 1.0};
        if (texture) {
            auto q = [&](uint32_t i) { return wordAt(command, next + i); };
            const double scale = 1.0 / 65536.0;
            const double s = fixedHigh(q(0), q(4)) * scale, t = fixedLow(q(0), q(4)) * scale,
                         w = fixedHigh(q(1), q(5)) * scale;
            const double dsdx = fixedHigh(q(2), q(6)) * scale, dtdx = fixedLow(q(2), q(6)) * scale;
            const double dwdx = fixedHigh(q(3), q(7)) * scale;
            const double dsde = fixedHigh(q(8), q(12)) * scale, dtde = fixedLow(q(8), q(12)) * scale;
            const double dwde = fixedHigh(q(9), q(13)) * scale;
            // Taken from the current mode, so the other-mode command has to run before the
            // triangle.
            const bool perspective = (r.otherMode.H & PerspectiveBit) != 0;
            for (int v = 0; v < 3; v++) {
                const double sv = interpolate(s, dsde, dsdx, v);
                const double tv = interpolate(t, dtde, dtdx, v);
                if (perspective) {
                    const double wv = interpolate(w, dwde, dwdx, v);
                    // s, t and w are interpolated linearly and divided per vertex. The fourth
                    // position component is proportional to 1 / w, so that the drawing side can
                    // interpolate with perspective.
                    texcoords[v][0] = sv / wv * 1024.0;
                    texcoords[v][1] = tv / wv * 1024.0;
                    fourth[v] = 65536000.0 / wv;
                } else {
                    // Without the divide the factor is 1024 / 16384 = 1 / 16, so 32 becomes 2.
                    texcoords[v][0] = sv * 1024.0 / 16384.0;
                    texcoords[v][1] = tv * 1024.0 / 16384.0;
                }
            }

            next += 16;
        }

        double depths[3] = {};
        if (depth) {
            // Depth is a signed 32-bit fraction; dividing by 2^31 maps 0x40000000 to 0.5.
            const double scale = 1.0 / 2147483648.0;
            const double z = int32_t(wordAt(command, next)) * scale;
            const double dzdx = int32_t(wordAt(command, next + 1)) * scale;
            const double dzde = int32_t(wordAt(command, next + 2)) * scale;
            for (int v = 0; v < 3; v++) {
                depths[v] = interpolate(z, dzde, dzdx, v);
            }
        }

        // Writes to the first three slots of the shared buffers, which works because the triangle
        // is drawn below before another one is decoded.
        for (int v = 0; v < 3; v++) {
            float* position = &r.triPositions[size_t(v) * 4];
            position[0] = float(x[v]);
            position[1] = float(y[v]);
            position[2] = float(depths[v]);
            position[3] = float(fourth[v]);
            for (int c = 0; c < 4; c++) {
                r.triColors[size_t(v) * 4 + size_t(c)] = float(colors[v][c]);
            }

            r.triTexcoords[size_t(v) * 2] = float(texcoords[v][0]);
            r.triTexcoords[size_t(v) * 2 + 1] = float(texcoords[v][1]);
        }

        // The tile is in bits 16 to 18 and the level field in bits 19 to 21 of the first word.
        // Absent blocks were left at their defaults, so the call has the same form for all eight
        // triangle ids.
        r.drawTris(1, r.triPositions.data(), r.triTexcoords.data(), r.triColors.data(), uint8_t(command->p0(16, 3)),
                   uint8_t(command->p0(19, 3)));
    }

    return end;
}

} // namespace XELU::GBI_RDP
