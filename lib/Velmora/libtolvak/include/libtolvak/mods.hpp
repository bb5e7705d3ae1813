#pragma once

// The mod manager as the rest of the program reaches it: each function below
// takes the mod context's lock for its whole call and forwards to the one
// mod context.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libtolvak/config.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/file_handle.hpp"
#include "libtolvak/mods/loading.hpp"
#include "libtolvak/mods/manifest.hpp"
#include "libtolvak/version.hpp"

namespace tolvak::mods {

// Start-up: the folders "mods" and "mod_config" and the mod list path in the
// configuration folder (no lock); then a scan, whose failures are printed,
// followed by the mod list file; then the functions exported to mods.
void initialize_mods();
void scan_mods();
void register_config_exports();
void register_hook_exports();
// The configuration folder's "mods" (not created; no lock).
std::filesystem::path get_mods_directory();

void close_mods();
void enable_mod(const std::string& mod_id, bool enabled);
std::size_t game_mode_count(const std::string& game_id, bool include_disabled);
std::vector<ModDetails> get_all_mod_details(const std::string& game_id);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
// Whether a registered game is the one mods name with this id; a mod that
// names another is refused as "Mod is for a different game".
bool is_mod_game_registered(const std::string& game_id);
std::string get_latest_game_mode_id();
// Used after the lock is released: valid as long as the mod stays opened.
config::Config* get_mod_config(const std::string& mod_id);
const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id);
config::ConfigValueVariant get_mod_config_value(std::size_t mod_index, const std::string& option_id);
config::ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id);
DeprecationStatus get_mod_deprecation_status(const std::string& mod_id);
Version get_mod_deprecation_version(const std::string& mod_id);
std::string get_mod_display_name(std::size_t mod_index);
std::filesystem::path get_mod_filename(const std::string& mod_id);
std::string get_mod_id(std::size_t mod_index);
std::string get_mod_id_from_filename(const std::filesystem::path& filename);
std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index);
std::size_t get_mod_order_index(const std::string& mod_id);
std::size_t get_mod_order_index(std::size_t mod_index);
std::filesystem::path get_mod_path(std::size_t mod_index);
// A copy: the bytes stay valid whatever happens to the mod afterwards.
std::vector<char> get_mod_thumbnail(const std::string& mod_id);
Version get_mod_version(std::size_t mod_index);
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_deprecated(const std::string& mod_id, const Version& version);
bool is_mod_enabled(const std::string& mod_id);
void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> mod_bytes);
bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                                 bool requires_manifest);
ModContentTypeId register_mod_content_type(const ModContentType& content_type);
void set_latest_game_mode_id(const std::string& game_mode_id);
void set_mod_config_value(std::size_t mod_index, const std::string& option_id, const config::ConfigValueVariant& value);
void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                          const config::ConfigValueVariant& value);
void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index);

} // namespace tolvak::mods
