#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tolvakinput {

// Parses the whole stream as one strict JSON document (no comments, only
// whitespace after it). True and the document in json_out on success;
// false and json_out untouched when the stream is not good or the text is
// not JSON. Prints nothing.
bool read_json(std::ifstream input_stream, nlohmann::json& json_out);

// read_json of the file, falling back to its ".bak" copy.
bool read_json_with_backups(const std::filesystem::path& path, nlohmann::json& json_out);

// Writes the document (indent 4, raw UTF-8, no final newline) through the
// durable ".temp"/".bak" replacement. True when the new document is in
// place. Text that is not valid UTF-8 raises nlohmann::json::type_error and
// leaves the target untouched.
bool save_json_with_backups(const std::filesystem::path& path, const nlohmann::json& json_data);

} // namespace tolvakinput
