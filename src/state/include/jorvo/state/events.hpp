#pragma once

// Section 5: the OS layer's VI state and its pending external messages.
// Payload (228 + 16N bytes): schema 1, current slot, field, retrace
// countdown, VI sequence (u64), two slots of seven words, the VI and the
// presented register blocks (14 words each), eight event words, N, then N
// message records (queue, message, jam, requeue if blocked).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kavrun/mesgqueue.hpp"
#include "kavrun/vi.hpp"

namespace jorvo::state {

inline constexpr std::uint32_t events_schema = 1;
inline constexpr std::size_t max_pending_messages = 0x10000;

// The OS layer's records of its VI state and of a pending external message.
using kavrun::state::ExternalMessageState;
using kavrun::state::VideoSlot;
using kavrun::state::VideoState;

struct EventsState {
    VideoState video;
    std::vector<ExternalMessageState> messages; // in delivery order
};

std::vector<std::uint8_t> encode_events(const VideoState& video, const std::vector<ExternalMessageState>& messages);

// Throws std::runtime_error on a damaged or foreign payload.
EventsState decode_events(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
