// Where a save-state operation spends its time, from the request to the
// completion: each step marks the end of its phase, and the completion
// writes one line with every phase's milliseconds:
//   JORVO_STATE timing action=save succeeded=1 total_ms=... rendezvous_ms=...
// The steps run one after another on the threads that hand the operation
// on (the main thread, the idle guest thread, the Gfx thread, the last root
// thread), each handing over through the OS layer's or the renderer's own
// synchronisation.
#pragma once

#include "jorvo/state/game/save_state_service.hpp"

namespace jorvo::state::timing {

enum class Phase {
    rendezvous,    // the request until every root is parked
    read,          // reading and decoding the slot file (restore)
    pause,         // the VI, timers, audio DMA, audio and save-media pauses
    renderer_wait, // until the renderer is idle and runs the body
    capture,       // memory, threads, overlays, timers, events, audio, sidecars, save media
    renderer,      // the renderer's state: captured, or prepared and committed
    write,         // writing the slot file (save)
    prepare,       // the other participants' preparation (restore)
    commit,        // the other participants' commits (restore)
    resume,        // the renderer and the pauses let go
    release,       // the roots resumed until the last one completed
    count
};

// At admission: the clock starts and every phase is cleared.
void start();
// The time since the previous mark (or the start) goes to `phase`.
void mark(Phase phase);
// Marks the release and writes the line.
void report(Action action, bool succeeded);

} // namespace jorvo::state::timing
