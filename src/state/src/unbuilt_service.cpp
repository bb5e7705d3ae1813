// The save-state service is not built yet: no hotkey saves or loads.
#include <atomic>
#include <cstdio>

#include "jorvo/state/service.hpp"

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

namespace jorvo::state {
__attribute__((weak)) void initialize(const std::filesystem::path&) { NOT_BUILT("jorvo::state::initialize"); }
__attribute__((weak)) void update_shortcuts(const jorvo::deck_grips::Edges&) {
    NOT_BUILT("jorvo::state::update_shortcuts");
}
} // namespace jorvo::state
