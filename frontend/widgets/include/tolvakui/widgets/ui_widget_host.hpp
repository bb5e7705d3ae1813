// What the widgets need of the UI runtime above them: the UI lock, the
// engine's documents, the assets folder, hiding every shown context, the
// menu command of a key and the primary font's family. The runtime installs
// its host with its first use; in a program that never uses the runtime the
// widgets serve themselves: a lock of their own, no documents, no assets
// folder, nothing shown, no menu commands and no font family.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "tolvakui/widgets/ui_types.hpp"
#include "uiengine/input.hpp"

namespace uiengine {
class ElementDocument;
} // namespace uiengine

namespace tolvakui {

class UiLock;

class WidgetHost {
public:
    virtual ~WidgetHost() = default;

    // The UI lock, taken before a context's own mutex, only through UiLock.
    virtual std::mutex& ui_lock() = 0;
    // Under the caller's hold of the UI lock: a document loaded from an RML
    // file, null when it cannot be loaded; a new empty document, null without
    // a UI state; every shown context hidden.
    virtual uiengine::ElementDocument* load_document(const UiLock& lock, const std::filesystem::path& path) = 0;
    virtual uiengine::ElementDocument* create_empty_document(const UiLock& lock) = 0;
    virtual void hide_all_contexts(const UiLock& lock) = 0;
    // The folder that relative resource paths of a document resolve against.
    virtual std::filesystem::path asset_folder() = 0;
    // The key's menu command, None when it has none.
    virtual MenuAction menu_action_from_key(uiengine::Input::KeyIdentifier key) = 0;
    virtual std::string primary_font_family() = 0;
};

// Installs the host (any thread; null brings back the widgets' own). The
// host outlives its use.
void set_widget_host(WidgetHost* host);
WidgetHost& widget_host();

// A hold of the UI lock (the widget host's) by the calling thread, and
// the token that a function wanting the lock held takes (`const UiLock&`).
// The lock is not reentrant: a thread that holds it and takes it again is a
// fatal error (it would wait on itself for ever). A function that code under
// the lock calls as well has a locked form that takes the caller's token; its
// plain form takes the lock, and closes the context open on the calling
// thread first where its documentation says so.
class UiLock {
public:
    UiLock();
    ~UiLock();
    UiLock(const UiLock&) = delete;
    UiLock& operator=(const UiLock&) = delete;

    // Releases the hold before the end of its scope; at most once.
    void unlock();
    bool owns() const { return owns_; }
    // Whether the calling thread holds the UI lock.
    static bool held_by_this_thread();
    // The calling thread's hold, for code that the thread reaches only under
    // it (the engine's event dispatch); a fatal error when it holds none.
    static const UiLock& held();

private:
    std::mutex* mutex_;
    bool owns_ = true;
};

} // namespace tolvakui
