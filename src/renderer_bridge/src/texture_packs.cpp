/*
 * Collects requests about texture packs as queued actions and applies them later as one batch. The
 * request functions only enqueue, so no pack is mounted on the caller's side.
 * check_texture_pack_actions drains the queue into a TexturePackState, texture_pack_sources turns
 * that state into an ordered list of directories, and the cache is given the whole list in one
 * call. Requests for the built-in and the user pack also carry a promise, which is settled once
 * the batch has been mounted or has failed.
 */
#include "jorvo/renderer_bridge/texture_packs.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_mod_menu.hpp"

namespace tolvakui::renderer {

// This queue keeps the order of one producer thread's items but not the order between threads, so
// requests made by two threads for the same pack may be applied either way round.
moodycamel::ConcurrentQueue<TexturePackAction> texture_pack_action_queue;

namespace {

// The completion is passed beside the action because the action's own reference is moved into the
// queue. When the queue refuses the action, the caller gets the exception instead of a future that
// nobody would settle.
std::future<void> queue_with_completion(TexturePackAction action, std::shared_ptr<std::promise<void>> completion,
                                        const char* refusal) {
    std::future<void> future = completion->get_future();
    if (!texture_pack_action_queue.enqueue(std::move(action))) {
        throw std::runtime_error(refusal);
    }
    return future;
}

} // namespace

// Carries no promise, unlike the built-in and user variants: if the later mount fails, the caller
// is not told and the state goes back to the earlier base path.
void set_base_texture_pack(const std::filesystem::path& path) {
    if (!texture_pack_action_queue.enqueue(TexturePackBaseAction{path})) {
        throw std::runtime_error("Unable to queue the game's base texture pack");
    }
}

std::future<void> set_builtin_texture_pack(const std::filesystem::path& path) {
    auto completion = std::make_shared<std::promise<void>>();
    return queue_with_completion(TexturePackBuiltinAction{path, completion}, completion,
                                 "Cannot queue the prepared material pack");
}

std::future<void> set_user_texture_pack(const std::filesystem::path& path) {
    auto completion = std::make_shared<std::promise<void>>();
    return queue_with_completion(TexturePackUserAction{path, completion}, completion,
                                 "Cannot queue the external artwork pack");
}

// Only removes the id from the secondary disabled set. The pack is mounted if the id is also in
// the enabled set, which TexturePackEnableAction fills.
void secondary_enable_texture_pack(const std::string& mod_id) {
    texture_pack_action_queue.enqueue(TexturePackSecondaryEnableAction{mod_id});
}

void secondary_disable_texture_pack(const std::string& mod_id) {
    texture_pack_action_queue.enqueue(TexturePackSecondaryDisableAction{mod_id});
}

// Queues the primary enable first, then brings the secondary switch in line with the mod's own
// config option. A mod without a usable option returns early, and its secondary state stays as it
// was.
void enable_texture_pack(const tolvak::mods::ModContext& context, const tolvak::mods::ModHandle& mod) {
    texture_pack_action_queue.enqueue(TexturePackEnableAction{mod.manifest.mod_id});

    const tolvak::config::ConfigSchema& schema = context.get_mod_config_schema(mod.manifest.mod_id);
    const auto found = schema.options_by_id.find(special_option_texture_pack_enabled);
    // The stored value is an index into options, so it is checked against the size before it is
    // used.
    if ((found == schema.options_by_id.end()) || (found->second >= schema.options.size())) {
        return;
    }
    const tolvak::config::ConfigOption& option = schema.options[found->second];
    if (!is_texture_pack_enable_config_option(option, false)) {
        return;
    }

    const tolvak::config::ConfigValueVariant value =
        context.get_mod_config_value(mod.manifest.mod_id, special_option_texture_pack_enabled);
    bool enabled = false;
    // An enum counts as on for any value but 0, so of its two values 0 disables and 1 enables. A
    // variant holding another type gives a null pointer and counts as off.
    if (option.type == tolvak::config::ConfigOptionType::Enum) {
        const auto* number = std::get_if<std::uint32_t>(&value);
        enabled = (number != nullptr) && (*number != 0);
    } else {
        const auto* flag = std::get_if<bool>(&value);
        enabled = (flag != nullptr) && *flag;
    }
    if (enabled) {
        secondary_enable_texture_pack(mod.manifest.mod_id);
    } else {
        secondary_disable_texture_pack(mod.manifest.mod_id);
    }
}

// Leaves the secondary disabled set alone, so a pack switched off there is still off when its id
// is enabled again, until a secondary enable arrives.
void disable_texture_pack(const tolvak::mods::ModHandle& mod) {
    texture_pack_action_queue.enqueue(TexturePackDisableAction{mod.manifest.mod_id});
}

// Changes no state; the action exists to force a remount of the current sources.
void trigger_texture_pack_update() { texture_pack_action_queue.enqueue(TexturePackUpdateAction{}); }

// Accepts a bool, or an enum with exactly two values, under the special id. Another id is refused
// without a message even with show_errors, since it is simply an ordinary option.
bool is_texture_pack_enable_config_option(const tolvak::config::ConfigOption& option, bool show_errors) {
    if (option.id != special_option_texture_pack_enabled) {
        return false;
    }

    const std::string start = std::string("Mod has the special config option id for enabling an HD texture pack (\"") +
                              special_option_texture_pack_enabled + "\"), but the config option ";
    if (option.type == tolvak::config::ConfigOptionType::Enum) {
        const auto* details = std::get_if<tolvak::config::ConfigOptionEnum>(&option.details);
        if ((details != nullptr) && (details->options.size() == 2)) {
            return true;
        }
        if (show_errors) {
            tolvakui::message_box((start + "doesn't have exactly 2 values.").c_str());
        }
        return false;
    }
    if (option.type == tolvak::config::ConfigOptionType::Bool) {
        return true;
    }
    if (show_errors) {
        tolvakui::message_box((start + "is not an enum.").c_str());
    }
    return false;
}

void register_texture_pack_switch() {
    tolvakui::set_texture_pack_switch(
        {is_texture_pack_enable_config_option, secondary_enable_texture_pack, secondary_disable_texture_pack});
}

// Lists the built-in, base and user packs first, then the mods by falling order index: mods at 0,
// 2 and 1 come out as 2, 1, 0. Mods with equal indices keep the set's iteration order.
std::vector<XELU::ReplacementDirectory> texture_pack_sources(const TexturePackState& state,
                                                             const TexturePackMods& mods) {
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (const std::string& id : state.enabled_texture_packs) {
        if (state.secondary_disabled_texture_packs.count(id) == 0) {
            ordered.emplace_back(mods.order_index(id), id);
        }
    }
    // The mod latest in the load order first.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<XELU::ReplacementDirectory> sources;
    sources.reserve(state.enabled_texture_packs.size() + 3);
    // The built-in pack is listed even while switched off, with its flag false, so that a later
    // toggle can flip the mounted entry without a remount.
    if (!state.builtin_texture_pack.empty()) {
        sources.push_back({state.builtin_texture_pack, "", state.builtin_texture_pack_enabled});
    }
    if (!state.base_texture_pack.empty()) {
        sources.push_back({state.base_texture_pack, "", true});
    }
    if (!state.user_texture_pack.empty()) {
        sources.push_back({state.user_texture_pack, "", true});
    }
    for (const auto& [index, id] : ordered) {
        // A mod the mod manager does not know has no pack: an empty path
        // would make this and every later remount fail.
        const std::filesystem::path path = mods.filename(id);
        if (!path.empty()) {
            sources.push_back({path, "", true});
        }
    }
    return sources;
}

void check_texture_pack_actions(TexturePackState& state, bool modern_textures, TexturePackCache& cache,
                                const TexturePackMods& mods) {
    const bool previous = state.builtin_texture_pack_enabled;
    const bool current = modern_textures;
    TexturePackAction action;
    // One dequeue up front tells whether there is work; with an empty queue and an unchanged
    // modern_textures the call ends before copying any state.
    bool taken = texture_pack_action_queue.try_dequeue(action);
    if (!taken && (previous == current)) {
        return;
    }

    // Taken before the first action is applied, so a failed mount restores the paths from before
    // the whole batch, not those from before its last action.
    const std::filesystem::path rollback_base = state.base_texture_pack;
    const std::filesystem::path rollback_builtin = state.builtin_texture_pack;
    const std::filesystem::path rollback_user = state.user_texture_pack;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    bool remount = false;
    // Has to be set before the mount below, because texture_pack_sources reads it for the built-in
    // entry.
    state.builtin_texture_pack_enabled = current;

    // Empties the queue before mounting, so five queued enables cost one remount and not five.
    while (taken) {
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, TexturePackEnableAction>) {
                    state.enabled_texture_packs.insert(a.mod_id);
                    remount = true;
                } else if constexpr (std::is_same_v<T, TexturePackDisableAction>) {
                    state.enabled_texture_packs.erase(a.mod_id);
                    remount = true;
                } else if constexpr (std::is_same_v<T, TexturePackSecondaryEnableAction>) {
                    state.secondary_disabled_texture_packs.erase(a.mod_id);
                    remount = true;
                } else if constexpr (std::is_same_v<T, TexturePackSecondaryDisableAction>) {
                    state.secondary_disabled_texture_packs.insert(a.mod_id);
                    remount = true;
                } else if constexpr (std::is_same_v<T, TexturePackUpdateAction>) {
                    remount = true;
                } else if constexpr (std::is_same_v<T, TexturePackBaseAction>) {
                    // Compared before the assignment, or the paths would always match. The
                    // "remount ||" keeps a remount that an earlier action in the batch asked for.
                    remount = remount || (a.pack_path != state.base_texture_pack);
                    state.base_texture_pack = a.pack_path;
                } else if constexpr (std::is_same_v<T, TexturePackBuiltinAction>) {
                    remount = remount || (a.pack_path != state.builtin_texture_pack);
                    state.builtin_texture_pack = a.pack_path;
                    // Collected even when the path is unchanged; such a request is then fulfilled
                    // without a mount.
                    promises.push_back(a.completion);
                } else if constexpr (std::is_same_v<T, TexturePackUserAction>) {
                    remount = remount || (a.pack_path != state.user_texture_pack);
                    state.user_texture_pack = a.pack_path;
                    promises.push_back(a.completion);
                }
            },
            action);
        taken = texture_pack_action_queue.try_dequeue(action);
    }

    if (remount) {
        std::exception_ptr failure;
        try {
            // A false result is turned into an exception so that a refusal and a throwing loader
            // share the rollback below.
            if (!cache.loadReplacementDirectories(texture_pack_sources(state, mods))) {
                throw std::runtime_error("Could not mount texture packs; previous resources retained");
            }
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (failure != nullptr) {
            state.base_texture_pack = rollback_base;
            state.builtin_texture_pack = rollback_builtin;
            state.user_texture_pack = rollback_user;
            // The batch is mounted as one list, so every waiting request in it gets the same
            // failure, whichever pack caused it.
            for (const auto& promise : promises) {
                if (promise != nullptr) {
                    promise->set_exception(failure);
                }
            }
            std::fprintf(stderr, "Texture pack transaction failed; previous resources retained\n");
            return;
        }
    } else if ((previous != current) && !state.builtin_texture_pack.empty()) {
        // With only the flag changed, the one mounted directory is toggled. If the cache cannot do
        // that, a full remount is queued and picked up by a later call.
        if (!cache.queueReplacementDirectoryEnabled(state.builtin_texture_pack, current)) {
            trigger_texture_pack_update();
        }
    }

    // Reached after a successful mount or when none was needed; the failure path has returned by
    // then, so no promise is settled twice.
    for (const auto& promise : promises) {
        if (promise != nullptr) {
            promise->set_value();
        }
    }
}

} // namespace tolvakui::renderer
