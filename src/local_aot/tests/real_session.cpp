// For tests that link the runtime's own session: its stop request is not
// theirs to make.
#include "fake_ui.hpp"

namespace fake_ui {
void request_stop() {}
void reset_stop() {}
} // namespace fake_ui
