/*
 * Connects SDL to the UI engine in both directions. SystemInterface_SDL serves the engine's
 * requests for time, mouse cursor and clipboard, while InputEventHandler takes SDL events,
 * translates their keys, buttons and modifiers through the converters, and hands them to a
 * context, whose result it returns. The cursors are created once and held until destruction, so
 * the interface object has to live between the start of SDL's video subsystem and its shutdown.
 * The converters keep no state of their own.
 */
#include <cstring>

#include "tolvakui/widgets/RmlUi_Platform_SDL.hpp"

namespace tolvakui {

using namespace uiengine::Input;

// SDL returns null for a cursor it cannot create. The null is kept, and both the destructor and
// SetMouseCursor test for it.
SystemInterface_SDL::SystemInterface_SDL() {
    cursor_default = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursor_move = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
    cursor_pointer = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursor_resize = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
    cursor_cross = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    cursor_text = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    cursor_unavailable = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* cursor :
         {cursor_default, cursor_move, cursor_pointer, cursor_resize, cursor_cross, cursor_text, cursor_unavailable}) {
        if (cursor) {
            SDL_FreeCursor(cursor);
        }
    }
}

double SystemInterface_SDL::GetElapsedTime() {
    // Both statics are set by the first call and shared by all instances, so time counts from that
    // call, not from the program's start. Subtracting the integer counters before converting keeps
    // the precision: 25,000,000 ticks at 10,000,000 per second give 2.5.
    static const Uint64 start = SDL_GetPerformanceCounter();
    static const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    return static_cast<double>(SDL_GetPerformanceCounter() - start) / frequency;
}

void SystemInterface_SDL::SetMouseCursor(const std::string& cursor_name) {
    SDL_Cursor* cursor = nullptr;
    if (cursor_name.empty() || cursor_name == "arrow") {
        cursor = cursor_default;
    } else if (cursor_name == "move") {
        cursor = cursor_move;
    } else if (cursor_name == "pointer") {
        cursor = cursor_pointer;
    } else if (cursor_name == "resize") {
        cursor = cursor_resize;
    } else if (cursor_name == "cross") {
        cursor = cursor_cross;
    } else if (cursor_name == "text") {
        cursor = cursor_text;
    } else if (cursor_name == "unavailable") {
        cursor = cursor_unavailable;
    } else if (cursor_name.starts_with("rmlui-scroll")) {
        cursor = cursor_move;
    }
    // An unknown name, or a cursor that could not be created, leaves the current cursor in place.
    if (cursor) {
        SDL_SetCursor(cursor);
    }
}

