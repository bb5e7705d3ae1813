// The program's one modal prompt. Its context is built once and reused; the
// record below says which kind is up and holds the two callbacks until one
// of them is taken out to run.
//
// Lock order: the UI lock, then the prompt mutex, on every path. Opening,
// updating and answering take the UI lock first and hold it while the
// visibility flips and the context is shown or hidden, so a worker opening
// a prompt and the UI answering one never wait on each other, and the
// shown context always matches the flag. Callbacks run after the prompt
// mutex is released: an answer given under the UI lock (the draw hook's
// keys, the prompt's buttons, the locked forms) runs its callback under that
// hold with no context open; a function that takes the lock itself runs the
// callback after releasing it.
#include "tolvakui/runtime/prompt.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/runtime/binding_label.hpp"
#include "tolvakui/runtime/menu_action_mapping.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

namespace {

enum class PromptKind : std::uint8_t {
    None = 0,
    Choice = 1,
    Info = 2,
    Notification = 3
};

// The element references point into the prompt context, which owns them
// for the life of the program.
struct PromptState {
    ContextId context;
    Label* header_label = nullptr;
    Label* text_label = nullptr;
    // Each button has its binding's hint under it.
    Label* confirm_hint_label = nullptr;
    Label* cancel_hint_label = nullptr;
    Element* button_row = nullptr;
    Button* confirm_button = nullptr;
    Button* cancel_button = nullptr;
    // Each button with its hint under it; shown and hidden with the button.
    Element* confirm_slot = nullptr;
    Element* cancel_slot = nullptr;
    std::function<void()> confirm_callback;
    // Also an info prompt's button action.
    std::function<void()> cancel_callback;
    PromptKind kind = PromptKind::None;
    std::mutex mutex;
};
PromptState prompt_state;

// The authority on whether a prompt is up; changed only by exchange, so of
// two racing answers exactly one runs a callback.
std::atomic<bool> prompt_visibility{false};
// The steam deck's physical face buttons and the SDL events that mirror
// them: a physical press that answered the prompt expects its mirror event
// until the deadline (0: none expected).
std::atomic<bool> prompt_mirrored_face_seen{false};
std::atomic<std::int64_t> prompt_mirror_deadline_ns{0};
std::atomic<int> prompt_physical_face_owner{-1};
constexpr std::int64_t mirror_window_ns = 250'000'000;

std::mutex watcher_mutex;
detail::PromptWatcher& prompt_watcher() {
    static detail::PromptWatcher watcher;
    return watcher;
}

void watch(const char* operation, const std::string& header, const std::string& text, const std::string& button,
           ButtonStyle style, ButtonStyle cancel_style = ButtonStyle::Primary) {
    detail::PromptWatcher watcher;
    {
        std::lock_guard lock{watcher_mutex};
        watcher = prompt_watcher();
    }
    if (watcher) {
        watcher(detail::PromptCall{operation, header, text, button, style, cancel_style});
    }
}

bool context_built() { return prompt_state.context.slot_id != no_slot_id; }

// The binding player 1 would press for a menu input; empty when player 1
// has no device, no profile or no binding.
tolvakinput::InputField prompt_binding(tolvakinput::GameInput input) {
    namespace profiles = tolvakinput::profiles;
    namespace players = tolvakinput::players;
    int profile = -1;
    if (players::is_single_player_mode()) {
        profile =
            get_cont_active() ? profiles::get_sp_controller_profile_index() : profiles::get_sp_keyboard_profile_index();
    } else {
        const tolvakinput::InputDevice device = players::get_player_input_device(0, false);
        if (device != tolvakinput::InputDevice::Controller && device != tolvakinput::InputDevice::Keyboard) {
            return {};
        }
        profile = profiles::get_input_profile_for_player(0, device);
    }
    if (profile < 0) {
        return {};
    }
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const tolvakinput::InputField field = profiles::get_input_binding(profile, input, slot);
        if (field.input_type != 0) {
            return field;
        }
    }
    return {};
}

