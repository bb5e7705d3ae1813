// UI services that are not built yet. The program's folders follow their
// documented rules; everything that would show something says so once on
// standard error and shows nothing; nothing reports a success it did not
// earn. Weak, so that the real UI (or a test's double) replaces them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "kavrun/renderer_context.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/vavure.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/ui_queues.hpp"


namespace {
// The exchange sets the flag and reads its old value in one step, so of several threads arriving
// together exactly one prints.
void not_built(const char* name, std::atomic<bool>& said) {
    if (!said.exchange(true)) {
        std::fprintf(stderr, "%s: not built yet\n", name);
    }
}
// Each place the macro is used gets a static flag of its own, so the notice appears once per
// function, not once per program. The do-while makes it a single statement that takes a semicolon.
#define NOT_BUILT(name)                        \
    do {                                       \
        static std::atomic<bool> said_{false}; \
        not_built(name, said_);                \
    } while (false)

// One mutex guards all the fields. It isn't recursive, so no function may call another that locks
// it while holding it.
struct Store {
    std::mutex mutex;
    std::u8string program_id;
    std::string program_name;
    std::function<void(tolvakui::LauncherMenu&)> launcher_init;
    std::map<std::string, std::unique_ptr<tolvak::config::Config>> configs;
    std::vector<std::unique_ptr<tolvakui::Element>> elements;
};
// Built on first use, which makes calls from other files' static initialisers work.
Store& store() {
    static Store instance;
    return instance;
}

// Finds or creates the config for an id. The first caller fixes the name: after
// get_config("general"), a later create_general_tab with the name "General" gets the same config,
// still named "general".
tolvak::config::Config& declare_config(const std::string& name, const std::string& id) {
    Store& s = store();
    std::lock_guard lock{s.mutex};
    auto& slot = s.configs[id];
    if (!slot) {
        slot = std::make_unique<tolvak::config::Config>(name, id, false);
    }
    // The reference stays good after the lock is released, because the config sits on the heap
    // behind its map entry and entries are not erased here. The lock covers the lookup only, not
    // later use of the config.
    return *slot;
}
} // namespace

