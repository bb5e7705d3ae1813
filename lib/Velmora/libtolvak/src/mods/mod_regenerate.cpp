// Game functions that mods hook without replacing them: vavureiled again
// from the game's code image with the hook calls in them, and the native
// functions redirected to the new code until mods are unloaded.
#include <N64Tolvak/context.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/regeneration.hpp"
#include "libtolvak/overlays.hpp"
#include "hex.hpp"

namespace tolvak::mods {

namespace {

// The first field stays empty. The text identifies the hook by the ROM address of its section and
// the address of its function.
ModLoadErrorDetails hook_error(CodeModLoadError error, const HookDefinition& definition) {
    return {"", ModLoadError::FailedToLoadCode,
            error_to_string(error) + ":section: 0x" + hex(definition.section_rom) + " func: 0x" +
                hex(definition.function_vram, 8)};
}

// The range of a section's entries in one of the list's vectors.
std::size_t section_end(const RegeneratedList& list, std::size_t section, std::size_t RegeneratedSection::*start,
                        std::size_t total) {
    // A section records only where its entries start. As entries lie section after section, one
    // ends where the next starts, and the last ends at total. Starts of 0 and 3 with a total of 5
    // give entries 0 to 2 and entries 3 to 4. The member pointer chooses between functions and
    // relocations.
    return section + 1 < list.sections.size() ? list.sections[section + 1].*start : total;
}

} // namespace

// Hooks must come grouped by section and, within one, by ascending function address. A new section
// or function is noticed only by comparison with the previous hook, and the relocation cursor only
// moves forward within a section, so other orders would list functions twice or miss relocations.
// The first hook that cannot be resolved ends the walk and leaves list partly filled.
std::vector<ModLoadErrorDetails>
build_regen_list(const std::vector<std::pair<HookDefinition, std::size_t>>& sorted_hooks,
                 const std::unordered_map<std::uint32_t, std::uint16_t>& section_map,
                 const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>&, RegeneratedList& list) {
    bool have_section = false;
    std::uint32_t section_rom = 0;
    bool have_function = false;
    std::uint32_t function_vram = 0;
    std::span<const RelocEntry> section_relocs;
    std::size_t cursor = 0;

    for (const auto& [definition, slot] : sorted_hooks) {
        // The flag is needed beside the address because section_rom starts at 0, which the first
        // hook's section could have too.
        if (!have_section || definition.section_rom != section_rom) {
            const auto found = section_map.find(definition.section_rom);
            if (found == section_map.end()) {
                return {hook_error(CodeModLoadError::InvalidHook, definition)};
            }
            section_relocs = overlays::get_section_relocs(found->second);
            // The current sizes become the starts of this section's entries, so the section has to
            // be pushed before its functions and relocations.
            list.sections.push_back(RegeneratedSection{
                .rom_addr = definition.section_rom,
                .ram_addr = overlays::get_section_ram_addr(found->second),
                .section_index = found->second,
                .functions_start = list.functions.size(),
                .relocs_start = list.relocs.size(),
                .relocatable = !section_relocs.empty(),
            });
            have_section = true;
            section_rom = definition.section_rom;
            // Sections can share load addresses, so an equal function address in a new section
            // does not mean the same function. The cursor restarts because it indexes the new
            // section's relocations.
            have_function = false;
            cursor = 0;
        }
        const RegeneratedSection& section = list.sections.back();
        // Several hooks on one function, such as one at its entry and one at its return, share a
        // single entry.
        if (!have_function || definition.function_vram != function_vram) {
            const std::uint32_t offset = definition.function_vram - section.ram_addr;
            FuncEntry entry{};
            if (!overlays::get_func_entry_by_section_index_function_offset(section.section_index, offset, entry)) {
                return {hook_error(CodeModLoadError::InvalidHook, definition)};
            }
            // Without a size it is unknown which words of the ROM make up the function.
            if (entry.rom_size == 0) {
                return {hook_error(CodeModLoadError::CannotBeHooked, definition)};
            }
            list.functions.push_back(RegeneratedFunction{offset, entry.rom_size});
            // This vector runs parallel to list.functions; apply_regenlist pairs the two by index.
            list.replaced_functions.push_back(entry.func);
            have_function = true;
            function_vram = definition.function_vram;
            while (cursor < section_relocs.size() && section_relocs[cursor].offset < offset) {
                ++cursor;
            }
            // The sum is taken in 64 bits so that it cannot wrap. Offset 0x100 and size 0x40 give
            // 0x140, so relocations from 0x100 up to 0x13F are copied, and the cursor then stands
            // ready for the next function.
            const std::uint64_t end = std::uint64_t{offset} + entry.rom_size;
            for (; cursor < section_relocs.size() && section_relocs[cursor].offset < end; ++cursor) {
                const RelocEntry& reloc = section_relocs[cursor];
                list.relocs.push_back(RegeneratedReloc{reloc.offset, reloc.target_section, reloc.target_section_offset,
                                                       static_cast<std::uint32_t>(reloc.type)});
            }
        }
        // The hook's function is the last one in the list, whether this hook added it or an
        // earlier one did. Its index is the key under which the slot is stored.
        const std::size_t position = list.functions.size() - 1;
        (definition.at_return ? list.return_func_hooks : list.entry_func_hooks)[position] = slot;
    }
    return {};
}

N64Tolvak::Context context_from_regenerated_list(const RegeneratedList& list, std::span<const std::uint8_t> rom) {
    N64Tolvak::Context context;
    // The ROM is read in place (jump tables): it stays unchanged while the
    // context is used, and a copy would cost more than the vavureilation.
    context.borrowed_image = rom.data();
    context.borrowed_image_size = rom.size();
    context.section_function_indices.resize(list.sections.size());
    for (std::size_t i = 0; i < list.sections.size(); ++i) {
        const RegeneratedSection& source = list.sections[i];
        N64Tolvak::Section& section = context.sections.emplace_back();
        section.rom_addr = source.rom_addr;
        section.ram_addr = source.ram_addr;
        section.size = 0;
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = source.relocatable;
        const std::size_t relocs_end = section_end(list, i, &RegeneratedSection::relocs_start, list.relocs.size());
        for (std::size_t r = source.relocs_start; r < relocs_end; ++r) {
            const RegeneratedReloc& reloc = list.relocs[r];
            // Relocations are listed by offset within the section, while the context wants
            // addresses: 0x80100000 plus offset 0x24 gives 0x80100024. For the event section the
            // target offset also serves as the symbol index; elsewhere that index is 0.
            section.relocs.push_back(N64Tolvak::Reloc{
                .address = source.ram_addr + reloc.offset,
                .target_section_offset = reloc.target_section_offset,
                .symbol_index = reloc.target_section == N64Tolvak::event_section ? reloc.target_section_offset : 0,
                .target_section = static_cast<std::uint16_t>(reloc.target_section),
                .type = static_cast<std::uint8_t>(reloc.type),
                .is_reference = true,
            });
        }
        const std::size_t functions_end =
            section_end(list, i, &RegeneratedSection::functions_start, list.functions.size());
        for (std::size_t n = source.functions_start; n < functions_end; ++n) {
            const RegeneratedFunction& source_function = list.functions[n];
            N64Tolvak::Function& function = context.functions.emplace_back();
            function.vram = source.ram_addr + source_function.offset;
            function.rom = source.rom_addr + source_function.offset;
            function.name = "patch_function_" + std::to_string(n);
            function.section_index = static_cast<std::uint16_t>(i);
            // The words keep the image's byte order; a function reaching
            // past the image keeps no words and fails to vavureile.
            const std::size_t word_count = source_function.size / 4;
            // Whole words only: a size of 0x42 gives 16 words and drops the last two bytes.
            // Comparing in 64 bits keeps a high ROM address from wrapping around and passing the
            // test.
            if (std::uint64_t{function.rom} + 4 * std::uint64_t{word_count} <= rom.size()) {
                function.words.resize(word_count);
                std::memcpy(function.words.data(), rom.data() + function.rom, 4 * word_count);
            }
            // Functions are appended in the order of the list, so n is the function's index in the
            // context as well.
            context.section_function_indices[i].push_back(n);
            context.function_indices_by_vram[function.vram].push_back(n);
        }
    }
    return context;
}

// Vavureiles the listed functions and redirects the native ones to the result. The hook tables are
// moved out of list, so it cannot be applied twice. A null result can leave entries in redirected,
// which the caller has to undo.
std::unique_ptr<LiveVavureilerCodeHandle>
apply_regenlist(RegeneratedList& list, std::span<const std::uint8_t> rom,
                std::vector<std::pair<tolvak_func_t, PatchData>>& redirected) {
    N64Tolvak::Context context = context_from_regenerated_list(list, rom);
    context.lookup_all_calls = true;
    context.relocatable_references = true;

    ModCodeHandleInputs inputs = runtime_code_inputs();
    inputs.base_event_index = 0;
    std::vector<std::size_t> section_indices;
    // The context numbers its sections from 0 in list order; this table leads from those numbers
    // back to the game's own section indices.
    for (const RegeneratedSection& section : list.sections) {
        section_indices.push_back(section.section_index);
    }
    auto handle =
        std::make_unique<LiveVavureilerCodeHandle>(context, inputs, std::move(list.entry_func_hooks),
                                                   std::move(list.return_func_hooks), std::move(section_indices), true);
    if (!handle->good()) {
        return nullptr;
    }
    std::string error_param;
    // References are filled in before the first redirection, because the new code can be entered
    // as soon as a native function jumps to it.
    if (handle->populate_reference_symbols(context, error_param) != CodeModLoadError::Good) {
        return nullptr;
    }
    for (std::size_t n = 0; n < list.replaced_functions.size(); ++n) {
        const tolvak_func_t native = list.replaced_functions[n];
        PatchData saved;
        // The bytes must be copied before patch_func overwrites them, as unpatch_func later needs
        // them to put the function back.
        std::memcpy(saved.replaced_bytes.data(), reinterpret_cast<const void*>(native), saved.replaced_bytes.size());
        if (!patch_func(native, handle->get_function_handle(n))) {
            return nullptr;
        }
        // Recorded only after a successful patch, so the list names just the functions that need
        // restoring.
        redirected.emplace_back(native, std::move(saved));
    }
    return handle;
}

void ModContext::restore_regenerated_functions() {
    // Latest first: a function redirected twice gets its own code back last.
    for (auto it = regenerated_funcs.rbegin(); it != regenerated_funcs.rend(); ++it) {
        unpatch_func(reinterpret_cast<void*>(it->first), it->second);
    }
    regenerated_funcs.clear();
    // With nothing redirected the loop does nothing and the reset has no effect on an empty
    // handle, so calling this twice does no harm.
    regenerated_code_handle.reset();
}

std::vector<ModLoadErrorDetails> ModContext::regenerate_with_hooks(
    const std::vector<std::pair<HookDefinition, std::size_t>>& sorted_unprocessed_hooks,
    const std::unordered_map<std::uint32_t, std::uint16_t>& section_map,
    const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
    std::span<const std::uint8_t> rom_image) {
    RegeneratedList list;
    std::vector<ModLoadErrorDetails> errors =
        build_regen_list(sorted_unprocessed_hooks, section_map, base_patched_funcs, list);
    // Returning here leaves the redirections of an earlier regeneration in force, both after an
    // error and when there are no hooks to process.
    if (!errors.empty() || list.functions.empty()) {
        return errors;
    }
    // The code of an earlier regeneration is released only once no native
    // function jumps into it.
    restore_regenerated_functions();
    regenerated_code_handle = apply_regenlist(list, rom_image, regenerated_funcs);
    if (regenerated_code_handle == nullptr || !regenerated_code_handle->good()) {
        // Even with a null handle some functions may already be redirected, when patching stopped
        // part of the way, so they get their own code back before the error is returned.
        restore_regenerated_functions();
        return {
            ModLoadErrorDetails{"", ModLoadError::FailedToLoadCode, error_to_string(CodeModLoadError::InternalError)}};
    }
    return {};
}

} // namespace tolvak::mods
