/*
 * Serves the guest's FlashRAM calls by turning page numbers into byte ranges of the save storage.
 * Writing takes two steps: osFlashWriteBuffer_tolvak copies one page from guest memory into a
 * shared buffer, and osFlashWriteArray_tolvak stores that buffer at a page. Filling the buffer and
 * reading an array also post a message to the queue the guest supplied. Each entry point first
 * requires a save type that allows FlashRAM, and page numbers out of range are refused through r2.
 */
#include <array>
#include <cstring>

#include "guest_call.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/mesgqueue.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/save.hpp"
#include "save_internal.hpp"

namespace tolvak::detail {

// One static buffer serves all callers and is zero-filled until the first
// osFlashWriteBuffer_tolvak. Its size must stay equal to page_size, since a whole page is copied
// in and out. Storing it does not clear it, so a second osFlashWriteArray_tolvak writes the same
// bytes to another page.
std::array<std::uint8_t, 128>& flash_write_buffer() {
    static std::array<std::uint8_t, 128> write_buffer{};
    return write_buffer;
}

} // namespace tolvak::detail

namespace {

constexpr std::uint32_t page_size = 128;
constexpr std::uint32_t page_count = 1024;
// 128 * 1024 = 131072 bytes, the range that a full erase covers.
constexpr std::uint32_t flash_size = page_size * page_count;
constexpr std::uint32_t flash_handle = tolvak::pi_handles_address + 2 * tolvak::pi_handle_size;

void require_flash(const char*,
                   kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    if (!tolvak::flashram_allowed()) {
        kavrun::error_handling::fatal("Attempted to use FlashRAM saving with other save type", 1, where);
    }
}

void post_completion(std::uint32_t mq) {
    kavrun::enqueue_external_message(static_cast<std::int32_t>(mq), 0, false, true);
}

void erase_all(tolvak_context* ctx) {
    // Erased flash reads as all one bits, hence the 0xFF fill in place of zeros.
    save_clear(0, flash_size, static_cast<char>(0xFF));
    ctx->r2 = 0;
}

void erase_sector(tolvak_context* ctx) {
    const auto page = static_cast<std::uint32_t>(ctx->r4);
    // The unsigned cast turns negative numbers into huge ones, so one comparison is enough. Page
    // 1023 starts at byte 130944 and is the last one accepted; 1024 is refused.
    if (page >= page_count) {
        ctx->r2 = tolvak::detail::refused;
        return;
    }
    save_clear(std::uint64_t{page} * page_size, page_size, static_cast<char>(0xFF));
    ctx->r2 = 0;
}

} // namespace

extern "C" {

void osFlashInit_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashInit_tolvak");
    // Guest addresses are 32-bit values held in 64-bit registers, so the upper half has to repeat
    // the sign bit: 0x80000000 becomes 0xFFFFFFFF80000000.
    ctx->r2 = tolvak::sign_extend(flash_handle);
}

void osFlashReadStatus_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_flash("osFlashReadStatus_tolvak");
    // The status is a constant 0 written to the guest byte at r4; no status is tracked between
    // calls.
    tolvak::write_u8(rdram, static_cast<std::uint32_t>(ctx->r4), 0);
}

void osFlashReadId_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_flash("osFlashReadId_tolvak");
    tolvak::write_u32(rdram, static_cast<std::uint32_t>(ctx->r4), 0x11118001u);
    tolvak::write_u32(rdram, static_cast<std::uint32_t>(ctx->r5), 0x00C2001Eu);
}

void osFlashClearStatus_tolvak(std::uint8_t*, tolvak_context*) { require_flash("osFlashClearStatus_tolvak"); }

void osFlashAllErase_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashAllErase_tolvak");
    tolvak::detail::run_guest_call("osFlashAllErase_tolvak", [&] { erase_all(ctx); });
}

