// The demo module prepared once for a run of the program's tests: the
// fixture entry jorvo_prepared_module starts the program on the demo
// cartridge in an empty application folder under the build tree and ends it
// once its first-use preparation has compiled and loaded the module. A test
// that is not about the first use starts from a copy of that module's cache
// in its own fresh application folder, and the program finds its module
// there as at any later start.
#pragma once

#include <filesystem>
#include <optional>

namespace jorvo::test {

// The application folder the fixture entry prepares the module in.
std::filesystem::path prepared_module_app();

// The prepared module's cache folder (under "cache/local-aot", named after
// the kit's identity), when the fixture entry left exactly one holding a
// module and its receipt.
std::optional<std::filesystem::path> prepared_module_cache(const std::filesystem::path& app);

// Copies the prepared module and its receipt (nothing else) into `app`'s
// local module cache. False, with a note on the standard error, when no
// module was prepared (the test program run on its own, outside CTest): the
// program then prepares its own at its first start.
bool seed_prepared_module(const std::filesystem::path& app);

} // namespace jorvo::test
