/*
 * Opens the mods found in a folder, then the embedded ones whose id no opened mod already has, and
 * returns the entries that failed. A candidate gets a file handle over a zip file, a loose folder
 * or bytes in memory, and these routes meet in open_mod_from_manifest, which reads the manifest or
 * fills in defaults, checks it and hands the result to add_opened_mod. That last step fills the
 * mod list and its lookup tables under mod_ops_mutex. Embedded mods must be registered before the
 * scan that should open them.
 */
#include <cstdio>
#include <system_error>

#include "libtolvak/mods/context.hpp"

namespace tolvak::mods {

namespace fs = std::filesystem;

namespace {

// The entry's type with links followed; nothing known on an error.
fs::file_type followed_type(const fs::directory_entry& entry) {
    // An entry that is not a link is answered through the directory entry, which may hold the type
    // cached from the listing.
    std::error_code error;
    if (!entry.is_symlink(error) && !error) {
        const fs::file_status status = entry.status(error);
        if (!error) {
            return status.type();
        }
    }
    // Links, and entries whose first query failed, are asked again by path. fs::status follows the
    // link, so a link to a zip file counts as a regular file; a link whose target is gone counts
    // as neither file nor folder, and the scan skips it.
    const fs::file_status status = fs::status(entry.path(), error);
    return error ? fs::file_type::none : status.type();
}

// A link of the mods folder that leads out of it (resolved as far as its
// links exist); such a mod would be read from elsewhere.
bool leads_outside(const fs::directory_entry& entry, const fs::path& mod_folder) {
    std::error_code error;
    if (!entry.is_symlink(error) || error) {
        return false;
    }
    // Both sides are resolved before they are compared, since the path of the mods folder may
    // contain links too. If either cannot be resolved, the entry counts as outside.
    const fs::path resolved_folder = fs::canonical(mod_folder, error);
    if (error) {
        return true;
    }
    const fs::path resolved = fs::weakly_canonical(entry.path(), error);
    if (error) {
        return true;
    }
    const fs::path relative = resolved.lexically_relative(resolved_folder);
    // With the folder at /mods, a link to /mods2/a.zip gives ../mods2/a.zip and counts as outside,
    // which a plain string prefix test would miss; a link to /mods/b/a.zip gives b/a.zip and stays
    // inside. An empty result means that no relative path exists.
    return relative.empty() || *relative.begin() == "..";
}

} // namespace

// Mods opened earlier are closed first, so the list is rebuilt from the folder and the embedded
// mods. A mod that fails is recorded and the scan goes on with the next one.
std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const fs::path& mod_folder) {
    std::vector<ModOpenErrorDetails> failures;
    close_mods();

    std::error_code error;
    // With the error_code forms, a folder that cannot be listed or an error while advancing just
    // ends the loop, and the embedded mods below still get their turn.
    fs::directory_iterator entries(mod_folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const fs::path& path = entry.path();
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        std::string error_param;
        ModOpenError result = ModOpenError::Good;
        // This comes before the type test, because followed_type looks through the link and would
        // see an ordinary file or folder.
        if (leads_outside(entry, mod_folder)) {
            std::printf("Opening mod %s\n", stem.c_str());
            failures.push_back({path, ModOpenError::ErrorReadingModFiles, path.filename().string()});
            continue;
        }
        switch (followed_type(entry)) {
        case fs::file_type::regular: {
            const auto container = container_types.find(extension);
            if (container == container_types.end()) {
                std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
                // Inside the switch, continue belongs to the for loop: the result check below is
                // passed over and the next entry is fetched.
                continue;
            }
            std::printf("Opening mod %s\n", stem.c_str());
            result = open_mod_from_path(path, error_param, container->second.supported_content_types,
                                        container->second.requires_manifest);
            break;
        }
        case fs::file_type::directory:
            std::printf("Opening mod %s\n", stem.c_str());
            // A folder has no container type to narrow its contents, so the empty list makes
            // open_mod_from_manifest try all of content_types, and the manifest is mandatory.
            result = open_mod_from_path(path, error_param, {}, true);
            break;
        default: std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str()); continue;
        }
        if (result != ModOpenError::Good) {
            failures.push_back({path, result, error_param});
        }
    }

    for (const auto& [mod_id, bytes] : embedded_mod_bytes) {
        // A mod from the folder takes the place of the embedded one with the same id, which is why
        // the folder is scanned first.
        if (opened_mods_by_id.contains(mod_id)) {
            continue;
        }
        std::string error_param;
        const ModOpenError result = open_mod_from_memory(bytes, error_param, {}, true);
        if (result != ModOpenError::Good) {
            // Embedded bytes have no path, so the id fills that field of the report.
            failures.push_back({fs::path(mod_id), result, error_param});
        }
    }
    std::fflush(stdout);
    return failures;
}

