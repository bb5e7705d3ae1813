// The game's own Options rows for pages whose settings the host owns (the
// controls and graphics pages, and the Cheats row the cheats install): the
// game's menu-transition callback reports a routed row and cancels its own
// child menu; the main thread then opens the host settings on that tab.
#pragma once

#include <cstdint>

namespace jorvo::native_options {

// The tabs a routed row opens; 0 none.
enum class Tab : std::uint8_t {
    none = 0,
    controls = 1,
    graphics = 2,
    cheats = 3
};

// Main thread, at the start of every graphics update: opens the settings
// on the tab a game hook asked for, once.
void service_ui_request();
// The tab last opened (0 to 3), cleared by the call.
std::uint8_t take_serviced_tab();

} // namespace jorvo::native_options
