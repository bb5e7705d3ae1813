/*
 * Encodes the runtime's overlay inventory into a section and restores one in two steps: the
 * constructor decodes and prepares it, then commit applies it once.
 */
#include "jorvo/state/save_state_overlays.hpp"

#include "jorvo/state/overlays.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {

std::vector<std::uint8_t> capture_overlays() {
    const std::vector<OverlayBinding> inventory = tolvak::overlays::capture_state(tolvak::rdram_size);
    return encode_overlays(inventory);
}

PreparedOverlays::PreparedOverlays(std::span<const std::uint8_t> section) {
    const std::vector<OverlayBinding> inventory = decode_overlays(section);
    state_ = std::make_unique<tolvak::overlays::PreparedState>(
        tolvak::overlays::prepare_state(inventory, tolvak::rdram_size));
}

// Defined where PreparedState is a complete type, which unique_ptr needs to delete it.
PreparedOverlays::~PreparedOverlays() = default;

void PreparedOverlays::commit() {
    if (!state_) {
        kavrun::error_handling::fatal("Overlay state committed without a prepared state");
    }
    // Moving the pointer out empties state_, so a second commit ends in the fatal check above.
    const std::unique_ptr<tolvak::overlays::PreparedState> state = std::move(state_);
    state->commit();
}

} // namespace jorvo::state
