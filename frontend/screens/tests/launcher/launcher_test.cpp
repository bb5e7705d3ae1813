// The launcher in the UI runtime headless: its page and default content,
// the game options menu with real keys through the UI's event queue, ROM
// selection through the file browser's dialog over fixture files (the
// build's demo cartridge in its three byte orders, made by dd and objcopy;
// stored copies compared with sha256sum), the automatic start, and the
// game-mode chooser over mod folders in a temporary configuration folder.
// Starting a game changes the process's session for good, so every case
// that starts one runs in a fresh process, which ends the UI before it
// exits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "file_browser_internal.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/session.hpp"
#include "libtolvak/version.hpp"
#include "runtime_support.hpp"
#include "shown_text.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/screens/ui_mod_menu.hpp"
#include "tolvakui/runtime/file_browser.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/runtime/ui_queues.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvakui;
using tolvakui::test::shown_text;

// The standard output of a command line (fixture tools only).
std::string run(const std::string& command) {
    // popen gives only the standard output, and a failure is recorded with ADD_FAILURE, which does
    // not end the test: the caller still gets whatever text was read.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    // fgets takes at most 511 characters at a time, so a longer line arrives in pieces and is
    // joined in output.
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // A pipe that did not open counts as a failure before pclose is reached, because the || stops
    // there. Otherwise pclose waits for the command and any status other than 0 is a failure.
    if (pipe == nullptr || ::pclose(pipe) != 0) {
        ADD_FAILURE() << "command failed: " << command;
    }
    return output;
}

// A missing file gives an empty string instead of a failed command, so a test can compare with ""
// to say that no copy was stored. sha256sum prints the digest, a space and the file name; only the
// part before the first space is kept. The path is put between single quotes, so it must not
// contain one.
std::string sha256_of(const fs::path& file) {
    if (!fs::exists(file)) {
        return "";
    }
    const std::string line = run("sha256sum '" + file.string() + "'");
    return line.substr(0, line.find(' '));
}

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete when this returns. Missing parent folders are created first, which lets write_mod
// name a file in a new folder.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The name in the demo cartridge's header (offset 0x20, 20 bytes, padded).
std::string demo_header_name() {
    // The string starts as 20 zero bytes and is trimmed from the back only, so spaces inside the
    // name stay. A name of 10 letters and 10 padding spaces comes back as the 10 letters.
    std::ifstream in(DEMO_ROM_PATH, std::ios::binary);
    std::string name(20, '\0');
    in.seekg(0x20);
    in.read(name.data(), 20);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) {
        name.pop_back();
    }
    return name;
}

// A big-endian image of `size` bytes with this header name.
std::string small_rom(const std::string& name, std::size_t size = 4096) {
    // The name overwrites as many bytes as it is long, so the image keeps its size as long as that
    // is at least 0x20 plus the length of the name. Everything else stays zero, which gives the
    // image a valid start and name but not the contents of the demo cartridge.
    std::string rom(size, '\0');
    rom[0] = '\x80';
    rom[1] = '\x37';
    rom[2] = '\x12';
    rom[3] = '\x40';
    rom.replace(0x20, name.size(), name);
    return rom;
}

// An entry function that does nothing: a test can start the game and look at the session without
// any game code running.
void no_entry(std::uint8_t*, tolvak_context*) {}

// The demo cartridge's game, under an id of the test's.
tolvak::GameEntry demo_game(const std::u8string& id, const std::string& mod_game_id = {},
                            std::uint64_t expected_size = 0) {
    // The expected hash is parsed as hexadecimal text and the header name is read from the
    // cartridge itself, so the demo file matches this entry by construction. A size of 0 accepts
    // images of any size.
    tolvak::GameEntry game;
    game.expected_rom_size = expected_size;
    game.expected_rom_hash = std::stoull(DEMO_ROM_XXH3, nullptr, 16);
    game.header_name = demo_header_name();
    game.display_name = "Demo";
    game.game_id = id;
    game.mod_game_id = mod_game_id;
    game.entry_function = no_entry;
    return game;
}

