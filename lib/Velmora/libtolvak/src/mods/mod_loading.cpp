/*
 * Turns the two families of loading errors into readable text and wraps a shared library opened
 * with dlopen. A DynamicLibrary opens its file in the constructor, reads the API version number
 * the library exports, and closes the library in the destructor. A failed open does not throw: it
 * shows as a null handle, which the symbol lookup and the destructor both check.
 */
#include "libtolvak/mods/loading.hpp"

#include <dlfcn.h>

namespace tolvak::mods {

// There is no default label, so a compiler that checks enum switches can point out an enumerator
// without a text. A value that has no case reaches the last return, which prints its number: 99
// would give "Unknown mod loading error 99".
std::string error_to_string(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good: return "Good";
    case ModLoadError::InvalidGame: return "Invalid game";
    case ModLoadError::MinimumProjectVersionNotMet: return "Mod requires a newer version of this project";
    case ModLoadError::MissingDependency: return "Missing dependency";
    case ModLoadError::WrongDependencyVersion: return "Wrong dependency version";
    case ModLoadError::FailedToLoadCode: return "Failed to load mod code";
    case ModLoadError::RomPatchConflict: return "ROM patch mod conflict";
    case ModLoadError::FailedToLoadPatch: return "Invalid ROM patch";
    }
    return "Unknown mod loading error " + std::to_string(static_cast<std::uint32_t>(error));
}

// Works like the overload above for the finer errors of code mods. hook_error puts this text in
// front of a section and function address.
std::string error_to_string(CodeModLoadError error) {
    switch (error) {
    case CodeModLoadError::Good: return "Good";
    case CodeModLoadError::InternalError: return "Code mod loading internal error";
    case CodeModLoadError::HasSymsButNoBinary: return "Mod has a symbol file but no binary file";
    case CodeModLoadError::HasBinaryButNoSyms: return "Mod has a binary file but no symbol file";
    case CodeModLoadError::FailedToParseSyms: return "Failed to parse mod symbol file";
    case CodeModLoadError::MissingDependencyInManifest:
        return "Dependency is present in mod symbols but not in the manifest";
    case CodeModLoadError::FailedToLoadOfflineLibrary: return "Failed to load offline mod library";
    case CodeModLoadError::FailedToLoadLibrary: return "Failed to load mod library";
    case CodeModLoadError::FailedToFindNativeExport: return "Failed to find native export";
    case CodeModLoadError::FailedToVavureile: return "Failed to vavureile mod";
    case CodeModLoadError::InvalidReferenceSymbol: return "Reference symbol does not exist";
    case CodeModLoadError::InvalidImport: return "Imported function not found";
    case CodeModLoadError::InvalidCallbackEvent: return "Event for callback not found";
    case CodeModLoadError::InvalidFunctionReplacement: return "Function to be replaced does not exist";
    case CodeModLoadError::HooksUnavailable: return "Function hooks are currently unavailable in this project";
    case CodeModLoadError::InvalidHook: return "Function to be hooked does not exist";
    case CodeModLoadError::CannotBeHooked: return "Function is not hookable";
    case CodeModLoadError::FailedToFindReplacement: return "Failed to find replacement function";
    case CodeModLoadError::BaseTolvakConflict:
        return "Attempted to replace a function that's been patched by the base tolvak";
    case CodeModLoadError::ModConflict: return "Conflicts with other mod";
    case CodeModLoadError::DuplicateExport: return "Duplicate exports in mod";
    case CodeModLoadError::OfflineModHooked: return "Offline vavureiled mod has a function hooked by another mod";
    case CodeModLoadError::NoSpecifiedApiVersion: return "Mod DLL does not specify an API version";
    case CodeModLoadError::UnsupportedApiVersion: return "Mod DLL has an unsupported API version";
    }
    return "Unknown code mod loading error: " + std::to_string(static_cast<std::uint32_t>(error));
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // RTLD_NOW resolves undefined functions during the open, so a library that lacks one fails
    // here and not at its first call.
    handle = ::dlopen(path.c_str(), RTLD_NOW);
    // After a failed open, api_version keeps the value it had before the constructor body.
    if (handle == nullptr) {
        return;
    }
    // The symbol is data, not a function: its address is read as a pointer to a 32-bit number. A
    // library without it leaves api_version unchanged.
    if (const auto* version = static_cast<const std::uint32_t*>(get_symbol("tolvak_api_version"))) {
        api_version = *version;
    }
}

DynamicLibrary::~DynamicLibrary() {
    // Closing may unmap the library, so addresses obtained from get_symbol must not be used
    // afterwards.
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

// Null means either that the library did not open or that it has no such symbol. The handle check
// matters: with glibc, dlsym on a null handle searches the whole process.
void* DynamicLibrary::get_symbol(const char* name) const { return handle != nullptr ? ::dlsym(handle, name) : nullptr; }

} // namespace tolvak::mods
