/*
 * Gives draw-call attributes their display names and tells whether a textured rectangle is drawn
 * at its texture's own scale.
 */
#include "xelu/records/draw_call.hpp"

namespace XELU {

std::string DrawCall::attributeName(DrawAttribute attribute) {
    switch (attribute) {
    case DrawAttribute::Zero: return "Zero";
    case DrawAttribute::UID: return "UID";
    case DrawAttribute::Tris: return "Tris";
    case DrawAttribute::Scissor: return "Scissor";
    case DrawAttribute::Combine: return "Combine";
    case DrawAttribute::Texture: return "Texture";
    case DrawAttribute::OtherMode: return "OtherMode";
    case DrawAttribute::GeometryMode: return "GeometryMode";
    case DrawAttribute::PrimColor: return "PrimColor";
    case DrawAttribute::EnvColor: return "EnvColor";
    case DrawAttribute::FogColor: return "FogColor";
    case DrawAttribute::FillColor: return "FillColor";
    case DrawAttribute::BlendColor: return "BlendColor";
    case DrawAttribute::Lights: return "Lights";
    case DrawAttribute::Extended: return "Extended";
    // A value without a case above still yields printable text.
    default: return "Unknown";
    }
}

// Steps are fixed point with ten fraction bits, so 1024 is one texel per pixel and -1024 the same
// scale mirrored. Both axes must pass: 1024 with 512 is not identity.
bool DrawCall::identityRectScale() const {
    auto identity = [](int16_t step) { return (step == 1024) || (step == -1024); };
    return identity(rectDsdx) && identity(rectDtdy);
}

} // namespace XELU
