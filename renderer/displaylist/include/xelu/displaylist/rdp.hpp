#pragma once

// The rasteriser's state as the command stream sets it: images, tiles and the
// TMEM copy, combiner and other-mode words, constant colours on small stacks,
// the scissor, conversion and chroma key, and the renderer's extended state.
// Every setter marks the draw attribute it changed. Also holds the pieces of
// the LLE walk: the RDP command table, the command lengths and the pending
// command. Gfx thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "xelu/common/console.hpp"
#include "xelu/common/math.hpp"
#include "xelu/common/math_types.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/records/draw_call.hpp"
#include "xelu/records/load_types.hpp"

namespace XELU {

class State;
struct DisplayList;
struct GBI;
struct Workload;

// How an extended rectangle or scissor is attached to the colour image.
// Offsets are quarter pixels; an origin is a fraction of the colour image's
// width in 1/1024 units, NoOrigin or more meaning none.
struct ExtendedAlignment {
    uint16_t leftOrigin = NoOrigin;
    uint16_t rightOrigin = NoOrigin;
    int32_t leftOffset = 0;
    int32_t topOffset = 0;
    int32_t rightOffset = 0;
    int32_t bottomOffset = 0;
    int32_t minX = INT32_MIN;
    int32_t minY = INT32_MIN;
    int32_t maxX = INT32_MAX;
    int32_t maxY = INT32_MAX;
};

class RDP {
public:
    enum class CrashReason : uint32_t {
        None = 0
    };

    static constexpr uint32_t TileCount = 8;
    static constexpr int32_t StackSize = 16;
    static constexpr uint32_t PendingCommandBytes = 256;

    // Other-mode fields: the cycle type in bits 20-21 of the high word (bit 21
    // set in the copy and fill types), depth update in bit 5 of the low word.
    static constexpr uint32_t CycleTypeShift = 20;
    static constexpr uint32_t CycleTypeCopy = 2;
    static constexpr uint32_t CycleTypeFill = 3;
    static constexpr uint32_t CopyOrFillBit = 1u << 21;
    static constexpr uint32_t DepthUpdateBit = 0x20;

    // The unit rectangle every rectangle draw appends (two triangles: top
    // left, top right, bottom left; bottom right, top right, bottom left) and
    // its colours; the draw call's rectangle places it.
    static constexpr float rectPosFloats[24] = {-1.0f, 1.0f,  0.0f, 1.0f, 1.0f,  1.0f,  0.0f, 1.0f,
                                                -1.0f, -1.0f, 0.0f, 1.0f, 1.0f,  -1.0f, 0.0f, 1.0f,
                                                1.0f,  1.0f,  0.0f, 1.0f, -1.0f, -1.0f, 0.0f, 1.0f};
    static constexpr float rectColorFloats[24] = {};

    struct ColorImage {
        uint32_t address = 0;
        uint8_t fmt = 0;
        uint8_t siz = 0;
        uint16_t width = 0;
    };

    uint8_t TMEM[TMEMBytes] = {}; // N64 byte order
    LoadTexture texture;
    LoadTile tiles[TileCount];
    uint64_t tileReplacementHashes[TileCount] = {};
    ColorImage colorImage;
    bool colorImageChanged = false;
    uint32_t depthImageAddress = 0;
    bool depthImageChanged = false;
    ExtendedAlignment rectAlign;
    ExtendedAlignment scissorAlign;
    uint8_t rectAspect = 0;
    uint32_t rectGroup = 0;
    uint32_t rectGroupIndex = 0;
    uint16_t scissorLeftOrigin[StackSize] = {};
    uint16_t scissorRightOrigin[StackSize] = {};
    // Bit 0 force 2D upscaling, bits 1-2 forced true-bilinear mode, bit 3
    // force LOD scaling.
    uint8_t extendedFlags = 0;
    // The last load replayed into each TMEM word address at full sync.
    LoadOperation tmemLoadOperations[TMEMWords] = {};
    const GBI* gbi = nullptr;
    uint8_t commandLengths[256] = {}; // in 64-bit words
    State* state = nullptr;
    struct {
        uint32_t L = 0;
        uint32_t H = 0;
    } otherMode;
    // A value the extended commands push and pop: `count` entries in use,
    // the current value the last one. A push beyond StackSize entries and a
    // pop of the last entry are ignored (pop says whether it popped).
    template <typename T>
    struct Stack {
        T entries[StackSize] = {};
        int32_t count = 1;

        T& top() { return entries[count - 1]; }
        const T& top() const { return entries[count - 1]; }
        void push() {
            if (count < StackSize) {
                entries[count] = entries[count - 1];
                count++;
            }
        }
        bool pop() {
            if (count > 1) {
                count--;
                return true;
            }

            return false;
        }
        // One entry, `value`.
        void reset(const T& value) {
            entries[0] = value;
            count = 1;
        }
    };

    // The primitive colour and its LOD: x lodFrac / 256, y minLevel / 32.
    struct PrimColor {
        interop::float4 color;
        interop::float4 lod;
    };

