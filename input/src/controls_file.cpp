/*
 * Loads and saves the input profiles and the controllers tied to them as JSON. A load parses and
 * checks a whole document into a ParsedControls before merging it into the shared profile tables,
 * so a faulty document changes nothing there. Faults are thrown as exceptions and caught once per
 * document; the backup is tried after the main file, and built-in defaults fill the tables if a
 * first load finds neither usable. A save copies the tables under their mutex and builds the JSON
 * from that copy.
 */
#include "tolvakinput/controls_file.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "jorvo/files/file_backup.hpp"

#include "profile_tables.hpp"
#include "tolvakinput/json_files.hpp"

namespace tolvakinput {
namespace {

using nlohmann::json;

// Serialises whole loads and saves; always taken before profiles_mutex.
std::mutex controls_file_mutex;

// The version written on save and the highest accepted on load; 1 to 3 are read alike.
constexpr int controls_version = 3;
// Indices into the tables are stored as int, so a table must not outgrow what an int can number.
constexpr std::size_t max_table_size = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The JSON library's exceptions also derive from std::exception, so a missing member or a wrong
// type ends in the same handler in apply_document as these messages.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The integer value of a JSON integer when it lies in [low, high].
bool integer_in_range(const json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    // This test comes first because is_number_integer is also true for unsigned values. Comparing
    // before the cast keeps a number such as 2^63 from turning negative and slipping under the
    // limit. The upper limit must not be negative.
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(high)) {
            return false;
        }
        out = static_cast<std::int64_t>(unsigned_value);
        return out >= low;
    }
    // Negative integers arrive here. Fractions, strings and even 1.0 are refused below, as they
    // aren't JSON integers.
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return out >= low && out <= high;
    }
    return false;
}

// An empty binding must have id 0, so a stray id without a kind is refused. Axis ids are signed
// and exclude 0: -6 and 6 pass, 0 and 7 don't.
bool binding_fits_kind(std::int64_t kind, std::int64_t id) {
    switch (static_cast<InputKind>(kind)) {
    case InputKind::None: return id == 0;
    case InputKind::Keyboard: return id >= 0 && id <= 511;
    case InputKind::Mouse: return id >= 1 && id <= 32;
    case InputKind::ControllerButton: return id >= 0 && id <= 20;
    case InputKind::ControllerAxis: return id >= -6 && id <= 6 && id != 0;
    }
    return false;
}

InputField parse_binding(const json& binding) {
    const json& type_value = binding.at("input_type");
    const json& id_value = binding.at("input_id");
    std::int64_t kind = 0;
    std::int64_t id = 0;
    // Both numbers are limited before the narrowing casts at the end, so those casts can't change
    // a value.
    if (!integer_in_range(type_value, 0, 4, kind) ||
        !integer_in_range(id_value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                          id)) {
        fail("Input binding type or identifier is out of range");
    }
    if (!binding_fits_kind(kind, id)) {
        fail("Invalid input binding type or identifier");
    }
    return InputField{static_cast<std::uint32_t>(kind), static_cast<std::int32_t>(id)};
}

// The match is exact, including case. On false the device is left unchanged, and the caller must
// reject the entry.
bool device_from_json(const json& value, InputDevice& device) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "Controller") {
            device = InputDevice::Controller;
            return true;
        }
        if (text == "Keyboard") {
            device = InputDevice::Keyboard;
            return true;
        }
    }
    return false;
}

// These strings must stay the ones device_from_json accepts, or a saved file would no longer load.
const char* device_name(InputDevice device) { return device == InputDevice::Keyboard ? "Keyboard" : "Controller"; }

