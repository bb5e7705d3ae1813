#pragma once

// The campaign profile: the game's own 512-byte save payload, which the game
// would otherwise keep as a controller-pak note, with a generation counter
// and the player's selected bonuses, kept in "campaign.profile" in the
// "saves" folder of the configuration folder.
//
// The file (560 bytes, little-endian):
//   0  magic "JRVQOL1\0"      24 payload size, 512
//   8  version, 1             28 CRC-32 of bytes 48-559
//   12 header size, 48        32 selected bonuses (8 bytes)
//   16 generation (8, not 0)  40 CRC-32 of bytes 0-39
//                             44 reserved, 0
//   48 the payload, whose own checksum must be valid
// Every change is written at once and made durable before the call returns;
// reading takes the newest valid one of the file, its ".temp" and its ".bak",
// so a crash at any point loses at most the change in flight.
//
// One process-wide store holds the profile behind one lock, held for whole
// operations, file writes included, and never together with the pak lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace jorvo::campaign {

inline constexpr std::size_t payload_size = 512;
using Payload = std::array<std::uint8_t, payload_size>;

// Payload checksum: bytes 0 and 1 hold, low byte first, the CRC-16/X-25 of
// bytes 2 to 511 (reflected polynomial 0x8408, initial 0xFFFF, complemented).
// The game reads the two bytes as a big-endian halfword.

// The CRC of `bytes` with its two bytes swapped: the halfword as the game
// stores it.
std::uint16_t legacy_checksum(std::span<const std::uint8_t> bytes);
// True only for 512 bytes whose checksum field is right.
bool validate_legacy_payload(std::span<const std::uint8_t> bytes);
void update_legacy_checksum(std::span<std::uint8_t, payload_size> payload);

struct Profile {
    std::uint64_t generation = 0; // 1 for a new profile, +1 on every change
    std::uint64_t selected_bonuses = 0;
    Payload payload{};

    bool operator==(const Profile&) const = default;
};

// The profile file and the profile in memory. Every method is called with
// the process-wide lock held. A write that fails reports
// "JORVO_PROFILE error=durable_write_failed" and keeps the changed profile
// in memory, dirty, for a later write.
class Store {
public:
    // The profile file is "campaign.profile" in `folder`.
    explicit Store(const std::filesystem::path& folder);

    const std::filesystem::path& path() const noexcept { return path_; }
    const std::optional<Profile>& profile() const noexcept { return profile_; }
    bool dirty() const noexcept { return dirty_; }

    // Loads the newest profile on disk; with none there, adopts `migrated`
    // as generation 1 and writes it (false when that write fails).
    bool initialize(std::optional<Profile> migrated);
    // A new payload (its checksum calculated afresh); nothing is written
    // when it equals the stored one and the store is clean.
    bool commit(std::span<const std::uint8_t, payload_size> payload);
    // A fresh profile holding `payload`, always written.
    bool reset(std::span<const std::uint8_t, payload_size> payload);
    bool set_selected_bonuses(std::uint64_t value);
    // Writes the profile when dirty.
    bool flush();
    // Writes the profile.
    bool persist();
    // Takes a profile from a save state: nothing is written and the store is
    // clean; a present profile never goes below the generation held.
    void adopt(std::optional<Profile> profile);

private:
    bool write();

    std::filesystem::path path_;
    std::optional<Profile> profile_;
    bool dirty_ = false;
};

// Process-wide store. initialize creates it for the configuration folder's
// "saves" folder and loads the profile, or migrates the game's old note
// from the pak images; false only when a migrated profile could not be
// written. shutdown writes a dirty profile once more and destroys the store.
bool initialize(const std::filesystem::path& config_folder);
void shutdown();
// Replaces the profile with the game's defaults captured since start-up;
// false without a store or defaults, or when the write fails.
bool request_reset();
bool set_selected_bonuses(std::uint64_t value);
bool installed();
// 0 without a store or a profile.
std::uint64_t selected_bonuses();
std::uint64_t generation();
bool dirty();
// Whether the game's campaign buffer in guest memory holds the stored payload.
bool runtime_payload_matches(const std::uint8_t* rdram);

// After a save-state restore: when the restored game memory holds every
// player's options unset, they are set from the game's defaults, and so are
// the campaign buffer's option bits.
void restore_state_options(std::uint8_t* rdram);

} // namespace jorvo::campaign
