// The cartridge ROM image of the session and the parallel-interface (PI)
// transfers that copy it, or the SRAM save medium, into guest memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tolvak.h"

namespace tolvak {

// The image in big-endian (.z64) order; the argument is left empty.
void set_rom_contents(std::vector<std::uint8_t>&& new_rom);
std::span<const std::uint8_t> get_rom();
bool is_rom_loaded();

// Reads the game's stored ROM and makes it the image; false when there is no
// valid stored ROM.
bool load_stored_rom(const std::u8string& game_id);

// Copies count image bytes from the physical cartridge address to the guest
// RAM address (a 64-bit register value; its low 32 bits must lie in KSEG0).
// Throws std::invalid_argument or std::out_of_range on invalid requests.
void do_rom_read(std::uint8_t* rdram, gpr ram_address, std::uint32_t physical_addr, std::size_t num_bytes);
// The same for one 32-bit word.
void do_rom_pio(std::uint8_t* rdram, gpr ram_address, std::uint32_t physical_addr);

} // namespace tolvak

// One PI transfer routed by its physical address: ROM, SRAM or an unknown
// region; the completion message goes to mq.
void do_dma(std::uint8_t* rdram, std::int32_t mq, gpr ram_address, std::uint32_t physical_addr, std::uint32_t size,
            std::uint32_t direction);

// Entry points for translated code (arguments in a0-a3 and from sp+0x10,
// result in v0).
extern "C" {
void osCreatePiManager_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEPiRawStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osPiRawStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osPiStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEPiStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osEPiReadIo_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osPiGetStatus_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osCartRomInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void osDriveRomInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void __osPiGetAccess_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
void __osPiRelAccess_tolvak(std::uint8_t* rdram, tolvak_context* ctx);
}
