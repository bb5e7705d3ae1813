// The night-vision and X-ray views' black frame: twelve (night vision) or
// four (X-ray) mask nodes of the player's HUD record, drawn for the 4:3
// picture, are suppressed for one widescreen UI pass, and for any UI pass
// under the pause menu, whose background covers the game's picture.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "jorvo/game_records/game_addresses.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "ui_patches.hpp"

namespace jorvo::night_vision_overlay {
namespace {

using render::ui::valid_pointer;

constexpr std::uint32_t view_flags = 0x100; // the camera record's view flags
constexpr std::uint32_t night_vision_view = 2;
constexpr std::uint32_t xray_view = 4;
constexpr std::uint32_t hud_of_player = 0x6C; // the player record's HUD record
constexpr std::uint32_t hud_player = 0x182;   // u8: the HUD record's player
constexpr std::uint32_t hud_masks = 0x3D4;    // the mask nodes' words
constexpr std::uint32_t night_vision_masks = 12;
constexpr std::uint32_t xray_masks = 4;

thread_local render::ui::PatchList<night_vision_masks> patches;
thread_local bool xray_nodes_traced = false;

bool level_trace() {
    static const bool enabled = [] {
        const char* value = std::getenv("JORVO_LEVEL_TRACE");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

// The HUD record of the player whose viewport camera is `root`, or 0.
std::uint32_t hud_record(const std::uint8_t* rdram, std::uint32_t root) {
    for (std::uint32_t p = 0; p < 4; p++) {
        if (tolvak::read_u32(rdram, address::viewport_cameras + 4 * p) != root) {
            continue;
        }
        const std::uint32_t player = tolvak::read_u32(rdram, address::players + 4 * p);
        const std::uint32_t hud = tolvak::read_u32(rdram, address::bodies + 4 * p);
        if (!valid_pointer(player, hud_of_player + 4) || tolvak::read_u32(rdram, player + hud_of_player) != hud ||
            !valid_pointer(hud, hud_masks + 4 * night_vision_masks) || tolvak::read_u8(rdram, hud + hud_player) != p) {
            return 0;
        }
        return hud;
    }
    return 0;
}

} // namespace

void prepare(std::uint8_t* rdram, std::uint32_t root, bool widescreen) {
    patches.restore(rdram);
    if (rdram == nullptr || !(widescreen || pause_background::showing(rdram)) || !valid_pointer(root, view_flags + 4)) {
        return;
    }
    const std::uint32_t flags = tolvak::read_u32(rdram, root + view_flags);
    if ((flags & (night_vision_view | xray_view)) == 0) {
        return;
    }
    const std::uint32_t hud = hud_record(rdram, root);
    if (hud == 0) {
        return;
    }
    const std::uint32_t count = (flags & night_vision_view) != 0 ? night_vision_masks : xray_masks;
    std::array<std::uint32_t, night_vision_masks> masks{};
    for (std::uint32_t i = 0; i < count; i++) {
        masks[i] = tolvak::read_u32(rdram, hud + hud_masks + 4 * i);
    }
    std::sort(masks.begin(), masks.begin() + count);
    render::ui::walk_chain(rdram, root, [&](std::uint32_t node) {
        if (std::binary_search(masks.begin(), masks.begin() + count, node)) {
            patches.patch(rdram, node);
        }
    });

    if ((flags & (night_vision_view | xray_view)) == xray_view && patches.count == xray_masks && !xray_nodes_traced &&
        level_trace()) {
        std::fprintf(stderr, "JORVO_XRAY_OVERLAY black_mask_suppressed=%zu view_flags=0x%08X\n",
                     static_cast<std::size_t>(xray_masks), xray_view);
        xray_nodes_traced = true;
    }
}

void finish(std::uint8_t* rdram) { patches.restore(rdram); }

} // namespace jorvo::night_vision_overlay
