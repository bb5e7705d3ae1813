// The session services, as the runtime core set them.
#include "kavrun/session.hpp"

#include "jorvo/errors/error_handling.hpp"
#include "session_internal.hpp"

namespace kavrun {

namespace {
session::callbacks_t services{};

// The forwarders below reach the table through here. Testing `quit` alone is enough, because
// set_callbacks treats a table with any null entry as fatal before it stores it.
const session::callbacks_t& set_services() {
    if (services.quit == nullptr) {
        error_handling::fatal("The session services were used before the runtime set them.");
    }
    return services;
}
} // namespace

namespace session {
// The whole table is checked before it is copied, so that a gap shows up when the services are set
// and not at the first use of the missing one.
void set_callbacks(const callbacks_t& callbacks) {
    if (callbacks.quit == nullptr || callbacks.is_game_started == nullptr || callbacks.is_game_active == nullptr ||
        callbacks.shutdown_token == nullptr || callbacks.run_thread_function == nullptr) {
        error_handling::fatal("The session services are incomplete.");
    }
    services = callbacks;
}
} // namespace session

void quit() { set_services().quit(); }
bool is_game_started() { return set_services().is_game_started(); }
bool is_game_active() { return set_services().is_game_active(); }
std::stop_token shutdown_token() { return set_services().shutdown_token(); }

namespace detail {
void run_thread_function(std::uint8_t* rdram, std::uint64_t vram, std::uint64_t sp, std::uint64_t arg) {
    set_services().run_thread_function(rdram, vram, sp, arg);
}
} // namespace detail

} // namespace kavrun