ParsedControls parse_controls(const json& root) {
    if (!root.is_object()) {
        fail("Controls must be an object");
    }
    ParsedControls parsed;
    // Starting from the defaults guarantees both built-in profiles, at 0 and 1, even if the
    // document leaves them out.
    parsed.profiles = default_controls();
    if (!root.contains("version")) {
        // The older form: only the built-in profiles' bindings.
        if (root.contains("keyboard")) {
            parsed.profiles[0].mappings = parse_mappings(root["keyboard"], InputDevice::Keyboard);
        }
        if (root.contains("controller")) {
            parsed.profiles[1].mappings = parse_mappings(root["controller"], InputDevice::Controller);
        }
        return parsed;
    }

    std::int64_t version = 0;
    // A version that is present but unusable, such as 0, 4 or "3", is an error; it doesn't fall
    // back to the older form.
    if (!integer_in_range(root["version"], 1, controls_version, version)) {
        fail("Unsupported controls version");
    }
    const json& profile_list = root.at("profiles");
    const json& controller_list = root.at("controllers");
    if (!profile_list.is_array() || !controller_list.is_array()) {
        fail("Profiles and controllers must be arrays");
    }

    std::unordered_set<std::string> keys_seen;
    for (const json& entry : profile_list) {
        InputProfile profile;
        profile.key = entry.at("key").get<std::string>();
        profile.name = entry.at("name").get<std::string>();
        const bool device_valid = device_from_json(entry.at("device"), profile.device);
        profile.custom = entry.value("custom", false);
        // insert reports false for a key already seen, so a second profile with the same key
        // rejects the whole document.
        if (profile.key.empty() || profile.name.empty() || !device_valid || !keys_seen.insert(profile.key).second) {
            fail("Invalid or duplicate input profile");
        }
        // A profile without mappings gets the defaults of its own device, which is why the device
        // is read first.
        profile.mappings = entry.contains("mappings") ? parse_mappings(entry["mappings"], profile.device)
                                                      : default_mappings(profile.device);
        // The list holds at least the two built-ins, so its size can't be mistaken for slot 0 or 1
        // and stands for "not built in".
        std::size_t builtin = parsed.profiles.size();
        if (profile.key == profiles::keyboard_sp_profile_key) {
            builtin = 0;
        } else if (profile.key == profiles::controller_sp_profile_key) {
            builtin = 1;
        }
        if (builtin < 2) {
            // A built-in may change its name and mappings, but not its device or its non-custom
            // status.
            if (profile.device != parsed.profiles[builtin].device || profile.custom) {
                fail("Built-in profile identity changed");
            }
            parsed.profiles[builtin] = std::move(profile);
        } else {
            parsed.profiles.push_back(std::move(profile));
        }
    }

    // Controllers are read after all profiles, so one may refer to any profile in the document or
    // to a default. A keyboard profile doesn't count as a match.
    for (const json& entry : controller_list) {
        const std::string profile_key = entry.at("profile").get<std::string>();
        bool found = false;
        for (const InputProfile& profile : parsed.profiles) {
            if (profile.key == profile_key && profile.device == InputDevice::Controller) {
                found = true;
                break;
            }
        }
        if (!found) {
            fail("Controller references an invalid profile");
        }
        const json& guid_json = entry.at("guid");
        ControllerGUID guid;
        guid.serial = guid_json.at("serial").get<std::string>();
        guid.vendor = guid_json.at("vendor").get<std::int32_t>();
        guid.product = guid_json.at("product").get<std::int32_t>();
        guid.version = guid_json.at("version").get<std::int32_t>();
        guid.crc16 = guid_json.at("crc16").get<std::int32_t>();
        // The hash is worked out from the fields just read, since the file doesn't hold it.
        // publish_controls uses it to recognise the controller.
        guid.hash = controller_guid_hash(guid);
        parsed.controllers.emplace_back(std::move(guid), profile_key);
    }
    return parsed;
}

// Validates and publishes one document; reports a fault with the copy's
// name ("file" or "backup").
bool apply_document(const json& document, const char* copy) {
    try {
        publish_controls(parse_controls(document));
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Invalid controls %s: %s\n", copy, error.what());
        return false;
    }
}

json mappings_to_json(const InputMappings& mappings) {
    json object = json::object();
    // Every game input is written, even with empty slots: one left out would get its default
    // bindings back on the next load.
    for (std::size_t g = 0; g < game_input_count; ++g) {
        json slots = json::array();
        for (const InputField& field : mappings[g]) {
            slots.push_back(json{{"input_type", field.input_type}, {"input_id", field.input_id}});
        }
        object[get_game_input_enum_name(static_cast<GameInput>(g))] = std::move(slots);
    }
    return object;
}

} // namespace

// The order is relied on: parse_controls treats index 0 as the keyboard profile and 1 as the
// controller profile.
std::vector<InputProfile> default_controls() {
    std::vector<InputProfile> profiles(2);
    profiles[0].key = profiles::keyboard_sp_profile_key;
    profiles[0].name = profiles::keyboard_sp_profile_name;
    profiles[0].device = InputDevice::Keyboard;
    profiles[0].mappings = default_mappings(InputDevice::Keyboard);
    profiles[1].key = profiles::controller_sp_profile_key;
    profiles[1].name = profiles::controller_sp_profile_name;
    profiles[1].device = InputDevice::Controller;
    profiles[1].mappings = default_mappings(InputDevice::Controller);
    return profiles;
}

InputMappings parse_mappings(const json& mappings, InputDevice device) {
    if (!mappings.is_object()) {
        fail("Mappings must be an object");
    }
    // Inputs the document doesn't mention keep the device's defaults.
    InputMappings result = default_mappings(device);
    for (std::size_t g = 0; g < game_input_count; ++g) {
        const auto member = mappings.find(get_game_input_enum_name(static_cast<GameInput>(g)));
        if (member == mappings.end()) {
            continue;
        }
        if (!member->is_array()) {
            fail("Input bindings must be an array");
        }
        // A listed input replaces both slots: one binding leaves the second slot empty, and an
        // empty array unbinds the input altogether.
        result[g] = {};
        std::size_t slot = 0;
        for (const json& binding : *member) {
            const InputField field = parse_binding(binding);
            // Bindings past the second slot are validated, then dropped.
            if (slot < result[g].size()) {
                result[g][slot] = field;
            }
            ++slot;
        }
    }
    return result;
}

