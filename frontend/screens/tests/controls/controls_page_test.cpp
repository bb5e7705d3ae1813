// The controls tab in the UI runtime headless: the single-player page with
// its device toggle, rows, binding buttons and their record mark, a key
// bound through the input's event filter and the controls file written when
// the tab is left (compared whole with the file before, edited by jq, and
// read back by the input's own reader in a new process), the settings
// modal's footer hints after a scan, and binding buttons with and without a
// prompt-font glyph. The settings registry lives for the program, so each
// test runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "controls_support.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jq_view.hpp"
#include "shown_text.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/controls_file.hpp"
#include "tolvakinput/profiles.hpp"
#include "tolvakui/screens/ui_player_card.hpp"

namespace tolvakui::test {
namespace {

using tolvakinput::GameInput;
using tolvakinput::InputField;

GameInputRow* row_of(ConfigPageControls& page, GameInput input) {
    for (GameInputRow* row : page.get_rows()) {
        if (row->get_game_input() == input) {
            return row;
        }
    }
    return nullptr;
}

void single_player_page() {
    Program program;
    Session& session = program.session;
    ConfigPageControls* page = session.page();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(shown(page->header)) << "no header in single-player mode";
    ASSERT_NE(page->get_device_toggle(), nullptr);
    EXPECT_FALSE(page->get_device_toggle()->is_checked()) << "the controller first";
    ASSERT_NE(page->get_reset_button(), nullptr);
    EXPECT_EQ(shown_text(page->get_reset_button()), "Reset to defaults");
    EXPECT_EQ(src_of(page->get_device_toggle()->get_left_icon()), "icons/Cont.svg");
    EXPECT_EQ(src_of(page->get_device_toggle()->get_right_icon()), "icons/Keyboard.svg");

    // One row per game input, the gameplay inputs first and then the menu
    // inputs, each in order; the two menu inputs that must keep a binding
    // with the reset icon, every other with the trash icon.
    std::vector<GameInput> order;
    for (const bool menu : {false, true}) {
        for (std::size_t i = 0; i < tolvakinput::game_input_count; ++i) {
            if (tolvakinput::get_game_input_is_menu(static_cast<GameInput>(i)) == menu) {
                order.push_back(static_cast<GameInput>(i));
            }
        }
    }
    ASSERT_EQ(page->get_rows().size(), order.size());
    for (std::size_t i = 0; i < page->get_rows().size(); ++i) {
        const GameInputRow* row = page->get_rows()[i];
        const GameInput input = order[i];
        SCOPED_TRACE(tolvakinput::get_game_input_enum_name(input));
        EXPECT_EQ(row->get_game_input(), input);
        const bool keeps = input == GameInput::TOGGLE_MENU || input == GameInput::ACCEPT_MENU;
        EXPECT_EQ(src_of(row->get_clear_button()->get_icon()), keeps ? "icons/Reset.svg" : "icons/Trash.svg");
        EXPECT_EQ(row->get_binding_buttons().size(), 2u);
    }
    ASSERT_EQ(page->get_section_wrappers().size(), 2u);
    GameInputRowsWrapper* menu = page->get_section_wrappers()[1];
    EXPECT_TRUE(menu->is_menu_section);
    EXPECT_EQ(shown_text(menu->get_children().front()), "Menu Inputs");
    // The description pane starts empty and follows the hovered row.
    EXPECT_EQ(shown_text(page->get_description_pane()), "");

    // The toggle flipped both ways: the profile shown follows the device,
    // and the menu inputs are never listed for the keyboard.
    struct Step {
        const char* label;
        bool keyboard;
    };
    for (const Step step : {Step{"to the keyboard", true}, Step{"back to the controller", false}}) {
        SCOPED_TRACE(step.label);
        session.click(page->get_device_toggle());
        session.frame();
        EXPECT_EQ(page->get_device_toggle()->is_checked(), step.keyboard);
        EXPECT_EQ(page->get_current_profile_index(), step.keyboard
                                                         ? tolvakinput::profiles::get_sp_keyboard_profile_index()
                                                         : tolvakinput::profiles::get_sp_controller_profile_index());
        EXPECT_EQ(shown(menu), !step.keyboard);
        EXPECT_TRUE(shown(page->get_section_wrappers()[0]));
        // A key shows its name; every other bound slot the question mark
        // (the test has no prompt font); an empty slot shows nothing.
        for (const GameInputRow* row : page->get_rows()) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                const BindingButton* button = row->get_binding_buttons()[slot];
                const InputField field = tolvakinput::profiles::get_input_binding(page->get_current_profile_index(),
                                                                                  row->get_game_input(), slot);
                if (row->get_game_input() >= GameInput::TOGGLE_MENU &&
                    row->get_game_input() <= GameInput::TAB_RIGHT_MENU && step.keyboard) {
                    continue;
                }
                const bool key = field.input_type == static_cast<std::uint32_t>(tolvakinput::InputKind::Keyboard);
                SCOPED_TRACE(std::string(tolvakinput::get_game_input_enum_name(row->get_game_input())) + " slot " +
                             std::to_string(slot));
                EXPECT_EQ(button->get_binding_text(), field.to_string());
                EXPECT_EQ(shown(button->get_question_icon()), field.input_type != 0 && !key);
                EXPECT_EQ(shown(button->get_binding_label()), field.input_type == 0 || key);
                if (key) {
                    EXPECT_EQ(shown_text(button->get_binding_label()),
                              SDL_GetScancodeName(static_cast<SDL_Scancode>(field.input_id)));
                }
            }
        }
    }

