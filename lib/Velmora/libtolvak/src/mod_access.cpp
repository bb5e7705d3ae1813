#include "mod_access.hpp"
#include <string>

namespace tolvak::mods {

std::mutex mod_context_mutex;
const std::unique_ptr<ModContext> mod_context = std::make_unique<ModContext>();

} // namespace tolvak::mods
