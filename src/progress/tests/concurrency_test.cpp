// Progress storage used from several threads at once, as the game threads,
// the UI thread (campaign reset) and save states use it: campaign hooks on
// one thread, controller-pak calls on another, save states, the store's
// queries and a reset on a third. Each lock is held for whole operations and
// never together with the other; ThreadSanitizer checks the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jorvo/progress.hpp"
#include "jorvo/progress/storage_state.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/guest_memory.hpp"
#include "test_support.hpp"

namespace jorvo {
namespace {

using namespace progress_testing;

constexpr std::uint32_t campaign_buffer = 0x800E1110;
constexpr std::uint32_t pfs = 0x80100000;
constexpr std::uint32_t out = 0x80100100;
constexpr std::uint32_t name = 0x80100200;
constexpr std::uint32_t ext = 0x80100220;
constexpr std::uint32_t data = 0x80110000;
constexpr std::uint32_t stack = 0x80200000;
constexpr int rounds = 8;

TEST(ProgressConcurrency, HooksPakCallsAndTheStoreFromThreeThreads) {
    TempFolder config;
    pfs_runtime::initialize(config.path());
    ASSERT_TRUE(campaign::initialize(config.path()));
    tolvak::GuestMemory game = tolvak::GuestMemory::reserve();
    tolvak::GuestMemory paks = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(game && paks);
    std::atomic<bool> hooks_done{false};

    ::testing::internal::CaptureStderr();
    std::thread hooks([&] {
        std::uint8_t* rdram = game.rdram();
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
        tolvak_context ctx{};
        const auto call = [&](void (*function)(std::uint8_t*, tolvak_context*), std::uint32_t a0, std::uint32_t a1,
                              std::uint32_t a2, std::uint32_t a3) {
            ctx.r4 = a0;
            ctx.r5 = a1;
            ctx.r6 = a2;
            ctx.r7 = a3;
            ctx.r29 = stack;
            function(rdram, &ctx);
            return static_cast<std::int32_t>(ctx.r2);
        };
        EXPECT_EQ(call(osPfsInitPak_tolvak, 0, pfs, 1, 0), 0);
        tolvak::write_u8(rdram, name, 'N');
        tolvak::write_u32(rdram, stack + 16, ext);
        tolvak::write_u32(rdram, stack + 20, 256);
        tolvak::write_u32(rdram, stack + 24, out);
        EXPECT_EQ(call(osPfsAllocateFile_tolvak, pfs, 0x3459, 0x4E4A5645, name), 0);
        for (int round = 0; round < rounds; ++round) {
            tolvak::write_u8(rdram, data, static_cast<std::uint8_t>(round));
            tolvak::write_u32(rdram, stack + 16, 32);
            tolvak::write_u32(rdram, stack + 20, data);
            EXPECT_EQ(call(osPfsReadWriteFile_tolvak, pfs, 0, 1, 0), 0);
            EXPECT_EQ(call(osPfsFreeBlocks_tolvak, pfs, out, 0, 0), 0);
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
