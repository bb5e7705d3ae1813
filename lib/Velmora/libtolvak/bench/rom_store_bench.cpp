// The ROM work on the way to the program's first frame, by hand:
//   build/lib/Velmora/libtolvak/tolvak_rom_store_bench
// A ROM named on the command line is validated and stored, the runtime start
// checks every stored ROM again, and the game start reads the stored ROM
// once more: each on a 32 MiB image of a registered game, on the calling
// thread (its CPU time is the benchmark's CPU column).
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"

namespace {

constexpr std::size_t ImageSize = 32u << 20;
const std::u8string GameId = u8"bench.rom";

// One registered game with a stored ROM and the file it came from.
struct Fixture {
    jorvo_test::TempFolder folder{"tolvak_rom_bench"};
    std::filesystem::path source = folder / "source.z64";

    Fixture() {
        std::vector<std::uint8_t> image(ImageSize);
        std::uint32_t x = 0x12345678u;
        for (std::uint8_t& byte : image) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
        const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
        std::copy(std::begin(magic), std::end(magic), image.begin());
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

        std::filesystem::create_directory(folder / "config");
        tolvak::register_config_path(folder / "config");
        tolvak::GameEntry entry;
        entry.expected_rom_hash = XXH3_64bits(image.data(), image.size());
        entry.display_name = "Benchmark game";
        entry.game_id = GameId;
        entry.expected_rom_size = ImageSize;
        if (!tolvak::register_game(entry) || (tolvak::select_rom(source, GameId) != tolvak::RomSelectResult::stored)) {
            std::abort();
        }
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

void SelectRom(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        if (tolvak::select_rom(f.source, GameId) != tolvak::RomSelectResult::stored) {
            state.SkipWithError("the image was not stored");
            return;
        }
    }
}
BENCHMARK(SelectRom)->Unit(benchmark::kMillisecond)->UseRealTime();

void CheckAllStoredRoms(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        tolvak::check_all_stored_roms();
    }
    if (!tolvak::is_rom_valid(GameId)) {
        state.SkipWithError("the stored image did not pass its check");
    }
}
BENCHMARK(CheckAllStoredRoms)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadStoredRom(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        const std::vector<std::uint8_t> rom = tolvak::read_stored_rom(GameId);
        if (rom.size() != ImageSize) {
            state.SkipWithError("the stored image was not read");
            return;
        }
    }
}
BENCHMARK(ReadStoredRom)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
