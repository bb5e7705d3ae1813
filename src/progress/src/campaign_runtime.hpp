#pragma once

// The campaign store's process-wide state, shared by the store, the hooks
// the game calls, the migration and the save-state owner.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "jorvo/progress/campaign.hpp"

namespace jorvo::campaign::detail {

// The game's campaign buffer: the payload in guest byte order, payload byte
// k at campaign_buffer + k.
inline constexpr std::uint32_t campaign_buffer = 0x800E1110;

struct Runtime {
    // Guards everything below; held for whole operations.
    std::mutex mutex;
    // Null before initialize and after shutdown.
    std::unique_ptr<Store> store;
    // The game's default payload, captured once after start-up.
    std::optional<Payload> fresh_payload;
    // The game is rebuilding its default player settings.
    bool initializing = false;
    // The stored profile has been put into guest memory.
    bool installed = false;
    // The game must apply the installed profile at its next world set-up.
    bool apply_pending = false;
};

Runtime& runtime();

// Per host thread: the game's mission routine saw a completed mission and
// will commit its progress before it returns. Unguarded: the guest thread
// that sets it takes it in the same run of the routine.
extern thread_local bool level_completion_pending;

// The newest campaign note on the pak images of a configuration folder;
// reads the images only.
std::optional<Profile> discover_legacy(const std::filesystem::path& config_folder);

// When no player record of `payload` has any option bit set, copies every
// record's option bits from `defaults`; true when a byte changed. The
// checksum is left to the caller.
bool restore_uninitialized_player_options(Payload& payload, const Payload& defaults);

// The game's campaign buffer, copied out of guest memory / into it.
Payload read_campaign_buffer(const std::uint8_t* rdram);
void write_campaign_buffer(std::uint8_t* rdram, const Payload& payload);

} // namespace jorvo::campaign::detail