// Under the UI lock: whether the engine's focus is on the cancel button.
bool focused_button_is_cancel() {
    const UIState* state = ui_runtime().ui_state.get();
    if (!context_built() || state == nullptr || state->context == nullptr) {
        return false;
    }
    const uiengine::Element* focused = state->context->GetFocusElement();
    return focused != nullptr && focused == prompt_state.cancel_button->get_base();
}

// Takes the confirm or the cancel callback of a visible prompt once and
// hides the prompt, under the caller's hold of the UI lock; empty when no
// prompt is visible.
std::function<void()> take_answer_locked(const UiLock& ui_lock, std::function<void()> PromptState::*slot) {
    if (!prompt_visibility.exchange(false)) {
        return {};
    }
    std::function<void()> callback;
    {
        std::lock_guard lock{prompt_state.mutex};
        callback = std::move(prompt_state.*slot);
        prompt_state.*slot = nullptr;
    }
    if (context_built()) {
        hide_context_locked(ui_lock, prompt_state.context);
    }
    return callback;
}

// Answers with the callback taken under the UI lock (the caller's scope,
// begun after it closed its own context), then ends that scope, opens the
// caller's context again and runs the callback.
void run_answer(std::function<void()> PromptState::*slot, UiLock& ui_lock, CallerContextClosed& caller) {
    std::function<void()> callback = take_answer_locked(ui_lock, slot);
    ui_lock.unlock();
    caller.reopen();
    if (callback) {
        callback();
    }
}

void run_callback(std::function<void()> PromptState::*slot) {
    CallerContextClosed caller;
    UiLock ui_lock;
    run_answer(slot, ui_lock, caller);
}

void run_cancel_callback() { run_callback(&PromptState::cancel_callback); }

// A prompt button's answer, with the hold of the UI lock that the click came
// with: the callback runs under that hold with no context open, as an answer
// from the draw hook's keys does.
void answer_with_button(const UiLock& lock, std::function<void()> PromptState::*slot) {
    const HeldContextSwap button_context_closed{lock};
    if (std::function<void()> callback = take_answer_locked(lock, slot)) {
        callback();
    }
}

// Under the UI lock, with no context open; true when a prompt was up and has
// just been replaced.
bool show_prompt(const UiLock& lock, bool focus_on_cancel) {
    prompt_mirrored_face_seen.store(false);
    prompt_mirror_deadline_ns.store(0);
    if (context_built()) {
        prompt_state.context.set_autofocus_element(focus_on_cancel ? prompt_state.cancel_button
                                                                   : prompt_state.confirm_button);
    }
    if (prompt_visibility.exchange(true)) {
        // The prompt was up, but hiding every context (a file drop does so
        // before its notification) takes it off the screen: shown again, so
        // that the new prompt is seen and closing it finds it shown.
        if (context_built() && !is_context_shown_locked(lock, prompt_state.context)) {
            show_context_locked(lock, prompt_state.context);
        }
        return true;
    }
    if (context_built()) {
        show_context_locked(lock, prompt_state.context);
    }
    return false;
}

// The layout, texts and callbacks of one kind; under the prompt mutex with
// the prompt context open.
using ApplyKind = std::function<void(PromptState&)>;

// Fills the record and the prompt context for a new prompt, then shows it,
// under the caller's hold of the UI lock with no context open. The record's
// cancel goes to replaced_cancel; true when a prompt was up and has just
// been replaced: its cancel runs once, while a prompt that was not up drops
// it unrun.
bool fill_and_show_locked(const UiLock& ui_lock, const std::string& header, const std::string& content, PromptKind kind,
                          bool focus_on_cancel, const ApplyKind& apply_kind, std::function<void()>& replaced_cancel) {
    // A context's lock comes before the prompt record's, as on the prompt's
    // own buttons, whose handlers run with its context open.
    const bool built = context_built();
    if (built) {
        prompt_state.context.open();
    }
    {
        std::lock_guard lock{prompt_state.mutex};
        replaced_cancel = std::move(prompt_state.cancel_callback);
        prompt_state.cancel_callback = nullptr;
        if (built) {
            prompt_state.header_label->set_text(header);
            prompt_state.text_label->set_text(content);
        }
        apply_kind(prompt_state);
        prompt_state.kind = kind;
    }
    if (built) {
        prompt_state.context.close();
    }
    return show_prompt(ui_lock, focus_on_cancel);
}