void osFlashAllEraseThrough_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashAllEraseThrough_tolvak");
    // Does the same work as osFlashAllErase_tolvak, as both go through erase_all.
    tolvak::detail::run_guest_call("osFlashAllEraseThrough_tolvak", [&] { erase_all(ctx); });
}

void osFlashSectorErase_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashSectorErase_tolvak");
    tolvak::detail::run_guest_call("osFlashSectorErase_tolvak", [&] { erase_sector(ctx); });
}

void osFlashSectorEraseThrough_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashSectorEraseThrough_tolvak");
    tolvak::detail::run_guest_call("osFlashSectorEraseThrough_tolvak", [&] { erase_sector(ctx); });
}

void osFlashCheckEraseEnd_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashCheckEraseEnd_tolvak");
    // Reports 0 without consulting any state, because no erase progress is kept here.
    ctx->r2 = 0;
}

void osFlashWriteBuffer_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_flash("osFlashWriteBuffer_tolvak");
    tolvak::detail::run_guest_call("osFlashWriteBuffer_tolvak", [&] {
        // The full page is checked up front because the loop below indexes rdram directly.
        const std::uint32_t source =
            tolvak::detail::checked_guest_offset(static_cast<std::int32_t>(ctx->r6), page_size);
        std::array<std::uint8_t, 128>& buffer = tolvak::detail::flash_write_buffer();
        for (std::uint32_t k = 0; k < page_size; k++) {
            // Bytes within each 4-byte word of rdram are stored in reverse order, so the lowest
            // two address bits are flipped: offsets 0, 1, 2, 3 read 3, 2, 1, 0, and 0x101 reads
            // 0x102. The buffer ends up in guest order.
            buffer[k] = rdram[(source + k) ^ 3];
        }
        // Posted after the copy, so a thread woken by the message finds the buffer filled.
        post_completion(static_cast<std::uint32_t>(ctx->r7));
        ctx->r2 = 0;
    });
}

void osFlashWriteArray_tolvak(std::uint8_t*, tolvak_context* ctx) {
    require_flash("osFlashWriteArray_tolvak");
    tolvak::detail::run_guest_call("osFlashWriteArray_tolvak", [&] {
        const auto page = static_cast<std::uint32_t>(ctx->r4);
        if (page >= page_count) {
            ctx->r2 = tolvak::detail::refused;
            return;
        }
        // Stores whatever the last osFlashWriteBuffer_tolvak left, so that call must come first.
        save_write_ptr(tolvak::detail::flash_write_buffer().data(), std::uint64_t{page} * page_size, page_size);
        ctx->r2 = 0;
    });
}

void osFlashReadArray_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    require_flash("osFlashReadArray_tolvak");
    tolvak::detail::run_guest_call("osFlashReadArray_tolvak", [&] {
        const auto first_page = static_cast<std::uint32_t>(ctx->r6);
        const auto destination = static_cast<std::int32_t>(ctx->r7);
        const auto sp = static_cast<std::uint32_t>(ctx->r29);
        // The first four arguments travel in r4 to r7. The fifth and sixth lie on the guest stack,
        // above the 16 bytes the calling convention reserves for those registers.
        const std::uint32_t count = tolvak::read_u32(rdram, sp + 16);
        const std::uint32_t mq = tolvak::read_u32(rdram, sp + 20);
        // Subtracting avoids the wraparound that first_page + count could have, and the first test
        // keeps the subtraction from going below zero. From page 1020, a count of 4 passes and 5
        // is refused. First page 1024 passes only with a count of 0.
        if (first_page > page_count || count > page_count - first_page) {
            ctx->r2 = tolvak::detail::refused;
            return;
        }
        save_read(rdram, destination, std::uint64_t{first_page} * page_size, std::uint64_t{count} * page_size);
        // The message follows the read, and a refused request returns earlier without posting one.
        post_completion(mq);
        ctx->r2 = 0;
    });
}

void osFlashChange_tolvak(std::uint8_t*, tolvak_context*) { require_flash("osFlashChange_tolvak"); }

} // extern "C"
