// The settings registry. Declarations and the one reading of the files run
// on the main thread during start-up, before the UI starts; the start-up
// order keeps them apart from everything else, so the registry takes no
// lock, and after start-up it never changes.
#include "tolvakui/core/ui_config.hpp"

#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/core/ui_config_page_options_menu.hpp"
#include "tolvakui/settings.hpp"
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

std::string no_tab_message(const std::string& id) {
    return "No tab with ID '" + id + "' has been added to the config modal.";
}

// Leaving a tab whose configuration holds unapplied edits asks the user to
// apply or discard them; the tab stays until the user has answered and
// leaves it again, and a closing modal is closed again by the answer.
bool may_leave_config_tab(const std::string& id, const std::string& title, TabCloseContext reason) {
    tolvak::config::Config& config = get_config(id);
    if (!config.requires_confirmation || !config.is_dirty()) {
        return true;
    }
    const auto finish = [reason] {
        if (reason == TabCloseContext::ModalClose) {
            close();
        }
    };
    open_choice_prompt(
        title + " options have unapplied changes.", "Would you like to apply or discard the changes?", "Apply",
        "Discard",
        [id, finish] {
            get_config(id).save_config();
            finish();
        },
        [id, finish] {
            get_config(id).revert_temp_config();
            finish();
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
    return false;
}

} // namespace

namespace detail {
const std::vector<PendingTab>& pending_tabs() { return declared_tabs(); }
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
}

// Until the modal is built, a tab can be neither selected nor shown: only
// the declaration's visibility changes.
void set_tab(const std::string& id) { throw std::runtime_error(no_tab_message(id)); }

void set_tab_visible(const std::string& id, bool visible) {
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