void SystemInterface_SDL::SetClipboardText(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

void SystemInterface_SDL::GetClipboardText(std::string& text) {
    char* raw = SDL_GetClipboardText();
    text = raw ? raw : "";
    // SDL allocated this string, so SDL_free has to release it, after the copy is made. It accepts
    // null.
    SDL_free(raw);
}

namespace RmlSDL {

// Each range test relies on both enums numbering that run without gaps: SDLK_c is 2 past SDLK_a
// and becomes KI_A + 2. Keys outside the runs go through the switch.
KeyIdentifier ConvertKey(int sdl_key) {
    if (sdl_key >= SDLK_a && sdl_key <= SDLK_z) {
        return static_cast<KeyIdentifier>(KI_A + (sdl_key - SDLK_a));
    }
    if (sdl_key >= SDLK_0 && sdl_key <= SDLK_9) {
        return static_cast<KeyIdentifier>(KI_0 + (sdl_key - SDLK_0));
    }
    // SDL numbers the keypad 1 to 9 and then 0, so the keypad's 0 is not part of this run and has
    // its own case below.
    if (sdl_key >= SDLK_KP_1 && sdl_key <= SDLK_KP_9) {
        return static_cast<KeyIdentifier>(KI_NUMPAD1 + (sdl_key - SDLK_KP_1));
    }
    if (sdl_key >= SDLK_F1 && sdl_key <= SDLK_F12) {
        return static_cast<KeyIdentifier>(KI_F1 + (sdl_key - SDLK_F1));
    }
    // A run of its own because SDL's codes for F13 onwards do not follow directly on F12.
    if (sdl_key >= SDLK_F13 && sdl_key <= SDLK_F15) {
        return static_cast<KeyIdentifier>(KI_F13 + (sdl_key - SDLK_F13));
    }
    switch (sdl_key) {
    case SDLK_SPACE: return KI_SPACE;
    case SDLK_SEMICOLON: return KI_OEM_1;
    case SDLK_PLUS: return KI_OEM_PLUS;
    case SDLK_COMMA: return KI_OEM_COMMA;
    case SDLK_MINUS: return KI_OEM_MINUS;
    case SDLK_PERIOD: return KI_OEM_PERIOD;
    case SDLK_SLASH: return KI_OEM_2;
    case SDLK_BACKQUOTE: return KI_OEM_3;
    case SDLK_LEFTBRACKET: return KI_OEM_4;
    case SDLK_BACKSLASH: return KI_OEM_5;
    case SDLK_RIGHTBRACKET: return KI_OEM_6;
    case SDLK_QUOTEDBL: return KI_OEM_7;
    case SDLK_KP_0: return KI_NUMPAD0;
    case SDLK_KP_ENTER: return KI_NUMPADENTER;
    case SDLK_KP_MULTIPLY: return KI_MULTIPLY;
    case SDLK_KP_PLUS: return KI_ADD;
    case SDLK_KP_MINUS: return KI_SUBTRACT;
    case SDLK_KP_PERIOD: return KI_DECIMAL;
    case SDLK_KP_DIVIDE: return KI_DIVIDE;
    case SDLK_KP_EQUALS: return KI_OEM_NEC_EQUAL;
    case SDLK_BACKSPACE: return KI_BACK;
    case SDLK_TAB: return KI_TAB;
    case SDLK_CLEAR: return KI_CLEAR;
    case SDLK_RETURN: return KI_RETURN;
    case SDLK_PAUSE: return KI_PAUSE;
    case SDLK_CAPSLOCK: return KI_CAPITAL;
    case SDLK_ESCAPE: return KI_ESCAPE;
    case SDLK_PAGEUP: return KI_PRIOR;
    case SDLK_PAGEDOWN: return KI_NEXT;
    case SDLK_END: return KI_END;
    case SDLK_HOME: return KI_HOME;
    case SDLK_LEFT: return KI_LEFT;
    case SDLK_UP: return KI_UP;
    case SDLK_RIGHT: return KI_RIGHT;
    case SDLK_DOWN: return KI_DOWN;
    case SDLK_INSERT: return KI_INSERT;
    case SDLK_DELETE: return KI_DELETE;
    case SDLK_HELP: return KI_HELP;
    case SDLK_NUMLOCKCLEAR: return KI_NUMLOCK;
    case SDLK_SCROLLLOCK: return KI_SCROLL;
    case SDLK_LSHIFT: return KI_LSHIFT;
    case SDLK_RSHIFT: return KI_RSHIFT;
    case SDLK_LCTRL: return KI_LCONTROL;
    case SDLK_RCTRL: return KI_RCONTROL;
    case SDLK_LALT: return KI_LMENU;
    case SDLK_RALT: return KI_RMENU;
    case SDLK_LGUI: return KI_LMETA;
    case SDLK_RGUI: return KI_RMETA;
    // The handler still passes an unmapped key on to the context, as KI_UNKNOWN.
    default: return KI_UNKNOWN;
    }
}

int ConvertMouseButton(int sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return MB_LEFT;
    case SDL_BUTTON_RIGHT: return MB_RIGHT;
    case SDL_BUTTON_MIDDLE: return MB_MIDDLE;
    default: return MB_OTHER;
    }
}

namespace {

// The SDL masks for Ctrl, Shift and Alt cover the left and the right key, so either one sets the
// flag. Left Ctrl with Num Lock on gives KM_CTRL | KM_NUMLOCK.
int ConvertModifiers(unsigned state) {
    int modifiers = 0;
    if (state & KMOD_CTRL) {
        modifiers |= KM_CTRL;
    }
    if (state & KMOD_SHIFT) {
        modifiers |= KM_SHIFT;
    }
    if (state & KMOD_ALT) {
        modifiers |= KM_ALT;
    }
    if (state & KMOD_CAPS) {
        modifiers |= KM_CAPSLOCK;
    }
    if (state & KMOD_NUM) {
        modifiers |= KM_NUMLOCK;
    }
    return modifiers;
}

} // namespace

// Reads the state at the time of the call. SDL's mouse events carry no modifiers, so the mouse
// cases below use this; key events bring their own.
int GetKeyModifierState() { return ConvertModifiers(SDL_GetModState()); }

bool InputEventHandler(uiengine::Context* context, const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
        // SDL sends this for every size change, including those made by the program itself; data1
        // is the width and data2 the height.
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            context->SetDimensions({event.window.data1, event.window.data2});
        } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            context->ProcessMouseLeave();
        }
        return true;
    case SDL_KEYDOWN: {
        // The modifiers held when the key went down: the UI handles its
        // queued events once a frame, when they may have been released.
        const int modifiers = ConvertModifiers(event.key.keysym.mod);
        bool result = context->ProcessKeyDown(ConvertKey(event.key.keysym.sym), modifiers);
        // SDL sends no text event for Enter, so the newline is supplied here. The text call runs
        // whatever the key call returned, and the result is true only if both were.
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) {
            result &= context->ProcessTextInput("\n");
        }
        return result;
    }
    case SDL_KEYUP:
        return context->ProcessKeyUp(ConvertKey(event.key.keysym.sym), ConvertModifiers(event.key.keysym.mod));
    case SDL_TEXTINPUT:
        // The length is bounded by the array, so the read stops at its end even without a
        // terminator.
        return context->ProcessTextInput(
            std::string(event.text.text, strnlen(event.text.text, sizeof(event.text.text))));
    case SDL_MOUSEMOTION: return context->ProcessMouseMove(event.motion.x, event.motion.y, GetKeyModifierState());
    case SDL_MOUSEBUTTONDOWN: {
        const bool result =
            context->ProcessMouseButtonDown(ConvertMouseButton(event.button.button), GetKeyModifierState());
        // While captured, the mouse keeps reporting to this window outside its edges, so a drag
        // that leaves the window still gets its motion and its release.
        SDL_CaptureMouse(SDL_TRUE);
        return result;
    }
    case SDL_MOUSEBUTTONUP:
        SDL_CaptureMouse(SDL_FALSE);
        return context->ProcessMouseButtonUp(ConvertMouseButton(event.button.button), GetKeyModifierState());
    // SDL counts scrolling away from the user as positive, the engine scrolling down, hence the
    // sign: a wheel y of 1 is passed as -1.
    case SDL_MOUSEWHEEL: return context->ProcessMouseWheel(-static_cast<float>(event.wheel.y), GetKeyModifierState());
    default: return true;
    }
}

} // namespace RmlSDL

} // namespace tolvakui
