// The settings registry: the tabs of the settings modal, declared at
// start-up in the order of their buttons, and the configurations behind
// them, which the registry owns and reads from their files once.
#pragma once

#include <functional>
#include <string>

#include "libtolvak/config.hpp"
#include "tolvakui/core/ui_context.hpp"
#include "tolvakui/core/ui_element.hpp"
#include "tolvakui/core/ui_modal.hpp"

namespace tolvakui::config {

// Builds a tab's content under the parent, in the given open context.
using TabRenderCallback = std::function<void(ContextId, Element*)>;
// Asked before the tab is left; false keeps the tab.
using TabVetoCallback = std::function<bool(TabCloseContext)>;
// Told that the tab is being left.
using TabCloseCallback = std::function<void(TabCloseContext)>;
// Elements a tab's creator appends below its option rows.
using ExtraControls = std::function<void(ContextId, Element*)>;

// The ids and titles of the program's own tabs. No tab "mods" is declared:
// selecting it selects nothing.
namespace general {
inline const std::string id = "general";
inline const std::string tab_name = "General";
} // namespace general
namespace graphics {
inline const std::string id = "graphics";
inline const std::string tab_name = "Graphics";
} // namespace graphics
namespace controls {
inline const std::string id = "controls";
inline const std::string tab_name = "Controls";
} // namespace controls
namespace sound {
inline const std::string id = "sound";
inline const std::string tab_name = "Sound";
} // namespace sound
namespace mods {
inline const std::string id = "mods";
inline const std::string tab_name = "Mods";
} // namespace mods

// Declaration, on the main thread during start-up. A repeated id is not
// refused; lookups find the first.
void create_tab(const std::string& title, const std::string& id, TabRenderCallback render_callback,
                TabVetoCallback veto_callback, TabCloseCallback close_callback);
// Registers a configuration (the file `id`.json in the configuration
// folder) and its tab, which shows the configuration's options page. The
// pointer is valid for the program's life; declare the options at once.
// With `requires_confirmation` edits wait until applied, and leaving the
// tab with unapplied edits asks the user first; without it, leaving the tab
// writes the file.
tolvak::config::Config* create_config_tab(const std::string& title, const std::string& id, bool requires_confirmation,
                                          ExtraControls add_extra_controls);
// Reads every registered configuration's file, then the controls file,
// once, after the last declaration. Throws std::runtime_error when called
// again.
void finalize();

// Selects the tab with that id. Throws std::runtime_error until the modal
// is built.
void set_tab(const std::string& id);
// Shows or hides the tab's button; before the modal is built, throws
// std::runtime_error when no declared tab has the id.
void set_tab_visible(const std::string& id, bool visible);
// The first configuration registered under the id; throws
// std::runtime_error when there is none. The registry does not change after
// start-up, so any thread may look a configuration up; the configuration
// itself is changed only on the UI thread or under the UI lock.
tolvak::config::Config& get_config(const std::string& id);

} // namespace tolvakui::config
