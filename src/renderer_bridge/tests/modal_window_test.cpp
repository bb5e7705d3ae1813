// A tabbed modal in a real window: an SDL window of a private X server
// drawn on lavapipe (validation layer on) through the UI's render
// interface, with real input from xdotool fed to the engine by the SDL
// handler. The first page holds a select, a slider, a text field and a
// password field; typing fills the fields, a click on the second tab shows
// the second page. The screen is read with xwd, written as
// ui_tabbed_modal.png into the build tree and compared with its committed
// picture. The settings modal, built and drawn by the UI runtime's hooks,
// is walked with the arrow keys and closed with Escape; its picture is
// ui_settings_modal.png. A mod built for the console builds a panel through
// the mod UI exports, drawn the same way and clicked (ui_mod_panel.png).
#include <gtest/gtest.h>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods/context.hpp"
#include "libtolvak/overlays.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/api/ui_api.hpp"
#include "tolvakui/widgets/RmlUi_Platform_SDL.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/screens/ui_modal.hpp"
#include "tolvakui/widgets/ui_select.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "jorvo/renderer_bridge/rml_render_interface.hpp"
#include "jorvo/renderer_bridge/xelu_context.hpp"
#include "tolvakui/screens/settings.hpp"
#include "ui_frame_fixture.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/font.hpp"
#include "validation_capture.hpp"
#include "vondo/vulkan/vulkan_render.hpp"

// Last: it brings in X11's macros (None, Bool).
#include "modal_window_fixture.hpp"

namespace tolvakui::test {
namespace {

TEST_F(ModalWindow, TheTabbedModalIsDrawnTypedIntoAndSwitchedByAClickOnATab) {
    // The footer shows the keyboard profile's prompts.
    bind_keys({{tolvakinput::GameInput::TOGGLE_MENU, SDL_SCANCODE_ESCAPE},
               {tolvakinput::GameInput::TAB_RIGHT_MENU, SDL_SCANCODE_PAGEDOWN}});

    engine = std::make_unique<uiengine::Context>("modal", uiengine::Vector2i{window_width, window_height},
                                                 uiengine::Platform{.render = ui.get_rml_interface()});
    uiengine::ElementDocument* document = engine->CreateDocument("body");
    document->SetSourceURL(std::string(TOLVAKUI_ASSETS) + "/");
    document->SetStyleSheetContainer(Sheet("body { font-family: Lato; font-size: 16px; color: #e8ecf4; }"));
    context = create_context(document);
    context.open();
    auto* root = static_cast<Document*>(context.get_root_element());
    TabbedModal* modal = make_element<TabbedModal>(root, context, ModalType::Default);

    Select* select = nullptr;
    Slider* slider = nullptr;
    TextInput* name = nullptr;
    TextInput* password = nullptr;
    Label* second_page = nullptr;
    std::vector<std::string> typed;
    modal->add_tab(
        "Controls", "controls",
        [&](ContextId, Element* body) {
            auto* column = make_element<Container>(body, FlexDirection::Column, JustifyContent::FlexStart);
            column->set_padding(24.0f, Unit::Px);
            column->set_gap(16.0f, Unit::Px);
            column->set_width(360.0f, Unit::Px);
            select = make_element<Select>(
                column, std::vector<SelectOption>{{"Keyboard", "keyboard"}, {"Controller", "controller"}},
                "controller");
            slider = make_element<Slider>(column, SliderType::Percent);
            slider->set_step_value(5.0);
            slider->set_value(70.0);
            name = make_element<TextInput>(column, true);
            name->add_text_changed_callback([&](const std::string& text) { typed.push_back("name " + text); });
            password = make_element<TextInput>(column, false);
            password->add_text_changed_callback([&](const std::string& text) { typed.push_back("pass " + text); });
        },
        {}, {});
    modal->add_tab("Sound", "sound",
                   [&](ContextId, Element* body) {
                       second_page = make_element<Label>(body, "Main volume", LabelStyle::Large);
                       second_page->set_padding(24.0f, Unit::Px);
                       select = nullptr;
                   },
                   {}, {});
    document->Show();
    // The modal's context open on this thread holds the UI lock.
    modal->open_locked(UiLock::held());
    context.close();
    ASSERT_TRUE(run_until([] { return true; }, "windowfocus --sync " + xid));
    ASSERT_TRUE(run_until([&] { return select != nullptr && SDL_GetKeyboardFocus() != nullptr; }, "sleep 0"));

    // Typing into both fields, clicked first.
    const std::string name_at = centre_of(name);
    ASSERT_TRUE(run_until([&] { return engine->GetFocusElement() == name->get_base(); },
                          "mousemove --window " + xid + " " + name_at + " click 1"));
    ASSERT_TRUE(run_until([&] { return name->get_text() == "Kes"; }, "type --delay 30 Kes"));
    // The typed text made the first field taller: the second moved down.
    const std::string password_at = centre_of(password);
    ASSERT_TRUE(run_until([&] { return password->get_text() == "64"; },
                          "mousemove --window " + xid + " " + password_at + " click 1 type --delay 30 64"));
    EXPECT_EQ(typed, (std::vector<std::string>{"name K", "name Ke", "name Kes", "pass 6", "pass 64"}));
    EXPECT_EQ(dynamic_cast<uiengine::ElementFormControlInput*>(password->get_base())->GetDisplayedText(), "**");
    // The focus off the fields, so no caret blinks in the picture.
    context.open();
    modal->get_tab_set()->focus_on_active_tab();
    context.close();
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.1"));

    const std::vector<uint8_t> first = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_tabbed_modal.png", first, window_width, window_height);

    // A click on the second tab shows the second page.
    const std::string tab_at = centre_of(modal->get_tab_set()->get_tabs()[1]);
    ASSERT_TRUE(
        run_until([&] { return second_page != nullptr; }, "mousemove --window " + xid + " " + tab_at + " click 1"));
    EXPECT_EQ(modal->get_selected_tab(), 1);
    EXPECT_EQ(modal->get_rendered_tab(), 1);
    EXPECT_EQ(select, nullptr);
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.1"));
    const std::vector<uint8_t> second = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_tabbed_modal_second_tab.png", second, window_width,
             window_height);
    // The page changed where the first page's controls were.
    const Difference changed = Compare(first, second, window_width, 8);
    EXPECT_GT(changed.pixels, 2000);

