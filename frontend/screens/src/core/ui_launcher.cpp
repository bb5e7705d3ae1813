/*
 * Builds the launcher page, lets the player load a ROM or start the game, and offers a chooser
 * when the game has custom modes. init_launcher_menu_locked makes the context and the page, then
 * hands the page to the registered init callback or to the default one, which adds the options. A
 * click runs an option's callback under the UI lock: it opens the settings on a tab, opens a
 * prompt, asks for a ROM file or starts the game. Starting goes through show_game_modes, which may
 * put the chooser in front; the row picked there then does the actual start. Elements are touched
 * with the launcher's context open, so code reached from a queue or a dialog opens it first.
 */
#include "tolvakui/screens/ui_launcher.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <memory>
#include <optional>
#include <utility>

#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/version.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_mod_menu.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/runtime/file_browser.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace tolvakui {

namespace {

using theme::color;

// The page's shared state. launcher_menu stays null until init_launcher_menu_locked has made the
// page, and it is set before the init callback runs, so that callback may already reach the page
// through get_launcher_menu.
ContextId launcher_context;
LauncherMenu* launcher_menu = nullptr;
std::function<void(LauncherMenu*)> launcher_init_callback;
std::function<void(LauncherMenu*)> launcher_update_callback;

// Opens the launcher context unless it is the one open on this thread, and
// closes it again at the end in that case.
class LauncherScope {
public:
    // Scopes may nest: an inner one finds the context open, records false and leaves the closing
    // to whoever opened it.
    LauncherScope() : opened(launcher_context.open_if_not_already()) {}
    ~LauncherScope() {
        if (opened) {
            launcher_context.close();
        }
    }
    // A copy would carry the same flag and close the context a second time.
    LauncherScope(const LauncherScope&) = delete;
    LauncherScope& operator=(const LauncherScope&) = delete;

private:
    bool opened;
};

std::vector<char> as_chars(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The text of each refusal of a ROM, by its result code; none for a code
// that shows no prompt.
const char* refusal_text(tolvak::RomSelectResult result) {
    // Two results reach the default branch: stored, which is no refusal, and incomplete, whose
    // text needs the file's size and is made by incomplete_rom_text.
    switch (result) {
    case tolvak::RomSelectResult::open_failed: return "Failed to open ROM file.";
    case tolvak::RomSelectResult::not_a_rom: return "This is not a valid ROM file.";
    case tolvak::RomSelectResult::wrong_game: return "This ROM is not the correct game.";
    case tolvak::RomSelectResult::revision_not_supported_yet: return "This game is not supported.";
    case tolvak::RomSelectResult::wrong_revision:
        return "This ROM is the correct game, but the wrong version. Use the North America revision 0 ROM "
               "(.z64, .n64 or .v64).";
    case tolvak::RomSelectResult::unknown_game: return "The ROM could not be imported.";
    case tolvak::RomSelectResult::store_failed:
        return "Could not store the ROM. Check that the game data folder is writable and has enough free space.";
    default: return nullptr;
    }
}

// A byte count with its thousands grouped: "33,554,432".
std::string grouped(std::uintmax_t count) {
    std::string digits = std::to_string(count);
    // Commas go in from the right, so the positions still to come on the left don't shift.
    // "33554432" has 8 digits: one goes in at 5, giving "33554,432", then one at 2, giving
    // "33,554,432", and -1 ends the loop. The index is signed because a count of one or two digits
    // starts below zero; with three digits it starts at 0, so no comma leads the number.
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

// The refusal of a file that starts as a ROM image but stops short, with
// how much of the image it holds.
std::string incomplete_rom_text(const std::filesystem::path& path, const std::u8string& game_id) {
    // With an error code, file_size reports a failure without throwing. Its return value is then
    // the largest uintmax_t, which is why the text below shows 0 instead. An unregistered game
    // likewise gives an expected size of 0.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const std::optional<tolvak::GameEntry> game = tolvak::find_game(game_id);
    const std::uint64_t expected = game ? game->expected_rom_size : 0;
    return "This ROM file is incomplete: it holds " + grouped(error ? 0 : size) + " of the " + grouped(expected) +
           " bytes of the ROM. Copy the whole ROM file again.";
}

// Each fixed option opens the settings on one tab, with the hold of the UI
// lock that its click came with. The option keeps the launcher's focus for
// when the launcher shows again, once the settings close.
void open_settings_on(const UiLock& lock, const std::string& mod_game_id, const std::string& tab_id,
                      GameOption* option) {
    // The order matters here. The mod id is set before the settings open, so that they open for
    // this menu's game, and the other contexts are hidden before config::open_locked, since hiding
    // them afterwards would take the settings away too.
    launcher_context.set_autofocus_element(option);
    update_game_mod_id(mod_game_id);
    const HeldContextSwap no_context{lock};
    config::set_tab_locked(lock, tab_id);
    hide_all_contexts_locked(lock);
    config::open_locked(lock);
}

// Returns the option it was given, so an add function can set the callback and return in one
// statement.
GameOption* with_locked_callback(GameOption* option, std::function<void(const UiLock&)> callback) {
    option->set_callback_locked(std::move(callback));
    return option;
}

} // namespace

// --- The page ---------------------------------------------------------------------------

LauncherMenu::LauncherMenu(ResourceId id, Element* parent, ContextId) : Element(id, parent, 0, "div", false) {
    set_position(Position::Relative);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    set_background_color(color::Background1);

    background_container = make_element<Element>(this, 0u, "div", false);
    background_container->set_position(Position::Absolute);
    background_container->set_top(0.0f, Unit::Dp);
    background_container->set_left(0.0f, Unit::Dp);
    background_container->set_height(100.0f, Unit::Percent);
    background_container->set_width(100.0f, Unit::Percent);

    // The whole width, centred: a box that starts at the middle has only
    // half the page to shrink into, and a narrow window wraps the title.
    title_container = make_element<Element>(this, 0u, "div", false);
    title_container->set_position(Position::Absolute);
    title_container->set_top(25.0f, Unit::Percent);
    title_container->set_left(0.0f, Unit::Dp);
    title_container->set_translate_2D(0.0f, -50.0f, Unit::Percent);
    title_container->set_width(100.0f, Unit::Percent);
    title_container->set_height_auto();
    title_container->set_text_align(TextAlign::Center);
    Label* title = make_element<Label>(title_container, std::string_view{programconfig::get_program_name()},
                                       theme::Typography::Heading1);
    title->set_color(color::Primary);

    menu_container = make_element<Element>(this, 0u, "div", false);
    menu_container->set_position(Position::Absolute);
    // The options menu is placed inside this box, so its own offsets add to the inset: 24 dp from
    // the left in the Left layout comes to 48 dp from the edge of the page.
    menu_container->set_inset(24.0f, Unit::Dp);

    version_label = make_element<Label>(this, "v" + tolvak::get_project_version().to_string(), LabelStyle::Normal);
    version_label->set_position(Position::Absolute);
    version_label->set_bottom(4.0f, Unit::Dp);
    version_label->set_left(4.0f, Unit::Dp);
}

LauncherMenu::~LauncherMenu() = default;

// Keeps the title clear of the options on a low window. It runs on each launcher update with the
// context open and works from the sizes of the last layout. There is nothing to fit once the title
// has been removed, or while no menu or no option exists.
void LauncherMenu::fit_title() {
    if (title_container == nullptr || game_options_menu == nullptr || game_options_menu->get_options().empty()) {
        return;
    }
    const float page_top = get_absolute_top();
    const float page_height = get_client_height();
    // The first option added is taken as the top of the menu. Subtracting the page's top gives a
    // distance within the page, which is what set_top expects.
    const float options_top = game_options_menu->get_options().front()->get_absolute_top() - page_top;
    const float title_height = title_container->get_client_height();
    if (page_height <= 0.0f || options_top <= 0.0f || title_height <= 0.0f) {
        return; // not laid out yet
    }
    // The title's middle stands at its top (it is moved up by half its
    // height); a margin of a fifth of its height keeps it off the options.
    const float quarter = page_height * 0.25f;
    // 0.7 is the half of the title below its middle plus the fifth for the margin. On a page 800
    // high with a title of 100, the title needs 200 + 70 = 270: options that start at 300 leave it
    // at 25%, options that start at 240 make it move.
    if (quarter + title_height * 0.7f <= options_top) {
        // The flag limits this to the first update after the room returns, so the style isn't set
        // again on each later one.
        if (title_moved) {
            title_container->set_top(25.0f, Unit::Percent);
            title_moved = false;
        }
        return;
    }
    // Half the distance puts the title's middle midway between the page's top and the options:
    // with options at 240 it stands at 120, and a title of 100 covers 70 to 170. This is set on
    // each update while room is short, as the options may move with the window.
    title_container->set_top(options_top * 0.5f, Unit::Px);
    title_moved = true;
}

// Makes the menu with no options in it; the caller adds them through the returned pointer. A
// second call replaces the menu, so pointers to the earlier one or its options should be dropped.
// The thumbnail comes as a span, which owns no bytes, and it is read only when the chooser builds
// its rows.
GameOptionsMenu* LauncherMenu::init_game_options_menu(const std::u8string& game_id, const std::string& mod_game_id,
                                                      const std::string& display_name,
                                                      std::span<const std::uint8_t> thumbnail,
                                                      GameOptionsMenuLayout layout) {
    if (game_options_menu != nullptr) {
        // Out of the box's child list, but still the context's: it is
        // destroyed with the context's loose elements.
        menu_container->remove_child(game_options_menu->get_resource_id(), false);
        // Callbacks of the old menu's options capture its this pointer, so the menu has to outlive
        // its removal from the page.
        get_current_context().add_loose_element(game_options_menu);
    }
    game_options_menu =
        make_element<GameOptionsMenu>(menu_container, game_id, mod_game_id, display_name, thumbnail, layout);
    update_game_mod_id(mod_game_id);
    return game_options_menu;
}

Svg* LauncherMenu::set_launcher_background_svg(const std::string& path) {
    // A second call replaces the picture, and the pointer returned by the first call is then no
    // longer valid.
    if (background_svg != nullptr) {
        background_container->clear_children();
        background_svg = nullptr;
    }
    background_svg = make_element<Svg>(background_container, std::string_view{path});
    background_svg->set_position(Position::Absolute);
    // The top edge goes to the middle of the page and the translation lifts the picture by half
    // its own height, which centres it whatever height follows from the full width.
    background_svg->set_top(50.0f, Unit::Percent);
    background_svg->set_left(0.0f, Unit::Dp);
    background_svg->set_height_auto();
    background_svg->set_width(100.0f, Unit::Percent);
    background_svg->set_translate_2D(0.0f, -50.0f, Unit::Percent);
    return background_svg;
}

void LauncherMenu::remove_default_title() {
    // Clearing the pointer makes a second call do nothing and makes fit_title return early.
    if (title_container != nullptr) {
        remove_child(title_container->get_resource_id(), true);
        title_container = nullptr;
    }
}

// Shows the chooser in place of the options. Call it with the launcher's context open, as
// show_game_modes does. The chooser is made on first use and kept afterwards; its rows are not
// made here but in the update event queued at the end.
void LauncherMenu::show_game_mode_menu(const std::u8string& game_id, const std::string& display_name,
                                       std::span<const std::uint8_t> thumbnail) {
    if (game_options_menu != nullptr) {
        game_options_menu->set_display(Display::None);
    }
    if (game_mode_menu == nullptr) {
        game_mode_menu = make_element<GameModeMenu>(this);
    }
    game_mode_menu->game_id = game_id;
    game_mode_menu->display_name = display_name;
    game_mode_menu->thumbnail = thumbnail;
    game_mode_menu->set_display(Display::Flex);
    game_mode_menu->list->clear_children();
    // These are plain pointers to the rows just cleared, so both lists have to be emptied
    // together.
    game_mode_menu->options.clear();
    game_mode_menu->rebuild_needed = true;
    game_mode_menu->queue_update();
}

// The way back from the chooser for a picked row, the "Go back" button and the menu actions alike.
// The chooser is hidden, not destroyed, and its old rows stay until the next show clears them;
// only the images are given up now.
void LauncherMenu::hide_game_mode_menu() {
    if (game_mode_menu != nullptr) {
        game_mode_menu->set_display(Display::None);
        game_mode_menu->release_thumbnails();
    }
    if (game_options_menu != nullptr) {
        game_options_menu->set_display(Display::Flex);
        // There is no primary option if the menu was built without a start or load option.
        if (GameOption* primary = game_options_menu->get_primary_option()) {
            primary->focus();
        }
    }
}

// --- The game options menu ------------------------------------------------------------

GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, std::u8string game, std::string mod_game,
                                 std::string name, std::span<const std::uint8_t> thumbnail_bytes,
                                 GameOptionsMenuLayout menu_layout)
        : Element(id, parent, event_bit(EventType::MenuAction), "div", false), game_id(std::move(game)),
          mod_game_id(std::move(mod_game)), display_name(std::move(name)), thumbnail(thumbnail_bytes),
          layout(menu_layout) {
    // Checked once, when the menu is made. The load option's callback sets it to true after a ROM
    // has been stored, so that the same option starts the game from then on.
    rom_valid = tolvak::is_rom_valid(game_id);
    set_position(Position::Absolute);
    set_display(Display::Flex);
    set_height_auto();
    set_width(50.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_gap(8.0f, Unit::Dp);
    set_align_items(AlignItems::Center);
    set_as_navigation_container(NavigationType::Vertical);
    set_nav_wrapping(true);
    switch (layout) {
    case GameOptionsMenuLayout::Left:
        set_left(24.0f, Unit::Dp);
        set_bottom(24.0f, Unit::Dp);
        break;
    case GameOptionsMenuLayout::Center:
        // The left edge goes to the middle and the translation moves the menu back by half its own
        // width. In a container 1000 wide the menu is 500 wide, starts at 500 and is moved by 250,
        // so it covers 250 to 750.
        set_left(50.0f, Unit::Percent);
        set_bottom(25.0f, Unit::Percent);
        set_translate_2D(-50.0f, 0.0f, Unit::Percent);
        break;
    case GameOptionsMenuLayout::Right:
        set_right(24.0f, Unit::Dp);
        set_bottom(24.0f, Unit::Dp);
        break;
    default: break;
    }
}

GameOptionsMenu::~GameOptionsMenu() = default;

// Options appear in the order they are added, and fit_title measures from the first one.
GameOption* GameOptionsMenu::add_option(const std::string& title, std::function<void()> callback) {
    GameOption* option = make_element<GameOption>(this, title, std::move(callback), layout);
    options.push_back(option);
    return option;
}

// One option serves both purposes. The label is chosen now, but the callback looks at rom_valid at
// each click, so after a successful load only the title has to change. With start_after_load
// false, the player presses the option again to start.
GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& load_label,
                                                               const std::string& start_label, bool start_after_load) {
    GameOption* option = add_option(rom_valid ? start_label : load_label, {});
    option->set_as_primary_focus(true);
    get_current_context().set_autofocus_element(option);
    option->set_callback_locked([this, option, start_label, start_after_load](const UiLock& lock) {
        if (rom_valid) {
            const HeldContextSwap no_context{lock};
            start_game_locked(lock);
            return;
        }
        // The callback keeps this and the option by pointer, so both must still exist when the
        // file dialog reports back.
        select_rom_locked(lock, [this, option, start_label, start_after_load](bool stored) {
            // A refusal has been shown by select_rom_locked where there is a text for it; the
            // option keeps its load label, so the player can try again.
            if (!stored) {
                return;
            }
            rom_valid = true;
            {
                // This runs from the dialog's callback, where the launcher's context need not be
                // open, and the title can't be set without it. The block closes the scope before
                // the start is queued.
                LauncherScope scope;
                option->set_title(start_label);
            }
            if (start_after_load) {
                // Queued so that the start runs after this callback has returned, with the lock
                // that the queue hands in.
                queue_ui_action([this](const UiLock& lock) { start_game_locked(lock); });
            }
        });
    });
    // hide_game_mode_menu gives the focus back to this option.
    primary_option = option;
    return option;
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& title) {
    // The option is made with an empty callback because the real one captures the option's own
    // pointer, which doesn't exist before this call. The settings and mods options are built the
    // same way and differ in the tab they open.
    GameOption* option = add_option(title, {});
    return with_locked_callback(option, [this, option](const UiLock& lock) {
        open_settings_on(lock, mod_game_id, config::controls::id, option);
    });
}

GameOption* GameOptionsMenu::add_settings_option(const std::string& title) {
    GameOption* option = add_option(title, {});
    return with_locked_callback(option, [this, option](const UiLock& lock) {
        open_settings_on(lock, mod_game_id, config::general::id, option);
    });
}

GameOption* GameOptionsMenu::add_mods_option(const std::string& title) {
    GameOption* option = add_option(title, {});
    return with_locked_callback(
        option, [this, option](const UiLock& lock) { open_settings_on(lock, mod_game_id, config::mods::id, option); });
}

GameOption* GameOptionsMenu::add_quit_option(const std::string& title) {
    return with_locked_callback(add_option(title, {}), [](const UiLock& lock) {
        // The prompt takes its record's lock before a context's, so the context the click came
        // with is put aside before the prompt opens.
        const HeldContextSwap no_context{lock};
        open_quit_game_prompt_locked(lock);
    });
}

void GameOptionsMenu::select_rom(std::function<void(bool)> callback) {
    // Declared before the lock, so the caller's context is closed first and the UI lock taken
    // second; leaving the function undoes them in the opposite order.
    CallerContextClosed caller;
    const UiLock lock;
    select_rom_locked(lock, std::move(callback));
}

// Asks for a file and tries to store it as this menu's ROM. The callback gets true only when the
// ROM was stored, and false for a cancelled dialog or a refusal. The menu must outlive the dialog,
// whose callback captures this.
void GameOptionsMenu::select_rom_locked(const UiLock& lock, std::function<void(bool)> callback) {
    file::FileDialogOptions dialog{"Load ROM", {".z64", ".n64", ".v64"}};
    file::open_file_dialog_locked(
        lock,
        [this, callback = std::move(callback)](const UiLock& held, bool chosen, const std::filesystem::path& path) {
            if (!chosen) {
                callback(false);
                return;
            }
            const tolvak::RomSelectResult result = tolvak::select_rom(path, game_id);
            if (result == tolvak::RomSelectResult::stored) {
                callback(true);
                return;
            }
            if (const std::string text = rom_refusal_text(result, path, game_id); !text.empty()) {
                // The prompt is opened with the lock passed to the dialog's callback, not the one
                // from the outer call, which may have been released by then. It doesn't wait for
                // an answer: callback(false) follows right after.
                open_info_prompt_locked(
                    held, rom_refusal_title, text, "OK", [] {}, ButtonStyle::Danger);
            }
            callback(false);
        },
        std::move(dialog));
}

std::string rom_refusal_text(tolvak::RomSelectResult result, const std::filesystem::path& path,
                             const std::u8string& game_id) {
    // Handled apart from the fixed texts because its message needs the path and the game. An empty
    // result tells the caller to show no prompt.
    if (result == tolvak::RomSelectResult::incomplete) {
        return incomplete_rom_text(path, game_id);
    }
    const char* text = refusal_text(result);
    // A std::string must not be made from a null pointer, so a code without a text becomes an
    // empty string.
    return text != nullptr ? text : "";
}

// The empty mode id stands for the game without a custom mode, the same id that the chooser's
// first row carries. If the chooser was shown, nothing starts here; a click on one of its rows
// does that later.
void GameOptionsMenu::start_game() {
    if (!show_game_modes()) {
        tolvakui::start_game(game_id, "");
    }
}

void GameOptionsMenu::start_game_locked(const UiLock& lock) {
    if (!show_game_modes()) {
        tolvakui::start_game_locked(lock, game_id, "");
    }
}

// Returns true when the chooser has taken over, false when the caller should start the game
// itself. The mod id is set first because make_options lists the mods of whichever game is
// current.
bool GameOptionsMenu::show_game_modes() {
    update_game_mod_id(mod_game_id);
    if (tolvak::mods::game_mode_count(mod_game_id, false) == 0) {
        return false;
    }
    // Some callers arrive with the context put aside, others may have it open; the scope serves
    // both.
    LauncherScope scope;
    get_launcher_menu()->show_game_mode_menu(game_id, display_name, thumbnail);
    return true;
}

void GameOptionsMenu::process_event(const Event& event) {
    if (event.type == EventType::MenuAction && std::get<EventMenuAction>(event.variant).action == MenuAction::Back) {
        // Opened after the event, when no element's context is held open: the
        // prompt takes its record's lock before a context's.
        queue_ui_action([](const UiLock& lock) { open_quit_game_prompt_locked(lock); });
    }
}

// --- The game-mode chooser ------------------------------------------------------------

GameModeMenu::GameModeMenu(ResourceId id, Element* parent)
        : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_position(Position::Absolute);
    set_left(0.0f, Unit::Dp);
    set_top(0.0f, Unit::Dp);
    set_height(100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_background_color(color::ModalOverlay);

    wrapper = make_element<Element>(this, 0u, "div", false);
    wrapper->set_position(Position::Relative);
    wrapper->set_height_auto();
    wrapper->set_width(100.0f, Unit::Percent);
    wrapper->set_max_width(1376.0f, Unit::Dp);
    wrapper->set_as_navigation_container(NavigationType::Vertical);

    Element* header = make_element<Element>(wrapper, 0u, "div", false);
    header->set_display(Display::Flex);
    header->set_align_items(AlignItems::Center);
    header->set_justify_content(JustifyContent::Center);
    header->set_height(112.0f, Unit::Dp);
    header->set_width(100.0f, Unit::Percent);
    header->set_gap(16.0f, Unit::Dp);

    Element* list_area = make_element<Element>(wrapper, 0u, "div", false);
    list_area->set_position(Position::Relative);
    list_area->set_height_auto();
    // A row is 136 dp high, so 612 dp shows four and a half rows before the list scrolls.
    list_area->set_max_height(612.0f, Unit::Dp);
    list_area->set_width(100.0f, Unit::Percent);
    list_area->set_overflow_y(Overflow::Scroll);

    // The rows get an element of their own inside the scrolling area, so clearing the list for a
    // rebuild removes rows and nothing else.
    list = make_element<Element>(list_area, 0u, "div", false);
    list->set_position(Position::Relative);
    list->set_height_auto();
    list->set_width(100.0f, Unit::Percent);
    list->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = make_element<Element>(wrapper, 0u, "div", false);
    footer->set_display(Display::Flex);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_align_items(AlignItems::Center);
    footer->set_height(112.0f, Unit::Dp);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);

