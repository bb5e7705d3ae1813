// The program's single modal prompt: a choice, an info or a notification,
// opened, updated and closed from any thread, answered by the UI's menu
// actions and by the Steam Deck's physical face buttons.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tolvakui/widgets/ui_types.hpp"

namespace tolvakui {

class UiLock;

// Each operation below has a `_locked` form for a caller that holds the UI
// lock (the token is its hold) and has no context open, such as a queued UI
// action; the callbacks it runs (a replaced prompt's cancel, the cancel of
// the prompt it closes) then run under that hold. The prompt's own buttons
// answer under the hold that delivers their click, and the draw hook's keys
// under the frame's: the callback runs under it, with no context open, and
// reaches the UI through the locked forms with `UiLock::held()`.

// Shows a prompt with one button, replacing whatever prompt was open.
// Pressing the button hides the prompt and then runs the action.
void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> button_action, ButtonStyle button_style);
void open_info_prompt_locked(const UiLock& lock, const std::string& header, const std::string& content,
                             const std::string& button_label, std::function<void()> button_action,
                             ButtonStyle button_style);

// Shows the prompt with these texts and no button until it is closed or
// replaced.
void open_notification(const std::string& header, const std::string& content);
void open_notification_locked(const UiLock& lock, const std::string& header, const std::string& content);

// Replaces the body text of a visible prompt; otherwise does nothing.
void update_prompt_text(const std::string& content);
void update_prompt_text_locked(const UiLock& lock, const std::string& content);

// Hides a visible prompt and runs its cancel callback (an info prompt's
// button action); otherwise does nothing.
void close_prompt();
void close_prompt_locked(const UiLock& lock);

bool is_prompt_open();

// The buttons of every prompt that confirms a destructive choice (quitting,
// removing, resetting, overwriting): the choice in the danger colour and
// the way back quiet, as the quit prompt shows them.
inline constexpr ButtonStyle destructive_confirm_style = ButtonStyle::Danger;
inline constexpr ButtonStyle destructive_cancel_style = ButtonStyle::Tertiary;

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_on_cancel);
void open_choice_prompt_locked(const UiLock& lock, const std::string& header, const std::string& content,
                               const std::string& confirm_label, const std::string& cancel_label,
                               std::function<void()> confirm_action, std::function<void()> cancel_action,
                               ButtonStyle confirm_style, ButtonStyle cancel_style, bool focus_on_cancel);
// A prompt callback for an action that needs the UI lock held: it runs the
// action with the hold it runs under when the UI answered (the prompt's
// buttons, the draw hook's keys), else with a hold of its own taken then
// (an answer through a function that takes the lock, such as
// activate_prompt_action from the Steam Deck's face buttons).
std::function<void()> answer_with_hold(std::function<void(const UiLock&)> action);
// Builds the prompt's context once (the UI's init hook); it is not shown.
void init_prompt_context();
// The same, for a caller that holds the UI lock (the token is its hold) and
// has no context open.
void init_prompt_context_locked(const UiLock& lock);
// Answers a visible prompt from a menu action; false when the action does
// not apply to it (the caller passes it on).
bool activate_prompt_action(MenuAction action, bool from_physical_face);
// The same for a caller that holds the UI lock (the token is its hold) and
// has no context open; the answer's callback runs under that hold.
bool activate_prompt_action_locked(const UiLock& lock, MenuAction action, bool from_physical_face);
// The controller whose physical face buttons answer the prompt directly;
// -1 for none.
void set_prompt_physical_face_owner(int instance_id);
// True when the UI must drop this controller button event: the prompt is
// answered through the physical face buttons instead.
bool prompt_physical_face_owns(int instance_id, std::uint8_t button);

namespace detail {
// One call of the prompt's open, update or close operations as its caller
// made it, for tests that watch the prompt without a UI: operation is
// "choice", "info", "notification", "update" or "close"; button and style
// are the confirm (choice) or the only (info) button's, cancel_style the
// choice's cancel button's.
struct PromptCall {
    std::string operation;
    std::string header;
    std::string text;
    std::string button;
    ButtonStyle style = ButtonStyle::Primary;
    ButtonStyle cancel_style = ButtonStyle::Primary;
};
using PromptWatcher = std::function<void(const PromptCall&)>;
// Called on the calling thread before the operation; empty stops watching.
void set_prompt_watcher(PromptWatcher watcher);
} // namespace detail

} // namespace tolvakui
