/*
 * Keeps the list of enabled mods, their order and the latest game mode, and saves them together
 * with each mod's own config. Changes are made in memory under mod_ops_mutex or
 * mod_config_storage_mutex and then announced on mod_configuration_queue. A single loop takes
 * items from that queue, gathers them into batches, copies the state under the locks and writes
 * the files after releasing them. At start, load_mods_config reads the list back and enables mods
 * through the same enable_mod that later changes use, without asking for a save.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>

#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/file_backup.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/safe_path.hpp"

namespace tolvak::mods {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes the document indented by 4 through the backup scheme; false when it
// cannot be serialised (text that is not UTF-8) or written.
bool write_document(const fs::path& path, const json& document) {
    // The text is built completely before the file is touched, so a document that cannot be
    // serialised leaves the saved file as it was.
    std::string text;
    try {
        text = document.dump(4, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return false;
    }
    const std::error_code failed = jorvo::files::write_file_with_backup(path, text);
    if (failed) {
        kavrun::error_handling::report_not_saved(path.c_str(), failed.message().c_str());
    }
    return !failed;
}

// Gives nothing both for a stream that did not open and for malformed JSON, so the caller can
// treat the two alike.
std::optional<json> read_document(std::ifstream&& in) {
    if (!in.good()) {
        return std::nullopt;
    }
    json document;
    try {
        in >> document; // one value; what follows it is not read
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return document;
}

// An empty array passes too, since all_of holds for no elements.
bool is_array_of_strings(const json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

} // namespace

// enabled is an unordered set, so the ids in enabled_mods come in no particular order; mod_order
// is the list whose sequence matters.
bool save_mods_config(const fs::path& path, const std::string& latest_game_mode,
                      const std::unordered_set<std::string>& enabled, const std::vector<std::string>& order) {
    json document = json::object();
    document["enabled_mods"] = json::array();
    for (const std::string& id : enabled) {
        document["enabled_mods"].push_back(id);
    }
    document["latest_game_mode"] = latest_game_mode;
    document["mod_order"] = order;
    return write_document(path, document);
}

// Returns false when neither the file nor its backup can be parsed. Each key is read on its own,
// and one that is missing leaves the caller's value in place, so the caller can pass defaults in.
bool parse_mods_config(const fs::path& path, std::string& latest_game_mode, std::unordered_set<std::string>& enabled,
                       std::vector<std::string>& order) {
    std::optional<json> document = read_document(std::ifstream(path));
    if (!document) {
        // The backup is tried for a malformed main file as well as for a missing one.
        document = read_document(jorvo::files::open_input_backup_file(path));
    }
    if (!document) {
        return false;
    }
    // Valid JSON that is not an object still counts as read, but changes nothing.
    if (!document->is_object()) {
        return true;
    }
    // Ids are added to what the set already holds. A single element that is not a string makes the
    // whole list be ignored.
    if (const auto found = document->find("enabled_mods"); found != document->end() && is_array_of_strings(*found)) {
        for (const json& id : *found) {
            enabled.insert(id.get<std::string>());
        }
    }
    // Any array replaces the order, and one with an element that is not a string leaves it empty.
    // A value that is not an array keeps the old order.
    if (const auto found = document->find("mod_order"); found != document->end() && found->is_array()) {
        order.clear();
        if (is_array_of_strings(*found)) {
            for (const json& id : *found) {
                order.push_back(id.get<std::string>());
            }
        }
    }
    if (const auto found = document->find("latest_game_mode"); found != document->end()) {
        // A mode of the wrong type resets to an empty string, unlike a missing key, which keeps
        // the value passed in.
        latest_game_mode = found->is_string() ? found->get<std::string>() : std::string{};
    }
    return true;
}

// Needs opened_mods and opened_mods_by_id to be filled. If no list can be read, the mods keep the
// order in which they were opened and enabled_by_default decides which are on.
void ModContext::load_mods_config() {
    std::string latest;
    {
        // The current mode is passed to the parser as the default, so it survives a list that does
        // not mention one.
        std::lock_guard lock{mod_ops_mutex};
        latest = latest_game_mode_id;
    }
    std::unordered_set<std::string> saved_enabled;
    std::vector<std::string> saved_order;
    parse_mods_config(mods_config_path, latest, saved_enabled, saved_order);

    const std::size_t count = opened_mods.size();
    // Sort keys put unlisted mods first, in opening order, and then the listed ones in saved
    // order. With a, b, c opened as 0, 1, 2 and a saved order of b, a, the keys are 4, 3, 2 and
    // mod_order becomes c, b, a.
    std::vector<std::size_t> keys(count);
    std::iota(keys.begin(), keys.end(), std::size_t{0});
    std::vector<bool> listed(count, false);
    // Saved ids of mods that are not opened are passed over. If an id is listed twice, its last
    // position counts.
    for (std::size_t j = 0; j < saved_order.size(); ++j) {
        const auto found = opened_mods_by_id.find(saved_order[j]);
        if (found != opened_mods_by_id.end()) {
            keys[found->second] = count + j;
            listed[found->second] = true;
        }
    }
    {
        // This lock ends with the block, because enable_mod in the loop below takes the same mutex
        // itself.
        std::lock_guard lock{mod_ops_mutex};
        latest_game_mode_id = latest;
        mod_order.resize(count);
        std::iota(mod_order.begin(), mod_order.end(), std::size_t{0});
        std::sort(mod_order.begin(), mod_order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        rebuild_mod_order_lookup();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ModManifest& manifest = opened_mods[i].manifest;
        // A mod that is listed but not enabled was known when the list was saved, so it stays off.
        // The manifest's default applies to mods the list has not seen.
        if (saved_enabled.contains(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default)) {
            enable_mod(manifest.mod_id, true, false);
        }
    }
}

// Adds all required dependencies, direct and indirect, to the set: if A needs B and B needs C,
// starting from A adds B and C. A itself is added only if something in its chain depends on it.
// Callers hold mod_ops_mutex.
void ModContext::collect_auto_enabled(const std::string& mod_id, std::unordered_set<std::string>& into, bool notify) {
    std::vector<std::string> work{mod_id};
    while (!work.empty()) {
        const std::string id = std::move(work.back());
        work.pop_back();
        // A dependency that is not opened remains in the set, but has no manifest to follow
        // further.
        const auto opened = opened_mods_by_id.find(id);
        if (opened == opened_mods_by_id.end()) {
            continue;
        }
        for (const Dependency& dependency : opened_mods[opened->second].manifest.dependencies) {
            if (dependency.optional || into.contains(dependency.mod_id) ||
                is_mod_deprecated(dependency.mod_id, dependency.version)) {
                continue;
            }
            // The id goes into the set before its own dependencies are followed, so a cycle such
            // as A needing B and B needing A comes to an end.
            into.insert(dependency.mod_id);
            work.push_back(dependency.mod_id);
            const auto dependency_mod = opened_mods_by_id.find(dependency.mod_id);
            // The callbacks run just for dependencies new to the set, so one that was already
            // there is not told again.
            if (notify && dependency_mod != opened_mods_by_id.end()) {
                const ModHandle& mod = opened_mods[dependency_mod->second];
                for (const ModContentTypeId type : mod.content_types) {
                    if (content_types[type.value].on_enabled != nullptr) {
                        content_types[type.value].on_enabled(*this, mod);
                    }
                }
            }
        }
    }
}

// Ignores a request for an unknown or deprecated mod, or for one that may not change now; in those
// cases nothing is saved either.
void ModContext::enable_mod(const std::string& mod_id, bool enabled, bool trigger_save) {
    std::lock_guard lock{mod_ops_mutex};
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) {
        return;
    }
    const ModHandle& mod = opened_mods[found->second];
    // SIZE_MAX in active_game means that no mods are loaded. The choice is then merely recorded,
    // without any callbacks. Once mods are loaded, a mod must be toggleable at run time and belong
    // to the active game.
    const bool mods_loaded = active_game != SIZE_MAX;
    if (mods_loaded && (!mod.runtime_toggleable || std::find(mod.game_indices.begin(), mod.game_indices.end(),
                                                             active_game) == mod.game_indices.end())) {
        return;
    }
    if (is_mod_deprecated(mod_id, mod.manifest.version)) {
        return;
    }

    if (enabled) {
        // insert reports whether the id is new, so enabling a mod twice does not run its callbacks
        // twice.
        if (enabled_mods.insert(mod_id).second) {
            if (mods_loaded) {
                for (const ModContentTypeId type : mod.content_types) {
                    if (content_types[type.value].on_enabled != nullptr) {
                        content_types[type.value].on_enabled(*this, mod);
                    }
                }
            }
            collect_auto_enabled(mod_id, auto_enabled_mods, mods_loaded);
        }
    } else if (enabled_mods.erase(mod_id) != 0) {
        if (mods_loaded) {
            for (const ModContentTypeId type : mod.content_types) {
                if (content_types[type.value].on_disabled != nullptr) {
                    content_types[type.value].on_disabled(*this, mod);
                }
            }
        }
        // The needed set is built afresh from the mods still enabled, because a dependency can be
        // shared: when A and B both need C, disabling A has to keep C. No callbacks run here, as
        // these mods are already on.
        std::unordered_set<std::string> still_needed;
        for (const std::string& id : enabled_mods) {
            collect_auto_enabled(id, still_needed, false);
        }
        if (mods_loaded) {
            // Compares the old set with the new one to find the dependencies nobody needs any
            // longer, so it has to come before auto_enabled_mods is replaced.
            for (const std::string& id : auto_enabled_mods) {
                const auto dropped = opened_mods_by_id.find(id);
                if (still_needed.contains(id) || dropped == opened_mods_by_id.end()) {
                    continue;
                }
                const ModHandle& dropped_mod = opened_mods[dropped->second];
                for (const ModContentTypeId type : dropped_mod.content_types) {
                    if (content_types[type.value].on_disabled != nullptr) {
                        content_types[type.value].on_disabled(*this, dropped_mod);
                    }
                }
            }
        }
        auto_enabled_mods = std::move(still_needed);
    }

    if (trigger_save) {
        start_saving_thread();
        mod_configuration_queue.enqueue(ModConfigQueueSave{});
    }
}

// index counts just the mods of the given game, while mod_order holds the mods of all games. Mods
// of other games keep their order among themselves.
void ModContext::set_mod_index(const std::string& game_id, const std::string& mod_id, std::size_t index) {
    std::lock_guard lock{mod_ops_mutex};
    const auto game = mod_game_ids.find(game_id);
    const std::size_t game_index = game == mod_game_ids.end() ? SIZE_MAX : game->second;
    const auto found = opened_mods_by_id.find(mod_id);
    if (found == opened_mods_by_id.end()) {
        return;
    }
    const std::size_t moved = found->second;
    // An empty game_id counts every mod, which makes index a position in the whole list.
    const auto of_game = [&](std::size_t opened) {
        if (game_id.empty()) {
            return true;
        }
        const std::vector<std::size_t>& games = opened_mods[opened].game_indices;
        return std::find(games.begin(), games.end(), game_index) != games.end();
    };

    // The mod is taken out before the counting, so index means its final position. Moving A to 1
    // in A, B, C leaves B, C and puts A before C, giving B, A, C. An index past the end puts it
    // last.
    mod_order.erase(std::remove(mod_order.begin(), mod_order.end(), moved), mod_order.end());
    // Before the mod of the game that stands at `index` among them, so that
    // the moved mod ends at `index` among the mods of its game.
    auto place = mod_order.end();
    std::size_t seen = 0;
    for (auto it = mod_order.begin(); it != mod_order.end(); ++it) {
        if (of_game(*it)) {
            if (seen == index) {
                place = it;
                break;
            }
            ++seen;
        }
    }
    mod_order.insert(place, moved);
    // The lookup mirrors mod_order, so it is brought up to date before the callbacks below are
    // told of the new order.
    rebuild_mod_order_lookup();

    for (const ModContentTypeId type : opened_mods[moved].content_types) {
        if (content_types[type.value].on_reordered != nullptr) {
            content_types[type.value].on_reordered(*this);
        }
    }
    start_saving_thread();
    mod_configuration_queue.enqueue(ModConfigQueueSave{});
}

// The queue item carries no value: the saving loop reads latest_game_mode_id itself, so the field
// is set before the item is queued.
void ModContext::set_latest_game_mode_id(const std::string& game_mode_id) {
    {
        std::lock_guard lock{mod_ops_mutex};
        latest_game_mode_id = game_mode_id;
    }
    start_saving_thread();
    mod_configuration_queue.enqueue(ModConfigSetLatestGamemode{});
}

// An index out of range is ignored. The queue item names the mod by id, which the saving loop
// looks up again when it writes.
void ModContext::set_mod_config_value(std::size_t index, const std::string& option_id,
                                      const config::ConfigValueVariant& value) {
    if (index >= opened_mods.size()) {
        return;
    }
    std::lock_guard lock{mod_config_storage_mutex};
    opened_mods[index].config.set_option_value(option_id, value);
    start_saving_thread();
    mod_configuration_queue.enqueue(ModConfigQueueSaveMod{opened_mods[index].manifest.mod_id});
}

void ModContext::set_mod_config_value(const std::string& mod_id, const std::string& option_id,
                                      const config::ConfigValueVariant& value) {
    const auto found = opened_mods_by_id.find(mod_id);
    if (found != opened_mods_by_id.end()) {
        set_mod_config_value(found->second, option_id, value);
    }
}

// Runs until it receives ModConfigQueueEnd. Because it waits for a quiet period, a burst of
// changes ends in one write per file.
void ModContext::dirty_mod_configuration_thread_process() {
    bool ended = false;
    while (!ended) {
        // A set, so ten changes to one mod in a batch lead to a single write of its config.
        std::unordered_set<std::string> pending_mods;
        bool save_list = false;
        const auto handle = [&](ModConfigQueueItem& item) {
            if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
                pending_mods.insert(std::move(save_mod->mod_id));
            } else if (std::holds_alternative<ModConfigQueueEnd>(item)) {
                ended = true;
            } else {
                // Every other kind of item, the game mode change included, leads to the whole list
                // being saved.
                save_list = true;
            }
        };
        ModConfigQueueItem item;
        mod_configuration_queue.wait_dequeue(item);
        handle(item);
        // The batch lasts until the queue has been quiet for a while, or
        // until the end: what is pending then is still written.
        while (!ended && mod_configuration_queue.wait_dequeue_timed(item, batch_quiet_period)) {
            handle(item);
        }

        if (!pending_mods.empty()) {
            // The documents are built under the locks and written after their release, so slow
            // disk access does not hold up threads that change settings.
            std::vector<std::pair<fs::path, json>> documents;
            {
                std::lock_guard ops_lock{mod_ops_mutex};
                for (const std::string& mod_id : pending_mods) {
                    const auto found = opened_mods_by_id.find(mod_id);
                    if (found == opened_mods_by_id.end() || mod_config_directory.empty()) {
                        continue;
                    }
                    // Taken while mod_ops_mutex is held. Code that needs both has to take them in
                    // this order, or two threads could wait for each other.
                    std::lock_guard storage_lock{mod_config_storage_mutex};
                    const config::Config& config = opened_mods[found->second].config;
                    // A config whose file name safe_file_in does not accept is skipped, and the
                    // others are still written.
                    if (const std::optional<fs::path> path = safe_file_in(mod_config_directory, config.file_name)) {
                        documents.emplace_back(*path, config.get_json_config());
                    }
                }
            }
            for (const auto& [path, document] : documents) {
                write_document(path, document);
            }
        }

        if (save_list) {
            std::unordered_set<std::string> enabled;
            std::vector<std::string> order;
            std::string latest;
            fs::path list_path;
            {
                std::lock_guard ops_lock{mod_ops_mutex};
                list_path = mods_config_path;
                enabled = enabled_mods;
                // The order is saved as ids because the indices depend on the sequence in which
                // mods were opened, which may differ in the next run.
                for (const std::size_t index : mod_order) {
                    order.push_back(opened_mods[index].manifest.mod_id);
                }
                latest = latest_game_mode_id;
            }
            // With no path set the list is not written.
            if (!list_path.empty()) {
                save_mods_config(list_path, latest, enabled, order);
            }
        }
    }
}

} // namespace tolvak::mods
