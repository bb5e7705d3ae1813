// The colour combiner's formulas as text, for the draw-call debugger.

#include "xelu/records/draw_call.hpp"

namespace XELU {

namespace {

using ColorInput = DrawCall::Combine::ColorInput;
using AlphaInput = DrawCall::Combine::AlphaInput;

// Takes count bits of word, the lowest of them at bit first: bits(0x00A00000, 20, 4) is 10. count
// must stay below 32, because the mask shifts a 32-bit one by it.
uint32_t bits(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1); }

// The inputs of colour selector values 0-5 of every selector.
ColorInput firstSix(uint32_t value) { return ColorInput(value); }

// Each colour slot has its own meaning for selectors from 6 up, so a selector must go through the
// function of its slot. The four-bit A field can hold 8 to 15, and they all become Zero. Values
// 0-5 are cast directly, which relies on the first six enumerators standing in selector order.
ColorInput colorA(uint32_t value) {
    if (value < 6) {
        return firstSix(value);
    }
    return (value == 6) ? ColorInput::One : (value == 7) ? ColorInput::Noise : ColorInput::Zero;
}

// Selector 6 is the key centre and 7 is K4 in this slot, where A has One and Noise.
ColorInput colorB(uint32_t value) {
    if (value < 6) {
        return firstSix(value);
    }
    return (value == 6) ? ColorInput::KeyCenter : (value == 7) ? ColorInput::K4 : ColorInput::Zero;
}

ColorInput colorC(uint32_t value) {
    // The table starts at selector 6, hence the subtraction below: selector 13 reads Upper[7], the
    // LOD fraction. Its ten entries cover 6 to 15, so the limit of 16 must move with the table's
    // length. The five-bit field also reaches 16 to 31, which are Zero.
    static constexpr ColorInput Upper[] = {ColorInput::KeyScale,
                                           ColorInput::CombinedAlpha,
                                           ColorInput::Texel0Alpha,
                                           ColorInput::Texel1Alpha,
                                           ColorInput::PrimitiveAlpha,
                                           ColorInput::ShadeAlpha,
                                           ColorInput::EnvironmentAlpha,
                                           ColorInput::LODFraction,
                                           ColorInput::PrimitiveLODFraction,
                                           ColorInput::K5};
    if (value < 6) {
        return firstSix(value);
    }
    return (value < 16) ? Upper[value - 6] : ColorInput::Zero;
}

// D is only three bits wide, so 7 is the one field value that ends as Zero.
ColorInput colorD(uint32_t value) {
    if (value < 6) {
        return firstSix(value);
    }
    return (value == 6) ? ColorInput::One : ColorInput::Zero;
}

// A, B and D of an alpha cycle; C differs only at 0 and 6.
AlphaInput alphaABD(uint32_t value) {
    // The position in the table is the selector, so the order matters. The mask keeps the index
    // within the eight entries for any argument.
    static constexpr AlphaInput Inputs[] = {AlphaInput::Combined,  AlphaInput::Texel0, AlphaInput::Texel1,
                                            AlphaInput::Primitive, AlphaInput::Shade,  AlphaInput::Environment,
                                            AlphaInput::One,       AlphaInput::Zero};
    return Inputs[value & 7];
}

// In this slot 0 selects the LOD fraction instead of the combined alpha and 6 the primitive LOD
// fraction instead of One; the rest share the common table.
AlphaInput alphaC(uint32_t value) {
    if (value == 0) {
        return AlphaInput::LODFraction;
    }
    return (value == 6) ? AlphaInput::PrimitiveLODFraction : alphaABD(value);
}

std::string alphaInputText(AlphaInput input) {
    switch (input) {
    case AlphaInput::Combined: return "A_COMBINED";
    case AlphaInput::Texel0: return "A_TEXEL0";
    case AlphaInput::Texel1: return "A_TEXEL1";
    case AlphaInput::Primitive: return "A_PRIMITIVE";
    case AlphaInput::Shade: return "A_SHADE";
    case AlphaInput::Environment: return "A_ENVIRONMENT";
    case AlphaInput::LODFraction: return "A_LOD_FRACTION";
    case AlphaInput::PrimitiveLODFraction: return "A_PRIM_LOD_FRAC";
    case AlphaInput::One: return "A_ONE";
    case AlphaInput::Zero: return "A_ZERO";
    }
    // The switch has no default label, which lets a compiler warn about an enumerator without a
    // name. This return serves values outside the enumeration.
    return "A_UNKNOWN";
}

// Writes (a - b) * c + d with the raw selector behind each name, for example "(A_TEXEL0(1) -
// A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)". The number keeps apart selectors that share a name, such
// as 8 and 15 of colour slot A, both C_ZERO.
std::string formula(const std::string& a, uint32_t va, const std::string& b, uint32_t vb, const std::string& c,
                    uint32_t vc, const std::string& d, uint32_t vd) {
    return "(" + a + "(" + std::to_string(va) + ") - " + b + "(" + std::to_string(vb) + ")) * " + c + "(" +
           std::to_string(vc) + ") + " + d + "(" + std::to_string(vd) + ")";
}

} // namespace

