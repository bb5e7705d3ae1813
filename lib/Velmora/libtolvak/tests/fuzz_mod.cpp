// Fuzz target: a mod as the mods folder brings it, both as its manifest
// ("mod.json", parsed with and without a configuration for its schema) and
// as a zip container opened by the mod manager (manifest, stored settings,
// content files, thumbnail). Seeded by tests/mods/fuzz_mod_seeds.py.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/mods/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Stored mod settings are read from the configuration folder.
    static const jorvo_test::TempFolder folder("fuzz-mod");
    static const bool ready = [] {
        tolvak::register_config_path(folder.path());
        return true;
    }();
    (void)ready;

    const std::vector<char> bytes(data, data + size);
    std::string detail;
    tolvak::mods::ModManifest manifest;
    tolvak::config::Config config;
    tolvak::mods::parse_manifest(manifest, bytes, detail, &config);
    tolvak::mods::ModManifest bare;
    tolvak::mods::parse_manifest(bare, bytes, detail, nullptr);

    tolvak::mods::ModContext context;
    context.register_game("jorvo");
    context.open_mod_from_memory(std::span<const std::uint8_t>(data, size), detail, {}, true);
    return 0;
}
