// The library files of the preset library windows: read as one JSON value,
// written whole through the durable file writer.

#include "xelu/inspector/preset_library_inspector.hpp"

#include <cerrno>
#include <fstream>
#include <span>
#include <system_error>

#include "jorvo/files/atomic_file.hpp"

namespace XELU {

namespace {

// The text must contain "%s"; without it find returns npos and replace throws. Only the first one
// is replaced.
std::string format(const char* text, const std::filesystem::path& path) {
    std::string message = text;
    message.replace(message.find("%s"), 2, path.string());
    return message;
}

} // namespace

const std::vector<FileFilter>& presetLibraryFileFilters() {
    static const std::vector<FileFilter> filters = {{"JSON", "json"}};
    return filters;
}

// Returns the message it prints, so callers can log it and hand it to the user in one expression.
std::string reportPresetLibraryError(std::string message) {
    fprintf(stderr, "%s\n", message.c_str());
    return message;
}

std::optional<nlohmann::json> readPresetLibraryDocument(const std::filesystem::path& path, std::string& message) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        message = reportPresetLibraryError(format("Unable to open file at %s.", path));
        return std::nullopt;
    }

    // Malformed or empty input makes the JSON parser throw; that becomes a message and an empty
    // result. On success message is left as it was.
    try {
        nlohmann::json document;
        stream >> document;
        return document;
    } catch (const std::exception& e) {
        message = reportPresetLibraryError(path.string() + ": " + e.what());
        return std::nullopt;
    }
}

bool writePresetLibraryDocument(const std::filesystem::path& path, const nlohmann::json& document,
                                std::string& message) {
    std::string text;
    // The text is built in full before the destination is touched, so a failing dump, such as one
    // on invalid UTF-8, leaves an existing file alone.
    try {
        text = document.dump(4) + "\n";
    } catch (const std::exception& e) {
        message = reportPresetLibraryError(path.string() + ": " + e.what());
        return false;
    }

    // A destination whose folder is missing, or that is a folder itself,
    // cannot be opened; anything failing later is an error while saving.
    std::error_code error;
    // A bare file name has an empty parent path, which would not pass as a directory, so "."
    // stands in for it.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error) || std::filesystem::is_directory(path, error)) {
        message = reportPresetLibraryError(format("Unable to save file to %s.", path));
        return false;
    }

    try {
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        const jorvo::files::AtomicWriteResult result = jorvo::files::write_atomic(path, bytes);
        // A write that is not durable still counts as saved; its warning goes to stderr only.
        if (!result.durable) {
            fprintf(stderr, "%s\n", result.warning.c_str());
        }
        return true;
    } catch (const std::exception& e) {
        // The caller gets the general message, while the exception's detail is only printed.
        message = reportPresetLibraryError(format("Error when saving file to %s.", path));
        fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

} // namespace XELU
