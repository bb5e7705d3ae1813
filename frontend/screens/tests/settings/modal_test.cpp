// The settings modal in the UI runtime (its hooks without a render
// interface, real SDL events through its queue): built from the declared
// tabs by the init hook, its refusals, the header's items, what leaving a
// tab does (the unapplied-changes prompt and its answers, the files written
// on leaving), "Quit Game", the launcher's options that open it on a tab,
// and a settings file that does not parse. The registry lives for the
// program, so each test runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"
#include "jq_view.hpp"
#include "libtolvak/game.hpp"
#include "libtolvak/version.hpp"
#include "program_tabs.hpp"
#include "runtime_support.hpp"
#include "shown_text.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/screens/ui_config_page_options_menu.hpp"
#include "tolvakui/screens/ui_launcher.hpp"
#include "tolvakui/screens/ui_modal.hpp"
#include "tolvakui/runtime/prompt.hpp"
#include "tolvakui/screens/settings.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::GameInput;

// The runtime fixture's set-up and frames, started by hand once the tabs
// are declared and the files read.
class Session : public UiRuntime {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using UiRuntime::click;
    using UiRuntime::dump_lines_with;
    using UiRuntime::frame;

    TabbedModal& modal() { return *config::get_config_modal(); }
    // The options page the modal shows, null when it shows none.
    ConfigPageOptionsMenu* page() {
        for (Element* child : modal().get_body()->get_children()) {
            if (auto* page = dynamic_cast<ConfigPageOptionsMenu*>(child)) {
                return page;
            }
        }
        return nullptr;
    }
    std::string selected_title() {
        const std::int32_t tab = modal().get_selected_tab();
        return tab < 0 ? "" : shown_text(modal().get_tab_set()->get_tabs()[static_cast<std::size_t>(tab)]->get_label());
    }
    Element* header_item(std::size_t index) { return modal().get_header()->right->get_children().at(index); }
};

// Declares the program's tabs, reads their files from a new folder and
// starts the UI.
struct Program {
    explicit Program(const std::function<void(const jorvo_test::TempFolder&)>& before_reading = {}) {
        tolvak::register_config_path(folder.path());
        declare_program_tabs();
        if (before_reading) {
            before_reading(folder);
        }
        config::finalize();
        session.start();
    }
    ~Program() { session.stop(); }

    jorvo_test::TempFolder folder{"settings_modal"};
    Session session;
};

void refusals_and_order() {
    const std::string not_built = "Config modal has not been initialized.";
    EXPECT_EQ(jorvo_test::runtime_error_of(config::init_modal),
              "Configurations have not been loaded. Call tolvakui::config::finalize() first.");
    for (const auto& refused :
         std::vector<std::function<void()>>{config::open, config::close, [] { config::get_config_context_id(); },
                                            [] { config::get_config_modal(); }}) {
        EXPECT_EQ(jorvo_test::runtime_error_of(refused), not_built);
    }

    Program program([](const jorvo_test::TempFolder&) { config::set_tab_visible(config::sound::id, false); });
    Session& session = program.session;
    EXPECT_EQ(jorvo_test::runtime_error_of(config::init_modal), "Config modal has already been initialized.");

    EXPECT_EQ(session.modal().get_tab_set()->get_active_tab(), 0);
    EXPECT_FALSE(is_context_shown(config::get_config_context_id()));

    // Opened, it shows the first tab's page.
    config::open();
    session.frame();
    EXPECT_TRUE(is_context_shown(config::get_config_context_id()));
    EXPECT_EQ(session.selected_title(), "General");
    ASSERT_NE(session.page(), nullptr);

    std::vector<std::string> tabs;
    for (const Tab* tab : session.modal().get_tab_set()->get_tabs()) {
        tabs.push_back(shown_text(tab->get_label()) + (tab->is_visible() ? "" : " (hidden)"));
    }
    EXPECT_EQ(tabs, (std::vector<std::string>{"General", "QOL", "Cheats", "Graphics", "Controls", "Sound (hidden)"}));

    // The header's end: the version, "Quit Game" and the close icon.
    ASSERT_EQ(session.modal().get_header()->right->get_children().size(), 3u);
    EXPECT_EQ(session.header_item(0)->get_type_name(), "Label");
    EXPECT_EQ(shown_text(session.header_item(0)), "v" + tolvak::get_project_version().to_string());
    EXPECT_EQ(session.header_item(1)->get_type_name(), "Button");
    EXPECT_EQ(shown_text(session.header_item(1)), "Quit Game");
    EXPECT_EQ(session.header_item(2)->get_type_name(), "IconButton");
    EXPECT_EQ(
        dynamic_cast<IconButton*>(session.header_item(2))->get_icon()->get_base()->GetAttribute<std::string>("src", ""),
        "icons/X.svg");

    // "mods" selects nothing and an unknown id neither, without an error.
    config::set_tab(config::mods::id);
    config::set_tab("unknown");
    session.frame();
    EXPECT_EQ(session.selected_title(), "General");
    config::set_tab(config::sound::id);
    session.frame();
    EXPECT_EQ(session.selected_title(), "Sound");
    config::set_tab_visible(config::mods::id, true);
    config::set_tab_visible(config::sound::id, true);
    EXPECT_TRUE(session.modal().get_tab_set()->get_tabs()[5]->is_visible());

    // The close icon closes a modal without unapplied changes.
    session.click(session.header_item(2));
    EXPECT_FALSE(is_context_shown(config::get_config_context_id()));
}

