// The display-list state's frame end and sprite commands are not built yet:
// a full sync ends nothing and records no workload, and sprite commands
// group nothing.
#include "jorvo/unbuilt.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

void State::fullSync() { jorvo::not_built_yet("XELU::State::fullSync"); }
void State::startSpriteCommand(uint64_t) { jorvo::not_built_yet("XELU::State::startSpriteCommand"); }
void State::endSpriteCommand() { jorvo::not_built_yet("XELU::State::endSpriteCommand"); }

} // namespace XELU