// Base fixture for all cases here. It builds the page with its default content and offers helpers
// that look up elements, send keys and record prompts. The derived fixtures replace the content by
// registering an init callback and calling rebuild().
class Launcher : public test::UiRuntime {
protected:
    // The callbacks and the version have to be in place before the base SetUp, because the page
    // takes them while it is built. Empty callbacks leave the page with its default content.
    void SetUp() override {
        register_launcher_init_callback({});
        register_launcher_update_callback({});
        tolvak::get_project_version() = tolvak::Version{0, 1, 96, ""};
        UiRuntime::SetUp();
    }
    // The watcher goes first: it holds a pointer to this fixture, and without it the closing of
    // the prompt is not recorded. The init callback and the configuration path are process-wide,
    // so they are reset to keep them from the next test.
    void TearDown() override {
        detail::set_prompt_watcher({});
        // The prompt's state outlives the UI.
        close_prompt();
        UiRuntime::TearDown();
        register_launcher_init_callback({});
        tolvak::register_config_path({});
    }

    // The UI built again by its hooks, with the callbacks registered now.
    void rebuild() {
        // A changed callback or version shows only after this call. Element pointers taken before
        // it belong to the old UI, so page() and menu() have to be asked again.
        deinit_ui();
        init_ui(nullptr, nullptr);
        frame(0);
    }
    // page() and menu() look the elements up at each call instead of storing them, so they follow
    // a rebuild or a replaced options menu.
    LauncherMenu* page() { return get_launcher_menu(); }
    GameOptionsMenu* menu() { return page()->get_game_options_menu(); }
    std::vector<std::string> titles() {
        std::vector<std::string> result;
        for (GameOption* option : menu()->get_options()) {
            result.push_back(shown_text(option->get_label()));
        }
        return result;
    }
    // The options with the focus look, by title.
    std::vector<std::string> focused_titles() {
        // A list and not a single title, so that comparing it with one expected title also fails
        // when no option or more than one has the focus look.
        std::vector<std::string> result;
        for (GameOption* option : menu()->get_options()) {
            if (option->is_style_enabled(focus_state)) {
                result.push_back(shown_text(option->get_label()));
            }
        }
        return result;
    }
    // Down and up are handled in separate frames, and the key is released before the next press,
    // so two presses of the same key are two full strokes.
    void press(SDL_Keycode key) {
        queue_event(test::key_down(key));
        frame();
        queue_event(test::key_up(key));
        frame();
    }
    // Runs f with the launcher context open.
    void in_launcher(const std::function<void()>& f) {
        // Elements are created and given events directly inside f, which needs the launcher's
        // context open. An ASSERT that fails inside the lambda returns from the lambda only, so
        // the context is still closed.
        ContextId context = get_launcher_context_id();
        context.open();
        f();
        context.close();
    }
    // The prompt calls seen from now on.
    std::vector<detail::PromptCall>& watch_prompts() {
        // The returned reference is to the member that the watcher appends to, so it shows later
        // calls without asking again. Calls already recorded are kept; a test that watches
        // repeatedly has to clear them.
        detail::set_prompt_watcher([this](const detail::PromptCall& call) { prompts.push_back(call); });
        return prompts;
    }

    std::vector<detail::PromptCall> prompts;
};

TEST_F(Launcher, DefaultContentTitleAndVersion) {
    // No init callback is registered, so this is the content the page makes by itself: five
    // options, focus on the first, and no mod game id.
    EXPECT_TRUE(is_context_shown(get_launcher_context_id()));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Quit Game"}));
    EXPECT_EQ(focused_titles(), std::vector<std::string>{"Load ROM"}) << "the first option has the focus";
    EXPECT_EQ(shown_text(page()->get_title_container()), "JORVO test");
    EXPECT_EQ(shown_text(page()->get_version_label()), "v0.1.96");
    EXPECT_EQ(get_game_mod_id(), "");
    EXPECT_EQ(dump_lines_with({"text=\"v0.1.96\""}).size(), 1u);

    // The fourth part of the version is appended as it is: 0, 1, 96 and "-rc.2+b7" give
    // "v0.1.96-rc.2+b7". The label is made with the page, hence the rebuild.
    tolvak::get_project_version() = tolvak::Version{0, 1, 96, "-rc.2+b7"};
    rebuild();
    EXPECT_EQ(shown_text(page()->get_version_label()), "v0.1.96-rc.2+b7");
}

