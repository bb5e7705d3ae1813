// Test programs that drive the runtime core without its start hand the
// runtime's session services to the OS layer before any test runs, as the
// start does.
#include "kavrun/session.hpp"
#include "libtolvak/session.hpp"

namespace {
const bool session_set = [] {
    kavrun::session::set_callbacks(tolvak::session_services());
    return true;
}();
} // namespace
