/*
 * Adapts the guest's calling convention to the host OS layer: each entry pulls its arguments out
 * of the register context or the guest stack, calls the host function of much the same name, and
 * puts the result back in v0 or v0/v1. The entries keep no state of their own; what persists lives
 * in the context, guest memory or the OS layer. Calls with no counterpart on the host, such as
 * cache and interrupt control, are empty and leave v0 alone. The processor hooks at the end work
 * on the context directly and end in a fatal error for what they do not support.
 */
#include "libtolvak/entries/entries.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kavrun/audio.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/events.hpp"
#include "kavrun/input.hpp"
#include "kavrun/kavrun.hpp"
#include "kavrun/mesgqueue.hpp"
#include "kavrun/threads.hpp"
#include "kavrun/timer.hpp"
#include "kavrun/vi.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

using kavrun::PTR;

// Guest registers are 64 bits wide and hold 32-bit values sign-extended; the cast keeps the low
// word, so 0xFFFFFFFF80200000 becomes the guest address 0x80200000.
std::uint32_t a0(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r4); }
std::uint32_t a1(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r5); }
std::uint32_t a2(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r6); }
std::uint32_t a3(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r7); }
// Marks a register value as a guest address for the OS layer. Message words and event numbers are
// passed on without it.
PTR ptr(std::uint32_t v) { return static_cast<PTR>(v); }

// The 32-bit word at sp + offset on the guest stack.
std::uint32_t stack_word(const std::uint8_t* rdram, const tolvak_context* ctx, std::uint32_t offset) {
    // The calling convention reserves the first 16 bytes at sp for a0-a3, so the fifth argument
    // word is at offset 16, the sixth at 20, and so on.
    return tolvak::read_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + offset);
}

// MIPS keeps 32-bit results sign-extended in 64-bit registers, and translated code may compare the
// whole register: 0x80000001 must read as 0xFFFFFFFF80000001.
void set_v0(tolvak_context* ctx, std::uint32_t v) { ctx->r2 = tolvak::sign_extend(v); }
// Clears the upper half instead, so 0x80000001 stays 0x0000000080000001. Swapping this with set_v0
// changes what the guest sees once bit 31 is set.
void set_v0_unsigned(tolvak_context* ctx, std::uint32_t v) { ctx->r2 = v; }
// Returns a 64-bit value as a register pair, high word first. 0x0000000180000010 gives v0 = 1 and
// v1 = 0xFFFFFFFF80000010, because each half is extended from its own bit 31.
void set_v0_v1(tolvak_context* ctx, std::uint64_t v) {
    ctx->r2 = tolvak::sign_extend(static_cast<std::uint32_t>(v >> 32));
    ctx->r3 = tolvak::sign_extend(static_cast<std::uint32_t>(v));
}

} // namespace

extern "C" {

void __osDisableInt_tolvak(uint8_t*, tolvak_context*) {}
void __osInitialize_common_tolvak(uint8_t*, tolvak_context*) { osInitialize(); }
void __osMotorAccess_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(__osMotorAccess(rdram, ptr(a0(ctx)), static_cast<std::int32_t>(a1(ctx)))));
}
void __osRestoreInt_tolvak(uint8_t*, tolvak_context*) {}
void __osSetFpcCsr_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, 0); }

void osAiSetFrequency_tolvak(uint8_t*, tolvak_context* ctx) {
    const std::uint32_t hz = a0(ctx);
    // The answer is the rate asked for, not one read back from the audio layer.
    set_v0_unsigned(ctx, hz);
    kavrun::set_audio_frequency(hz);
}
void osAiSetNextBuffer_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    kavrun::queue_audio_buffer(rdram, ptr(a0(ctx)), a1(ctx));
    // Reports success in every case; nothing from the audio layer reaches the guest here.
    set_v0(ctx, 0);
}

void osContGetQuery_tolvak(uint8_t* rdram, tolvak_context* ctx) { osContGetQuery(rdram, ptr(a0(ctx))); }

