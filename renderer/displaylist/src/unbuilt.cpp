// Not built yet: the developer inspector's window (it shows nothing).
#include "jorvo/unbuilt.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

void State::inspect() { jorvo::not_built_yet("XELU::State::inspect"); }

} // namespace XELU
