/*
 * Gives the widgets a cached test for the Steam Deck, colour blending and a pulse colour driven by
 * a replaceable clock. The device test reads its sources once, so set_board_vendor_path has to
 * come before the first is_steam_deck call to have an effect.
 */
#include "tolvakui/widgets/ui_utils.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

namespace {

// Both read and written on the main thread during start-up only.
std::filesystem::path board_vendor_path = "/sys/devices/virtual/dmi/id/board_vendor";
bool steam_deck_checked = false;
bool steam_deck = false;

// The first line has to match exactly. A file that is missing or empty makes getline fail, which
// counts as no.
bool board_vendor_is_valve() {
    std::ifstream file(board_vendor_path);
    std::string line;
    return std::getline(file, line) && line == "Valve";
}

bool steam_deck_variable_set() {
    const char* value = std::getenv("SteamDeck");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Blends one channel for t from 0 to 1, hitting both ends exactly. The result is cut, not rounded:
// halfway from 100 to 201 is 150.5 and gives 150.
std::uint8_t lerp_channel(std::uint8_t from, std::uint8_t to, float t) {
    const float a = from;
    const float b = to;
    float x;
    if (a == 0.0f || b == 0.0f) {
        x = t * b + (1.0f - t) * a;
    } else if (t == 1.0f) {
        x = b;
    } else {
        x = a + t * (b - a);
        // Never past b for t up to 1, and monotonic near t = 1.
        x = (t > 1.0f) == (b > a) ? std::max(x, b) : std::min(x, b);
    }
    return static_cast<std::uint8_t>(static_cast<int>(x));
}

} // namespace

bool is_steam_deck() {
    if (!steam_deck_checked) {
        steam_deck = board_vendor_is_valve() || steam_deck_variable_set();
        steam_deck_checked = true;
    }
    return steam_deck;
}

Color lerp_color(const Color& from, const Color& to, float t) {
    return {lerp_channel(from.r, to.r, t), lerp_channel(from.g, to.g, t), lerp_channel(from.b, to.b, t),
            lerp_channel(from.a, to.a, t)};
}

Color get_pulse_color(std::uint32_t period) {
    const auto nanoseconds = static_cast<std::uint64_t>(detail::time_since_start().count());
    return detail::pulse_color_at(nanoseconds / 1'000'000, period);
}

namespace detail {

void set_board_vendor_path(std::filesystem::path path) { board_vendor_path = std::move(path); }

namespace {
std::atomic<std::chrono::nanoseconds (*)()> ui_clock{nullptr};
// The UI's time counts from the program's start, as the guest clock does.
const std::chrono::steady_clock::time_point ui_start = std::chrono::steady_clock::now();
} // namespace

std::chrono::nanoseconds time_since_start() {
    const auto clock = ui_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : std::chrono::steady_clock::now() - ui_start;
}

// Passing null goes back to the steady clock.
void set_clock(std::chrono::nanoseconds (*clock)()) { ui_clock.store(clock, std::memory_order_relaxed); }

// A triangle wave between two theme colours; the period must not be zero. With 750, t is 1 at 0
// ms, 0 at 375 ms and close to 1 again at 749. The remainder is taken in integers, so precision
// does not fade as the time grows.
Color pulse_color_at(std::uint64_t milliseconds, std::uint32_t period) {
    const std::uint64_t phase = milliseconds % period;
    const float t = std::fabs(2.0f * static_cast<float>(phase) / static_cast<float>(period) - 1.0f);
    return lerp_color(theme::get_theme_color(theme::color::Secondary), theme::get_theme_color(theme::color::SecondaryL),
                      t);
}

} // namespace detail

} // namespace tolvakui
