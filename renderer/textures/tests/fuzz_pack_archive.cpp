// Fuzz target: a texture pack archive as the player brings one. Every entry
// it lists is measured and read whole, then through a small buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/textures/file_system_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The archive is read through a file mapping: the input goes to a file
    // in a folder of this process's own.
    static const jorvo_test::TempFolder folder("fuzz-pack-archive");
    const std::filesystem::path path = folder / "input.xpk";
    jorvo_test::write_bytes(path, {data, size});
    const auto pack = XELU::FileSystemZip::create(path, "");
    if (pack != nullptr) {
        const XELU::FileSystemIterator end = pack->end();
        std::vector<std::string> names;
        for (XELU::FileSystemIterator it = pack->begin(); !it->compare(end.get()); it->increment()) {
            names.push_back(it->value());
        }
        for (const std::string& name : names) {
            static_cast<void>(pack->getSize(name));
            static_cast<void>(pack->makeCanonical(name));
            std::vector<uint8_t> whole;
            static_cast<void>(pack->load(name, whole));
            std::array<uint8_t, 64> first{};
            static_cast<void>(pack->load(name, first.data(), first.size()));
        }
    }
    return 0;
}
