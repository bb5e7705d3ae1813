// Host entries that translated code calls for the OS services, with the MIPS
// calling convention: arguments in a0-a3 and on the guest stack from sp+16,
// results in v0 (and v1), 32-bit results sign-extended unless noted.
#pragma once

#include <cstdint>

#include "tolvak.h"

extern "C" {
// Does nothing and leaves v0 as it was. __osRestoreInt_tolvak ignores its argument, so whatever
// stale value a caller saves from here has no effect there.
void __osDisableInt_tolvak(uint8_t* rdram, tolvak_context* ctx);
void __osInitialize_common_tolvak(uint8_t* rdram, tolvak_context* ctx);
void __osMotorAccess_tolvak(uint8_t* rdram, tolvak_context* ctx);
void __osRestoreInt_tolvak(uint8_t* rdram, tolvak_context* ctx);
// Answers 0 in v0 whatever a0 holds; the new control value is not read.
void __osSetFpcCsr_tolvak(uint8_t* rdram, tolvak_context* ctx);
// Hands a0 on as the sample rate and returns the same number zero-extended: 0x80007D00 comes back
// as 0x0000000080007D00.
void osAiSetFrequency_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osAiSetNextBuffer_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osContGetQuery_tolvak(uint8_t* rdram, tolvak_context* ctx);
// Fills up to four 6-byte records at a0 and leaves the record of a channel that reports an error
// as it was. v0 is not written.
void osContGetReadData_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osContInit_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osContStartQuery_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osContStartReadData_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osCreateMesgQueue_tolvak(uint8_t* rdram, tolvak_context* ctx);
// Takes six arguments: a0 to a3 carry the thread, its id, the entry point and the entry point's
// argument; the guest stack carries the initial stack pointer at sp+16 and the priority at sp+20.
void osCreateThread_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osCreateViManager_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osDestroyThread_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osGetCount_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osGetMemSize_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osGetThreadPri_tolvak(uint8_t* rdram, tolvak_context* ctx);
// The high word goes to v0 and the low word to v1, each sign-extended on its own, so a caller
// joins the low 32 bits of both.
void osGetTime_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osInvalDCache_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osInvalICache_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osJamMesg_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osMotorInit_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osRecvMesg_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSendMesg_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSetEventMesg_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSetIntMask_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSetThreadPri_tolvak(uint8_t* rdram, tolvak_context* ctx);
// The 64-bit countdown sits in a2 (high) and a3 (low) and a1 is skipped. The interval is at sp+16
// and sp+20, the queue at sp+24 and the message at sp+28.
void osSetTimer_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osStartThread_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViBlack_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSetEvent_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSetMode_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSetSpecialFeatures_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSetYScale_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSwapBuffer_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osVirtualToPhysical_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osWritebackDCacheAll_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osWritebackDCache_tolvak(uint8_t* rdram, tolvak_context* ctx);
// Returns at once without calling the OS layer, so it gives no other guest thread a turn.
void osYieldThread_tolvak(uint8_t* rdram, tolvak_context* ctx);

// RSP tasks: only osSpTaskStartGo does anything (it hands the task to the
// OS layer); a task never yields.
void __osSpSetPc_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSpTaskLoad_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSpTaskStartGo_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSpTaskYield_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSpTaskYielded_tolvak(uint8_t* rdram, tolvak_context* ctx);

// Library calls this game does not import; no host-table slot binds them.
void osAiGetLength_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osAiGetStatus_tolvak(uint8_t* rdram, tolvak_context* ctx);
void tolvak_set_current_frame_poll_id(uint8_t* rdram, tolvak_context* ctx);
void tolvak_measure_latency(uint8_t* rdram, tolvak_context* ctx);
void osContReset_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osContSetCh_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osMotorStart_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osMotorStop_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osInitialize_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osStopThread_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osGetThreadId_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSetCount_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osSetTime_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osStopTimer_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViSetXScale_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViRepeatLine_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViGetCurrentFramebuffer_tolvak(uint8_t* rdram, tolvak_context* ctx);
void osViGetNextFramebuffer_tolvak(uint8_t* rdram, tolvak_context* ctx);

// Processor hooks of generated code.
gpr cop0_status_read(tolvak_context* ctx);
// Accepts a change of the FR bit (0x04000000), which also re-routes the odd float registers. A
// change of any other bit is a fatal error.
void cop0_status_write(tolvak_context* ctx, gpr value);
void do_break(uint32_t vram);
// Reached when a translated switch has no case for its index; the three arguments serve the fatal
// message alone.
void switch_error(const char* func, uint32_t vram, uint32_t jtbl);
}
