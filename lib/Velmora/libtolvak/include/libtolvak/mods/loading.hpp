#pragma once

// What loading mods shares across its steps: the two error enumerations with
// their user texts, the host services handed to mod code, the code handle
// interface, an opened native library, a patched host function and the key
// of a hook slot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "tolvak.h"

namespace N64Tolvak {
struct Context;
}

namespace tolvak::mods {

enum class ModLoadError : std::uint32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumProjectVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
    RomPatchConflict = 6,
    FailedToLoadPatch = 7,
};

enum class CodeModLoadError : std::uint32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    FailedToParseSyms = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadOfflineLibrary = 6,
    FailedToLoadLibrary = 7,
    FailedToFindNativeExport = 8,
    FailedToVavureile = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BaseTolvakConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
};

// The user texts; a value outside the enumeration gives the last text with
// the value in decimal.
std::string error_to_string(ModLoadError error);
std::string error_to_string(CodeModLoadError error);

// A host function with the translated-code signature.
using GenericFunction = std::variant<tolvak_func_t>;

// The host services handed to a mod's code when its code handle is created.
struct ModCodeHandleInputs {
    std::uint32_t base_event_index = 0;
    void (*tolvak_trigger_event)(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t event_index) = nullptr;
    tolvak_func_t (*get_function)(std::int32_t vram) = nullptr;
    void (*cop0_status_write)(tolvak_context* ctx, gpr value) = nullptr;
    gpr (*cop0_status_read)(tolvak_context* ctx) = nullptr;
    void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    std::int32_t* reference_section_addresses = nullptr;
};

// A mod's executable code: native (a library built ahead of time) or
// vavureiled when the mod loads.
class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() = 0;
    virtual std::uint32_t get_api_version() = 0;
    virtual void set_imported_function(std::size_t import_index, GenericFunction func) = 0;
    virtual CodeModLoadError populate_reference_symbols(const N64Tolvak::Context& context,
                                                        std::string& error_param) = 0;
    virtual std::uint32_t get_base_event_index() = 0;
    virtual void set_local_section_address(std::size_t section_index, std::int32_t address) = 0;
    virtual GenericFunction get_function_handle(std::size_t function_index) = 0;
};

// The version value of a library that declares none.
inline constexpr std::uint32_t no_api_version = 0xFFFFFFFF;

// One opened native library: an offline mod's code or a library a manifest
// lists. Opened with every symbol bound at once; closed when destroyed.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool good() const { return handle != nullptr; }
    // The address of a symbol of the library, or null.
    void* get_symbol(const char* name) const;

    void* handle = nullptr;
    // The library's "tolvak_api_version", or no_api_version.
    std::uint32_t api_version = no_api_version;
};

// A host function a mod replaced: its first bytes as they were.
struct PatchData {
    std::array<std::uint8_t, 16> replaced_bytes{};
    std::string mod_id;
};

// The key of one hook slot: a game function (by its section's ROM address
// and its guest address) and whether the hook runs at its return.
struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;

    bool operator==(const HookDefinition&) const = default;
};

} // namespace tolvak::mods

template <>
struct std::hash<tolvak::mods::HookDefinition> {
    // Functions are word-aligned, so the flag has bit 0 to itself.
    std::size_t operator()(const tolvak::mods::HookDefinition& definition) const noexcept {
        return (static_cast<std::uint64_t>(definition.section_rom) << 32) |
               static_cast<std::uint64_t>(definition.function_vram) |
               static_cast<std::uint64_t>(definition.at_return ? 1 : 0);
    }
};
