/* The kernels' C text reaches functions through a register by the service
 * pointer its locals form defines: the benchmark points it at its lookup. */
#define TOLVAK_MOD_LIBRARY
#include "tolvak.h"

void n64tolvak_live_bench_text_lookup(tolvak_func_t (*lookup)(int32_t vram)) { get_function = lookup; }