    make_element<Label>(header, std::string_view{"Select Game Mode"}, theme::Typography::Heading3);

    Element* footer_group = make_element<Element>(footer, 0u, "div", false);
    footer_group->set_flex(1.0f, 1.0f);
    footer_group->set_display(Display::Flex);
    footer_group->set_flex_direction(FlexDirection::Row);
    footer_group->set_justify_content(JustifyContent::FlexStart);
    footer_group->set_align_items(AlignItems::Center);

    Button* go_back = make_element<Button>(footer_group, "Go back", ButtonStyle::Basic, ButtonSize::Medium);
    go_back->set_width_auto();
    go_back->set_white_space(WhiteSpace::Nowrap);
    go_back->add_pressed_callback([] { get_launcher_menu()->hide_game_mode_menu(); });
}

// The images are registered by name apart from the elements, so destroying the rows alone would
// not release them.
GameModeMenu::~GameModeMenu() { release_thumbnails(); }

// thumbnail_names holds the names queued by this chooser, so a row whose mod has no thumbnail
// causes no release. Clearing the names makes a repeated call harmless, as happens when hiding is
// followed by a rebuild or the destructor.
void GameModeMenu::release_thumbnails() {
    for (const std::string& name : thumbnail_names) {
        release_image(name);
    }
    thumbnail_names.clear();
}

