/*
 * Registers the gameplay stick deadzone as a percentage option and keeps the chosen value as a
 * fraction in one atomic, which can be read from any thread. The range is guarded twice: the JSON
 * reader turns a stored value into a percentage from 0 to 100, and the change callback checks
 * again before it stores the fraction.
 */
#include "jorvo/gameplay/controller_deadzone.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace jorvo::controller {
namespace {

using tolvak::config::ConfigValueVariant;
using tolvak::config::OptionChangeContext;

constexpr double default_percent = 24.0;
constexpr double maximum_percent = 100.0;

std::atomic<float> selected{0.24f};

} // namespace

void register_deadzone(tolvak::config::Config& config) {
    selected.store(static_cast<float>(default_percent / 100.0));
    config.add_number_option(deadzone_key, "Gameplay Stick Deadzone",
                             "Prevents unwanted movement and aiming when a stick is released. Sets the minimum "
                             "neutral area for both sticks during gameplay. Higher values ignore more movement near "
                             "the center.",
                             0, maximum_percent, 1, 0, true, default_percent, false);
    config.json_readers[deadzone_key] = [](const nlohmann::json& stored) {
        // Unsigned integers are taken first, in their full 64-bit range; negative integers and
        // decimals go on to the double path below. A stored 150 becomes 100, -5 becomes 0, and a
        // text gives the default 24.
        if (stored.is_number_unsigned()) {
            const auto value = stored.get<std::uint64_t>();
            return ConfigValueVariant{value > maximum_percent ? maximum_percent : static_cast<double>(value)};
        }
        if (!stored.is_number()) {
            return ConfigValueVariant{default_percent};
        }
        const double value = stored.get<double>();
        if (!std::isfinite(value)) {
            return ConfigValueVariant{default_percent};
        }
        return ConfigValueVariant{value < 0 ? 0.0 : value > maximum_percent ? maximum_percent : value};
    };
    config.add_option_change_callback(
        deadzone_key, [](ConfigValueVariant new_value, ConfigValueVariant, OptionChangeContext) {
            const double* percent = std::get_if<double>(&new_value);
            // A value of another type becomes NAN, fails the finite check and so selects 0.24.
            const double value = percent != nullptr ? *percent : NAN;
            float fraction = static_cast<float>(default_percent / 100.0);
            if (std::isfinite(value)) {
                fraction = value < 0 ? 0.0f : value > maximum_percent ? 1.0f : static_cast<float>(value / 100.0);
            }
            selected.store(fraction);
        });
}

float deadzone() { return selected.load(); }

} // namespace jorvo::controller
