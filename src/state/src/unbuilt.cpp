// The save-state service is not built yet: no hotkey saves or loads, and the
// game's save-state roots never see a request.
#include <cstdio>

#include "jorvo/state/service.hpp"
#include "jorvo/unbuilt.hpp"
#include "jorvo_tolvak.h"

namespace jorvo::state {
void initialize(const std::filesystem::path&) { jorvo::not_built_yet("jorvo::state::initialize"); }
void update_shortcuts(const jorvo::deck_grips::Edges&) { jorvo::not_built_yet("jorvo::state::update_shortcuts"); }
} // namespace jorvo::state

// The game's save-state roots (host functions 196 and 197): no request is
// ever pending, so every root returns at once and the game runs on.
extern "C" std::uint32_t jorvo_state_requested() {
    jorvo::not_built_yet("jorvo_state_requested");
    return 0;
}

extern "C" void jorvo_state_root(std::uint8_t*, tolvak_context*, std::uint32_t, std::uint64_t*) {
    jorvo::not_built_yet("jorvo_state_root");
}
