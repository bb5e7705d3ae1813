// Texture-pack services the texture cache calls but that are not built yet.
// Nothing attaches pooled replacements before they are, so these are never
// reached with a texture.
#include "jorvo/unbuilt.hpp"
#include "xelu/textures/replacement_map.hpp"

namespace XELU {

void ReplacementMap::incrementReference(Texture *) { jorvo::not_built_yet("XELU::ReplacementMap::incrementReference"); }

void ReplacementMap::decrementReference(Texture *) { jorvo::not_built_yet("XELU::ReplacementMap::decrementReference"); }

} // namespace XELU
