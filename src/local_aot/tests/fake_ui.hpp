// The UI's prompt without a UI, watched, and a test double of the session's
// stop request: prompt calls are recorded, and the UI thread is played by
// drain().
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <tolvakui/runtime/prompt.hpp>

namespace fake_ui {

struct Prompt {
    std::string kind; // "choice", "info", "notification", "update" or "close"
    std::string header;
    std::string text;
    std::string button;
    tolvakui::ButtonStyle style = tolvakui::ButtonStyle::Primary;
};

// Runs every queued UI action in order; returns how many ran.
int drain();
// Everything the queued actions did to the prompt, in order.
std::vector<Prompt> calls();
// Presses the button of the open info prompt (which closes it first);
// false when none is up.
bool press_button();
void reset();

// The session's stop request that Progress observes (fake_session.cpp; a
// test that links the runtime's own session gets no-op versions).
void request_stop();
void reset_stop();

} // namespace fake_ui
