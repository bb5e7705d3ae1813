// The frontend text filter: a fixed set of the game's texts reach both of
// their consumers (HUD messages and interface nodes) empty. The text
// service's common return runs it as the host function
// jorvo_filter_frontend_text.
#pragma once

#include <cstdint>

namespace jorvo::frontend {

// The text of `resource` at `address` as it is shown: for a filtered
// resource the address of the text's terminating zero byte (found within
// 2,048 bytes and RDRAM), otherwise, or when there is none, the address.
std::uint32_t visible_text(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t resource);

} // namespace jorvo::frontend
