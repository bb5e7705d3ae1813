/*
 * Four threads call the ROM store's select, read, validity and check functions on one registered
 * game at the same time, in a fresh configuration folder. The setup writes one image, takes its
 * digest from the external xxhsum tool and registers it before the threads start. After the join
 * the store must still accept the file and return the image whole.
 */
#include "libtolvak/game.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The launcher offers files, the game-start thread and texture workers read
// the stored ROM, and the UI asks for validity, all at once.
TEST(GameRegistryConcurrency, OffersReadsAndChecksInterleaveSafely) {
    const jorvo_test::TempFolder folder("jorvo_games_mt");
    const fs::path& dir = folder.path();
    tolvak::register_config_path(dir);

    std::vector<std::uint8_t> image(1024);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // This first word marks big-endian order, so the stored bytes equal the offered ones and reads
    // can be compared with the image directly.
    image[0] = 0x80, image[1] = 0x37, image[2] = 0x12, image[3] = 0x40;
    jorvo_test::write_bytes(dir / "offered.z64", image);
    std::FILE* pipe = ::popen(("xxhsum -H3 '" + (dir / "offered.z64").string() + "' 2>/dev/null").c_str(), "r");
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    const std::string text = line;

    tolvak::GameEntry entry;
    entry.expected_rom_hash = std::stoull(text.substr(text.rfind("= ") + 2, 16), nullptr, 16);
    entry.display_name = "Concurrent";
    entry.game_id = u8"concurrent";
    entry.expected_rom_size = image.size();
    ASSERT_TRUE(tolvak::register_game(entry));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // At step 0 the four threads start with four different calls; together they make
                // 100 calls, 25 of each kind.
                switch ((t + i) % 4) {
                case 0:
                    EXPECT_EQ(tolvak::select_rom(dir / "offered.z64", u8"concurrent"), tolvak::RomSelectResult::stored);
                    break;
                case 1: {
                    const auto rom = tolvak::read_stored_rom(u8"concurrent");
                    // A read may come before the first store has finished, so empty is allowed; a
                    // partial image is not.
                    EXPECT_TRUE(rom.empty() || rom == image);
                    break;
                }
                case 2: (void)tolvak::is_rom_valid(u8"concurrent"); break;
                case 3: tolvak::check_all_stored_roms(); break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tolvak::select_rom(dir / "offered.z64", u8"concurrent"), tolvak::RomSelectResult::stored);
    EXPECT_TRUE(tolvak::is_rom_valid(u8"concurrent"));
    EXPECT_EQ(tolvak::read_stored_rom(u8"concurrent"), image);
}

} // namespace
