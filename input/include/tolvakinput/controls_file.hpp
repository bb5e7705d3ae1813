#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolvakinput/controller_guid.hpp"
#include "tolvakinput/profiles.hpp"

namespace tolvakinput {

// A controls document after validation, before it reaches the live tables.
struct ParsedControls {
    // Always starts with the built-in keyboard and controller profiles.
    std::vector<InputProfile> profiles;
    // Each controller's GUID (hash computed) and the key of its profile.
    std::vector<std::pair<ControllerGUID, std::string>> controllers;
};

// The two built-in profiles with their device defaults.
std::vector<InputProfile> default_controls();

// One mappings object for a device: inputs without a member keep the
// device defaults. Raises std::runtime_error with the document's fault.
InputMappings parse_mappings(const nlohmann::json& mappings, InputDevice device);

// Merges a parsed document into the live profile and controller tables as
// one transaction: on an exception the live tables are unchanged.
void publish_controls(const ParsedControls& parsed);

// The GUID object of the controls file (the hash is not written).
void to_json(nlohmann::json& json_out, const ControllerGUID& guid);

namespace profiles {

// Loads the controls file or, failing that, its ".bak" copy; on the first
// load with both unusable the built-in profiles get their defaults. True
// when a document was validated and published.
bool load_controls_config(const std::filesystem::path& path);

// Writes a snapshot of every profile and controller record. True when the
// file was written and moved into place.
bool save_controls_config(const std::filesystem::path& path);

} // namespace profiles
} // namespace tolvakinput
