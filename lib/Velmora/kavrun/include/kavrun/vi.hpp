// Video interface calls of the game.
#pragma once

#include <cstdint>

#include "kavrun/ultra.hpp"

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
