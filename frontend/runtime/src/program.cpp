// The program's folders and identity. The folders are computed afresh on
// every call from the environment, SDL and the file system; the identity is
// set on the main thread at start-up, before the threads that read it exist.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

#include "tolvakui/runtime/program.hpp"

namespace {

// A variable counts only when it is set to a text that is not empty.
const char* environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Follows links; any failure other than the path's absence is thrown.
std::filesystem::file_status status_of(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("Cannot query the status of a path", path, error);
    }
    return status;
}

bool is_existing_directory(const std::filesystem::path& path) { return std::filesystem::is_directory(status_of(path)); }

std::string& program_name() {
    static std::string name;
    return name;
}

std::u8string& program_id() {
    static std::u8string id;
    return id;
}

} // namespace

namespace tolvakui {

namespace programconfig {
void set_program_name(const std::string& name) { program_name() = name; }

const std::string& get_program_name() {
    if (program_name().empty()) {
        throw std::runtime_error(
            "Program name has not been set. Run tolvakui::programconfig::set_program_name(...) first.");
    }
    return program_name();
}

void set_program_id(const std::u8string& id) { program_id() = id; }

const std::u8string& get_program_id() {
    if (program_id().empty()) {
        throw std::runtime_error(
            "Program ID has not been set. Run tolvakui::programconfig::set_program_id(...) first.");
    }
    return program_id();
}
} // namespace programconfig

namespace file {

std::filesystem::path get_program_path() {
    // Under an AppImage the program lies in the mounted image's "usr/bin".
    if (const char* appdir = environment_value("APPDIR"); appdir != nullptr) {
        const std::filesystem::path candidate = std::filesystem::path{appdir} / "usr/bin";
        if (candidate.has_root_directory() && is_existing_directory(candidate)) {
            return candidate;
        }
        throw std::runtime_error("Invalid AppImage resource directory");
    }
    char* base = SDL_GetBasePath();
    if (base == nullptr) {
        throw std::runtime_error(std::string{"Cannot locate application directory: "} + SDL_GetError());
    }
    std::filesystem::path path{base};
    SDL_free(base);
    if (!path.has_root_directory()) {
        throw std::runtime_error("Application directory must be absolute");
    }
    return path;
}

std::filesystem::path get_install_path() {
    // Under an AppImage the user installed the image file, not the folder
    // it is mounted on.
    if (const char* appimage = environment_value("APPIMAGE"); appimage != nullptr) {
        const std::filesystem::path image{appimage};
        if (image.has_root_directory() && is_existing_directory(image.parent_path())) {
            return image.parent_path();
        }
        throw std::runtime_error("Invalid AppImage location");
    }
    if (const char* appdir = environment_value("APPDIR"); appdir != nullptr) {
        const std::filesystem::path folder{appdir};
        if (folder.has_root_directory() && is_existing_directory(folder)) {
            return folder;
        }
        throw std::runtime_error("Invalid AppImage directory");
    }
    return get_program_path();
}

std::filesystem::path get_asset_path(const char* name) { return get_program_path() / "assets" / name; }

std::filesystem::path get_app_folder_path() {
    if (const char* folder = environment_value("APP_FOLDER_PATH"); folder != nullptr) {
        return std::filesystem::path{folder};
    }
    const std::filesystem::path program = get_program_path();
    if (std::filesystem::exists(status_of(program / "portable.txt"))) {
        return program;
    }
    return program / "data";
}

} // namespace file

} // namespace tolvakui
