#include "tolvakui/screens/ui_mod_installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/file_io.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/safe_path.hpp"

namespace tolvakui {

namespace fs = std::filesystem;

namespace {

const std::string loose_library_text = "The provided mod(s) must be installed without extracting the ZIP file(s). "
                                       "Please install the mod ZIP file(s) directly.";
const std::string unable_to_write_text = "Unable to write to mod directory.";
constexpr std::string_view texture_pack_database = "xelu.json";
constexpr std::string_view texture_pack_extension = ".xpk";
constexpr std::string_view mod_extension = ".tkm";

fs::path with_suffix(const fs::path& path, std::u8string_view suffix) {
    std::u8string text = path.u8string();
    text += suffix;
    return fs::path(std::move(text));
}

fs::path staged_path(const fs::path& path) { return with_suffix(path, NewExtension); }

std::string file_name(const fs::path& path) { return path.filename().string(); }

bool is_container_extension(const fs::path& path) {
    const fs::path extension = path.extension();
    return extension == mod_extension || extension == texture_pack_extension;
}

// Anything at the path, a link included (a link is never followed here).
bool path_taken(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A new file at path, created by this call: never through a link and never
// over anything already there. -1 when that cannot be done.
int create_exclusive(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Streams one entry into a new file at staged. False, with nothing left
// behind, when the entry cannot be extracted; nullopt when the file cannot
// be created.
std::optional<bool> extract_entry(const tolvak::ZipReader& reader, std::size_t index, const fs::path& staged) {
    const int fd = create_exclusive(staged);
    if (fd < 0) {
        return std::nullopt;
    }
    // The pieces arrive in order, so each lands where the last one ended.
    const bool extracted = reader.extract(index, [fd](std::span<const std::uint8_t> piece) {
        return jorvo::files::write_all(fd, piece.data(), piece.size());
    });
    // A failing close alone is no failure of the extraction.
    ::close(fd);
    if (!extracted) {
        remove_quietly(staged);
    }
    return extracted;
}

// Copies source to a new file at staged without reading it whole; on a
// failed copy, whatever this call wrote is removed again.
bool copy_to_staged(const fs::path& source, const fs::path& staged) {
    return jorvo::files::copy_file(source, staged, {.target = jorvo::files::WriteTarget::new_file});
}

// What the validation found in an archive.
struct Identity {
    bool valid = false;
    std::string mod_id;
    std::string display_name;
    tolvak::Version version; // unset unless found
    // The first game the manifest names that no registered game is: the
    // scan would refuse the mod as "Mod is for a different game".
    std::string other_game;
};

// A mod when the archive holds a manifest that parses (whatever its name);
// otherwise a texture pack when it is named ".xpk" and holds the texture-pack
// database (its name in any case); otherwise nothing.
Identity validate(tolvak::mods::ZipModFileHandle& handle, const fs::path& final_path, bool single) {
    Identity identity;
    bool exists = false;
    const std::vector<char> manifest_bytes = handle.read_file(std::string(ManifestFilename), exists);
    if (exists) {
        tolvak::mods::ModManifest manifest;
        std::string error_param;
        if (tolvak::mods::parse_manifest(manifest, manifest_bytes, error_param, nullptr) ==
            tolvak::mods::ModOpenError::Good) {
            identity = {true, manifest.mod_id, manifest.display_name, manifest.version, {}};
            for (const std::string& game_id : manifest.game_ids) {
                if (!tolvak::mods::is_mod_game_registered(game_id)) {
                    identity.other_game = game_id;
                    break;
                }
            }
        }
        return identity;
    }
    if (final_path.extension() == texture_pack_extension &&
        handle.reader().locate(texture_pack_database, true).has_value()) {
        identity.valid = true;
        identity.mod_id = final_path.stem().string();
        identity.display_name = identity.mod_id;
        if (single) {
            identity.version = tolvak::Version{0, 0, 0, {}};
        }
    }
    return identity;
}

// Why a valid mod is not installed: it is for another game, or deprecated.
std::optional<std::string> refusal_text(const Identity& identity, const fs::path& named) {
    if (!identity.other_game.empty()) {
        return file_name(named) + " is a mod for a different game (" + identity.other_game + ").";
    }
    if (!tolvak::mods::is_mod_deprecated(identity.mod_id, identity.version)) {
        return std::nullopt;
    }
    return "Ignoring " + file_name(named) + " for installation. " +
           tolvak::mods::deprecation_status_to_message(tolvak::mods::get_mod_deprecation_status(identity.mod_id));
}

ModInstaller::Installation installation_of(const Identity& identity, const fs::path& final_path) {
    ModInstaller::Installation installation;
    installation.mod_id = identity.mod_id;
    installation.display_name = identity.display_name;
    installation.mod_version = identity.version;
    installation.mod_file = final_path;
    installation.needs_overwrite_confirmation = path_taken(final_path);
    return installation;
}

// A stale staged file inside the mods folder is replaced: unlinked (a link
// is removed, never followed) and created anew.
std::optional<bool> extract_replacing(const tolvak::ZipReader& reader, std::size_t index, const fs::path& staged) {
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
        return std::nullopt;
    }
    return extract_entry(reader, index, staged);
}

} // namespace

bool is_dynamic_lib(const fs::path& path) {
    return path.extension() == ".so" || file_name(path).find(".so.") != std::string::npos;
}

void remove_and_rename(std::vector<std::string>& errors, const fs::path& path) {
    const fs::path staged = staged_path(path);
    if (path_taken(path)) {
        remove_quietly(with_suffix(path, OldExtension));
    }
    try {
        jorvo::files::publish_prepared_file(staged, path);
    } catch (const std::system_error&) {
        remove_quietly(staged);
        errors.push_back("Unable to rename " + file_name(path) + ".");
    }
}

void ModInstaller::start_mod_installation(const std::list<fs::path>& file_paths, ProgressCallback progress_callback,
                                          Result& result) {
    result.error_messages.clear();
    result.installations.clear();
    for (const fs::path& path : file_paths) {
        if (is_dynamic_lib(path)) {
            result.error_messages.push_back(loose_library_text);
            return;
        }
    }
    for (const fs::path& path : file_paths) {
        tolvak::mods::ModOpenError error = tolvak::mods::ModOpenError::Good;
        tolvak::mods::ZipModFileHandle handle(path, error);
        if (error != tolvak::mods::ModOpenError::Good) {
            result.error_messages.push_back(file_name(path) + " is not a valid zip or mod.");
            continue;
        }
        if (is_container_extension(path)) {
            start_single_mod_installation(path, handle, progress_callback, result);
        } else {
            start_package_mod_installation(path, handle, progress_callback, result);
        }
    }
}

void ModInstaller::finish_mod_installation(const Result& result, std::vector<std::string>& errors) {
    errors.clear();
    // A container whose name holds ".so." is listed as its own library too;
    // it is swapped in once (a second swap would find no staged copy).
    std::set<fs::path> swapped;
    const auto swap_once = [&](const fs::path& path) {
        if (swapped.insert(path).second) {
            remove_and_rename(errors, path);
        }
    };
    for (const Installation& installation : result.installations) {
        swap_once(installation.mod_file);
        for (const fs::path& path : installation.additional_files) {
            swap_once(path);
        }
    }
}

void ModInstaller::cancel_mod_installation(const Result& result, std::vector<std::string>& errors) {
    errors.clear();
    for (const Installation& installation : result.installations) {
        remove_quietly(staged_path(installation.mod_file));
        for (const fs::path& path : installation.additional_files) {
            remove_quietly(staged_path(path));
        }
    }
}

void start_single_mod_installation(const fs::path& source, tolvak::mods::ZipModFileHandle& handle,
                                   ModInstaller::ProgressCallback, ModInstaller::Result& result) {
    const fs::path final_path = tolvak::mods::get_mods_directory() / source.filename();
    const fs::path staged = staged_path(final_path);
    const Identity identity = validate(handle, source, true);
    if (std::optional<std::string> text = refusal_text(identity, source)) {
        result.error_messages.push_back(std::move(*text));
        return;
    }
    if (!identity.valid) {
        result.error_messages.push_back(source.string() + " is not a mod.");
        remove_quietly(staged);
        return;
    }
    // A stale staged file (or a link there) stays and fails the copy.
    if (!copy_to_staged(source, staged)) {
        result.error_messages.push_back("Unable to install " + file_name(source) + " to mod directory.");
        return;
    }
    result.installations.push_back(installation_of(identity, final_path));
}

void start_package_mod_installation(const fs::path& source, tolvak::mods::ZipModFileHandle& handle,
                                    ModInstaller::ProgressCallback, ModInstaller::Result& result) {
    const tolvak::ZipReader& reader = handle.reader();
    const std::size_t entry_count = reader.entry_count();
    const std::string no_mods_text = "No mods found in " + file_name(source) + ".";
    if (entry_count == 0) {
        result.error_messages.push_back(no_mods_text);
        return;
    }
    const std::string failed_text = "Failed to install " + file_name(source) + " to mod directory.";
    const fs::path mods_directory = tolvak::mods::get_mods_directory();

    std::list<fs::path> libraries;
    ModInstaller::Installation* owner = nullptr;
    bool found = false;
    for (std::size_t index = 0; index < entry_count; ++index) {
        const std::optional<std::string> name = reader.entry_name(index);
        if (!name) {
            continue;
        }
        const fs::path entry_path(*name);
        const bool mod_entry = is_container_extension(entry_path);
        const bool library_entry = is_dynamic_lib(entry_path);
        if (!mod_entry && !library_entry) {
            continue;
        }
        found = found || mod_entry;
        // Names that would leave the mods folder (absolute, "..", "\",
        // through a link) are refused; the rest of the package goes on.
        const std::optional<fs::path> final_path = tolvak::safe_child(mods_directory, *name);
        if (!final_path) {
            result.error_messages.push_back(unable_to_write_text);
            continue;
        }
        const fs::path staged = staged_path(*final_path);
        const std::string invalid_text = "Invalid mod (" + file_name(*final_path) + ") in " + file_name(source) + ".";

        if (mod_entry) {
            const std::optional<bool> extracted = extract_replacing(reader, index, staged);
            if (!extracted) {
                result.error_messages.push_back(unable_to_write_text);
                continue;
            }
            if (!*extracted) {
                result.error_messages.push_back(failed_text);
                continue;
            }
            std::optional<Identity> identity;
            std::optional<std::string> refused;
            {
                tolvak::mods::ModOpenError error = tolvak::mods::ModOpenError::Good;
                tolvak::mods::ZipModFileHandle staged_handle(staged, error);
                if (error == tolvak::mods::ModOpenError::Good) {
                    identity = validate(staged_handle, *final_path, false);
                    refused = refusal_text(*identity, *final_path);
                }
            }
            if (refused) {
                result.error_messages.push_back(std::move(*refused));
            }
            if (!identity || !identity->valid) {
                result.error_messages.push_back(invalid_text);
            }
            if (refused || !identity || !identity->valid) {
                remove_quietly(staged);
                continue;
            }
            ModInstaller::Installation& staged_installation =
                result.installations.emplace_back(installation_of(*identity, *final_path));
            if (owner == nullptr && final_path->extension() == mod_extension) {
                owner = &staged_installation;
            }
        }
        if (library_entry) {
            const std::optional<bool> extracted = extract_replacing(reader, index, staged);
            if (!extracted || !*extracted) {
                result.error_messages.push_back(failed_text);
                continue;
            }
            libraries.push_back(*final_path);
        }
    }

    if (owner != nullptr) {
        for (const fs::path& library : libraries) {
            owner->additional_files.push_back(library);
            owner->needs_overwrite_confirmation = owner->needs_overwrite_confirmation || path_taken(library);
        }
    } else {
        for (const fs::path& library : libraries) {
            remove_quietly(staged_path(library));
        }
    }
    if (!found) {
        result.error_messages.push_back(no_mods_text);
    }
}

} // namespace tolvakui
