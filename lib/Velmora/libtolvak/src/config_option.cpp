/*
 * Keeps a list of typed options with their values, and works out which of them are disabled or
 * hidden by the values of others. Adding an option appends it to the schema and stores its
 * default. From then on its position in the list is the key for dependencies, disabled and hidden
 * sets and enum details, so calls that take an id translate it first. Changes to descriptions,
 * enum details and visible state are queued in pending_updates, grouped by option. Registering a
 * dependency does not evaluate it; one of the derive functions has to run afterwards before it
 * takes effect.
 */
#include "libtolvak/config.hpp"

#include <algorithm>
#include <stdexcept>

namespace tolvak::config {
namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly: "High" equals "hIGH". The size test has to come first, because std::equal reads as many
// characters from b as a contains.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The type tag must agree with the alternative held in details, otherwise std::get throws
// std::bad_variant_access. An option of type None has no default and yields std::monostate.
ConfigValueVariant default_of(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::get<ConfigOptionEnum>(option.details).default_value;
    case ConfigOptionType::Number: return std::get<ConfigOptionNumber>(option.details).default_value;
    case ConfigOptionType::String: return std::get<ConfigOptionString>(option.details).default_value;
    case ConfigOptionType::Bool: return std::get<ConfigOptionBool>(option.details).default_value;
    case ConfigOptionType::None: break;
    }
    return std::monostate{};
}

} // namespace

// Returns the first match, or options.end() when no entry has the value, so callers must compare
// before dereferencing.
ConfigOptionEnum::const_iterator ConfigOptionEnum::find_option_from_value(std::uint32_t value) const {
    return std::find_if(options.begin(), options.end(), [&](const auto& entry) { return entry.value == value; });
}

ConfigOptionEnum::const_iterator ConfigOptionEnum::find_option_from_string(std::string_view text) const {
    return std::find_if(options.begin(), options.end(),
                        [&](const auto& entry) { return equal_ignoring_ascii_case(entry.key, text); });
}

// Both the key and the value must be new. With {"Low", 0} present, ("LOW", 1) is refused for its
// key and ("Mid", 0) for its value, while ("Mid", 1) is accepted.
bool ConfigOptionEnum::can_add_option(std::string_view key, std::uint32_t value) const {
    if (options.empty()) {
        return true;
    }
    if (find_option_from_string(key) != options.end()) {
        return false;
    }
    return find_option_from_value(value) == options.end();
}

// Links the dependent to the source and stores the source values for which
// check_option_dependencies reports true. Repeating a pair keeps one link and replaces its list of
// values.
void ConfigOptionDependency::add_option_dependency(std::size_t dependent_index, std::size_t source_index,
                                                   const std::vector<ConfigValueVariant>& values) {
    dependents[source_index].insert(dependent_index);
    dependency_values[dependent_index] = values;
}

// Gives an entry to each dependent of the source, false as well as true, so that the caller can
// also lift a state that no longer applies. With stored values {1, 2}, a source value of 2 yields
// true and 0 yields false. A source without dependents yields an empty map.
std::unordered_map<std::size_t, bool>
ConfigOptionDependency::check_option_dependencies(std::size_t source_index, const ConfigValueVariant& value) const {
    std::unordered_map<std::size_t, bool> result;
    const auto found = dependents.find(source_index);
    if (found == dependents.end()) {
        return result;
    }
    for (const std::size_t dependent : found->second) {
        bool met = false;
        if (const auto values = dependency_values.find(dependent); values != dependency_values.end()) {
            // Variants compare equal only when they hold the same alternative, so a number
            // option's 1.0 does not match an enum value of 1. The listed values must have the type
            // of the source option.
            met = std::find(values->second.begin(), values->second.end(), value) != values->second.end();
        }
        result[dependent] = met;
    }
    return result;
}

Config::Config() : name("Mod Config"), is_mod_config(true) {}

// The file name is built from the member id because id_ has already been moved from. This relies
// on id being declared before file_name in the class, since members are initialised in declaration
// order.
Config::Config(std::string name_, std::string id_, bool requires_confirmation_)
        : name(std::move(name_)), id(std::move(id_)), requires_confirmation(requires_confirmation_),
          file_name(id + ".json") {}

// The file name is derived from the id, so both change together: the id "demo" gives "demo.json".
// Nothing on disk is renamed here.
void Config::set_id(const std::string& new_id) {
    id = new_id;
    file_name = new_id + ".json";
}

void Config::set_mod_version(const std::string& version) { mod_version = version; }