    // Hovering a row shows its description.
    GameInputRow* a_row = row_of(*page, GameInput::A);
    const int x = static_cast<int>(a_row->get_absolute_left() + 40);
    const int y = static_cast<int>(a_row->get_absolute_top() + 20);
    queue_event(mouse_motion(x, y));
    session.frame();
    session.frame();
    EXPECT_EQ(shown_text(page->get_description_pane()), tolvakinput::get_game_input_description(GameInput::A));
}

// The settings modal's header and the controls page's footer keep their
// boxes whatever the tab shows: the controls page's long list scrolls in
// its body and squeezes neither. The program's four tabs in one table.
void header_on_every_tab() {
    tolvakinput::players::set_single_player_mode(true);
    jorvo_test::TempFolder folder{"controls_header"};
    tolvak::register_config_path(folder.path());
    config::create_general_tab({}, config::general::tab_name);
    config::create_graphics_tab(
        config::graphics::tab_name, {}, [](bool) {}, false);
    config::create_controls_tab(config::controls::tab_name);
    config::create_sound_tab(config::sound::tab_name);
    config::finalize();
    Session session;
    session.start();
    config::open();
    session.frame();

    struct Box {
        float left, top, width, height;
        bool operator==(const Box&) const = default;
    };
    const auto box_of = [](const uiengine::Element* e) {
        return Box{e->GetAbsoluteLeft(), e->GetAbsoluteTop(), e->GetOffsetWidth(), e->GetOffsetHeight()};
    };
    const auto describe = [](const Box& b) {
        return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) + "x" +
               std::to_string(b.height);
    };
    const std::string tabs[] = {config::general::id, config::graphics::id, config::controls::id, config::sound::id};
    std::vector<Box> headers;
    for (const std::string& tab : tabs) {
        config::set_tab(tab);
        session.frame();
        const tolvakui::UiLock lock;
        tolvakui::ui_runtime().ui_state->context->Update();
        const uiengine::Element* header = session.modal().get_header()->get_base();
        headers.push_back(box_of(header));
        // The header holds its row: the tabs' row is as tall as the header's
        // inside, and none of its items reaches out of it.
        const Box inside = box_of(header);
        for (const Element* group : {static_cast<const Element*>(session.modal().get_header()->left),
                                     static_cast<const Element*>(session.modal().get_header()->right)}) {
            const Box item = box_of(group->get_base());
            EXPECT_GE(item.top, inside.top) << tab;
            EXPECT_LE(item.top + item.height, inside.top + inside.height) << tab;
        }
    }
    for (std::size_t i = 1; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i], headers[0])
            << tabs[i] << ": " << describe(headers[i]) << " against " << tabs[0] << ": " << describe(headers[0]);
    }

    // The controls page's footer ("Reset to defaults") is whole below its
    // list.
    config::set_tab(config::controls::id);
    session.frame();
    {
        // Released before the session stops: its deinit hook takes the lock.
        const tolvakui::UiLock lock;
        tolvakui::ui_runtime().ui_state->context->Update();
        ConfigPageControls* page = controls_page.load();
        ASSERT_NE(page, nullptr);
        const Box footer = box_of(page->footer->get_base());
        for (const Element* group :
             {static_cast<const Element*>(page->footer->left), static_cast<const Element*>(page->footer->right)}) {
            const Box item = box_of(group->get_base());
            EXPECT_GE(item.top, footer.top) << describe(item) << " in " << describe(footer);
            EXPECT_LE(item.top + item.height, footer.top + footer.height)
                << describe(item) << " in " << describe(footer);
        }
    }
    session.stop();
}

