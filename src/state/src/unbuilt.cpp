// The save-state hotkeys are not built yet: no key saves or loads.
#include <cstdio>

#include "jorvo/state/service.hpp"
#include "jorvo/unbuilt.hpp"

namespace jorvo::state {
void update_shortcuts(const jorvo::deck_grips::Edges&) { jorvo::not_built_yet("jorvo::state::update_shortcuts"); }
} // namespace jorvo::state