// The index is taken after the append, so the third option gets index 2. Other tables store that
// index, which means that reordering or removing options would make them point at the wrong
// entries.
void Config::add_option(const ConfigOption& option) {
    schema.options.push_back(option);
    schema.options_by_id[option.id] = schema.options.size() - 1;
    const ConfigValueVariant value = default_of(option);
    applied_storage.value_map[option.id] = value;
    // With confirmation on, the unconfirmed layer starts with the same value as the applied one,
    // so a new option does not look edited.
    if (requires_confirmation) {
        temp_storage.value_map[option.id] = value;
    }
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, const std::vector<ConfigOptionEnumOption>& options,
                             std::uint32_t default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Enum,
                ConfigOptionEnum{options, default_value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step,
                               std::int32_t precision, bool percent, double default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Number,
                ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

// The default is on the 0 to 100 scale, so half is 50 and not 0.5. It is not clamped to the range
// here.
void Config::add_percent_number_option(const std::string& option_id, const std::string& option_name,
                                       const std::string& description, double default_value, bool hidden) {
    add_number_option(option_id, option_name, description, 0, 100, 1, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, const std::string& default_value, bool hidden) {
    add_option(
        {option_id, option_name, description, hidden, ConfigOptionType::String, ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Bool, ConfigOptionBool{default_value}});
}

// Returns null for an unknown id. Otherwise the pointer refers to the index stored inside
// options_by_id, so it must not be kept beyond the life of that entry.
const std::size_t* Config::find_index(const std::string& option_id) const {
    const auto found = schema.options_by_id.find(option_id);
    return found == schema.options_by_id.end() ? nullptr : &found->second;
}

const ConfigOption& Config::get_option(std::size_t index) const {
    if (index >= schema.options.size()) {
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema.options[index];
}

// Throws for an unknown id, unlike the value getters, which return an empty variant. Use
// has_option first when the id may be missing.
const ConfigOption& Config::get_option(const std::string& option_id) const {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        throw std::out_of_range("Option ID not found: " + option_id);
    }
    return schema.options[*index];
}

bool Config::has_option(const std::string& option_id) const { return find_index(option_id) != nullptr; }

ConfigValueVariant Config::get_option_default_value(const std::string& option_id) const {
    const std::size_t* index = find_index(option_id);
    return index == nullptr ? ConfigValueVariant{} : default_of(schema.options[*index]);
}

// A value missing from the layer falls back to the schema default, and an id missing from the
// schema as well ends up as a value-initialised variant. No case throws for a missing id.
ConfigValueVariant Config::get_option_value_from_storage(const std::string& option_id,
                                                         const ConfigStorage& layer) const {
    const auto found = layer.value_map.find(option_id);
    return found == layer.value_map.end() ? get_option_default_value(option_id) : found->second;
}

ConfigValueVariant Config::get_option_value(const std::string& option_id) const {
    return get_option_value_from_storage(option_id, applied_storage);
}

// An option without an entry in temp_storage gets its schema default here, not its applied value.
ConfigValueVariant Config::get_temp_option_value(const std::string& option_id) const {
    return get_option_value_from_storage(option_id, temp_storage);
}

// Both options must have been added already; if either id is unknown the call does nothing. The
// dependent is disabled while the source holds one of the values, but only from the next derive
// call on.
void Config::add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                           const std::vector<ConfigValueVariant>& values) {
    const std::size_t* dependent = find_index(dependent_id);
    const std::size_t* source = find_index(source_id);
    if (dependent != nullptr && source != nullptr) {
        schema.disable_dependencies.add_option_dependency(*dependent, *source, values);
    }
}

// Works like add_option_disable_dependency but feeds the hidden table, so one option can be
// disabled by one source and hidden by another.
void Config::add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                          const std::vector<ConfigValueVariant>& values) {
    const std::size_t* dependent = find_index(dependent_id);
    const std::size_t* source = find_index(source_id);
    if (dependent != nullptr && source != nullptr) {
        schema.hidden_dependencies.add_option_dependency(*dependent, *source, values);
    }
}

// Applies the current value of one source option to its direct dependents. If the values {1, 2}
// disable a dependent, deriving with the source at 2 disables it, and deriving again after a
// change to 0 enables it. This has to run after each change of a source value that should show.
void Config::derive_option_dependencies(std::size_t index) {
    if (index >= schema.options.size()) {
        return;
    }
    const ConfigValueVariant value = get_option_value_from_storage(schema.options[index].id, working_storage());
    for (const auto& [dependent, disabled] : schema.disable_dependencies.check_option_dependencies(index, value)) {
        update_option_disabled(dependent, disabled);
    }
    for (const auto& [dependent, hidden] : schema.hidden_dependencies.check_option_dependencies(index, value)) {
        update_option_hidden(dependent, hidden);
    }
}

// Visits each option as a possible source, which brings the states into line after many values
// changed at once. Options without dependents produce empty maps and change nothing.
void Config::derive_all_config_option_dependencies() {
    for (std::size_t i = 0; i < schema.options.size(); ++i) {
        derive_option_dependencies(i);
    }
}

// An unknown id is ignored. The update is reported even when the new text equals the old one.
void Config::update_option_description(const std::string& option_id, const std::string& text) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    schema.options[*index].description = text;
    report_config_option_update(*index, ConfigOptionUpdateType::Description);
}

