// A hand-written module whose init reports a record that differs from an
// acceptable one in the single place JORVO_TEST_CHANGE names (or not at all),
// and returns JORVO_TEST_RESULT. With JORVO_TEST_NO_INIT it exports nothing.
#include "local_aot_abi.h"

namespace {

tolvak_func_t functions[JORVO_AOT_MODULE_FUNCTION_COUNT];
SectionTableEntry sections[JORVO_AOT_SECTION_COUNT];
int overlays[JORVO_AOT_OVERLAY_COUNT];

int audio(uint8_t*, uint32_t) { return 1; }

} // namespace

#ifndef JORVO_TEST_NO_INIT
extern "C" __attribute__((visibility("default"))) int jorvo_local_module_init(const JorvoAotHost*,
                                                                              JorvoAotModule* out) {
    JorvoAotModule m{sections,
                     JORVO_AOT_SECTION_COUNT,
                     JORVO_AOT_SECTION_COUNT,
                     overlays,
                     JORVO_AOT_OVERLAY_COUNT,
                     functions,
                     JORVO_AOT_MODULE_FUNCTION_COUNT,
                     audio};
    JORVO_TEST_CHANGE;
    *out = m;
    return JORVO_TEST_RESULT;
}
#endif
