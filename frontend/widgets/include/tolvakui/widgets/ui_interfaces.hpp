// The engine's services as the UI runtime gives them: files read through
// SDL with UTF-8 paths, paths that documents name joined as UTF-8 file-system
// paths, and inline event attributes bound to handlers registered by name.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "uiengine/element.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/file_interface.hpp"

namespace tolvakui {

using UiEventHandler = void (*)(const std::string& parameter, uiengine::Event& event);

// Calls its handler with its parameter text for every event it receives.
class UiEventListener : public uiengine::EventListener {
public:
    UiEventListener(UiEventHandler handler, std::string parameter)
            : handler(handler), parameter(std::move(parameter)) {}
    void ProcessEvent(uiengine::Event& event) override { handler(parameter, event); }

private:
    UiEventHandler handler;
    std::string parameter;
};

// An attribute value "name:parameter" names the handler registered under
// "name"; the parameter text keeps its colon. Equal values share one
// listener, which lives as long as the instancer.
class UiEventListenerInstancer : public uiengine::EventListenerInstancer {
public:
    uiengine::EventListener* InstanceEventListener(const std::string& value, uiengine::Element* element) override;

private:
    friend void register_event(UiEventListenerInstancer& instancer, const std::string& name, UiEventHandler handler);

    std::unordered_map<std::string, UiEventHandler> handlers;
    std::unordered_map<std::string, std::unique_ptr<UiEventListener>> listeners;
};

// Adds a handler under a name; a name keeps its first handler.
void register_event(UiEventListenerInstancer& instancer, const std::string& name, UiEventHandler handler);

// The control a label stands for: the element itself when it is no label;
// the element the label's "for" names (none when that is the label itself);
// else the first button, input, textarea, progress, progressbar or select
// inside it, depth first.
uiengine::Element* get_target(uiengine::ElementDocument* document, uiengine::Element* element);

namespace file {

// Files through SDL_RWops, opened for reading; the handle is the SDL_RWops.
class Utf8FileInterface : public uiengine::FileInterface {
public:
    uiengine::FileHandle Open(const std::string& path) override;
    void Close(uiengine::FileHandle file) override;
    std::size_t Read(void* buffer, std::size_t size, uiengine::FileHandle file) override;
    bool Seek(uiengine::FileHandle file, long offset, int origin) override;
    std::size_t Tell(uiengine::FileHandle file) override;
};

// The paths documents name joined as UTF-8 file-system paths: an absolute
// path as it is, a relative one against the document's folder, made
// lexically normal; the empty text for a path with a NUL character or one
// the file-system library refuses.
void join_utf8_path(std::string& result, const std::string& document_path, const std::string& path);

template <class Base>
class Utf8SystemInterface : public Base {
public:
    void JoinPath(std::string& result, const std::string& document_path, const std::string& path) override {
        join_utf8_path(result, document_path, path);
    }
};

} // namespace file

} // namespace tolvakui
