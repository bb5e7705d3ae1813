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

#include "tolvakui/core/ui_types.hpp"
#include "uiengine/input.hpp"

namespace uiengine {
class ElementDocument;
} // namespace uiengine

namespace tolvakui {

class WidgetHost {
public:
    virtual ~WidgetHost() = default;

    // The UI lock, taken before a context's own mutex.
    virtual std::recursive_mutex& ui_lock() = 0;
    // Under the UI lock: a document loaded from an RML file, null when it
    // cannot be loaded; a new empty document, null without a UI state.
    virtual uiengine::ElementDocument* load_document(const std::filesystem::path& path) = 0;
    virtual uiengine::ElementDocument* create_empty_document() = 0;
    // The folder that relative resource paths of a document resolve against.
    virtual std::filesystem::path asset_folder() = 0;
    virtual void hide_all_contexts() = 0;
    // The key's menu command, None when it has none.
    virtual MenuAction menu_action_from_key(uiengine::Input::KeyIdentifier key) = 0;
    virtual std::string primary_font_family() = 0;
};

// Installs the host (any thread; null brings back the widgets' own). The
// host outlives its use.
void set_widget_host(WidgetHost* host);
WidgetHost& widget_host();

} // namespace tolvakui
