/* The operating-system records and services the demo cartridge uses, with
 * the libultra names and layouts. The services are empty routines in the
 * cartridge; the generator replaces every call by the host's service. */
#ifndef DEMO_ULTRA_H
#define DEMO_ULTRA_H

/* The 32-bit types build on int, not long, so their width holds where long is 64 bits; the record
   layouts below depend on these sizes. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef s32 OSPri;
typedef s32 OSId;
typedef u64 OSTime;
typedef void* OSMesg;
typedef u32 OSEvent;

#define NULL ((void*)0)

/* The thread record; the host keeps its state in the first 44 bytes and the
 * rest is libultra's register save area. */
typedef struct OSThread {
    /* 0x1B0 / 4 gives 108 words, 432 bytes. An array of u32 alone would align to 4, hence the
       attribute; 432 is a multiple of 8, so it adds no padding. */
    u32 words[0x1B0 / 4];
} __attribute__((aligned(8))) OSThread;

/* A ring over caller-owned storage: with msgCount 4, first 3 and validCount 2, the messages lie in
   slots 3 and 0, and the next one sent goes to slot 1. */
typedef struct OSMesgQueue {
    void* mtqueue;
    void* fullqueue;
    s32 validCount;
    s32 first;
    s32 msgCount;
    OSMesg* msg;
} OSMesgQueue;

typedef struct OSTimer {
    struct OSTimer* next;
    struct OSTimer* prev;
    OSTime interval;
    OSTime value;
    OSMesgQueue* mq;
    OSMesg msg;
} OSTimer;

typedef struct OSIoMesgHdr {
    u16 type;
    u8 pri;
    u8 status;
    OSMesgQueue* retQueue;
} OSIoMesgHdr;

typedef struct OSIoMesg {
    OSIoMesgHdr hdr;
    void* dramAddr;
    u32 devAddr;
    u32 size;
    void* piHandle;
} OSIoMesg;

typedef struct OSTask {
    u32 type;
    u32 flags;
    u64* ucode_boot;
    u32 ucode_boot_size;
    u64* ucode;
    u32 ucode_size;
    u64* ucode_data;
    u32 ucode_data_size;
    u64* dram_stack;
    u32 dram_stack_size;
    u64* output_buff;
    /* Unlike the other size fields this one is a pointer, not a byte count. */
    u64* output_buff_size;
    u64* data_ptr;
    u32 data_size;
    u64* yield_data_ptr;
    u32 yield_data_size;
} OSTask;

typedef struct OSContStatus {
    u16 type;
    u8 status;
    u8 errno_;
} OSContStatus;

/* The fields take 5 bytes, but the u16 rounds the record up to 6, which is the stride of a pad
   array. */
typedef struct OSContPad {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 errno_;
} OSContPad;

/* The controller-pak file-system record (104 bytes) and a note's state. */
typedef struct OSPfs {
    s32 status;
    OSMesgQueue* queue;
    s32 channel;
    u8 id[32];
    u8 label[32];
    s32 version;
    s32 dir_size;
    s32 inode_table;
    s32 minode_table;
    s32 dir_table;
    s32 inode_start_page;
    /* These two bytes end at offset 102; the alignment of the s32 fields pads the record to its
       104. */
    u8 banks;
    u8 activebank;
} OSPfs;

typedef struct OSPfsState {
    u32 file_size;
    u32 game_code;
    u16 company_code;
    char ext_name[4];
    char game_name[16];
} OSPfsState;

#define PFS_READ 0
#define PFS_WRITE 1

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
#define OS_MESG_PRI_NORMAL 0
#define OS_READ 0
#define OS_EVENT_SI 5
#define OS_EVENT_SP 4
#define OS_EVENT_DP 9
#define M_GFXTASK 1
#define M_AUDTASK 2

