// Fuzz target: the controls file ("controls.json") as the player's folder
// holds it, loaded into the live profile and controller tables as at start.
// The program writes the file of the built-in profiles as its seed
// (jorvo_test/fuzz_seeds.hpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "jorvo_test/fuzz_seeds.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/profiles.hpp"

namespace {

// The built-in profiles and controller tables, made once as at start.
void initialize() {
    static const bool done = (tolvakinput::profiles::initialize_input_bindings(), true);
    static_cast<void>(done);
}

} // namespace

void jorvo_test::write_fuzz_seeds(const std::filesystem::path& folder) {
    initialize();
    tolvakinput::profiles::save_controls_config(folder / "controls.json");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    initialize();
    const jorvo_test::TempFolder folder("fuzz-controls");
    jorvo_test::write_bytes(folder / "controls.json", std::span<const uint8_t>(data, size));
    tolvakinput::profiles::load_controls_config(folder / "controls.json");
    return 0;
}
