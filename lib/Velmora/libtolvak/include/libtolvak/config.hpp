#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tolvak::config {

// The value of an option. The alternative index is part of the contract:
// 0 nothing, 1 enumeration value, 2 number, 3 string, 4 boolean.
using ConfigValueVariant = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

enum class ConfigOptionType : std::uint32_t {
    None = 0,
    Enum = 1,
    Number = 2,
    String = 3,
    Bool = 4,
};

struct ConfigOptionEnumOption {
    std::uint32_t value = 0;
    std::string key;  // what the settings file stores
    std::string name; // the label shown to the user

    template <typename T>
    requires std::is_enum_v<T> || std::integral<T> ConfigOptionEnumOption(T value_, std::string key_, std::string name_)
            : value(static_cast<std::uint32_t>(value_)), key(std::move(key_)), name(std::move(name_)) {}

    template <typename T>
    requires std::is_enum_v<T> || std::integral<T> ConfigOptionEnumOption(T value_, const std::string& key_and_name)
            : value(static_cast<std::uint32_t>(value_)), key(key_and_name), name(key_and_name) {}
};

struct ConfigOptionEnum {
    std::vector<ConfigOptionEnumOption> options; // display order
    std::uint32_t default_value = 0;

    using const_iterator = std::vector<ConfigOptionEnumOption>::const_iterator;
    // The first entry with that value, or options.end().
    const_iterator find_option_from_value(std::uint32_t value) const;
    // The first entry whose key equals the text ignoring ASCII case, or end.
    const_iterator find_option_from_string(std::string_view text) const;
    // Whether an entry with this key and value may be added (used when a mod
    // manifest declares entries).
    bool can_add_option(std::string_view key, std::uint32_t value) const;
};

// The store never clamps or rounds values to these bounds; they are for the
// controls that edit the option.
struct ConfigOptionNumber {
    double min = 0;
    double max = 0;
    double step = 0;
    std::int32_t precision = 0; // decimal places; 0 stores whole numbers
    bool percent = false;
    double default_value = 0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOptionBool {
    bool default_value = false;
};

using ConfigOptionDetails = std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false; // declared hidden: hidden whatever the dependencies say
    ConfigOptionType type = ConfigOptionType::None;
    ConfigOptionDetails details; // the alternative matches `type`
};

// Dependencies of one kind (disable or hide): a dependent option is affected
// while its source's value is one of the listed values. One list per
// dependent, whatever the number of its sources; a later list replaces it.
struct ConfigOptionDependency {
    std::unordered_map<std::size_t, std::unordered_set<std::size_t>> dependents; // source -> dependents
    std::unordered_map<std::size_t, std::vector<ConfigValueVariant>> dependency_values;

    void add_option_dependency(std::size_t dependent_index, std::size_t source_index,
                               const std::vector<ConfigValueVariant>& values);
    // dependent index -> whether `value` of the source affects it.
    std::unordered_map<std::size_t, bool> check_option_dependencies(std::size_t source_index,
                                                                    const ConfigValueVariant& value) const;
};

struct ConfigSchema {
    std::vector<ConfigOption> options; // an option's position is its index everywhere
    std::unordered_map<std::string, std::size_t> options_by_id;
    ConfigOptionDependency disable_dependencies;
    ConfigOptionDependency hidden_dependencies;
};

struct ConfigStorage {
    std::unordered_map<std::string, ConfigValueVariant> value_map;
};

// What changed about an option, for the settings pages.
enum class ConfigOptionUpdateType : std::uint32_t {
    Disabled = 0,
    Hidden = 1,
    EnumDetails = 2,
    EnumDisabled = 3,
    Value = 4,
    Description = 5,
};

struct ConfigOptionUpdateContext {
    std::size_t option_index = 0;
    std::vector<ConfigOptionUpdateType> updates; // in reporting order, with repetitions
};

// Why a change callback runs.
enum class OptionChangeContext : std::uint32_t {
    Load = 0,      // loaded value, always runs
    Temporary = 1, // the temporary layer changed
    Permanent = 2, // the applied layer changed
};

using OptionChangeCallback =
    std::function<void(ConfigValueVariant new_value, ConfigValueVariant old_value, OptionChangeContext context)>;
using ConfigJsonReader = std::function<ConfigValueVariant(const nlohmann::json&)>;
using ConfigJsonWriter = std::function<nlohmann::json(const ConfigValueVariant&)>;

// One set of settings (a settings tab, or one mod's options): the schema, the
// applied values and, when changes wait for the user's confirmation, a
// temporary layer; change callbacks, dependencies, presentation state and
// the JSON settings file. No locking: the owner serialises use.
class Config {
public:
    std::string name;
    std::string id;
    bool requires_confirmation = false;
    std::unordered_set<std::size_t> modified_options;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    ConfigStorage applied_storage;
    ConfigStorage temp_storage;
    std::unordered_map<std::size_t, OptionChangeCallback> option_change_callbacks;
    std::function<void()> after_load_callback;
    std::function<void()> after_save_callback;
    std::vector<ConfigOptionUpdateContext> pending_updates;
    std::unordered_set<std::size_t> disabled_options;
    std::unordered_set<std::size_t> hidden_options;
    std::unordered_map<std::size_t, std::string> enum_option_details;
    std::unordered_map<std::size_t, std::unordered_set<std::uint32_t>> disabled_enum_values;
    std::unordered_map<std::string, ConfigJsonReader> json_readers;
    std::unordered_map<std::string, ConfigJsonWriter> json_writers;

