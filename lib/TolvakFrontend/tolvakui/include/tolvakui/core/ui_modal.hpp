// Modals and tabbed modals: what the settings registry hands to a tabbed
// modal's tabs.
#pragma once

#include <cstdint>

namespace tolvakui {

// Why the current tab of a tabbed modal is being left.
enum class TabCloseContext : std::uint32_t {
    TabChange = 0,
    ModalClose = 1
};

} // namespace tolvakui
