/*
 * Keeps the state of the mod manager: the opened mods, their order, the enabled sets and the
 * registered games, content types and containers. The vector opened_mods is the centre, and the
 * maps by id and by filename hold positions in it, so they have to change together with it.
 * Lookups by id first find the position and then answer from the entry, with a neutral value when
 * the id is unknown. Setting changes reach disk through a separate saving thread, which the
 * destructor stops.
 */
#include "libtolvak/mods/context.hpp"

#include <N64Tolvak/context.hpp>

#include <algorithm>

namespace tolvak::mods {

namespace {

// Stands for "all versions" in a deprecation entry and is also the answer for a mod without one.
const Version every_version{-1, -1, -1, ""};

bool is_every_version(const Version& version) {
    return version.major == -1 && version.minor == -1 && version.patch == -1 && version.suffix.empty();
}

} // namespace

// NotDeprecated and values outside the enum both reach the text at the end. Without a default
// case, compilers can warn when a new status lacks a message.
std::string deprecation_status_to_message(DeprecationStatus status) {
    switch (status) {
    case DeprecationStatus::IntegratedIntoGame: return "This mod has already been integrated into the game";
    case DeprecationStatus::UpdateRequired: return "This version of the mod is known to cause issues. Please update it";
    case DeprecationStatus::UninstallRequired: return "This mod is known to cause issues. Please uninstall it";
    case DeprecationStatus::NotDeprecated: break;
    }
    return "Reason is unknown";
}

ModContext::ModContext(std::chrono::milliseconds batch_quiet_period_) : batch_quiet_period(batch_quiet_period_) {
    // The version's storage is created before the context, so that it is
    // still there when the saving thread writes its last batch at exit.
    (void)get_project_version();

    // Ids are handed out in order of registration, so these two built-in types come before any
    // that are added later.
    register_content_type({"mod_syms.bin", false, &ModContext::on_code_mod_enabled, nullptr, nullptr});
    rom_patch_content_type_id = register_content_type({"patch.bps", false, nullptr, nullptr, nullptr});
    register_container_type("tkm", {}, true);
}

// call_once makes repeated or simultaneous calls harmless: one thread is started and the other
// callers wait for that. The thread keeps using this object until the destructor has joined it.
void ModContext::start_saving_thread() {
    std::call_once(mod_configuration_thread_started, [this] {
        mod_configuration_thread = std::make_unique<std::thread>([this] { dirty_mod_configuration_thread_process(); });
    });
}

ModContext::~ModContext() {
    // Null when saving was never started, in which case there is nothing to stop.
    if (mod_configuration_thread != nullptr) {
        // The end marker wakes the thread and tells it to finish. The join then waits, so the
        // members it works with are still alive during its last write.
        mod_configuration_queue.enqueue(ModConfigQueueEnd{});
        mod_configuration_thread->join();
        mod_configuration_thread.reset();
    }
}

// The index is the number of games known so far: the first game gets 0, the second 1. Registering
// the same id again changes nothing and keeps its index, which mods store in game_indices.
void ModContext::register_game(const std::string& game_id) { mod_game_ids.emplace(game_id, mod_game_ids.size()); }

ModContentTypeId ModContext::register_content_type(const ModContentType& type) {
    content_types.push_back(type);
    // The id is the position in the vector, so entries must not be removed or reordered later.
    return ModContentTypeId{content_types.size() - 1};
}

bool ModContext::register_container_type(const std::string& extension,
                                         const std::vector<ModContentTypeId>& supported_types, bool requires_manifest) {
    for (const ModContentTypeId id : supported_types) {
        // Checked before anything is stored, so a failed registration leaves no trace.
        if (id.value >= content_types.size()) {
            return false;
        }
    }
    // The caller passes the bare extension, and the dot is added below: "tkm" is stored as ".tkm",
    // while ".tkm" or "tar.gz" is refused.
    if (extension.find('.') != std::string::npos) {
        return false;
    }
    // An extension already registered keeps its first entry, and the result is false.
    return container_types.emplace("." + extension, ModContainerType{supported_types, requires_manifest}).second;
}

void ModContext::register_deprecated_mod(const std::string& mod_id, DeprecationStatus status, const Version& version) {
    // A later registration for the same id replaces the earlier one.
    deprecated_mods[mod_id] = DeprecatedMod{status, version};
}

// Under the lock the saving thread reads them with.
void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    std::lock_guard lock{mod_ops_mutex};
    mods_config_path = path;
}

void ModContext::set_mod_config_directory(const std::filesystem::path& path) {
    std::lock_guard lock{mod_ops_mutex};
    mod_config_directory = path;
}

std::size_t ModContext::num_opened_mods() const { return opened_mods.size(); }

// The index must be below num_opened_mods(); like the other plain index getters, this one does not
// check it.
std::string ModContext::get_mod_id(std::size_t index) const { return opened_mods[index].manifest.mod_id; }

std::string ModContext::get_mod_display_name(std::size_t index) const {
    return opened_mods[index].manifest.display_name;
}

Version ModContext::get_mod_version(std::size_t index) const { return opened_mods[index].manifest.version; }

std::filesystem::path ModContext::get_mod_path(std::size_t index) const {
    return opened_mods[index].manifest.mod_root_path;
}

// Gives the id of the mod that an import comes from and the name of the imported function. The mod
// must have a code context, and both indices must be in range, since nothing is checked.
std::pair<std::string, std::string> ModContext::get_mod_import_info(std::size_t index, std::size_t import_index) const {
    const N64Tolvak::Context& context = *opened_mods[index].vavureiler_context;
    const N64Tolvak::ImportSymbol& import = context.import_symbols[import_index];
    return {context.dependency_names[import.dependency_index], import.base.name};
}

