// The campaign store is not built yet: it is unavailable and nothing is
// ever reset.
#include <cstdio>

#include "jorvo/unbuilt.hpp"
#include "jorvo/progress.hpp"

namespace jorvo {
namespace campaign {
bool initialize(const std::filesystem::path&) {
    jorvo::not_built_yet("jorvo::campaign::initialize");
    return false;
}
bool request_reset() {
    jorvo::not_built_yet("jorvo::campaign::request_reset");
    return false;
}
void shutdown() { jorvo::not_built_yet("jorvo::campaign::shutdown"); }
} // namespace campaign
} // namespace jorvo
