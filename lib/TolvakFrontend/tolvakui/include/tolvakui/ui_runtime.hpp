// The UI runtime's and the launcher's services that the input's event
// handling reaches (through the record the program fills at start).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "tolvakui/app_services.hpp"
#include "tolvakui/core/ui_element.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {

// Appends a copy of the event to the UI's event queue (any thread).
void queue_event(const SDL_Event& event);
// A shown context captures input / the mouse; false while there is no UI.
bool is_context_capturing_input();
bool is_context_capturing_mouse();
void open_quit_game_prompt();
// The mouse becomes the UI's active input.
void activate_mouse();
// Files dropped on the window.
void drop_files(const std::vector<std::filesystem::path>& file_paths);
bool get_cursor_visible();
bool is_context_shown(ContextId context);
// Under the UI lock: shows the context above the others, focusing its
// autofocus element when it captures input; hides it again.
void show_context(ContextId context, std::string_view name);
void hide_context(ContextId context);
// The UI's active input is a game controller.
bool get_cont_active();

// The launcher's mod menu learns that the game started (main thread, once).
void process_game_started();

// Copies the event and the callback into the queue of pending mod callbacks,
// from which mod code is called later on the game side.
void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback);

namespace menu_action_mapping {
// The action the key-to-action table gives the key; None without an entry.
MenuAction menu_action_from_rml_key(const uiengine::Input::KeyIdentifier& key);
} // namespace menu_action_mapping

class AssignPlayersModal {
public:
    // Hides the player-assignment modal's context.
    static void close();
};

} // namespace tolvakui
