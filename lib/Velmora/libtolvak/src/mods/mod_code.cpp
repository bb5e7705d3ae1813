// Mod code handles, native libraries of manifests, and the patching of the
// host functions that mods replace.
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/live_generator.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "kavrun/threads.hpp"
#include "libtolvak/entries/entries.hpp"
#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/safe_path.hpp"
#include "hex.hpp"

namespace tolvak::mods {

namespace {

// The game's host function a mod calls, by its section and offset.
CodeModLoadError find_reference_function(std::uint16_t section, std::uint32_t offset, tolvak_func_t& out,
                                         std::string& error_param) {
    // A null result is how the overlay table reports that no function starts at this place, and it
    // is the one failure here. Both kinds of code handle use this lookup, so they report a missing
    // function in the same way.
    out = overlays::get_func_by_section_index_function_offset(section, offset);
    if (out == nullptr) {
        // Both numbers are hexadecimal, though only the offset carries a prefix: section 18 with
        // offset 416 reads "section: 12 func offset: 0x1a0".
        error_param = "section: " + hex(section) + " func offset: 0x" + hex(offset);
        return CodeModLoadError::InvalidReferenceSymbol;
    }
    return CodeModLoadError::Good;
}

} // namespace

// Collects the host entry points that mod code calls back into. base_event_index is not filled in
// here, yet both handle constructors read it, so the caller supplies it for the mod at hand.
ModCodeHandleInputs runtime_code_inputs() {
    ModCodeHandleInputs inputs;
    inputs.tolvak_trigger_event = &::tolvak_trigger_event;
    inputs.get_function = &::get_function;
    inputs.cop0_status_write = &::cop0_status_write;
    inputs.cop0_status_read = &::cop0_status_read;
    inputs.switch_error = &::switch_error;
    inputs.do_break = &::do_break;
    inputs.reference_section_addresses = ::section_addresses;
    return inputs;
}

// The live form.

LiveVavureilerCodeHandle::LiveVavureilerCodeHandle(const N64Tolvak::Context& context, const ModCodeHandleInputs& inputs,
                                                   std::unordered_map<std::size_t, std::size_t>&& entry_func_hooks,
                                                   std::unordered_map<std::size_t, std::size_t>&& return_func_hooks,
                                                   std::vector<std::size_t>&& original_section_indices,
                                                   bool regenerated)
        : base_event_index(inputs.base_event_index) {
    // Newly loaded mod code gets its own section address table, all zero until
    // set_local_section_address fills it. Regenerated code has no such table, so that setter must
    // not be called on its handle.
    if (!regenerated) {
        local_section_addresses = std::make_unique<std::int32_t[]>(context.sections.size());
    }
    N64Tolvak::LiveGeneratorInputs generator_inputs;
    generator_inputs.base_event_index = inputs.base_event_index;
    generator_inputs.cop0_status_write = inputs.cop0_status_write;
    generator_inputs.cop0_status_read = inputs.cop0_status_read;
    generator_inputs.switch_error = inputs.switch_error;
    generator_inputs.do_break = inputs.do_break;
    generator_inputs.get_function = inputs.get_function;
    generator_inputs.pause_self = &::pause_self;
    generator_inputs.trigger_event = inputs.tolvak_trigger_event;
    generator_inputs.reference_section_addresses = inputs.reference_section_addresses;
    // Regenerated code takes its local addresses from the reference table, since its sections are
    // the game's own. In the other case the generator gets a raw pointer to the array that this
    // handle owns.
    generator_inputs.local_section_addresses =
        regenerated ? inputs.reference_section_addresses : local_section_addresses.get();
    generator_inputs.run_hook = &run_hook;
    // The parameters have names and so count as lvalues; without the moves the maps and the index
    // list would be copied.
    generator_inputs.entry_func_hooks = std::move(entry_func_hooks);
    generator_inputs.return_func_hooks = std::move(return_func_hooks);
    generator_inputs.runtime_section_indices = std::move(original_section_indices);

    N64Tolvak::LiveGenerator generator{context.functions.size(), generator_inputs};
    // One list for each section, shared by all the calls below so that entries gathered for one
    // function are there for the next.
    std::vector<std::vector<std::uint32_t>> static_funcs(context.sections.size());
    bool all_good = true;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        std::ostringstream diagnostics;
        // Functions are generated in index order, which is what lets get_function_handle use the
        // same index later. The first failure ends the loop, because a mod with a missing function
        // cannot be used.
        if (!N64Tolvak::vavureile_function_live(generator, context, i, diagnostics, static_funcs, true)) {
            all_good = false;
            break;
        }
    }
    // finish() runs after a failure too, so output is set in either case. The handle counts as
    // good only if every function was generated and the generator accepts the whole result.
    output = std::make_unique<N64Tolvak::LiveGeneratorOutput>(generator.finish());
    is_good = all_good && output->good;
}

