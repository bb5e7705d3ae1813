// Input prompts and the rebuilt game fonts as the host reaches them.
#pragma once

#include <filesystem>

namespace jorvo {
namespace fonts {
// Sets up the font cache folder "native-fonts-v1" under the folder's "cache".
void initialize(const std::filesystem::path& app_folder);
// Marks the rebuilt fonts as not loaded for the next game session.
void reset();
} // namespace fonts
namespace input_prompts {
void update_ui();
}
} // namespace jorvo
