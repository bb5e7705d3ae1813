// The game's UI on the wide screen: one pass of the game's UI traversal marks
// every node's display-list commands with the renderer's 2D commands
// (rectangle group, aspect, rectangle and viewport alignment, scissor),
// anchoring the gameplay HUD to the edges of the wide screen, and wraps the
// whole pass as aspect-corrected 2D. The pass also opens and closes the
// screen-mask patches.
//
// The pass state is per thread: the whole traversal runs on the game thread
// that draws. Every failure ends the process with
// "Native UI rendering failed: <text>".
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo_tolvak.h"
#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "render_tags.hpp"
#include "ui_patches.hpp"

namespace jorvo::render::ui {
namespace {

// The renderer's 2D commands (word 0; the alignment and scissor commands take
// a second command with their offsets or coordinates). Origins: 0 the left
// edge, 0x400 the right edge, 0x800 none; offsets in quarter pixels.
namespace gbi2d {
inline constexpr std::uint32_t scissor = 0x64000005u;        // mode bits 0-1, left origin 2-13, right 14-25
inline constexpr std::uint32_t rect_align = 0x64000006u;     // left origin bits 0-11, right 12-23
inline constexpr std::uint32_t viewport_align = 0x64000007u; // origin bits 0-11
inline constexpr std::uint32_t push_scissor = 0x64000017u;
inline constexpr std::uint32_t pop_scissor = 0x64000018u;
inline constexpr std::uint32_t rect_aspect = 0x64000033u; // 0 reset, 1 full-width background, 2 UI
inline constexpr std::uint32_t rect_group = 0x64000034u;  // the group's identity, 0 none
} // namespace gbi2d

constexpr std::uint32_t origin_left = 0;
constexpr std::uint32_t origin_right = 0x400;
constexpr std::uint32_t origin_none = 0x800;
constexpr std::uint32_t aspect_reset = 0;
constexpr std::uint32_t aspect_background = 1;
constexpr std::uint32_t aspect_ui = 2;

constexpr int screen_width = 320;
constexpr int screen_quarters = 4 * screen_width;
constexpr int left_limit = 80;   // a node in no HUD slot at or left of this is anchored left
constexpr int right_limit = 240; // at or right of this, right
constexpr int corner_margin = 12;
constexpr std::uint32_t wide_scissor_bottom = 960; // 240 lines in quarter pixels
constexpr std::uint16_t scissor_flags = 0x3000;
constexpr std::uint32_t set_scissor = 0xEDu;

// The HUD record's corner slots, in the order they are searched.
enum class Corner {
    top_left,
    top_right,
    bottom_left,
    bottom_right
};
struct Slot {
    std::uint32_t offset;
    Corner corner;
};
constexpr std::array<Slot, 14> slots = {{{0x404, Corner::top_right},
                                         {0x408, Corner::top_right},
                                         {0x40C, Corner::top_right},
                                         {0x478, Corner::top_left},
                                         {0x47C, Corner::top_left},
                                         {0x480, Corner::top_left},
                                         {0x484, Corner::top_left},
                                         {0x488, Corner::top_left},
                                         {0x418, Corner::bottom_right},
                                         {0x41C, Corner::bottom_right},
                                         {0x420, Corner::bottom_right},
                                         {0x424, Corner::bottom_right},
                                         {0x428, Corner::bottom_right},
                                         {0x490, Corner::bottom_left}}};
constexpr std::uint32_t hud_of_player = 0x6C;
constexpr std::uint32_t hud_size = 0x494;

// A game command that a node's prefix block took the place of.
struct Prefixed {
    std::uint32_t address = 0;
    Command game;
};

struct Scope {
    std::uint32_t passStart = 0;
    // Every node command of the pass that now calls a prefix block, so that
    // a pass the arena cannot close gets the game's commands back.
    std::vector<Prefixed> prefixed;
    std::uint32_t nodeCursor = 0; // 0: no node open
    std::uint32_t node = 0;
    std::uint32_t root = 0;
    std::int32_t nodeX = 0;
    bool open = false;
    bool widescreen = false;
    bool expand = false;
};

thread_local Scope scope;

[[noreturn]] void failure(const char* text) {
    const std::string line = std::string("Native UI rendering failed: ") + text;
    kavrun::error_handling::fatal(line.c_str());
}

template <typename Body>
void ui_guarded(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        failure(e.what());
    }
}

std::uint32_t cursor(const std::uint8_t* rdram) { return tolvak::read_u32(rdram, tags::cursor_address); }

// The corner of the HUD slot that holds `node`, if any.
bool find_corner(const std::uint8_t* rdram, std::uint32_t node, Corner& corner) {
    for (std::uint32_t p = 0; p < 4; p++) {
        const std::uint32_t player = tolvak::read_u32(rdram, address::players + 4 * p);
        const std::uint32_t hud = tolvak::read_u32(rdram, address::bodies + 4 * p);
        if (!valid_pointer(player, hud_of_player + 4) || tolvak::read_u32(rdram, player + hud_of_player) != hud ||
            !valid_pointer(hud, hud_size)) {
            continue;
        }
        for (const Slot& slot : slots) {
            if (tolvak::read_u32(rdram, hud + slot.offset) == node) {
                corner = slot.corner;
                return true;
            }
        }
    }
    return false;
}

Command offsets_command(std::int32_t x, std::int32_t y) {
    const std::uint32_t word = static_cast<std::uint32_t>(x) << 16 | (static_cast<std::uint32_t>(y) & 0xFFFFu);
    return {word, word};
}

void finish_node(std::uint8_t* rdram) {
    const std::uint32_t start = scope.nodeCursor;
    scope.nodeCursor = 0;
    const std::uint32_t end = cursor(rdram);
    if (end == start) {
        return;
    }
    const std::uint32_t node = scope.node;

    enum class Anchor {
        none,
        left,
        right
    } anchor = Anchor::none;
    int horizontal = 0;
    int vertical = 0;
    if (scope.widescreen) {
        Corner corner{};
        if (find_corner(rdram, node, corner)) {
            const bool left = corner == Corner::top_left || corner == Corner::bottom_left;
            const bool top = corner == Corner::top_left || corner == Corner::top_right;
            anchor = left ? Anchor::left : Anchor::right;
            if (scope.expand && tolvak::read_u32(rdram, address::multiplayer) == 0) {
                horizontal = left ? -corner_margin : corner_margin;
                vertical = top ? -corner_margin : corner_margin;
            }
        } else if (scope.nodeX <= left_limit) {
            anchor = Anchor::left;
        } else if (scope.nodeX >= right_limit) {
            anchor = Anchor::right;
        }
    }

    const std::uint32_t content = tolvak::read_u32(rdram, node + node_content);
    const std::uint32_t mode = tolvak::read_u32(rdram, node + node_mode);
    std::int32_t width = tolvak::read_u16(rdram, node + node_width);
    if ((mode & 0xE000u) != 0) {
        width *= static_cast<std::int32_t>((mode >> 12) & 0xFu);
    }
    const bool background = content == 0 && scope.nodeX <= 0 && scope.nodeX + width >= screen_width;
    const bool scissor = (tolvak::read_u16(rdram, node + node_flags) & scissor_flags) != 0;

    std::uint32_t origin = origin_none;
    std::int32_t base = 0;
    if (anchor == Anchor::left) {
        origin = origin_left;
    } else if (anchor == Anchor::right) {
        origin = origin_right;
        base = -screen_quarters;
    }
    const std::uint32_t anchor_origin = origin;
    const std::int32_t x_offset = base + 4 * horizontal;
    std::int32_t y_offset = 4 * vertical;
    std::int32_t aligned_x = x_offset;
    std::uint32_t aspect = aspect_ui;
    std::uint32_t group = 0;
    if (!scissor) {
        group = ui_identity(node, scope.root, content);
        if (background) {
            aspect = aspect_background;
            origin = origin_none;
            aligned_x = 0;
            y_offset = 0;
        }
    }
    const Command offsets = offsets_command(aligned_x, y_offset);
    std::array<Command, 8> prefix = {{{gbi2d::rect_group, group},
                                      {gbi2d::rect_aspect, aspect},
                                      {gbi2d::rect_align, origin << 12 | origin},
                                      offsets,
                                      {gbi2d::viewport_align, origin},
                                      {offsets.w0, 0}}};
    std::size_t count = 6;

    if (scissor && scope.widescreen) {
        const Command game{tolvak::read_u32(rdram, start), tolvak::read_u32(rdram, start + 4)};
        if (end - start != 8 || (game.w0 >> 24) != set_scissor) {
            throw std::runtime_error("Native UI scissor writer changed");
        }
        const std::uint32_t scissor_mode = (game.w1 >> 24) & 3u;
        std::int32_t ulx = static_cast<std::int32_t>((game.w0 >> 12) & 0xFFFu);
        const std::uint32_t uly = game.w0 & 0xFFFu;
        std::int32_t lrx = static_cast<std::int32_t>((game.w1 >> 12) & 0xFFFu);
        const std::uint32_t lry = game.w1 & 0xFFFu;
        std::uint32_t left = anchor_origin;
        std::uint32_t right = anchor_origin;
        if (ulx == 0 && lrx == screen_quarters) {
            left = origin_left;
            right = origin_right;
            lrx = 0;
        } else {
            ulx += x_offset;
            lrx += x_offset;
        }
        prefix[6] = {gbi2d::scissor, scissor_mode | left << 2 | right << 14};
        prefix[7] = {static_cast<std::uint32_t>(ulx) << 16 | uly, static_cast<std::uint32_t>(lrx) << 16 | lry};
        count = 8;
        // The game's scissor becomes a no-op; the block sets the wide one.
        tolvak::write_u32(rdram, start, 0);
        tolvak::write_u32(rdram, start + 4, 0);
        if (prefix_command(rdram, start, std::span(prefix.data(), count))) {
            scope.prefixed.push_back({start, game});
        } else {
            // The arena is full: the game's own scissor stays.
            tolvak::write_u32(rdram, start, game.w0);
            tolvak::write_u32(rdram, start + 4, game.w1);
        }
        return;
    }
    const Command game{tolvak::read_u32(rdram, start), tolvak::read_u32(rdram, start + 4)};
    if (prefix_command(rdram, start, std::span(prefix.data(), count))) {
        scope.prefixed.push_back({start, game});
    }
}

void end_pass(std::uint8_t* rdram) {
    night_vision_overlay::finish(rdram);
    pause_background::finish(rdram);
    if (!scope.open) {
        return;
    }
    if (scope.nodeCursor != 0) {
        throw std::runtime_error("Unfinished native UI node");
    }
    const Command wide_scissor[] = {
        {gbi2d::push_scissor, 0}, {gbi2d::scissor, origin_left << 2 | origin_right << 14}, {0, wide_scissor_bottom}};
    std::array<Command, 5> prefix = {{gbi::enable_extended, {gbi2d::rect_aspect, aspect_ui}}};
    std::array<Command, 7> suffix = {{{gbi2d::rect_group, 0},
                                      {gbi2d::rect_aspect, aspect_reset},
                                      {gbi2d::rect_align, origin_none << 12 | origin_none},
                                      {0, 0},
                                      {gbi2d::viewport_align, origin_none},
                                      {0, 0}}};
    std::size_t prefix_count = 2;
    std::size_t suffix_count = 6;
    if (scope.widescreen) {
        for (const Command& c : wide_scissor) {
            prefix[prefix_count++] = c;
        }
        suffix[suffix_count++] = {gbi2d::pop_scissor, 0};
    }
    if (!wrap_commands(rdram, scope.passStart, cursor(rdram), std::span(prefix.data(), prefix_count),
                       std::span(suffix.data(), suffix_count))) {
        // The arena is full (reported once by the arena): without the
        // closing suffix the nodes' 2D settings would stay in force for what
        // the list draws next, so every node draws as the game wrote it.
        for (const Prefixed& p : scope.prefixed) {
            tolvak::write_u32(rdram, p.address, p.game.w0);
            tolvak::write_u32(rdram, p.address + 4, p.game.w1);
        }
    }
    scope = Scope{};
}

} // namespace