    // A mod's configuration ("Mod Config", no temporary layer).
    Config();
    // A settings tab, stored as id + ".json".
    Config(std::string name, std::string id, bool requires_confirmation);

    Config(Config&&) = default;
    Config& operator=(Config&&) = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    void set_id(const std::string& new_id);
    void set_mod_version(const std::string& version);

    // Schema building. add_option stores the default value in the applied
    // (and temporary) layer and fires nothing.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& option_id, const std::string& option_name, const std::string& description,
                         const std::vector<ConfigOptionEnumOption>& options, std::uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& option_id, const std::string& option_name, const std::string& description,
                           double min, double max, double step, std::int32_t precision, bool percent,
                           double default_value, bool hidden = false);
    void add_percent_number_option(const std::string& option_id, const std::string& option_name,
                                   const std::string& description, double default_value, bool hidden = false);
    void add_string_option(const std::string& option_id, const std::string& option_name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& option_id, const std::string& option_name, const std::string& description,
                         bool default_value, bool hidden = false);

    // Lookup.
    const ConfigSchema& get_config_schema() const { return schema; }
    const ConfigStorage& get_config_storage() const { return applied_storage; }
    const ConfigOption& get_option(std::size_t index) const; // std::out_of_range when absent
    const ConfigOption& get_option(const std::string& option_id) const;
    bool has_option(const std::string& option_id) const;
    ConfigValueVariant get_option_default_value(const std::string& option_id) const;
    ConfigValueVariant get_option_value_from_storage(const std::string& option_id, const ConfigStorage& layer) const;
    ConfigValueVariant get_option_value(const std::string& option_id) const;
    ConfigValueVariant get_temp_option_value(const std::string& option_id) const;

    // Dependencies: the dependent option is disabled (hidden) while the
    // source's value is one of `values`. Adding evaluates nothing.
    void add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                       const std::vector<ConfigValueVariant>& values);
    void add_option_hidden_dependency(const std::string& dependent_id, const std::string& source_id,
                                      const std::vector<ConfigValueVariant>& values);
    void derive_option_dependencies(std::size_t index);
    void derive_all_config_option_dependencies();

    // Presentation state; each change is recorded in pending_updates.
    void update_option_description(const std::string& option_id, const std::string& text);
    void update_option_enum_details(const std::string& option_id, const std::string& text);
    std::string get_enum_option_details(std::size_t index) const;
    void update_enum_option_disabled(const std::string& option_id, std::uint32_t value, bool disabled);
    bool get_enum_option_disabled(std::size_t index, std::uint32_t value) const;
    void update_option_hidden(std::size_t index, bool hidden);
    void update_option_hidden(const std::string& option_id, bool hidden);
    bool is_config_option_hidden(std::size_t index) const;
    void update_option_disabled(std::size_t index, bool disabled);
    void update_option_disabled(const std::string& option_id, bool disabled);
    bool is_config_option_disabled(std::size_t index) const;
    void report_config_option_update(std::size_t index, ConfigOptionUpdateType type);

    // Changing values. Edits go to the working layer: the temporary one with
    // confirmation, the applied one otherwise.
    void set_option_value(const std::string& option_id, ConfigValueVariant value);
    void update_option_value(const std::string& option_id, ConfigValueVariant value);
    void apply_option_value(const ConfigOption& option);
    void apply_option_value(const std::string& option_id);
    void revert_temp_config();
    bool is_dirty() const { return !modified_options.empty(); }
    void determine_changed_option(const std::string& option_id);
    void add_option_change_callback(const std::string& option_id, OptionChangeCallback callback);
    void try_call_option_change_callback(const std::string& option_id, ConfigValueVariant new_value,
                                         ConfigValueVariant old_value, OptionChangeContext context);

    // Documents and files.
    nlohmann::json get_storage_json() const;
    nlohmann::json get_json_config() const;
    nlohmann::json* get_config_storage_root(nlohmann::json* document) const;
    ConfigValueVariant parse_config_option_json_value(const nlohmann::json& stored, const ConfigOption& option) const;
    // Reads the settings file (or its backup). False only when `migrate`
    // returns false.
    bool load_config(std::function<bool(nlohmann::json&)> migrate = {});
    bool save_config();
    bool save_applied_config() const;
    bool save_config_json(nlohmann::json document) const;

private:
    ConfigStorage& working_storage() { return requires_confirmation ? temp_storage : applied_storage; }
    const ConfigStorage& working_storage() const { return requires_confirmation ? temp_storage : applied_storage; }
    const std::size_t* find_index(const std::string& option_id) const;
};

// "true", "on" or "yes" in any ASCII case.
bool check_config_option_bool_string(std::string_view text);

// A number as a signed 32-bit integer: truncated toward zero, clamped to the
// type's range, NaN as 0 (how whole numbers are stored and handed to mods).
std::int32_t to_stored_integer(double value);

} // namespace tolvak::config
