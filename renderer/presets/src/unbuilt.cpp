// The draw-call presets are not built yet: every draw call has the same key
// and matches no material.
#include "jorvo/unbuilt.hpp"
#include "xelu/presets/presets.hpp"

namespace XELU {

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall&, const DrawData&, TextureCache*) {
    jorvo::not_built_yet("XELU::DrawCallKey::fromDrawCall");
    return {};
}

std::vector<uint32_t> PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey&, const PresetMaterialLibrary&) {
    jorvo::not_built_yet("XELU::PresetDrawCallLibrary::findMaterialsInCache");
    return {};
}

} // namespace XELU
