// Loading the game module and the host record it is initialised against.
#include "jorvo/aot/local_aot.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "libtolvak/overlays.hpp"
#include "libtolvak/rsp_vu.hpp"

namespace jorvo::local_aot {

const char kAbiIdentity[] = JORVO_AOT_ABI_IDENTITY;
// The array's size includes the terminating null, hence the extra one. A change to the text
// without the matching length stops the build.
static_assert(sizeof(kAbiIdentity) == JORVO_AOT_IDENTITY_LENGTH + 1, "identity length");

JorvoAotModule loaded{};

namespace {

// What a module must report to be accepted, in the order checked.
bool acceptable(const JorvoAotModule& module) {
    return module.functions != nullptr && module.function_count == JORVO_AOT_MODULE_FUNCTION_COUNT &&
           module.sections != nullptr && module.audio != nullptr && module.section_count == JORVO_AOT_SECTION_COUNT &&
           module.total_sections == JORVO_AOT_SECTION_COUNT && module.overlays != nullptr &&
           module.overlay_count == JORVO_AOT_OVERLAY_COUNT;
}

// Built on the first call and kept until the process ends, so the address passed to a module's
// initialiser stays valid after load returns.
const JorvoAotHost& host_record() {
    static const JorvoAotHost host = host_api();
    return host;
}

} // namespace

JorvoAotHost host_api() {
    JorvoAotHost host{};
    host.version = JORVO_AOT_INTERFACE_VERSION;
    // The size and the offset below come from the host's own build of the structure, and so
    // describe the layout the host really uses.
    host.context_size = sizeof(tolvak_context);
    host.context_status_offset = offsetof(tolvak_context, status_reg);
    host.section_entry_size = sizeof(SectionTableEntry);
    host.identity = kAbiIdentity;
    host.functions = callbacks;
    host.function_count = JORVO_AOT_HOST_FUNCTION_COUNT;
    host.rsp_dmem = dmem;
    host.rsp_reciprocals = rspReciprocals;
    host.rsp_inverse_roots = rspInverseSquareRoots;
    // Passes the address of the variable itself, so a value assigned to it later is visible
    // through the record.
    host.section_addresses_owner = &section_addresses;
    return host;
}

bool load(const std::filesystem::path& path, bool keep) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (!error && std::filesystem::is_symlink(status)) {
        throw std::runtime_error("Local compilation cache contains a symbolic link");
    }
    // A missing file is let through to dlopen, which fails and returns false with a message. Any
    // other status error is thrown.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error(error.message(), path, error);
    }

    // RTLD_NOW resolves every function up front, so an unresolved one fails here and not in the
    // middle of a game. RTLD_LOCAL keeps the module's symbols from being used by libraries loaded
    // later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        std::fprintf(stderr, "Local module: %s\n", text != nullptr ? text : "unknown error");
        return false;
    }
    auto* init = reinterpret_cast<JorvoAotInitialize*>(dlsym(library, JORVO_AOT_INIT_SYMBOL));
    const JorvoAotHost& host = host_record();
    JorvoAotModule module{};
    // The order matters: the initialiser is called only if found, and the record is examined only
    // after it reports success.
    const bool accepted = init != nullptr && init(&host, &module) != 0 && acceptable(module);
    if (!accepted || !keep) {
        dlclose(library);
        return accepted;
    }
    // The library handle is not stored, so nothing can unmap the module and the copied pointers
    // remain valid.
    loaded = module;
    return true;
}

JorvoAotModule* module() {
    if (loaded.functions == nullptr) {
        throw std::logic_error("Local game module has not been prepared");
    }
    return &loaded;
}

} // namespace jorvo::local_aot
