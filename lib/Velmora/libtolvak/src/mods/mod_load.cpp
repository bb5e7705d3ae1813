// Loading the enabled mods of a game into guest memory: choosing them, the
// ROM patch, dependencies, placing each code mod's sections, its host code,
// binding it to the game and the other mods, and undoing all of it.
#include <N64Tolvak/context.hpp>
#include <N64Tolvak/mod_symbols.hpp>
#include <N64Tolvak/shim_function.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "jorvo/errors/error_handling.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/patcher.hpp"
#include "libtolvak/safe_path.hpp"
#include "libtolvak/pi.hpp"
#include "hex.hpp"

namespace tolvak::mods {

namespace {

// Guest memory left unused after each relocatable section. It is added after the last section too,
// so the next mod starts beyond a gap as well.
constexpr std::uint32_t section_gap = 0x400;
// Matched against the end of the mod's root file name. Such a mod runs from a prebuilt library
// beside its container instead of having its code generated at load.
constexpr const char* offline_suffix = ".offline.tkm";
// A dependency with this name means the game's own exports and events, and "." means the mod
// itself. Neither has to appear in the manifest.
constexpr const char* game_dependency = "*";
constexpr const char* self_dependency = ".";

// Whether [address, address + count) lies in the guest's writable window.
bool in_window(std::uint32_t address, std::uint64_t count) {
    // The subtraction wraps in 32 bits, so an address below the base turns into a large offset and
    // the first comparison rejects it.
    const std::uint64_t offset = static_cast<std::uint32_t>(address - guest_base_address);
    // The count is compared with the room that is left rather than added to the offset, so a huge
    // count cannot overflow. The first test must come first, or the subtraction after it could
    // underflow.
    return offset <= guest_writable_size && count <= guest_writable_size - offset;
}

// Makes the section label for error texts, such as "section 2 .data", or just "section 2" when it
// has no name. The index must already be in range.
std::string section_text(const N64Tolvak::Context& context, std::size_t index) {
    const std::string& name = context.sections[index].name;
    return "section " + std::to_string(index) + (name.empty() ? "" : " " + name);
}

// Every index a symbol file gives is checked before anything is placed or
// called through it.
bool check_symbol_file(const N64Tolvak::Context& context, std::size_t binary_size, std::string& error_param) {
    const std::size_t num_functions = context.functions.size();
    for (std::size_t i = 0; i < context.sections.size(); ++i) {
        const N64Tolvak::Section& section = context.sections[i];
        // Fixed sections are skipped because no bytes are copied from the binary for them. The sum
        // is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
        if (!section.fixed_address &&
            std::uint64_t{section.rom_addr} + std::uint64_t{section.size} > std::uint64_t{binary_size}) {
            error_param = section_text(context, i) + " past the binary";
            return false;
        }
        for (const N64Tolvak::Reloc& reloc : section.relocs) {
            // Distance from the section's linked address. A relocation below that address wraps to
            // a large offset, which the range test below then refuses.
            const std::uint64_t offset = static_cast<std::uint32_t>(reloc.address - section.ram_addr);
            // These are the relocations init_mod_code applies by rewriting a whole word, so all
            // four bytes must lie within data plus bss. In a section of 0x100 bytes without bss,
            // offset 0xFC is the last one accepted.
            if (reloc.type == N64Tolvak::R_MIPS_32 && !reloc.is_reference &&
                (offset + 4 > std::uint64_t{section.size} + section.bss_size || (reloc.address & 3) != 0)) {
                error_param = section_text(context, i) + " relocation outside it";
                return false;
            }
        }
    }
    // load_mod_code uses this index to look up both the section and its load address.
    for (const N64Tolvak::Function& function : context.functions) {
        if (function.section_index >= context.sections.size()) {
            error_param = "function " + function.name + " in no section";
            return false;
        }
    }
    // Returns true for an index that is out of range and writes the error text, for instance "hook
    // of function 12". The callers turn that into their own false result.
    const auto bad_function = [&](std::size_t index, const char* what) {
        if (index < num_functions) {
            return false;
        }
        error_param = std::string(what) + " of function " + std::to_string(index);
        return true;
    };
    for (const N64Tolvak::Replacement& replacement : context.replacements) {
        if (bad_function(replacement.func_index, "replacement")) {
            return false;
        }
    }
    for (const N64Tolvak::FunctionHook& hook : context.hooks) {
        if (bad_function(hook.func_index, "hook")) {
            return false;
        }
    }
    for (const std::size_t exported : context.exported_functions) {
        if (bad_function(exported, "export")) {
            return false;
        }
    }
    for (const N64Tolvak::Callback& callback : context.callbacks) {
        if (bad_function(callback.function_index, "callback")) {
            return false;
        }
        // resolve_code_dependencies follows callback to event to dependency name without further
        // bounds checks, so both links of that chain are verified here and in the next loop.
        if (callback.dependency_event_index >= context.dependency_events.size()) {
            error_param = "callback of event " + std::to_string(callback.dependency_event_index);
            return false;
        }
    }
    for (const N64Tolvak::DependencyEvent& event : context.dependency_events) {
        if (event.dependency_index >= context.dependency_names.size()) {
            error_param = "event " + event.event_name + " of dependency " + std::to_string(event.dependency_index);
            return false;
        }
    }
    for (const N64Tolvak::ImportSymbol& import : context.import_symbols) {
        if (import.dependency_index >= context.dependency_names.size()) {
            error_param = "import " + import.base.name + " of dependency " + std::to_string(import.dependency_index);
            return false;
        }
    }
    return true;
}

// The list owns the shim, and the returned pointer can be called only while the shim stays in it.
// Holding shims by unique_ptr keeps each one at its address when the vector grows. Callers test
// the result for null.
GenericFunction add_shim(std::vector<std::unique_ptr<N64Tolvak::ShimFunction>>& shims,
                         N64Tolvak::tolvak_func_ext_t target, std::uintptr_t value) {
    return shims.emplace_back(std::make_unique<N64Tolvak::ShimFunction>(target, value))->func;
}

} // namespace

// Runs when a mod calls an import whose dependency is not loaded. The argument carries the import
// index in its upper 32 bits and the mod index in its lower 32, so import 3 of mod 5 arrives as
// 0x0000000300000005. resolve_code_dependencies packs it the same way, and the two must stay in
// step.
[[noreturn]] void unmet_dependency_handler(std::uint8_t*, tolvak_context*, std::uintptr_t argument) {
    const std::size_t mod_index = argument & 0xFFFFFFFFu;
    const std::size_t import_index = argument >> 32;
    const auto [dependency_id, function_name] = get_mod_import_info(mod_index, import_index);
    const std::string text = "Fatal error in mod \"" + get_mod_display_name(mod_index) + "\": Called function \"" +
                             function_name + "\" in unmet optional dependency \"" + dependency_id + "\".\n";
    kavrun::error_handling::fatal(text.c_str());
}

// Maps each exported name to its index in the function list. It needs a parsed context whose
// export indices have been checked. When a name occurs twice, emplace keeps the first.
void ModHandle::populate_exports() {
    for (const std::size_t index : vavureiler_context->exported_functions) {
        exports_by_name.emplace(vavureiler_context->functions[index].name, index);
    }
}

// The stored index is local to this mod and counts from zero. The mod's place among all events
// comes from the base event index that load_mods records.
void ModHandle::populate_events() {
    for (std::size_t i = 0; i < vavureiler_context->event_symbols.size(); ++i) {
        events_by_name.emplace(vavureiler_context->event_symbols[i].base.name, i);
    }
}

// Exports of the mod's code win over native library exports of the same name. The code handle is
// used without a test, so load_mod_code must have run for this mod. When nothing is found, out is
// left as it was.
bool ModHandle::get_export_function(const std::string& name, GenericFunction& out) const {
    if (const auto found = exports_by_name.find(name); found != exports_by_name.end()) {
        out = code_handle->get_function_handle(found->second);
        return true;
    }
    if (const auto found = native_library_exports.find(name); found != native_library_exports.end()) {
        out = found->second;
        return true;
    }
    return false;
}

// Undoes a full load as well as one that stopped halfway, since load_mods calls it after any
// failed stage. Patched functions get their bytes back first, because the saved bytes live in
// patched_funcs and are lost once it is cleared.
void ModContext::unload_mods() {
    for (const auto& [func, data] : patched_funcs) {
        unpatch_func(reinterpret_cast<void*>(func), data);
    }
    patched_funcs.clear();
    restore_regenerated_functions();
    loaded_mods_by_id.clear();
    hook_slots.clear();
    processed_hook_slots.clear();
    shim_functions.clear();
    reset_events();
    reset_hooks();
    // SIZE_MAX stands for no active game; load_mods sets a real index only at the end of a
    // successful load.
    active_game = SIZE_MAX;
    num_events = overlays::num_base_events();
    // A retry patches the ROM as it came, not a second time.
    if (!unpatched_rom.empty()) {
        set_rom_contents(std::move(unpatched_rom));
        // A moved-from vector has no guaranteed contents. Clearing it keeps the emptiness test
        // reliable, which load_mods uses to decide whether the original ROM still has to be saved.
        unpatched_rom.clear();
    }
}

// Checks the version a mod asks for, then runs the enable callbacks of its content types.
// Addresses from an earlier load are dropped first. On a version error, error_param holds the
// version required.
ModLoadError ModContext::load_mod(ModHandle& mod, std::string& error_param) {
    mod.section_load_addresses.clear();
    const Version& minimum = mod.manifest.minimum_tolvak_version;
    const Version& project = get_project_version();
    // Tuples compare field by field from the left, so a mod asking for 1.2.0 is refused by project
    // 1.1.9, while one asking for 1.1.9 is accepted by 1.2.0.
    if (std::tie(minimum.major, minimum.minor, minimum.patch) > std::tie(project.major, project.minor, project.patch)) {
        error_param = minimum.to_string();
        return ModLoadError::MinimumProjectVersionNotMet;
    }
    for (const ModContentTypeId type : mod.content_types) {
        if (content_types[type.value].on_enabled != nullptr) {
            content_types[type.value].on_enabled(*this, mod);
        }
    }
    return ModLoadError::Good;
}

// First stage for a code mod: parses its symbols, copies its sections into guest memory and counts
// its events and hooks. No host code is made yet, because load_mods must know the totals of all
// mods before it sizes the event and hook tables. ram_added is written only on success.
CodeModLoadError ModContext::init_mod_code(std::uint8_t* rdram,
                                           const std::unordered_map<std::uint32_t, std::uint16_t>& section_map,
                                           ModHandle& mod, std::int32_t load_address, bool hooks_available,
                                           std::uint32_t& ram_added, std::string& error_param) {
    // A mod with just one of the two files is refused. With neither, both buffers are empty and
    // the parser's result decides.
    bool syms_exist = false;
    bool binary_exists = false;
    const std::vector<char> syms = mod.manifest.file_handle->read_file("mod_syms.bin", syms_exist);
    const std::vector<char> binary = mod.manifest.file_handle->read_file("mod_binary.bin", binary_exists);
    if (!syms_exist && binary_exists) {
        return CodeModLoadError::HasBinaryButNoSyms;
    }
    if (syms_exist && !binary_exists) {
        return CodeModLoadError::HasSymsButNoBinary;
    }
    N64Tolvak::Context& context = *mod.vavureiler_context;
    const auto as_bytes = [](const std::vector<char>& bytes) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    if (N64Tolvak::parse_mod_symbols(as_bytes(syms), as_bytes(binary), section_map, context) !=
        N64Tolvak::ModSymbolsResult::Ok) {
        return CodeModLoadError::FailedToParseSyms;
    }
    if (!check_symbol_file(context, binary.size(), error_param)) {
        return CodeModLoadError::FailedToParseSyms;
    }
    // Hooks on functions that no mod replaces are built from uncompressed ROM contents, so
    // load_mods clears this flag when it could not obtain them.
    if (!hooks_available && !context.hooks.empty()) {
        return CodeModLoadError::HooksUnavailable;
    }
    context.relocatable_references = true;
    context.unchecked_reference_symbols = true;
    mod.populate_exports();
    mod.populate_events();
    // A dependency used by the code but absent from the manifest is refused here, so that
    // resolve_code_dependencies can later look up whether it is optional.
    for (const std::string& dependency : context.dependency_names) {
        if (dependency != game_dependency && dependency != self_dependency &&
            !mod.manifest.dependencies_by_id.contains(dependency)) {
            return CodeModLoadError::MissingDependencyInManifest;
        }
    }

    // Every section is checked against the window before any is copied.
    const std::size_t num_sections = context.sections.size();
    mod.section_load_addresses.assign(num_sections, 0);
    // Guest addresses are handled as unsigned from here on, so additions wrap in a defined way
    // instead of overflowing a signed value.
    std::uint32_t cur = static_cast<std::uint32_t>(load_address);
    for (std::size_t i = 0; i < num_sections; ++i) {
        const N64Tolvak::Section& section = context.sections[i];
        // A fixed section stays at its linked address and takes no room from the load area, so cur
        // does not move.
        if (section.fixed_address) {
            mod.section_load_addresses[i] = section.ram_addr;
            if (!in_window(section.ram_addr, std::uint64_t{section.size} + section.bss_size)) {
                error_param = section_text(context, i) + " outside guest memory";
                return CodeModLoadError::FailedToParseSyms;
            }
            continue;
        }
        const std::uint64_t placed = std::uint64_t{section.size} + section.bss_size;
        if (!in_window(cur, placed)) {
            error_param = section_text(context, i) + " outside guest memory";
            return CodeModLoadError::FailedToParseSyms;
        }
        mod.section_load_addresses[i] = cur;
        // Rounds the end up to 16 bytes, then adds the gap. A section at 0x80800000 with 0x123
        // bytes of data and bss ends at 0x80800123, which rounds to 0x80800130, so the next one
        // starts at 0x80800530.
        cur = static_cast<std::uint32_t>(((cur + placed + 15) & ~std::uint64_t{15}) + section_gap);
    }
    for (std::size_t i = 0; i < num_sections; ++i) {
        const N64Tolvak::Section& section = context.sections[i];
        if (section.fixed_address) {
            continue;
        }
        const std::uint32_t at = mod.section_load_addresses[i];
        // check_symbol_file has already proved that rom_addr + size lies inside the binary, and
        // the loop above that the destination lies in the window.
        for (std::uint32_t k = 0; k < section.size; ++k) {
            write_u8(rdram, at + k, static_cast<std::uint8_t>(binary[section.rom_addr + k]));
        }
        // Bss has no bytes in the binary and must start as zero, whatever this memory held before.
        for (std::uint32_t k = 0; k < section.bss_size; ++k) {
            write_u8(rdram, at + section.size + k, 0);
        }
    }
    // Relocation is a separate pass because it adds to words the copy has just written; a section
    // copied afterwards would overwrite its relocated words.
    for (std::size_t i = 0; i < num_sections; ++i) {
        const N64Tolvak::Section& section = context.sections[i];
        for (const N64Tolvak::Reloc& reloc : section.relocs) {
            if (reloc.type != N64Tolvak::R_MIPS_32 || reloc.is_reference) {
                continue;
            }
            // check_symbol_file does not look at target sections, so the index is tested here
            // before it is used.
            if (reloc.target_section >= num_sections) {
                error_param =
                    section_text(context, i) + " relocation to section " + std::to_string(reloc.target_section);
                return CodeModLoadError::FailedToParseSyms;
            }
            const N64Tolvak::Section& target = context.sections[reloc.target_section];
            // Moves the relocation from its linked to its loaded address. With a section linked at
            // 0x81000000 and loaded at 0x80800000, a relocation at 0x81000010 patches the word at
            // 0x80800010.
            const std::uint32_t address = reloc.address + mod.section_load_addresses[i] - section.ram_addr;
            // The word already holds a linked address, so adding the target's shift is enough. For
            // a target linked at 0x81000100 and loaded at 0x80800530 the shift is 0xFF800430, and
            // a word of 0x81000120 wraps round to 0x80800550. A fixed target has a shift of zero.
            const std::uint32_t delta = mod.section_load_addresses[reloc.target_section] - target.ram_addr;
            write_u32(rdram, address, read_u32(rdram, address) + delta);
        }
    }
    // Includes the padding and gap after the last relocatable section, and is zero when every
    // section is fixed.
    ram_added = cur - static_cast<std::uint32_t>(load_address);
    // load_mods reads num_events before this call as the mod's first event, so each mod gets a
    // consecutive range of its own.
    num_events += context.event_symbols.size();
    for (const N64Tolvak::FunctionHook& hook : context.hooks) {
        // Bit 0 of the flags separates a hook at return from one at entry. Each combination of
        // section, function and kind has one slot, shared by all mods that hook it.
        const HookDefinition definition{hook.game_section_vrom, hook.game_function_vram, (hook.flags & 1) != 0};
        // The size before insertion becomes the new slot number, and a duplicate inserts nothing,
        // so slots run from zero without holes and can index processed_hook_slots.
        hook_slots.try_emplace(definition, hook_slots.size());
    }
    // The binary is a local buffer that goes away on return, so the context takes its own copy of
    // the bytes.
    context.code_image.assign(binary.begin(), binary.end());
    return CodeModLoadError::Good;
}

// Second stage: creates the mod's host code, loads its native libraries and registers its
// functions by guest address. It needs the section addresses from init_mod_code, the complete
// hook_slots, and processed_hook_slots already sized to match.
CodeModLoadError ModContext::load_mod_code(std::uint8_t*, ModHandle& mod, std::uint32_t base_event_index,
                                           std::string& error_param) {
    const N64Tolvak::Context& context = *mod.vavureiler_context;
    // Hooks on a game function this mod replaces run in the replacement.
    std::unordered_map<std::size_t, std::size_t> entry_func_hooks;
    std::unordered_map<std::size_t, std::size_t> return_func_hooks;
    // The slots come from every code mod, so a replacement also picks up hooks that other mods
    // placed on the same game function.
    for (const N64Tolvak::Replacement& replacement : context.replacements) {
        for (const bool at_return : {false, true}) {
            const auto slot = hook_slots.find(
                HookDefinition{replacement.game_section_vrom, replacement.game_function_vram, at_return});
            if (slot != hook_slots.end()) {
                (at_return ? return_func_hooks : entry_func_hooks)[replacement.func_index] = slot->second;
                // Keeps load_mods from regenerating the game function for this slot, since the
                // replacement's code will call the hook.
                processed_hook_slots[slot->second] = true;
            }
        }
    }
    ModCodeHandleInputs inputs = runtime_code_inputs();
    inputs.base_event_index = base_event_index;

    const std::filesystem::path& root = mod.manifest.mod_root_path;
    if (root.filename().string().ends_with(offline_suffix)) {
        // Hook calls are put in while code is generated, which does not happen for a prebuilt
        // library. A mod of this kind is therefore refused if any loaded mod hooks a function it
        // replaces.
        if (!entry_func_hooks.empty() || !return_func_hooks.empty()) {
            return CodeModLoadError::OfflineModHooked;
        }
        std::filesystem::path library_path = root;
        // Only the last extension is swapped, so "sample.offline.tkm" leads to
        // "sample.offline.so".
        library_path.replace_extension(".so");
        // Beside the container; a link there that leads out of the mods
        // folder is a library that cannot be loaded.
        if (!safe_file_in(library_path.parent_path(), library_path.filename().string())) {
            error_param = library_path.string();
            return CodeModLoadError::FailedToLoadOfflineLibrary;
        }
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, inputs);
        if (!handle->good()) {
            error_param = library_path.string();
            return CodeModLoadError::FailedToLoadOfflineLibrary;
        }
        const std::uint32_t version = handle->get_api_version();
        // A library that states no version gets an error of its own, apart from one that states an
        // unsupported version, where the number is appended to the file name.
        if (version == no_api_version) {
            error_param = library_path.filename().string();
            return CodeModLoadError::NoSpecifiedApiVersion;
        }
        if (version != 1) {
            error_param = library_path.filename().string() + ":" + std::to_string(version);
            return CodeModLoadError::UnsupportedApiVersion;
        }
        // The handle reaches the mod only after every check has passed; on an earlier return the
        // local pointer releases the library handle.
        mod.code_handle = std::move(handle);
    } else {
        auto handle =
            std::make_unique<LiveVavureilerCodeHandle>(context, inputs, std::move(entry_func_hooks),
                                                       std::move(return_func_hooks), std::vector<std::size_t>{}, false);
        if (!handle->good()) {
            error_param.clear();
            return CodeModLoadError::FailedToVavureile;
        }
        mod.code_handle = std::move(handle);
    }

    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        const CodeModLoadError error = mod.load_native_library(library, error_param);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }
    // Lets guest code reach these functions by address. A function linked at 0x81000040 in a
    // section linked at 0x81000000 and loaded at 0x80800000 is registered at 0x80800040.
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const N64Tolvak::Function& function = context.functions[i];
        if (function.section_index >= context.sections.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        const N64Tolvak::Section& section = context.sections[function.section_index];
        const std::uint32_t address =
            function.vram + mod.section_load_addresses[function.section_index] - section.ram_addr;
        overlays::add_loaded_function(static_cast<std::int32_t>(address),
                                      std::get<tolvak_func_t>(mod.code_handle->get_function_handle(i)));
    }
    return CodeModLoadError::Good;
}

