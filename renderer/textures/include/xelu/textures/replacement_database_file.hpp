#pragma once

// Saving a pack's edited database back into its folder.

#include "xelu/textures/replacement_map.hpp"

namespace XELU {

// Writes the editable database of the map as the first source's "xelu.json"
// and keeps the text it replaces as "xelu.json.old". Both files are replaced
// whole through the system's atomic writer, so at every moment "xelu.json"
// holds either the previous text or the new one. False, with nothing
// replaced, when the map has no editable database or the source is no
// folder; false with one line on standard error when a write fails.
// The caller holds the texture cache's replacement lock.
bool saveReplacementDatabaseFile(const ReplacementMap& map);

} // namespace XELU