    expect_like_committed(first, "ui_tabbed_modal.png");
}

// The program's settings tabs declared and their files read (once per test
// program), the session's answers and the program's identity; the
// settings folder.
const jorvo_test::TempFolder& declare_program() {
    static jorvo_test::TempFolder folder("settings_window");
    static const bool declared = [] {
        tolvak::register_config_path(folder.path());
        tolvak::config::Config& general = *config::create_config_tab("General", "general", false, {});
        general.add_enum_option("mode", "Mode", "How the agent moves.", {{0u, "Off"}, {1u, "Low"}, {4u, "High"}}, 1);
        general.add_bool_option("invert", "Invert Look", "Pushing the stick down looks up.", false);
        general.add_percent_number_option("volume", "Volume", "The loudness of <b>everything</b>.", 41);
        general.add_string_option("name", "Name", "Shown on the title screen.", "Kestrane");
        // The program's other tabs, so that the header is as full as the
        // program's.
        config::create_config_tab("QOL", "gameplay", false, {})->add_bool_option("sprint", "Sprint", "", false);
        config::create_config_tab("Cheats", "cheats", false, {})->add_bool_option("ammo", "Ammo", "", false);
        tolvak::config::Config& graphics = *config::create_config_tab("Graphics", "graphics", true, {});
        graphics.add_number_option("scale", "Resolution Scale", "", 1, 4, 1, 0, false, 2);
        config::create_config_tab("Controls", "controls", false, {})->add_bool_option("rumble", "Rumble", "", true);
        config::create_config_tab("Sound", "sound", false, {})->add_percent_number_option("main", "Main", "", 100);
        config::finalize();
        set_up_launcher_program();
        return true;
    }();
    EXPECT_TRUE(declared);
    return folder;
}

// The settings modal as the program builds it: the tabs declared and their
// files read, then the UI started through its init hook on the window's
// device and drawn through its draw hook, with the keyboard from xdotool
// reaching the UI runtime's event queue.
// The settings modal on a small screen, 800 x 600.
class SettingsWindow : public ModalWindow {
protected:
    SettingsWindow() {
        window_width = 800;
        window_height = 600;
    }
};

TEST_F(SettingsWindow, TheSettingsModalIsWalkedWithTheKeyboard) {
    const jorvo_test::TempFolder& folder = declare_program();
    // The footer's prompts and the key that closes: Escape only, whatever
    // an earlier test bound.
    bind_keys({{tolvakinput::GameInput::TOGGLE_MENU, SDL_SCANCODE_ESCAPE}});
    set_ui_window(window);
    init_hook(presenter.renderInterface.get(), presenter.device.get());
    struct Deinit {
        ~Deinit() { deinit_hook(); }
    } deinit;
    config::open();
    ASSERT_TRUE(run_until([] { return true; }, "windowfocus --sync " + xid));
    // The focused element's type, as its id starts.
    const auto focused = [] {
        const tolvakui::UiLock lock;
        const uiengine::Element* e = tolvakui::ui_runtime().ui_state->context->GetFocusElement();
        return e == nullptr ? std::string("none") : e->GetId().substr(0, e->GetId().find('-'));
    };
    // The first key makes the keyboard the active input, which focuses the
    // selected tab; Down from the tab row enters the first row at its
    // checked entry; the arrows walk the entries and the rows; on the
    // slider, Right steps the value, which is saved at once.
    const struct {
        const char* key;
        const char* focus;
    } steps[] = {{"Down", "Tab"},    {"Down", "LabelRadioOption"}, {"Right", "LabelRadioOption"},
                 {"Down", "Toggle"}, {"Down", "Slider"},           {"Right", "Slider"}};
    for (const auto& step : steps) {
        EXPECT_TRUE(run_until([&] { return focused() == step.focus; }, std::string("key ") + step.key)) << step.key;
    }
    const std::string file = (folder / "general.json").string();
    EXPECT_TRUE(run_until([&] { return jorvo_test::command_output("jq -c .volume " + file) == "42\n"; }, "sleep 0"));
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.1"));

    const std::vector<uint8_t> picture = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_settings_modal.png", picture, window_width, window_height);
    expect_like_committed(picture, "ui_settings_modal.png");

    // Escape closes the modal.
    EXPECT_TRUE(run_until([] { return !is_context_shown(config::get_config_context_id()); }, "key Escape"));
}

// A mod built for the console (mod_ui/ui_mod.c) loaded by the mod loader,
// its functions run on guest memory as a guest thread runs them: it builds
// a panel with a label and a button through the UI exports and shows it;
// the UI runtime's hooks draw it; a click on the button reaches the mod's
// callback when the mod runs its queued UI callbacks, and the callback
// writes its marker into guest memory. The frame is ui_mod_panel.png.
TEST_F(ModalWindow, AModsPanelIsDrawnAndItsButtonRunsTheModsCallback) {
    declare_program();
    static const bool registered = [] {
        register_ui_exports();
        return true;
    }();
    ASSERT_TRUE(registered);
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    std::uint8_t* rdram = memory.rdram();

    // The mod as a folder in a mods folder of its own, loaded at 0x81000000.
    jorvo_test::TempFolder mods_folder("mod_ui_window");
    const std::filesystem::path built = JORVO_UI_MOD_DIR;
    const std::filesystem::path mod_dir = mods_folder / "mods" / "ui_mod";
    std::filesystem::create_directories(mod_dir);
    std::filesystem::copy_file(built / "mod_syms.bin", mod_dir / "mod_syms.bin");
    std::filesystem::copy_file(built / "mod_binary.bin", mod_dir / "mod_binary.bin");
    {
        std::ofstream manifest(mod_dir / "mod.json");
        manifest << R"({"game_id": "test_game", "id": "ui_mod", "display_name": "UI mod", "version": "1.0.0",
                        "authors": ["Tester"], "minimum_tolvak_version": "0.0.0"})";
    }
    tolvak::mods::ModContext mods;
    mods.register_game("test_game");
    tolvak::GameEntry game;
    game.mod_game_id = "test_game";
    ::testing::internal::CaptureStdout();
    const auto scan_failures = mods.scan_mod_folder(mods_folder / "mods");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(scan_failures.empty()) << scan_failures[0].error_param;
    mods.enable_mod("ui_mod", true, false);
    std::uint32_t ram_used = 0;
    ::testing::internal::CaptureStdout();
    const auto load_errors = mods.load_mods(game, "", rdram, static_cast<std::int32_t>(0x81000000u), ram_used);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(load_errors.empty()) << load_errors[0].error_param;
    const tolvak::mods::ModHandle& mod = mods.opened_mods[mods.opened_mods_by_id.at("ui_mod")];
    std::ifstream symbols_file(built / "symbols.json");
    const nlohmann::json symbols = nlohmann::json::parse(symbols_file);
    const auto address_of = [&](const char* name) {
        const nlohmann::json& entry = symbols.at("symbols").at(name);
        return mod.section_load_addresses.at(entry.at("section").get<std::size_t>()) +
               entry.at("offset").get<std::uint32_t>();
    };
    // A guest thread's call of a mod function, on a stack of its own.
    tolvak_context guest{};
    const auto run_mod = [&](const char* name) {
        guest.r29 = tolvak::sign_extend(0x80300000u);
        get_function(static_cast<std::int32_t>(address_of(name)))(rdram, &guest);
        EXPECT_EQ(guest.r29, tolvak::sign_extend(0x80300000u)) << name;
        return static_cast<std::uint32_t>(guest.r2);
    };
    constexpr std::uint32_t mod_log = 0x80310000u;

    set_ui_window(window);
    init_hook(presenter.renderInterface.get(), presenter.device.get());
    struct Deinit {
        ~Deinit() { deinit_hook(); }
    } deinit;
    const std::uint32_t button = run_mod("ui_mod_build");
    ASSERT_TRUE(run_until([] { return true; }, "windowfocus --sync " + xid));
    ASSERT_TRUE(run_until([] { return true; }, "sleep 0.1"));
    const std::vector<uint8_t> picture = screenshot();
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_mod_panel.png", picture, window_width, window_height);

    // Chosen pixels against the mod's own numbers: its panel (100, 80) to
    // (500, 340) in rgb(200, 40, 60), the window's clear colour around it,
    // the button drawn on the panel and the label's white text.
    const auto pixel = [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * window_width + std::size_t(x)) * 4;
        return std::array<int, 3>{picture[at], picture[at + 1], picture[at + 2]};
    };
    const auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) <= 2 && std::abs(a[1] - b[1]) <= 2 && std::abs(a[2] - b[2]) <= 2;
    };
    const std::array<int, 3> panel{200, 40, 60}, clear{24, 28, 40};
    for (const auto& [x, y] : {std::pair{104, 84}, std::pair{495, 335}, std::pair{104, 335}, std::pair{495, 84}}) {
        EXPECT_TRUE(near(pixel(x, y), panel)) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{96, 76}, std::pair{504, 344}, std::pair{700, 400}}) {
        EXPECT_TRUE(near(pixel(x, y), clear)) << x << "," << y;
    }
    std::string button_at;
    std::array<int, 2> button_centre{};
    {
        const tolvakui::UiLock lock;
        // The mod's context is the one shown last.
        ASSERT_FALSE(tolvakui::ui_runtime().ui_state->shown_contexts.empty());
        ContextId mod_context = tolvakui::ui_runtime().ui_state->shown_contexts.back().first;
        EXPECT_TRUE(mod_context.captures_input());
        mod_context.open();
        const Element* e = ResourceId{button}.as_element();
        button_at = centre_of(e);
        button_centre = {int(e->get_base()->GetAbsoluteLeft() + e->get_base()->GetOffsetWidth() / 2),
                         int(e->get_base()->GetAbsoluteTop() + e->get_base()->GetOffsetHeight() / 2)};
        mod_context.close();
    }
    EXPECT_GT(button_centre[0], 100);
    EXPECT_LT(button_centre[0], 500);
    EXPECT_GT(button_centre[1], 80);
    EXPECT_LT(button_centre[1], 340);
    int differing = 0, white = 0;
    for (int y = 84; y < 336; ++y) {
        for (int x = 104; x < 496; ++x) {
            const std::array<int, 3> p = pixel(x, y);
            differing += near(p, panel) ? 0 : 1;
            white += p[0] > 230 && p[1] > 230 && p[2] > 230 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 100) << "the label's text";
    EXPECT_GT(differing, 2000) << "the button and the text on the panel";

    // Nothing reaches the mod before it runs its callbacks; a click then
    // runs its callback once.
    EXPECT_EQ(tolvak::read_u32(rdram, mod_log), 0u);
    ASSERT_TRUE(run_until(
        [&] {
            run_mod("ui_mod_poll");
            return tolvak::read_u32(rdram, mod_log) != 0;
        },
        "mousemove --window " + xid + " " + button_at + " click 1"));
    EXPECT_EQ(tolvak::read_u32(rdram, mod_log), 0x55494D44u) << "the mod's marker";
    EXPECT_EQ(tolvak::read_u32(rdram, mod_log + 4), button);
    EXPECT_EQ(tolvak::read_u32(rdram, mod_log + 8), 0x4B455354u) << "the mod's own data";
    EXPECT_NEAR(std::bit_cast<float>(tolvak::read_u32(rdram, mod_log + 12)), button_centre[0], 1.0f);
    EXPECT_NEAR(std::bit_cast<float>(tolvak::read_u32(rdram, mod_log + 16)), button_centre[1], 1.0f);
    mods.unload_mods();
}

} // namespace
} // namespace tolvakui::test
