// The UI engine on SDL: the system interface (the clock from SDL's
// performance counter, the clipboard, the mouse cursors) and the conversion
// of SDL input into the engine's input calls.
#pragma once

#include <SDL.h>

#include <string>

#include "uiengine/context.hpp"
#include "uiengine/input.hpp"
#include "uiengine/system_interface.hpp"

namespace tolvakui {

class SystemInterface_SDL : public uiengine::SystemInterface {
public:
    // Creates the seven system cursors.
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    // The window the cursors belong to (not owned).
    void SetWindow(SDL_Window* new_window) { window = new_window; }

    // Seconds since the first call (of any instance).
    double GetElapsedTime() override;
    // Switches the cursor by name: "" and "arrow", "move", "pointer",
    // "resize", "cross", "text", "unavailable", and any other name that
    // begins with "rmlui-scroll" (the move cursor); other names change
    // nothing.
    void SetMouseCursor(const std::string& cursor_name) override;
    void SetClipboardText(const std::string& text) override;
    void GetClipboardText(std::string& text) override;

private:
    SDL_Window* window = nullptr;
    SDL_Cursor* cursor_default = nullptr;
    SDL_Cursor* cursor_move = nullptr;
    SDL_Cursor* cursor_pointer = nullptr;
    SDL_Cursor* cursor_resize = nullptr;
    SDL_Cursor* cursor_cross = nullptr;
    SDL_Cursor* cursor_text = nullptr;
    SDL_Cursor* cursor_unavailable = nullptr;
};

namespace RmlSDL {

// The engine's key identifier of an SDL keycode; KI_UNKNOWN for the keys
// the table leaves out.
uiengine::Input::KeyIdentifier ConvertKey(int sdl_key);
// SDL's buttons 1 (left), 3 (right) and 2 (middle) give 0, 1 and 2; every
// other button 3.
int ConvertMouseButton(int sdl_button);
// The engine's modifier bits for SDL's modifier state now: control, shift,
// alt, caps lock and num lock.
int GetKeyModifierState();
// Passes one SDL event to the context; true when the engine did not use
// it (and for events it does not take).
bool InputEventHandler(uiengine::Context* context, const SDL_Event& event);

} // namespace RmlSDL

} // namespace tolvakui