TEST(SettingsModal, IsBuiltFromTheDeclaredTabsAndRefusesWhatComesTooEarly) {
    JORVO_EXPECT_IN_FRESH_PROCESS(refusals_and_order());
}

void unapplied_changes() {
    Program program;
    Session& session = program.session;
    std::vector<std::string> prompts;
    detail::set_prompt_watcher([&](const detail::PromptCall& call) {
        if (call.operation == "choice") {
            prompts.push_back(call.header + " / " + call.text + " / " + call.button);
        }
    });
    const std::string stored = R"({"scale":2})";
    const std::string applied = R"({"scale":4})";
    const auto sound_tab = [&] { session.click(session.modal().get_tab_set()->get_tabs()[5]); };
    const auto close_icon = [&] { session.click(session.header_item(2)); };
    const auto accept = [] { activate_prompt_action(MenuAction::Accept, false); };
    const auto back = [] { activate_prompt_action(MenuAction::Back, false); };
    struct Case {
        const char* label;
        std::function<void()> leave;
        std::function<void()> answer;
        bool open;            // the modal after the answer
        const char* selected; // the tab after the answer
        std::string file;     // graphics.json after the answer
    };
    const Case cases[] = {
        {"switching tabs, Discard", sound_tab, back, true, "Graphics", stored},
        {"switching tabs, Apply", sound_tab, accept, true, "Graphics", applied},
        {"the close icon, Apply", close_icon, accept, false, "Graphics", applied},
        {"the close icon, Discard", close_icon, back, false, "Graphics", stored},
        {"the close icon, the prompt closed", close_icon, close_prompt, false, "Graphics", stored},
        {"closing from code, the prompt closed", config::close, close_prompt, false, "Graphics", stored},
    };
    tolvak::config::Config& graphics = config::get_config(config::graphics::id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        graphics.update_option_value("scale", 2.0);
        graphics.save_config();
        prompts.clear();
        config::set_tab(config::graphics::id);
        config::open();
        session.frame();
        ASSERT_NE(session.page(), nullptr);
        graphics.set_option_value("scale", 4.0);

        c.leave();
        EXPECT_TRUE(is_prompt_open());
        EXPECT_EQ(prompts, std::vector<std::string>{"Graphics options have unapplied changes. / Would you like to "
                                                    "apply or discard the changes? / Apply"});
        EXPECT_TRUE(is_context_shown(config::get_config_context_id())) << "kept while the user is asked";
        EXPECT_EQ(session.selected_title(), "Graphics");

        c.answer();
        session.frame();
        EXPECT_FALSE(is_prompt_open());
        EXPECT_EQ(is_context_shown(config::get_config_context_id()), c.open);
        EXPECT_EQ(session.selected_title(), c.selected);
        EXPECT_EQ(jq_view(program.folder / "graphics.json"), c.file);
        EXPECT_FALSE(graphics.is_dirty());
        // Without unapplied changes the tab is left at once.
        if (c.open) {
            sound_tab();
            EXPECT_FALSE(is_prompt_open());
            EXPECT_EQ(session.selected_title(), "Sound");
            config::close();
        }
    }
    detail::set_prompt_watcher({});
}

TEST(SettingsModal, LeavingATabWithUnappliedChangesAsksFirst) { JORVO_EXPECT_IN_FRESH_PROCESS(unapplied_changes()); }

void files_written_on_leaving() {
    Program program;
    Session& session = program.session;
    config::open();
    session.frame();
    config::get_config(config::general::id).set_option_value("invert", true);
    std::filesystem::remove(program.folder / "general.json");
    session.click(session.modal().get_tab_set()->get_tabs()[1]);
    EXPECT_FALSE(is_prompt_open());
    EXPECT_EQ(session.selected_title(), "QOL");
    EXPECT_EQ(jq_view(program.folder / "general.json"), R"({"deadzone":25,"invert":true})");

    // Opening again leaves the selected tab and comes back to it: its file
    // is written also when nothing changed.
    config::close();
    std::filesystem::remove(program.folder / "gameplay.json");
    config::open();
    session.frame();
    EXPECT_EQ(session.selected_title(), "QOL");
    EXPECT_EQ(jq_view(program.folder / "gameplay.json"), R"({"grapple":"Hold"})");
}

