#pragma once

// The mod context: every opened mod with its manifest, settings and (once
// loaded) code; the kinds of content and container the mod manager knows;
// the games mods may target; the user's enabled mods and load order; and the
// thread that writes the mod list and the per-mod settings files.
//
// Lock order: the global mod_context_mutex, then mod_ops_mutex, then
// mod_config_storage_mutex. The members below never take the global one;
// their callers hold it (the saving thread never takes it).

#include <N64Tolvak/shim_function.hpp>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "libtolvak/config.hpp"
#include "libtolvak/mods/loading.hpp"
#include "libtolvak/mods/manifest.hpp"
#include "libtolvak/overlays.hpp"
#include "libtolvak/version.hpp"

namespace N64Tolvak {
struct Context;
}

namespace tolvak {
struct GameEntry;
}

namespace tolvak::mods {

class ModContext;
class ModHandle;

// A registered kind of content (an index into the context's content types).
struct ModContentTypeId {
    std::size_t value = 0;
    bool operator==(const ModContentTypeId&) const = default;
};

struct ModContentType {
    std::string content_filename; // its presence in a container marks the content
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModContext& context, const ModHandle& mod) = nullptr;
    void (*on_disabled)(ModContext& context, const ModHandle& mod) = nullptr;
    void (*on_reordered)(ModContext& context) = nullptr;
};

struct ModContainerType {
    std::vector<ModContentTypeId> supported_content_types; // empty: every type
    bool requires_manifest = true;
};

enum class DeprecationStatus : std::uint32_t {
    NotDeprecated = 0,
    IntegratedIntoGame = 1,
    UpdateRequired = 2,
    UninstallRequired = 3,
};

struct DeprecatedMod {
    DeprecationStatus status = DeprecationStatus::NotDeprecated;
    Version version; // the last affected version; -1.-1.-1: every version
};

std::string deprecation_status_to_message(DeprecationStatus status);

// Work for the saving thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
using ModConfigQueueItem =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// One mod a scan could not open.
struct ModOpenErrorDetails {
    std::filesystem::path mod_path; // the folder entry, or an in-memory mod's id
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

// One mod a load could not load.
struct ModLoadErrorDetails {
    ModLoadErrorDetails() = default;
    ModLoadErrorDetails(const std::string& mod_id_, ModLoadError error_, const std::string& error_param_)
            : mod_id(mod_id_), error(error_), error_param(error_param_) {}

    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

// A mod as the menus show it: a copy, independent of the context.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

// Results of is_dependency_met, as mods receive them.
enum class DependencyStatus : std::uint32_t {
    Found = 0,
    InvalidDependency = 1, // the mod declares no dependency of that id
    NotFound = 2,          // no mod of that id is loaded
    WrongVersion = 3,      // the loaded one is older than required
};

// One opened mod. Lives only in the context's list of opened mods.
class ModHandle {
public:
    ModHandle(const ModContext& context, ModManifest&& manifest, config::Config&& config,
              std::vector<std::size_t>&& game_indices, std::vector<ModContentTypeId>&& content_types,
              std::vector<char>&& thumbnail);
    ModHandle(ModHandle&&) noexcept;
    ModHandle& operator=(ModHandle&&) noexcept;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;
    ~ModHandle();

    std::size_t num_exports() const;
    std::size_t num_events() const;
    // The event's index among all loaded events; false for an unknown name.
    bool get_global_event_index(const std::string& event_name, std::size_t& out) const;
    ModDetails get_details() const;
    // Opens a native library the manifest lists, from the folder that holds
    // the mod, and binds its exports.
    CodeModLoadError load_native_library(const NativeLibraryManifest& lib_manifest, std::string& error_param);
    // A function the mod exports, from its code or its native libraries.
    bool get_export_function(const std::string& name, GenericFunction& out) const;
    // The lookups of the mod's exports and events by name (first wins).
    void populate_exports();
    void populate_events();

