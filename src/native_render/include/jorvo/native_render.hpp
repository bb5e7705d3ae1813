// The native render integration as the game-input glue and save states
// reach it: the game's UI pass, drawn widescreen where the gameplay HUD
// allows, and the modernization state of a save state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace jorvo::render::ui {
// Opens the UI pass of the traversal rooted at the guest record root.
void begin(std::uint8_t* rdram, std::uint32_t root, bool widescreen, bool other, bool expand);
} // namespace jorvo::render::ui

namespace jorvo::state {
// The modernization sidecar of a save state (section 9): the render-tag
// arenas and the camera and grapple publication. Throws std::runtime_error
// when the modern render state cannot be captured.
std::vector<std::uint8_t> capture_modernization(std::uint8_t* rdram);

// A validated modernization sidecar waiting for its commit. The constructor
// throws std::runtime_error on bytes it cannot restore, changing nothing.
class PreparedModernization {
public:
    PreparedModernization(std::uint8_t* rdram, std::span<const std::uint8_t> bytes);
    PreparedModernization(const PreparedModernization&) = delete;
    PreparedModernization& operator=(const PreparedModernization&) = delete;
    ~PreparedModernization();

    // Restores the arenas and the renderer's modern state and resets
    // visibility.
    void commit();
};
} // namespace jorvo::state
