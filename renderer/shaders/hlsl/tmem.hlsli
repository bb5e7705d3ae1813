// Decoding one texel of TMEM as the RDP reads it. The TMEM image holds its
// 4,096 bytes as one texel each. `tlut` is the other-mode TLUT field in place
// (0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette).
#ifndef XELU_TMEM_HLSLI
#define XELU_TMEM_HLSLI

#include "n64_pixels.hlsli"

#define N64_FMT_RGBA 0u
#define N64_FMT_YUV 1u
#define N64_FMT_CI 2u
#define N64_FMT_IA 3u
#define N64_FMT_I 4u

#define N64_SIZ_4 0u
#define N64_SIZ_8 1u
#define N64_SIZ_16 2u
#define N64_SIZ_32 3u

uint tmemByte(Texture1D<uint> tmem, uint address) {
    return tmem.Load(int2(int(address & 4095u), 0)) & 0xFFu;
}

// Odd rows of TMEM have their 32-bit words swapped in pairs.
uint tmemTexelAddress(uint offset, uint t, uint address, uint stride) {
    if ((t & 1u) == 0u) {
        return address + offset;
    }
    uint row = (offset / stride) * stride;
    uint q = (offset - row) / 4u;
    return address + row + (q ^ 1u) * 4u + (offset & 3u);
}

float4 bytesToColor(uint r, uint g, uint b, uint a) {
    return float4(float(r), float(g), float(b), float(a)) / 255.0;
}

float4 decodeTLUTEntry(Texture1D<uint> tmem, uint entryAddress, uint tlut) {
    uint entry = (tmemByte(tmem, entryAddress) << 8) | tmemByte(tmem, entryAddress + 1u);
    uint type = (tlut >> 14) & 3u;
    if (type == 2u) {
        return decodeRGBA16(entry);
    }
    if (type == 3u) {
        uint intensity = entry >> 8;
        return bytesToColor(intensity, intensity, intensity, entry & 0xFFu);
    }
    return float4(0.0, 0.0, 0.0, 1.0);
}

float4 decodeTMEMTexel(Texture1D<uint> tmem, uint s, uint t, uint fmt, uint siz, uint address, uint stride,
                       uint palette, uint tlut) {
    bool rgba32 = (fmt == N64_FMT_RGBA) && (siz == N64_SIZ_32);
    bool tlutOn = (tlut & 0xC000u) != 0u;
    uint sizeShift = rgba32 ? N64_SIZ_16 : siz;
    uint addressMask = (rgba32 || tlutOn) ? 2047u : 4095u;
    uint offset = t * stride + ((s << sizeShift) >> 1);

    uint a0 = tmemTexelAddress(offset, t, address, stride) & addressMask;
    uint a1 = tmemTexelAddress(offset + 1u, t, address, stride) & addressMask;
    uint b0 = tmemByte(tmem, a0);
    uint b1 = tmemByte(tmem, a1);
    uint b2 = 0u;
    uint b3 = 0u;
    if (siz == N64_SIZ_32) {
        if (rgba32) {
            b2 = tmemByte(tmem, (a0 & 4095u) | 2048u);
            b3 = tmemByte(tmem, (a1 & 4095u) | 2048u);
        } else {
            b2 = tmemByte(tmem, tmemTexelAddress(offset + 2u, t, address, stride) & addressMask);
            b3 = tmemByte(tmem, tmemTexelAddress(offset + 3u, t, address, stride) & addressMask);
        }
    }

    uint v4 = ((s & 1u) == 0u) ? (b0 >> 4) : (b0 & 15u);
    if (tlutOn) {
        uint entryAddress = (siz == N64_SIZ_4) ? (2048u + (palette << 7) + (v4 << 3)) : (2048u + (b0 << 3));
        return decodeTLUTEntry(tmem, entryAddress, tlut);
    }

    if (siz == N64_SIZ_4) {
        if ((fmt == N64_FMT_RGBA) || (fmt == N64_FMT_YUV) || (fmt == N64_FMT_I)) {
            uint v = v4 * 17u;
            return bytesToColor(v, v, v, v);
        }
        if (fmt == N64_FMT_CI) {
            uint v = (palette << 4) | v4;
            return bytesToColor(v, v, v, v);
        }
        if (fmt == N64_FMT_IA) {
            uint i = v4 & 14u;
            uint c = (i << 4) | (i << 1) | (i >> 2);
            return bytesToColor(c, c, c, ((v4 & 1u) != 0u) ? 255u : 0u);
        }
    } else if (siz == N64_SIZ_8) {
        if (fmt == N64_FMT_IA) {
            return decodeIA8(b0);
        }
        if (fmt <= N64_FMT_I) {
            return bytesToColor(b0, b0, b0, b0);
        }
    } else if (siz == N64_SIZ_16) {
        if (fmt == N64_FMT_RGBA) {
            return decodeRGBA16((b0 << 8) | b1);
        }
        if (fmt == N64_FMT_IA) {
            return bytesToColor(b0, b0, b0, b1);
        }
        if ((fmt == N64_FMT_YUV) || (fmt == N64_FMT_CI) || (fmt == N64_FMT_I)) {
            return bytesToColor(b0, b1, b0, b1);
        }
    } else if (siz == N64_SIZ_32) {
        if (fmt == N64_FMT_RGBA) {
            return bytesToColor(b0, b1, b2, b3);
        }
        if (fmt <= N64_FMT_I) {
            return ((s & 1u) != 0u) ? bytesToColor(b0, b1, b0, b1) : bytesToColor(b2, b3, b2, b3);
        }
    }
    return float4(0.0, 0.0, 0.0, 1.0);
}

#endif