// Defaulted in this file because the generator header included here makes LiveGeneratorOutput a
// complete type, which its deletion needs.
LiveVavureilerCodeHandle::~LiveVavureilerCodeHandle() = default;

// Sends the jumps of one import to its function. The variant must hold a tolvak_func_t; with
// another alternative std::get throws std::bad_variant_access.
void LiveVavureilerCodeHandle::set_imported_function(std::size_t import_index, GenericFunction func) {
    output->populate_import_symbol_jumps(import_index, std::get<tolvak_func_t>(func));
}

// Resolves the jumps into the game's own functions one by one. The first one not found ends the
// work with its place in error_param; jumps before it stay set, so the code may run only after
// Good.
CodeModLoadError LiveVavureilerCodeHandle::populate_reference_symbols(const N64Tolvak::Context&,
                                                                      std::string& error_param) {
    for (std::size_t i = 0; i < output->num_reference_symbol_jumps(); ++i) {
        const N64Tolvak::ReferenceJumpDetails details = output->get_reference_symbol_jump_details(i);
        tolvak_func_t func = nullptr;
        const CodeModLoadError error =
            find_reference_function(details.section, details.section_offset, func, error_param);
        if (error != CodeModLoadError::Good) {
            return error;
        }
        output->set_reference_symbol_jump(i, func);
    }
    return CodeModLoadError::Good;
}

void LiveVavureilerCodeHandle::set_local_section_address(std::size_t section_index, std::int32_t address) {
    local_section_addresses[section_index] = address;
}

GenericFunction LiveVavureilerCodeHandle::get_function_handle(std::size_t function_index) {
    return output->functions[function_index];
}

// The native form.

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Tolvak::Context& context,
                                                   const ModCodeHandleInputs& inputs) {
    is_good = true;
    library = std::make_unique<DynamicLibrary>(path);
    if (!library->good()) {
        is_good = false;
        return;
    }
    functions.resize(context.functions.size());
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        // A function without a name is looked up by its index, so an unnamed function at index 7
        // must be exported as "mod_func_7".
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions[i] = reinterpret_cast<tolvak_func_t>(library->get_symbol(symbol.c_str()));
        if (functions[i] == nullptr) {
            is_good = false;
            return;
        }
    }
    // Points a member at a variable inside the library. Failures add up in is_good, which never
    // turns true again, so one check after the whole list is enough.
    const auto bind = [&](auto*& slot, const char* name) {
        slot = static_cast<std::remove_reference_t<decltype(slot)>>(library->get_symbol(name));
        is_good = is_good && slot != nullptr;
    };
    bind(imported_funcs, "imported_funcs");
    bind(reference_symbol_funcs, "reference_symbol_funcs");
    bind(base_event_index, "base_event_index");
    bind(tolvak_trigger_event, "tolvak_trigger_event");
    bind(get_function, "get_function");
    bind(cop0_status_write, "cop0_status_write");
    bind(cop0_status_read, "cop0_status_read");
    bind(switch_error, "switch_error");
    bind(do_break, "do_break");
    bind(reference_section_addresses, "reference_section_addresses");
    bind(section_addresses, "section_addresses");
    // The writes that follow go through the bound pointers and would dereference null if one
    // symbol were missing.
    if (!is_good) {
        return;
    }
    *base_event_index = inputs.base_event_index;
    *tolvak_trigger_event = inputs.tolvak_trigger_event;
    *get_function = inputs.get_function;
    *cop0_status_write = inputs.cop0_status_write;
    *cop0_status_read = inputs.cop0_status_read;
    *switch_error = inputs.switch_error;
    *do_break = inputs.do_break;
    *reference_section_addresses = inputs.reference_section_addresses;
}

DynamicLibraryCodeHandle::~DynamicLibraryCodeHandle() = default;

// The null test comes first because set_bad drops the library.
bool DynamicLibraryCodeHandle::good() { return library != nullptr && library->good() && is_good; }

