// Routing the game's own Options rows to the host settings: the hooks in the
// game's menu-transition callback and the main thread's side that opens the
// settings.
#include "jorvo/gameplay/native_options.hpp"

#include <atomic>
#include <cstdio>
#include <optional>

#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/settings.hpp"

namespace jorvo::native_options {
namespace {

// One-slot mailbox from the menu hook to service_ui_request, with zero for empty. A second route
// before it is serviced replaces the first.
std::atomic<std::uint8_t> pending_tab{0};
// The last tab opened, held until take_serviced_tab collects it.
std::atomic<std::uint8_t> serviced_tab{0};
// Raised together with pending_tab but consumed separately, so cancelling the game's transition
// does not depend on when the settings open.
std::atomic<std::uint8_t> cancel_transition{0};

// The menu manager: +0x10 the current menu definition, +0x18 the selected
// row; 0x34 bytes in all.
constexpr std::uint32_t manager_limit = 0x7FFFCC;
constexpr std::uint32_t manager_definition = 0x10;
constexpr std::uint32_t manager_entry = 0x18;

// A row matches only when both the menu definition and the selected entry agree; the same
// definition appears with several entries that lead to different tabs.
struct Route {
    std::uint32_t definition;
    std::uint32_t entry;
    Tab tab;
};

// The authored rows of the two Options menus whose pages the host owns.
constexpr Route routes[] = {
    {0x800BD8C4, 0x800B5B7C, Tab::cheats},   {0x800BDB30, 0x800B62A4, Tab::controls},
    {0x800BDB30, 0x800B62CC, Tab::controls}, {0x800BDB30, 0x800B62F4, Tab::graphics},
    {0x800BD8D8, 0x8011ACE0, Tab::controls}, {0x800BD8D8, 0x8011AD08, Tab::controls},
    {0x800BD8D8, 0x8011AD30, Tab::graphics},
};

// Words for the log lines only; the settings screen is addressed through tab_id.
const char* route_word(Tab tab) {
    switch (tab) {
    case Tab::controls: return "controls";
    case Tab::graphics: return "graphics";
    case Tab::cheats: return "cheats";
    case Tab::none: break;
    }
    return "";
}

// Anything but controls and graphics falls through to the cheats id, so the caller has to filter
// out other values first, as service_ui_request does.
const std::string& tab_id(Tab tab) {
    switch (tab) {
    case Tab::controls: return tolvakui::config::controls::id;
    case Tab::graphics: return tolvakui::config::graphics::id;
    default: return cheats::config_id;
    }
}

} // namespace

// Takes the pending tab and empties the slot in one exchange, so a request opens the settings
// once. Zero or an unknown value does nothing.
void service_ui_request() {
    const auto tab = static_cast<Tab>(pending_tab.exchange(0, std::memory_order_acq_rel));
    if (tab != Tab::controls && tab != Tab::graphics && tab != Tab::cheats) {
        return;
    }
    // The tab is selected before the screen opens, and serviced_tab is stored last, so whoever
    // reads it knows both calls have been made.
    tolvakui::config::set_tab(tab_id(tab));
    tolvakui::config::open();
    serviced_tab.store(static_cast<std::uint8_t>(tab), std::memory_order_release);
    std::fprintf(stderr, "JORVO_NATIVE_OPTIONS opened=%s\n", route_word(tab));
}

std::uint8_t take_serviced_tab() { return serviced_tab.exchange(0, std::memory_order_acq_rel); }

} // namespace jorvo::native_options

extern "C" {

// Returns 1 when the selected row belongs to the host, after storing the tab and the cancel flag,
// and 0 when the game should handle it. A null rdram or an unreadable manager counts as no match.
std::uint32_t jorvo_route_native_options(std::uint8_t* rdram, tolvak_context*) {
    using namespace jorvo::native_options;
    if (rdram == nullptr) {
        return 0;
    }
    // The manager is looked up through its global pointer on each call, so a manager that moves is
    // followed.
    const std::optional<jorvo::GuestRecord> manager =
        jorvo::GuestRecord::within(rdram, tolvak::read_u32(rdram, jorvo::address::menu_manager), manager_limit);
    if (!manager) {
        return 0;
    }
    const std::uint32_t definition = manager->u32(manager_definition);
    const std::uint32_t entry = manager->u32(manager_entry);
    for (const Route& route : routes) {
        if (route.definition == definition && route.entry == entry) {
            pending_tab.store(static_cast<std::uint8_t>(route.tab), std::memory_order_release);
            cancel_transition.store(1, std::memory_order_release);
            std::fprintf(stderr, "JORVO_NATIVE_OPTIONS route=%s definition=0x%08X entry=0x%08X\n",
                         route_word(route.tab), definition, entry);
            return 1;
        }
    }
    return 0;
}

// Reads and clears the flag: the first call after a routed row returns 1, and later ones return 0
// until another row is routed.
std::uint32_t jorvo_cancel_native_options_transition(void) {
    return jorvo::native_options::cancel_transition.exchange(0, std::memory_order_acq_rel) != 0 ? 1 : 0;
}

} // extern "C"
