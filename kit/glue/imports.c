/* The module's imports. Every host function that translated code or a hook
 * statement calls is defined here under its own name and signature as a
 * wrapper that forwards to its entry of the host function table, which the
 * host handed to the module's init function. No host address is compiled
 * into the module and no symbol is resolved between host and module. */
#include "jorvo_tolvak.h"

#define JORVO_IMPORT_RETURN_void
#define JORVO_IMPORT_RETURN_int return
#define JORVO_IMPORT_RETURN_gpr return
#define JORVO_IMPORT_RETURN_uint32_t return
#define JORVO_IMPORT_RETURN_tolvak_func_t return

#define JORVO_IMPORT_WRAPPER(index, ret, name, params, args)                                                           \
    ret name params { JORVO_IMPORT_RETURN_##ret((ret(*) params)jorvo_aot_host->functions[index]) args; }
JORVO_HOST_FUNCTIONS(JORVO_IMPORT_WRAPPER)
