#pragma once

// The manifest "mod.json" of a mod container, the options of its
// configuration schema, and the per-mod settings file
// "mod_config/<id>.json".

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "libtolvak/config.hpp"
#include "libtolvak/mods/file_handle.hpp"
#include "libtolvak/mods/manifest_error.hpp"
#include "libtolvak/version.hpp"

namespace tolvak::mods {

struct Dependency {
    std::string mod_id;
    Version version{0, 0, 0, ""}; // the lowest acceptable version
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name; // the library's file name without ".so"
    std::vector<std::string> exports;
};

struct ModManifest {
    std::filesystem::path mod_root_path; // set by the opener
    std::vector<std::string> game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;                            // required ones first, then optional
    std::unordered_map<std::string, std::size_t> dependencies_by_id; // first listing wins
    Version minimum_tolvak_version;
    Version version;
    bool enabled_by_default = true;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries; // sorted by name
    std::unique_ptr<ModFileHandle> file_handle;          // set by the opener
};

// Parses the bytes of "mod.json". With a configuration, the schema's options
// are added to it and their dependencies recorded; without one they are only
// checked as far as their own keys go. On failure error_param names the key
// or value at fault, and manifest and config hold a partial parse.
ModOpenError parse_manifest(ModManifest& manifest, const std::vector<char>& manifest_data, std::string& error_param,
                            config::Config* config);

// One option object of "config_schema"/"options".
ModOpenError parse_manifest_config_schema_option(const nlohmann::json& option, config::Config* config,
                                                 std::string& error_param);
// The "disabled_from" and "hidden_from" of an option already in config:
// Good, InvalidDisableOptionDependency or InvalidHiddenOptionDependency.
ModOpenError parse_config_option_dependencies(const nlohmann::json& option, config::Config& config);
// The values a "matches" value names for the source option.
std::vector<config::ConfigValueVariant> parse_config_option_dependency_matches(const nlohmann::json& matches,
                                                                               const config::ConfigOption& source);

// Reads the mod's stored values into config; a missing, unreadable or
// foreign file leaves the defaults. False when a file was read but is not
// this mod's.
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config);
// Writes the settings file of the mod from the given storage object.
bool save_mod_config_storage(const std::string& mod_id, const Version& mod_version, const config::Config& config,
                             const nlohmann::json& storage);

} // namespace tolvak::mods
