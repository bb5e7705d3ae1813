/*
 * Serves the Nintendo 64 cartridge bus to the guest: it holds the loaded ROM image and copies from
 * it, or from save memory, into guest RAM. The guest-facing functions take their arguments from
 * registers, the guest stack or a request record. EPi transfers go through do_dma, which picks ROM
 * or SRAM by physical address, while osPiStartDma_tolvak reads the ROM directly. Copies finish
 * within the call, and the completion message is posted afterwards.
 */
#include "libtolvak/pi.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "guest_call.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/mesgqueue.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/save.hpp"
#include "save_internal.hpp"

namespace tolvak {
namespace {

// Written only on the game-start thread before the game's code runs.
std::vector<std::uint8_t> rom;

constexpr std::uint32_t rom_physical_base = 0x10000000u;
// Addresses from here up to the ROM base count as SRAM in do_dma.
constexpr std::uint32_t sram_physical_base = 0x08000000u;

// PI handle records just past the 8 MiB of RDRAM (guest offsets).
constexpr std::uint32_t cart_handle = tolvak::pi_handles_address;
constexpr std::uint32_t drive_handle = tolvak::pi_handles_address + tolvak::pi_handle_size;
constexpr std::uint32_t handle_type_at = 0x04;
constexpr std::uint32_t handle_domain_at = 0x09;
// write_handle stores the base here, and the EPi functions read it back and OR it with the device
// address.
constexpr std::uint32_t handle_base_at = 0x0C;

// OSIoMesg fields (guest offsets).
constexpr std::uint32_t io_ret_queue_at = 0x04;
constexpr std::uint32_t io_dram_addr_at = 0x08;
constexpr std::uint32_t io_dev_addr_at = 0x0C;
constexpr std::uint32_t io_size_at = 0x10;

// The raw PI DMA functions, which no game is expected to call directly: a
// call means a libultra function of the game was not identified, and the
// process ends with this text.
[[noreturn]] void
raw_dma_called(const char* name,
               kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    const std::string text = std::string("Stub `") + name +
                             "` function called!\n"
                             "Most games do not call this function directly, which means the libultra function\n"
                             "that uses this function was not properly named.\n\n"
                             "If you triggered this message, please make sure you have properly identified\n"
                             "every libultra function on your vavureiled game. If you are sure every libultra\n"
                             "function has been identified and you still get this problem then open an issue on\n"
                             "the Velmora Github repository mentioning the game you are trying to\n"
                             "vavureile and steps to reproduce the issue.\n\n"
                             "The application will close now, bye and good luck!";
    kavrun::error_handling::fatal(text.c_str(), 1, where);
}

// Checks 2 to 5 of a ROM transfer; returns the ROM offset and the RAM offset.
std::pair<std::uint32_t, std::uint32_t> check_rom_transfer(gpr ram_address, std::uint32_t physical_addr,
                                                           std::size_t num_bytes) {
    // Keeps the unsigned subtraction below from wrapping round to a large offset.
    if (physical_addr < rom_physical_base) {
        throw std::out_of_range("PI read address precedes the cartridge ROM");
    }
    const std::uint32_t rom_offset = physical_addr - rom_physical_base;
    // An offset equal to the ROM size passes with a length of zero. Subtracting instead of adding
    // avoids overflow for large lengths.
    if (rom_offset > rom.size() || num_bytes > rom.size() - rom_offset) {
        throw std::out_of_range(detail::transfer_exceeds_allocation);
    }
    const auto low = static_cast<std::uint32_t>(ram_address);
    // Seen as a signed 32-bit value, an address with its top bit set is negative: 0x80001000 goes
    // on, 0x00001000 is refused.
    if (static_cast<std::int32_t>(low) >= 0) {
        throw std::invalid_argument("Device transfer requires a valid KSEG0 RDRAM address");
    }
    const std::uint32_t ram_offset = low - guest_base_address;
    if (ram_offset > guest_writable_size || num_bytes > guest_writable_size - ram_offset) {
        throw std::out_of_range(detail::transfer_exceeds_allocation);
    }
    return {rom_offset, ram_offset};
}

// Both DMA paths call this after their copy, so a thread woken by the message finds its data in
// place. A transfer that throws posts nothing.
void post_completion(std::int32_t mq) { kavrun::enqueue_external_message(mq, 0, false, true); }

void require_sram(kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    if (!sram_allowed()) {
        kavrun::error_handling::fatal("Attempted to use SRAM saving with other save type", 1, where);
    }
}

// r29 is the stack pointer. Under the MIPS O32 convention the first four arguments travel in r4 to
// r7 and the fifth lies at stack offset 0x10, which is why the callers start there.
std::uint32_t stack_word(std::uint8_t* rdram, const tolvak_context* ctx, std::uint32_t offset) {
    return read_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + offset);
}

// Fills in three fields and leaves the remaining bytes of the record alone. Returning the handle
// lets the init functions pass it straight on to the guest.
std::uint32_t write_handle(std::uint8_t* rdram, std::uint32_t handle, std::uint8_t type, std::uint32_t base) {
    write_u8(rdram, handle + handle_type_at, type);
    write_u8(rdram, handle + handle_domain_at, 0);
    write_u32(rdram, handle + handle_base_at, base);
    return handle;
}

} // namespace

