// Progress storage that is not built yet: the store is unavailable and
// nothing is ever reset.
#include <atomic>
#include <cstdio>

#include "jorvo/progress.hpp"

namespace {
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)
} // namespace

namespace jorvo {
namespace campaign {
bool initialize(const std::filesystem::path&) {
    NOT_BUILT("jorvo::campaign::initialize");
    return false;
}
bool request_reset() {
    NOT_BUILT("jorvo::campaign::request_reset");
    return false;
}
void shutdown() { NOT_BUILT("jorvo::campaign::shutdown"); }
} // namespace campaign
namespace pfs_runtime {
void initialize(const std::filesystem::path&) { NOT_BUILT("jorvo::pfs_runtime::initialize"); }
} // namespace pfs_runtime
} // namespace jorvo
