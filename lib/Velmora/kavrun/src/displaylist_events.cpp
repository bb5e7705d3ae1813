// The game hook's registration of display-list events, alone in its file so
// that a build carrying a stand-in for it links without a clash.
#include "events_internal.hpp"
#include "kavrun/events.hpp"

extern "C" void osExQueueDisplaylistEvent(std::uint32_t mq, std::uint32_t msg, std::uint32_t dl, std::uint32_t kind) {
    kavrun::detail::register_displaylist_event(mq, msg, dl, kind);
}
