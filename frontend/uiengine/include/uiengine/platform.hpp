// What a context takes from the program it runs in: its clock, cursor and
// clipboard, its files, what it draws through and the listeners of inline
// event attributes. Each context has its own; two contexts with different
// services live side by side without touching each other's.
#pragma once

namespace uiengine {

class SystemInterface;
class FileInterface;
class RenderInterface;
class EventListenerInstancer;

// None is owned: each must outlive the contexts given it.
struct Platform {
    // Null for the engine's own: the steady clock, no cursor changes and a
    // clipboard of the process.
    SystemInterface* system = nullptr;
    // Null for reading with the C library.
    FileInterface* files = nullptr;
    // Null for a context that draws nothing (and knows no texture sizes).
    RenderInterface* render = nullptr;
    // Null for a context whose inline event attributes make no listeners.
    EventListenerInstancer* event_listeners = nullptr;
};

} // namespace uiengine