namespace tolvakui {

namespace programconfig {
__attribute__((weak)) void set_program_id(const std::u8string& id) {
    std::lock_guard lock{store().mutex};
    store().program_id = id;
}
__attribute__((weak)) void set_program_name(const std::string& name) {
    std::lock_guard lock{store().mutex};
    store().program_name = name;
}
} // namespace programconfig

namespace file {
__attribute__((weak)) std::filesystem::path get_install_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Falls back to the working directory when the link can't be read.
    return error ? std::filesystem::current_path() : program.parent_path();
}
__attribute__((weak)) std::filesystem::path get_app_folder_path() {
    // Checked first, so a set variable overrides even a portable install.
    if (const char* folder = std::getenv("APP_FOLDER_PATH"); folder != nullptr) {
        return std::filesystem::path{folder};
    }
    const std::filesystem::path install = get_install_path();
    std::error_code error;
    // The marker file keeps the data beside the program: with /opt/game/portable.txt present the
    // folder is /opt/game, otherwise /opt/game/data. An error during the check counts as absent.
    if (std::filesystem::exists(install / "portable.txt", error)) {
        return install;
    }
    return install / "data";
}
__attribute__((weak)) std::filesystem::path get_asset_path(const std::string& name) {
    // Goes through the weak get_install_path, so a strong replacement of that one moves the assets
    // too.
    return get_install_path() / "assets" / name;
}
__attribute__((weak)) void show_error_message_box(const std::string& title, const std::string& text) {
    NOT_BUILT("tolvakui::file::show_error_message_box");
    // Printed on each call, while the notice above it comes only once, so no error text is lost.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}
} // namespace file

__attribute__((weak)) void Element::set_margin_top(float, Unit) { NOT_BUILT("tolvakui::Style::set_margin_top"); }
__attribute__((weak)) Button::Button(ResourceId, Element*, const std::string&, ButtonStyle, ButtonSize) {
    NOT_BUILT("tolvakui::Button::Button");
}
// The callback is discarded and will not run.
__attribute__((weak)) void Button::add_pressed_callback(std::function<void()>) {
    NOT_BUILT("tolvakui::Button::add_pressed_callback");
}
__attribute__((weak)) ResourceId ContextId::create_resource_impl(bool) {
    NOT_BUILT("tolvakui::ContextId::create_resource_impl");
    // A default-constructed id, the same for each call, so it can't tell resources apart.
    return {};
}
__attribute__((weak)) Element* ContextId::add_resource_impl(ResourceId, std::unique_ptr<Element> element) {
    // The raw pointer is taken before the move empties the unique_ptr. The store then owns the
    // element, and nothing here removes it, so the returned pointer stays valid until the store is
    // destroyed at exit.
    Element* kept = element.get();
    std::lock_guard lock{store().mutex};
    store().elements.push_back(std::move(element));
    return kept;
}
__attribute__((weak)) Element* ContextId::get_root_element() {
    NOT_BUILT("tolvakui::ContextId::get_root_element");
    // Callers have to cope with a null root.
    return nullptr;
}

__attribute__((weak)) void register_primary_font(const std::string&, const std::string&) {
    NOT_BUILT("tolvakui::register_primary_font");
}
__attribute__((weak)) void register_extra_font(const std::string&) { NOT_BUILT("tolvakui::register_extra_font"); }
__attribute__((weak)) void register_ui_exports() { NOT_BUILT("tolvakui::register_ui_exports"); }
__attribute__((weak)) void message_box(const char* text) {
    std::printf("[ERROR] %s\n", text);
    // Flushed at once, so the message gets out even if the program ends abruptly afterwards.
    std::fflush(stdout);
    NOT_BUILT("tolvakui::message_box");
}
__attribute__((weak)) bool activate_prompt_action(MenuAction, bool) {
    NOT_BUILT("tolvakui::activate_prompt_action");
    // False tells the caller that no prompt took the action.
    return false;
}
__attribute__((weak)) void set_prompt_physical_face_owner(int) { NOT_BUILT("tolvakui::set_prompt_physical_face_owner"); }
// Neither callback is run, so a caller waiting for a choice gets none.
__attribute__((weak)) void open_choice_prompt(const std::string&, const std::string&, const std::string&,
                                              const std::string&, std::function<void()>, std::function<void()>,
                                              ButtonStyle, ButtonStyle, bool) {
    NOT_BUILT("tolvakui::open_choice_prompt");
}
__attribute__((weak)) bool is_steam_deck() {
    NOT_BUILT("tolvakui::is_steam_deck");
    return false;
}
// Without documents to hide, the start goes straight to the runtime.
__attribute__((weak)) void start_game(const std::u8string& game_id, const std::string& game_mode_id) {
    // A start request during a running game is ignored.
    if (!kavrun::is_game_active()) {
        tolvak::start_game(game_id, game_mode_id);
    }
}

__attribute__((weak)) void GameOptionsMenu::add_start_game_or_load_rom_option(const std::string&, const std::string&,
                                                                               bool) {
    NOT_BUILT("tolvakui::GameOptionsMenu::add_start_game_or_load_rom_option");
}
__attribute__((weak)) void GameOptionsMenu::add_setup_controls_option(const std::string&) {
    NOT_BUILT("tolvakui::GameOptionsMenu::add_setup_controls_option");
}
__attribute__((weak)) void GameOptionsMenu::add_settings_option(const std::string&) {
    NOT_BUILT("tolvakui::GameOptionsMenu::add_settings_option");
}
__attribute__((weak)) void GameOptionsMenu::add_mods_option(const std::string&) {
    NOT_BUILT("tolvakui::GameOptionsMenu::add_mods_option");
}
__attribute__((weak)) void GameOptionsMenu::add_quit_option(const std::string&) {
    NOT_BUILT("tolvakui::GameOptionsMenu::add_quit_option");
}
// The empty second argument means no game mode id is passed on.
__attribute__((weak)) void GameOptionsMenu::start_game() { tolvakui::start_game(game_id_, {}); }
__attribute__((weak)) GameOptionsMenu& LauncherMenu::init_game_options_menu(const std::u8string& game_id,
                                                                            const std::string&, const std::string&,
                                                                            std::span<const std::uint8_t>,
                                                                            GameOptionsMenuLayout) {
    // Replaces any earlier menu, which ends references to it.
    menu_ = std::make_unique<GameOptionsMenu>(game_id);
    return *menu_;
}
__attribute__((weak)) void register_launcher_init_callback(std::function<void(LauncherMenu&)> callback) {
    // A later registration replaces an earlier one, but it counts only if it comes before the
    // first run_launcher_stand_in call.
    std::lock_guard lock{store().mutex};
    store().launcher_init = std::move(callback);
}

// Meant to be called repeatedly: the first call runs the launcher callback, and each call then
// runs at most one queued UI action. With three actions waiting, three calls are needed to clear
// them.
__attribute__((weak)) void run_launcher_stand_in() {
    static std::once_flag built;
    static LauncherMenu launcher;
    // The flag is spent even when no callback is registered yet, so one registered later is not
    // run. If the callback throws, the flag stays unset and the next call tries again.
    std::call_once(built, [] {
        std::function<void(LauncherMenu&)> init;
        {
            std::lock_guard lock{store().mutex};
            // Copied under the lock and run outside it, since the callback may call functions that
            // take the same mutex.
            init = store().launcher_init;
        }
        if (init) {
            init(launcher);
        }
    });
    std::function<void()> action;
    // try_dequeue doesn't wait; on an empty queue the call simply returns.
    if (ui_action_queue.try_dequeue(action)) {
        action();
    }
}

namespace config {
__attribute__((weak)) tolvak::config::Config& create_general_tab(const GeneralTabOptions&, const std::string& name) {
    NOT_BUILT("tolvakui::config::create_general_tab");
    // Uses the same fixed id a later get_config("general") looks up.
    return declare_config(name, "general");
}
__attribute__((weak)) tolvak::config::Config& create_config_tab(const std::string& name, const std::string& id, bool,
                                                                ExtraControls) {
    NOT_BUILT("tolvakui::config::create_config_tab");
    // The flag and the extra controls are ignored; only name and id reach the config.
    return declare_config(name, id);
}
__attribute__((weak)) tolvak::config::Config& create_graphics_tab(const std::string& name, ExtraControls,
                                                                  std::function<void(bool)>, bool) {
    NOT_BUILT("tolvakui::config::create_graphics_tab");
    return declare_config(name, "graphics");
}
// Unlike the general and graphics tabs, this one and the sound tab declare no config.
__attribute__((weak)) void create_controls_tab(const std::string&) { NOT_BUILT("tolvakui::config::create_controls_tab"); }
__attribute__((weak)) void create_sound_tab(const std::string&) { NOT_BUILT("tolvakui::config::create_sound_tab"); }
__attribute__((weak)) void finalize() { NOT_BUILT("tolvakui::config::finalize"); }
// An unknown id is no error: it creates a config with the id as its name too.
__attribute__((weak)) tolvak::config::Config& get_config(const std::string& id) { return declare_config(id, id); }
} // namespace config

namespace renderer {
// No renderer yet: the OS layer's Gfx thread reports the missing context.
__attribute__((weak)) std::unique_ptr<kavrun::renderer::RendererContext>
create_render_context(std::uint8_t*, SDL_Window*, PresentationMode, bool) {
    NOT_BUILT("tolvakui::renderer::create_render_context");
    return nullptr;
}
} // namespace renderer

} // namespace tolvakui
