/* The binary interface between the host program and a game module: a
 * POD-only boundary. No standard-library object, no transfer of ownership and
 * no exception crosses it, but host callbacks may unwind guest threads
 * through module frames. Every size and offset below is shared with
 * separately compiled code and is part of the format.
 *
 * The module exports one function, `jorvo_local_module_init`, of type
 * `JorvoAotInitialize`. The host passes its record; the module checks it,
 * keeps it, and fills the module record. */
#ifndef LOCAL_AOT_ABI_H
#define LOCAL_AOT_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "tolvak.h"
#include "libtolvak/sections.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JORVO_AOT_INTERFACE_VERSION 1u
#define JORVO_AOT_HOST_FUNCTION_COUNT 220u
#define JORVO_AOT_MODULE_FUNCTION_COUNT 1928u
#define JORVO_AOT_SECTION_COUNT 18u
#define JORVO_AOT_OVERLAY_COUNT 1u
/* The identity text: 64 lower-case hexadecimal digits. */
#define JORVO_AOT_IDENTITY_LENGTH 64u

/* Entries of the host function table are stored under one function pointer
 * type; each user casts its entry to the entry's real signature. */
typedef void (*JorvoAotHostFunction)(void);

/* The module's audio entry: runs the translated audio microcode and returns
 * its exit reason. */
typedef int (*JorvoAotAudioFunction)(uint8_t* rdram, uint32_t ucode_addr);

/* Filled by the host (72 bytes). */
typedef struct JorvoAotHost {
    uint32_t version;                      /* JORVO_AOT_INTERFACE_VERSION */
    uint32_t context_size;                 /* sizeof(tolvak_context) */
    uint32_t context_status_offset;        /* offsetof(tolvak_context, status_reg) */
    uint32_t section_entry_size;           /* sizeof(SectionTableEntry) */
    const char* identity;                  /* NUL-terminated identity text */
    const JorvoAotHostFunction* functions; /* the host function table */
    size_t function_count;                 /* JORVO_AOT_HOST_FUNCTION_COUNT */
    uint8_t* rsp_dmem;                     /* RSP data memory, 4,096 bytes */
    uint16_t* rsp_reciprocals;             /* 512 entries */
    uint16_t* rsp_inverse_roots;           /* 512 entries */
    int32_t** section_addresses_owner;     /* the host's section address table variable */
} JorvoAotHost;

/* Filled by the module (64 bytes). */
typedef struct JorvoAotModule {
    SectionTableEntry* sections;
    size_t section_count;
    size_t total_sections; /* size of the section address table */
    int* overlays;         /* overlay number to section position */
    size_t overlay_count;
    const tolvak_func_t* functions; /* the module function table */
    size_t function_count;
    JorvoAotAudioFunction audio;
} JorvoAotModule;

/* The module's init function: non-zero means the module accepted the host. */
typedef int JorvoAotInitialize(const JorvoAotHost* host, JorvoAotModule* out);

#define JORVO_AOT_INIT_SYMBOL "jorvo_local_module_init"

#ifdef __cplusplus
#define LOCAL_AOT_ABI_ASSERT(condition, text) static_assert(condition, text)
#else
#define LOCAL_AOT_ABI_ASSERT(condition, text) _Static_assert(condition, text)
#endif
LOCAL_AOT_ABI_ASSERT(sizeof(JorvoAotHost) == 72, "JorvoAotHost size");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, identity) == 16, "JorvoAotHost identity");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, functions) == 24, "JorvoAotHost functions");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, function_count) == 32, "JorvoAotHost function_count");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, rsp_dmem) == 40, "JorvoAotHost rsp_dmem");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, rsp_reciprocals) == 48, "JorvoAotHost rsp_reciprocals");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, rsp_inverse_roots) == 56, "JorvoAotHost rsp_inverse_roots");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotHost, section_addresses_owner) == 64, "JorvoAotHost section_addresses_owner");
LOCAL_AOT_ABI_ASSERT(sizeof(JorvoAotModule) == 64, "JorvoAotModule size");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, section_count) == 8, "JorvoAotModule section_count");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, total_sections) == 16, "JorvoAotModule total_sections");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, overlays) == 24, "JorvoAotModule overlays");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, overlay_count) == 32, "JorvoAotModule overlay_count");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, functions) == 40, "JorvoAotModule functions");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, function_count) == 48, "JorvoAotModule function_count");
LOCAL_AOT_ABI_ASSERT(offsetof(JorvoAotModule, audio) == 56, "JorvoAotModule audio");
#undef LOCAL_AOT_ABI_ASSERT

#ifdef __cplusplus
}
#endif

#endif
