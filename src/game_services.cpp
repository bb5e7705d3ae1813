// What the game-input glue asks of the gameplay enhancements, the native
// render integration, the UI and the audio output: the program's services.
#include "jorvo/app/game_services.hpp"

#include "jorvo/audio/audio_host.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/modern_input/input_glue.hpp"
#include "jorvo/gameplay/native_queries.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo_tolvak.h"
#include "tolvakui/screens/app_services.hpp"

namespace jorvo {

void connect_input_to_game() {
    jorvo::modern_input::GameServices services;
    services.qol_settings = jorvo::qol::settings;
    services.lifecycle_epoch = jorvo::qol::lifecycle_epoch;
    services.inventory_epoch = jorvo::qol::inventory_epoch;
    services.notify_lifecycle = jorvo::qol::notify_lifecycle;
    services.deadzone = jorvo::controller::deadzone;
    services.look_settings = jorvo::look::settings;
    services.sync_auto_aim = [](std::uint8_t* rdram) { jorvo::look::sync_auto_aim(rdram); };
    services.radial_update_input = jorvo::radial::update_input;
    services.radial_clear = jorvo::radial::clear;
    services.radial_active = jorvo::radial::active;
    services.weapon_mask = jorvo::radial::weapon_mask;
    services.equipment_context = jorvo::radial::equipment_context;
    services.grapple_handle_input = jorvo::grapple::handle_input;
    services.grapple_active = jorvo::grapple::active;
    services.objectives_update_input = jorvo::objectives::update_input;
    services.objectives_publish = jorvo::objectives::publish;
    // The copy publishes when it goes.
    services.sprint_publish = [](const jorvo::sprint::InputPublication& publication) {
        const jorvo::sprint::InputPublication copy = publication;
    };
    services.sprint_begin_tick = jorvo::sprint::begin_tick;
    services.health_begin_tick = jorvo::health::begin_tick;
    services.health_finish_tick = jorvo::health::finish_tick;
    services.vision_battery_publish = jorvo::vision_battery::publish;
    services.begin_impact_tick = jorvo_begin_impact_tick;
    services.profile_world_context = jorvo_profile_world_context;
    services.ladder_exit_pose = jorvo_ladder_exit_pose;
    services.capture_radial = jorvo::state::capture_radial;
    services.prepare_radial = jorvo::state::prepare_radial;
    services.ui_begin = jorvo::render::ui::begin;
    services.ui_controller_active = tolvakui::get_cont_active;
    services.ui_capturing_mouse = tolvakui::is_context_capturing_mouse;
    services.set_audio_phase = jorvo::audio_host::set_phase;
    jorvo::modern_input::set_game_services(services);
    // The grapple's surface report and aim go to the glue.
    jorvo::grapple::Services grapple;
    grapple.take_surface_report_request = jorvo_take_surface_report_request;
    grapple.report_aim = jorvo_report_grapple_aim;
    jorvo::grapple::set_services(grapple);
    // The render integration and the gameplay code read a player's camera
    // through the game's aim routine.
    jorvo::render::set_camera_query(jorvo::native::read_camera);
}

} // namespace jorvo
