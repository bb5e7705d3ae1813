// Computed calls on one guest thread while another changes the function map.
#include "libtolvak/overlays.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

void first(std::uint8_t*, tolvak_context*) {}
void second(std::uint8_t*, tolvak_context*) {}

// Mod code replaces the function at an address again and again while a
// thread calls through it: every lookup finds one of the two functions, and
// ThreadSanitizer sees no race on the table they are found in.
TEST(OverlaysConcurrency, LookupsWhileAnotherThreadReplacesTheFunction) {
    tolvak::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
    tolvak::overlays::init_overlays();
    const auto vram = static_cast<std::int32_t>(0x80001000u);
    tolvak::overlays::add_loaded_function(vram, first);

    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::atomic<int> other{0};
    std::thread caller([&] {
        while (!done.load()) {
            const tolvak_func_t found = get_function(vram);
            if (found != first && found != second) {
                other++;
            }
            lookups++;
        }
    });
    // Both sides run many times over, whichever thread the system runs first.
    for (int i = 0; i < 20000 || lookups.load() < 20000; i++) {
        tolvak::overlays::add_loaded_function(vram, i % 2 == 0 ? second : first);
    }
    done = true;
    caller.join();
    EXPECT_EQ(other.load(), 0);
}

} // namespace
