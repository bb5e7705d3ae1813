// The runtime's service to the widgets below it.
#include "tolvakui/runtime/menu_action_mapping.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "tolvakui/runtime/program.hpp"
#include "ui_state_internal.hpp"

namespace tolvakui::detail {

namespace {

// Each call acts on the runtime installed at that moment.
class RuntimeWidgetHost final : public WidgetHost {
public:
    // Hands out the runtime's own mutex, so widgets and runtime exclude each other through the
    // same lock.
    std::mutex& ui_lock() override { return ui_runtime().ui_state_mutex; }
    // The UiLock argument shows that the caller already holds the lock; the call passes it on and
    // takes none itself.
    uiengine::ElementDocument* load_document(const UiLock& lock, const std::filesystem::path& path) override {
        return load_document_locked(lock, path);
    }
    uiengine::ElementDocument* create_empty_document(const UiLock& lock) override {
        return create_empty_document_locked(lock);
    }
    void hide_all_contexts(const UiLock& lock) override { hide_all_contexts_locked(lock); }
    std::filesystem::path asset_folder() override { return file::get_asset_path(""); }
    MenuAction menu_action_from_key(uiengine::Input::KeyIdentifier key) override {
        return menu_action_mapping::menu_action_from_rml_key(key);
    }
    std::string primary_font_family() override { return get_primary_font_family(); }
};

} // namespace

void serve_widgets() {
    // Static, because the installed pointer must stay valid after this function returns.
    static RuntimeWidgetHost host;
    // The static's initializer runs once, even with several threads calling, so later calls
    // install nothing. The comma expression drops the call's result and yields true.
    static const bool installed = (set_widget_host(&host), true);
    (void)installed;
}

} // namespace tolvakui::detail
