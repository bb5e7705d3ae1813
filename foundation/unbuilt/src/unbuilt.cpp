/*
 * Prints a "not built yet" notice to stderr once per distinct name, using a mutex-guarded set of
 * reported names.
 */
#include "jorvo/unbuilt.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace jorvo {

void not_built_yet(const char* name) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    if (said.emplace(name).second) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}

} // namespace jorvo