// The same with the lock taken, the context open on the calling thread
// closed meanwhile and open again afterwards; the replaced prompt's cancel
// runs after that.
void open_prompt(const std::string& header, const std::string& content, PromptKind kind, bool focus_on_cancel,
                 const ApplyKind& apply_kind) {
    std::function<void()> replaced_cancel;
    bool replaced = false;
    {
        CallerContextClosed caller;
        UiLock ui_lock;
        replaced = fill_and_show_locked(ui_lock, header, content, kind, focus_on_cancel, apply_kind, replaced_cancel);
    }
    if (replaced && replaced_cancel) {
        replaced_cancel();
    }
}

// The same under the caller's hold; the replaced prompt's cancel runs under
// it.
void open_prompt_locked(const UiLock& ui_lock, const std::string& header, const std::string& content, PromptKind kind,
                        bool focus_on_cancel, const ApplyKind& apply_kind) {
    std::function<void()> replaced_cancel;
    if (fill_and_show_locked(ui_lock, header, content, kind, focus_on_cancel, apply_kind, replaced_cancel) &&
        replaced_cancel) {
        replaced_cancel();
    }
}

// A button's hint: its binding as the UI writes bindings; none without one.
void show_hint(Label& hint, const tolvakinput::InputField& binding) {
    hint.set_display(binding.input_type == 0 ? Display::None : Display::Block);
    show_binding(hint, binding);
}

// Shows or hides a button together with its hint's slot.
void show_button(Element& slot, Button& button, bool shown) {
    slot.set_display(shown ? Display::Flex : Display::None);
    button.set_display(shown ? Display::Flex : Display::None);
}

void set_rows_display(PromptState& state, Display display) {
    if (state.button_row != nullptr) {
        state.button_row->set_display(display);
    }
}

} // namespace

// --- Building the context ----------------------------------------------------

void init_prompt_context() {
    const UiLock lock;
    init_prompt_context_locked(lock);
}

