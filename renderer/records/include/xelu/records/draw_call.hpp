#pragma once

// The complete RDP and RSP state of one draw, the set of attributes that
// changed since the last draw, and their names.

#include <cstdint>
#include <string>

#include "xelu/common/console.hpp"
#include "xelu/common/math.hpp"
#include "xelu/shaders/interop/extra_params.hpp"
#include "xelu/shaders/interop/rdp_params.hpp"

namespace XELU {

enum class DrawAttribute : uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedFlags = 27,
};

// One change bit per attribute; attribute numbers are taken modulo 32.
struct DrawStatus {
    uint32_t changed = 0;

    DrawStatus() = default;
    explicit DrawStatus(uint32_t mask) : changed(mask) {}

    void reset() { changed = 0; }
    void clearChanges() { changed = 0; }
    void setChanged(DrawAttribute attribute) { changed |= bit(attribute); }
    void clearChange(DrawAttribute attribute) { changed &= ~bit(attribute); }
    bool isChanged(DrawAttribute attribute) const { return (changed & bit(attribute)) != 0; }
    bool isChanged() const { return changed != 0; }

private:
    static uint32_t bit(DrawAttribute attribute) { return 1u << (uint32_t(attribute) % 32); }
};

struct DrawCall {
    // The colour-combiner words: L is the Set Combine Mode command's first
    // word without its opcode, H its second word.
    // The RDP combines (A - B) x C + D, for colour and for alpha, in two
    // cycles; the texts name one cycle's formula with each selector's input
    // and raw value. A cycle of 0 reads cycle 0's selectors, any other
    // value cycle 1's.
    struct Combine {
        enum class ColorInput : uint32_t {
            Combined = 0,
            Texel0 = 1,
            Texel1 = 2,
            Primitive = 3,
            Shade = 4,
            Environment = 5,
            KeyCenter = 6,
            KeyScale = 7,
            CombinedAlpha = 8,
            Texel0Alpha = 9,
            Texel1Alpha = 10,
            PrimitiveAlpha = 11,
            ShadeAlpha = 12,
            EnvironmentAlpha = 13,
            LODFraction = 14,
            PrimitiveLODFraction = 15,
            Noise = 16,
            K4 = 17,
            K5 = 18,
            One = 19,
            Zero = 20,
        };
        enum class AlphaInput : uint32_t {
            Combined = 0,
            Texel0 = 1,
            Texel1 = 2,
            Primitive = 3,
            Shade = 4,
            Environment = 5,
            LODFraction = 6,
            PrimitiveLODFraction = 7,
            One = 8,
            Zero = 9,
        };

        uint32_t L = 0;
        uint32_t H = 0;

        // "C_UNKNOWN" for a value without a name.
        static std::string colorInputText(ColorInput input);
        std::string cycleColorText(uint8_t cycle) const;
        std::string cycleAlphaText(uint8_t cycle) const;
    };

    uint32_t uid = 0;
    uint32_t callIndex = 0;         // Index of the call's entries in the workload's per-call arrays.
    uint16_t minWorldIndex = 65535; // The world transforms the vertices use; min > max when none.
    uint16_t maxWorldIndex = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;
    uint64_t rectKey = 0; // Pairs rectangles across frames when not 0.
    int16_t rectDsdx = 0; // s5.10.
    int16_t rectDtdy = 0;
    uint16_t rectLeftOrigin = NoOrigin;
    uint16_t rectRightOrigin = NoOrigin;
    FixedRect scissorRect;
    uint16_t scissorLeftOrigin = NoOrigin;
    uint16_t scissorRightOrigin = NoOrigin;
    Combine combine;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    interop::RDPParams rdpParams;
    uint32_t fillColor = 0;
    uint32_t tileIndex = 0; // The tiles are tileCount entries of rdpTiles and callTiles.
    uint32_t tileCount = 0;
    uint32_t loadIndex = 0; // The loads are loadCount entries of loadOperations.
    uint32_t loadCount = 0;
    uint8_t rectAspect = 0;
    uint8_t scissorMode = 0;
    uint8_t textureEnabled = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noNearClipping = 0;
    // Bit 2 shading, 16 fog, 17 lighting, 18 texture generation, 19 linear
    // generation, 22 positional lighting.
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullMask = 0;
    uint32_t shadeSmoothMask = 0;
    uint8_t vertexTestZMode = 0; // 0 none, 1 start, 2 end.
    uint32_t vertexTestZIndex = 0;
    // Bit 0 force 2D upscaling, bits 1-2 forced true-bilinear mode, bit 3 force LOD scaling.
    uint32_t extendedFlags = 0;
    interop::ExtraParams extraParams;
    DrawStatus status;

    // The inspector's name of an attribute; "Unknown" for a value without one.
    static std::string attributeName(DrawAttribute attribute);
    // Each texture step is one texel per pixel, possibly mirrored.
    bool identityRectScale() const;
};

} // namespace XELU
