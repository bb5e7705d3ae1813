#pragma once

// The states alive in the process. A thread's record of the buffer it owns
// refers to its state by serial; when the thread ends, the buffer is given
// back only if that state still exists (tests destroy theirs).

#include <atomic>
#include <cstdint>

namespace XELU::ProfilerDetail {

std::uint64_t registerLiveState();
void forgetLiveState(std::uint64_t serial);

// Sets `available` when the state `serial` is alive; the state cannot be
// destroyed meanwhile.
void releaseIfLive(std::uint64_t serial, std::atomic<bool>& available);

} // namespace XELU::ProfilerDetail
