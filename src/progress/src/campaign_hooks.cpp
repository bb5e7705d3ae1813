// The hooks through which the translated game hands its campaign buffer to
// the store, puts the stored profile back into it, and has its own load and
// save actions answered by the store. The game calls them from its guest
// threads, one at a time; each takes the store's lock around its work on the
// store, the flags and guest memory.
//
// Phases of the flags:
//   after initialize                   nothing set
//   defaults phase                     initializing        (begin_defaults)
//   defaults captured, not installed   nothing set         (finish_defaults)
//   installed, apply pending           installed, pending  (install)
//   installed                          installed           (take_pending_apply)
// The game commits only in the last phase; a reset request returns to the
// third.
#include <array>
#include <cstdio>

#include "campaign_runtime.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::campaign {

namespace {

using detail::runtime;

// The game's state byte, only logged.
constexpr std::uint32_t game_state_byte = 0x800B19F0;
// The game's player records: option bytes of player p at player_records +
// player_record_size * p + an offset below.
constexpr std::uint32_t player_records = 0x80115000;
constexpr std::uint32_t player_record_size = 160;
constexpr int player_count = 4;

// Mission status of a completed mission, as the game's status query and
// debrief menu report it.
constexpr std::uint32_t mission_completed = 5;
// What the game's load and save actions return to their callers when the
// store answered them.
constexpr gpr legacy_load_done = 1;
constexpr gpr legacy_save_done = 3;

// The payload as a bit stream (bit n is bit n mod 8 of byte n / 8) holds four
// player records of 118 bits; bits 32-44 of a record are the player's
// options. Bit 35 is not an option bit.
constexpr int record_bits = 118;
constexpr std::array<int, 12> option_bits = {32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44};

// Where a record's option bits go in the player's option bytes: one byte per
// bit, except the four bits 39-42, which are one 4-bit value (bit 39 lowest)
// in byte 0x91. Byte 0x8B (record bit 35) is never written.
struct OptionByte {
    std::uint32_t offset;
    int first_bit;
    int bit_count;
};
constexpr std::array<OptionByte, 9> option_bytes = {{
    {0x88, 32, 1},
    {0x89, 33, 1},
    {0x8A, 34, 1},
    {0x8C, 36, 1},
    {0x8D, 37, 1},
    {0x90, 38, 1},
    {0x91, 39, 4},
    {0x8E, 43, 1},
    {0x8F, 44, 1},
}};

bool payload_bit(const Payload& payload, int n) {
    return ((payload[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1) != 0;
}

void set_payload_bit(Payload& payload, int n, bool value) {
    auto& byte = payload[static_cast<std::size_t>(n / 8)];
    const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
    byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
}

std::uint32_t option_address(int player, std::uint32_t offset) {
    return player_records + player_record_size * static_cast<std::uint32_t>(player) + offset;
}

// Commits the campaign buffer under the label; the lock is held.
std::uint32_t capture_locked(std::uint8_t* rdram, const char* label) {
    auto& state = runtime();
    if (!state.store) {
        return 0;
    }
    const auto generation_of = [&state] {
        return state.store->profile() ? state.store->profile()->generation : std::uint64_t{0};
    };
    const std::uint64_t before = generation_of();
    Payload copy = detail::read_campaign_buffer(rdram);
    update_legacy_checksum(copy);
    detail::write_campaign_buffer(rdram, copy);
    const bool committed = state.store->commit(copy);
    std::fprintf(stderr, "JORVO_PROFILE commit=%s result=%s generation_before=%llu generation_after=%llu dirty=%u\n",
                 label, committed ? "durable" : "failed", static_cast<unsigned long long>(before),
                 static_cast<unsigned long long>(generation_of()), state.store->dirty() ? 1u : 0u);
    std::fflush(stderr);
    return committed ? 1 : 0;
}

std::uint32_t capture_profile(std::uint8_t* rdram, const char* label) {
    std::lock_guard lock(runtime().mutex);
    return capture_locked(rdram, label);
}

} // namespace

void restore_state_options(std::uint8_t* rdram) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (rdram == nullptr || !state.fresh_payload) {
        return;
    }
    for (int p = 0; p < player_count; ++p) {
        for (const OptionByte& option : option_bytes) {
            if (tolvak::read_u8(rdram, option_address(p, option.offset)) != 0) {
                return;
            }
        }
    }
    const Payload& defaults = *state.fresh_payload;
    for (int p = 0; p < player_count; ++p) {
        for (const OptionByte& option : option_bytes) {
            unsigned value = 0;
            for (int k = 0; k < option.bit_count; ++k) {
                value |= (payload_bit(defaults, record_bits * p + option.first_bit + k) ? 1u : 0u) << k;
            }
            tolvak::write_u8(rdram, option_address(p, option.offset), static_cast<std::uint8_t>(value));
        }
    }
    Payload buffer = detail::read_campaign_buffer(rdram);
    if (detail::restore_uninitialized_player_options(buffer, defaults)) {
        update_legacy_checksum(buffer);
        detail::write_campaign_buffer(rdram, buffer);
    }
}

namespace detail {

bool restore_uninitialized_player_options(Payload& payload, const Payload& defaults) {
    for (int p = 0; p < player_count; ++p) {
        for (const int bit : option_bits) {
            if (payload_bit(payload, record_bits * p + bit)) {
                return false;
            }
        }
    }
    const Payload before = payload;
    for (int p = 0; p < player_count; ++p) {
        for (const int bit : option_bits) {
            set_payload_bit(payload, record_bits * p + bit, payload_bit(defaults, record_bits * p + bit));
        }
    }
    return payload != before;
}

} // namespace detail

} // namespace jorvo::campaign

