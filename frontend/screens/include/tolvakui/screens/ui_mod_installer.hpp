// The mod installer: mods, texture packs and the native libraries of mods
// put into the mods folder in two phases. Staging checks every dropped file
// and writes each new file beside its final place under ".new"; nothing
// installed is touched. Completion then swaps every staged file into place,
// or cancelling deletes them. The installer keeps no state of its own: the
// staged files on disk and the caller's copies of the Result are all there is.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "libtolvak/mods/file_handle.hpp"
#include "libtolvak/version.hpp"

namespace tolvakui {

// Appended to a file's whole path (UTF-8): its staged copy, and the
// previous file during a swap.
inline constexpr std::u8string_view NewExtension = u8".new";
inline constexpr std::u8string_view OldExtension = u8".old";
// The manifest entry at a mod container's root.
inline constexpr std::string_view ManifestFilename = "mod.json";

struct ModInstaller {
    // One staged mod or texture pack.
    struct Installation {
        std::string mod_id;       // a texture pack's: the stem of its file name
        std::string display_name; // a texture pack's: the same as mod_id
        tolvak::Version mod_version;
        std::filesystem::path mod_file;                    // final path; staged as mod_file + ".new"
        std::list<std::filesystem::path> additional_files; // final paths of its native libraries
        bool needs_overwrite_confirmation = false;         // a final path is taken already
    };

    struct Result {
        std::list<std::string> error_messages; // in the order the failures were met
        std::list<Installation> installations; // in staging order
    };

    // An installed mod that a staged one would replace.
    struct Confirmation {
        std::string old_mod_name; // "?" when no installed mod is known for the file
        std::string new_mod_name;
        std::string old_mod_id;
        std::string new_mod_id;
        tolvak::Version old_version; // 0.0.0 when no installed mod is known
        tolvak::Version new_version;
    };

    using ProgressCallback = std::function<void(std::filesystem::path, unsigned long, unsigned long)>;

    // Empties the result, then stages every file: a ".tkm" or ".xpk" as one
    // container, any other zip as a package of containers and libraries. A
    // shared library among the files refuses the whole list. The progress
    // callback is never called.
    static void start_mod_installation(const std::list<std::filesystem::path>& file_paths,
                                       ProgressCallback progress_callback, Result& result);
    // Swaps every staged file of the result into place; one text per file
    // that could not be.
    static void finish_mod_installation(const Result& result, std::vector<std::string>& errors);
    // Deletes every staged file of the result; errors stays empty.
    static void cancel_mod_installation(const Result& result, std::vector<std::string>& errors);
};

// A shared library's name: the extension ".so", or ".so." in the file name
// (versioned libraries). Case-sensitive.
bool is_dynamic_lib(const std::filesystem::path& path);

// Replaces path with its staged copy in one rename, so that a reader (or a
// crash) finds either the previous file or the new one. A leftover of an
// earlier swap (path + ".old") goes first. On failure the staged copy is
// deleted, the previous file stays and "Unable to rename <name>." is added.
void remove_and_rename(std::vector<std::string>& errors, const std::filesystem::path& path);

// The two stagers, on a container already open on the source.
void start_single_mod_installation(const std::filesystem::path& source, tolvak::mods::ZipModFileHandle& handle,
                                   ModInstaller::ProgressCallback progress_callback, ModInstaller::Result& result);
void start_package_mod_installation(const std::filesystem::path& source, tolvak::mods::ZipModFileHandle& handle,
                                    ModInstaller::ProgressCallback progress_callback, ModInstaller::Result& result);

} // namespace tolvakui
