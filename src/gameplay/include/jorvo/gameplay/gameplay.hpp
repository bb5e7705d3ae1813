// Gameplay enhancements as the application set-up, the host callbacks and
// the game-input glue reach them: option declarations and migrations, the
// option record and the lifecycle epochs, look settings, the radial menu,
// grapple, objectives, sprint, health and vision-battery services, the
// overlays refreshed on the main thread, the cheats of a new session and the
// grapple's world flag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/gameplay/controller_deadzone.hpp"
#include "jorvo/gameplay/field_of_view.hpp"
#include "jorvo/gameplay/keyboard_controls.hpp"
#include "jorvo/gameplay/look_settings.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo/gameplay/native_options.hpp"
#include "jorvo/gameplay/objectives.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "jorvo/state/owner.hpp"
#include "jorvo/gameplay/vision_battery.hpp"
#include "libtolvak/config.hpp"
#include "tolvak.h"
#include "tolvakui/screens/app_services.hpp"

namespace jorvo {
namespace radial {
// The menu's view, refreshed by the main thread.
void update_ui();
} // namespace radial
namespace sprint {
// One player's controller read for the sprint; published when it goes.
struct InputPublication {
    std::uint8_t action = 0;
    std::uint8_t sprint = 0;
    std::uint8_t forward = 0;
    std::int32_t player = -1;
    ~InputPublication();
};
void begin_tick();
} // namespace sprint
namespace health {
void begin_tick(std::uint8_t* rdram);
void finish_tick(std::uint8_t* rdram, bool live);
} // namespace health
namespace state {
// The radial menu's save-state bytes, and their prepared restore (throws
// std::runtime_error on bytes it cannot restore).
std::vector<std::uint8_t> capture_radial();
std::unique_ptr<PreparedOwner> prepare_radial(std::span<const std::uint8_t> bytes);
// The grapple, health-recovery and weapon owners of a save state: capture
// returns the owner's payload; prepare throws std::runtime_error on a
// payload it cannot restore and changes nothing before the commit.
std::vector<std::uint8_t> capture_grapple(std::uint8_t* rdram);
std::unique_ptr<PreparedOwner> prepare_grapple(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> capture_health(std::uint8_t* rdram);
std::unique_ptr<PreparedOwner> prepare_health(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> capture_weapons(std::uint8_t* rdram);
std::unique_ptr<PreparedOwner> prepare_weapons(std::span<const std::uint8_t> payload);
} // namespace state
} // namespace jorvo

extern "C" {
void jorvo_begin_impact_tick(void);
void jorvo_profile_world_context(bool active);
}
