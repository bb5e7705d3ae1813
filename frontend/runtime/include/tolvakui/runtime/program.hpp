// The program's identity and folders, which the UI runtime and the program
// read.
#pragma once

#include <filesystem>
#include <string>

namespace tolvakui {

// The program's name and id, set on the main thread at start-up; the
// getters throw std::runtime_error while the value is empty.
namespace programconfig {
void set_program_id(const std::u8string& id);
const std::u8string& get_program_id();
void set_program_name(const std::string& name);
const std::string& get_program_name();
} // namespace programconfig

// The program's folders, computed afresh on each call; failures are thrown
// (std::runtime_error, or the file system's error when a status query fails
// for another reason than a missing path).
namespace file {
// APPDIR/usr/bin under an AppImage, else the folder of the executable as SDL
// tells it (with its trailing separator).
std::filesystem::path get_program_path();
// The folder of the AppImage file, else APPDIR, else the program folder:
// where the user installed the program.
std::filesystem::path get_install_path();
// The program folder / "assets" / name; not tested for existence.
std::filesystem::path get_asset_path(const char* name);
// APP_FOLDER_PATH when set (unchanged); else the program folder when it
// holds "portable.txt" (of any kind); else the program folder / "data".
std::filesystem::path get_app_folder_path();
void show_error_message_box(const std::string& title, const std::string& text);
} // namespace file

} // namespace tolvakui
