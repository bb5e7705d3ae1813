// The program's identity and folders.
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "tolvakui/app_services.hpp"

namespace {
struct Identity {
    std::mutex mutex;
    std::u8string program_id;
    std::string program_name;
};
// Built on first use, so the setters work at any point of start-up.
Identity& identity() {
    static Identity instance;
    return instance;
}
} // namespace

namespace tolvakui {

namespace programconfig {
void set_program_id(const std::u8string& id) {
    std::lock_guard lock{identity().mutex};
    identity().program_id = id;
}
void set_program_name(const std::string& name) {
    std::lock_guard lock{identity().mutex};
    identity().program_name = name;
}
} // namespace programconfig

namespace file {
std::filesystem::path get_install_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link can't be read, the working directory stands in. For a program at
    // /opt/game/bin/app the result is /opt/game/bin.
    return error ? std::filesystem::current_path() : program.parent_path();
}
std::filesystem::path get_app_folder_path() {
    // The variable wins over both other rules whenever it is set, even to an empty string.
    if (const char* folder = std::getenv("APP_FOLDER_PATH"); folder != nullptr) {
        return std::filesystem::path{folder};
    }
    const std::filesystem::path install = get_install_path();
    std::error_code error;
    // The error_code overload doesn't throw; a failed check counts as no file, so the data
    // subfolder is used.
    if (std::filesystem::exists(install / "portable.txt", error)) {
        return install;
    }
    return install / "data";
}
// Only builds the path; whether the asset exists is left to the caller.
std::filesystem::path get_asset_path(const std::string& name) { return get_install_path() / "assets" / name; }
} // namespace file

} // namespace tolvakui
