// Progress storage used from several threads at once, as the game threads,
// the UI thread (campaign reset) and save states use it: campaign hooks on
// one thread, controller-pak calls on another, save states, the store's
// queries and a reset on a third. Each lock is held for whole operations and
// never together with the other; ThreadSanitizer checks the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jorvo/progress/progress.hpp"
#include "jorvo/progress/storage_state.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "guest_calls.hpp"
#include "test_support.hpp"

namespace jorvo {
namespace {

using namespace progress_testing;
using namespace progress_testing::guest;

constexpr int rounds = 8;

TEST(ProgressConcurrency, HooksPakCallsAndTheStoreFromThreeThreads) {
    TempFolder config;
    pfs_runtime::initialize(config.path());
    ASSERT_TRUE(campaign::initialize(config.path()));
    tolvak::GuestMemory game_memory = tolvak::GuestMemory::reserve();
    tolvak::GuestMemory paks = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(game_memory && paks);
    std::atomic<bool> hooks_done{false};

    ::testing::internal::CaptureStderr();
    std::thread hooks([&] {
        std::uint8_t* rdram = game_memory.rdram();
        tolvak_context ctx{};
        jorvo_profile_begin_defaults(rdram, &ctx);
        jorvo_profile_finish_defaults(rdram, &ctx);
        EXPECT_EQ(jorvo_profile_install(rdram, &ctx), 1u);
        jorvo_profile_take_pending_apply(rdram, &ctx);
        for (int round = 0; round < rounds; ++round) {
            tolvak::write_u8(rdram, campaign_buffer + 100, static_cast<std::uint8_t>(round + 1));
            if (jorvo_profile_should_commit(rdram, &ctx) != 0) {
                EXPECT_EQ(jorvo_profile_capture(rdram, &ctx), 1u);
            }
        }
        hooks_done = true;
    });
    std::thread pak_calls([&] {
        std::uint8_t* rdram = paks.rdram();
        EXPECT_EQ(call(rdram, osPfsInitPak_tolvak, queue, pfs, 1), 0);
        tolvak::write_u8(rdram, name_at, 'N');
        EXPECT_EQ(call(rdram, osPfsAllocateFile_tolvak, pfs, company, game, name_at, {ext_at, 256, out_a}), 0);
        for (int round = 0; round < rounds; ++round) {
            tolvak::write_u8(rdram, buffer, static_cast<std::uint8_t>(round));
            EXPECT_EQ(call(rdram, osPfsReadWriteFile_tolvak, pfs, 0, 1, 0, {32, buffer}), 0);
            EXPECT_EQ(call(rdram, osPfsFreeBlocks_tolvak, pfs, out_a), 0);
        }
    });
    std::uint64_t last_generation = 0;
    // A save state taken and prepared (not committed) meanwhile.
    for (int state = 0; state < 3; ++state) {
        const std::vector<std::uint8_t> captured = state::capture_storage(nullptr);
        EXPECT_NE(state::prepare_storage(captured), nullptr);
    }
    while (!hooks_done) {
        const std::uint64_t generation = campaign::generation();
        EXPECT_GE(generation, last_generation);
        last_generation = generation;
        campaign::installed();
        campaign::dirty();
        campaign::selected_bonuses();
        std::this_thread::yield();
    }
    EXPECT_TRUE(campaign::set_selected_bonuses(3));
    EXPECT_TRUE(campaign::request_reset());
    hooks.join();
    pak_calls.join();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(campaign::generation(), static_cast<std::uint64_t>(rounds) + 3);
    campaign::shutdown();
    const auto described = describe_pak(config.path() / "paks/controller-2.mpk");
    ASSERT_EQ(described.size(), 5u);
    EXPECT_EQ(described[2], "table valid=1 system=1 mirror_valid=1 mirror_same=1");
    EXPECT_EQ(described[4].substr(described[4].size() - 2), "07") << described[4];
}

} // namespace
} // namespace jorvo