void osContGetReadData_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // Records the OS layer does not fill read as not answering.
    kavrun::OSContPad pads[4];
    for (auto& pad : pads) {
        pad = kavrun::OSContPad{0, 0, 0, kavrun::CONT_NO_RESPONSE_ERROR, 0};
    }
    // The host fills its own pad structures, not guest memory, so the loop below has to lay out
    // each guest record itself.
    osContGetReadData(pads);
    const std::uint32_t base = a0(ctx);
    for (std::uint32_t channel = 0; channel < 4; channel++) {
        const kavrun::OSContPad& pad = pads[channel];
        // A channel in error is skipped whole: not even its error byte is written, and the guest
        // keeps the button and stick values from before.
        if (pad.errno_ != 0) {
            continue;
        }
        // Records are packed 6 bytes apart: with base 0x80300202, channel 2 starts at 0x8030020E.
        const std::uint32_t record = base + 6 * channel;
        // Byte by byte: the 6-byte records are only halfword aligned.
        tolvak::write_u8(rdram, record, static_cast<std::uint8_t>(pad.button >> 8));
        // The guest is big-endian, so the high button byte went first: 0x9001 is stored as 0x90,
        // 0x01.
        tolvak::write_u8(rdram, record + 1, static_cast<std::uint8_t>(pad.button));
        tolvak::write_u8(rdram, record + 2, static_cast<std::uint8_t>(pad.stick_x));
        tolvak::write_u8(rdram, record + 3, static_cast<std::uint8_t>(pad.stick_y));
        // Clears the error byte of an answering channel. The sixth byte is padding and is left as
        // it was.
        tolvak::write_u8(rdram, record + 4, 0);
    }
}

void osContInit_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // The OS layer returns the port mask through a host pointer, which cannot be a guest address,
    // so it lands in this local first.
    std::uint8_t bit_pattern = 0;
    set_v0(ctx, static_cast<std::uint32_t>(osContInit(rdram, ptr(a0(ctx)), &bit_pattern, ptr(a2(ctx)))));
    // Runs after osContInit has filled the local; a single-byte write works for any alignment of
    // a1.
    tolvak::write_u8(rdram, a1(ctx), bit_pattern);
}
void osContStartQuery_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osContStartQuery(rdram, ptr(a0(ctx)))));
}
void osContStartReadData_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osContStartReadData(rdram, ptr(a0(ctx)))));
}

void osCreateMesgQueue_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    osCreateMesgQueue(rdram, ptr(a0(ctx)), ptr(a1(ctx)), static_cast<std::int32_t>(a2(ctx)));
}

void osCreateThread_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // The argument in a3 goes through as a signed 32-bit number, while the stack pointer and
    // priority come from the guest stack.
    osCreateThread(rdram, ptr(a0(ctx)), static_cast<std::int32_t>(a1(ctx)), ptr(a2(ctx)),
                   static_cast<std::int32_t>(a3(ctx)), ptr(stack_word(rdram, ctx, 16)),
                   static_cast<std::int32_t>(stack_word(rdram, ctx, 20)));
}
void osCreateViManager_tolvak(uint8_t*, tolvak_context*) {}
void osDestroyThread_tolvak(uint8_t* rdram, tolvak_context* ctx) { osDestroyThread(rdram, ptr(a0(ctx))); }

void osGetCount_tolvak(uint8_t*, tolvak_context* ctx) { set_v0_unsigned(ctx, osGetCount()); }
// Reports the size of the emulated RDRAM, 0x800000 bytes, whatever the guest has used of it.
void osGetMemSize_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, tolvak::rdram_size); }
void osGetThreadPri_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osGetThreadPri(rdram, ptr(a0(ctx)))));
}
void osGetTime_tolvak(uint8_t*, tolvak_context* ctx) { set_v0_v1(ctx, osGetTime()); }
void osInvalDCache_tolvak(uint8_t*, tolvak_context*) {}
void osInvalICache_tolvak(uint8_t*, tolvak_context*) {}

