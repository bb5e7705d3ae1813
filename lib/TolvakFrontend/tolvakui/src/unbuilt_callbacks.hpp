// Until the mod callback queue is built, queued mod callbacks are dropped;
// a test may install a recorder that sees each one instead.
#pragma once

#include <functional>

#include "tolvakui/core/ui_element.hpp"

namespace tolvakui::detail {

using UICallbackRecorder = std::function<void(ResourceId, const Event&, const UICallback&)>;
// Replaces the recorder; an empty one drops the callbacks again.
void set_ui_callback_recorder(UICallbackRecorder recorder);

} // namespace tolvakui::detail
