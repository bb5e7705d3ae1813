// What the styling set-up shares with the context table.
#pragma once

#include <memory>

#include "uiengine/style_sheet.hpp"

namespace tolvakui::detail {

// The base style sheet every document is given as it loads; null until the
// styling is set up. Read and replaced under the context table's mutex.
std::shared_ptr<uiengine::StyleSheetContainer> get_base_style_sheet();
void set_base_style_sheet(std::shared_ptr<uiengine::StyleSheetContainer> sheet);

} // namespace tolvakui::detail
