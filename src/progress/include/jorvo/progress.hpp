// Progress storage as the host reaches it: the campaign profile store and
// the controller-pak images.
#pragma once

#include <filesystem>

#include "jorvo/progress/pfs.hpp"

namespace jorvo {
namespace campaign {
// False when the store is unavailable.
bool initialize(const std::filesystem::path& app_folder);
bool request_reset();
void shutdown();
} // namespace campaign
} // namespace jorvo
