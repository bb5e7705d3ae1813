// Files dropped on the window, or picked in the mod menu's install dialog,
// installed as mods and texture packs: staged at once on the calling thread
// under a notification, then completed at once, after the user's answer to
// the overwrite prompt, or not at all when staging reported errors.
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavrun/session.hpp"
#include "libtolvak/mods.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_mod_installer.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

namespace tolvakui {

namespace {

const std::string error_header = "Error Installing Mods";

template <typename Texts>
std::string one_per_line(const Texts& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += text;
    }
    return joined;
}

// The steps below take the caller's hold of the UI lock when there is one
// (null: each takes the lock itself).
void show_errors(const UiLock* hold, const std::string& text) {
    if (hold != nullptr) {
        open_info_prompt_locked(
            *hold, error_header, text, "OK", [] {}, ButtonStyle::Tertiary);
    } else {
        open_info_prompt(
            error_header, text, "OK", [] {}, ButtonStyle::Tertiary);
    }
}

// Swaps the staged files in and refreshes the mod list outside the context
// open on this thread. A file that could not be swapped in is reported: a
// failed install must not look like a successful one.
void finish_installation(const UiLock* hold, const ModInstaller::Result& result) {
    std::vector<std::string> errors;
    ModInstaller::finish_mod_installation(result, errors);
    if (hold != nullptr) {
        update_mod_list_locked(*hold, true);
    } else {
        ContextId previous = try_close_current_context();
        update_mod_list(true);
        if (previous.slot_id != no_slot_id) {
            previous.open();
        }
    }
    if (!errors.empty()) {
        show_errors(hold, one_per_line(errors));
    }
}

std::string version_text(const tolvak::Version& version) { return version.to_string(); }

std::string overwrite_line(const ModInstaller::Confirmation& confirmation) {
    if (confirmation.old_mod_name == confirmation.new_mod_name) {
        return confirmation.old_mod_name + " (" + version_text(confirmation.old_version) + " -> " +
               version_text(confirmation.new_version) + ")";
    }
    return confirmation.old_mod_name + " (" + version_text(confirmation.old_version) + ") -> " +
           confirmation.new_mod_name + " (" + version_text(confirmation.new_version) + ")";
}

std::vector<ModInstaller::Confirmation> confirmations_of(const ModInstaller::Result& result) {
    std::vector<ModInstaller::Confirmation> confirmations;
    for (const ModInstaller::Installation& installation : result.installations) {
        if (!installation.needs_overwrite_confirmation) {
            continue;
        }
        ModInstaller::Confirmation confirmation;
        const std::string old_id = tolvak::mods::get_mod_id_from_filename(installation.mod_file.filename());
        std::optional<tolvak::mods::ModDetails> details;
        if (!old_id.empty()) {
            details = tolvak::mods::get_details_for_mod(old_id);
        }
        if (details) {
            confirmation.old_mod_name = details->display_name;
            confirmation.old_mod_id = details->mod_id;
            confirmation.old_version = details->version;
        } else {
            confirmation.old_mod_name = "?";
            confirmation.old_version = tolvak::Version{0, 0, 0, {}};
        }
        confirmation.new_mod_name = installation.display_name;
        confirmation.new_mod_id = installation.mod_id;
        confirmation.new_version = installation.mod_version;
        confirmations.push_back(std::move(confirmation));
    }
    return confirmations;
}

void install(const UiLock* hold, const std::vector<std::filesystem::path>& file_paths) {
    if (kavrun::is_game_active()) {
        return;
    }
    // No tab has this id, so nothing is selected.
    if (hold != nullptr) {
        config::set_tab_locked(*hold, config::mods::id);
        hide_all_contexts_locked(*hold);
        config::open_locked(*hold);
        open_notification_locked(*hold, "Installing Mods", "Please Wait");
    } else {
        config::set_tab(config::mods::id);
        hide_all_contexts();
        config::open();
        open_notification("Installing Mods", "Please Wait");
    }

    ModInstaller::Result result;
    ModInstaller::start_mod_installation(std::list<std::filesystem::path>(file_paths.begin(), file_paths.end()), {},
                                         result);
    if (hold != nullptr) {
        close_prompt_locked(*hold);
    } else {
        close_prompt();
    }

    if (!result.error_messages.empty()) {
        show_errors(hold, one_per_line(result.error_messages));
        std::vector<std::string> ignored;
        ModInstaller::cancel_mod_installation(result, ignored);
        return;
    }

    const std::vector<ModInstaller::Confirmation> confirmations = confirmations_of(result);
    if (confirmations.empty()) {
        finish_installation(hold, result);
        return;
    }
    std::vector<std::string> lines;
    for (const ModInstaller::Confirmation& confirmation : confirmations) {
        lines.push_back(overwrite_line(confirmation));
    }
    // The answer runs these later, with the hold it is given under.
    auto overwrite = answer_with_hold([result](const UiLock& lock) {
        tolvak::mods::close_mods();
        finish_installation(&lock, result);
    });
    auto cancel = [result] {
        std::vector<std::string> ignored;
        ModInstaller::cancel_mod_installation(result, ignored);
    };
    if (hold != nullptr) {
        open_choice_prompt_locked(*hold, "Overwrite Mods?", one_per_line(lines), "Overwrite", "Cancel",
                                  std::move(overwrite), std::move(cancel), destructive_confirm_style,
                                  destructive_cancel_style, true);
    } else {
        open_choice_prompt("Overwrite Mods?", one_per_line(lines), "Overwrite", "Cancel", std::move(overwrite),
                           std::move(cancel), destructive_confirm_style, destructive_cancel_style, true);
    }
}

} // namespace

void drop_files(const std::vector<std::filesystem::path>& file_paths) { install(nullptr, file_paths); }

void drop_files_locked(const UiLock& lock, const std::vector<std::filesystem::path>& file_paths) {
    install(&lock, file_paths);
}

} // namespace tolvakui
