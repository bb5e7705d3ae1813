// Not built yet: the display-list state's frame end (a full sync ends
// nothing and records no workload).
#include "jorvo/unbuilt.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

void State::fullSync() { jorvo::not_built_yet("XELU::State::fullSync"); }

} // namespace XELU
