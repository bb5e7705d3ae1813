// The OS layer's own use of the session services.
#pragma once

#include <cstdint>

namespace kavrun::detail {

// Runs a new guest thread's body through the runtime core's service.
void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg);

} // namespace kavrun::detail
