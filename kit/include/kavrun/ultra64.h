/* Guest operating-system types as generated code sees them: records in guest
 * memory, with 32-bit guest addresses in place of pointers. Words are stored
 * in host byte order, so fields narrower than a word sit at the address
 * XOR 3 (bytes) or XOR 2 (halfwords) when read through RDRAM. */
#ifndef KAVRUN_ULTRA64_H
#define KAVRUN_ULTRA64_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PTR_OS; /* guest address as the game passes it */
typedef int32_t OSPri;
typedef int32_t OSId;
typedef uint32_t OSMesg;
typedef uint64_t OSTime;

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1

/* Events the game can attach a message to. */
#define OS_EVENT_SP 4
#define OS_EVENT_SI 5
#define OS_EVENT_AI 6
#define OS_EVENT_DP 9

/* Task types of an OSTask. */
#define M_GFXTASK 1
#define M_AUDTASK 2

typedef struct OSMesgQueue {
    PTR_OS blocked_on_recv;
    PTR_OS blocked_on_send;
    int32_t validCount;
    int32_t first;
    int32_t msgCount;
    PTR_OS msg; /* ring of msgCount messages */
} OSMesgQueue;

/* A signal-processor task (64 bytes). */
typedef struct OSTask {
    uint32_t type;
    uint32_t flags;
    uint32_t ucode_boot;
    uint32_t ucode_boot_size;
    uint32_t ucode;
    uint32_t ucode_size;
    uint32_t ucode_data;
    uint32_t ucode_data_size;
    uint32_t dram_stack;
    uint32_t dram_stack_size;
    uint32_t output_buff;
    uint32_t output_buff_size;
    uint32_t data_ptr;
    uint32_t data_size;
    uint32_t yield_data_ptr;
    uint32_t yield_data_size;
} OSTask;

#ifdef __cplusplus
static_assert(sizeof(OSMesgQueue) == 24, "OSMesgQueue size");
static_assert(sizeof(OSTask) == 64, "OSTask size");
#else
_Static_assert(sizeof(OSMesgQueue) == 24, "OSMesgQueue size");
_Static_assert(sizeof(OSTask) == 64, "OSTask size");
#endif

#ifdef __cplusplus
}
#endif

#endif
