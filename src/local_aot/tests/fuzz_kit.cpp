// Fuzz target: a compilation kit archive unpacked into a tools folder as the
// program unpacks its own (the archive's identity is its own checksum, so
// the bytes reach the unpacking). Nothing may be written outside "tools".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <span>
#include <string>

#include <unistd.h>

#include "fake_ui.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo/sha256.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = fs::temp_directory_path() / ("fuzz-kit-" + std::to_string(getpid()));
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    const std::span<const uint8_t> archive(data, size);
    try {
        jorvo::local_aot::Progress progress;
        jorvo::local_aot::extract(folder / "tools", progress, archive, jorvo::Sha256::digest(archive));
    } catch (const std::exception&) {
        // Refused with its reason.
    }
    fake_ui::drain();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename() != "tools") {
            std::abort();
        }
    }
    fs::remove_all(folder, error);
    return 0;
}
