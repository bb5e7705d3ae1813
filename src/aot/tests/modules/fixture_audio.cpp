// The audio microcode of the fixture module: reports a normal end.
#include <cstdint>

#include "libtolvak/rsp.hpp"

RspExitReason jorvo_audio(std::uint8_t* rdram, std::uint32_t ucode_addr) {
    (void)rdram;
    return ucode_addr == 0x80001000u ? RspExitReason::Broke : RspExitReason::Unsupported;
}
