// Turns RSP microcode into one C++ function over the kit's RSP headers.
#ifndef RSPTOLVAK_TRANSLATOR_HPP
#define RSPTOLVAK_TRANSLATOR_HPP

#include <cstdint>
#include <span>
#include <string>

namespace RSPTolvak {

// The source of `RspExitReason function_name(uint8_t* rdram, uint32_t
// ucode_addr)`, which runs the text from its first word until a break (or
// until it leaves what was translated). It uses the data memory and table
// pointers that libtolvak/rsp_vu.hpp declares; the module defines them.
// `text_address` is where the first word runs; only its low 12 bits (the
// instruction memory offset) count.
std::string translate(std::span<const std::uint32_t> words, std::uint32_t text_address,
                      const std::string& function_name);

} // namespace RSPTolvak

#endif
