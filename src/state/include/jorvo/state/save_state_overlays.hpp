#pragma once

// The overlay participant: which overlay sections are loaded where
// (section 3), captured from the runtime core's overlay state and, on
// restore, prepared into a new function dispatch that the commit installs.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libtolvak/overlays.hpp"

namespace jorvo::state {

// Throws std::runtime_error when the live dispatch cannot be reproduced from
// the loaded sections.
std::vector<std::uint8_t> capture_overlays();

class PreparedOverlays {
public:
    // Parses and checks section 3 and prepares the runtime's dispatch for
    // it; throws std::runtime_error and changes nothing live on any fault.
    explicit PreparedOverlays(std::span<const std::uint8_t> section);
    PreparedOverlays(PreparedOverlays&&) noexcept = default;
    PreparedOverlays& operator=(PreparedOverlays&&) noexcept = default;
    PreparedOverlays(const PreparedOverlays&) = delete;
    PreparedOverlays& operator=(const PreparedOverlays&) = delete;
    ~PreparedOverlays();

    // Installs the prepared dispatch; once, on an object that holds one.
    void commit();

private:
    std::unique_ptr<tolvak::overlays::PreparedState> state_;
};

} // namespace jorvo::state
