// The OS layer's display-list events, which post a message to a guest queue
// when the renderer reports a display list in a given state.
#pragma once

#include <cstdint>

extern "C" {
// Registers {mq, msg} for the event `kind` (1: parsed) of display list dl.
void osExQueueDisplaylistEvent(std::uint32_t mq, std::uint32_t msg, std::uint32_t dl, std::uint32_t kind);
}
