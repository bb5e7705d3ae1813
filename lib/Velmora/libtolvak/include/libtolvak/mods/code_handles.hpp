#pragma once

// The two kinds of mod code: vavureiled into host machine code when the mod
// loads, or a native library built ahead of time (an ".offline.tkm" mod's
// ".offline.so"). Either hands out the host entry of each mod function and
// takes the addresses of what the code calls outside itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "libtolvak/mods/loading.hpp"

namespace N64Tolvak {
class LiveGeneratorOutput;
}

namespace tolvak::mods {

class LiveVavureilerCodeHandle final : public ModCodeHandle {
public:
    // Vavureiles every function of the context; good() tells whether all
    // went through. Regenerated game functions take the game's section
    // table as their own and the game section index of each section.
    LiveVavureilerCodeHandle(const N64Tolvak::Context& context, const ModCodeHandleInputs& inputs,
                             std::unordered_map<std::size_t, std::size_t>&& entry_func_hooks,
                             std::unordered_map<std::size_t, std::size_t>&& return_func_hooks,
                             std::vector<std::size_t>&& original_section_indices, bool regenerated);
    ~LiveVavureilerCodeHandle() override;

    bool good() override { return is_good; }
    std::uint32_t get_api_version() override { return 1; }
    void set_imported_function(std::size_t import_index, GenericFunction func) override;
    CodeModLoadError populate_reference_symbols(const N64Tolvak::Context& context, std::string& error_param) override;
    std::uint32_t get_base_event_index() override { return base_event_index; }
    void set_local_section_address(std::size_t section_index, std::int32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;

    std::uint32_t base_event_index = 0;
    std::unique_ptr<N64Tolvak::LiveGeneratorOutput> output;
    bool is_good = false;
    std::unique_ptr<std::int32_t[]> local_section_addresses;
};

class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    // Opens the library and binds every function of the context and every
    // variable the host fills; good() tells whether all were there.
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Tolvak::Context& context,
                             const ModCodeHandleInputs& inputs);
    ~DynamicLibraryCodeHandle() override;

    bool good() override;
    std::uint32_t get_api_version() override;
    void set_imported_function(std::size_t import_index, GenericFunction func) override;
    CodeModLoadError populate_reference_symbols(const N64Tolvak::Context& context, std::string& error_param) override;
    std::uint32_t get_base_event_index() override;
    void set_local_section_address(std::size_t section_index, std::int32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;
    void set_bad();

    bool is_good = false;
    std::unique_ptr<DynamicLibrary> library;
    std::vector<tolvak_func_t> functions;
    tolvak_func_t* imported_funcs = nullptr;
    tolvak_func_t* reference_symbol_funcs = nullptr;
    std::uint32_t* base_event_index = nullptr;
    void (**tolvak_trigger_event)(std::uint8_t*, tolvak_context*, std::uint32_t) = nullptr;
    tolvak_func_t (**get_function)(std::int32_t) = nullptr;
    void (**cop0_status_write)(tolvak_context*, gpr) = nullptr;
    gpr (**cop0_status_read)(tolvak_context*) = nullptr;
    void (**switch_error)(const char*, std::uint32_t, std::uint32_t) = nullptr;
    void (**do_break)(std::uint32_t) = nullptr;
    std::int32_t** reference_section_addresses = nullptr;
    std::int32_t* section_addresses = nullptr;
};

// 1 is the one version understood: 0. A library without one: 22; another
// version: 23 with the version in decimal.
CodeModLoadError validate_api_version(std::uint32_t version, std::string& error_param);

// The host services of the runtime for mod code (event index 0).
ModCodeHandleInputs runtime_code_inputs();

// Stands in for an import from an optional dependency that is not loaded:
// ends the program naming the mod, the function and the dependency. The
// argument holds the mod's index (low half) and the import's (high half).
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, tolvak_context* ctx, std::uintptr_t argument);

// Writes a jump to replacement over the first bytes of the host function
// target (mov rax, imm64; jmp rax), every page it touches made writable
// and then given back its protection. False, with nothing written, when a
// page's protection cannot be changed.
bool patch_func(tolvak_func_t target, GenericFunction replacement);
// Restores the saved first 16 bytes of a patched host function.
bool unpatch_func(void* target, const PatchData& data);

} // namespace tolvak::mods
