/*
 * Keeps a set of typed options in memory, tells listeners when they change, and stores them as
 * JSON in a file with a backup. Values live in an applied layer and, when confirmation is
 * required, also in a temporary one that edits go to first. Applying copies temporary values to
 * the applied layer, and reverting copies them back the other way. Loading fills the layers from
 * the file, its backup or the defaults, and saving writes applied values only. Change callbacks
 * run in the middle of these operations, so ids and indexes are copied before they are called.
 */
#include "libtolvak/config.hpp"

#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/file_backup.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/version.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>

namespace tolvak::config {
namespace {

using nlohmann::json;

// Returns the folder only; callers append the file name. Mod settings get a subfolder of their
// own, apart from the program's.
std::filesystem::path get_path_to_config(bool is_mod) {
    std::filesystem::path path = tolvak::get_config_path();
    if (is_mod) {
        path /= "mod_config";
    }
    return path;
}

// A value object may be an object (one member per option) or null (no
// members).
bool is_value_object(const json& value) { return value.is_object() || value.is_null(); }

// Checks just the outer shape, not the options' types, which are handled value by value on
// parsing. A mod document without a "storage" member passes, and so does one whose storage is
// null, which is what saving a mod with no options produces.
bool has_settings_shape(const json& document, bool is_mod) {
    if (!is_value_object(document)) {
        return false;
    }
    if (is_mod && document.is_object()) {
        const auto storage = document.find("storage");
        return storage == document.end() || is_value_object(*storage);
    }
    return true;
}

void report_wrong_shape(const std::filesystem::path& path) {
    std::fprintf(stderr, "TOLVAK_CONFIG error=not_an_object path=%s\n", path.c_str());
}

// Reads the first JSON value of an open stream; nothing on a syntax error, a
// number too large for a double (a damaged file either way) or when the
// stream did not open. Valid JSON of the wrong shape counts as unreadable.
std::optional<json> read_document(std::ifstream& in, const std::filesystem::path& path, bool is_mod) {
    if (!in.is_open()) {
        return std::nullopt;
    }
    json document;
    try {
        in >> document;
    } catch (const json::parse_error&) {
        return std::nullopt;
    } catch (const json::out_of_range&) {
        return std::nullopt;
    }
    if (!has_settings_shape(document, is_mod)) {
        report_wrong_shape(path);
        return std::nullopt;
    }
    return document;
}

// Whether a change callback with this context runs for these values.
bool values_differ(const ConfigValueVariant& a, const ConfigValueVariant& b) {
    // Values of different types count as a change. The test must come first, because std::get
    // below throws when b does not hold a double.
    if (a.index() != b.index()) {
        return true;
    }
    if (const double* x = std::get_if<double>(&a)) {
        return *x != std::get<double>(b); // NaN always counts as a change
    }
    return a != b;
}

} // namespace

// Only A to Z in the text are folded to lower case, so the words compared must be lower case
// themselves. "Yes" and "ON" match, while "1", "true " with a trailing space and an empty text do
// not.
bool check_config_option_bool_string(std::string_view text) {
    const auto equals = [&](std::string_view word) {
        if (text.size() != word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != word[i]) {
                return false;
            }
        }
        return true;
    };
    return equals("true") || equals("on") || equals("yes");
}

// An id without an entry in the working layer is ignored, so this never creates options. With
// confirmation required, the edit is tracked as modified and the callback gets the Temporary
// context; the Permanent one follows when the value is applied. Otherwise the edit is final at
// once.
void Config::set_option_value(const std::string& option_id, ConfigValueVariant value) {
    ConfigStorage& layer = working_storage();
    const auto entry = layer.value_map.find(option_id);
    if (entry == layer.value_map.end()) {
        return;
    }
    ConfigValueVariant old_value = entry->second;
    entry->second = value;
    if (requires_confirmation) {
        determine_changed_option(option_id);
        try_call_option_change_callback(option_id, value, old_value, OptionChangeContext::Temporary);
    } else {
        try_call_option_change_callback(option_id, value, old_value, OptionChangeContext::Permanent);
    }
    // Dependencies are derived after the callback, so they also reflect values that the callback
    // itself has set.
    if (const std::size_t* index = find_index(option_id)) {
        derive_option_dependencies(*index);
    }
}

void Config::update_option_value(const std::string& option_id, ConfigValueVariant value) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    // The index is copied out of the pointer before any callback can run, so the report below does
    // not rely on the pointer staying valid.
    const std::size_t option_index = *index;
    set_option_value(option_id, std::move(value));
    report_config_option_update(option_index, ConfigOptionUpdateType::Value);
}

// Moves one value from the temporary to the applied layer and runs the callback as Permanent, with
// the previously applied value as the old one. It leaves modified_options alone: the overload
// taking an id erases its entry, and save_config clears the whole set.
void Config::apply_option_value(const ConfigOption& option) {
    if (!requires_confirmation) {
        return;
    }
    const ConfigValueVariant temp_value = get_temp_option_value(option.id);
    const ConfigValueVariant old_value = get_option_value(option.id);
    applied_storage.value_map[option.id] = temp_value;
    try_call_option_change_callback(option.id, temp_value, old_value, OptionChangeContext::Permanent);
}

