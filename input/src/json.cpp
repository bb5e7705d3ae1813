#include "tolvakinput/json_files.hpp"

#include "jorvo/errors/error_handling.hpp"
#include "jorvo/files/file_backup.hpp"

namespace tolvakinput {

bool read_json(std::ifstream input_stream, nlohmann::json& json_out) {
    if (!input_stream.good()) {
        return false;
    }
    nlohmann::json parsed = nlohmann::json::parse(input_stream, nullptr, /*allow_exceptions=*/false,
                                                  /*ignore_comments=*/false);
    if (parsed.is_discarded()) {
        return false;
    }
    json_out = std::move(parsed);
    return true;
}

bool read_json_with_backups(const std::filesystem::path& path, nlohmann::json& json_out) {
    if (read_json(std::ifstream(path), json_out)) {
        return true;
    }
    return read_json(jorvo::files::open_input_backup_file(path), json_out);
}

bool save_json_with_backups(const std::filesystem::path& path, const nlohmann::json& json_data) {
    // Serialised completely before anything is written: invalid text raises
    // the JSON library's error and touches no file. The finalise step syncs
    // the new file to disk before it is renamed over the target.
    const std::string text = json_data.dump(4, ' ', /*ensure_ascii=*/false);
    const std::error_code failed = jorvo::files::write_file_with_backup(path, text);
    if (failed) {
        kavrun::error_handling::report_not_saved(path.c_str(), failed.message().c_str());
    }
    return !failed;
}

} // namespace tolvakinput