using jorvo::campaign::detail::runtime;

extern "C" {

std::uint32_t jorvo_profile_should_commit(std::uint8_t*, tolvak_context*) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    return state.installed && !state.apply_pending && !state.initializing ? 1 : 0;
}

std::uint32_t jorvo_profile_capture(std::uint8_t* rdram, tolvak_context*) {
    return jorvo::campaign::capture_profile(rdram, "native");
}

std::uint32_t jorvo_profile_capture_level_completion(std::uint8_t* rdram, tolvak_context*) {
    return jorvo::campaign::capture_profile(rdram, "level_completion");
}

void jorvo_profile_begin_defaults(std::uint8_t*, tolvak_context*) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    state.initializing = true;
    state.installed = false;
    state.apply_pending = false;
}

void jorvo_profile_finish_defaults(std::uint8_t* rdram, tolvak_context*) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (!state.fresh_payload) {
        jorvo::campaign::Payload defaults = jorvo::campaign::detail::read_campaign_buffer(rdram);
        jorvo::campaign::update_legacy_checksum(defaults);
        state.fresh_payload = defaults;
    }
    state.initializing = false;
}

std::uint32_t jorvo_profile_install(std::uint8_t* rdram, tolvak_context*) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (!state.store || state.initializing || !state.fresh_payload) {
        return 0;
    }
    if (!state.store->profile() && !state.store->commit(*state.fresh_payload)) {
        return 0;
    }
    if (!state.installed) {
        jorvo::campaign::Payload copy = state.store->profile()->payload;
        if (jorvo::campaign::detail::restore_uninitialized_player_options(copy, *state.fresh_payload) &&
            !state.store->commit(copy)) {
            return 0;
        }
    }
    jorvo::campaign::detail::write_campaign_buffer(rdram, state.store->profile()->payload);
    if (!state.installed) {
        state.apply_pending = true;
    }
    state.installed = true;
    return 1;
}

std::uint32_t jorvo_profile_take_pending_apply(std::uint8_t*, tolvak_context*) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    const bool pending = state.apply_pending;
    state.apply_pending = false;
    return pending ? 1 : 0;
}

void jorvo_profile_level_completion_begin(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::campaign;
    const std::uint32_t status = ctx != nullptr ? static_cast<std::uint32_t>(ctx->r2) : 0xFFFFFFFFu;
    const std::uint32_t reason = ctx != nullptr ? static_cast<std::uint32_t>(ctx->r16) : 0xFFFFFFFFu;
    const unsigned game_state = rdram != nullptr ? tolvak::read_u8(rdram, game_state_byte) : 0u;
    bool installed = false;
    {
        std::lock_guard lock(runtime().mutex);
        installed = runtime().installed;
    }
    jorvo::campaign::detail::level_completion_pending = status == mission_completed && installed;
    std::fprintf(stderr, "JORVO_PROFILE completion_latch status=%u installed=%u pending=%u reason=%u game_state=%u\n",
                 status, installed ? 1u : 0u, jorvo::campaign::detail::level_completion_pending ? 1u : 0u, reason,
                 game_state);
    std::fflush(stderr);
}

std::uint32_t jorvo_profile_take_level_completion(std::uint8_t*, tolvak_context*) {
    const bool pending = jorvo::campaign::detail::level_completion_pending;
    jorvo::campaign::detail::level_completion_pending = false;
    std::fprintf(stderr, "JORVO_PROFILE completion_take pending=%u\n", pending ? 1u : 0u);
    std::fflush(stderr);
    return pending ? 1 : 0;
}

std::uint32_t jorvo_profile_legacy_load(std::uint8_t*, tolvak_context* ctx) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (!state.store) {
        return 0;
    }
    ctx->r2 = jorvo::campaign::legacy_load_done;
    return 1;
}

// Without an installed profile the game's save is acknowledged and nothing
// is written: the store takes the game's progress at its next commit point.
std::uint32_t jorvo_profile_legacy_save(std::uint8_t* rdram, tolvak_context* ctx) {
    auto& state = runtime();
    std::lock_guard lock(state.mutex);
    if (state.installed) {
        if (jorvo::campaign::capture_locked(rdram, "native") == 0) {
            return 0;
        }
    } else if (!state.store) {
        return 0;
    }
    ctx->r2 = jorvo::campaign::legacy_save_done;
    return 1;
}

} // extern "C"
