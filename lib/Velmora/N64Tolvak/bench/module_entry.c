/* The benchmark module's entry: it keeps the host record it is handed, as
 * the game module's init function does, so that its import wrappers call
 * the host through that record's function table. */
#include "bench_module.h"
#include "funcs.h"
#include "tolvak_overlays.inl"

const JorvoAotHost* jorvo_aot_host = 0;
int32_t** jorvo_section_addresses = 0;

#define N64TOLVAK_BENCH_KERNEL_ENTRY(name, argument) {guest_##name##_setup, guest_##name##_run},
static const N64TolvakBenchKernel kernels[] = {N64TOLVAK_BENCH_KERNELS(N64TOLVAK_BENCH_KERNEL_ENTRY)};
#undef N64TOLVAK_BENCH_KERNEL_ENTRY

__attribute__((visibility("default"))) void n64tolvak_bench_module_attach(const JorvoAotHost* host,
                                                                          N64TolvakBenchModule* out) {
    jorvo_aot_host = host;
    jorvo_section_addresses = host->section_addresses_owner;
    out->sections = section_table;
    out->section_count = num_sections;
    out->overlays = overlay_sections_by_index;
    out->overlay_count = num_overlays;
    out->kernels = kernels;
}
