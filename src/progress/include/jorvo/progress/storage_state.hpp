#pragma once

// Progress storage in a save state: the campaign profile session (the
// profile the game works with and the flags that sequence the campaign
// hooks) and the contents of the four controller paks. Capture and commit
// run on the game thread of the first save-state root, whose mission latch
// is the one carried; prepare changes nothing. A restore writes neither the
// profile file nor any pak image: a restored pak reaches its file with its
// next change, and the next commit of the game writes a generation above
// every one on disk.
//
// Storage payload (section codec): schema 1, the profile session as a blob
// of at most 4096 bytes, then for each channel 0 to 3: present; when
// present, loaded and the 32768-byte image as a blob.
// Profile session: schema 1, has profile, installed, apply pending, the
// mission latch; with a profile, its generation, selected bonuses and the
// 512-byte payload as a blob (20 bytes without a profile, 552 with one).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jorvo/state/owner.hpp"

namespace jorvo::state {

// Both throw std::runtime_error: without a store, or when a dirty profile
// cannot be written first.
std::vector<std::uint8_t> capture_storage(std::uint8_t* rdram);
std::vector<std::uint8_t> capture_profile_session();

// Both throw std::runtime_error on a payload they refuse, changing nothing.
std::unique_ptr<PreparedOwner> prepare_storage(std::span<const std::uint8_t> payload);
std::unique_ptr<PreparedOwner> prepare_profile_session(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
