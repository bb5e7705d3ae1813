/*
 * Holds what the program knows about one opened mod and answers questions about mods and their
 * dependencies. A ModHandle takes over its manifest, config and lists when it is built, and works
 * out from its content types whether it may be toggled at run time. The ModContext queries go from
 * a mod id through a map to an index into opened_mods, with separate maps for opened and for
 * loaded mods. Checking dependencies also changes the handles involved, by pinning them.
 */
#include <N64Tolvak/context.hpp>

#include <algorithm>

#include "libtolvak/mods/context.hpp"

namespace tolvak::mods {

namespace {

std::string version_numbers(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

} // namespace

// The content types must already be registered with the context, because their ids index its table
// here. One type that forbids toggling at run time is enough to pin the whole mod.
ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_, config::Config&& config_,
                     std::vector<std::size_t>&& game_indices_, std::vector<ModContentTypeId>&& content_types_,
                     std::vector<char>&& thumbnail_)
        : manifest(std::move(manifest_)), config(std::move(config_)),
          vavureiler_context(std::make_unique<N64Tolvak::Context>()), content_types(std::move(content_types_)),
          thumbnail(std::move(thumbnail_)), game_indices(std::move(game_indices_)) {
    // Reads the member, since the parameter content_types_ has been moved from by now.
    for (const ModContentTypeId type : content_types) {
        if (!context.content_types[type.value].allow_runtime_toggle) {
            runtime_toggleable = false;
        }
    }
}

// The special members are defaulted here, where the include makes N64Tolvak::Context a complete
// type; deleting it through its smart pointer requires that.
ModHandle::ModHandle(ModHandle&&) noexcept = default;
ModHandle& ModHandle::operator=(ModHandle&&) noexcept = default;
ModHandle::~ModHandle() = default;

std::size_t ModHandle::num_exports() const { return vavureiler_context->exported_functions.size(); }

std::size_t ModHandle::num_events() const { return vavureiler_context->event_symbols.size(); }

// Adds the mod's base to its own event number: local event 2 with base 10 gives 12. An unknown
// name leaves out untouched. For a known name code_handle must already be set, as it is
// dereferenced without a check.
bool ModHandle::get_global_event_index(const std::string& event_name, std::size_t& out) const {
    const auto found = events_by_name.find(event_name);
    if (found == events_by_name.end()) {
        return false;
    }
    out = found->second + code_handle->get_base_event_index();
    return true;
}

ModDetails ModHandle::get_details() const {
    // The values are matched by position, so their order has to follow the fields of ModDetails.
    return ModDetails{
        manifest.mod_id,
        manifest.display_name,
        manifest.description,
        manifest.short_description,
        manifest.version,
        manifest.authors,
        manifest.dependencies,
        runtime_toggleable,
        manifest.enabled_by_default,
        manifest.custom_gamemode,
    };
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) {
        return std::nullopt;
    }
    return opened_mods[found->second].get_details();
}

std::vector<ModDetails> ModContext::get_all_mod_details(const std::string& game_id) const {
    const auto game = mod_game_ids.find(game_id);
    // An unknown game becomes SIZE_MAX, which matches no mod, so the result is empty. An empty
    // game_id skips the filter and lists all mods in mod order.
    const std::size_t game_index = game == mod_game_ids.end() ? SIZE_MAX : game->second;
    std::vector<ModDetails> details;
    for (const std::size_t index : mod_order) {
        const ModHandle& mod = opened_mods[index];
        if (!game_id.empty() &&
            std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) == mod.game_indices.end()) {
            continue;
        }
        details.push_back(mod.get_details());
    }
    return details;
}

// mod_index is not range-checked. A dependency that is opened but not loaded counts as NotFound,
// and optional dependencies are judged like required ones.
DependencyStatus ModContext::is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const {
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    const auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) {
        return DependencyStatus::InvalidDependency;
    }
    const auto loaded = loaded_mods_by_id.find(dependency_id);
    if (loaded == loaded_mods_by_id.end()) {
        return DependencyStatus::NotFound;
    }
    // dependencies_by_id holds positions in the dependencies list, which is where the required
    // version stands. That version is a minimum, so a newer mod also passes.
    const Version& required = manifest.dependencies[declared->second].version;
    if (opened_mods[loaded->second].manifest.version < required) {
        return DependencyStatus::WrongVersion;
    }
    return DependencyStatus::Found;
}

// Collects every problem instead of stopping at the first. An empty errors list afterwards means
// that all required dependencies are met.
void ModContext::check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors) {
    errors.clear();
    if (mod.manifest.dependencies.empty()) {
        return;
    }
    // A mod with dependencies, or one that others depend on, stays put while
    // mods are loaded.
    mod.runtime_toggleable = false;
    for (const Dependency& dependency : mod.manifest.dependencies) {
        // A missing or outdated optional dependency is no error, and a present one is not pinned
        // by this mod.
        if (dependency.optional) {
            continue;
        }
        const auto loaded = loaded_mods_by_id.find(dependency.mod_id);
        if (loaded == loaded_mods_by_id.end()) {
            errors.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        ModHandle& dependency_mod = opened_mods[loaded->second];
        if (dependency_mod.manifest.version < dependency.version) {
            errors.emplace_back(ModLoadError::WrongDependencyVersion,
                                "requires mod \"" + dependency.mod_id + "\" " + version_numbers(dependency.version) +
                                    ", got " + version_numbers(dependency_mod.manifest.version));
        }
        dependency_mod.runtime_toggleable = false;
    }
}

// Records the mod's index in opened_mods, and does nothing for a mod that is not loaded.
void ModContext::on_code_mod_enabled(ModContext& context, const ModHandle& mod) {
    const auto loaded = context.loaded_mods_by_id.find(mod.manifest.mod_id);
    if (loaded != context.loaded_mods_by_id.end()) {
        context.loaded_code_mods.push_back(loaded->second);
    }
}

} // namespace tolvak::mods
