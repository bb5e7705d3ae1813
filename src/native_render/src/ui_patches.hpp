// The game's UI nodes as the UI pass reads them, and the two screen-mask
// patches that the pass opens at its start and closes at its end: the pause
// background and the night-vision and X-ray frames, drawn for the 4:3
// picture, are suppressed for the span of one pass and restored after it.
//
// A UI node (guest record): +0x04 the next node, +0x13 alpha, +0x18 content
// or text, +0x1C text length (u16), +0x1E flags (u16), +0x20 x, +0x22 y
// (s16), +0x26 width (u16), +0x28 the mode and draw-layer word. A node is
// suppressed by ORing 0xFC into the low byte of its word at +0x28; the word
// is saved before and written back whole.
//
// The patch lists are per thread: the prepare and the finish of one pass run
// on the game thread that draws. Nothing here fails: an unexpected pointer or
// state ends the patching, and restoring always runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::render::ui {

inline constexpr std::uint32_t node_next = 0x04;
inline constexpr std::uint32_t node_content = 0x18;
inline constexpr std::uint32_t node_flags = 0x1E;
inline constexpr std::uint32_t node_x = 0x20;
inline constexpr std::uint32_t node_width = 0x26;
inline constexpr std::uint32_t node_mode = 0x28;
inline constexpr std::uint32_t node_size = 0x2C; // the bytes a node read reaches
inline constexpr std::uint32_t node_hidden = 0xFCu;
inline constexpr std::uint32_t chain_limit = 256;

// A KSEG0 pointer, a multiple of 4, with `bytes` of RDRAM from it.
constexpr bool valid_pointer(std::uint32_t address, std::uint32_t bytes) {
    return (address & tolvak::segment_mask) == tolvak::kseg0_base && tolvak::rdram_address(address, bytes, 4);
}

// Up to N suppressed nodes with their saved words, each node at most once.
template <std::size_t N>
struct PatchList {
    struct Entry {
        std::uint32_t node = 0;
        std::uint32_t saved = 0;
    };
    std::array<Entry, N> entries{};
    std::size_t count = 0;

    bool holds(std::uint32_t node) const {
        for (std::size_t i = 0; i < count; i++) {
            if (entries[i].node == node) {
                return true;
            }
        }
        return false;
    }
    // Suppresses the node unless it is listed already or the list is full.
    void patch(std::uint8_t* rdram, std::uint32_t node) {
        if (count == N || holds(node)) {
            return;
        }
        const std::uint32_t saved = tolvak::read_u32(rdram, node + node_mode);
        entries[count++] = {node, saved};
        tolvak::write_u32(rdram, node + node_mode, saved | node_hidden);
    }
    // Writes every saved word back in list order (without RDRAM only
    // forgets them) and empties the list.
    void restore(std::uint8_t* rdram) {
        if (rdram != nullptr) {
            for (std::size_t i = 0; i < count; i++) {
                tolvak::write_u32(rdram, entries[i].node + node_mode, entries[i].saved);
            }
        }
        count = 0;
    }
};

// Calls visit(node) for the viewport's nodes from root + 0x04 onward, at most
// 256, until an invalid pointer or a node that links to itself.
template <typename Visit>
void walk_chain(const std::uint8_t* rdram, std::uint32_t root, Visit&& visit) {
    std::uint32_t node = tolvak::read_u32(rdram, root + node_next);
    for (std::uint32_t i = 0; i < chain_limit && valid_pointer(node, node_size); i++) {
        visit(node);
        const std::uint32_t next = tolvak::read_u32(rdram, node + node_next);
        if (next == node) {
            break;
        }
        node = next;
    }
}

} // namespace jorvo::render::ui

namespace jorvo::night_vision_overlay {
// Restores what the previous pass patched, then, with widescreen on or the
// pause menu showing (its background covers the game's picture, the
// goggles' frame with it) and the viewport of `root` in a night-vision (12
// masks) or X-ray (4 masks) view, suppresses its black mask nodes.
void prepare(std::uint8_t* rdram, std::uint32_t root, bool widescreen);
void finish(std::uint8_t* rdram);
} // namespace jorvo::night_vision_overlay

namespace jorvo::pause_background {
// Restores what the previous pass patched, then, while the pause menu shows,
// suppresses the nodes of its background list in the viewport of `root`.
void prepare(std::uint8_t* rdram, std::uint32_t root);
void finish(std::uint8_t* rdram);
// Whether the pause menu shows its background now.
bool showing(const std::uint8_t* rdram);
} // namespace jorvo::pause_background
