// The save-state service is not built yet: no hotkey saves or loads, so the
// game's save-state roots never see a request.
#include <cstdio>

#include "jorvo/state/service.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::state {
void initialize(const std::filesystem::path&) { jorvo::not_built_yet("jorvo::state::initialize"); }
void update_shortcuts(const jorvo::deck_grips::Edges&) { jorvo::not_built_yet("jorvo::state::update_shortcuts"); }
} // namespace jorvo::state