void osJamMesg_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // The message in a1 is an opaque 32-bit word, which may or may not be an address, so it is
    // passed unconverted; a2 is the signed blocking flag. osSendMesg_tolvak takes its arguments
    // the same way.
    set_v0(ctx,
           static_cast<std::uint32_t>(osJamMesg(rdram, ptr(a0(ctx)), a1(ctx), static_cast<std::int32_t>(a2(ctx)))));
}
void osMotorInit_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(
                    osMotorInit(rdram, ptr(a0(ctx)), ptr(a1(ctx)), static_cast<std::int32_t>(a2(ctx)))));
}
void osRecvMesg_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // Here a1 is the guest address that receives the message, hence the pointer conversion that
    // the two sending entries do without.
    set_v0(ctx, static_cast<std::uint32_t>(
                    osRecvMesg(rdram, ptr(a0(ctx)), ptr(a1(ctx)), static_cast<std::int32_t>(a2(ctx)))));
}
void osSendMesg_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx,
           static_cast<std::uint32_t>(osSendMesg(rdram, ptr(a0(ctx)), a1(ctx), static_cast<std::int32_t>(a2(ctx)))));
}
void osSetEventMesg_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    osSetEventMesg(rdram, a0(ctx), ptr(a1(ctx)), a2(ctx));
}
void osSetIntMask_tolvak(uint8_t*, tolvak_context*) {}
void osSetThreadPri_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    osSetThreadPri(rdram, ptr(a0(ctx)), static_cast<std::int32_t>(a1(ctx)));
}

void osSetTimer_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    // A 64-bit argument starts at an even-numbered argument slot, so after the timer in a0 it
    // skips a1 and fills a2:a3. With a2 = 1 and a3 = 0 the countdown is 0x100000000.
    const std::uint64_t countdown = (static_cast<std::uint64_t>(a2(ctx)) << 32) | a3(ctx);
    // The second 64-bit argument no longer fits in registers and lies on the big-endian guest
    // stack, high word at the lower address.
    const std::uint64_t interval =
        (static_cast<std::uint64_t>(stack_word(rdram, ctx, 16)) << 32) | stack_word(rdram, ctx, 20);
    set_v0(ctx, static_cast<std::uint32_t>(osSetTimer(rdram, ptr(a0(ctx)), countdown, interval,
                                                      ptr(stack_word(rdram, ctx, 24)), stack_word(rdram, ctx, 28))));
}

void osStartThread_tolvak(uint8_t* rdram, tolvak_context* ctx) { osStartThread(rdram, ptr(a0(ctx))); }

// Only the low byte of a0 counts: 0x100 arrives as 0.
void osViBlack_tolvak(uint8_t*, tolvak_context* ctx) { osViBlack(static_cast<std::uint8_t>(a0(ctx))); }
void osViSetEvent_tolvak(uint8_t* rdram, tolvak_context* ctx) { osViSetEvent(rdram, ptr(a0(ctx)), a1(ctx), a2(ctx)); }
void osViSetMode_tolvak(uint8_t* rdram, tolvak_context* ctx) { osViSetMode(rdram, ptr(a0(ctx))); }
void osViSetSpecialFeatures_tolvak(uint8_t*, tolvak_context* ctx) { osViSetSpecialFeatures(a0(ctx)); }
// A leading float argument travels in f12 rather than a0.
void osViSetYScale_tolvak(uint8_t*, tolvak_context* ctx) { osViSetYScale(ctx->f12.fl); }
void osViSwapBuffer_tolvak(uint8_t* rdram, tolvak_context* ctx) { osViSwapBuffer(rdram, a0(ctx)); }
void osVirtualToPhysical_tolvak(uint8_t*, tolvak_context* ctx) { set_v0_unsigned(ctx, osVirtualToPhysical(a0(ctx))); }
void osWritebackDCacheAll_tolvak(uint8_t*, tolvak_context*) {}
void osWritebackDCache_tolvak(uint8_t*, tolvak_context*) {}
void osYieldThread_tolvak(uint8_t*, tolvak_context*) {}

