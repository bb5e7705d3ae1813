// The launcher: the first screen, a page in a UI context of its own that the
// UI runtime shows while no game is active and no shown context captures
// input. It shows the program's name, the version in the bottom-left corner
// and the game options menu of one game (load a ROM or start the game, the
// controls, the settings, the mods, quit); when enabled game-mode mods exist
// starting first shows the game-mode chooser.
//
// Every operation here expects the launcher context to be open on the
// calling thread (the UI thread); init_launcher_menu and
// update_launcher_menu open it themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_game_option.hpp"

namespace tolvakui {

class GameOptionsMenu;
class GameModeMenu;
class GameModeOption;

class LauncherMenu : public Element {
public:
    // A page filling the window under the root document `parent`; its
    // children are resources of `context`, which is open.
    LauncherMenu(ResourceId id, Element* parent, ContextId context);
    ~LauncherMenu() override;
    std::string_view get_type_name() const override { return "LauncherMenu"; }

    // The game options menu of one game in the menu box; a previous menu is
    // taken out of the box's child list (not destroyed). Sets the current
    // mod game id.
    GameOptionsMenu* init_game_options_menu(const std::u8string& game_id, const std::string& mod_game_id,
                                            const std::string& display_name, std::span<const std::uint8_t> thumbnail,
                                            GameOptionsMenuLayout layout);
    // An SVG picture full width and centred vertically behind everything,
    // replacing an earlier one.
    Svg* set_launcher_background_svg(const std::string& path);
    // Removes the title; a second call does nothing.
    void remove_default_title();
    // Swaps the game options menu for the game-mode chooser, whose rows are
    // built at its next update.
    void show_game_mode_menu(const std::u8string& game_id, const std::string& display_name,
                             std::span<const std::uint8_t> thumbnail);
    // Hides the chooser (releasing its thumbnails) and refocuses the game
    // options menu's first option.
    void hide_game_mode_menu();
    // Keeps the title clear of the options: a quarter of the way down, or,
    // in a window too short for that, in the middle of the space above the
    // first option. Run at every update (it reads the last layout).
    void fit_title();

    GameOptionsMenu* get_game_options_menu() const { return game_options_menu; }
    GameModeMenu* get_game_mode_menu() const { return game_mode_menu; }
    Element* get_title_container() const { return title_container; }
    Label* get_version_label() const { return version_label; }
    Svg* get_background_svg() const { return background_svg; }
    Element* get_background_container() const { return background_container; }
    Element* get_menu_container() const { return menu_container; }

private:
    Element* background_container = nullptr;
    Svg* background_svg = nullptr;
    Element* menu_container = nullptr;
    Label* version_label = nullptr;
    Element* title_container = nullptr;
    bool title_moved = false;
    GameOptionsMenu* game_options_menu = nullptr;
    GameModeMenu* game_mode_menu = nullptr;
};

class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, std::u8string game_id, std::string mod_game_id,
                    std::string display_name, std::span<const std::uint8_t> thumbnail, GameOptionsMenuLayout layout);
    ~GameOptionsMenu() override;
    std::string_view get_type_name() const override { return "GameOptionsMenu"; }

    GameOption* add_option(const std::string& title, std::function<void()> callback);
    // "Load ROM" while no valid ROM is stored (choosing one through the file
    // browser, then starting at once when start_after_load is set), "Start
    // Game" once one is; the focus of the launcher.
    GameOption* add_start_game_or_load_rom_option(const std::string& load_label, const std::string& start_label,
                                                  bool start_after_load);
    GameOption* add_setup_controls_option(const std::string& title);
    GameOption* add_settings_option(const std::string& title);
    // Opens the settings asking for the tab "mods".
    GameOption* add_mods_option(const std::string& title);
    GameOption* add_quit_option(const std::string& title);
    // Lets the user choose a ROM in the file browser, validates and stores
    // it, explains a refusal in a prompt; the callback learns whether a ROM
    // was stored (after the prompt was opened). The second for a caller that
    // holds the UI lock (the token is its hold), such as an option's handler.
    void select_rom(std::function<void(bool)> callback);
    void select_rom_locked(const UiLock& lock, std::function<void(bool)> callback);
    // Starts the game, or shows the game-mode chooser when enabled
    // game-mode mods exist; the second form under the caller's hold of the
    // UI lock (a queued action's).
    void start_game();
    void start_game_locked(const UiLock& lock);
    // Back opens the quit prompt.
    void process_event(const Event& event) override;

    GameOption* get_primary_option() const { return primary_option; }
    const std::vector<GameOption*>& get_options() const { return options; }
    bool is_rom_valid() const { return rom_valid; }

