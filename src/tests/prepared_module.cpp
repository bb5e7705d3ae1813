/*
 * Finds the single complete module cache in one application folder and copies it into another
 * under the same folder name. Seeding relies on the search to refuse an ambiguous or incomplete
 * cache before anything is created.
 */
#include "prepared_module.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

namespace jorvo::test {

namespace {

namespace fs = std::filesystem;

// What the program keeps of a prepared module: the module and the receipt
// it checks the module against before loading it.
const std::vector<fs::path> kept_files{"game.so", "receipt.txt"};

fs::path local_aot(const fs::path& app) { return app / "cache" / "local-aot"; }

} // namespace

fs::path prepared_module_app() { return fs::path(JORVO_PREPARED_MODULE_ROOT) / "app"; }

std::optional<fs::path> prepared_module_cache(const fs::path& app) {
    std::error_code error;
    std::optional<fs::path> found;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the check below turns that into nullopt.
    for (const fs::directory_entry& entry : fs::directory_iterator(local_aot(app), error)) {
        // A stray file or a second folder means no answer, as nothing here could choose between
        // two caches.
        if (!entry.is_directory() || found.has_value()) {
            return std::nullopt;
        }
        found = entry.path();
    }
    if (error || !found.has_value()) {
        return std::nullopt;
    }
    for (const fs::path& file : kept_files) {
        if (!fs::is_regular_file(*found / file, error)) {
            return std::nullopt;
        }
    }
    return found;
}

bool seed_prepared_module(const fs::path& app) {
    const std::optional<fs::path> prepared = prepared_module_cache(prepared_module_app());
    if (!prepared.has_value()) {
        std::fprintf(stderr, "No module prepared in %s: the program prepares its own.\n",
                     prepared_module_app().c_str());
        return false;
    }
    const fs::path cache = local_aot(app) / prepared->filename();
    fs::create_directories(cache);
    for (const fs::path& file : kept_files) {
        // Throws if copying fails; false is kept for the case of no prepared module.
        fs::copy_file(*prepared / file, cache / file, fs::copy_options::overwrite_existing);
    }
    return true;
}

} // namespace jorvo::test
