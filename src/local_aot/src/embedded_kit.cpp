// The overloads that work with the kit this program carries.
#include <kit/archive/kit_archive.hpp>

#include "jorvo/local_aot/kit.hpp"

namespace jorvo::local_aot {

void extract(const std::filesystem::path& tools, Progress& progress) {
    extract(tools, progress, kit_archive(), kKitIdentity);
}

std::string checksum(const std::filesystem::path& module) { return checksum(module, kKitIdentity); }

} // namespace jorvo::local_aot