void init_prompt_context_locked(const UiLock& ui_lock) {
    ContextId context = create_context_locked(ui_lock);
    context.open();
    std::lock_guard lock{prompt_state.mutex};
    prompt_state.context = context;
    const Unit dp = Unit::Dp;
    using theme::color;

    Element* frame = make_element<Element>(context.get_root_element(), 0, "div", false);
    frame->set_display(Display::Flex);
    frame->set_flex_direction(FlexDirection::Column);
    frame->set_background_color(color::Transparent);

    Element* backdrop = make_element<Element>(frame, 0, "div", false);
    backdrop->set_background_color(color::BGOverlay);
    backdrop->set_position(Position::Absolute);
    backdrop->set_inset(0, dp);

    Element* centring = make_element<Element>(frame, 0, "div", false);
    centring->set_display(Display::Flex);
    centring->set_position(Position::Absolute);
    centring->set_inset(0, dp);
    centring->set_align_items(AlignItems::Center);
    centring->set_justify_content(JustifyContent::Center);

    Element* dialog = make_element<Element>(centring, 0, "div", false);
    dialog->set_display(Display::Flex);
    dialog->set_position(Position::Relative);
    dialog->set_flex(1, 1, 100, Unit::Percent);
    dialog->set_flex_direction(FlexDirection::Column);
    dialog->set_width(100, Unit::Percent);
    dialog->set_max_width(700, dp);
    dialog->set_height_auto();
    dialog->set_margin_auto();
    dialog->set_border_width(theme::border::width, dp);
    dialog->set_border_radius(theme::border::radius_lg, dp);
    dialog->set_border_color(color::WhiteA20);
    // Opaque: what lies under the prompt (the launcher's options, the game's
    // text) must not show through its own text.
    dialog->set_background_color(color::Background1);

    prompt_state.header_label = make_element<Label>(dialog, "", LabelStyle::Header);
    prompt_state.header_label->set_margin(24, dp);

    prompt_state.text_label = make_element<Label>(dialog, "", LabelStyle::Normal);
    prompt_state.text_label->set_margin(24, dp);
    prompt_state.text_label->set_margin_top(0, dp);
    prompt_state.text_label->set_word_break(uiengine::Style::WordBreak::BreakWord);

    Element* button_row = make_element<Element>(dialog, 0, "div", false);
    button_row->set_display(Display::Flex);
    button_row->set_flex_direction(FlexDirection::Row);
    button_row->set_as_navigation_container(NavigationType::Horizontal);
    button_row->set_justify_content(JustifyContent::SpaceBetween);
    button_row->set_align_items(AlignItems::Center);
    button_row->set_padding(24, dp);
    button_row->set_border_top_width(theme::border::width, dp);
    button_row->set_border_top_color(color::BorderSoft);
    prompt_state.button_row = button_row;

    // A button over its hint, centred on each other.
    const auto button_slot = [&] {
        Element* slot = make_element<Element>(button_row, 0, "div", false);
        slot->set_display(Display::Flex);
        slot->set_flex_direction(FlexDirection::Column);
        slot->set_align_items(AlignItems::Center);
        slot->set_gap(8, dp);
        return slot;
    };
    Element* confirm_slot = button_slot();
    prompt_state.confirm_slot = confirm_slot;
    prompt_state.confirm_button = make_element<Button>(confirm_slot, "", ButtonStyle::Success, ButtonSize::Large);
    prompt_state.confirm_button->set_min_width(185, dp);
    prompt_state.confirm_button->add_pressed_callback_locked(
        [](const UiLock& lock) { answer_with_button(lock, &PromptState::confirm_callback); });
    prompt_state.confirm_hint_label = make_element<Label>(confirm_slot, "", LabelStyle::Normal);
    Element* cancel_slot = button_slot();
    prompt_state.cancel_slot = cancel_slot;
    prompt_state.cancel_button = make_element<Button>(cancel_slot, "", ButtonStyle::Danger, ButtonSize::Large);
    prompt_state.cancel_button->set_min_width(185, dp);
    prompt_state.cancel_button->add_pressed_callback_locked(
        [](const UiLock& lock) { answer_with_button(lock, &PromptState::cancel_callback); });
    prompt_state.cancel_hint_label = make_element<Label>(cancel_slot, "", LabelStyle::Normal);

    context.close();
}

// --- Opening -------------------------------------------------------------------

namespace {

// The layouts of the three kinds.
ApplyKind choice_layout(const std::string& confirm_label, const std::string& cancel_label,
                        std::function<void()> confirm_action, std::function<void()> cancel_action,
                        ButtonStyle confirm_style, ButtonStyle cancel_style) {
    return [&confirm_label, &cancel_label, confirm_action = std::move(confirm_action),
            cancel_action = std::move(cancel_action), confirm_style, cancel_style](PromptState& state) {
        state.confirm_callback = confirm_action;
        state.cancel_callback = cancel_action;
        if (state.button_row == nullptr) {
            return;
        }
        set_rows_display(state, Display::Flex);
        show_button(*state.confirm_slot, *state.confirm_button, true);
        show_button(*state.cancel_slot, *state.cancel_button, true);
        state.confirm_button->set_text(confirm_label);
        state.cancel_button->set_text(cancel_label);
        show_hint(*state.confirm_hint_label, prompt_binding(tolvakinput::GameInput::ACCEPT_MENU));
        show_hint(*state.cancel_hint_label, prompt_binding(tolvakinput::GameInput::BACK_MENU));
        state.confirm_button->apply_button_style(confirm_style);
        state.cancel_button->apply_button_style(cancel_style);
    };
}

ApplyKind info_layout(const std::string& button_label, std::function<void()> button_action, ButtonStyle button_style) {
    return [&button_label, button_action = std::move(button_action), button_style](PromptState& state) {
        state.confirm_callback = nullptr;
        state.cancel_callback = button_action;
        if (state.button_row == nullptr) {
            return;
        }
        set_rows_display(state, Display::Flex);
        show_button(*state.confirm_slot, *state.confirm_button, false);
        show_button(*state.cancel_slot, *state.cancel_button, true);
        state.cancel_button->set_text(button_label);
        show_hint(*state.confirm_hint_label, tolvakinput::InputField{});
        show_hint(*state.cancel_hint_label, prompt_binding(tolvakinput::GameInput::ACCEPT_MENU));
        state.cancel_button->apply_button_style(button_style);
    };
}

ApplyKind notification_layout() {
    return [](PromptState& state) {
        state.confirm_callback = nullptr;
        state.cancel_callback = nullptr;
        if (state.button_row == nullptr) {
            return;
        }
        set_rows_display(state, Display::None);
        show_button(*state.confirm_slot, *state.confirm_button, false);
        show_button(*state.cancel_slot, *state.cancel_button, false);
    };
}

} // namespace

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_on_cancel) {
    watch("choice", header, content, confirm_label, confirm_style, cancel_style);
    open_prompt(header, content, PromptKind::Choice, focus_on_cancel,
                choice_layout(confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                              confirm_style, cancel_style));
}