TEST_F(Launcher, TitleAndBackgroundPicture) {
    in_launcher([&] {
        page()->remove_default_title();
        EXPECT_EQ(page()->get_title_container(), nullptr);
        // Removing a title that is already gone has to do nothing.
        page()->remove_default_title();
        page()->set_launcher_background_svg("icons/X.svg");
        // The second picture takes the place of the first: the container is left with one child,
        // not two stacked pictures.
        Svg* second = page()->set_launcher_background_svg("icons/Trash.svg");
        EXPECT_EQ(page()->get_background_svg(), second);
        EXPECT_EQ(page()->get_background_container()->get_children(), std::vector<Element*>{second});
    });
    frame();
    EXPECT_TRUE(dump_lines_with({"JORVO test"}).empty()) << "the title is gone";
    EXPECT_EQ(dump_lines_with({"svg", "src=icons/Trash.svg"}).size(), 1u);
}

TEST_F(Launcher, SecondGameOptionsMenuReplacesTheFirst) {
    // Kept only to compare addresses; it is not followed once the second menu has replaced it.
    GameOptionsMenu* first = menu();
    in_launcher([&] {
        GameOptionsMenu* second =
            page()->init_game_options_menu(u8"other.game", "other", "Other", {}, GameOptionsMenuLayout::Right);
        EXPECT_EQ(menu(), second);
        const std::vector<Element*>& children = page()->get_menu_container()->get_children();
        EXPECT_EQ(children, std::vector<Element*>{second});
        EXPECT_EQ(get_game_mod_id(), "other");
        EXPECT_NE(first, second);
    });
}

TEST_F(Launcher, KeysMoveAroundTheOptionsWithWrapping) {
    // The focus starts on the first of five options. Up wraps to the last, "Quit Game", and Down
    // wraps back to "Load ROM". Four more presses of Down reach "Quit Game" again and the fifth
    // returns to the start, so both directions cross the end.
    const struct {
        SDL_Keycode key;
        const char* focused;
    } steps[] = {
        {SDLK_UP, "Quit Game"}, {SDLK_DOWN, "Load ROM"},  {SDLK_DOWN, "Controls"}, {SDLK_DOWN, "Settings"},
        {SDLK_DOWN, "Mods"},    {SDLK_DOWN, "Quit Game"}, {SDLK_DOWN, "Load ROM"},
    };
    for (const auto& step : steps) {
        press(step.key);
        EXPECT_EQ(focused_titles(), std::vector<std::string>{step.focused}) << "after key " << step.key;
    }
}

TEST_F(Launcher, BackAndQuitGameOpenTheQuitPrompt) {
    std::vector<detail::PromptCall>& calls = watch_prompts();
    press(SDLK_BACKSPACE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "choice");
    EXPECT_EQ(calls[0].header, "Are you sure you want to quit?");
    EXPECT_EQ(calls[0].style, ButtonStyle::Danger);
    EXPECT_EQ(calls[0].cancel_style, ButtonStyle::Tertiary);
    // The first prompt is closed and the record emptied, so that index 0 below can only be the
    // prompt from the option.
    close_prompt();
    calls.clear();
    {
        // The click is delivered directly and not through the event queue, so the test takes the
        // UI lock itself and passes it along in the event. The block releases it before the
        // checks.
        const UiLock lock;
        menu()->get_options().back()->handle_event(Event{EventType::Click, EventClick{}, &lock});
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header, "Are you sure you want to quit?");
}

// --- ROM selection ----------------------------------------------------------------

