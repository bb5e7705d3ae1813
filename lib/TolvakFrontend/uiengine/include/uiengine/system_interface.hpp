// What the engine asks of the program it runs in: the time, the mouse
// cursor and the clipboard. The program installs one interface for the
// whole engine; without one the engine uses the steady clock, changes no
// cursor and keeps its own clipboard text.
#pragma once

#include <string>

namespace uiengine {

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    // Seconds since some fixed moment; never decreasing.
    virtual double GetElapsedTime();
    // The cursor for the element under the pointer: its "cursor" value.
    virtual void SetMouseCursor(const std::string& cursor_name);
    virtual void SetClipboardText(const std::string& text);
    virtual void GetClipboardText(std::string& text);
};

// Installs `system` (not owned); null restores the built-in interface.
void SetSystemInterface(SystemInterface* system);
SystemInterface& GetSystemInterface();

} // namespace uiengine
