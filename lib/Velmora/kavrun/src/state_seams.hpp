// Hooks that let the OS layer's tests reach points of its save-state code
// that no outside event can reach in order. Null in the program.
#pragma once

namespace kavrun::detail {

// Called by the capture of pending external messages after it has counted
// the live queue and before it takes the messages out: a test posts one
// here, as a producer that was not stopped would.
extern void (*capture_counted)();

} // namespace kavrun::detail
