// The screens installed in the UI runtime, and the runtime's own that show
// nothing.
#include "tolvakui/runtime/ui_screens.hpp"

#include <atomic>

namespace tolvakui {

namespace {

// Lets init_ui and draw_ui call the screens without a null test when none are installed.
class NoScreens final : public UiScreens {
public:
    void build_home(const UiLock&) override {}
    void build_menus(const UiLock&) override {}
    void forget_menus() override {}
    ContextId home_context() override { return {}; }
    void update_home() override {}
    ContextId settings_context() override { return {}; }
    void open_settings(const UiLock&) override {}
    bool debug_mode_enabled() override { return false; }
    bool background_input_mode_enabled() override { return false; }
};

std::atomic<UiScreens*> installed_screens{nullptr};

} // namespace

// Only the pointer is kept, so the screens must stay alive while installed; null brings the
// do-nothing set back.
void install_ui_screens(UiScreens* screens) { installed_screens.store(screens, std::memory_order_release); }

UiScreens& ui_screens() {
    static NoScreens none;
    // Loaded once, so that the test and the dereference below use the same pointer even if another
    // thread installs new screens.
    UiScreens* screens = installed_screens.load(std::memory_order_acquire);
    return screens != nullptr ? *screens : none;
}

} // namespace tolvakui