// Needs a library, so it must not be called after set_bad.
std::uint32_t DynamicLibraryCodeHandle::get_api_version() { return library->api_version; }

void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, GenericFunction func) {
    imported_funcs[import_index] = std::get<tolvak_func_t>(func);
}

// Fills the library's table of game functions by counting: the first matching relocation gets slot
// 0, the next slot 1. With an import call, game call A, a data relocation and game call B in that
// order, A lands in slot 0 and B in slot 1. The library must number its slots in the same section
// and relocation order, or calls reach the wrong functions.
CodeModLoadError DynamicLibraryCodeHandle::populate_reference_symbols(const N64Tolvak::Context& context,
                                                                      std::string& error_param) {
    std::size_t count = 0;
    for (const N64Tolvak::Section& section : context.sections) {
        for (const N64Tolvak::Reloc& reloc : section.relocs) {
            // Only direct calls to game functions have a slot here. Imports go through
            // set_imported_function, and counting a skipped relocation would shift every later
            // slot.
            if (reloc.type != N64Tolvak::R_MIPS_26 || !reloc.is_reference ||
                reloc.target_section == N64Tolvak::import_section || reloc.target_section == N64Tolvak::event_section) {
                continue;
            }
            tolvak_func_t func = nullptr;
            const CodeModLoadError error =
                find_reference_function(reloc.target_section, reloc.target_section_offset, func, error_param);
            if (error != CodeModLoadError::Good) {
                return error;
            }
            reference_symbol_funcs[count++] = func;
        }
    }
    return CodeModLoadError::Good;
}

std::uint32_t DynamicLibraryCodeHandle::get_base_event_index() { return *base_event_index; }

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::int32_t address) {
    section_addresses[section_index] = address;
}

GenericFunction DynamicLibraryCodeHandle::get_function_handle(std::size_t function_index) {
    return functions[function_index];
}

// Destroys the library, so the function pointers and bound variables taken from it must not be
// used afterwards. From then on good() returns false.
void DynamicLibraryCodeHandle::set_bad() {
    library.reset();
    is_good = false;
}

// Version 1 is the only one accepted. A missing version has its own error and leaves error_param
// alone; version 2 would give "2" with UnsupportedApiVersion.
CodeModLoadError validate_api_version(std::uint32_t version, std::string& error_param) {
    if (version == 1) {
        return CodeModLoadError::Good;
    }
    if (version == no_api_version) {
        return CodeModLoadError::NoSpecifiedApiVersion;
    }
    error_param = std::to_string(version);
    return CodeModLoadError::UnsupportedApiVersion;
}

// Native libraries of a manifest: beside the mod, by plain file name. A
// link there that leads out of the mods folder is refused as a library that
// cannot be loaded.
CodeModLoadError ModHandle::load_native_library(const NativeLibraryManifest& lib_manifest, std::string& error_param) {
    const std::string file_name = lib_manifest.name + ".so";
    const std::optional<std::filesystem::path> path = safe_file_in(manifest.mod_root_path.parent_path(), file_name);
    if (!path) {
        error_param = file_name;
        return CodeModLoadError::FailedToLoadLibrary;
    }
    // The library joins the mod's list before it is checked, so one that fails stays owned by the
    // mod until the handle goes. The list holds pointers, so libraries already loaded do not move
    // when it grows.
    DynamicLibrary& library = *native_libraries.emplace_back(std::make_unique<DynamicLibrary>(*path));
    if (!library.good()) {
        error_param = file_name;
        return CodeModLoadError::FailedToLoadLibrary;
    }
    // Tested before the comparison with 1, which would otherwise report a missing version as an
    // unsupported one.
    if (library.api_version == no_api_version) {
        error_param = file_name;
        return CodeModLoadError::NoSpecifiedApiVersion;
    }
    if (library.api_version != 1) {
        // The version follows the file name, as in "physics.so:2" for a library named physics.
        error_param = file_name + ":" + std::to_string(library.api_version);
        return CodeModLoadError::UnsupportedApiVersion;
    }
    // Every library's exports stay: a name that another library of the mod
    // (or this one) already gave is a duplicate.
    for (const std::string& export_name : lib_manifest.exports) {
        // Looked up before the symbol, so a duplicate is reported even if the library lacks the
        // export. Exports added before a failure remain in the map.
        if (native_library_exports.contains(export_name)) {
            error_param = export_name;
            return CodeModLoadError::DuplicateExport;
        }
        void* func = library.get_symbol(export_name.c_str());
        if (func == nullptr) {
            error_param = lib_manifest.name + ":" + export_name;
            return CodeModLoadError::FailedToFindNativeExport;
        }
        // The pointer leads into the loaded library and is valid as long as native_libraries keeps
        // it open.
        native_library_exports.emplace(export_name, reinterpret_cast<tolvak_func_t>(func));
    }
    return CodeModLoadError::Good;
}

