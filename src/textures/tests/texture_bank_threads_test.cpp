// A walk of the demo cartridge's banks on a worker thread while the game's
// own conversion routine runs on another thread over the game's memory: the
// conversion query is the walking thread's alone, so the game's conversions
// take their whole path and the walk's keys are those of a walk alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "jorvo/aot/local_aot.hpp"
#include "jorvo/module_functions.h"
#include "jorvo/textures/texture_bank.hpp"
#include "jorvo_test/temp_folder.hpp"

namespace {

std::vector<std::uint64_t> walk(const std::vector<std::uint8_t>& rom) {
    std::vector<std::uint64_t> keys;
    jorvo::textures::visit_bank_tiles(rom, [&](jorvo::textures::NativeTile&& tile) { keys.push_back(tile.hash); }, {});
    return keys;
}

TEST(TextureBankThreads, AWalkBesideTheGamesOwnConversions) {
    ASSERT_TRUE(jorvo::local_aot::load(JORVO_TEST_DEMO_MODULE, true));
    const std::vector<std::uint8_t> rom = jorvo_test::read_bytes(DEMO_ROM_PATH);
    const std::vector<std::uint64_t> alone = walk(rom);
    ASSERT_FALSE(alone.empty());

    tolvak::GuestMemory game = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(game);
    std::uint8_t* rdram = game.rdram();
    constexpr std::uint32_t job = 0x80300000u;
    constexpr std::uint32_t record = 0x80301000u;
    constexpr std::uint32_t data = 0x80302000u;

    std::atomic<bool> walking{true};
    std::vector<std::uint64_t> beside;
    std::thread worker([&] {
        beside = walk(rom);
        walking = false;
    });
    int conversions = 0;
    bool all_whole = true;
    while (walking || conversions < 3) {
        // A 4 x 2 record of one byte a texel, stored as differences of 1.
        tolvak::write_u32(rdram, record, 0x01000003u);
        tolvak::write_u32(rdram, record + 4, 0x00010100u);
        tolvak::write_u32(rdram, record + 8, data);
        for (std::uint32_t i = 0; i < 8; ++i) {
            tolvak::write_u8(rdram, data + i, 1);
        }
        tolvak::write_u32(rdram, job + 0x18, record);
        tolvak::write_u32(rdram, job + 0x1C, 1);
        tolvak::write_u32(rdram, job + 0x20, 0);
        tolvak_context ctx{};
        ctx.f_odd = &ctx.f0.u32h;
        ctx.r29 = tolvak::sign_extend(0x807FF000u);
        ctx.r4 = tolvak::sign_extend(job);
        func_80041F68(rdram, &ctx);
        for (std::uint32_t i = 0; i < 8; ++i) {
            all_whole = all_whole && tolvak::read_u8(rdram, data + i) == i + 1;
        }
        // The whole path: the job is marked converted.
        all_whole = all_whole && tolvak::read_u32(rdram, job + 0x20) == 1;
        ++conversions;
    }
    worker.join();
    EXPECT_TRUE(all_whole);
    EXPECT_EQ(beside, alone);
}

} // namespace