class RomSelection : public Launcher {
protected:
    // The folder is registered after the UI is up; tests that depend on it rebuild the page
    // through menu_for or prepare. Launcher::TearDown clears the path again.
    void SetUp() override {
        Launcher::SetUp();
        fs::create_directories(config());
        tolvak::register_config_path(config());
    }
    fs::path config() const { return folder.path() / "config"; }

    // The launcher built again for a game of its own, whose first option
    // loads a ROM and has the focus.
    GameOptionsMenu* menu_for(const std::u8string& id, std::uint64_t expected_size = 0) {
        // The game is registered before the rebuild, since the callback creates an option for its
        // id. The callback copies the id because it is kept and runs again at any later rebuild.
        // The last argument, false, means that a successful load only changes the option and does
        // not start the game; program_launcher passes true.
        tolvak::register_game(demo_game(id, {}, expected_size));
        register_launcher_init_callback([id](LauncherMenu* launcher) {
            launcher->init_game_options_menu(id, "", "Demo", {}, GameOptionsMenuLayout::Center)
                ->add_start_game_or_load_rom_option("Load ROM", "Start Game", false);
        });
        rebuild();
        frame();
        return menu();
    }
    // Activates the first option with Return; the browser opens.
    void open_browser() {
        press(SDLK_RETURN);
        ASSERT_TRUE(file::detail::browser().is_open) << "Return on \"Load ROM\" opens the browser";
        EXPECT_EQ(file::detail::browser().title, "Load ROM");
        EXPECT_EQ(file::detail::browser().extensions, (std::vector<std::string>{".z64", ".n64", ".v64"}));
    }
    // The browser's dialog answers with this file (as its row or its path
    // field would) on the next frame.
    void choose(const fs::path& file) {
        {
            // The lock covers only the answer and is released before the frame that handles it.
            const tolvakui::UiLock lock;
            file::detail::choose(file);
        }
        frame();
        EXPECT_FALSE(file::detail::browser().is_open);
    }

    jorvo_test::TempFolder folder{"launcher"};
};