// Patching host code.

namespace {

// Bytes of host code for which pages are prepared. No copy may be longer, because write_host_code
// works out its pages from this span and not from the count it is given; patch_func writes 12.
constexpr std::size_t patch_span = 16;

// The protection of the mapping that holds the page, from the kernel's list
// of the process's mappings.
bool protection_of(std::uintptr_t page, int& protection) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        // Room for the four permission characters and the terminating zero. The fourth character,
        // private or shared, plays no part in the result.
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3) {
            continue;
        }
        // The end address is the first one past the mapping. Mappings cover whole pages, so
        // testing the start of the page is enough.
        if (page >= start && page < end) {
            protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                         (perms[2] == 'x' ? PROT_EXEC : 0);
            return true;
        }
    }
    return false;
}

// Copies bytes over host code: every page the patch span touches is made
// writable first, and each gets its own protection back afterwards. Nothing
// is written when a page cannot be made writable.
bool write_host_code(void* target, const std::uint8_t* bytes, std::size_t count) {
    const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Page sizes are powers of two, so the mask rounds the address down to the start of its page.
    const auto first = reinterpret_cast<std::uintptr_t>(target) & ~(page_size - 1);
    // The last byte of the span decides. With 4096-byte pages, a target at offset 0xff8 ends at
    // 0x1007 and so needs two pages; one at 0xff0 ends at 0xfff and needs one.
    const auto last = (reinterpret_cast<std::uintptr_t>(target) + patch_span - 1) & ~(page_size - 1);
    struct Saved {
        std::uintptr_t page;
        int protection;
    };
    std::vector<Saved> saved;
    for (std::uintptr_t page = first; page <= last; page += page_size) {
        int protection = 0;
        // All protections are read before the first one is changed, so a failure here has nothing
        // to undo.
        if (!protection_of(page, protection)) {
            return false;
        }
        saved.push_back({page, protection});
    }
    const auto restore = [&](std::size_t up_to) {
        bool ok = true;
        for (std::size_t i = 0; i < up_to; ++i) {
            // mprotect stands before "&& ok" so that it is called for each page even after one has
            // failed.
            ok = ::mprotect(reinterpret_cast<void*>(saved[i].page), page_size, saved[i].protection) == 0 && ok;
        }
        return ok;
    };
    for (std::size_t i = 0; i < saved.size(); ++i) {
        // The old bits stay in the new protection. Execution in particular must remain allowed,
        // since other functions on the same page may be running meanwhile.
        if (::mprotect(reinterpret_cast<void*>(saved[i].page), page_size,
                       saved[i].protection | PROT_READ | PROT_WRITE) != 0) {
            // Only the pages before this one were changed, so only those are put back.
            restore(i);
            return false;
        }
    }
    std::memcpy(target, bytes, count);
    // False at this point means a page did not get its protection back; the new bytes are already
    // in place.
    return restore(saved.size());
}

} // namespace

// Overwrites the first 12 bytes of target with code that leads to the replacement: two bytes, its
// eight-byte address at offsets 2 to 9, and two more bytes. The address is stored in full, so the
// distance between the functions does not matter. Nothing is saved here; the caller must keep the
// old bytes beforehand for unpatch_func.
bool patch_func(tolvak_func_t target, GenericFunction replacement) {
    const auto address = reinterpret_cast<std::uint64_t>(std::get<tolvak_func_t>(replacement));
    std::uint8_t patch[12] = {0x48, 0xB8};
    std::memcpy(patch + 2, &address, sizeof address);
    patch[10] = 0xFF;
    patch[11] = 0xE0;
    return write_host_code(reinterpret_cast<void*>(target), patch, sizeof patch);
}

// Writes the saved bytes back over the patch. They must have been taken from this same target
// before it was patched.
bool unpatch_func(void* target, const PatchData& data) {
    return write_host_code(target, data.replaced_bytes.data(), data.replaced_bytes.size());
}

} // namespace tolvak::mods
