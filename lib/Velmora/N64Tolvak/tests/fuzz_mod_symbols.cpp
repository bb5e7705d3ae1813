// Fuzz target: a mod's symbol file ("mod_syms.bin") read against a fixed
// 64 KiB mod binary and two game sections, as a mod the player installs.
// The program writes two symbol files as its seeds
// (jorvo_test/fuzz_seeds.hpp): an empty context's, and one with sections,
// relocations, functions, imports, events, replacements, callbacks and hooks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <vector>

#include <N64Tolvak/mod_symbols.hpp>

#include "jorvo_test/fuzz_seeds.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "support/mod_context.hpp"

namespace {

const std::vector<uint8_t>& binary() {
    static const std::vector<uint8_t> bytes = mod_context::binary_of(0x10000);
    return bytes;
}

} // namespace

void jorvo_test::write_fuzz_seeds(const std::filesystem::path& folder) {
    write_bytes(folder / "empty.bin", N64Tolvak::symbols_to_bin_v1(N64Tolvak::Context{}));
    write_bytes(folder / "full.bin", N64Tolvak::symbols_to_bin_v1(mod_context::full(binary())));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unordered_map<uint32_t, uint16_t> sections = {{0x1000, 0}, {0x2000, 7}};
    N64Tolvak::Context context;
    N64Tolvak::parse_mod_symbols(std::span<const uint8_t>(data, size), binary(), sections, context);
    return 0;
}
