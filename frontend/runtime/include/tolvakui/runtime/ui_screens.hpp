// The screens the UI runtime shows and opens: it builds them in the init
// hook, shows the home screen while nothing captures input and no game
// runs, opens the settings from the menu keys and reads two of the general
// settings' switches. The screens above the runtime install theirs before
// the init hook (install_ui_screens); without screens the runtime builds,
// shows and opens none of theirs, and the switches read false.
#pragma once

#include "tolvakui/widgets/ui_context.hpp"

namespace tolvakui {

class UiScreens {
public:
    virtual ~UiScreens() = default;

    // The init hook, under the UI lock (the token is its hold) with no
    // context open: the home screen first, then (after the prompt's
    // context) the other screens.
    virtual void build_home(const UiLock& lock) = 0;
    virtual void build_menus(const UiLock& lock) = 0;
    // The deinit hook, under the UI lock, once every context is destroyed.
    virtual void forget_menus() = 0;
    // The draw hook, under the UI lock: the home screen's context (an
    // invalid id for none) and its update while it is shown.
    virtual ContextId home_context() = 0;
    virtual void update_home() = 0;
    // The settings' context (an invalid id for none) and opening them from
    // the menu keys, on the UI thread under the draw hook's hold.
    virtual ContextId settings_context() = 0;
    virtual void open_settings(const UiLock& lock) = 0;
    // The general settings' switches; these may throw std::runtime_error
    // before the settings declare them, which reads false.
    virtual bool debug_mode_enabled() = 0;
    virtual bool background_input_mode_enabled() = 0;
};

// Installs the screens (null goes back to none), at start-up before the
// UI's threads exist, or in a test between its UI's lifetimes; they must
// outlive their installation.
void install_ui_screens(UiScreens* screens);
// The screens installed, or the runtime's own that show nothing.
UiScreens& ui_screens();

} // namespace tolvakui
