// The pause screen's background: while the pause menu shows, the nodes of
// its background list are suppressed for one UI pass.
#include <array>

#include "jorvo/game_records/game_addresses.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "ui_patches.hpp"

namespace jorvo::pause_background {
namespace {

using render::ui::valid_pointer;

// The pause menu's records: A the shown menu (+0x6C its manager), B the menu
// manager (+0x0C its handler, +0x20 record C), C the pause page (+0x6C the
// background list, +0x78 the page kind), and the list's seven node words.
constexpr std::uint32_t menu_manager_of = 0x6C;
constexpr std::uint32_t handler_of = 0x0C;
constexpr std::uint32_t page_of = 0x20;
constexpr std::uint32_t page_list = 0x6C;
constexpr std::uint32_t page_kind = 0x78;
constexpr std::uint16_t pause_page_kind = 55;
constexpr std::uint32_t list_first = 0x0C;
constexpr std::uint32_t list_nodes = 7;

thread_local render::ui::PatchList<list_nodes> patches;

// The background list of the pause screen now showing, or 0.
std::uint32_t background_list(const std::uint8_t* rdram) {
    const std::uint32_t a = tolvak::read_u32(rdram, address::menu_object);
    const std::uint32_t b = tolvak::read_u32(rdram, address::menu_manager);
    if (!valid_pointer(a, menu_manager_of + 4) || !valid_pointer(b, page_of + 4) ||
        tolvak::read_u32(rdram, a + menu_manager_of) != b) {
        return 0;
    }
    const std::uint32_t handler = tolvak::read_u32(rdram, b + handler_of);
    if (handler != address::pause_menu_handler && handler != address::pause_menu_handler_alternate) {
        return 0;
    }
    const std::uint32_t c = tolvak::read_u32(rdram, b + page_of);
    if (!valid_pointer(c, page_kind + 2) || tolvak::read_u16(rdram, c + page_kind) != pause_page_kind) {
        return 0;
    }
    const std::uint32_t list = tolvak::read_u32(rdram, c + page_list);
    return valid_pointer(list, list_first + 4 * list_nodes) ? list : 0;
}

} // namespace

void prepare(std::uint8_t* rdram, std::uint32_t root) {
    patches.restore(rdram);
    if (rdram == nullptr || !valid_pointer(root, 8)) {
        return;
    }
    const std::uint32_t list = background_list(rdram);
    if (list == 0) {
        return;
    }
    std::array<std::uint32_t, list_nodes> background{};
    for (std::uint32_t i = 0; i < list_nodes; i++) {
        background[i] = tolvak::read_u32(rdram, list + list_first + 4 * i);
    }
    render::ui::walk_chain(rdram, root, [&](std::uint32_t node) {
        for (const std::uint32_t b : background) {
            if (b == node) {
                patches.patch(rdram, node);
                return;
            }
        }
    });
}

void finish(std::uint8_t* rdram) { patches.restore(rdram); }

bool showing(const std::uint8_t* rdram) { return rdram != nullptr && background_list(rdram) != 0; }

} // namespace jorvo::pause_background