    Stack<uint64_t> combine;
    Stack<interop::float4> envColor;
    Stack<PrimColor> primColor;
    Stack<interop::float4> blendColor;
    Stack<interop::float4> fogColor;
    Stack<uint32_t> fillColor;
    interop::float4 primDepth = {}; // x z / 32767, y dz / 65535
    FixedRect scissorStack[StackSize];
    uint8_t scissorModeStack[StackSize] = {};
    // Entries in use on the scissor's stacks; the current value is the last.
    int32_t scissorCount = 1;
    int32_t convertK[6] = {};
    interop::float4 keyCenter;
    interop::float4 keyScale;
    uint32_t pendingCommandHeld = 0;
    uint32_t pendingCommandMissing = 0;
    uint8_t pendingCommand[PendingCommandBytes] = {};
    bool crashed = false;
    CrashReason crashReason = CrashReason::None;
    // Scratch of the raw triangle decoder, grown only: per vertex four
    // position floats, four colour floats and two texture-coordinate floats;
    // and the triangle commands collected.
    std::vector<float> triPositions;
    std::vector<float> triColors;
    std::vector<float> triTexcoords;
    std::vector<DisplayList*> triangleCommands;
    // The TMEM regions that the last tile-copy-making overlap check created.
    std::vector<FramebufferManager::RegionTMEMIterator> newTMEMRegions;

    explicit RDP(State* state);
    void setGBI();
    void reset();
    void crash(CrashReason reason);

    // Addresses.
    uint32_t maskAddress(uint32_t address) const;
    int32_t movedFromOrigin(int32_t x, uint16_t origin) const;

    // Images.
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void checkFramebufferPair();

    // Combiner and modes.
    void setCombine(uint64_t combine);
    void pushCombine();
    void popCombine();
    void setOtherMode(uint32_t high, uint32_t low);
    void setPrimDepth(uint16_t z, uint16_t dz);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                  uint32_t widthB);

    // Constant colours.
    void setEnvColor(uint32_t rgba);
    void pushEnvColor();
    void popEnvColor();
    void setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba);
    void pushPrimColor();
    void popPrimColor();
    void setBlendColor(uint32_t rgba);
    void pushBlendColor();
    void popBlendColor();
    void setFogColor(uint32_t rgba);
    void pushFogColor();
    void popFogColor();
    void setFillColor(uint32_t color);
    void pushFillColor();
    void popFillColor();

    // Scissor, in quarter pixels.
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                    const ExtendedAlignment& alignment);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void pushScissor();
    void popScissor();

    // Extended state.
    void setRectAlign(const ExtendedAlignment& alignment);
    void setScissorAlign(const ExtendedAlignment& alignment);
    void setRectAspect(uint8_t aspect);
    void forceUpscale2D(bool force);
    void forceTrueBilerp(uint8_t mode);
    void forceScaleLOD(bool force);
    void clearExtended();

    // Tiles and TMEM loads.
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                 uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileReplacementHash(uint8_t tile, uint64_t hash);
    void clearTileReplacementHash(uint8_t tile);
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // tracking true: the checks at interpretation; false: the TMEM write at
    // full sync.
    void loadTileOperation(const LoadTile& loadTile, const LoadTexture& loadTexture, bool tracking);
    void loadBlockOperation(const LoadTile& loadTile, const LoadTexture& loadTexture, bool tracking);
    void loadTLUTOperation(const LoadTile& loadTile, const LoadTexture& loadTexture, bool tracking);

    // Draws. Positions are quarter pixels; rectangle texture coordinates s10.5
    // and their steps s5.10. `drawTris` takes 12 position, 6 texture-coordinate
    // and 12 colour floats per triangle in screen space.
    void drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                  uint8_t levels);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                  int16_t dtdy, bool flip, const ExtendedAlignment& alignment);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t uls, int16_t ult, int16_t dsdx,
                  int16_t dtdy, bool flip);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& alignment);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                     int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& alignment);
    void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t uls, int16_t ult,
                     int16_t dsdx, int16_t dtdy, bool flip);
    // Widens the texture-coordinate box of every tile of the draw call being
    // built.
    void updateCallTexcoords(float s, float t);

    // Framebuffer checks of texture loads.
    void checkImageOverlap(uint32_t start, uint32_t end);
    void checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t start,
                                 uint32_t end, uint32_t lineWidth, uint32_t lineCount, bool rgba32, bool makeTileCopy);
    bool loadTileCopyCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    bool loadTileReplacementCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz,
                                  uint8_t fmt, uint16_t first, uint16_t second, uint64_t& hash);

private:
    // The workload being recorded.
    Workload& workload() const;
    // The descriptor a command names; fails the display list past the eighth.
    LoadTile& tileAt(uint8_t tile);
    void markAttribute(DrawAttribute attribute);
    void recordLoad(LoadOperation::Type type, uint8_t tile, const std::array<uint16_t, 4>& operands);
    void validateTextureLoad(const LoadTile& tile, const LoadTexture& texture, bool block);
    const uint8_t* loadSource(uint64_t start, uint64_t end);
    void trackLoad(const LoadTile& tile, uint32_t tmemWords, uint64_t start, uint64_t end, uint32_t lineWidth,
                   uint32_t lineCount, bool makeTileCopy);
};

} // namespace XELU