    // Members in the order they are destroyed last to first: the native
    // libraries close first, the container last.
    ModManifest manifest;
    config::Config config;
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<N64Tolvak::Context> vavureiler_context;
    std::vector<std::uint32_t> section_load_addresses;
    std::vector<ModContentTypeId> content_types;
    std::vector<char> thumbnail;
    std::unordered_map<std::string, std::size_t> exports_by_name;
    std::unordered_map<std::string, tolvak_func_t> native_library_exports;
    std::unordered_map<std::string, std::size_t> events_by_name;
    std::vector<std::unique_ptr<DynamicLibrary>> native_libraries;
    std::vector<std::size_t> game_indices;
    bool runtime_toggleable = true;
};

class ModContext {
public:
    // Registers the code and ROM patch content types and the "tkm"
    // container, and starts the saving thread, which writes a batch of
    // changes once none has come for the quiet period.
    explicit ModContext(std::chrono::milliseconds batch_quiet_period = std::chrono::seconds{1});
    // Stops the saving thread (which writes what is pending first).
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Registration.
    void register_game(const std::string& game_id);
    // Whether mods may name this game id: a game registered with it.
    bool is_game_registered(const std::string& game_id) const { return mod_game_ids.contains(game_id); }
    ModContentTypeId register_content_type(const ModContentType& type);
    bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                                 bool requires_manifest);
    void register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version);
    void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> mod_bytes);
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);

    // Queries by opened-mod index (the index must be valid, except for
    // get_mod_config_value).
    std::size_t num_opened_mods() const;
    std::string get_mod_id(std::size_t index) const;
    std::string get_mod_display_name(std::size_t index) const;
    Version get_mod_version(std::size_t index) const;
    std::filesystem::path get_mod_path(std::size_t index) const;
    std::pair<std::string, std::string> get_mod_import_info(std::size_t index, std::size_t import_index) const;
    std::size_t get_mod_order_index(std::size_t index) const;
    config::ConfigValueVariant get_mod_config_value(std::size_t index, const std::string& option_id) const;

    // Queries by mod id; an unknown id has its fixed empty answer.
    std::filesystem::path get_mod_filename(const std::string& mod_id) const;
    std::size_t get_mod_order_index(const std::string& mod_id) const;
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    config::Config* get_mod_config(const std::string& mod_id);
    const std::vector<char>& get_mod_thumbnail(const std::string& mod_id) const;
    config::ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    bool is_mod_deprecated(const std::string& mod_id, const Version& version) const;
    DeprecationStatus get_mod_deprecation_status(const std::string& mod_id) const;
    Version get_mod_deprecation_version(const std::string& mod_id) const;
    std::string get_mod_id_from_filename(const std::filesystem::path& filename) const;
    std::string get_latest_game_mode_id() const;
    bool is_content_runtime_toggleable(ModContentTypeId content_type) const;
    std::size_t game_mode_count(const std::string& game_id, bool include_disabled) const;

    // Details and dependencies.
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    std::vector<ModDetails> get_all_mod_details(const std::string& game_id) const;
    DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;
    void check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors);
    static void on_code_mod_enabled(ModContext& context, const ModHandle& mod);

    // Scanning and opening.
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& mod_folder);
    ModOpenError open_mod_from_path(const std::filesystem::path& mod_path, std::string& error_param,
                                    const std::vector<ModContentTypeId>& supported_content_types,
                                    bool requires_manifest);
    ModOpenError open_mod_from_memory(std::span<const std::uint8_t> mod_bytes, std::string& error_param,
                                      const std::vector<ModContentTypeId>& supported_content_types,
                                      bool requires_manifest);
    ModOpenError open_mod_from_manifest(ModManifest& manifest, std::string& error_param,
                                        const std::vector<ModContentTypeId>& supported_content_types,
                                        bool requires_manifest);
    void add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<std::size_t>&& game_indices,
                        std::vector<ModContentTypeId>&& content_types, std::vector<char>&& thumbnail);

    // The mod list file, enabling, ordering and option values.
    void load_mods_config();
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
    void set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index);
    void set_latest_game_mode_id(const std::string& game_mode_id);
    void set_mod_config_value(std::size_t index, const std::string& option_id, const config::ConfigValueVariant& value);
    void set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                              const config::ConfigValueVariant& value);

    // Loading into the game: the enabled mods of the game above the load
    // address; an empty result is success.
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode_id,
                                               std::uint8_t* rdram, std::int32_t load_address, std::uint32_t& ram_used);
    ModLoadError load_mod(ModHandle& mod, std::string& error_param);
    // Places the mod's sections from the load address up.
    CodeModLoadError init_mod_code(std::uint8_t* rdram,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& section_map, ModHandle& mod,
                                   std::int32_t load_address, bool hooks_available, std::uint32_t& ram_added,
                                   std::string& error_param);
    // Makes the mod's host code and its native libraries ready.
    CodeModLoadError load_mod_code(std::uint8_t* rdram, ModHandle& mod, std::uint32_t base_event_index,
                                   std::string& error_param);
    // Binds the mod to the game, the other mods and the event and hook
    // tables, and patches the game functions it replaces.
    CodeModLoadError resolve_code_dependencies(
        ModHandle& mod, std::size_t mod_index,
        const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
        std::string& error_param);
    // Regenerates the hooked game functions that no mod replaces.
    std::vector<ModLoadErrorDetails>
    regenerate_with_hooks(const std::vector<std::pair<HookDefinition, std::size_t>>& sorted_unprocessed_hooks,
                          const std::unordered_map<std::uint32_t, std::uint16_t>& section_map,
                          const std::unordered_map<tolvak_func_t, overlays::BasePatchedFunction>& base_patched_funcs,
                          std::span<const std::uint8_t> rom_image);

    // State changes.
    void rebuild_mod_order_lookup();
    void close_mods();
    void unload_mods();
    // Gives every redirected native function its own code back, then
    // releases the regenerated code.
    void restore_regenerated_functions();

    // The saving thread's body.
    void dirty_mod_configuration_thread_process();
    // Starts the saving thread on the first save asked for, not when the
    // context is made: the program's context is made before main, and a
    // program that never saves mod settings runs no extra thread.
    void start_saving_thread();

    // State, in declaration order.
    std::vector<ModContentType> content_types;
    std::unordered_map<std::string, ModContainerType> container_types; // "." + extension
    std::unordered_map<std::string, std::size_t> mod_game_ids;
    std::unordered_map<std::string, std::span<const std::uint8_t>> embedded_mod_bytes;
    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, std::size_t> opened_mods_by_id;
    std::unordered_map<std::string, std::size_t> opened_mods_by_filename;
    std::vector<std::size_t> mod_order;
    std::vector<std::size_t> mod_order_lookup;
    mutable std::mutex mod_ops_mutex;
    std::unordered_set<std::string> opened_mod_ids;
    std::unordered_set<std::string> enabled_mods;
    std::unordered_set<std::string> auto_enabled_mods;
    std::unordered_map<std::string, DeprecatedMod> deprecated_mods;
    std::unordered_map<tolvak_func_t, PatchData> patched_funcs;
    std::unordered_map<std::string, std::size_t> loaded_mods_by_id;
    std::once_flag mod_configuration_thread_started;
    std::unique_ptr<std::thread> mod_configuration_thread;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> mod_configuration_queue;
    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory;
    mutable std::mutex mod_config_storage_mutex;
    std::vector<std::size_t> loaded_code_mods;
    std::unique_ptr<ModCodeHandle> regenerated_code_handle;
    // The native functions redirected into regenerated code, in order, with
    // the bytes the jump overwrote.
    std::vector<std::pair<tolvak_func_t, PatchData>> regenerated_funcs;
    std::unordered_map<HookDefinition, std::size_t> hook_slots;
    std::vector<bool> processed_hook_slots;
    config::ConfigSchema empty_schema;
    std::vector<char> empty_bytes;
    std::size_t num_events = 0;
    ModContentTypeId rom_patch_content_type_id;
    std::size_t active_game = SIZE_MAX;
    std::string latest_game_mode_id;
    std::vector<std::unique_ptr<N64Tolvak::ShimFunction>> shim_functions;
    // The ROM as it was before a mod's patch, given back when mods unload.
    std::vector<std::uint8_t> unpatched_rom;

private:
    const std::chrono::milliseconds batch_quiet_period;

    // The dependency closure of the enabled mod: the ids of its non-optional,
    // non-deprecated dependencies, recursively; on_enabled callbacks of each
    // new one when mods are loaded and notify is set.
    void collect_auto_enabled(const std::string& mod_id, std::unordered_set<std::string>& into, bool notify);
};

// The mod list file "mods.json".
bool save_mods_config(const std::filesystem::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);
bool parse_mods_config(const std::filesystem::path& path, std::string& latest_game_mode,
                       std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order);

} // namespace tolvak::mods