// Takes over the storage and leaves the argument empty. Spans handed out earlier by get_rom must
// not be used after this call, since the old storage is released.
void set_rom_contents(std::vector<std::uint8_t>&& new_rom) {
    rom = std::move(new_rom);
    new_rom.clear();
    new_rom.shrink_to_fit();
}

// A view, not a copy: it holds until the next set_rom_contents.
std::span<const std::uint8_t> get_rom() { return rom; }

bool is_rom_loaded() { return !rom.empty(); }

// An empty result from the store counts as failure and leaves the currently loaded ROM in place.
bool load_stored_rom(const std::u8string& game_id) {
    std::vector<std::uint8_t> stored = read_stored_rom(game_id);
    if (stored.empty()) {
        return false;
    }
    set_rom_contents(std::move(stored));
    return true;
}

// Alignment is required of both addresses but not of the length, because the copy goes byte by
// byte. Range errors throw before the first byte is written.
void do_rom_read(std::uint8_t* rdram, gpr ram_address, std::uint32_t physical_addr, std::size_t num_bytes) {
    if (physical_addr % 2 != 0 || ram_address % 8 != 0) {
        throw std::invalid_argument("PI DMA requires even cartridge and eight-byte-aligned RDRAM addresses");
    }
    const auto [rom_offset, ram_offset] = check_rom_transfer(ram_address, physical_addr, num_bytes);
    for (std::size_t i = 0; i < num_bytes; i++) {
        // Guest RAM keeps 32-bit words in little-endian host order, so the low two address bits
        // are flipped: bytes 0, 1, 2, 3 land at 3, 2, 1, 0. ROM bytes 80 37 12 40 then read back
        // on the host as the word 0x80371240.
        rdram[(ram_offset + i) ^ 3] = rom[rom_offset + i];
    }
}

// Reads a single word with the same checks and byte order as do_rom_read, but needs just four-byte
// alignment and posts no message.
void do_rom_pio(std::uint8_t* rdram, gpr ram_address, std::uint32_t physical_addr) {
    if (physical_addr % 4 != 0 || ram_address % 4 != 0) {
        throw std::invalid_argument("PI word reads require four-byte-aligned cartridge and RDRAM addresses");
    }
    const auto [rom_offset, ram_offset] = check_rom_transfer(ram_address, physical_addr, 4);
    for (std::uint32_t k = 0; k < 4; k++) {
        rdram[(ram_offset + k) ^ 3] = rom[rom_offset + k];
    }
}

} // namespace tolvak

using namespace tolvak;

void do_dma(std::uint8_t* rdram, std::int32_t mq, gpr ram_address, std::uint32_t physical_addr, std::uint32_t size,
            std::uint32_t direction) {
    const std::uint32_t address = physical_address(physical_addr);
    const auto guest = static_cast<std::int32_t>(static_cast<std::uint32_t>(ram_address));
    // ROM has to be tested first, because ROM addresses also lie above the SRAM base.
    if (address >= rom_physical_base) {
        if (direction != 0) {
            throw std::runtime_error("ROM DMA write unimplemented");
        }
        do_rom_read(rdram, ram_address, address, size);
    } else if (address >= sram_physical_base) {
        // Stops the program for games whose save type rules out SRAM, before the save buffer is
        // touched.
        require_sram();
        if (direction == 0) {
            save_read(rdram, guest, address - sram_physical_base, size);
        } else {
            save_write(rdram, guest, address - sram_physical_base, size);
        }
    } else {
        // Nothing answers there; the waiting thread still gets its message,
        // as it would from the hardware once the bus cycle ends.
        std::fprintf(stderr,
                     direction == 0 ? "[WARN] PI DMA read from unknown region, phys address 0x%08X\n"
                                    : "[WARN] PI DMA write to unknown region, phys address 0x%08X\n",
                     address);
    }
    post_completion(mq);
}