std::string DrawCall::Combine::colorInputText(ColorInput input) {
    switch (input) {
    case ColorInput::Combined: return "C_COMBINED";
    case ColorInput::Texel0: return "C_TEXEL0";
    case ColorInput::Texel1: return "C_TEXEL1";
    case ColorInput::Primitive: return "C_PRIMITIVE";
    case ColorInput::Shade: return "C_SHADE";
    case ColorInput::Environment: return "C_ENVIRONMENT";
    case ColorInput::KeyCenter: return "C_KEY_CENTER";
    case ColorInput::KeyScale: return "C_KEY_SCALE";
    case ColorInput::CombinedAlpha: return "C_COMBINED_ALPHA";
    case ColorInput::Texel0Alpha: return "C_TEXEL0_ALPHA";
    case ColorInput::Texel1Alpha: return "C_TEXEL1_ALPHA";
    case ColorInput::PrimitiveAlpha: return "C_PRIMITIVE_ALPHA";
    case ColorInput::ShadeAlpha: return "C_SHADE_ALPHA";
    case ColorInput::EnvironmentAlpha: return "C_ENV_ALPHA";
    case ColorInput::LODFraction: return "C_LOD_FRACTION";
    case ColorInput::PrimitiveLODFraction: return "C_PRIM_LOD_FRAC";
    case ColorInput::Noise: return "C_NOISE";
    case ColorInput::K4: return "C_K4";
    case ColorInput::K5: return "C_K5";
    case ColorInput::One: return "C_ONE";
    case ColorInput::Zero: return "C_ZERO";
    }
    return "C_UNKNOWN";
}

// Cuts the four selectors of one cycle out of the two combine words, then decodes each by its
// slot. A cycle other than 0 is read as the second.
std::string DrawCall::Combine::cycleColorText(uint8_t cycle) const {
    const bool first = (cycle == 0);
    // In both cycles A and C come from L, B and D from H. With L = 0x00100000 the first cycle's A
    // is 1 and its C is 0.
    const uint32_t a = first ? bits(L, 20, 4) : bits(L, 5, 4);
    const uint32_t b = first ? bits(H, 28, 4) : bits(H, 24, 4);
    const uint32_t c = first ? bits(L, 15, 5) : bits(L, 0, 5);
    const uint32_t d = first ? bits(H, 15, 3) : bits(H, 6, 3);
    return formula(colorInputText(colorA(a)), a, colorInputText(colorB(b)), b, colorInputText(colorC(c)), c,
                   colorInputText(colorD(d)), d);
}

std::string DrawCall::Combine::cycleAlphaText(uint8_t cycle) const {
    const bool first = (cycle == 0);
    // Unlike the colour fields, the second cycle's alpha selectors all lie in H; only the first
    // cycle takes A and C from L.
    const uint32_t a = first ? bits(L, 12, 3) : bits(H, 21, 3);
    const uint32_t b = first ? bits(H, 12, 3) : bits(H, 3, 3);
    const uint32_t c = first ? bits(L, 9, 3) : bits(H, 18, 3);
    const uint32_t d = first ? bits(H, 9, 3) : bits(H, 0, 3);
    return formula(alphaInputText(alphaABD(a)), a, alphaInputText(alphaABD(b)), b, alphaInputText(alphaC(c)), c,
                   alphaInputText(alphaABD(d)), d);
}

} // namespace XELU
