#pragma once

// The game-feature owners of a save state (section 8): the host state of the
// enhancements kept beside the game's memory, as six owner records in a
// fixed order: input (with the radial menu nested), grapple, health
// recovery, weapons, progress storage, input prompts. Captured on the game
// thread of root 0 when it parks, prepared in the restore's prepare phase,
// committed by root 0 when it resumes after a successful restore.
//
// Payload: schema 1, owner count 6, then per owner its payload as a blob
// (u32 length, bytes); every owner's payload starts with a schema of its
// own, which only that owner reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jorvo/state/owner.hpp"

namespace jorvo::state {

// The largest owner payload a save carries and a restore accepts (1 MiB).
inline constexpr std::size_t max_owner_payload = 1'048'576;

struct StateOwner {
    std::vector<std::uint8_t> (*capture)(std::uint8_t* rdram);
    std::unique_ptr<PreparedOwner> (*prepare)(std::span<const std::uint8_t> payload);
};
using StateOwners = std::array<StateOwner, 6>;

// The owners in section order.
const StateOwners& state_owners();

// Throws std::runtime_error: an owner's own refusal, or "Oversized state
// owner" for a payload over 1 MiB.
std::vector<std::uint8_t> capture_enhancements(std::uint8_t* rdram);

class PreparedEnhancements {
public:
    // Prepares the six owners in order; on any fault throws
    // std::runtime_error and destroys, uncommitted, those prepared so far.
    explicit PreparedEnhancements(std::span<const std::uint8_t> section);
    PreparedEnhancements(std::span<const std::uint8_t> section, const StateOwners& owners);
    PreparedEnhancements(const PreparedEnhancements&) = delete;
    PreparedEnhancements& operator=(const PreparedEnhancements&) = delete;
    // Destroys the prepared owners in reverse order, committed or not.
    ~PreparedEnhancements();

    // Commits the owners in section order.
    void commit();

private:
    std::unique_ptr<std::array<std::unique_ptr<PreparedOwner>, 6>> owners_;
};

namespace detail {
std::vector<std::uint8_t> capture_enhancements(std::uint8_t* rdram, const StateOwners& owners);
}

} // namespace jorvo::state
