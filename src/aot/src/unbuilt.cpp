// Temporary bodies for services of the OS layer's event threads, which this
// build does not have yet. Each does the least its callers need and says so
// once on standard error.
#include <atomic>
#include <cstdio>

#include "display_list_events.hpp"

extern "C" void osExQueueDisplaylistEvent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::fputs("osExQueueDisplaylistEvent: not built yet\n", stderr);
    }
}
