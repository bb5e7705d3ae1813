/* What the benchmark's module hands the benchmark: the kernels in one order
 * (name, and the argument of one run), and the module's section tables. */
#ifndef N64TOLVAK_BENCH_MODULE_H
#define N64TOLVAK_BENCH_MODULE_H

#include "jorvo_tolvak.h"
#include "libtolvak/sections.h"

#define N64TOLVAK_BENCH_KERNELS(X)                                                                                     \
    X(copy_compare, 3)                                                                                                 \
    X(checksum, 8192)                                                                                                  \
    X(sort, 2048)                                                                                                      \
    X(lz, 8192)                                                                                                        \
    X(interpreter, 20000)                                                                                              \
    X(fft_float, 1) X(fft_double, 1) X(wide, 20000) X(lz4, 16384) X(deflate, 8192) X(mixed_float, 1) X(mixed_double, 1)

typedef struct {
    tolvak_func_t setup;
    tolvak_func_t run;
} N64TolvakBenchKernel;

typedef struct {
    SectionTableEntry* sections;
    size_t section_count;
    int* overlays;
    size_t overlay_count;
    const N64TolvakBenchKernel* kernels; /* in the order of N64TOLVAK_BENCH_KERNELS */
} N64TolvakBenchModule;

#ifdef __cplusplus
extern "C" {
#endif
/* Keeps the host record, as the game module's init function does, and
 * describes the module. */
void n64tolvak_bench_module_attach(const JorvoAotHost* host, N64TolvakBenchModule* out);
#ifdef __cplusplus
}
#endif

#endif
