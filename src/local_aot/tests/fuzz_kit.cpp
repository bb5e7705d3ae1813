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

#include "fake_ui.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"
#include "jorvo/checksum/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const jorvo_test::TempFolder folder("fuzz-kit");
    const std::span<const uint8_t> archive(data, size);
    try {
        jorvo::local_aot::Progress progress;
        jorvo::local_aot::extract(folder / "tools", progress, archive, jorvo::Sha256::digest(archive));
    } catch (const std::exception&) {
        // Refused with its reason.
    }
    fake_ui::drain();
    for (const std::string& name : folder.entries()) {
        if (name != "tools") {
            std::abort();
        }
    }
    return 0;
}
