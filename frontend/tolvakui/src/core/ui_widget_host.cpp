/*
 * Hands the widgets their host: widget_host() loads an atomic pointer on every call and falls back
 * to one shared OwnHost when it is null. The release store pairs with the acquire load, so a
 * thread that gets a new host also sees its construction.
 */
#include "tolvakui/core/ui_widget_host.hpp"

#include <atomic>

namespace tolvakui {

namespace {

class OwnHost final : public WidgetHost {
public:
    std::recursive_mutex& ui_lock() override { return lock; }
    uiengine::ElementDocument* load_document(const std::filesystem::path&) override { return nullptr; }
    uiengine::ElementDocument* create_empty_document() override { return nullptr; }
    std::filesystem::path asset_folder() override { return {}; }
    void hide_all_contexts() override {}
    MenuAction menu_action_from_key(uiengine::Input::KeyIdentifier) override { return MenuAction::None; }
    std::string primary_font_family() override { return {}; }

private:
    std::recursive_mutex lock;
};

std::atomic<WidgetHost*> installed_host{nullptr};

} // namespace

void set_widget_host(WidgetHost* host) { installed_host.store(host, std::memory_order_release); }

WidgetHost& widget_host() {
    // Being static, it gives every caller the same mutex, and its first construction is
    // thread-safe.
    static OwnHost own;
    WidgetHost* host = installed_host.load(std::memory_order_acquire);
    return host != nullptr ? *host : own;
}

} // namespace tolvakui