void open_choice_prompt_locked(const UiLock& lock, const std::string& header, const std::string& content,
                               const std::string& confirm_label, const std::string& cancel_label,
                               std::function<void()> confirm_action, std::function<void()> cancel_action,
                               ButtonStyle confirm_style, ButtonStyle cancel_style, bool focus_on_cancel) {
    watch("choice", header, content, confirm_label, confirm_style, cancel_style);
    open_prompt_locked(lock, header, content, PromptKind::Choice, focus_on_cancel,
                       choice_layout(confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                                     confirm_style, cancel_style));
}

void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> button_action, ButtonStyle button_style) {
    watch("info", header, content, button_label, button_style);
    open_prompt(header, content, PromptKind::Info, true,
                info_layout(button_label, std::move(button_action), button_style));
}

void open_info_prompt_locked(const UiLock& lock, const std::string& header, const std::string& content,
                             const std::string& button_label, std::function<void()> button_action,
                             ButtonStyle button_style) {
    watch("info", header, content, button_label, button_style);
    open_prompt_locked(lock, header, content, PromptKind::Info, true,
                       info_layout(button_label, std::move(button_action), button_style));
}

void open_notification(const std::string& header, const std::string& content) {
    watch("notification", header, content, "", ButtonStyle::Primary);
    open_prompt(header, content, PromptKind::Notification, false, notification_layout());
}

void open_notification_locked(const UiLock& lock, const std::string& header, const std::string& content) {
    watch("notification", header, content, "", ButtonStyle::Primary);
    open_prompt_locked(lock, header, content, PromptKind::Notification, false, notification_layout());
}

// --- Updating and answering ------------------------------------------------------

namespace {

// Under the caller's hold of the UI lock, with no context open.
void set_prompt_text_locked(const UiLock&, const std::string& content) {
    if (!prompt_visibility.load() || !context_built()) {
        return;
    }
    prompt_state.context.open();
    {
        std::lock_guard lock{prompt_state.mutex};
        prompt_state.text_label->set_text(content);
    }
    prompt_state.context.close();
}

} // namespace

void update_prompt_text(const std::string& content) {
    watch("update", "", content, "", ButtonStyle::Primary);
    CallerContextClosed caller;
    UiLock ui_lock;
    set_prompt_text_locked(ui_lock, content);
}

void update_prompt_text_locked(const UiLock& lock, const std::string& content) {
    watch("update", "", content, "", ButtonStyle::Primary);
    set_prompt_text_locked(lock, content);
}

void close_prompt() {
    watch("close", "", "", "", ButtonStyle::Primary);
    run_cancel_callback();
}

void close_prompt_locked(const UiLock& lock) {
    watch("close", "", "", "", ButtonStyle::Primary);
    if (std::function<void()> callback = take_answer_locked(lock, &PromptState::cancel_callback)) {
        callback();
    }
}

