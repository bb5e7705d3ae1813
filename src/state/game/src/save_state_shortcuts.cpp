#include "jorvo/state/game/save_state_shortcuts.hpp"

#include <cstddef>
#include <utility>

#include "jorvo/gameplay/vision_battery.hpp"
#include "kavrun/events.hpp"
#include "kavrun/session.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/notice.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"

namespace jorvo::state {

namespace {

using tolvakinput::GameInput;
using tolvakinput::InputDevice;
using tolvakinput::InputField;
using tolvakinput::InputKind;

constexpr int player = 0;
// The controller buttons of the lower back grips.
constexpr std::int32_t l5_button = 19;
constexpr std::int32_t r5_button = 18;
constexpr auto notice_time = std::chrono::seconds(4);
// The notice's distance from the window's left edge, and from the bottom
// edge without a window to measure; in dp.
constexpr float notice_margin = 24.0f;
// Between the notice and the night-vision label's box under it, in dp.
constexpr float notice_gap = 12.0f;

struct Sample {
    bool held = false;
    bool edge = false;
};

// The input's state in this pass over both devices of player 0 and both
// binding slots: a grip bound to it is read from the grip reader whenever
// one reports (its press edge catches a press and release between two
// passes), everything else from SDL.
Sample sample(GameInput input, const jorvo::deck_grips::Edges& edges) {
    Sample result;
    for (const InputDevice device : {InputDevice::Controller, InputDevice::Keyboard}) {
        const int profile = tolvakinput::profiles::get_input_profile_for_player(player, device);
        if (profile < 0 || profile >= tolvakinput::profiles::get_input_profile_count()) {
            continue;
        }
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const InputField field = tolvakinput::profiles::get_input_binding(profile, input, slot);
            const bool button = field.input_type == static_cast<std::uint32_t>(InputKind::ControllerButton);
            if (edges.lower_grips_known && button && field.input_id == l5_button) {
                result.edge |= edges.l5_pressed;
                result.held |= edges.l5_held;
            } else if (edges.lower_grips_known && button && field.input_id == r5_button) {
                result.edge |= edges.r5_pressed;
                result.held |= edges.r5_held;
            } else {
                result.held |= tolvakinput::get_input_digital(player, field);
            }
        }
    }
    return result;
}

// A new press: the grip's edge, or held now and not on the previous pass.
// The held state is kept whatever happens next.
bool triggered(const Sample& now, bool& held_before) {
    const bool trigger = now.edge || (now.held && !held_before);
    held_before = now.held;
    return trigger;
}

class ServiceShortcuts final : public detail::ShortcutServices {
public:
    bool save(Slot slot) override { return jorvo::state::save(slot); }
    bool restore(Slot slot) override { return jorvo::state::restore(slot); }
    Action operation_in_flight() override { return jorvo::state::operation_in_flight(); }
    // The save-state service's notification first, then a text another part
    // of the program posted for the notice (a file that was not saved). A
    // text posted at start-up waits for the first picture: shown before it,
    // its four seconds could pass before anything is on the screen.
    bool take_notification(std::string& title, std::string& message) override {
        if (jorvo::state::take_notification(title, message)) {
            return true;
        }
        return kavrun::get_presented_frame_count() > 0 && tolvakui::take_posted_notice(title, message);
    }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

// The notice stands in the lower-left corner above the night-vision label's
// place, so that neither covers the other's text, whether or not the label
// shows.
void place_notice(tolvakui::Element& label) {
    int width = 0;
    int height = 0;
    tolvakui::get_window_size(width, height);
    if (width <= 0 || height <= 0) {
        label.set_bottom(notice_margin, tolvakui::Unit::Dp);
        return;
    }
    const float bottom = jorvo::vision_battery::reach(width, height) + notice_gap * tolvakui::dp_ratio(width, height);
    label.set_bottom(bottom, tolvakui::Unit::Px);
}

} // namespace

void update_shortcuts(const jorvo::deck_grips::Edges& edges) {
    static ServiceShortcuts services;
    static detail::UiNoticeView view;
    static detail::Shortcuts shortcuts(services, view);
    shortcuts.update(edges);
}

namespace detail {

void Shortcuts::update(const jorvo::deck_grips::Edges& edges) {
    const bool save_trigger = triggered(sample(GameInput::SAVE_STATE, edges), save_held_);
    const bool restore_trigger = triggered(sample(GameInput::RESTORE_STATE, edges), restore_held_);
    if (!tolvakinput::game_input_disabled() && kavrun::is_game_started()) {
        // A restore wins over a save.
        if (restore_trigger) {
            if (!services_.restore(Slot::manual)) {
                explain_refusal(Action::restore);
            }
        } else if (save_trigger) {
            if (!services_.save(Slot::manual)) {
                explain_refusal(Action::save);
            }
        }
    }

    std::string title;
    std::string message;
    if (services_.take_notification(title, message)) {
        show_notice(title, message);
    }
    if (notices_.empty()) {
        return;
    }
    const auto now = services_.now();
    const std::size_t before = notices_.size();
    std::erase_if(notices_, [now](const Notice& notice) { return now >= notice.until; });
    if (notices_.size() == before) {
        return;
    }
    if (notices_.empty()) {
        view_.hide();
    } else {
        write_notices();
    }
}

void Shortcuts::explain_refusal(Action asked) {
    const Action running = services_.operation_in_flight();
    if (running == Action::none) {
        return;
    }
    show_notice(asked == Action::restore ? "State not restored" : "State not saved",
                running == Action::restore ? "a restore is in progress" : "a save is in progress");
}

void Shortcuts::show_notice(const std::string& title, const std::string& message) {
    // A line that shows already moves to the end with its time restarted.
    std::string text = title + ": " + message;
    std::erase_if(notices_, [&text](const Notice& notice) { return notice.text == text; });
    notices_.push_back({std::move(text), services_.now() + notice_time});
    write_notices();
}

void Shortcuts::write_notices() {
    std::string text;
    for (const Notice& notice : notices_) {
        text += (text.empty() ? "" : "\n") + notice.text;
    }
    view_.show(text);
}

void UiNoticeView::show(const std::string& text) {
    // The main thread's open context is set aside while the notice's own is
    // open, and reopened afterwards.
    tolvakui::ContextId previous = tolvakui::try_close_current_context();
    if (context_.slot_id == tolvakui::no_slot_id) {
        context_ = tolvakui::create_context();
        context_.set_captures_input(false);
        context_.set_captures_mouse(false);
        context_.set_topmost(true);
        context_.open();
        auto* label =
            tolvakui::make_element<tolvakui::Label>(context_.get_root_element(), "", tolvakui::LabelStyle::Normal);
        label->set_position(tolvakui::Position::Absolute);
        label->set_left(notice_margin, tolvakui::Unit::Dp);
        label->set_max_width(600.0f, tolvakui::Unit::Dp);
        label->set_padding(16.0f, tolvakui::Unit::Dp);
        // Opaque: the notice is drawn over the game's picture and the
        // renderer's windows, whose text must not show through its own.
        label->set_background_color(tolvakui::theme::color::Background1);
        label->set_border_width(tolvakui::theme::border::width, tolvakui::Unit::Dp);
        label->set_border_radius(tolvakui::theme::border::radius_sm, tolvakui::Unit::Dp);
        label->set_border_color(tolvakui::theme::color::WhiteA20);
        label_ = label;
    } else {
        context_.open();
    }
    place_notice(*label_);
    label_->set_text(text);
    context_.close();
    if (previous.slot_id != tolvakui::no_slot_id) {
        previous.open();
    }
    if (!tolvakui::is_context_shown(context_)) {
        tolvakui::show_context(context_, "");
    }
}

void UiNoticeView::hide() {
    if (context_.slot_id != tolvakui::no_slot_id && tolvakui::is_context_shown(context_)) {
        tolvakui::hide_context(context_);
    }
}

} // namespace detail
} // namespace jorvo::state
