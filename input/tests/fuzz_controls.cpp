// Fuzz target: the controls file ("controls.json") as the player's folder
// holds it, loaded into the live profile and controller tables as at start.
// With JORVO_FUZZ_WRITE_SEEDS set, the program writes the file of the
// built-in profiles to the folder given last and ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "jorvo_test/fuzz_seeds.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/profiles.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tolvakinput::profiles::initialize_input_bindings();
    jorvo_test::write_fuzz_seeds_if_asked(*argc, *argv, [](const std::string& folder) {
        tolvakinput::profiles::save_controls_config(fs::path(folder) / "controls.json");
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = fs::temp_directory_path() / ("fuzz-controls-" + std::to_string(getpid()));
    static const fs::path path = folder / "controls.json";
    std::error_code error;
    fs::create_directories(folder, error);
    fs::remove(fs::path(path.string() + ".bak"), error);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    tolvakinput::profiles::load_controls_config(path);
    fs::remove_all(folder, error);
    return 0;
}
