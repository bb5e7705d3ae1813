// What a context asks of the program it runs in: the time, the mouse
// cursor, the clipboard and the joining of paths that documents name. Each
// context takes its own (Platform); the defaults use the steady clock,
// change no cursor and keep a clipboard text of the process.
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
    // A path a document names, taken relative to the document's path: an
    // absolute path as it is, else joined to the document's folder.
    virtual void JoinPath(std::string& translated_path, const std::string& document_path, const std::string& path);
};

} // namespace uiengine
