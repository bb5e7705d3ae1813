// For tests that run on the runtime's own session: it is handed to the OS
// layer here, and its stop request is not theirs to make.
#include <kavrun/session.hpp>
#include <libtolvak/session.hpp>

#include "fake_ui.hpp"

namespace {
const bool session_set = [] {
    kavrun::session::set_callbacks(tolvak::session_services());
    return true;
}();
} // namespace

namespace fake_ui {
void request_stop() {}
void reset_stop() {}
} // namespace fake_ui
