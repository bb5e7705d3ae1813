// The video interface: the game's VI calls and the 60 Hz VI thread.
#pragma once

#include <cstdint>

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
// operation" while another pause holds it.
class VideoPause {
public:
    VideoPause();
    ~VideoPause();
    VideoPause(const VideoPause&) = delete;
    VideoPause& operator=(const VideoPause&) = delete;
};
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