void Config::update_option_enum_details(const std::string& option_id, const std::string& text) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    // The text is kept beside the schema, keyed by index. Until it is set, get_enum_option_details
    // returns an empty string.
    enum_option_details[*index] = text;
    report_config_option_update(*index, ConfigOptionUpdateType::EnumDetails);
}

std::string Config::get_enum_option_details(std::size_t index) const {
    const auto found = enum_option_details.find(index);
    return found == enum_option_details.end() ? std::string() : found->second;
}

// Disables a single choice of an enum option, not the option itself. The value is not checked
// against the enum's entries, and an update is reported even if the set did not change.
void Config::update_enum_option_disabled(const std::string& option_id, std::uint32_t value, bool disabled) {
    const std::size_t* index = find_index(option_id);
    if (index == nullptr) {
        return;
    }
    auto& values = disabled_enum_values[*index];
    if (disabled) {
        values.insert(value);
    } else {
        values.erase(value);
    }
    report_config_option_update(*index, ConfigOptionUpdateType::EnumDisabled);
}

bool Config::get_enum_option_disabled(std::size_t index, std::uint32_t value) const {
    const auto found = disabled_enum_values.find(index);
    return found != disabled_enum_values.end() && found->second.contains(value);
}

// Returns early for a bad index, for an option the schema hides permanently, and when the
// requested state is already in force. The last test keeps repeated derive calls from queuing
// updates that change nothing.
void Config::update_option_hidden(std::size_t index, bool hidden) {
    if (index >= schema.options.size() || schema.options[index].hidden || hidden_options.contains(index) == hidden) {
        return;
    }
    if (hidden) {
        hidden_options.insert(index);
    } else {
        hidden_options.erase(index);
    }
    report_config_option_update(index, ConfigOptionUpdateType::Hidden);
}

void Config::update_option_hidden(const std::string& option_id, bool hidden) {
    if (const std::size_t* index = find_index(option_id)) {
        update_option_hidden(*index, hidden);
    }
}

// Either source is enough to hide an option: the schema flag or the run-time set. Clearing the
// run-time state therefore cannot reveal an option that the schema hides.
bool Config::is_config_option_hidden(std::size_t index) const {
    return (index < schema.options.size() && schema.options[index].hidden) || hidden_options.contains(index);
}

// Only a real change of state is recorded and reported, so deriving the same dependency twice
// queues one update.
void Config::update_option_disabled(std::size_t index, bool disabled) {
    if (index >= schema.options.size() || disabled_options.contains(index) == disabled) {
        return;
    }
    if (disabled) {
        disabled_options.insert(index);
    } else {
        disabled_options.erase(index);
    }
    report_config_option_update(index, ConfigOptionUpdateType::Disabled);
}

void Config::update_option_disabled(const std::string& option_id, bool disabled) {
    if (const std::size_t* index = find_index(option_id)) {
        update_option_disabled(*index, disabled);
    }
}

bool Config::is_config_option_disabled(std::size_t index) const { return disabled_options.contains(index); }

// Keeps one record per option, with its update types in the order they were reported. Hidden for
// 4, Disabled for 2 and Disabled for 4 give two records: 4 with {Hidden, Disabled} and 2 with
// {Disabled}. Types are not deduplicated within a record.
void Config::report_config_option_update(std::size_t index, ConfigOptionUpdateType type) {
    for (ConfigOptionUpdateContext& record : pending_updates) {
        if (record.option_index == index) {
            record.updates.push_back(type);
            return;
        }
    }
    pending_updates.push_back({index, {type}});
}

} // namespace tolvak::config