// Fills the emptied list: first the plain game, then each enabled mod that is a custom game mode.
// The row for the latest mode gets the focus if it is listed, otherwise the first row does.
void GameModeMenu::make_options() {
    release_thumbnails();
    // Run by a row's click, under the hold of the UI lock it is delivered with.
    auto select = [this](const std::string& mode_id) {
        // The id is a reference into the clicked row, so it is copied before anything else
        // happens. Hiding touches elements and therefore comes before the context is put aside for
        // the start.
        selected_mode_id = mode_id;
        get_launcher_menu()->hide_game_mode_menu();
        const UiLock& lock = UiLock::held();
        const HeldContextSwap no_context{lock};
        tolvakui::start_game_locked(lock, game_id, selected_mode_id);
    };
    selected_mode_id.clear();
    const std::string latest = tolvak::mods::get_latest_game_mode_id();

    // For a game id "abc" the name is "?/game/abc/thumb". The name must match between the queued
    // bytes and the row's image, or the row can't find its picture.
    const std::string base_name = "?/game/" + std::string(game_id.begin(), game_id.end()) + "/thumb";
    if (!thumbnail.empty()) {
        queue_image_from_bytes_file(base_name, as_chars(thumbnail));
        thumbnail_names.insert(base_name);
    }
    GameModeOption* base_row = make_element<GameModeOption>(list, select, std::string{}, display_name, base_name);
    options.push_back(base_row);

    bool latest_found = false;
    for (const tolvak::mods::ModDetails& details : tolvak::mods::get_all_mod_details(get_game_mod_id())) {
        // A mod is listed only if it is a custom game mode and is enabled, either by itself or
        // automatically.
        if (!details.custom_gamemode ||
            !(tolvak::mods::is_mod_enabled(details.mod_id) || tolvak::mods::is_mod_auto_enabled(details.mod_id))) {
            continue;
        }
        const std::string name = "?/mods/" + details.mod_id + "/thumb";
        std::vector<char> bytes = tolvak::mods::get_mod_thumbnail(details.mod_id);
        if (!bytes.empty()) {
            queue_image_from_bytes_file(name, bytes);
            thumbnail_names.insert(name);
        }
        GameModeOption* row = make_element<GameModeOption>(list, select, details.mod_id, details.display_name, name);
        options.push_back(row);
        if (details.mod_id == latest) {
            // Set before focus(), since the row's Focus handler reads the flag and clears it.
            row->set_focused_by_rebuild(true);
            row->focus();
            latest_found = true;
        }
    }
    // If the latest mode is gone or disabled, selected_mode_id stays empty. That matches the first
    // row's id, so the later scroll finds that row.
    if (latest_found) {
        selected_mode_id = latest;
    } else {
        base_row->set_focused_by_rebuild(true);
        base_row->focus();
    }
}

void GameModeMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        // Building and scrolling are spread over three updates. The first makes the rows and sets
        // the countdown to 2, the second lowers it to 1, and the third reaches 0 and scrolls to
        // the selected row. The wait gives the new rows time to be laid out, as they have no
        // position to scroll to before that. A new show in between starts again from the rebuild.
        if (rebuild_needed) {
            make_options();
            rebuild_needed = false;
            scroll_countdown = 2;
            queue_update();
        } else if (scroll_countdown != 0) {
            if (--scroll_countdown != 0) {
                queue_update();
            } else {
                for (GameModeOption* option : options) {
                    if (option->get_mode_id() == selected_mode_id) {
                        option->scroll_into_view(false);
                        break;
                    }
                }
            }
        }
        break;
    case EventType::MenuAction: {
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        if (action == MenuAction::Back || action == MenuAction::Toggle) {
            get_launcher_menu()->hide_game_mode_menu();
        }
        break;
    }
    default: break;
    }
}

// One row of the chooser: a picture and a title. It keeps its mode id and passes it to the
// callback on a click, so the row itself knows nothing about starting a game.
GameModeOption::GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> callback,
                               std::string mode, std::string title, std::string thumbnail_name)
        : Element(id, parent,
                  event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                      event_bit(EventType::Update),
                  "div", false),
          mode_id(std::move(mode)), select_callback(std::move(callback)) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    // The picture's 120 dp plus 8 dp of padding above and below.
    set_height(136.0f, Unit::Dp);
    set_padding(8.0f, Unit::Dp);
    set_border_left_width(2.0f, Unit::Dp);
    set_border_color(color::Transparent);
    set_background_color(color::Transparent);
    set_cursor(Cursor::Pointer);
    set_color(color::Text);
    set_focusable(true);
    set_tab_index_auto();

    hover_style.set_background_color(color::Elevated);
    // The styles are added by address, so they are members that live as long as the row; this also
    // lets the Update handler recolour focus_style later.
    add_style(&hover_style, hover_state);
    focus_style.set_color(color::SecondaryA80);
    add_style(&focus_style, focus_state);

    thumbnail = make_element<Image>(this, std::string_view{thumbnail_name});
    thumbnail->set_width(120.0f, Unit::Dp);
    thumbnail->set_height(120.0f, Unit::Dp);
    // The minimum sizes keep a long title from squeezing the picture in the flex row.
    thumbnail->set_min_width(120.0f, Unit::Dp);
    thumbnail->set_min_height(120.0f, Unit::Dp);

    text_column = make_element<Element>(this, 0u, "div", false);
    text_column->set_display(Display::Flex);
    text_column->set_flex_direction(FlexDirection::Column);
    text_column->set_justify_content(JustifyContent::Center);
    text_column->set_align_items(AlignItems::FlexStart);
    text_column->set_width_auto();
    text_column->set_margin_left(16.0f, Unit::Dp);
    text_column->set_padding_top(8.0f, Unit::Dp);
    text_column->set_padding_bottom(8.0f, Unit::Dp);
    text_column->set_height(120.0f, Unit::Dp);
    text_column->set_max_height(120.0f, Unit::Dp);
    // A title that wraps past the column's height is cut off instead of running out of the row.
    text_column->set_overflow_y(Overflow::Hidden);

    title_label = make_element<Label>(text_column, std::string_view{title}, theme::Typography::Heading2);
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click: select_callback(mode_id); break;
    case EventType::Focus:
        set_style_enabled(focus_state, std::get<EventFocus>(event.variant).active);
        // The flag holds for one focus event: focus given by a rebuild passes false, and later
        // focus, such as by navigation, passes true.
        scroll_into_view(!focused_by_rebuild);
        focused_by_rebuild = false;
        queue_update();
        break;
    case EventType::Hover: set_style_enabled(hover_state, std::get<EventHover>(event.variant).active); break;
    case EventType::Update:
        // The pulse keeps itself going by queueing the next update while the row has focus, and
        // stops at the first update after the focus is lost. The Focus case queues the first one.
        if (is_style_enabled(focus_state)) {
            focus_style.set_color(get_pulse_color(750));
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// --- Context and callbacks ------------------------------------------------------------

void register_launcher_init_callback(std::function<void(LauncherMenu*)> callback) {
    // The swap leaves the earlier callback in the parameter, which is destroyed on return. The
    // init callback must be registered before init_launcher_menu_locked runs, as it is read only
    // there.
    std::swap(launcher_init_callback, callback);
}

void register_launcher_update_callback(std::function<void(LauncherMenu*)> callback) {
    std::swap(launcher_update_callback, callback);
}

void init_launcher_menu() {
    const UiLock lock;
    init_launcher_menu_locked(lock);
}

void init_launcher_menu_locked(const UiLock& lock) {
    launcher_context = create_context_locked(lock);
    launcher_context.open();
    launcher_menu = make_element<LauncherMenu>(launcher_context.get_root_element(), launcher_context);
    // A registered callback replaces the default setup completely, so it has to create the options
    // menu itself if the page is to have one. It runs with the launcher's context open.
    if (launcher_init_callback) {
        launcher_init_callback(launcher_menu);
    } else {
        default_launcher_init_callback(launcher_menu);
    }
    launcher_context.close();
}

// The callback runs before fit_title, so a title or menu it removes or replaces is already taken
// into account. Unlike LauncherScope, this opens and closes the context unconditionally.
void update_launcher_menu() {
    launcher_context.open();
    if (launcher_update_callback) {
        launcher_update_callback(launcher_menu);
    }
    if (launcher_menu != nullptr) {
        launcher_menu->fit_title();
    }
    launcher_context.close();
}

ContextId get_launcher_context_id() { return launcher_context; }

// Null before init_launcher_menu_locked has made the page.
LauncherMenu* get_launcher_menu() { return launcher_menu; }

void default_launcher_init_callback(LauncherMenu* launcher) {
    const std::optional<tolvak::GameEntry> game = tolvak::first_registered_game();
    if (!game) {
        // Nothing to offer: the page shows its title alone.
        return;
    }
    GameOptionsMenu* menu = launcher->init_game_options_menu(game->game_id, game->mod_game_id, game->display_name,
                                                             game->thumbnail_image, GameOptionsMenuLayout::Center);
    update_game_mod_id(game->mod_game_id);
    // The order of these calls is the order on the page. False means that a loaded ROM only turns
    // the option into "Start Game" and doesn't start at once.
    menu->add_start_game_or_load_rom_option("Load ROM", "Start Game", false);
    menu->add_setup_controls_option("Controls");
    menu->add_settings_option("Settings");
    menu->add_mods_option("Mods");
    menu->add_quit_option("Quit Game");
}

} // namespace tolvakui