void begin(std::uint8_t* rdram, std::uint32_t root, bool widescreen, bool other, bool expand) {
    ui_guarded([&] {
        if (scope.open) {
            throw std::runtime_error("Nested native UI traversal");
        }
        night_vision_overlay::prepare(rdram, root, widescreen);
        pause_background::prepare(rdram, root);
        scope = Scope{};
        scope.root = root;
        scope.open = widescreen || other;
        scope.widescreen = widescreen;
        scope.expand = widescreen && expand;
        scope.passStart = rdram != nullptr ? cursor(rdram) : 0;
    });
}

} // namespace jorvo::render::ui

using namespace jorvo::render::ui;

extern "C" std::uint32_t jorvo_ui_widescreen_alignment_enabled(void) { return scope.open && scope.widescreen ? 1 : 0; }

extern "C" void jorvo_align_ui_node(std::uint8_t* rdram, tolvak_context* ctx) {
    ui_guarded([&] {
        if (!scope.open) {
            return;
        }
        const auto node = static_cast<std::uint32_t>(ctx->r16);
        if (!valid_pointer(node, node_size)) {
            throw std::runtime_error("Invalid native UI node");
        }
        scope.node = node;
        scope.nodeX = static_cast<std::int16_t>(tolvak::read_u16(rdram, node + node_x)) +
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx->r23));
        scope.nodeCursor = cursor(rdram);
    });
}

extern "C" void jorvo_finish_ui_node(std::uint8_t* rdram, tolvak_context*) {
    ui_guarded([&] {
        if (scope.open && scope.nodeCursor != 0) {
            finish_node(rdram);
        }
    });
}

extern "C" void jorvo_end_ui_aspect(std::uint8_t* rdram, tolvak_context*) {
    ui_guarded([&] { end_pass(rdram); });
}
