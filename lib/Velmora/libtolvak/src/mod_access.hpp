#pragma once

#include "libtolvak/mods.hpp"

#include <memory>
#include <mutex>

namespace tolvak::mods {

// The one mod manager and its lock. Lock order: the registry's and the
// session's mutexes are released before this one is taken.
extern std::mutex mod_context_mutex;
extern const std::unique_ptr<ModContext> mod_context;

} // namespace tolvak::mods
