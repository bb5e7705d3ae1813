// Fuzz target: a settings file as the configuration folder holds it, read
// by a settings tab with one option of every kind and a dependency, and by a
// mod's configuration; each then writes its file again. The program writes
// both files with their defaults as its seeds (jorvo_test/fuzz_seeds.hpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "jorvo_test/fuzz_seeds.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"

namespace fs = std::filesystem;
using tolvak::config::Config;

namespace {

void declare(Config& config) {
    config.add_enum_option("quality", "Quality", "", {{0u, "Low"}, {1u, "High"}, {2u, "Ultra"}}, 1);
    config.add_number_option("whole", "Whole", "", 0, 100, 1, 0, false, 10);
    config.add_number_option("fraction", "Fraction", "", 0, 1, 0.01, 2, false, 0.25);
    config.add_percent_number_option("volume", "Volume", "", 50);
    config.add_string_option("name", "Name", "", "player");
    config.add_bool_option("flag", "Flag", "", false);
    config.add_option_disable_dependency("name", "flag", {true});
    config.add_option_hidden_dependency("fraction", "quality", {std::uint32_t{0}});
}

// The settings tab and the mod configuration, both on "fuzz.json" below the
// registered configuration folder.
void withBoth(const auto& use) {
    Config tab("Fuzz", "fuzz", true);
    declare(tab);
    use(tab);
    Config mod;
    mod.set_id("fuzz");
    mod.set_mod_version("1.0.0");
    declare(mod);
    use(mod);
}

} // namespace

void jorvo_test::write_fuzz_seeds(const fs::path& folder) {
    tolvak::register_config_path(folder);
    fs::create_directories(folder / "mod_config");
    withBoth([](Config& config) { config.save_config(); });
    fs::rename(folder / "mod_config" / "fuzz.json", folder / "mod.json");
    fs::remove_all(folder / "mod_config");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const jorvo_test::TempFolder folder("fuzz-settings");
    fs::create_directories(folder / "mod_config");
    tolvak::register_config_path(folder.path());
    for (const fs::path& file : {folder / "fuzz.json", folder / "mod_config" / "fuzz.json"}) {
        jorvo_test::write_bytes(file, std::span<const uint8_t>(data, size));
    }
    withBoth([](Config& config) {
        config.load_config();
        config.save_config();
    });
    return 0;
}