TEST(ControlsPage, TheModalsHeaderAndThePagesFooterKeepTheirBoxesOnEveryTab) {
    JORVO_EXPECT_IN_FRESH_PROCESS(header_on_every_tab());
}

TEST(ControlsPage, SinglePlayerFollowsTheDeviceToggle) { JORVO_EXPECT_IN_FRESH_PROCESS(single_player_page()); }

// The record dot's scale at a time in milliseconds, from the rule: 0.85
// plus 0.075 of the sine over 1.5 s.
double record_scale(double ms) { return 0.85 + 0.075 * std::sin(2.0 * M_PI * ms / 1500.0); }

void bind_a_key() {
    Program program;
    Session& session = program.session;
    ConfigPageControls* page = session.page();
    ASSERT_NE(page, nullptr);
    session.click(page->get_device_toggle());
    const int keyboard = tolvakinput::profiles::get_sp_keyboard_profile_index();
    ASSERT_EQ(page->get_current_profile_index(), keyboard);

    // The file as the tab writes it before any change.
    config::set_tab(config::sound::id);
    session.frame();
    const std::filesystem::path file = program.folder / "controls.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string before = jq_view(file);
    std::filesystem::remove(file);
    config::set_tab(config::controls::id);
    session.frame();
    page = session.page();
    ASSERT_NE(page, nullptr);
    session.click(page->get_device_toggle());

    // A click on the second slot of A starts the scan and the record mark.
    BindingButton* slot = row_of(*page, GameInput::A)->get_binding_buttons()[1];
    world().now_ns = 10'000'000'000;
    session.click(slot);
    EXPECT_TRUE(tolvakinput::binding::is_binding());
    EXPECT_EQ(tolvakinput::binding::get_scanning_game_input(), GameInput::A);
    EXPECT_TRUE(slot->get_is_binding());
    EXPECT_EQ(number_property(*slot->get_record_overlay(), uiengine::PropertyId::Opacity, -1.0f), 1.0f);

    // The dot pulses on the UI clock between 0.775 and 0.925.
    for (const std::int64_t ms : {0, 100, 375, 700, 1125, 1400}) {
        SCOPED_TRACE(ms);
        world().now_ns = 20'000'000'000 + ms * 1'000'000;
        session.frame(0);
        const auto [sx, sy] = scale_of(*slot->get_record_dot());
        EXPECT_NEAR(sx, record_scale(static_cast<double>(20'000 + ms)), 1e-3);
        EXPECT_EQ(sx, sy);
        EXPECT_GE(sx, 0.775f - 1e-4f);
        EXPECT_LE(sx, 0.925f + 1e-4f);
    }

    // Q through the input's filter records the binding; the next pass shows
    // it and ends every record mark.
    Session::filtered_key(SDLK_q);
    EXPECT_FALSE(tolvakinput::binding::is_binding());
    session.frame();
    EXPECT_FALSE(slot->get_is_binding());
    EXPECT_EQ(number_property(*slot->get_record_overlay(), uiengine::PropertyId::Opacity, -1.0f), 0.0f);
    const InputField q = InputField::keyboard(SDL_SCANCODE_Q);
    EXPECT_EQ(tolvakinput::profiles::get_input_binding(keyboard, GameInput::A, 1), q);
    EXPECT_EQ(slot->get_binding_text(), q.to_string());

    // Leaving the tab writes the file: the one before with that slot changed.
    EXPECT_FALSE(std::filesystem::exists(file));
    config::close();
    session.frame();
    const std::string expected =
        jorvo_test::command_output("printf '%s' '" + before +
                                   "' | jq -S -c '(.profiles[] | select(.key == \"keyboard_sp\") | .mappings.A[1]) = "
                                   "{\"input_type\": 1, \"input_id\": 20}'");
    EXPECT_EQ(jq_view(file) + "\n", expected);
    EXPECT_NE(jq_view(file), before);

    // The input's own reader, in a process that never saw the change: the
    // keyboard profile's A (input 4) holds its default and then Q.
    const std::string tables = jorvo_test::command_output(std::string(CONTROLS_PROBE) + " '" + file.string() + "'");
    EXPECT_EQ(tables.rfind("loaded=1\n", 0), 0u) << tables;
    const InputField a_default = tolvakinput::profiles::get_input_binding(keyboard, GameInput::A, 0);
    const std::size_t profile = tables.find("key=keyboard_sp");
    ASSERT_NE(profile, std::string::npos) << tables;
    const std::size_t line = tables.find('\n', tables.find('\n', profile) + 1);
    const std::string bindings = tables.substr(tables.find('\n', profile) + 1, line - tables.find('\n', profile) - 1);
    EXPECT_NE(bindings.find(" 4: " + std::to_string(a_default.input_type) + "/" + std::to_string(a_default.input_id) +
                            " 1/20 "),
              std::string::npos)
        << bindings;
}

TEST(ControlsPage, AKeyBoundWithTheKeyboardIsInTheFileWrittenOnLeaving) { JORVO_EXPECT_IN_FRESH_PROCESS(bind_a_key()); }

// Whether the footer of the settings modal still holds the marker.
bool footer_has_marker(Session& session) {
    Element* footer = session.modal().get_footer();
    return std::any_of(footer->get_children().begin(), footer->get_children().end(),
                       [](const Element* e) { return e->get_id() == "marker"; });
}

void footer_hints_after_scans() {
    Program program;
    Session& session = program.session;
    ConfigPageControls* page = session.page();
    ASSERT_NE(page, nullptr);
    struct Case {
        GameInput input;
        bool rebuilt;
    };
    for (const Case c : {Case{GameInput::B, false}, Case{GameInput::ACCEPT_MENU, true},
                         Case{GameInput::BACK_MENU, true}, Case{GameInput::START, false}}) {
        SCOPED_TRACE(tolvakinput::get_game_input_enum_name(c.input));
        {
            ContextId context = config::get_config_context_id();
            context.open();
            make_element<Element>(session.modal().get_footer(), 0u, "div", false)->set_id("marker");
            context.close();
        }
        // Focused and pressed with Return, as a controller player would.
        {
            ContextId context = config::get_config_context_id();
            context.open();
            row_of(*page, c.input)->focus_on_first_binding();
            context.close();
        }
        session.frame();
        session.ui_key(SDLK_RETURN);
        ASSERT_TRUE(tolvakinput::binding::is_binding());
        session.frame();
        EXPECT_TRUE(footer_has_marker(session)) << "the scan is still running";
        // Escape through the filter cancels the scan.
        Session::filtered_key(SDLK_ESCAPE);
        EXPECT_FALSE(tolvakinput::binding::is_binding());
        tolvakinput::binding::stop_skipping_events();
        session.frame();
        EXPECT_EQ(footer_has_marker(session), !c.rebuilt);
        for (const GameInputRow* row : page->get_rows()) {
            EXPECT_FALSE(row->get_binding_buttons()[0]->get_is_binding());
        }
        if (!c.rebuilt) {
            ContextId context = config::get_config_context_id();
            context.open();
            session.modal().render_menu_actions();
            context.close();
        }
    }
}

TEST(ControlsPage, AMenuInputScanRebuildsTheFooterHints) { JORVO_EXPECT_IN_FRESH_PROCESS(footer_hints_after_scans()); }

void glyphs_and_disabled_buttons() {
    Session session;
    session.start();
    const InputField q = InputField::keyboard(SDL_SCANCODE_Q);
    const InputField w = InputField::keyboard(SDL_SCANCODE_W);
    const InputField unknown = InputField::keyboard(SDL_SCANCODE_KP_HEXADECIMAL);
    ASSERT_EQ(unknown.to_string(), tolvakinput::unknown_device_input);
    // A prompt font that has Q's glyph and not W's.
    char32_t q_glyph = 0;
    {
        std::size_t pos = 0;
        q_glyph = uiengine::DecodeUtf8(q.to_string(), pos);
    }
    uiengine::FontDatabase::AddFontFace(std::make_shared<PromptFace>(std::u32string{q_glyph}), false);

    ContextId context = session.show_test_context();
    context.open();
    auto* button = make_element<BindingButton>(context.get_root_element(), std::string{});
    int presses = 0;
    button->add_pressed_callback([&presses] { presses++; });
    struct Case {
        const char* label;
        std::string text;
        bool glyph;
    };
    const Case cases[] = {
        {"a key without a glyph", unknown.to_string(), false}, {"a key with one", q.to_string(), true},
        {"a key the font lacks", w.to_string(), false},        {"the empty slot", "", true},
        {"a key with one again", q.to_string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        button->set_binding(c.text);
        context.close();
        session.frame();
        context.open();
        EXPECT_EQ(shown(button->get_question_icon()), !c.glyph);
        EXPECT_EQ(shown(button->get_binding_label()), c.glyph);
        EXPECT_EQ(shown_text(button->get_binding_label()), c.glyph ? c.text : "");
    }
    // Given the binding, a key shows its name whatever the font has (the
    // backtick too); any other binding its glyph as above.
    const struct {
        const char* label;
        InputField binding;
        std::string text; // shown; empty: the question mark
    } bindings[] = {
        {"W by its name", w, "W"},
        {"the backtick by its name", InputField::keyboard(SDL_SCANCODE_GRAVE), "`"},
        {"Left Shift by its name", InputField::keyboard(SDL_SCANCODE_LSHIFT), "Left Shift"},
        {"a controller button the font lacks", InputField{3, 0}, ""},
        {"Q by its name again", q, "Q"},
    };
    for (const auto& b : bindings) {
        SCOPED_TRACE(b.label);
        button->set_binding(b.binding);
        context.close();
        session.frame();
        context.open();
        EXPECT_EQ(button->get_binding_text(), b.binding.to_string());
        EXPECT_EQ(shown(button->get_question_icon()), b.text.empty());
        EXPECT_EQ(shown(button->get_binding_label()), !b.text.empty());
        if (!b.text.empty()) {
            EXPECT_EQ(shown_text(button->get_binding_label()), b.text);
        }
    }

    // Enabled, a click runs the callbacks and shows the mark; disabled it
    // does neither and the button cannot take the focus.
    context.close();
    session.click(button);
    context.open();
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(button->get_is_binding());
    button->set_is_binding(false);
    button->set_enabled(false);
    context.close();
    session.frame();
    session.click(button);
    context.open();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button->get_is_binding());
    EXPECT_EQ(button->is_focusable(), 2);
    button->focus();
    EXPECT_FALSE(button->is_style_enabled(focus_state));
    EXPECT_EQ(number_property(*button, uiengine::PropertyId::Opacity, 1.0f), 1.0f) << "own opacity untouched";
    EXPECT_TRUE(button->is_style_enabled(disabled_state));
    context.close();
    session.stop();
}

TEST(BindingButton, ShowsGlyphsTheFontHasAndIgnoresClicksWhileDisabled) {
    JORVO_EXPECT_IN_FRESH_PROCESS(glyphs_and_disabled_buttons());
}

} // namespace
} // namespace tolvakui::test