TEST_F(RomSelection, EachResultShowsItsPrompt) {
    const fs::path fixtures = folder.path() / "fixtures";
    const fs::path demo = DEMO_ROM_PATH;
    fs::create_directories(fixtures);
    // conv=swab swaps the bytes in each pair and --reverse-bytes=4 reverses each group of four. A
    // start of 80 37 12 40 becomes 37 80 40 12 in the .v64 file and 40 12 37 80 in the .n64 file.
    run("dd if='" + demo.string() + "' of='" + (fixtures / "demo.v64").string() + "' conv=swab status=none");
    run("objcopy -I binary -O binary --reverse-bytes=4 '" + demo.string() + "' '" + (fixtures / "demo.n64").string() +
        "'");
    fs::copy_file(demo, fixtures / "demo.z64");
    // Three images that each break one rule. The short one has 60 bytes, still enough for the
    // whole name, which ends by byte 52. The odd one has 4098 bytes, which is not a multiple of
    // four. The last has a first byte that fits none of the three byte orders.
    std::string short_rom = small_rom(demo_header_name());
    short_rom.resize(60);
    std::string odd_rom = small_rom(demo_header_name(), 4098);
    std::string no_order = small_rom(demo_header_name());
    no_order[0] = 'J';
    write_file(fixtures / "short.z64", short_rom);
    write_file(fixtures / "odd.z64", odd_rom);
    write_file(fixtures / "no_order.z64", no_order);
    // The first half of the cartridge, as a copy cut short leaves it.
    const std::uintmax_t demo_size = fs::file_size(demo);
    // The expected message for the truncated file quotes this size and its half, 16,777,216, so a
    // cartridge of another size has to stop the test here.
    ASSERT_EQ(demo_size, 33'554'432u);
    run("head -c " + std::to_string(demo_size / 2) + " '" + demo.string() + "' > '" +
        (fixtures / "truncated.z64").string() + "'");
    // Neither of these has the right hash. The first also has a wrong name and is reported as
    // another game, the second has the right name and is reported as a wrong version, so the name
    // is judged before the hash.
    write_file(fixtures / "other_name.z64", small_rom("SOME OTHER GAME"));
    write_file(fixtures / "other_hash.z64", small_rom(demo_header_name()));
    const std::string demo_sha = sha256_of(demo);

    // A named string, because the table below keeps only a pointer to its characters.
    const std::string wrong_version = "This ROM is the correct game, but the wrong version. Use the North America "
                                      "revision 0 ROM (.z64, .n64 or .v64).";
    // Most rows differ in the file alone. The second no_order row also expects the full size: its
    // 4096 bytes are both too few and in no known byte order, and the answer must be "not a valid
    // ROM" and not "incomplete". The demo row with a file as configuration folder has a good ROM
    // that cannot be stored.
    const struct {
        const char* file;
        bool config_is_a_file;
        const char* text;            // empty: stored, no prompt
        std::uint64_t expected_size; // of the game's images; 0: any
    } rows[] = {
        {"missing.z64", false, "Failed to open ROM file."},
        {"short.z64", false, "This is not a valid ROM file."},
        {"odd.z64", false, "This is not a valid ROM file."},
        {"no_order.z64", false, "This is not a valid ROM file."},
        {"truncated.z64", false,
         "This ROM file is incomplete: it holds 16,777,216 of the 33,554,432 bytes of the ROM. Copy the whole ROM "
         "file again.",
         33'554'432},
        {"no_order.z64", false, "This is not a valid ROM file.", 33'554'432},
        {"other_name.z64", false, "This ROM is not the correct game."},
        {"other_hash.z64", false, wrong_version.c_str()},
        {"demo.z64", true,
         "Could not store the ROM. Check that the game data folder is writable and has enough free space."},
        {"demo.z64", false, ""},
        {"demo.v64", false, ""},
        {"demo.n64", false, ""},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + (row.config_is_a_file ? " (configuration folder is a file)" : ""));
        // Each row has its own game id and folder, so a ROM stored by one row cannot make another
        // valid. The increment happens here, before the folder is named: the first row gets
        // "demo.rowa" and "config_1", the twelfth "demo.rowl" and "config_12". The letters allow
        // for 26 rows.
        const std::u8string id = u8"demo.row" + std::u8string(1, static_cast<char8_t>(u8'a' + row_number++));
        const fs::path config_folder = folder.path() / ("config_" + std::to_string(row_number));
        // A plain file where the folder should be makes storing fail whatever the user's
        // permissions are.
        if (row.config_is_a_file) {
            write_file(config_folder, "not a folder");
        } else {
            fs::create_directories(config_folder);
        }
        tolvak::register_config_path(config_folder);
        GameOptionsMenu* game_menu = menu_for(id, row.expected_size);
        std::vector<detail::PromptCall>& calls = watch_prompts();
        // The record is one member shared by all rows, so the prompts of the row before are
        // dropped.
        calls.clear();
        open_browser();
        choose(fixtures / row.file);
        const bool stored = std::string(row.text).empty();
        if (stored) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].operation, "info");
            EXPECT_EQ(calls[0].header, "Cannot load ROM");
            EXPECT_EQ(calls[0].text, row.text);
            EXPECT_EQ(calls[0].button, "OK");
            EXPECT_EQ(calls[0].style, ButtonStyle::Danger);
            close_prompt();
        }
        frame();
        EXPECT_EQ(shown_text(game_menu->get_primary_option()->get_label()), stored ? "Start Game" : "Load ROM");
        // The menu's own state and the library's are checked separately, since the option's label
        // could change without the ROM being stored, or the other way round.
        EXPECT_EQ(game_menu->is_rom_valid(), stored);
        EXPECT_EQ(tolvak::is_rom_valid(id), stored);
        // The copy ends in .z64 whatever file was chosen, and its digest must equal the demo's.
        // For the .v64 and .n64 rows this shows that the bytes were put back in big-endian order.
        // In the failing rows there is no such file and sha256_of gives "".
        const fs::path stored_copy = config_folder / (std::string(id.begin(), id.end()) + ".z64");
        EXPECT_EQ(sha256_of(stored_copy), stored ? demo_sha : "");
        EXPECT_TRUE(tolvak::current_game_id().empty()) << "the default content starts nothing after a load";
    }
}

