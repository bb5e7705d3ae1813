// Texts for the program's notice, the line in the lower-left corner of the
// window that tells the results of the save-state hotkeys, handed over from
// any thread: the main loop's pass shows the text posted last with the same
// notice (jorvo/state/game/save_state_shortcuts.hpp).
#pragma once

#include <string>

namespace tolvakui {

// Posts a notice, "<title>: <message>"; a text not taken yet is replaced.
void post_notice(std::string title, std::string message);

// Takes the text posted last, once the UI is built (until then a text
// waits); false when there is none.
bool take_posted_notice(std::string& title, std::string& message);

// Posts the notice of a file that could not be saved, with its path (within
// the application folder, from there) and the system's reason: the host's
// way of telling the player what kavrun::error_handling::report_not_saved
// reports.
void post_not_saved_notice(const char* path, const char* reason);

} // namespace tolvakui
