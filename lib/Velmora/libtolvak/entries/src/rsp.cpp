/*
 * Owns the RSP data memory and lookup tables that translated microcode reaches through the global
 * pointers, and runs one task at a time against them. The callbacks must be set before run_task
 * can find microcode, and constants_init must run before microcode reads the tables, as run_task
 * does not fill them. Data memory is a single shared buffer, so tasks must not overlap.
 */
#include "libtolvak/entries/rsp_task.hpp"

#include <cstdio>
#include <cstring>

#include "kavrun/events.hpp"
#include "libtolvak/entries/entries.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace {

alignas(16) std::uint8_t dmem_storage[tolvak::rsp::vu::kDmemSize];
std::uint16_t reciprocal_table[512];
std::uint16_t inverse_root_table[512];

tolvak::rsp::callbacks_t rsp_callbacks{};

constexpr std::uint32_t task_offset = 0xFC0;
constexpr std::uint32_t data_size = 0xF80;

} // namespace

std::uint8_t* dmem = dmem_storage;
std::uint16_t* rspReciprocals = reciprocal_table;
std::uint16_t* rspInverseSquareRoots = inverse_root_table;

namespace tolvak::rsp {

void set_callbacks(const callbacks_t& callbacks) { rsp_callbacks = callbacks; }

void constants_init() {
    // Entry 0 would come out as 0x20000 and be cut to 0 by the 16-bit cast, so it is set by hand.
    reciprocal_table[0] = 0xFFFF;
    for (std::uint64_t k = 1; k < 512; k++) {
        // The quotient has bit 16 set for every k here, and the cast drops it: k = 1 gives
        // 0x1FF00, stored as 0xFF00.
        reciprocal_table[k] = static_cast<std::uint16_t>(((std::uint64_t{1} << 34) / (k + 512) + 1) >> 8);
    }
    for (std::uint64_t k = 0; k < 512; k++) {
        const std::uint64_t a = (k & 1) ? (k + 512) >> 1 : k + 512;
        std::uint64_t b = 0x20000;
        // Searches for the largest b with a * b * b below 2^44. For k = 0, a is 512 and b ends at
        // 185363; halved and cut to 16 bits, that is 0x6A09.
        while (a * (b + 1) * (b + 1) <= 0xFFFFFFFFFFFull) {
            b++;
        }
        inverse_root_table[k] = static_cast<std::uint16_t>(b >> 1);
    }
}

bool run_task(std::uint8_t* rdram, const OSTask* task) {
    RspUcodeFunc* ucode = rsp_callbacks.get_rsp_microcode != nullptr ? rsp_callbacks.get_rsp_microcode(task) : nullptr;
    if (ucode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }
    std::memcpy(dmem_storage + task_offset, task, sizeof(OSTask));
    const std::uint32_t source = (task->ucode_data & tolvak::rsp::vu::kDramDmaMask) | tolvak::guest_base_address;
    for (std::uint32_t i = 0; i < data_size; i++) {
        // Each 32-bit word is kept in little-endian host order, so guest byte 0 goes to index 3
        // and byte 1 to index 2.
        dmem_storage[i ^ 3] = tolvak::read_u8(rdram, source + i);
    }
    const RspExitReason reason = ucode(rdram, task->ucode);
    if (reason != RspExitReason::Broke) {
        std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type,
                     static_cast<int>(reason));
        return false;
    }
    return true;
}

} // namespace tolvak::rsp

extern "C" {
void __osSpSetPc_tolvak(std::uint8_t*, tolvak_context*) {}
void osSpTaskLoad_tolvak(std::uint8_t*, tolvak_context*) {}
void osSpTaskStartGo_tolvak(std::uint8_t* rdram, tolvak_context* ctx) {
    kavrun::submit_rsp_task(rdram, static_cast<kavrun::PTR>(ctx->r4));
}
void osSpTaskYield_tolvak(std::uint8_t*, tolvak_context*) {}
void osSpTaskYielded_tolvak(std::uint8_t*, tolvak_context* ctx) { ctx->r2 = 0; }
}