TEST_F(RomSelection, ACancelledBrowserShowsNothing) {
    GameOptionsMenu* game_menu = menu_for(u8"demo.cancel");
    std::vector<detail::PromptCall>& calls = watch_prompts();
    open_browser();
    {
        // Cancelling differs from choosing a file that cannot be opened: the browser closes, but
        // no prompt appears and the option still offers to load.
        const tolvakui::UiLock lock;
        file::detail::cancel();
    }
    frame();
    EXPECT_FALSE(file::detail::browser().is_open);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(shown_text(game_menu->get_primary_option()->get_label()), "Load ROM");
    EXPECT_FALSE(game_menu->is_rom_valid());
}

// --- Starting, and the game-mode chooser -----------------------------------------

// The program's own content: the first option starts after a load, and a
// stored valid ROM starts the game by itself.
void program_launcher(const std::u8string& id, const std::string& mod_game_id) {
    // The ids are copied into the callback, which outlives this call and runs whenever the page is
    // built.
    register_launcher_init_callback([id, mod_game_id](LauncherMenu* launcher) {
        GameOptionsMenu* menu =
            launcher->init_game_options_menu(id, mod_game_id, "Demo", {}, GameOptionsMenuLayout::Center);
        menu->add_start_game_or_load_rom_option("Load ROM", "Start Game", true);
        menu->add_setup_controls_option("Controls");
        menu->add_settings_option("Settings");
        menu->add_mods_option("Mods");
        menu->add_quit_option("Quit Game");
        if (tolvak::is_rom_valid(id)) {
            // The start is queued and not made here, because the page is still being built inside
            // this callback. The action runs later and receives the lock that start_game_locked
            // takes.
            queue_ui_action([menu](const UiLock& lock) { menu->start_game_locked(lock); });
        }
    });
}

// A mod folder in the mods folder, for the mod game "jorvo".
void write_mod(const fs::path& mods, const std::string& id, bool game_mode, bool with_thumbnail = false) {
    // The game_id has to equal the mod game id that the launcher's menu is given, and the minimum
    // version 0.0.0 is met by any version.
    nlohmann::json manifest = {{"game_id", "jorvo"},           {"id", id},
                               {"display_name", "Mode " + id}, {"version", "1.0.0"},
                               {"authors", {"Tester"}},        {"minimum_tolvak_version", "0.0.0"}};
    if (game_mode) {
        // The key is written only for game modes; a manifest without it describes an ordinary mod,
        // like "plain".
        manifest["custom_gamemode"] = true;
    }
    write_file(mods / id / "mod.json", manifest.dump());
    if (with_thumbnail) {
        // The content is plain text, not a picture: the tests look only at the names under which
        // thumbnails are held.
        write_file(mods / id / "thumb.png", "picture of " + id);
    }
}

