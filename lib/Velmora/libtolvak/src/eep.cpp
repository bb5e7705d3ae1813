/*
 * Serves the guest's EEPROM calls by turning block numbers into byte offsets in the save storage.
 * Arguments arrive in the context's registers (r5 block, r6 guest buffer, r7 length) and the
 * result goes back in r2. Apart from the probe, each call first requires a save type that allows
 * EEPROM and then does its work inside run_guest_call.
 */
#include "guest_call.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/save.hpp"
#include "save_internal.hpp"

namespace {

constexpr std::uint64_t block_size = 8;

// A default argument is evaluated at the call, so the reported location is that of the entry point
// and not of this helper.
void require_eeprom(
    kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    if (!tolvak::eeprom_allowed()) {
        kavrun::error_handling::fatal("Attempted to use EEPROM saving with other save type", 1, where);
    }
}

// Only the low 8 bits of r5 count: block 3 starts at byte 24, 0x103 does too, and the highest
// start is 255 * 8 = 2040.
std::uint64_t block_offset(const tolvak_context* ctx) { return static_cast<std::uint8_t>(ctx->r5) * block_size; }

std::int32_t guest_buffer(const tolvak_context* ctx) { return static_cast<std::int32_t>(ctx->r6); }

// A length that is not a whole number of blocks is refused.
bool valid_length(std::int32_t length) { return length >= 0 && length % static_cast<std::int32_t>(block_size) == 0; }

} // namespace

extern "C" {

// Has no save type check, so a game can ask under any type and gets 0 when there is no EEPROM. The
// allow_all type answers like the larger chip.
void osEepromProbe_tolvak(std::uint8_t*, tolvak_context* ctx) {
    switch (tolvak::get_save_type()) {
    case tolvak::SaveType::eeprom_16k:
    case tolvak::SaveType::allow_all: ctx->r2 = 2; break;
    case tolvak::SaveType::eeprom_4k: ctx->r2 = 1; break;
    default: ctx->r2 = 0; break;
    }
}

void osEepromRead_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_eeprom();
    tolvak::detail::run_guest_call("osEepromRead_tolvak", [&] {
        save_read(rdram, guest_buffer(ctx), block_offset(ctx), block_size);
        // Set after the transfer, so success is not stored if save_read throws.
        ctx->r2 = 0;
    });
}

void osEepromWrite_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_eeprom();
    tolvak::detail::run_guest_call("osEepromWrite_tolvak", [&] {
        save_write(rdram, guest_buffer(ctx), block_offset(ctx), block_size);
        ctx->r2 = 0;
    });
}

void osEepromLongRead_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_eeprom();
    tolvak::detail::run_guest_call("osEepromLongRead_tolvak", [&] {
        const auto length = static_cast<std::int32_t>(ctx->r7);
        // Refuses before any data moves: 12 and -8 fail, 16 passes, and so does 0. The check also
        // makes the later cast to an unsigned length harmless to the value.
        if (!valid_length(length)) {
            ctx->r2 = tolvak::detail::refused;
            return;
        }
        save_read(rdram, guest_buffer(ctx), block_offset(ctx), static_cast<std::uint64_t>(length));
        ctx->r2 = 0;
    });
}

void osEepromLongWrite_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_eeprom();
    tolvak::detail::run_guest_call("osEepromLongWrite_tolvak", [&] {
        const auto length = static_cast<std::int32_t>(ctx->r7);
        if (!valid_length(length)) {
            ctx->r2 = tolvak::detail::refused;
            return;
        }
        save_write(rdram, guest_buffer(ctx), block_offset(ctx), static_cast<std::uint64_t>(length));
        ctx->r2 = 0;
    });
}

} // extern "C"
