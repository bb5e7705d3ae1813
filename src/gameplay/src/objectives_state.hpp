// What the objectives panel's two sides share: the snapshot under its
// mutex and the request word.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "jorvo/gameplay/objectives.hpp"

namespace jorvo::objectives::detail {

extern std::mutex snapshot_mutex;
extern Frame published_frame;
// epoch << 1 | open: the panel is wanted for that epoch.
extern std::atomic<std::uint64_t> request;

} // namespace jorvo::objectives::detail