TEST(SettingsModal, LeavingATabWithoutConfirmationWritesItsFile) {
    JORVO_EXPECT_IN_FRESH_PROCESS(files_written_on_leaving());
}

void quit_game() {
    Program program;
    Session& session = program.session;
    for (const bool game : {false, true}) {
        SCOPED_TRACE(game ? "during a game" : "on the launcher");
        world().quits = 0;
        world().game_started = game;
        world().game_active = game;
        config::open();
        session.frame();
        session.click(session.header_item(1));
        EXPECT_EQ(world().quits, game ? 0 : 1);
        EXPECT_EQ(is_prompt_open(), game);
        if (game) {
            // The quit prompt's "Quit" ends the session.
            activate_prompt_action(MenuAction::Accept, false);
            EXPECT_EQ(world().quits, 1);
        }
        config::close();
    }
}

TEST(SettingsModal, QuitGameEndsAtOnceOnlyWithoutAGame) { JORVO_EXPECT_IN_FRESH_PROCESS(quit_game()); }

// The launcher's fixed options open the settings over the launcher, each on
// its tab ("mods" selects none, so the tab selected last stays).
void launcher_options() {
    register_launcher_init_callback([](LauncherMenu* launcher) {
        GameOptionsMenu* menu =
            launcher->init_game_options_menu(u8"demo.options", "jorvo", "Demo", {}, GameOptionsMenuLayout::Center);
        menu->add_setup_controls_option("Controls");
        menu->add_settings_option("Settings");
        menu->add_mods_option("Mods");
    });
    Program program;
    Session& session = program.session;
    session.frame();
    const std::vector<GameOption*> options = get_launcher_menu()->get_game_options_menu()->get_options();
    ASSERT_EQ(options.size(), 3u);
    const struct {
        std::size_t option;
        const char* tab;
    } cases[] = {{0, "Controls"}, {1, "General"}, {2, "General"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(shown_text(options[c.option]->get_label()));
        if (!is_context_shown(get_launcher_context_id())) {
            show_context(get_launcher_context_id(), "");
        }
        session.frame();
        {
            const UiLock lock;
            options[c.option]->handle_event(Event{EventType::Click, EventClick{}, &lock});
        }
        session.frame();
        EXPECT_TRUE(is_context_shown(config::get_config_context_id()));
        EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
        EXPECT_EQ(session.selected_title(), c.tab);
        config::close();
    }
    register_launcher_init_callback({});
}

TEST(SettingsModal, TheLaunchersOptionsOpenItOnTheirTabs) { JORVO_EXPECT_IN_FRESH_PROCESS(launcher_options()); }

// The element that has the focus: a tab by its title, a header item by its
// text or type, "none" when nothing has it.
std::string focused(Session& session) {
    for (const Tab* tab : session.modal().get_tab_set()->get_tabs()) {
        if (tab->get_base()->IsPseudoClassSet("focus")) {
            return "tab " + shown_text(tab->get_label());
        }
    }
    for (std::size_t item = 1; item < 3; item++) {
        const Element* e = session.header_item(item);
        if (e->get_base()->IsPseudoClassSet("focus")) {
            return "header " + std::string(e->get_type_name()) + " " + shown_text(e);
        }
    }
    return session.dump_lines_with({"focus=1"}).empty() ? "none" : "elsewhere";
}

// During play the keyboard and player 1's controller reach the settings as
// the key table says: the menu-toggle key or button opens them on the tab
// selected last and, pressed again while they are shown (also once the
// mouse has taken the focus from the page), closes them without opening
// them again; Tab walks from the tab row on to the
// header's buttons; Return or the accept button presses the focused tab.
// With unapplied graphics changes the menu toggle asks first, and Escape on
// that prompt discards the changes and closes the settings.
void keys_during_play() {
    Program program;
    Session& session = program.session;
    namespace profiles = tolvakinput::profiles;
    profiles::initialize_input_bindings();
    const int pad = profiles::get_sp_controller_profile_index();
    tolvakinput::clear_all_mappings(pad);
    for (const auto& [input, button] : {std::pair{GameInput::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_START},
                                        std::pair{GameInput::ACCEPT_MENU, SDL_CONTROLLER_BUTTON_A}}) {
        profiles::set_input_binding(
            pad, input, 0,
            tolvakinput::InputField{static_cast<std::uint32_t>(tolvakinput::InputKind::ControllerButton), button});
    }
    profiles::set_input_profile_for_player(0, pad, tolvakinput::InputDevice::Controller);
    tolvakinput::players::set_single_player_mode(true);
    world().game_started = true;
    world().game_active = true;
    hide_all_contexts();
    session.frame();

    using Events = std::vector<SDL_Event>;
    const auto key = [](SDL_Keycode k, int times = 1) {
        Events events;
        for (int i = 0; i < times; i++) {
            events.push_back(key_down(k));
            events.push_back(key_up(k));
        }
        return events;
    };
    const auto button = [](SDL_GameControllerButton b) { return Events{button_down(b), button_up(b)}; };
    const struct {
        const char* label;
        Events events;
        bool shown;
        const char* selected;
        const char* focus;
    } steps[] = {
        {"Escape opens them", key(SDLK_ESCAPE), true, "General", "tab General"},
        {"Tab moves along the tab row", key(SDLK_TAB), true, "General", "tab QOL"},
        {"Return presses the focused tab", key(SDLK_RETURN), true, "QOL", "tab QOL"},
        {"Tab leaves the tab row for the header's buttons", key(SDLK_TAB, 5), true, "QOL", "header Button Quit Game"},
        {"Escape closes them and does not open them again", key(SDLK_ESCAPE), false, "QOL", "none"},
        {"Escape opens them again", key(SDLK_ESCAPE), true, "QOL", "tab QOL"},
        {"the mouse takes the focus from the tab", Events{mouse_motion(300, 300), mouse_motion(5, 5)}, true, "QOL",
         "none"},
        {"Escape still closes them", key(SDLK_ESCAPE), false, "QOL", "none"},
        {"the menu-toggle button opens them", button(SDL_CONTROLLER_BUTTON_START), true, "QOL", "tab QOL"},
        {"the d-pad moves along the tab row", button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), true, "QOL", "tab Cheats"},
        {"the accept button presses the focused tab", button(SDL_CONTROLLER_BUTTON_A), true, "Cheats", "tab Cheats"},
        {"the menu-toggle button closes them", button(SDL_CONTROLLER_BUTTON_START), false, "Cheats", "none"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        for (const SDL_Event& event : step.events) {
            queue_event(event);
        }
        session.frame();
        EXPECT_EQ(is_context_shown(config::get_config_context_id()), step.shown);
        EXPECT_EQ(session.selected_title(), step.selected);
        if (step.shown) {
            EXPECT_EQ(focused(session), step.focus);
        }
    }

    tolvak::config::Config& graphics = config::get_config(config::graphics::id);
    config::set_tab(config::graphics::id);
    for (const SDL_Event& event : key(SDLK_ESCAPE)) {
        queue_event(event);
    }
    session.frame();
    graphics.set_option_value("scale", 4.0);
    for (const char* answer : {"asked", "discarded"}) {
        SCOPED_TRACE(answer);
        for (const SDL_Event& event : key(SDLK_ESCAPE)) {
            queue_event(event);
        }
        session.frame();
        const bool asked = std::string(answer) == "asked";
        EXPECT_EQ(is_prompt_open(), asked);
        EXPECT_EQ(is_context_shown(config::get_config_context_id()), asked);
        EXPECT_EQ(graphics.is_dirty(), asked);
    }
    tolvakinput::players::set_single_player_mode(false);
}

TEST(SettingsModal, TheMenuKeysOpenCloseAndWalkItDuringPlay) { JORVO_EXPECT_IN_FRESH_PROCESS(keys_during_play()); }

void bad_files() {
    Program program([](const jorvo_test::TempFolder& folder) {
        jorvo_test::write_text(folder / "general.json", R"({"invert": "sometimes", "deadzone": "far"})");
        jorvo_test::write_text(folder / "cheats.json", "{ this is not json");
    });
    Session& session = program.session;
    config::open();
    session.frame();
    ConfigPageOptionsMenu* page = session.page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(
        dynamic_cast<ConfigOptionNumber*>(page->get_element_from_option_id("deadzone"))->get_slider()->get_value(),
        25.0);
    EXPECT_FALSE(
        dynamic_cast<ConfigOptionBool*>(page->get_element_from_option_id("invert"))->get_toggle()->is_checked());

    config::set_tab("cheats");
    session.frame();
    ASSERT_NE(session.page(), nullptr);
    EXPECT_EQ(dynamic_cast<ConfigOptionString*>(session.page()->get_element_from_option_id("name"))
                  ->get_text_input()
                  ->get_text(),
              "agent");
}

TEST(SettingsModal, OpensWithTheDefaultsOverSettingsFilesItCannotRead) { JORVO_EXPECT_IN_FRESH_PROCESS(bad_files()); }

} // namespace
} // namespace tolvakui::test
