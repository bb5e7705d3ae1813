// The notice that tells the player there is no sound: shown while no audio
// device can be opened, hidden once one plays. The status is looked at on
// the main thread; the notice is built and changed on the UI thread.
#include "jorvo/app/audio_status.hpp"

#include "jorvo/audio/audio_host.hpp"
#include "kavrun/session.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace jorvo::audio_status {

namespace {

using jorvo::audio_host::DeviceStatus;

// Main thread.
DeviceStatus previous_status = DeviceStatus::Inactive;
bool previous_game_active = false;

// UI thread.
tolvakui::ContextId context;

void build_notice(const tolvakui::UiLock& lock) {
    tolvakui::ContextId previous = tolvakui::try_close_current_context();
    context = tolvakui::create_context_locked(lock);
    context.set_captures_input(false);
    context.set_captures_mouse(false);
    context.open();
    tolvakui::Element* root = context.get_root_element();
    root->set_background_color(tolvakui::theme::color::Transparent);
    root->set_pointer_events(tolvakui::PointerEvents::None);
    auto* label = tolvakui::make_element<tolvakui::Label>(
        root, "Audio unavailable. Sound will reconnect when an output device is available.",
        tolvakui::LabelStyle::Normal);
    label->set_position(tolvakui::Position::Absolute);
    label->set_left(24.0f, tolvakui::Unit::Px);
    label->set_top(24.0f, tolvakui::Unit::Px);
    label->set_max_width(600.0f, tolvakui::Unit::Px);
    label->set_padding(12.0f, tolvakui::Unit::Px);
    label->set_background_color(tolvakui::theme::color::BGOverlay);
    context.close();
    if (previous.slot_id != tolvakui::no_slot_id) {
        previous.open();
    }
}

// Under the draw hook's hold of the UI lock.
void show(const tolvakui::UiLock& lock, DeviceStatus status) {
    if (status == DeviceStatus::Unavailable) {
        if (context.slot_id == tolvakui::no_slot_id) {
            build_notice(lock);
        }
        if (!tolvakui::is_context_shown_locked(lock, context)) {
            tolvakui::show_context_locked(lock, context);
        }
    } else if (context.slot_id != tolvakui::no_slot_id && tolvakui::is_context_shown_locked(lock, context)) {
        tolvakui::hide_context_locked(lock, context);
    }
}

} // namespace

void update(bool check) {
    const DeviceStatus status = jorvo::audio_host::service_device_changes(check);
    const bool active = kavrun::is_game_active();
    if (status == previous_status && active == previous_game_active) {
        return;
    }
    previous_status = status;
    previous_game_active = active;
    tolvakui::queue_ui_action([status](const tolvakui::UiLock& lock) { show(lock, status); });
}

} // namespace jorvo::audio_status