// Third stage: binds imports, callbacks, hooks and replacements. load_mods starts it once every
// code mod has its code handle, so a mod can import from one that comes later in the list.
CodeModLoadError ModContext::resolve_code_dependencies(
    ModHandle& mod, std::size_t mod_index,
    const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
    std::string& error_param) {
    const N64Tolvak::Context& context = *mod.vavureiler_context;
    ModCodeHandle& code = *mod.code_handle;
    CodeModLoadError error = code.populate_reference_symbols(context, error_param);
    if (error != CodeModLoadError::Good) {
        return error;
    }
    const std::vector<std::string>& dependencies = context.dependency_names;
    const auto declared = [&](const std::string& id) { return mod.manifest.dependencies_by_id.find(id); };

    // The position i identifies the import throughout: it is passed to set_imported_function and
    // packed into the shim argument for an unmet dependency.
    for (std::size_t i = 0; i < context.import_symbols.size(); ++i) {
        const N64Tolvak::ImportSymbol& import = context.import_symbols[i];
        const std::string& dependency = dependencies[import.dependency_index];
        const std::string& name = import.base.name;
        GenericFunction func{nullptr};
        bool found = false;
        if (dependency == game_dependency) {
            // A plain base export is tried first. An extended one takes an additional argument, so
            // it is wrapped in a shim that supplies this mod's index.
            if (tolvak_func_t base = overlays::get_base_export(name)) {
                func = base;
                found = true;
            } else if (overlays::tolvak_func_ext_t extended = overlays::get_ext_base_export(name)) {
                func = add_shim(shim_functions, extended, mod_index);
                found = std::get<tolvak_func_t>(func) != nullptr;
            }
        } else if (dependency == self_dependency) {
            found = mod.get_export_function(name, func);
        } else if (const auto loaded = loaded_mods_by_id.find(dependency); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_export_function(name, func);
        } else {
            if (declared(dependency) == mod.manifest.dependencies_by_id.end()) {
                error_param = "Failed to find import dependency while loading code: " + dependency;
                return CodeModLoadError::InternalError;
            }
            // The import is bound to a handler that stops with a fatal error when called. The mod
            // can therefore load without its optional dependency as long as it does not call into
            // it.
            func = add_shim(shim_functions, &unmet_dependency_handler,
                            (static_cast<std::uint64_t>(i) << 32) | static_cast<std::uint32_t>(mod_index));
            found = std::get<tolvak_func_t>(func) != nullptr;
        }
        if (!found) {
            error_param = dependency + ":" + name;
            return CodeModLoadError::InvalidImport;
        }
        code.set_imported_function(i, func);
    }

    for (const N64Tolvak::Callback& callback : context.callbacks) {
        const N64Tolvak::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string& dependency = dependencies[event.dependency_index];
        std::size_t event_index = 0;
        bool found = false;
        if (dependency == game_dependency) {
            event_index = overlays::get_base_event_index(event.event_name);
            // The lookup reports an unknown event as the largest size_t value, since zero is a
            // usable index.
            found = event_index != static_cast<std::size_t>(-1);
        } else if (dependency == self_dependency) {
            found = mod.get_global_event_index(event.event_name, event_index);
        } else if (const auto loaded = loaded_mods_by_id.find(dependency); loaded != loaded_mods_by_id.end()) {
            found = opened_mods[loaded->second].get_global_event_index(event.event_name, event_index);
        } else {
            const auto entry = declared(dependency);
            if (entry == mod.manifest.dependencies_by_id.end() || !mod.manifest.dependencies[entry->second].optional) {
                error_param = "Failed to find callback dependency while loading code: " + dependency;
                return CodeModLoadError::InternalError;
            }
            continue;
        }
        if (!found) {
            error_param = dependency + ":" + event.event_name;
            return CodeModLoadError::InvalidCallbackEvent;
        }
        register_event_callback(event_index, mod_index, code.get_function_handle(callback.function_index));
    }

    // The key must be built exactly as in init_mod_code, including bit 0 of the flags, or the slot
    // reserved there is not found.
    for (const N64Tolvak::FunctionHook& hook : context.hooks) {
        const auto slot =
            hook_slots.find(HookDefinition{hook.game_section_vrom, hook.game_function_vram, (hook.flags & 1) != 0});
        if (slot == hook_slots.end()) {
            error_param = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        register_hook(slot->second, mod_index, code.get_function_handle(hook.func_index));
    }

    for (std::size_t i = 0; i < mod.section_load_addresses.size(); ++i) {
        code.set_local_section_address(i, static_cast<std::int32_t>(mod.section_load_addresses[i]));
    }

    for (const N64Tolvak::Replacement& replacement : context.replacements) {
        const tolvak_func_t target = overlays::get_func_by_section_rom_function_vram(replacement.game_section_vrom,
                                                                                     replacement.game_function_vram);
        const std::string where =
            "section: 0x" + hex(replacement.game_section_vrom) + " func: 0x" + hex(replacement.game_function_vram, 8);
        if (target == nullptr) {
            error_param = where;
            return CodeModLoadError::InvalidFunctionReplacement;
        }
        // Bit 0 of the flags allows a replacement of a function that the base program has already
        // patched; without it this is a conflict.
        if ((replacement.flags & 1) == 0 && base_patched_funcs.contains(target)) {
            error_param = where;
            return CodeModLoadError::BaseTolvakConflict;
        }
        // One game function can be replaced once. The error names the mod that already holds it.
        if (const auto patched = patched_funcs.find(target); patched != patched_funcs.end()) {
            error_param = patched->second.mod_id;
            return CodeModLoadError::ModConflict;
        }
        PatchData data;
        // The original bytes must be saved before patch_func overwrites them, as unload_mods
        // restores the function from this copy.
        std::memcpy(data.replaced_bytes.data(), reinterpret_cast<const void*>(target), data.replaced_bytes.size());
        data.mod_id = mod.manifest.mod_id;
        if (!patch_func(target, code.get_function_handle(replacement.func_index))) {
            error_param = "the code of " + where + " could not be made writable";
            return CodeModLoadError::InternalError;
        }
        // Recorded only after the patch succeeded, so unload_mods does not touch a function that
        // was left alone.
        patched_funcs.emplace(target, std::move(data));
    }
    return CodeModLoadError::Good;
}

// Loads in stages, and each must finish for all mods before the next begins. Most stages collect
// the errors of every mod before giving up, so several problems can be reported at once. After a
// failed stage unload_mods rolls everything back; an empty result means no errors.
std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry& game_entry, const std::string& game_mode_id,
                                                       std::uint8_t* rdram, std::int32_t load_address,
                                                       std::uint32_t& ram_used) {
    ram_used = 0;
    num_events = overlays::num_base_events();
    loaded_code_mods.clear();

    std::vector<std::uint8_t> decompressed;
    bool hooks_available = false;
    if (game_entry.uses_compressed_rom) {
        if (game_entry.rom_decompressor != nullptr) {
            decompressed = game_entry.rom_decompressor(get_rom());
        }
        hooks_available = !decompressed.empty();
    } else {
        hooks_available = !get_rom().empty();
    }
    const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction> base_patched_funcs =
        overlays::get_base_patched_funcs();

    const auto game = mod_game_ids.find(game_entry.mod_game_id);
    if (game == mod_game_ids.end()) {
        return {ModLoadErrorDetails{game_entry.mod_game_id, ModLoadError::InvalidGame, ""}};
    }
    if (!patched_funcs.empty()) {
        std::printf("Mods already loaded!\n");
        std::fflush(stdout);
        return {};
    }
    const std::unordered_map<std::uint32_t, std::uint16_t>& section_map = overlays::get_vrom_to_section_map();
    std::vector<ModLoadErrorDetails> errors;
    // errors is captured by reference, so returning it by name would copy it; the move hands its
    // contents to the caller.
    const auto fail = [&] {
        unload_mods();
        return std::move(errors);
    };
    const auto code_error = [](CodeModLoadError error, const std::string& detail) {
        return error_to_string(error) + (detail.empty() ? "" : ":" + detail);
    };

    // The mods of this game (and game mode) that are enabled, in the order
    // they were opened.
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < opened_mods.size(); ++i) {
        ModHandle& mod = opened_mods[i];
        const std::string& id = mod.manifest.mod_id;
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game->second) == mod.game_indices.end() ||
            (!enabled_mods.contains(id) && !auto_enabled_mods.contains(id)) ||
            (mod.manifest.custom_gamemode && id != game_mode_id)) {
            continue;
        }
        chosen.push_back(i);
        // Stores a position in opened_mods, so that list must keep its order while mods are
        // loaded.
        loaded_mods_by_id[id] = i;
        std::printf("Loading mod %s\n", id.c_str());
        std::fflush(stdout);
        std::string error_param;
        const ModLoadError error = load_mod(mod, error_param);
        if (error != ModLoadError::Good) {
            errors.emplace_back(id, error, error_param);
        }
    }
    if (!errors.empty()) {
        return fail();
    }

    // At most one enabled mod may patch the ROM. SIZE_MAX means none has been found, and each
    // later one is reported as conflicting with the first.
    std::size_t patch_mod = SIZE_MAX;
    for (const std::size_t index : chosen) {
        const ModHandle& mod = opened_mods[index];
        if (std::find(mod.content_types.begin(), mod.content_types.end(), rom_patch_content_type_id) ==
            mod.content_types.end()) {
            continue;
        }
        if (patch_mod == SIZE_MAX) {
            patch_mod = index;
        } else {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::RomPatchConflict,
                                "conflicts with " + opened_mods[patch_mod].manifest.display_name);
        }
    }
    if (!errors.empty()) {
        return fail();
    }
    if (patch_mod != SIZE_MAX) {
        ModHandle& mod = opened_mods[patch_mod];
        bool exists = false;
        const std::vector<char> patch = mod.manifest.file_handle->read_file("patch.bps", exists);
        if (!exists) {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::FailedToLoadPatch, "Internal error");
            return fail();
        }
        // The patch is applied into a separate buffer, so a failure leaves the current ROM as it
        // was.
        std::vector<std::uint8_t> patched;
        if (patcher::patch_rom(
                get_rom(),
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(patch.data()), patch.size()),
                patched) != patcher::PatchResult::applied) {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::FailedToLoadPatch, "");
            return fail();
        }
        // The original must be copied before set_rom_contents replaces it. A copy that is already
        // held is kept, because the ROM may have been changed since it was taken.
        if (unpatched_rom.empty()) {
            const std::span<const std::uint8_t> rom = get_rom();
            unpatched_rom.assign(rom.begin(), rom.end());
        }
        set_rom_contents(std::move(patched));
    }

    // Runs after all chosen mods are entered in loaded_mods_by_id, so the order in which they were
    // opened does not matter.
    for (const std::size_t index : chosen) {
        std::vector<std::pair<ModLoadError, std::string>> dependency_errors;
        check_dependencies(opened_mods[index], dependency_errors);
        for (auto& [error, text] : dependency_errors) {
            errors.emplace_back(opened_mods[index].manifest.mod_id, error, text);
        }
    }
    if (!errors.empty()) {
        return fail();
    }

    // Indexed by position in opened_mods, not by load order; entries of mods without code stay
    // zero and are not read.
    std::vector<std::uint32_t> base_event_indices(opened_mods.size(), 0);
    std::int32_t cur = load_address;
    for (const std::size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        // Taken before init_mod_code raises the count. With 10 base events, a first mod with 3
        // events starts at 10 and a second with 2 starts at 13, for a total of 15.
        const std::uint32_t first_event = static_cast<std::uint32_t>(num_events);
        std::uint32_t ram_added = 0;
        std::string error_param;
        const CodeModLoadError error =
            init_mod_code(rdram, section_map, mod, cur, hooks_available, ram_added, error_param);
        if (error != CodeModLoadError::Good) {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::FailedToLoadCode, code_error(error, error_param));
            continue;
        }
        // Added as unsigned, because guest addresses with the top bit set are negative in the
        // signed type.
        cur = static_cast<std::int32_t>(static_cast<std::uint32_t>(cur) + ram_added);
        ram_used += ram_added;
        base_event_indices[index] = first_event;
    }
    if (!errors.empty()) {
        return fail();
    }

    // All events and hook slots are counted by now. processed_hook_slots must also be sized before
    // the next loop, where load_mod_code writes into it by slot number.
    setup_events(num_events);
    setup_hooks(hook_slots.size());
    processed_hook_slots.assign(hook_slots.size(), false);

    for (const std::size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        std::string error_param;
        const CodeModLoadError error = load_mod_code(rdram, mod, base_event_indices[index], error_param);
        if (error != CodeModLoadError::Good) {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::FailedToLoadCode, code_error(error, error_param));
        }
    }
    if (!errors.empty()) {
        return fail();
    }
    for (const std::size_t index : loaded_code_mods) {
        ModHandle& mod = opened_mods[index];
        std::string error_param;
        const CodeModLoadError error = resolve_code_dependencies(mod, index, base_patched_funcs, error_param);
        if (error != CodeModLoadError::Good) {
            errors.emplace_back(mod.manifest.mod_id, ModLoadError::FailedToLoadCode, code_error(error, error_param));
        }
    }
    if (!errors.empty()) {
        return fail();
    }

    // Gathers the slots whose game function no mod replaces; these functions have to be
    // regenerated with the hook calls in them.
    std::vector<std::pair<HookDefinition, std::size_t>> unprocessed;
    for (const auto& [definition, slot] : hook_slots) {
        if (!processed_hook_slots[slot]) {
            unprocessed.emplace_back(definition, slot);
        }
        // Set for every slot, including those a replacement already took care of.
        set_hook_type(slot, definition.at_return);
    }
    if (!unprocessed.empty()) {
        // The kind of hook is left out of the order, so the entry and return hooks of one function
        // end up next to each other.
        std::sort(unprocessed.begin(), unprocessed.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.section_rom, a.first.function_vram) <
                   std::tie(b.first.section_rom, b.first.function_vram);
        });
        // Both branches only view the bytes. The decompressed copy is a local of this function and
        // stays alive until the call has returned.
        errors = regenerate_with_hooks(unprocessed, section_map, base_patched_funcs,
                                       game_entry.uses_compressed_rom ? std::span<const std::uint8_t>(decompressed)
                                                                      : get_rom());
        if (!errors.empty()) {
            return fail();
        }
    }
    // Follows the registration of every callback and hook, all of which happens in
    // resolve_code_dependencies.
    finish_event_setup(*this);
    finish_hook_setup(*this);
    // Reached only when each stage succeeded, so a failed load leaves no active game.
    active_game = game->second;
    return {};
}

} // namespace tolvak::mods