class GameStart : public RomSelection {
protected:
    // The demo game with the mod game id "jorvo" and its ROM stored, the
    // mods scanned: mode_a and mode_b (with a thumbnail) enabled game
    // modes, mode_off a disabled one, plain an enabled mod without one.
    void prepare(bool with_mods, const std::string& latest = "") {
        // The order matters. The ROM is stored before the rebuild, because the launcher's callback
        // queues the automatic start only if it finds a valid ROM. The mods are scanned before
        // they are enabled, and the latest mode is set before the chooser picks its focus.
        tolvak::register_game(demo_game(game, "jorvo"));
        ASSERT_EQ(tolvak::select_rom(DEMO_ROM_PATH, game), tolvak::RomSelectResult::stored);
        const fs::path mods = config() / "mods";
        fs::create_directories(mods);
        if (with_mods) {
            write_mod(mods, "mode_a", true);
            write_mod(mods, "mode_b", true, true);
            write_mod(mods, "mode_off", true);
            write_mod(mods, "plain", false);
        }
        tolvak::mods::initialize_mods();
        tolvak::mods::scan_mods();
        for (const char* id : {"mode_a", "mode_b", "plain"}) {
            tolvak::mods::enable_mod(id, true);
        }
        tolvak::mods::enable_mod("mode_off", false);
        tolvak::mods::set_latest_game_mode_id(latest);
        program_launcher(game, "jorvo");
        rebuild();
        // The queued start runs during these frames and either starts the game or shows the
        // chooser.
        for (int i = 0; i < 4; ++i) {
            frame();
        }
    }
    GameModeMenu* chooser() { return page()->get_game_mode_menu(); }
    bool chooser_shown() {
        return chooser() != nullptr && chooser()->get_base()->IsVisible(false) &&
               is_context_shown(get_launcher_context_id());
    }
    std::vector<std::string> rows() {
        std::vector<std::string> result;
        for (GameModeOption* option : chooser()->get_options()) {
            // The mode id and the shown text joined by a bar. The row for the game without a mode
            // has an empty id, so it reads "|Demo".
            result.push_back(option->get_mode_id() + "|" + shown_text(option));
        }
        return result;
    }
    std::vector<std::string> focused_rows() {
        std::vector<std::string> result;
        for (GameModeOption* option : chooser()->get_options()) {
            if (option->is_style_enabled(focus_state)) {
                result.push_back(option->get_mode_id());
            }
        }
        return result;
    }

    // With no game modes there is nothing to choose, so the stored ROM leads straight into the
    // game and the latest mode stays empty.
    void automatic_start() {
        prepare(false);
        EXPECT_TRUE(tolvak::current_game_id() == u8"demo.start") << "started without input";
        EXPECT_EQ(tolvak::mods::get_latest_game_mode_id(), "");
    }
    // The focus goes to the row of the latest mode if it is listed, otherwise to the first row,
    // whose id is empty. mode_off and plain are installed but must not appear.
    void chooser_rows(const std::string& latest, const std::string& focused) {
        prepare(true, latest);
        EXPECT_TRUE(tolvak::current_game_id().empty()) << "the chooser comes first";
        ASSERT_TRUE(chooser_shown());
        EXPECT_FALSE(menu()->get_base()->IsVisible(false));
        EXPECT_EQ(rows(), (std::vector<std::string>{"|Demo", "mode_a|Mode mode_a", "mode_b|Mode mode_b"}));
        EXPECT_EQ(focused_rows(), std::vector<std::string>{focused});
        EXPECT_EQ(chooser()->get_thumbnail_names(), std::unordered_set<std::string>{"?/mods/mode_b/thumb"});
        EXPECT_EQ(dump_lines_with({"text=\"Select Game Mode\""}).size(), 1u);
    }
    void leave_chooser(const std::string& way) {
        prepare(true, "mode_a");
        ASSERT_TRUE(chooser_shown());
        in_launcher([&] {
            if (way == "go back") {
                // The button is the first one found in the chooser's tree. The other two ways send
                // a menu action to the chooser itself.
                Element* button = find_button(chooser());
                ASSERT_NE(button, nullptr);
                button->handle_event(Event{EventType::Click, EventClick{}});
            } else {
                const MenuAction action = way == "back" ? MenuAction::Back : MenuAction::Toggle;
                chooser()->handle_event(Event{EventType::MenuAction, EventMenuAction{action}});
            }
        });
        frame();
        EXPECT_FALSE(chooser()->get_base()->IsVisible(false));
        EXPECT_TRUE(menu()->get_base()->IsVisible(false));
        EXPECT_EQ(focused_titles(), std::vector<std::string>{"Start Game"});
        EXPECT_TRUE(chooser()->get_thumbnail_names().empty()) << "the thumbnails are released";
        EXPECT_TRUE(tolvak::current_game_id().empty());
    }
    void start_in_mode(const std::string& mode) {
        // The latest mode starts as mode_b, which no caller picks, so finding the picked mode
        // there afterwards proves that the start recorded it.
        prepare(true, "mode_b");
        ASSERT_TRUE(chooser_shown());
        for (GameModeOption* option : chooser()->get_options()) {
            if (option->get_mode_id() == mode) {
                in_launcher([&] { option->handle_event(Event{EventType::Click, EventClick{}}); });
                // The click hides the chooser, so the loop over its rows does not go on.
                break;
            }
        }
        EXPECT_TRUE(tolvak::current_game_id() == u8"demo.start");
        EXPECT_EQ(tolvak::mods::get_latest_game_mode_id(), mode);
        EXPECT_FALSE(chooser()->get_base()->IsVisible(false));
    }
    void show_chooser_twice() {
        prepare(true, "");
        ASSERT_TRUE(chooser_shown());
        std::vector<std::uint32_t> first;
        for (GameModeOption* option : chooser()->get_options()) {
            // Rows are compared by slot id and not by address, since a new row could be given the
            // memory of an old one.
            first.push_back(option->get_resource_id().slot_id);
        }
        in_launcher([&] { page()->hide_game_mode_menu(); });
        EXPECT_TRUE(chooser()->get_thumbnail_names().empty());
        // "Start Game" again: a new build of the rows.
        press(SDLK_RETURN);
        frame();
        ASSERT_TRUE(chooser_shown());
        EXPECT_EQ(rows().size(), 3u);
        for (GameModeOption* option : chooser()->get_options()) {
            EXPECT_EQ(std::count(first.begin(), first.end(), option->get_resource_id().slot_id), 0)
                << "rows are built anew";
        }
        EXPECT_EQ(chooser()->get_thumbnail_names(), std::unordered_set<std::string>{"?/mods/mode_b/thumb"});
    }
    // Searches depth first and tests an element before its children, so the first button in tree
    // order is returned, or null if there is none.
    static Element* find_button(Element* element) {
        if (element->get_type_name() == "Button") {
            return element;
        }
        for (Element* child : element->get_children()) {
            if (Element* found = find_button(child)) {
                return found;
            }
        }
        return nullptr;
    }

