// The menus as the UI runtime's screens: the launcher is the home screen,
// the player-assignment modal and the settings modal are built with it, and
// the menu keys open the settings.
#include "tolvakui/screens/ui_assign_players_modal.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/runtime/ui_screens.hpp"
#include "ui_config_internal.hpp"

namespace tolvakui {

namespace {

class MenuScreens final : public UiScreens {
public:
    void build_home(const UiLock& lock) override { init_launcher_menu_locked(lock); }
    void build_menus(const UiLock& lock) override {
        AssignPlayersModal::init_locked(lock);
        config::detail::init_modal_locked(lock);
    }
    void forget_menus() override { config::detail::forget_modal(); }
    ContextId home_context() override { return get_launcher_context_id(); }
    void update_home() override { update_launcher_menu(); }
    ContextId settings_context() override { return config::get_config_context_id(); }
    void open_settings(const UiLock& lock) override { config::open_locked(lock); }
    bool debug_mode_enabled() override { return config::general::get_debug_mode_enabled(); }
    bool background_input_mode_enabled() override { return config::general::get_background_input_mode_enabled(); }
};

} // namespace

UiScreens& menu_screens() {
    static MenuScreens screens;
    return screens;
}

} // namespace tolvakui
