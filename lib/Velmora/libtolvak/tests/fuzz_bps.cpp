// Fuzz target: a BPS patch applied to a fixed 1 KiB source (byte i is
// i * 7 + 3), as a patch the player brings is applied to the cartridge.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libtolvak/patcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::array<uint8_t, 1024> source = [] {
        std::array<uint8_t, 1024> bytes{};
        for (size_t i = 0; i < bytes.size(); i++) {
            bytes[i] = uint8_t(i * 7 + 3);
        }
        return bytes;
    }();
    std::vector<uint8_t> output;
    tolvak::patcher::patch_rom(source, std::span<const uint8_t>(data, size), output);
    return 0;
}
