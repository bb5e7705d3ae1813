#include "tolvakinput/json_files.hpp"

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
    std::ofstream output = jorvo::files::open_output_file_with_backup(path, std::ios::out);
    if (!output.good()) {
        output.close();
        return false;
    }
    // Serialise completely before writing, so invalid text leaves at most an
    // empty temporary file behind. The finalise step syncs the new file to
    // disk before it is renamed over the target.
    const std::string text = json_data.dump(4, ' ', /*ensure_ascii=*/false);
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
    return jorvo::files::finalize_output_file_with_backup(path, output);
}

} // namespace tolvakinput