void osCreateThread(OSThread* t, OSId id, void (*entry)(void*), void* arg, void* sp, OSPri pri);
void osStartThread(OSThread* t);
void osSetThreadPri(OSThread* t, OSPri pri);
OSPri osGetThreadPri(OSThread* t);
void osYieldThread(void);
/* count is the number of OSMesg slots in msg, not bytes, and that array must live as long as the
   queue does. */
void osCreateMesgQueue(OSMesgQueue* mq, OSMesg* msg, s32 count);
s32 osSendMesg(OSMesgQueue* mq, OSMesg msg, s32 flag);
/* Puts the message at the front of the queue, so it is received before those already waiting;
   osSendMesg appends at the back. */
s32 osJamMesg(OSMesgQueue* mq, OSMesg msg, s32 flag);
s32 osRecvMesg(OSMesgQueue* mq, OSMesg* msg, s32 flag);
void osSetEventMesg(OSEvent e, OSMesgQueue* mq, OSMesg msg);
s32 osSetTimer(OSTimer* t, OSTime countdown, OSTime interval, OSMesgQueue* mq, OSMesg msg);
OSTime osGetTime(void);
u32 osGetCount(void);
void osCreatePiManager(OSPri pri, OSMesgQueue* mq, OSMesg* msg, s32 count);
/* The transfer runs on after the call returns: mb and the buffer must stay untouched until the
   completion message arrives on mq. */
s32 osPiStartDma(OSIoMesg* mb, s32 pri, s32 direction, u32 devAddr, void* vAddr, u32 nbytes, OSMesgQueue* mq);
void osCreateViManager(OSPri pri);
void osViSetEvent(OSMesgQueue* mq, OSMesg msg, u32 retrace_count);
void osViBlack(u8 active);
void osViSwapBuffer(void* frame_buffer);
void osWritebackDCache(void* addr, s32 nbytes);
void osWritebackDCacheAll(void);
/* Discards cached lines without writing them back, so unsaved stores that share a line with the
   range are lost. */
void osInvalDCache(void* addr, s32 nbytes);
/* Must come before osSpTaskStartGo, which starts the task loaded here. */
void osSpTaskLoad(OSTask* task);
void osSpTaskStartGo(OSTask* task);
u32 osGetMemSize(void);
s32 osAiSetFrequency(u32 frequency);
s32 osAiSetNextBuffer(void* buffer, u32 size);
s32 osEepromProbe(OSMesgQueue* mq);
/* address counts 8-byte blocks, so address 2 is byte 16; each call writes one block from buffer. */
s32 osEepromWrite(OSMesgQueue* mq, u8 address, u8* buffer);
s32 osPfsInitPak(OSMesgQueue* mq, OSPfs* pfs, int channel);
s32 osPfsInit(OSMesgQueue* mq, OSPfs* pfs, int channel);
s32 osPfsRepairId(OSPfs* pfs);
s32 osPfsFindFile(OSPfs* pfs, u16 company_code, u32 game_code, u8* game_name, u8* ext_name, s32* file_no);
s32 osPfsAllocateFile(OSPfs* pfs, u16 company_code, u32 game_code, u8* game_name, u8* ext_name, int nbytes,
                      s32* file_no);
s32 osPfsDeleteFile(OSPfs* pfs, u16 company_code, u32 game_code, u8* game_name, u8* ext_name);
s32 osPfsReadWriteFile(OSPfs* pfs, s32 file_no, u8 flag, int offset, int nbytes, u8* data_buffer);
s32 osPfsFileState(OSPfs* pfs, s32 file_no, OSPfsState* state);
s32 osPfsNumFiles(OSPfs* pfs, s32* max_files, s32* files_used);
s32 osPfsFreeBlocks(OSPfs* pfs, s32* bytes_not_used);
void kmcWritebackDCache(void* addr, s32 nbytes);
s32 osContInit(OSMesgQueue* mq, u8* bit_pattern, OSContStatus* status);
/* Only starts the read: wait for the message on mq before osContGetReadData copies the pads out. */
s32 osContStartReadData(OSMesgQueue* mq);
void osContGetReadData(OSContPad* pads);

#endif