bool is_prompt_open() { return prompt_visibility.load(); }

std::function<void()> answer_with_hold(std::function<void(const UiLock&)> action) {
    return [action = std::move(action)] {
        if (UiLock::held_by_this_thread()) {
            action(UiLock::held());
            return;
        }
        const UiLock lock;
        action(lock);
    };
}

namespace {

// The answer that the action gives the visible prompt, under the caller's
// hold of the UI lock; null when the action does not apply to it.
std::function<void()> PromptState::*answer_slot_locked(const UiLock&, MenuAction action, bool from_physical_face) {
    PromptKind kind = PromptKind::None;
    {
        std::lock_guard lock{prompt_state.mutex};
        if (!prompt_visibility.load()) {
            return nullptr;
        }
        kind = prompt_state.kind;
    }
    const MenuAction accept = menu_action_mapping::accept.menu_action;
    const MenuAction back = menu_action_mapping::back.menu_action;
    std::function<void()> PromptState::*slot = nullptr;
    if (kind == PromptKind::Choice && action == accept) {
        // Accept presses the button the player sees focused: with the focus
        // on cancel (the safe default of most prompts) it cancels. With no
        // button focused (the mouse took the focus away) it confirms.
        slot = focused_button_is_cancel() ? &PromptState::cancel_callback : &PromptState::confirm_callback;
    } else if (kind == PromptKind::Choice && action == back) {
        slot = &PromptState::cancel_callback;
    } else if (kind == PromptKind::Info && action == accept) {
        slot = &PromptState::cancel_callback;
    } else {
        return nullptr;
    }
    if (from_physical_face) {
        if (prompt_mirrored_face_seen.exchange(false)) {
            prompt_mirror_deadline_ns.store(0);
        } else {
            prompt_mirror_deadline_ns.store(detail::steady_now_ns() + mirror_window_ns);
        }
    }
    return slot;
}

} // namespace

bool activate_prompt_action(MenuAction action, bool from_physical_face) {
    // The kind read and the answer belong to the same prompt.
    CallerContextClosed caller;
    UiLock ui_lock;
    std::function<void()> PromptState::*slot = answer_slot_locked(ui_lock, action, from_physical_face);
    if (slot == nullptr) {
        return false;
    }
    // Still held, so no other thread answers or replaces this prompt first.
    run_answer(slot, ui_lock, caller);
    return true;
}

bool activate_prompt_action_locked(const UiLock& lock, MenuAction action, bool from_physical_face) {
    std::function<void()> PromptState::*slot = answer_slot_locked(lock, action, from_physical_face);
    if (slot == nullptr) {
        return false;
    }
    if (std::function<void()> callback = take_answer_locked(lock, slot)) {
        callback();
    }
    return true;
}

// --- Physical face buttons ----------------------------------------------------------

void set_prompt_physical_face_owner(int instance_id) {
    prompt_physical_face_owner.store(instance_id, std::memory_order_relaxed);
}

bool prompt_physical_face_owns(int instance_id, std::uint8_t button) {
    if ((button != SDL_CONTROLLER_BUTTON_A && button != SDL_CONTROLLER_BUTTON_B) ||
        instance_id != prompt_physical_face_owner.load(std::memory_order_relaxed)) {
        return false;
    }
    std::int64_t deadline = prompt_mirror_deadline_ns.load();
    while (deadline != 0) {
        if (deadline < detail::steady_now_ns()) {
            prompt_mirror_deadline_ns.compare_exchange_strong(deadline, 0);
            break;
        }
        if (prompt_mirror_deadline_ns.compare_exchange_weak(deadline, 0)) {
            // The mirror of a physical press that already answered.
            return true;
        }
    }
    if (!prompt_visibility.load()) {
        return false;
    }
    prompt_mirrored_face_seen.store(true);
    return true;
}

namespace detail {
void set_prompt_watcher(PromptWatcher watcher) {
    std::lock_guard lock{watcher_mutex};
    prompt_watcher() = std::move(watcher);
}
} // namespace detail

} // namespace tolvakui