void Config::apply_option_value(const std::string& option_id) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    const std::size_t option_index = *index;
    apply_option_value(schema.options[option_index]);
    modified_options.erase(option_index);
}

// Discards unconfirmed edits. The callback sees the applied value as new and the discarded one as
// old, so options that were not edited stay silent unless they hold NaN.
void Config::revert_temp_config() {
    if (!requires_confirmation) {
        return;
    }
    modified_options.clear();
    for (std::size_t i = 0; i < schema.options.size(); ++i) {
        const std::string option_id = schema.options[i].id;
        const ConfigValueVariant discarded = get_temp_option_value(option_id);
        const ConfigValueVariant applied = get_option_value(option_id);
        temp_storage.value_map[option_id] = applied;
        try_call_option_change_callback(option_id, applied, discarded, OptionChangeContext::Temporary);
    }
    // Reported in a second pass, when every option has its applied value back, so no report goes
    // out while the layer is half restored.
    for (std::size_t i = 0; i < schema.options.size(); ++i) {
        report_config_option_update(i, ConfigOptionUpdateType::Value);
    }
    derive_all_config_option_dependencies();
}

// Compares the two layers instead of recording that an edit took place. With 5 applied, setting 7
// marks the option as modified and setting 5 again unmarks it.
void Config::determine_changed_option(const std::string& option_id) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    if (values_differ(get_temp_option_value(option_id), get_option_value(option_id))) {
        modified_options.insert(*index);
    } else {
        modified_options.erase(*index);
    }
}

// An option has one callback at most: a second registration replaces the first. Unknown ids are
// ignored.
void Config::add_option_change_callback(const std::string& option_id, OptionChangeCallback callback) {
    if (const std::size_t* index = find_index(option_id)) {
        option_change_callbacks[*index] = std::move(callback);
    }
}

void Config::try_call_option_change_callback(const std::string& option_id, ConfigValueVariant new_value,
                                             ConfigValueVariant old_value, OptionChangeContext context) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    const auto callback = option_change_callbacks.find(*index);
    if (callback == option_change_callbacks.end()) {
        return;
    }
    // Loading passes the same value as old and new, so the Load context has to skip this test or
    // listeners would never receive the loaded values.
    if (context != OptionChangeContext::Load && !values_differ(new_value, old_value)) {
        return;
    }
    // A copy: the callback may register another callback for this option.
    const OptionChangeCallback run = callback->second;
    run(std::move(new_value), std::move(old_value), context);
}

// Reads applied values, so unconfirmed edits are left out. A custom writer takes precedence over
// the option's type.
nlohmann::json Config::get_storage_json() const {
    json storage; // null until the first member is set
    for (const ConfigOption& option : schema.options) {
        const ConfigValueVariant value = get_option_value(option.id);
        if (const auto writer = json_writers.find(option.id); writer != json_writers.end()) {
            storage[option.id] = writer->second(value);
            continue;
        }
        switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& details = std::get<ConfigOptionEnum>(option.details);
            // Enums are stored by key, not by number. A value that matches no option is left out
            // of the file, and the next load then gives the default.
            const auto entry = details.find_option_from_value(std::get<std::uint32_t>(value));
            if (entry != details.options.end()) {
                storage[option.id] = entry->key;
            }
            break;
        }
        case ConfigOptionType::Number:
            // With precision 0 the number is written as a JSON integer, cut toward zero: 2.9 is
            // stored as 2.
            if (std::get<ConfigOptionNumber>(option.details).precision == 0) {
                storage[option.id] = to_stored_integer(std::get<double>(value));
            } else {
                storage[option.id] = std::get<double>(value);
            }
            break;
        case ConfigOptionType::String: storage[option.id] = std::get<std::string>(value); break;
        case ConfigOptionType::Bool: storage[option.id] = std::get<bool>(value); break;
        case ConfigOptionType::None: break;
        }
    }
    return storage;
}

nlohmann::json Config::get_json_config() const {
    if (!is_mod_config) {
        return get_storage_json();
    }
    json document = json::object();
    document["mod_id"] = id;
    document["mod_version"] = mod_version;
    document["tolvak_version"] = get_project_version().to_string();
    document["storage"] = get_storage_json();
    return document;
}

nlohmann::json* Config::get_config_storage_root(nlohmann::json* document) const {
    if (!is_mod_config) {
        return document;
    }
    // The [] operator inserts a null "storage" when the member is absent and turns a null document
    // into an object, but throws on other types. The caller therefore checks the shape first. The
    // result points into the document and lives no longer than it does.
    return &(*document)["storage"];
}