void osAiGetLength_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, kavrun::get_remaining_audio_bytes()); }
void osAiGetStatus_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, 0); }
void tolvak_set_current_frame_poll_id(uint8_t*, tolvak_context*) {}
void tolvak_measure_latency(uint8_t*, tolvak_context*) { kavrun::measure_input_latency(); }
void osContReset_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osContReset(rdram, ptr(a0(ctx)), ptr(a1(ctx)))));
}
void osContSetCh_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osContSetCh(rdram, static_cast<std::uint8_t>(a0(ctx)))));
}
void osMotorStart_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osMotorStart(rdram, ptr(a0(ctx)))));
}
void osMotorStop_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osMotorStop(rdram, ptr(a0(ctx)))));
}
void osInitialize_tolvak(uint8_t*, tolvak_context*) { osInitialize(); }
void osStopThread_tolvak(uint8_t* rdram, tolvak_context* ctx) { osStopThread(rdram, ptr(a0(ctx))); }
void osGetThreadId_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osGetThreadId(rdram, ptr(a0(ctx)))));
}
void osSetCount_tolvak(uint8_t*, tolvak_context* ctx) { osSetCount(a0(ctx)); }
void osSetTime_tolvak(uint8_t*, tolvak_context* ctx) {
    // As the first argument, the 64-bit time starts at a0, with the high word there and the low
    // word in a1; no register is skipped as in osSetTimer_tolvak.
    osSetTime((static_cast<std::uint64_t>(a0(ctx)) << 32) | a1(ctx));
}
void osStopTimer_tolvak(uint8_t* rdram, tolvak_context* ctx) {
    set_v0(ctx, static_cast<std::uint32_t>(osStopTimer(rdram, ptr(a0(ctx)))));
}
void osViSetXScale_tolvak(uint8_t*, tolvak_context* ctx) { osViSetXScale(ctx->f12.fl); }
void osViRepeatLine_tolvak(uint8_t*, tolvak_context* ctx) { osViRepeatLine(static_cast<std::uint8_t>(a0(ctx))); }
// Sign-extended, so a framebuffer address such as 0x80100000 has the same form as any other
// address in a guest register.
void osViGetCurrentFramebuffer_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, osViGetCurrentFramebuffer()); }
void osViGetNextFramebuffer_tolvak(uint8_t*, tolvak_context* ctx) { set_v0(ctx, osViGetNextFramebuffer()); }

gpr cop0_status_read(tolvak_context* ctx) { return tolvak::sign_extend(ctx->status_reg); }

void cop0_status_write(tolvak_context* ctx, gpr value) {
    const std::uint32_t new_value = static_cast<std::uint32_t>(value);
    // The XOR leaves a 1 for each bit that differs from the stored status. Writing the same value
    // again gives 0 and passes both checks below.
    std::uint32_t changed = new_value ^ ctx->status_reg;
    constexpr std::uint32_t fr_bit = 0x04000000u;
    if (changed & fr_bit) {
        const bool fr = (new_value & fr_bit) != 0;
        ctx->mips3_float_mode = fr ? 1 : 0;
        // Odd single-precision registers are reached through f_odd. With FR set, f1 is a register
        // of its own and its low word is used; with FR clear, f1 is the upper half of f0. The
        // pointer must change together with mips3_float_mode.
        ctx->f_odd = fr ? &ctx->f1.u32l : &ctx->f0.u32h;
        // FR has been dealt with, so whatever stays set is unsupported. Going from 0 to 0x04000001
        // leaves 0x00000001, which is fatal.
        changed &= ~fr_bit;
    }
    if (changed != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Unhandled status register bits changed: 0x%08X", changed);
        kavrun::error_handling::fatal(text);
    }
    ctx->status_reg = new_value;
}

void do_break(uint32_t vram) {
    char text[64];
    // The text is of fixed length, 45 characters with the eight hex digits, so it fits the buffer.
    std::snprintf(text, sizeof text, "Encountered break at original vram 0x%08X", vram);
    kavrun::error_handling::fatal(text);
}

void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    const char* const format = "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X";
    // The function name can be of any length, so a first pass with a null buffer measures the
    // text. snprintf returns the length without the terminator.
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, func, vram, jtbl)), '\0');
    // The size includes one more byte for the terminator, which std::string keeps room for past
    // size().
    std::snprintf(text.data(), text.size() + 1, format, func, vram, jtbl);
    kavrun::error_handling::fatal(text.c_str());
}

} // extern "C"
