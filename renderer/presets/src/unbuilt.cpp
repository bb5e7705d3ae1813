// The draw-call presets are not built yet: no draw call matches a material.
#include "jorvo/unbuilt.hpp"
#include "xelu/presets/presets.hpp"

namespace XELU {

std::vector<uint32_t> PresetDrawCallLibrary::findMaterialsInCache(const DrawCallKey&, const PresetMaterialLibrary&) {
    jorvo::not_built_yet("XELU::PresetDrawCallLibrary::findMaterialsInCache");
    return {};
}

} // namespace XELU