    // The checks above compare with the literal u8"demo.start", so the two have to change
    // together.
    const std::u8string game = u8"demo.start";
};

// TearDown is called inside the fresh process as well, to end the UI there before it exits; the
// test's own process still runs its own.
TEST_F(GameStart, AStoredRomStartsTheGameByItself) { JORVO_EXPECT_IN_FRESH_PROCESS(automatic_start(); TearDown()); }

TEST_F(GameStart, TheChooserListsTheEnabledGameModes) {
    // Only the first case names a mode that is listed. An empty id, a disabled mode and a mod that
    // is no game mode all fall back to the row without a mode.
    const struct {
        const char* latest;
        const char* focused;
    } cases[] = {{"mode_b", "mode_b"}, {"", ""}, {"mode_off", ""}, {"plain", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("latest game mode \"") + c.latest + "\"");
        JORVO_EXPECT_IN_FRESH_PROCESS(chooser_rows(c.latest, c.focused); TearDown());
    }
}

TEST_F(GameStart, BackToggleAndGoBackReturnToTheMenu) {
    for (const char* way : {"back", "toggle", "go back"}) {
        SCOPED_TRACE(way);
        JORVO_EXPECT_IN_FRESH_PROCESS(leave_chooser(way); TearDown());
    }
}

TEST_F(GameStart, ARowStartsTheGameInItsMode) {
    for (const char* mode : {"", "mode_a"}) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        JORVO_EXPECT_IN_FRESH_PROCESS(start_in_mode(mode); TearDown());
    }
}

TEST_F(GameStart, ShowingTheChooserAgainRebuildsItsRows) {
    JORVO_EXPECT_IN_FRESH_PROCESS(show_chooser_twice(); TearDown());
}

} // namespace
