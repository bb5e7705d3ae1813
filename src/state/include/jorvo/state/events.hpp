#pragma once

// Section 5: the OS layer's VI state and its pending external messages.
// Payload (228 + 16N bytes): schema 1, current slot, field, retrace
// countdown, VI sequence (u64), two slots of seven words, the VI and the
// presented register blocks (14 words each), eight event words, N, then N
// message records (queue, message, jam, requeue if blocked).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jorvo::state {

inline constexpr std::uint32_t events_schema = 1;
inline constexpr std::size_t max_pending_messages = 0x10000;

struct VideoSlot {
    std::uint32_t mode = 0; // guest address of the slot's OSViMode, 0 for the built-in dummy mode
    std::uint32_t framebuffer = 0;
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    std::uint32_t flags = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_interval = 1;

    bool operator==(const VideoSlot&) const = default;
};

struct VideoState {
    std::uint64_t vi_sequence = 0;
    std::uint32_t current_slot = 0;
    std::uint32_t field = 0;
    std::uint32_t retrace_countdown = 1;
    std::array<VideoSlot, 2> slots{};
    std::array<std::uint32_t, 14> vi_registers{};        // status first, y scale last
    std::array<std::uint32_t, 14> presented_registers{}; // same order
    // SP queue, SP message, DP queue, DP message, AI queue, AI message,
    // SI queue, SI message.
    std::array<std::uint32_t, 8> event_messages{};

    bool operator==(const VideoState&) const = default;
};

struct ExternalMessageState {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    bool jam = false;
    bool requeue_if_blocked = false;

    bool operator==(const ExternalMessageState&) const = default;
};

struct EventsState {
    VideoState video;
    std::vector<ExternalMessageState> messages; // in delivery order
};

std::vector<std::uint8_t> encode_events(const VideoState& video, const std::vector<ExternalMessageState>& messages);

// Throws std::runtime_error on a damaged or foreign payload.
EventsState decode_events(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
