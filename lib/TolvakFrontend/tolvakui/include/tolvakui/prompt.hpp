// The program's single modal prompt. Every function here runs on the UI
// thread; other threads reach them through queue_ui_action.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tolvakui/core/ui_types.hpp"

namespace tolvakui {

// Shows a prompt with one button, replacing whatever prompt was open.
// Pressing the button hides the prompt and then runs the action.
void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> button_action, ButtonStyle button_style);

// Shows the prompt with these texts and no button until it is closed or
// replaced.
void open_notification(const std::string& header, const std::string& content);

// Replaces the body text of a visible prompt; otherwise does nothing.
void update_prompt_text(const std::string& content);

// Hides a visible prompt and discards its pending actions without running
// them; otherwise does nothing.
void close_prompt();

bool is_prompt_open();

} // namespace tolvakui