extern "C" {

// There is no manager thread to start, since transfers run on the calling thread.
void osCreatePiManager_tolvak(std::uint8_t*, tolvak_context*) {}

void osPiStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    detail::run_guest_call("osPiStartDma_tolvak", [&] {
        const auto direction = static_cast<std::uint32_t>(ctx->r6);
        const auto device_address = static_cast<std::uint32_t>(ctx->r7);
        const std::uint32_t ram_address = stack_word(rdram, ctx, 0x10);
        const std::uint32_t size = stack_word(rdram, ctx, 0x14);
        const auto mq = static_cast<std::int32_t>(stack_word(rdram, ctx, 0x18));
        if (direction != 0) {
            throw std::runtime_error("ROM DMA write unimplemented");
        }
        // The OR accepts both address forms: offset 0x1000 becomes 0x10001000, and 0x10001000
        // stays as it is. This call therefore reaches ROM and not SRAM.
        do_rom_read(rdram, sign_extend(ram_address), physical_address(device_address) | rom_physical_base, size);
        post_completion(mq);
        ctx->r2 = 0;
    });
}

// r4 holds the handle, r5 the request record and r6 the direction; the remaining values, including
// the queue to notify, are read from the request.
void osEPiStartDma_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    detail::run_guest_call("osEPiStartDma_tolvak", [&] {
        const auto handle = static_cast<std::uint32_t>(ctx->r4);
        const auto request = static_cast<std::uint32_t>(ctx->r5);
        const auto direction = static_cast<std::uint32_t>(ctx->r6);
        const std::uint32_t base = read_u32(rdram, handle + handle_base_at);
        const std::uint32_t device_address = read_u32(rdram, request + io_dev_addr_at);
        const std::uint32_t ram_address = read_u32(rdram, request + io_dram_addr_at);
        const std::uint32_t size = read_u32(rdram, request + io_size_at);
        const auto mq = static_cast<std::int32_t>(read_u32(rdram, request + io_ret_queue_at));
        // OR works as addition here because the low bits of the base are clear: 0xB0000000 with
        // 0x1000 gives 0xB0001000.
        do_dma(rdram, mq, sign_extend(ram_address), base | device_address, size, direction);
        ctx->r2 = 0;
    });
}

void osEPiReadIo_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    detail::run_guest_call("osEPiReadIo_tolvak", [&] {
        const auto handle = static_cast<std::uint32_t>(ctx->r4);
        const std::uint32_t address = read_u32(rdram, handle + handle_base_at) | static_cast<std::uint32_t>(ctx->r5);
        // The cartridge base 0xB0000000 contains this bit and the drive base 0xA6000000 does not.
        // Without the bit no word is written to the guest, and the call still returns 0.
        if ((address & rom_physical_base) != 0) {
            do_rom_pio(rdram, ctx->r6, physical_address(address));
        }
        ctx->r2 = 0;
    });
}

// Reports an idle bus, which fits transfers that end before their call returns.
void osPiGetStatus_tolvak(std::uint8_t*, tolvak_context* ctx) { ctx->r2 = 0; }

void osCartRomInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    // SaveMediaPause::prepare accepts this base or zero for the cartridge handle, so the two
    // constants must change together.
    ctx->r2 = sign_extend(write_handle(rdram, cart_handle, 0, 0xB0000000u));
}

void osDriveRomInit_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    // Likewise matched by the drive check in SaveMediaPause::prepare.
    ctx->r2 = sign_extend(write_handle(rdram, drive_handle, 1, 0xA6000000u));
}

void __osPiGetAccess_tolvak(std::uint8_t*, tolvak_context*) {}

void __osPiRelAccess_tolvak(std::uint8_t*, tolvak_context*) {}

void osEPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_called("osEPiRawStartDma_tolvak"); }

void osPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_called("osPiRawStartDma_tolvak"); }

} // extern "C"