// A value that is missing or of the wrong type gives the option's default instead of an error.
// Enums are accepted as strings only, while numbers may be integers or fractions. A custom reader
// gets the stored JSON unchecked, including null for a missing member.
ConfigValueVariant Config::parse_config_option_json_value(const nlohmann::json& stored,
                                                          const ConfigOption& option) const {
    if (const auto reader = json_readers.find(option.id); reader != json_readers.end()) {
        return reader->second(stored);
    }
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& details = std::get<ConfigOptionEnum>(option.details);
        if (stored.is_string()) {
            const auto entry = details.find_option_from_string(stored.get_ref<const std::string&>());
            if (entry != details.options.end()) {
                return entry->value;
            }
        }
        return details.default_value;
    }
    case ConfigOptionType::Number:
        if (stored.is_number()) {
            return stored.get<double>();
        }
        return std::get<ConfigOptionNumber>(option.details).default_value;
    case ConfigOptionType::String:
        if (stored.is_string()) {
            return stored.get<std::string>();
        }
        return std::get<ConfigOptionString>(option.details).default_value;
    case ConfigOptionType::Bool:
        if (stored.is_boolean()) {
            return stored.get<bool>();
        }
        return std::get<ConfigOptionBool>(option.details).default_value;
    case ConfigOptionType::None: break;
    }
    return std::monostate{};
}

// Returns false only when the migration refuses the document, and in that case no option has been
// touched. Having no readable file counts as success.
bool Config::load_config(std::function<bool(nlohmann::json&)> migrate) {
    const std::filesystem::path path = get_path_to_config(is_mod_config) / file_name;

    std::optional<json> document;
    {
        // The inner scope closes the main file before the backup is opened or a new file is
        // written.
        std::ifstream in(path);
        document = read_document(in, path, is_mod_config);
    }
    if (!document) {
        std::ifstream in = jorvo::files::open_input_backup_file(path);
        std::filesystem::path backup_path = path;
        backup_path += ".bak";
        document = read_document(in, backup_path, is_mod_config);
    }

    if (!document) {
        // Must come before save_config, which applies the temporary layer and would otherwise make
        // unconfirmed edits permanent.
        if (requires_confirmation) {
            revert_temp_config();
        }
        if (!is_mod_config) {
            save_config();
        }
        derive_all_config_option_dependencies();
        pending_updates.clear();
        return true;
    }

    if (migrate && !migrate(*document)) {
        return false;
    }

    // A migration may reshape the document; values then fall back to their
    // defaults rather than failing on a type error.
    const json null_value;
    const json* values = &null_value;
    if (has_settings_shape(*document, is_mod_config)) {
        values = get_config_storage_root(&*document);
    } else {
        report_wrong_shape(path);
    }

    for (std::size_t i = 0; i < schema.options.size(); ++i) {
        const ConfigOption& option = schema.options[i];
        json stored;
        if (values->is_object()) {
            if (const auto member = values->find(option.id); member != values->end()) {
                stored = *member;
            }
        }
        // A missing member leaves stored null, which matches none of the expected types, so the
        // default is used.
        const ConfigValueVariant value = parse_config_option_json_value(stored, option);
        const std::string option_id = option.id;
        applied_storage.value_map[option_id] = value;
        if (requires_confirmation) {
            temp_storage.value_map[option_id] = value;
        }
        try_call_option_change_callback(option_id, value, value, OptionChangeContext::Load);
    }

    // Done after the loop because one option's dependencies can rest on the value of another that
    // is loaded later.
    derive_all_config_option_dependencies();
    pending_updates.clear();
    if (after_load_callback) {
        after_load_callback();
    }
    return true;
}

// Confirms every pending edit before writing, so the Permanent callbacks run before the file is
// saved, and they have run even if the write then fails.
bool Config::save_config() {
    if (requires_confirmation) {
        for (std::size_t i = 0; i < schema.options.size(); ++i) {
            // A copy, since the callback run while applying may alter the option list.
            const ConfigOption option = schema.options[i];
            apply_option_value(option);
        }
        modified_options.clear();
    }
    return save_config_json(get_json_config());
}

// Unlike save_config, this leaves unconfirmed edits pending and out of the file.
bool Config::save_applied_config() const { return save_config_json(get_json_config()); }

bool Config::save_config_json(nlohmann::json document) const {
    // Serialised first: text that is not valid UTF-8 raises the JSON
    // library's type error before any file is touched.
    const std::string text = document.dump(4, ' ', false, json::error_handler_t::strict);

    const std::filesystem::path path = get_path_to_config(is_mod_config) / file_name;
    const std::error_code failed = jorvo::files::write_file_with_backup(path, text);
    if (failed) {
        kavrun::error_handling::report_not_saved(path.c_str(), failed.message().c_str());
    }
    // Runs after a failed write too; only the return value tells the two cases apart.
    if (after_save_callback) {
        after_save_callback();
    }
    return !failed;
}

// Limits come before the cast because converting an out-of-range double or NaN to an integer is
// undefined. 3e9 becomes 2147483647, NaN becomes 0 and -2.7 becomes -2.
std::int32_t to_stored_integer(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

} // namespace tolvak::config
