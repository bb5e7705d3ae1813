// The settings registry and the settings modal. Declarations and the one
// reading of the files run on the main thread during start-up, before the
// UI starts; the start-up order keeps them apart from everything else, so
// the registry takes no lock, and after start-up it never changes. The
// modal is built by the UI's init hook and changed under the UI lock.
#include "tolvakui/screens/ui_config.hpp"

#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kavrun/session.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/version.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config_page_options_menu.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config_tab_graphics.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/screens/settings.hpp"
#include "ui_config_internal.hpp"

namespace tolvakui::config {
namespace {

std::vector<PendingTab>& declared_tabs() {
    static std::vector<PendingTab> tabs;
    return tabs;
}

// A deque keeps every configuration at its address while more are
// registered, so a pointer handed out stays valid.
std::deque<std::pair<std::string, tolvak::config::Config>>& configs() {
    static std::deque<std::pair<std::string, tolvak::config::Config>> entries;
    return entries;
}

bool loaded_configs = false;

// Null until the init hook builds it, and again once the UI is destroyed
// with the modal's context.
TabbedModal* config_modal = nullptr;

TabbedModal& built_modal() {
    if (config_modal == nullptr) {
        throw std::runtime_error("Config modal has not been initialized.");
    }
    return *config_modal;
}

// Runs an operation on the modal in the modal's context, handing it the
// caller's hold of the UI lock; the caller has no context open.
template <typename Operation>
void in_modal_context_locked(const UiLock& lock, TabbedModal& modal, Operation&& operation) {
    struct CloseModal {
        ~CloseModal() { try_close_current_context(); }
    } close_modal;
    modal.get_context().open();
    operation(lock);
}

// The same under the UI lock, with the caller's own context (if any) closed
// around it and opened again afterwards, also when the operation throws.
template <typename Operation>
void in_modal_context(TabbedModal& modal, Operation&& operation) {
    CallerContextClosed caller;
    UiLock lock;
    in_modal_context_locked(lock, modal, std::forward<Operation>(operation));
}

// The header's end: the version, "Quit Game" and the close icon.
void add_header_items(TabbedModal& modal) {
    Container* group = modal.get_header()->right;
    auto* version = make_element<Label>(group, "v" + tolvak::get_project_version().to_string(), LabelStyle::Normal);
    version->set_margin_right(16.0f, Unit::Dp);
    auto* quit = make_element<Button>(group, "Quit Game", ButtonStyle::Danger, ButtonSize::Medium);
    quit->add_pressed_callback_locked([](const UiLock& lock) {
        if (kavrun::is_game_started()) {
            const HeldContextSwap no_context{lock};
            open_quit_game_prompt_locked(lock);
        } else {
            kavrun::quit();
        }
    });
    auto* close_icon = make_element<IconButton>(group, "icons/X.svg", ButtonStyle::Basic, IconButtonSize::Medium);
    close_icon->add_pressed_callback_locked([](const UiLock& lock) {
        const HeldContextSwap no_context{lock};
        close_locked(lock);
    });
}

std::string no_tab_message(const std::string& id) {
    return "No tab with ID '" + id + "' has been added to the config modal.";
}

// Leaving a tab whose configuration holds unapplied edits asks the user to
// apply or discard them; the tab stays until the user has answered and
// leaves it again, and a closing modal is closed again by the answer. The
// modal asks under the UI lock (its close, a tab change from an event or
// from an operation on the modal), with its own context open: the prompt
// opens with that hold. Asked without a hold, the prompt takes the lock.
bool may_leave_config_tab(const std::string& id, const std::string& title, TabCloseContext reason) {
    tolvak::config::Config& config = get_config(id);
    if (!config.requires_confirmation || !config.is_dirty()) {
        return true;
    }
    // The answer runs under the hold of the UI lock when the UI gave it (the
    // prompt's buttons, the draw hook's keys).
    const auto finish = [reason] {
        if (reason != TabCloseContext::ModalClose) {
            return;
        }
        if (UiLock::held_by_this_thread()) {
            close_locked(UiLock::held());
        } else {
            close();
        }
    };
    const std::string header = title + " options have unapplied changes.";
    const std::string content = "Would you like to apply or discard the changes?";
    auto apply = [id, finish] {
        get_config(id).save_config();
        finish();
    };
    auto discard = [id, finish] {
        get_config(id).revert_temp_config();
        finish();
    };
    if (UiLock::held_by_this_thread()) {
        const UiLock& lock = UiLock::held();
        const HeldContextSwap no_context{lock};
        open_choice_prompt_locked(lock, header, content, "Apply", "Discard", std::move(apply), std::move(discard),
                                  ButtonStyle::Success, ButtonStyle::Danger, true);
    } else {
        open_choice_prompt(header, content, "Apply", "Discard", std::move(apply), std::move(discard),
                           ButtonStyle::Success, ButtonStyle::Danger, true);
    }
    return false;
}

} // namespace

namespace detail {
const std::vector<PendingTab>& pending_tabs() { return declared_tabs(); }
void forget_modal() { config_modal = nullptr; }
} // namespace detail

void create_tab(const std::string& title, const std::string& id, TabRenderCallback render_callback,
                TabVetoCallback veto_callback, TabCloseCallback close_callback) {
    declared_tabs().push_back(
        PendingTab{title, id, std::move(render_callback), std::move(veto_callback), std::move(close_callback), false});
}

tolvak::config::Config* create_config_tab(const std::string& title, const std::string& id, bool requires_confirmation,
                                          ExtraControls add_extra_controls) {
    tolvak::config::Config& config =
        configs().emplace_back(id, tolvak::config::Config{title, id, requires_confirmation}).second;

    // A configuration that waits for confirmation is written by its "Apply"
    // and by the answer to the prompt, not here.
    TabCloseCallback close_callback = [id](TabCloseContext) {
        tolvak::config::Config& tab_config = get_config(id);
        if (!tab_config.requires_confirmation) {
            tab_config.save_config();
        }
    };
    TabVetoCallback veto_callback = [id, title](TabCloseContext reason) {
        return may_leave_config_tab(id, title, reason);
    };
    TabRenderCallback render_callback = [id, extra = std::move(add_extra_controls)](ContextId context,
                                                                                    Element* parent) {
        for (auto& [config_id, tab_config] : configs()) {
            if (config_id == id) {
                const ResourceId page = context.create_resource_impl(true);
                context.add_resource_impl(
                    page, std::make_unique<ConfigPageOptionsMenu>(page, parent, &tab_config, true, extra));
                return;
            }
        }
        throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
    };
    create_tab(title, id, std::move(render_callback), std::move(veto_callback), std::move(close_callback));
    return &config;
}

void finalize() {
    if (loaded_configs) {
        throw std::runtime_error("Configurations have already been loaded.");
    }
    for (auto& [id, config] : configs()) {
        config.load_config({});
    }
    tolvakinput::profiles::load_controls_config(tolvak::get_config_path() / (controls::id + ".json"));
    loaded_configs = true;
    install_ui_screens(&menu_screens());
}

void init_modal() {
    const UiLock lock;
    detail::init_modal_locked(lock);
}

void detail::init_modal_locked(const UiLock& lock) {
    if (!loaded_configs) {
        throw std::runtime_error("Configurations have not been loaded. Call tolvakui::config::finalize() first.");
    }
    if (config_modal != nullptr) {
        throw std::runtime_error("Config modal has already been initialized.");
    }
    TabbedModal* modal = TabbedModal::create_modal_locked(lock, ModalType::Default);
    in_modal_context_locked(lock, *modal, [modal](const UiLock&) {
        for (const PendingTab& tab : declared_tabs()) {
            modal->add_tab(tab.title, tab.id, tab.render_callback, tab.veto_callback, tab.close_callback);
            if (tab.hidden) {
                modal->set_tab_visible(tab.id, false);
            }
        }
        modal->set_selected_tab(0);
        add_header_items(*modal);
    });
    config_modal = modal;
}

ContextId get_config_context_id() { return built_modal().get_context(); }

TabbedModal* get_config_modal() { return &built_modal(); }

void open() {
    TabbedModal& modal = built_modal();
    in_modal_context(modal, [&modal](const UiLock& lock) {
        graphics::refresh_texture_pack_note_locked(lock);
        modal.open_locked(lock);
    });
}

void open_locked(const UiLock& lock) {
    TabbedModal& modal = built_modal();
    in_modal_context_locked(lock, modal, [&modal](const UiLock& held) {
        graphics::refresh_texture_pack_note_locked(held);
        modal.open_locked(held);
    });
}

void close() {
    TabbedModal& modal = built_modal();
    in_modal_context(modal, [&modal](const UiLock& lock) { modal.close_locked(lock); });
}

void close_locked(const UiLock& lock) {
    TabbedModal& modal = built_modal();
    in_modal_context_locked(lock, modal, [&modal](const UiLock& held) { modal.close_locked(held); });
}

// Before the modal is built no tab can be selected, whatever the id.
void set_tab(const std::string& id) {
    if (config_modal == nullptr) {
        throw std::runtime_error(no_tab_message(id));
    }
    in_modal_context(*config_modal, [&id](const UiLock&) { config_modal->set_selected_tab(id); });
}

void set_tab_locked(const UiLock& lock, const std::string& id) {
    if (config_modal == nullptr) {
        throw std::runtime_error(no_tab_message(id));
    }
    in_modal_context_locked(lock, *config_modal, [&id](const UiLock&) { config_modal->set_selected_tab(id); });
}

// Before the modal is built only the declaration's visibility changes.
void set_tab_visible(const std::string& id, bool visible) {
    if (config_modal != nullptr) {
        in_modal_context(*config_modal, [&id, visible](const UiLock&) { config_modal->set_tab_visible(id, visible); });
        return;
    }
    for (PendingTab& tab : declared_tabs()) {
        if (tab.id == id) {
            tab.hidden = !visible;
            return;
        }
    }
    throw std::runtime_error(no_tab_message(id));
}

tolvak::config::Config& get_config(const std::string& id) {
    for (auto& [config_id, config] : configs()) {
        if (config_id == id) {
            return config;
        }
    }
    throw std::runtime_error("Could not find config with ID '" + id + "'.");
}

} // namespace tolvakui::config