// Picks the handle by what the path is, not by its extension; the caller has already turned the
// extension into the last two arguments. The manifest lives in this frame until it is moved into
// the mod list, so an early return destroys it together with its handle.
ModOpenError ModContext::open_mod_from_path(const fs::path& mod_path, std::string& error_param,
                                            const std::vector<ModContentTypeId>& supported_content_types,
                                            bool requires_manifest) {
    ModManifest manifest;
    manifest.mod_root_path = mod_path;
    error_param.clear();

    std::error_code error;
    if (!fs::exists(fs::status(mod_path, error))) {
        return ModOpenError::ModDoesNotExist;
    }
    const bool is_file = fs::is_regular_file(mod_path, error);
    // The second query would overwrite error, so it runs only if the first one succeeded.
    const bool is_folder = !error && fs::is_directory(mod_path, error);
    if (error) {
        return ModOpenError::ErrorReadingModFiles;
    }
    ModOpenError handle_error = ModOpenError::Good;
    if (is_file) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(mod_path, handle_error);
        if (handle_error != ModOpenError::Good) {
            return handle_error;
        }
    } else if (is_folder) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(mod_path, handle_error);
    } else {
        return ModOpenError::NotFileOrFolder;
    }
    return open_mod_from_manifest(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_memory(std::span<const std::uint8_t> mod_bytes, std::string& error_param,
                                              const std::vector<ModContentTypeId>& supported_content_types,
                                              bool requires_manifest) {
    ModManifest manifest;
    error_param.clear();
    ModOpenError handle_error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(mod_bytes, handle_error);
    if (handle_error != ModOpenError::Good) {
        // Whatever the handle reports, the caller sees InvalidZipFile. On success mod_root_path
        // stays empty, as there is no file behind the mod.
        return ModOpenError::InvalidZipFile;
    }
    return open_mod_from_manifest(manifest, error_param, supported_content_types, requires_manifest);
}

// The mod enters opened_mods only after the last check here, so a rejected mod is not listed
// there.
ModOpenError ModContext::open_mod_from_manifest(ModManifest& manifest, std::string& error_param,
                                                const std::vector<ModContentTypeId>& supported_content_types,
                                                bool requires_manifest) {
    config::Config config;
    bool exists = false;
    const std::vector<char> manifest_data = manifest.file_handle->read_file("mod.json", exists);
    // A file of the mod that lies outside it is an entry that cannot be read.
    const auto refused = [&manifest, &error_param] {
        error_param = manifest.file_handle->refused_name();
        return !error_param.empty();
    };
    // Asked before exists is looked at, so a refused mod.json gives ErrorReadingModFiles and not
    // MissingModJson or the defaults.
    if (refused()) {
        return ModOpenError::ErrorReadingModFiles;
    }
    if (exists) {
        const ModOpenError error = parse_manifest(manifest, manifest_data, error_param, &config);
        if (error != ModOpenError::Good) {
            return error;
        }
    } else if (requires_manifest) {
        return ModOpenError::MissingModJson;
    } else {
        // A container type without a manifest: defaults from the file name.
        ModManifest defaults;
        // The handle has to move over first: the assignment that ends this branch replaces the
        // whole manifest and would destroy a handle left in it.
        defaults.file_handle = std::move(manifest.file_handle);
        defaults.mod_root_path = manifest.mod_root_path;
        // Naming all registered games lets the manifest pass the game check below.
        for (const auto& [game_id, game_index] : mod_game_ids) {
            defaults.game_ids.push_back(game_id);
        }
        // A file named Sky.abc, for example, gets Sky as both id and display name.
        defaults.mod_id = defaults.mod_root_path.stem().string();
        defaults.display_name = defaults.mod_id;
        defaults.authors = {"Unknown"};
        defaults.enabled_by_default = true;
        defaults.version = Version{0, 0, 0, ""};
        defaults.minimum_tolvak_version = Version{0, 0, 0, ""};
        manifest = std::move(defaults);
    }

    // The first mod opened under an id wins; directory_iterator lists the entries in no specified
    // order.
    if (opened_mod_ids.contains(manifest.mod_id)) {
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateModFound;
    }
    opened_mod_ids.insert(manifest.mod_id);

    std::vector<std::size_t> game_indices;
    // One unregistered game id rejects the mod, even if its other ids are known.
    for (const std::string& game_id : manifest.game_ids) {
        const auto game = mod_game_ids.find(game_id);
        if (game == mod_game_ids.end()) {
            error_param = game_id;
            return ModOpenError::ModForDifferentGame;
        }
        game_indices.push_back(game->second);
    }

    std::vector<ModContentTypeId> found_types;
    // A content type counts as present when its file exists in the mod. Finding none is not an
    // error; the mod then opens with an empty list.
    const auto test_type = [&](ModContentTypeId type) {
        if (manifest.file_handle->file_exists(content_types[type.value].content_filename)) {
            found_types.push_back(type);
        }
    };
    if (supported_content_types.empty()) {
        for (std::size_t i = 0; i < content_types.size(); ++i) {
            test_type(ModContentTypeId{i});
        }
    } else {
        for (const ModContentTypeId type : supported_content_types) {
            test_type(type);
        }
    }

    // Set here for both branches above, so a mod that took the defaults also has an id and a
    // version in its config.
    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, config);

    std::vector<char> thumbnail = manifest.file_handle->read_file("thumb.dds", exists);
    // From here on exists speaks of the thumbnail, no longer of the manifest. A mod without either
    // image still opens.
    if (!exists) {
        thumbnail = manifest.file_handle->read_file("thumb.png", exists);
    }
    // The code file is read when the mod loads; one that lies outside the
    // mod is found now, so that the mod is listed with it.
    manifest.file_handle->file_exists("mod_binary.bin");
    if (refused()) {
        return ModOpenError::ErrorReadingModFiles;
    }

    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(found_types),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

void ModContext::add_opened_mod(ModManifest&& manifest, config::Config&& config,
                                std::vector<std::size_t>&& game_indices, std::vector<ModContentTypeId>&& types,
                                std::vector<char>&& thumbnail) {
    std::lock_guard lock{mod_ops_mutex};
    // Taken under the lock and before the element is added, so it is the position the new mod will
    // get; the lookup tables and mod_order refer to the mod by it.
    const std::size_t index = opened_mods.size();
    opened_mods_by_id.emplace(manifest.mod_id, index);
    opened_mods_by_filename.emplace(manifest.mod_root_path.filename().string(), index);
    // This must follow the two emplace calls above, which still read the id and path from the
    // manifest.
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices), std::move(types),
                             std::move(thumbnail));
    mod_order.push_back(index);
}

// Opens nothing yet. The bytes come in as a view, so their memory must stay valid for as long as
// scans may read it.
void ModContext::register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> mod_bytes) {
    embedded_mod_bytes.emplace(mod_id, mod_bytes);
}

} // namespace tolvak::mods
