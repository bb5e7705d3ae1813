// The game hook at the entry of the game's rumble set-up for a controller
// channel: the set-up runs once per channel whose player can feel rumble,
// although the game's controller pak is the host's virtual memory pak.
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakinput/input_state.hpp"

namespace {

// One halfword per channel: the set-up ran for it.
constexpr std::uint32_t feedback_flags = 0x80109DC8;
constexpr std::uint32_t rumble_setup = 0x80010690;
constexpr std::uint32_t channel_count = 4;

} // namespace

extern "C" void jorvo_prepare_controller_feedback(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t channel = static_cast<std::uint32_t>(ctx->r4) & 0xFFFF;
    if (rdram == nullptr || channel >= channel_count) {
        return;
    }
    const std::uint32_t flag = feedback_flags + 2 * channel;
    if (!tolvakinput::has_rumble(static_cast<int>(channel))) {
        tolvak::write_u16(rdram, flag, 0);
        return;
    }
    if (tolvak::read_u16(rdram, flag) != 0) {
        return;
    }
    // The routine may change the registers it gets: it gets a copy whose
    // odd float registers are its own, in the caller's float mode.
    tolvak_context copy = *ctx;
    copy.f_odd = ctx->f_odd == &ctx->f1.u32l ? &copy.f1.u32l : &copy.f0.u32h;
    tolvak::write_u16(rdram, flag, 1);
    get_function(static_cast<std::int32_t>(rumble_setup))(rdram, &copy);
}
