/*
 * Blanks the text of certain resources without writing to guest memory: the pointer in r2 is moved
 * forward to the string's own terminating zero. The hook hands r2 and the resource number to
 * visible_text and puts the answer back sign-extended; an address that fails a test comes back
 * unchanged.
 */
#include "jorvo/gameplay/frontend_text.hpp"

#include <algorithm>
#include <array>

#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::frontend {

namespace {

constexpr std::array<std::uint32_t, 10> emptied_resources{1, 233, 234, 235, 236, 237, 385, 432, 568, 682};
constexpr std::uint32_t longest_scan = 2048;

} // namespace

std::uint32_t visible_text(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t resource) {
    if (rdram == nullptr ||
        std::find(emptied_resources.begin(), emptied_resources.end(), resource) == emptied_resources.end()) {
        return address;
    }
    if (address < tolvak::guest_base_address || address >= tolvak::rdram_end) {
        return address;
    }
    // The range check above keeps this subtraction from wrapping. With 16 bytes left before the
    // end of RDRAM, at most 16 are read.
    const std::uint32_t limit = std::min<std::uint64_t>(longest_scan, tolvak::rdram_end - address);
    for (std::uint32_t i = 0; i < limit; ++i) {
        if (tolvak::read_u8(rdram, address + i) == 0) {
            return address + i;
        }
    }
    return address;
}

} // namespace jorvo::frontend

extern "C" void jorvo_filter_frontend_text(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t resource) {
    const auto text = static_cast<std::uint32_t>(ctx->r2);
    ctx->r2 = tolvak::sign_extend(jorvo::frontend::visible_text(rdram, text, resource));
}
