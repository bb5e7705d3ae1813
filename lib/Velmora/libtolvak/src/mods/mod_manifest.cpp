/*
 * Reads a mod's manifest JSON into a ModManifest, fills a config with the options its schema
 * declares, and loads and saves the stored option values. parse_manifest drives the reading: typed
 * getters fetch one member each, return an error code and leave the offending key or text in
 * error_param, and the first error ends the parse. Options take two passes, one that adds them to
 * the config and one that links those that disable or hide each other. Results are written along
 * the way, so after an error the manifest and config may be partly filled.
 */
#include "libtolvak/mods/manifest.hpp"

#include <N64Tolvak/mod_id.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "libtolvak/safe_path.hpp"

namespace tolvak::mods {
namespace {

using config::ConfigOption;
using config::ConfigOptionType;
using config::ConfigValueVariant;
using nlohmann::json;

// Lookup is by exact text, so "number" in lower case is refused as a wrong type.
const std::unordered_map<std::string, ConfigOptionType> config_option_map = {
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
    {"Bool", ConfigOptionType::Bool},
};

// Null stands both for a missing key and for a value that is no object, so a lookup needs no type
// check before it. The pointer refers into the given object and must not outlive it. A key whose
// value is a JSON null is still found, and is left to the caller's type check.
const json* find_member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The error codes of one level of the file: the manifest's top level, or an
// option of its configuration schema.
struct Codes {
    ModOpenError missing;
    ModOpenError wrong_type;
};
// The pair passed to try_get decides whether the same fault is reported as one of the manifest or
// one of the config schema.
constexpr Codes manifest_codes{ModOpenError::MissingRequiredField, ModOpenError::IncorrectFieldType};
constexpr Codes option_codes{ModOpenError::MissingConfigSchemaField, ModOpenError::IncorrectConfigSchemaFieldType};

// A string or boolean member; an absent optional one takes the default.
template <typename T>
ModOpenError try_get(const json& object, const char* key, T& out, bool required, const T& default_value,
                     std::string& error_param, Codes codes = manifest_codes) {
    const json* value = find_member(object, key);
    if (value == nullptr) {
        if (required) {
            error_param = key;
            return codes.missing;
        }
        // The default overwrites whatever out held, so the result does not depend on how the
        // caller initialised it.
        out = default_value;
        return ModOpenError::Good;
    }
    // T has to be bool or std::string, since each type other than bool is tested as a string.
    // Nothing is converted: neither 1 nor "true" in quotes passes as a boolean.
    const bool right_type = std::is_same_v<T, bool> ? value->is_boolean() : value->is_string();
    if (!right_type) {
        error_param = key;
        return codes.wrong_type;
    }
    out = value->get<T>();
    return ModOpenError::Good;
}

// False, with the vector untouched, when the value is no array; the first
// element that is no string empties it again.
bool get_to_vec(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    // The array replaces the old content of the vector; it is not appended to it.
    out.clear();
    for (const json& element : value) {
        if (!element.is_string()) {
            out.clear();
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

ModOpenError try_get_vec(const json& object, const char* key, std::vector<std::string>& out, bool required,
                         std::string& error_param) {
    const json* value = find_member(object, key);
    if (value == nullptr) {
        if (required) {
            error_param = key;
            return ModOpenError::MissingRequiredField;
        }
        // Unlike try_get, an absent optional list leaves out as the caller passed it.
        return ModOpenError::Good;
    }
    if (!get_to_vec(*value, out)) {
        // get_to_vec keeps the old elements when the value is no array. Clearing here makes both
        // kinds of failure end with an empty vector.
        out.clear();
        error_param = key;
        return ModOpenError::IncorrectFieldType;
    }
    return ModOpenError::Good;
}

// The member is required. A missing or non-string value puts the key in error_param, while text
// that is no version puts the text itself there. The caller supplies the code for the second case,
// which keeps a bad "version" apart from a bad "minimum_tolvak_version".
ModOpenError try_get_version(const json& object, const char* key, Version& out, ModOpenError invalid,
                             std::string& error_param) {
    std::string text;
    if (const ModOpenError error = try_get<std::string>(object, key, text, true, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (!Version::from_string(text, out)) {
        error_param = text;
        return invalid;
    }
    return ModOpenError::Good;
}

// Accepts "id" or "id:version", split at the first colon. "foo:1.2.0" gives the id "foo" and hands
// "1.2.0" to the version parser. "foo" has no colon, so find returns npos, substr takes the whole
// text and the version stays 0.0.0. "foo:" differs from "foo", because the empty text after the
// colon still goes to the parser.
bool parse_dependency(const std::string& text, Dependency& out) {
    const std::size_t colon = text.find(':');
    const std::string id = text.substr(0, colon);
    if (!N64Tolvak::validate_mod_id(id)) {
        return false;
    }
    Version version{0, 0, 0, ""};
    if (colon != std::string::npos && !Version::from_string(std::string_view(text).substr(colon + 1), version)) {
        return false;
    }
    // out is written only after both parts were accepted, so a false return leaves it unchanged.
    out.mod_id = id;
    out.version = version;
    out.optional = false;
    return true;
}

ModOpenError read_dependencies(const json& root, const char* key, bool optional, ModManifest& manifest,
                               std::string& error_param) {
    // Both dependency lists may be absent from the manifest: texts then stays empty and the result
    // is Good.
    std::vector<std::string> texts;
    if (const ModOpenError error = try_get_vec(root, key, texts, false, error_param); error != ModOpenError::Good) {
        return error;
    }
    for (const std::string& text : texts) {
        Dependency dependency;
        if (!parse_dependency(text, dependency)) {
            error_param = text;
            return ModOpenError::InvalidDependencyString;
        }
        // parse_dependency sets this flag to false, so it has to be assigned after that call.
        dependency.optional = optional;
        // The index is the size before the push, which is the place the dependency is about to
        // take: with two stored, the third is filed under 2. Filing comes first because the push
        // moves the dependency's content away. emplace keeps an existing key, so an id listed
        // twice leads to its first entry, although both entries are in the vector.
        manifest.dependencies_by_id.emplace(dependency.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return ModOpenError::Good;
}

// A number member of an option (integers and floating-point alike).
ModOpenError try_get_number(const json& option, const char* key, double& out, std::string& error_param) {
    const json* value = find_member(option, key);
    if (value == nullptr) {
        // An absent number is no error: min, max, step and default each become 0 when left out.
        out = 0;
        return ModOpenError::Good;
    }
    if (!value->is_number()) {
        error_param = key;
        return ModOpenError::IncorrectConfigSchemaFieldType;
    }
    out = value->get<double>();
    return ModOpenError::Good;
}

// Reads the strings first and the default after them, because the default is given as text and has
// to be found among the options just added.
ModOpenError parse_enum_details(const json& option, config::ConfigOptionEnum& details, std::string& error_param) {
    if (const json* strings = find_member(option, "options")) {
        std::vector<std::string> keys;
        if (!get_to_vec(*strings, keys)) {
            error_param = "options";
            return ModOpenError::IncorrectConfigSchemaFieldType;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // An option's value is its position in the array: for ["Low", "High"], Low gets 0 and
            // High gets 1. Each option is appended before the next one is tested, so a clash is
            // noticed at the later of the two strings.
            if (!details.can_add_option(keys[i], static_cast<std::uint32_t>(i))) {
                error_param = "options";
                return ModOpenError::DuplicateEnumStrings;
            }
            details.options.emplace_back(static_cast<std::uint32_t>(i), keys[i]);
        }
    }
    // Without a "default" member the value 0 stands, which belongs to the first string.
    details.default_value = 0;
    if (const json* default_value = find_member(option, "default")) {
        if (!default_value->is_string()) {
            error_param = "default";
            return ModOpenError::IncorrectConfigSchemaFieldType;
        }
        const auto entry = details.find_option_from_string(default_value->get_ref<const std::string&>());
        // The lookup signals an unknown string with the end iterator, which must not be
        // dereferenced for its value below.
        if (entry == details.options.end()) {
            error_param = "default";
            return ModOpenError::InvalidConfigSchemaDefault;
        }
        details.default_value = entry->value;
    }
    return ModOpenError::Good;
}

ModOpenError parse_number_details(const json& option, config::ConfigOptionNumber& details, std::string& error_param) {
    // The pairs point at the fields themselves, so each number lands directly in details. The
    // first wrong type ends the loop with the later fields unread.
    for (const auto& [key, field] : {std::pair{"min", &details.min}, {"max", &details.max}, {"step", &details.step}}) {
        if (const ModOpenError error = try_get_number(option, key, *field, error_param); error != ModOpenError::Good) {
            return error;
        }
    }
    details.precision = 0;
    if (const json* precision = find_member(option, "precision")) {
        // This holds for signed and unsigned JSON integers alike, but not for 2.0, which the
        // parser stores as floating point.
        if (!precision->is_number_integer()) {
            error_param = "precision";
            return ModOpenError::IncorrectConfigSchemaFieldType;
        }
        // The low 32 bits of the integer, whatever its sign.
        const std::uint64_t bits = precision->is_number_unsigned()
                                       ? precision->get<std::uint64_t>()
                                       : static_cast<std::uint64_t>(precision->get<std::int64_t>());
        // A precision of -1 becomes 64 one bits, whose low 32 read back as -1. A precision of
        // 4294967298, which is 2^32 + 2, comes out as 2.
        details.precision = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    }
    if (const ModOpenError error =
            try_get<bool>(option, "percent", details.percent, false, false, error_param, option_codes);
        error != ModOpenError::Good) {
        return error;
    }
    return try_get_number(option, "default", details.default_value, error_param);
}

} // namespace

// The texts do not name the field or value at fault; error_param carries that separately. A value
// without a case falls through to the last return and shows its number.
std::string error_to_string(ModOpenError error) {
    switch (error) {
    case ModOpenError::Good: return "Good";
    case ModOpenError::ModDoesNotExist: return "Mod does not exist";
    case ModOpenError::NotFileOrFolder: return "Mod is not a file or folder";
    case ModOpenError::ErrorReadingModFiles: return "Error reading mod file(s)";
    case ModOpenError::InvalidZipFile: return "Mod is an invalid zip file";
    case ModOpenError::MissingModJson: return "Mod is missing a mod.json";
    case ModOpenError::ModJsonParseFailed: return "Failed to parse mod's mod.json";
    case ModOpenError::InvalidModJsonSchema: return "Mod's mod.json has an invalid schema";
    case ModOpenError::IncorrectFieldType: return "Incorrect type for field in mod.json";
    case ModOpenError::MissingConfigSchemaField: return "Missing required field in config schema in mod.json";
    case ModOpenError::IncorrectConfigSchemaFieldType: return "Incorrect type for field in config schema in mod.json";
    case ModOpenError::InvalidConfigSchemaDefault: return "Invalid default for option in config schema in mod.json";
    case ModOpenError::InvalidVersionString: return "Invalid version string in mod.json";
    case ModOpenError::InvalidMinimumVersionString: return "Invalid minimum tolvak version string in mod.json";
    case ModOpenError::InvalidDependencyString: return "Invalid dependency string in mod.json";
    case ModOpenError::MissingRequiredField: return "Missing required field in mod.json";
    case ModOpenError::DuplicateModFound: return "Duplicate mod found";
    case ModOpenError::ModForDifferentGame: return "Mod is for a different game";
    case ModOpenError::InvalidDisableOptionDependency: return "Invalid disable option dependency in mod.json";
    case ModOpenError::InvalidHiddenOptionDependency: return "Invalid hidden option dependency in mod.json";
    case ModOpenError::DuplicateEnumStrings:
        return "Duplicate enum strings found in mod.json (enum strings are case insensitive)";
    }
    return "Unknown mod opening error: " + std::to_string(static_cast<std::uint32_t>(error));
}

// config may be null: the option is then checked in the same way but not stored. The option is
// built in a local object and added after its last check, so one that is refused here does not
// reach the config.
ModOpenError parse_manifest_config_schema_option(const json& option, config::Config* config, std::string& error_param) {
    ConfigOption parsed;
    if (ModOpenError error = try_get<std::string>(option, "id", parsed.id, true, {}, error_param, option_codes);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error = try_get<std::string>(option, "name", parsed.name, true, {}, error_param, option_codes);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error =
            try_get<std::string>(option, "description", parsed.description, false, {}, error_param, option_codes);
        error != ModOpenError::Good) {
        return error;
    }
    std::string type_name;
    if (ModOpenError error = try_get<std::string>(option, "type", type_name, true, {}, error_param, option_codes);
        error != ModOpenError::Good) {
        return error;
    }
    const auto type = config_option_map.find(type_name);
    if (type == config_option_map.end()) {
        // An unknown type name gets the same code as a "type" that is no string, and error_param
        // holds the key, not the unknown name.
        error_param = "type";
        return ModOpenError::IncorrectConfigSchemaFieldType;
    }
    parsed.type = type->second;
    // The JSON does not set this flag here. A "hidden_from" member is handled later by
    // parse_config_option_dependencies, which registers it with the config.
    parsed.hidden = false;

    ModOpenError error = ModOpenError::Good;
    // Each case that reads details stores the alternative that belongs to parsed.type.
    // parse_config_option_dependency_matches relies on this pairing, since std::get throws when
    // the variant holds another alternative.
    switch (parsed.type) {
    case ConfigOptionType::Enum: {
        config::ConfigOptionEnum details;
        error = parse_enum_details(option, details, error_param);
        parsed.details = std::move(details);
        break;
    }
    case ConfigOptionType::Number: {
        config::ConfigOptionNumber details;
        error = parse_number_details(option, details, error_param);
        parsed.details = details;
        break;
    }
    case ConfigOptionType::String: {
        config::ConfigOptionString details;
        error = try_get<std::string>(option, "default", details.default_value, false, {}, error_param, option_codes);
        parsed.details = std::move(details);
        break;
    }
    case ConfigOptionType::Bool: {
        config::ConfigOptionBool details;
        error = try_get<bool>(option, "default", details.default_value, false, false, error_param, option_codes);
        parsed.details = details;
        break;
    }
    // config_option_map has no entry for None, so this case only completes the switch.
    case ConfigOptionType::None: break;
    }
    // The cases above store their details even when reading them failed; this check then drops the
    // option as a whole.
    if (error != ModOpenError::Good) {
        return error;
    }
    if (config != nullptr) {
        config->add_option(parsed);
    }
    return ModOpenError::Good;
}

// Translates "matches" into values of the source option. An Enum source takes an array of strings
// and a Bool source a single boolean. An empty result is the sign of failure, so options of the
// other types cannot serve as a source.
std::vector<ConfigValueVariant> parse_config_option_dependency_matches(const json& matches,
                                                                       const ConfigOption& source) {
    std::vector<ConfigValueVariant> values;
    switch (source.type) {
    case ConfigOptionType::Enum: {
        std::vector<std::string> keys;
        if (!get_to_vec(matches, keys)) {
            break;
        }
        const auto& details = std::get<config::ConfigOptionEnum>(source.details);
        for (const std::string& key : keys) {
            const auto entry = details.find_option_from_string(key);
            if (entry == details.options.end()) {
                // This leaves the loop, not the switch, and keeps the values found so far: with
                // "Low" as 0 and "High" as 1, the list ["Low", "Other", "High"] yields just 0.
                break;
            }
            values.emplace_back(entry->value);
        }
        break;
    }
    case ConfigOptionType::Bool:
        if (matches.is_boolean()) {
            values.emplace_back(matches.get<bool>());
        }
        break;
    case ConfigOptionType::Number:
    case ConfigOptionType::String:
    case ConfigOptionType::None: break;
    }
    return values;
}

// Needs an option that parse_manifest_config_schema_option has accepted, because at("id") throws
// when the member is missing. The config must already hold the schema's options, because the
// source is looked up there by id.
ModOpenError parse_config_option_dependencies(const json& option, config::Config& config) {
    const std::string option_id = option.at("id").get<std::string>();
    struct Kind {
        const char* key;
        ModOpenError invalid;
        // A pointer to a member function lets one loop serve both kinds. Both functions take the
        // id of the dependent option, the id of its source and the matching values.
        void (config::Config::*add)(const std::string&, const std::string&, const std::vector<ConfigValueVariant>&);
    };
    const Kind kinds[] = {
        {"disabled_from", ModOpenError::InvalidDisableOptionDependency, &config::Config::add_option_disable_dependency},
        {"hidden_from", ModOpenError::InvalidHiddenOptionDependency, &config::Config::add_option_hidden_dependency},
    };
    for (const Kind& kind : kinds) {
        const json* dependency = find_member(option, kind.key);
        if (dependency == nullptr) {
            // Both members are optional, and an option may have both of them.
            continue;
        }
        const json* source_id = find_member(*dependency, "id");
        const json* matches = find_member(*dependency, "matches");
        // The order of these tests matters: has_option is reached only with a source id known to
        // be a string, and get_option below only with an option known to exist.
        if (source_id == nullptr || !source_id->is_string() || matches == nullptr ||
            !config.has_option(source_id->get<std::string>())) {
            return kind.invalid;
        }
        const std::string& source = source_id->get_ref<const std::string&>();
        const std::vector<ConfigValueVariant> values =
            parse_config_option_dependency_matches(*matches, config.get_option(source));
        // Also reached with an empty "matches" array, since a dependency without values could
        // never take effect.
        if (values.empty()) {
            return kind.invalid;
        }
        (config.*kind.add)(option_id, source, values);
    }
    return ModOpenError::Good;
}

ModOpenError parse_manifest(ModManifest& manifest, const std::vector<char>& manifest_data, std::string& error_param,
                            config::Config* config) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next check
    // turns into an error code.
    const json root = json::parse(manifest_data.begin(), manifest_data.end(), nullptr, false);
    if (root.is_discarded()) {
        return ModOpenError::ModJsonParseFailed;
    }
    if (!root.is_object()) {
        return ModOpenError::InvalidModJsonSchema;
    }

    std::string game_id;
    if (ModOpenError error = try_get<std::string>(root, "game_id", game_id, true, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    // This list is appended to, as are dependencies and native_libraries. The caller should pass a
    // fresh manifest, or entries from an earlier parse remain in it.
    manifest.game_ids.push_back(std::move(game_id));

    if (ModOpenError error = try_get<std::string>(root, "id", manifest.mod_id, true, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    // The id names the mod's settings file, a save folder and its thumbnail:
    // it must be usable as a file name.
    if (!is_plain_file_name(manifest.mod_id)) {
        error_param = "id";
        return ModOpenError::IncorrectFieldType;
    }
    if (ModOpenError error = try_get<std::string>(root, "display_name", manifest.display_name, true, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error = try_get<std::string>(root, "description", manifest.description, false, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error =
            try_get<std::string>(root, "short_description", manifest.short_description, false, {}, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error =
            try_get_version(root, "version", manifest.version, ModOpenError::InvalidVersionString, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    // The member must be present, but an empty array satisfies it.
    if (ModOpenError error = try_get_vec(root, "authors", manifest.authors, true, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error = try_get_version(root, "minimum_tolvak_version", manifest.minimum_tolvak_version,
                                             ModOpenError::InvalidMinimumVersionString, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    // When absent, this flag becomes true, whereas "custom_gamemode" below becomes false.
    if (ModOpenError error =
            try_get<bool>(root, "enabled_by_default", manifest.enabled_by_default, false, true, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error =
            try_get<bool>(root, "custom_gamemode", manifest.custom_gamemode, false, false, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    // The required dependencies are read before the optional ones. As dependencies_by_id keeps the
    // first entry of an id, one named in both lists is found as required.
    if (ModOpenError error = read_dependencies(root, "dependencies", false, manifest, error_param);
        error != ModOpenError::Good) {
        return error;
    }
    if (ModOpenError error = read_dependencies(root, "optional_dependencies", true, manifest, error_param);
        error != ModOpenError::Good) {
        return error;
    }

    // An object maps each library name to an array of the function names it exports. The member
    // may be absent, and an export list may be empty.
    if (const json* libraries = find_member(root, "native_libraries")) {
        if (!libraries->is_object()) {
            error_param = "native_libraries";
            return ModOpenError::IncorrectFieldType;
        }
        for (const auto& [name, exports] : libraries->items()) {
            // The loader opens the name with ".so" appended from the mod's
            // folder: a plain file name only.
            NativeLibraryManifest library{name, {}};
            // A bad name and a bad export list are reported alike, under the key of the whole
            // object, and either one refuses the manifest.
            if (!is_plain_file_name(name) || !get_to_vec(exports, library.exports)) {
                error_param = "native_libraries";
                return ModOpenError::IncorrectFieldType;
            }
            manifest.native_libraries.push_back(std::move(library));
        }
    }

    // The schema may be left out, but once it is present it needs an "options" array, which may be
    // empty.
    if (const json* schema = find_member(root, "config_schema")) {
        if (!schema->is_object()) {
            error_param = "config_schema";
            return ModOpenError::IncorrectFieldType;
        }
        const json* options = find_member(*schema, "options");
        if (options == nullptr) {
            error_param = "options";
            return ModOpenError::MissingConfigSchemaField;
        }
        if (!options->is_array()) {
            error_param = "options";
            return ModOpenError::IncorrectFieldType;
        }
        // Two options of one id would share one stored value of two types:
        // the schema is refused as an option with a wrong "id".
        std::set<std::string> option_ids;
        for (const json& option : *options) {
            if (ModOpenError error = parse_manifest_config_schema_option(option, config, error_param);
                error != ModOpenError::Good) {
                return error;
            }
            // insert reports through second whether the id was new. at("id") cannot throw here,
            // because the call above returns Good only for an option with a string id.
            if (!option_ids.insert(option.at("id").get<std::string>()).second) {
                error_param = "id";
                return ModOpenError::IncorrectConfigSchemaFieldType;
            }
        }
        // This pass waits until the config holds all the options, so that one may depend on
        // another listed after it. Without a config there is nowhere to look up a source, and
        // "disabled_from" and "hidden_from" are left unchecked.
        if (config != nullptr) {
            for (const json& option : *options) {
                const ModOpenError error = parse_config_option_dependencies(option, *config);
                // parse_config_option_dependencies returns just a code, so the key that belongs to
                // it is filled in here.
                if (error == ModOpenError::InvalidDisableOptionDependency) {
                    error_param = "disabled_from";
                    return error;
                }
                if (error == ModOpenError::InvalidHiddenOptionDependency) {
                    error_param = "hidden_from";
                    return error;
                }
            }
        }
    }
    return ModOpenError::Good;
}

bool parse_mod_config_storage(const std::string& mod_id, config::Config& config) {
    // The test comes before the config is changed, so a refused id leaves the config as it was.
    if (!is_plain_file_name(mod_id + ".json")) {
        return false;
    }
    config.is_mod_config = true;
    if (config.id != mod_id) {
        config.set_id(mod_id);
    }
    // The callback accepts a document only if its "mod_id" equals this mod's id and its "storage"
    // is an object, which keeps one mod from taking over the values of another. The is_string test
    // has to come before get_ref, which throws on a value of another type.
    return config.load_config([&mod_id](json& document) {
        const json* stored_id = find_member(document, "mod_id");
        const json* storage = find_member(document, "storage");
        return stored_id != nullptr && stored_id->is_string() && stored_id->get_ref<const std::string&>() == mod_id &&
               storage != nullptr && storage->is_object();
    });
}

// Builds the layout that the callback in parse_mod_config_storage tests for. storage should be a
// JSON object, or that test fails on the next load. The two version strings are recorded but not
// examined there.
bool save_mod_config_storage(const std::string& mod_id, const Version& mod_version, const config::Config& config,
                             const json& storage) {
    if (!is_plain_file_name(config.file_name)) {
        return false;
    }
    json document = json::object();
    document["mod_id"] = mod_id;
    document["mod_version"] = mod_version.to_string();
    document["tolvak_version"] = get_project_version().to_string();
    document["storage"] = storage;
    return config.save_config_json(std::move(document));
}

} // namespace tolvak::mods
