// The rule for the mod ids that a mod's symbol file and manifest name as
// dependencies.
#pragma once

#include <string_view>

namespace N64Tolvak {

// "." (the mod itself) and "*" (the game) are valid; otherwise an ASCII
// letter or "_" followed by letters, digits and "_".
bool validate_mod_id(std::string_view id);

} // namespace N64Tolvak
