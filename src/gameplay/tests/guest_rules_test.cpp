// Gameplay rules that follow the game's pointers, on an RDRAM of the test's
// own: which records the health regeneration follows, and what the faster
// reload changes in the register file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/config.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

// The reload record (s4), its owner, the owner's body and hand.
constexpr std::uint32_t reload_record = 0x80200000u;
constexpr std::uint32_t reload_owner = 0x80210000u;
constexpr std::uint32_t reload_body = 0x80220000u;
constexpr std::uint32_t reload_hand = 0x80230000u;

void lay_reload(std::uint8_t* rdram, std::uint8_t held) {
    tolvak::write_u16(rdram, reload_record + 0x78, 48);
    tolvak::write_u16(rdram, reload_record + 0x7A, 5);
    tolvak::write_u32(rdram, reload_record + 0x18, reload_owner);
    tolvak::write_u32(rdram, reload_owner + 0x6C, reload_body);
    tolvak::write_u32(rdram, reload_owner + 0x68, reload_hand);
    tolvak::write_u32(rdram, reload_body + 0xA8, reload_record);
    tolvak::write_u8(rdram, reload_hand + 0x0E, held);
}

// The faster reload scales f0 by 1.5 and nothing else: the whole register
// file after the hook is the one before with f0's single replaced. In the
// 32-bit FPU mode the games start in, the word beside f0's single is f1.
TEST(ReloadStep, OnlyF0ChangesInTheRegisterFile) {
    std::vector<std::uint8_t> rdram(tolvak::rdram_size, 0);
    struct Case {
        const char* label;
        std::uint8_t held;
        float after;
    };
    const Case cases[] = {{"held item 3", 3, 3.0f}, {"held item 8", 8, 3.0f}, {"another item", 4, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        lay_reload(rdram.data(), c.held);
        tolvak_context ctx{};
        auto* bytes = reinterpret_cast<std::uint8_t*>(&ctx);
        for (std::size_t i = 0; i < sizeof ctx; i++) {
            bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
        }
        ctx.r20 = tolvak::sign_extend(reload_record);
        ctx.f0.fl = 2.0f;
        ctx.f_odd = &ctx.f0.u32h;
        tolvak_context expected = ctx;
        expected.f0.fl = c.after;

        jorvo_reload_animation_step(rdram.data(), &ctx);
        EXPECT_EQ(ctx.f0.fl, c.after);
        EXPECT_EQ(ctx.f0.u32h, expected.f0.u32h) << "f1 in the 32-bit FPU mode";
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << "a register other than f0 changed";
    }
}

// The player's records as the regeneration reads them.
constexpr std::uint32_t actor = 0x80240000u;
constexpr std::uint32_t body = 0x80250000u;

// Health after 310 quiet ticks of a player whose actor and body pointers
// are the given words, the records themselves at `actor` and `body`.
float health_after_quiet_ticks(std::uint8_t* rdram, std::uint32_t actor_word, std::uint32_t body_word,
                               std::uint32_t actor_at = actor) {
    std::memset(rdram, 0, tolvak::rdram_size);
    tolvak::write_u32(rdram, 0x8010A500u, actor_word);
    tolvak::write_u16(rdram, actor_at + 0x78, 2);
    tolvak::write_u16(rdram, actor_at + 0x7A, 1);
    tolvak::write_u32(rdram, actor_at + 0x6C, body_word);
    tolvak::write_f32(rdram, actor_at + 0x74, 50.0f);
    tolvak::write_f32(rdram, body + 0x60, 10.0f);
    for (int tick = 0; tick < 310; tick++) {
        health::begin_tick(rdram);
        health::finish_tick(rdram, true);
    }
    return tolvak::read_f32(rdram, actor_at + 0x74);
}

// The regeneration follows the player's actor and body in KSEG0 only, each
// with its whole record inside RDRAM; through any other pointer the health
// stays as it is.
TEST(HealthRegeneration, FollowsKseg0PlayersOnly) {
    const auto body_of_test = [] {
        jorvo_test::TempFolder folder("regeneration");
        tolvak::register_config_path(folder.path());
        tolvak::config::Config config{"QOL", qol::config_id, false};
        qol::register_settings(config);
        config.set_option_value("health_regeneration", std::uint32_t{1});
        ASSERT_EQ(qol::settings().health_regeneration, 1u);

        std::vector<std::uint8_t> rdram(tolvak::rdram_size, 0);
        const float healed = 50.0f + 10.0f / 3.0f;
        struct Case {
            const char* label;
            std::uint32_t actor_word;
            std::uint32_t body_word;
            std::uint32_t actor_at;
            float health;
        };
        const Case cases[] = {
            {"both in KSEG0", actor, body, actor, healed},
            {"the actor through KSEG1", actor | 0x20000000u, body, actor, 50.0f},
            {"the body through KSEG1", actor, body | 0x20000000u, actor, 50.0f},
            {"the actor ending at the end of RDRAM", 0x807FFF7Cu, body, 0x807FFF7Cu, healed},
            {"the actor one word past", 0x807FFF80u, body, 0x807FFF80u - 0x80u, 50.0f},
            {"a misaligned actor", actor + 2, body, actor, 50.0f},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_NEAR(health_after_quiet_ticks(rdram.data(), c.actor_word, c.body_word, c.actor_at), c.health, 1e-4f);
        }
    };
    JORVO_EXPECT_IN_FRESH_PROCESS(body_of_test());
}

} // namespace
} // namespace jorvo::test