void publish_controls(const ParsedControls& parsed) {
    std::lock_guard lock(detail::profiles_mutex);
    // All changes go into a copy that is swapped in at the end, so a failure halfway leaves the
    // live tables as they were.
    detail::ProfileTables next = detail::tables;

    // Profiles are merged by key. A known one is updated in place and keeps its index, so
    // controllers pointing to it stay right; profiles missing from the document are kept.
    for (const InputProfile& profile : parsed.profiles) {
        const auto found = next.input_profile_key_index_map.find(profile.key);
        if (found != next.input_profile_key_index_map.end()) {
            InputProfile& stored = next.input_profiles[static_cast<std::size_t>(found->second)];
            if (stored.device != profile.device) {
                fail("Input profile device changed");
            }
            stored.key = profile.key;
            stored.name = profile.name;
            stored.mappings = profile.mappings;
            stored.custom = profile.custom;
        } else {
            if (next.input_profiles.size() >= max_table_size) {
                fail("Too many input profiles");
            }
            // The size before the append is the new profile's index: with two profiles stored, the
            // next gets 2. Appending first would make the map point one too far.
            next.input_profile_key_index_map.emplace(profile.key, static_cast<int>(next.input_profiles.size()));
            next.input_profiles.push_back(profile);
        }
    }

    // Rebuilt from scratch, because the merge may have changed the custom flag of a stored
    // profile.
    for (auto& indices : next.input_profile_custom_indices) {
        indices.clear();
    }
    for (std::size_t i = 0; i < next.input_profiles.size(); ++i) {
        const InputProfile& profile = next.input_profiles[i];
        if (profile.custom) {
            next.input_profile_custom_indices[static_cast<std::size_t>(profile.device)].push_back(static_cast<int>(i));
        }
    }

    for (const auto& [guid, profile_key] : parsed.controllers) {
        // Runs after the profile merge, so that a controller's key is found even when its profile
        // is new in this document.
        const int profile_index = next.input_profile_key_index_map.at(profile_key);
        // Controllers are matched by GUID hash. If two entries share a hash, the later one
        // overwrites the earlier.
        const auto found = next.controller_hash_index_map.find(guid.hash);
        if (found != next.controller_hash_index_map.end()) {
            Controller& stored = next.controllers[static_cast<std::size_t>(found->second)];
            stored.guid = guid;
            stored.profile_index = profile_index;
        } else {
            if (next.controllers.size() >= max_table_size) {
                fail("Too many controllers");
            }
            next.controller_hash_index_map.emplace(guid.hash, static_cast<int>(next.controllers.size()));
            next.controllers.push_back(Controller{guid, profile_index});
        }
    }

    std::swap(detail::tables, next);
}

void to_json(json& json_out, const ControllerGUID& guid) {
    json_out = json{
        {"serial", guid.serial},   {"vendor", guid.vendor}, {"product", guid.product},
        {"version", guid.version}, {"crc16", guid.crc16},
    };
}

namespace profiles {

bool load_controls_config(const std::filesystem::path& path) {
    std::lock_guard file_lock(controls_file_mutex);
    // Taken before initialize_input_bindings runs; a negative index means there is no built-in
    // keyboard profile yet.
    const bool first_load = get_sp_keyboard_profile_index() < 0;
    initialize_input_bindings();

    json document;
    if (read_json(std::ifstream(path), document) && apply_document(document, "file")) {
        return true;
    }
    json backup;
    // Reached both when the main file can't be read and when its contents are refused.
    if (read_json(jorvo::files::open_input_backup_file(path), backup) && apply_document(backup, "backup")) {
        return true;
    }
    // Only a first load falls back to the defaults; a failed reload keeps the profiles in use.
    // Either way the result is false, as no document was applied.
    if (first_load) {
        publish_controls(ParsedControls{default_controls(), {}});
    }
    return false;
}

bool save_controls_config(const std::filesystem::path& path) {
    std::lock_guard file_lock(controls_file_mutex);
    std::vector<InputProfile> profile_copy;
    std::vector<Controller> controller_copy;
    {
        // Both tables are copied under one lock so that each profile_index fits the copied
        // profiles. The mutex is free again while the JSON is built and written.
        std::lock_guard lock(detail::profiles_mutex);
        profile_copy = detail::tables.input_profiles;
        controller_copy = detail::tables.controllers;
    }

    json profile_list = json::array();
    for (const InputProfile& profile : profile_copy) {
        profile_list.push_back(json{
            {"key", profile.key},
            {"name", profile.name},
            {"device", device_name(profile.device)},
            {"custom", profile.custom},
            {"mappings", mappings_to_json(profile.mappings)},
        });
    }
    json controller_list = json::array();
    for (const Controller& controller : controller_copy) {
        json guid;
        to_json(guid, controller.guid);
        // The profile is stored by key, not by index, because a load may place the profiles at
        // other indices.
        controller_list.push_back(json{
            {"guid", std::move(guid)},
            {"profile", profile_copy.at(static_cast<std::size_t>(controller.profile_index)).key},
        });
    }
    const json root{
        {"version", controls_version},
        {"profiles", std::move(profile_list)},
        {"controllers", std::move(controller_list)},
    };
    return save_json_with_backups(path, root);
}

} // namespace profiles
} // namespace tolvakinput