private:
    // Shows the game-mode chooser when enabled game-mode mods exist; whether
    // it did.
    bool show_game_modes();

    std::vector<GameOption*> options;
    GameOption* primary_option = nullptr;
    std::u8string game_id;
    std::string mod_game_id;
    std::string display_name;
    std::span<const std::uint8_t> thumbnail;
    bool rom_valid = false;
    GameOptionsMenuLayout layout;
};

// The game-mode chooser: "Select Game Mode", the base game and one row per
// enabled game-mode mod; the row chosen last has the focus.
class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;
    std::string_view get_type_name() const override { return "GameModeMenu"; }
    void process_event(const Event& event) override;

    // Rebuilds the rows from the mod manager's current state.
    void make_options();
    // Releases the queued thumbnails.
    void release_thumbnails();

    const std::vector<GameModeOption*>& get_options() const { return options; }
    const std::unordered_set<std::string>& get_thumbnail_names() const { return thumbnail_names; }

private:
    friend class LauncherMenu;
    Element* wrapper = nullptr;
    Element* list = nullptr;
    std::vector<GameModeOption*> options;
    bool rebuild_needed = false;
    std::int32_t scroll_countdown = 0;
    std::u8string game_id;
    std::string display_name;
    std::span<const std::uint8_t> thumbnail;
    std::string selected_mode_id;
    std::unordered_set<std::string> thumbnail_names;
};

class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> select_callback,
                   std::string mode_id, std::string title, std::string thumbnail_name);
    ~GameModeOption() override;
    std::string_view get_type_name() const override { return "GameModeOption"; }
    void process_event(const Event& event) override;

    const std::string& get_mode_id() const { return mode_id; }
    void set_focused_by_rebuild(bool value) { focused_by_rebuild = value; }

private:
    std::string mode_id;
    std::function<void(const std::string&)> select_callback;
    Image* thumbnail = nullptr;
    Element* text_column = nullptr;
    Label* title_label = nullptr;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    bool focused_by_rebuild = false;
};

// --- The launcher's context and callbacks ------------------------------------

// Before the UI starts: the content of the page (built once, right after the
// page) and the work of every frame that shows the launcher.
void register_launcher_init_callback(std::function<void(LauncherMenu*)> callback);
void register_launcher_update_callback(std::function<void(LauncherMenu*)> callback);
// The UI's init hook: builds the launcher context and page and fills the
// page with the init callback (the default content without one).
void init_launcher_menu();
// The same, for a caller that holds the UI lock (the token is its hold) and
// has no context open.
void init_launcher_menu_locked(const UiLock& lock);
// On each frame that shows the launcher: the update callback, if any.
void update_launcher_menu();
ContextId get_launcher_context_id();
LauncherMenu* get_launcher_menu();
// The first registered game's options menu in the centre layout, with
// "Load ROM"/"Start Game", "Controls", "Settings", "Mods" and "Quit Game".
void default_launcher_init_callback(LauncherMenu* launcher);

// What the player is told of a ROM image at `path` that tolvak::select_rom
// refused for the game: the title and the text of the launcher's prompt,
// which the start-up message box of a ROM named on the command line shows
// too. Empty for a result that tells nothing.
inline constexpr const char* rom_refusal_title = "Cannot load ROM";
std::string rom_refusal_text(tolvak::RomSelectResult result, const std::filesystem::path& path,
                             const std::u8string& game_id);

} // namespace tolvakui
