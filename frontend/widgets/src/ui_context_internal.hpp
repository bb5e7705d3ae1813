// What the styling set-up and the elements' event dispatch share with the
// context table.
#pragma once

#include <memory>

#include "tolvakui/widgets/ui_context.hpp"
#include "uiengine/style_sheet.hpp"

namespace tolvakui::detail {

// The base style sheet every document is given as it loads; null until the
// styling is set up. Read and replaced under the context table's mutex.
std::shared_ptr<uiengine::StyleSheetContainer> get_base_style_sheet();
void set_base_style_sheet(std::shared_ptr<uiengine::StyleSheetContainer> sheet);

// For a thread that holds the UI lock, neither releasing nor taking its
// hold: closes the context open on the thread (if any) and opens `next`
// (unless none), returning the one closed; then closes `swapped_in` (which
// must be the open one, or nothing open when none) and opens `previous`
// (unless none) again.
ContextId swap_in_context(ContextId next);
void swap_back_context(ContextId swapped_in, ContextId previous);

} // namespace tolvakui::detail
