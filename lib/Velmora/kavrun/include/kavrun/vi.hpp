// The video interface: the game's VI calls and the 60 Hz VI thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kavrun/ultra.hpp"

namespace kavrun {

// Ticks of the VI clock, continuous across save-state pauses.
std::uint64_t get_vi_sequence();

// Points the pending VI state at the launcher's dummy mode and one of its two
// framebuffers (0x80725800 when second, else 0x80700000). Does nothing and
// returns false once a game has started.
bool set_dummy_vi(bool second);

namespace renderer {
// The 14 VI registers the renderer presents with, in hardware order.
const std::uint32_t* get_vi_regs();
} // namespace renderer

namespace state {
// Parks the VI thread between two ticks for the life of the object.
// std::runtime_error "VI owner is not running" when the VI thread is not
// ticking (or the session is over), std::logic_error "Nested VI state
// operation" while another pause holds it, std::runtime_error "VI owner
// stopped during state operation" when the VI thread ends while the
// constructor waits for it. A failed constructor leaves no request behind.
class VideoPause {
public:
    VideoPause();
    ~VideoPause();
    VideoPause(const VideoPause&) = delete;
    VideoPause& operator=(const VideoPause&) = delete;
};

// One of the VI's two slots as a save state keeps it.
struct VideoSlot {
    std::uint32_t mode = 0; // guest address of the slot's OSViMode, 0 for the built-in dummy mode
    std::uint32_t framebuffer = 0;
    std::uint32_t queue = 0; // retrace message queue
    std::uint32_t message = 0;
    std::uint32_t flags = 0; // 0x20 black, 0x40 repeat line
    std::uint32_t control = 0;
    std::uint32_t retrace_interval = 1; // the retrace count of osViSetEvent

    bool operator==(const VideoSlot&) const = default;
};

// The OS layer's VI state as it goes into a save state.
struct VideoState {
    std::uint64_t vi_sequence = 0;
    std::uint32_t current_slot = 0; // the slot shown; the other is the pending one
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

// Inside a renderer state operation only (std::logic_error "VI capture
// requires renderer checkpoint ownership" elsewhere); std::runtime_error "VI
// mode has no portable guest identity" for a mode outside RDRAM that is not
// the built-in one.
VideoState capture_video();
// Checks a state against the RDRAM image that will be live with it (8 MiB);
// std::runtime_error on the first fault.
void validate_video(const VideoState& state, std::span<const std::uint8_t> rdram);
// Installs a validated state; the VI continues numbering from its sequence
// when the pause ends. Inside a renderer state operation only: elsewhere the
// program ends.
void restore_video(const VideoState& state) noexcept;
} // namespace state

} // namespace kavrun

extern "C" {
void osViSetEvent(std::uint8_t* rdram, kavrun::PTR mq, kavrun::OSMesg msg, std::uint32_t retrace_count);
void osViSwapBuffer(std::uint8_t* rdram, std::uint32_t framebuffer);
void osViSetMode(std::uint8_t* rdram, kavrun::PTR mode);
void osViSetSpecialFeatures(std::uint32_t func);
void osViBlack(std::uint8_t active);
void osViRepeatLine(std::uint8_t active);
void osViSetXScale(float scale);
void osViSetYScale(float scale);
std::uint32_t osViGetNextFramebuffer();
std::uint32_t osViGetCurrentFramebuffer();
}
