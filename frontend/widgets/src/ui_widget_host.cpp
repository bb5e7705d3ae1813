/*
 * Gives widgets access to the application through one installed WidgetHost, with a built-in
 * fallback that loads nothing, and guards the UI with a lock that knows its thread. The fallback
 * has a real mutex, so UiLock works before a host is installed. A thread may hold one UiLock at a
 * time; breaking that rule is a fatal error.
 */
#include "tolvakui/widgets/ui_widget_host.hpp"

#include <atomic>

#include "jorvo/errors/error_handling.hpp"

namespace tolvakui {

namespace {

class OwnHost final : public WidgetHost {
public:
    std::mutex& ui_lock() override { return lock; }
    uiengine::ElementDocument* load_document(const UiLock&, const std::filesystem::path&) override { return nullptr; }
    uiengine::ElementDocument* create_empty_document(const UiLock&) override { return nullptr; }
    void hide_all_contexts(const UiLock&) override {}
    std::filesystem::path asset_folder() override { return {}; }
    MenuAction menu_action_from_key(uiengine::Input::KeyIdentifier) override { return MenuAction::None; }
    std::string primary_font_family() override { return {}; }

private:
    std::mutex lock;
};

std::atomic<WidgetHost*> installed_host{nullptr};

} // namespace

// Stores the bare pointer, so the host has to outlive its use; null brings the fallback back.
void set_widget_host(WidgetHost* host) { installed_host.store(host, std::memory_order_release); }

WidgetHost& widget_host() {
    static OwnHost own;
    WidgetHost* host = installed_host.load(std::memory_order_acquire);
    return host != nullptr ? *host : own;
}

// --- The UI lock ------------------------------------------------------------

namespace {

// The calling thread's hold of the UI lock; null when it holds none.
thread_local UiLock* thread_hold = nullptr;

} // namespace

// The mutex is remembered, so unlock releases the one that was locked even if the host changes
// meanwhile. The check precedes the lock because locking a std::mutex twice on one thread is
// undefined.
UiLock::UiLock() : mutex_(&widget_host().ui_lock()) {
    if (thread_hold != nullptr) {
        kavrun::error_handling::fatal("A thread took the UI lock that it holds already");
    }
    mutex_->lock();
    thread_hold = this;
}

UiLock::~UiLock() {
    if (owns_) {
        unlock();
    }
}

void UiLock::unlock() {
    if (!owns_ || thread_hold != this) {
        kavrun::error_handling::fatal("A thread released a hold of the UI lock that it does not have");
    }
    owns_ = false;
    thread_hold = nullptr;
    mutex_->unlock();
}

bool UiLock::held_by_this_thread() { return thread_hold != nullptr; }

// Lets code deep in a call chain obtain the UiLock reference that host calls ask for.
const UiLock& UiLock::held() {
    if (thread_hold == nullptr) {
        kavrun::error_handling::fatal("A thread reached code that needs the UI lock held without holding it");
    }
    return *thread_hold;
}

} // namespace tolvakui
