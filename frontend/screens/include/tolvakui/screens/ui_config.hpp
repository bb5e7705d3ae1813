// The settings registry: the tabs of the settings modal, declared at
// start-up in the order of their buttons, and the configurations behind
// them, which the registry owns and reads from their files once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "libtolvak/config.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "tolvakui/screens/ui_modal.hpp"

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
// once, after the last declaration, and installs the menus as the UI
// runtime's screens (tolvakui/runtime/ui_screens.hpp): the init hook builds the
// launcher, the player-assignment modal and the settings modal from then on.
// Throws std::runtime_error when called again.
void finalize();

// The modal's operations take the UI lock and may be called from any
// thread, also with another context open on it.
//
// Selects the tab with that id (an id no tab has selects nothing). Throws
// std::runtime_error until the modal is built. The second for a caller that
// holds the UI lock (the token is its hold) and has no context open.
void set_tab(const std::string& id);
void set_tab_locked(const UiLock& lock, const std::string& id);
// Shows or hides the tab's button; before the modal is built, throws
// std::runtime_error when no declared tab has the id.
void set_tab_visible(const std::string& id, bool visible);
// The settings modal; throws std::runtime_error until it is built.
TabbedModal* get_config_modal();
// The first configuration registered under the id; throws
// std::runtime_error when there is none. The registry does not change after
// start-up, so any thread may look a configuration up; the configuration
// itself is changed only on the UI thread or under the UI lock.
tolvak::config::Config& get_config(const std::string& id);

// A configuration is changed only on the UI thread or under the UI lock.
// What another thread (game, audio, input) reads of it is a copy of one
// option's applied value, written by the option's change callback: when the
// file is read and whenever the applied value changes. Edits that wait for
// confirmation reach the copy when they are applied.
template <typename T>
class PublishedValue {
public:
    explicit PublishedValue(T initial = T{}) : value_(initial) {}
    T get() const { return value_.load(std::memory_order_acquire); }
    void set(T value) { value_.store(value, std::memory_order_release); }

private:
    std::atomic<T> value_;
};

template <>
class PublishedValue<std::string> {
public:
    explicit PublishedValue(std::string initial = {}) : value_(std::move(initial)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::string value_;
};

// Makes `target` follow the option's applied value: it takes the value now,
// and the option's change callback (set here, replacing another) publishes
// each loaded or applied value of the option's kind (enumeration uint32_t,
// number double, string, bool), then calls `then` when set. Called while
// the tab is declared.
template <typename T>
void publish_option(tolvak::config::Config& config, const std::string& option_id, PublishedValue<T>& target,
                    tolvak::config::OptionChangeCallback then = {}) {
    using tolvak::config::ConfigValueVariant;
    using tolvak::config::OptionChangeContext;
    const ConfigValueVariant current = config.get_option_value(option_id);
    if (const T* value = std::get_if<T>(&current)) {
        target.set(*value);
    }
    config.add_option_change_callback(option_id, [&target, then = std::move(then)](ConfigValueVariant new_value,
                                                                                   ConfigValueVariant old_value,
                                                                                   OptionChangeContext context) {
        if (context != OptionChangeContext::Temporary) {
            if (const T* value = std::get_if<T>(&new_value)) {
                target.set(*value);
            }
        }
        if (then) {
            then(std::move(new_value), std::move(old_value), context);
        }
    });
}

} // namespace tolvakui::config
