// The event table: one list of callbacks per global event index.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "jorvo/errors/error_handling.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/dispatch.hpp"

namespace tolvak::mods {
namespace {

// func has to hold a tolvak_func_t, because the trigger takes it out with std::get.
struct EventCallback {
    std::size_t mod_index;
    GenericFunction func;
};

std::vector<std::vector<EventCallback>> event_callbacks;

} // namespace

// Runs before any registration, since register_event_callback indexes the table without a range
// check.
void setup_events(std::size_t num_events) { event_callbacks.resize(num_events); }

void register_event_callback(std::size_t event_index, std::size_t mod_index, GenericFunction callback) {
    event_callbacks[event_index].push_back(EventCallback{mod_index, callback});
}

// Sorts by each mod's place in the load order, so it has to run after the last registration; a
// later change of order needs another call.
void finish_event_setup(const ModContext& context) {
    for (std::vector<EventCallback>& callbacks : event_callbacks) {
        std::sort(callbacks.begin(), callbacks.end(), [&](const EventCallback& a, const EventCallback& b) {
            return context.get_mod_order_index(a.mod_index) < context.get_mod_order_index(b.mod_index);
        });
    }
}

void reset_events() { event_callbacks.clear(); }

} // namespace tolvak::mods

extern "C" void tolvak_trigger_event(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t event_index) {
    using tolvak::mods::event_callbacks;
    // With 5 lists the valid indices are 0 to 4, so index 5 ends here.
    if (event_index >= event_callbacks.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index,
                    event_callbacks.size());
        std::fflush(stdout);
        kavrun::error_handling::fatal("Encountered an error with loaded mods: event index out of bounds");
    }
    // Each callback starts from the caller's registers, and the caller gets them back unchanged.
    // What a callback writes to rdram stays.
    const tolvak_context saved = *ctx;
    for (const tolvak::mods::EventCallback& callback : event_callbacks[event_index]) {
        std::get<tolvak_func_t>(callback.func)(rdram, ctx);
        *ctx = saved;
    }
}