std::size_t ModContext::get_mod_order_index(std::size_t index) const { return mod_order_lookup[index]; }

config::ConfigValueVariant ModContext::get_mod_config_value(std::size_t index, const std::string& option_id) const {
    // Mods reach this through their bound index, and one that is out of range gives an empty value
    // instead of a read past the vector.
    if (index >= opened_mods.size()) {
        return std::monostate{};
    }
    // Held while the value is copied out, so a change made at the same time cannot be read
    // half-written.
    std::lock_guard lock{mod_config_storage_mutex};
    return opened_mods[index].config.get_option_value(option_id);
}

std::filesystem::path ModContext::get_mod_filename(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    return found == opened_mods_by_id.end() ? std::filesystem::path{} : get_mod_path(found->second);
}

std::size_t ModContext::get_mod_order_index(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    // The lookup is rebuilt in a separate step, so it can be shorter than opened_mods for a while;
    // a mod beyond its end has no place yet.
    if (found == opened_mods_by_id.end() || found->second >= mod_order_lookup.size()) {
        return SIZE_MAX;
    }
    return mod_order_lookup[found->second];
}

// The reference leads to the mod's entry, or to an empty schema that belongs to the context when
// the id is unknown. It must not be kept across close_mods.
const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    return found == opened_mods_by_id.end() ? empty_schema : opened_mods[found->second].config.get_config_schema();
}

config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    const auto found = opened_mods_by_id.find(mod_id);
    return found == opened_mods_by_id.end() ? nullptr : &opened_mods[found->second].config;
}

const std::vector<char>& ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    return found == opened_mods_by_id.end() ? empty_bytes : opened_mods[found->second].thumbnail;
}

config::ConfigValueVariant ModContext::get_mod_config_value(const std::string& mod_id,
                                                            const std::string& option_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) {
        return std::monostate{};
    }
    // The storage lock is taken in the overload by index; taking it here as well would lock it
    // twice.
    return get_mod_config_value(found->second, option_id);
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.contains(mod_id); }

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.contains(mod_id); }

bool ModContext::is_mod_deprecated(const std::string& mod_id, const Version& version) const {
    const auto found = deprecated_mods.find(mod_id);
    if (found == deprecated_mods.end() || found->second.status == DeprecationStatus::NotDeprecated) {
        return false;
    }
    // Has to come before the comparison, because real versions lie above -1.-1.-1 and would count
    // as not deprecated.
    if (is_every_version(found->second.version)) {
        return true;
    }
    // The recorded version is the last bad one: with 1.2.0 recorded, 1.1.0 and 1.2.0 are
    // deprecated and 1.3.0 is not.
    return version <= found->second.version;
}

DeprecationStatus ModContext::get_mod_deprecation_status(const std::string& mod_id) const {
    const auto found = deprecated_mods.find(mod_id);
    return found == deprecated_mods.end() ? DeprecationStatus::NotDeprecated : found->second.status;
}

// An unknown id gives the same answer as a mod deprecated in all versions; the status tells the
// two apart.
Version ModContext::get_mod_deprecation_version(const std::string& mod_id) const {
    const auto found = deprecated_mods.find(mod_id);
    return found == deprecated_mods.end() ? every_version : found->second.version;
}

std::string ModContext::get_mod_id_from_filename(const std::filesystem::path& filename) const {
    // The key is the path's text, so another spelling of the same path is not found and gives an
    // empty id.
    const auto found = opened_mods_by_filename.find(filename.string());
    return found == opened_mods_by_filename.end() ? std::string{} : get_mod_id(found->second);
}

std::string ModContext::get_latest_game_mode_id() const { return latest_game_mode_id; }

bool ModContext::is_content_runtime_toggleable(ModContentTypeId content_type) const {
    return content_types[content_type.value].allow_runtime_toggle;
}

std::size_t ModContext::game_mode_count(const std::string& game_id, bool include_disabled) const {
    const auto game = mod_game_ids.find(game_id);
    // SIZE_MAX is not an index that a game can have, so an unknown id matches no mod and the count
    // is 0.
    const std::size_t game_index = game == mod_game_ids.end() ? SIZE_MAX : game->second;
    return static_cast<std::size_t>(std::count_if(opened_mods.begin(), opened_mods.end(), [&](const ModHandle& mod) {
        // An empty id skips the game test and counts across all games. Mods switched on
        // automatically count as enabled below, just like those the user chose.
        const bool for_game = game_id.empty() || std::find(mod.game_indices.begin(), mod.game_indices.end(),
                                                           game_index) != mod.game_indices.end();
        const bool enabled = include_disabled || enabled_mods.contains(mod.manifest.mod_id) ||
                             auto_enabled_mods.contains(mod.manifest.mod_id);
        return for_game && enabled && mod.manifest.custom_gamemode;
    }));
}

// Turns mod_order around, from place-to-mod into mod-to-place. With three mods and the order {2,
// 0}, the lookup becomes {1, SIZE_MAX, 0}: mod 1 has no place. It must run after each change to
// mod_order or opened_mods.
void ModContext::rebuild_mod_order_lookup() {
    mod_order_lookup.assign(opened_mods.size(), SIZE_MAX);
    for (std::size_t i = 0; i < mod_order.size(); ++i) {
        mod_order_lookup[mod_order[i]] = i;
    }
}

// Empties everything that refers to opened mods in one go, since a position left in a map would
// point at nothing. Registered games, content types, containers, deprecations and the
// configuration paths stay, so a new scan can follow directly.
void ModContext::close_mods() {
    std::lock_guard lock{mod_ops_mutex};
    opened_mods_by_id.clear();
    opened_mods_by_filename.clear();
    opened_mods.clear();
    mod_order.clear();
    mod_order_lookup.clear();
    opened_mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
}

} // namespace tolvak::mods
