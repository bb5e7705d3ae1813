// The mod configuration modal of the mod menu, in the UI runtime headless,
// with the renderer's texture-pack switch registered as the renderer context
// registers it: the header and page built for the selected mod, the back
// action, saving on close (the file read back with jq), and the switch
// option's shapes against the actions left on the renderer's texture-pack
// queue and the message box's line on standard output.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jorvo_test/reference_tool.hpp"
#include "mod_menu_fixture.hpp"
#include "tolvakui/screens/ui_config_page_options_menu.hpp"
#include "tolvakui/screens/ui_mod_details_panel.hpp"
#include "jorvo/renderer_bridge/texture_packs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvakui;
using tolvakui::renderer::texture_pack_action_queue;
using tolvakui::test::ModMenuOfGame;
using tolvakui::test::shown_text;

// The queued texture-pack actions as "enable <mod>" / "disable <mod>" (any
// other action by its index), taken off the queue.
std::vector<std::string> take_pack_actions() {
    std::vector<std::string> taken;
    renderer::TexturePackAction action;
    // try_dequeue returns at once when the queue is empty, so the call doesn't wait for actions.
    // Taking them also clears the queue, so a second call sees only what was queued since the
    // first.
    while (texture_pack_action_queue.try_dequeue(action)) {
        if (const auto* enable = std::get_if<renderer::TexturePackSecondaryEnableAction>(&action)) {
            taken.push_back("enable " + enable->mod_id);
        } else if (const auto* disable = std::get_if<renderer::TexturePackSecondaryDisableAction>(&action)) {
            taken.push_back("disable " + disable->mod_id);
        } else {
            // An unexpected kind of action still gets an entry, so it makes a comparison with the
            // expected list fail instead of vanishing.
            taken.push_back("action " + std::to_string(action.index()));
        }
    }
    return taken;
}

// Fixture for the modal opened from the mod menu. Tests write their mods first, then build the
// menu, open the modal through the details panel's button and close it by a click or the back key.
// The modal is reached through the global mod_config_modal and has its own context, apart from the
// menu's.
class ModConfigModal : public ModMenuOfGame {
protected:
    void SetUp() override {
        ModMenuOfGame::SetUp();
        renderer::register_texture_pack_switch();
        // The queue is global and outlives a test, so anything an earlier test left on it is
        // dropped here.
        take_pack_actions();
    }
    void TearDown() override {
        // The switch is process-wide state too. An empty one replaces it so that the renderer's
        // switch doesn't stay set after this fixture.
        set_texture_pack_switch({});
        ModMenuOfGame::TearDown();
    }
    // Selects by the mod's position in the menu's details, since mod_selected takes an index and
    // the order of the rows isn't assumed. FAIL leaves only this helper: the calling test goes on
    // after an unknown id.
    void select(ModMenu* menu, const std::string& mod_id) {
        const auto& details = menu->get_mod_details();
        for (std::size_t k = 0; k < details.size(); ++k) {
            if (details[k].mod_id == mod_id) {
                in_context([&] { menu->mod_selected(static_cast<std::uint32_t>(k)); });
                return;
            }
        }
        FAIL() << "no row for " << mod_id;
    }
    // Hands the click straight to the element, without pointer coordinates or hit testing. The
    // element's own context must be passed: the menu's for "Configure", the modal's for its
    // header. It is closed again before the frame that lets the click take effect.
    void click(Element* element, ContextId where) {
        where.open();
        element->handle_event(Event{EventType::Click, EventClick{}, &UiLock::held()});
        where.close();
        frame();
    }
    // Press and release each get their own frame, so one call is one complete back action and the
    // next call starts with the key up.
    void press_back() {
        queue_event(test::key_down(SDLK_BACKSPACE));
        frame();
        queue_event(test::key_up(SDLK_BACKSPACE));
        frame();
    }
    // at() throws when the child is missing, so a test checks the header's size first where the
    // count matters.
    Element* header_child(std::size_t index) { return mod_config_modal->get_header()->left->get_children().at(index); }
    // Null when the body's first child is of another type; an empty body throws instead.
    ConfigPageOptionsMenu* page() {
        return dynamic_cast<ConfigPageOptionsMenu*>(mod_config_modal->get_body()->get_children().at(0));
    }
    // Focus is kept per context, so the same question can be put to the modal and to the menu.
    Element* focused_in(ContextId where) {
        where.open();
        Element* focused = where.get_focused_element();
        where.close();
        return focused;
    }
    // The saved option values as one compact line ending in a newline, which the expected strings
    // include. With no file, jq prints nothing on standard output and its complaint is discarded.
    std::string stored(const std::string& mod_id) {
        const fs::path file = app() / "mod_config" / (mod_id + ".json");
        return jorvo_test::command_output("jq -c .storage '" + file.string() + "' 2>/dev/null");
    }
};

TEST_F(ModConfigModal, BackFocusesBackThenClosesAndSaves) {
    write_mod("alpha", false, false,
              nlohmann::json::array({{{"id", "colour"},
                                      {"name", "Colour"},
                                      {"type", "Enum"},
                                      {"options", {"Red", "Green", "Blue"}},
                                      {"default", "Red"}},
                                     {{"id", "speed"},
                                      {"name", "Speed"},
                                      {"type", "Number"},
                                      {"min", 0},
                                      {"max", 10},
                                      {"step", 1},
                                      {"default", 5}}}));
    ModMenu* menu = build();
    frame();
    // No select() is needed here: alpha is the only mod, and its options enable the button.
    ASSERT_TRUE(menu->get_details_panel()->get_configure_button()->is_enabled());
    click(menu->get_details_panel()->get_configure_button(), context);
    ASSERT_NE(mod_config_modal, nullptr);
    ASSERT_TRUE(mod_config_modal->get_is_open()) << "\"Configure\" opens the modal";
    ContextId modal_context = mod_config_modal->get_context();
    ASSERT_EQ(mod_config_modal->get_header()->left->get_children().size(), 2u);
    Element* back = header_child(0);
    EXPECT_EQ(shown_text(back), "Back");
    EXPECT_EQ(shown_text(header_child(1)), "Mod alpha");
    EXPECT_EQ(focused_in(modal_context), back);
    ASSERT_NE(page(), nullptr);
    ASSERT_EQ(page()->get_option_elements().size(), 2u);

    // Edits not saved yet, and the focus on an option's control.
    tolvak::config::Config* config = tolvak::mods::get_mod_config("alpha");
    // An enum is set by its option's index, so 2 is "Blue"; a number is set as a double. Both
    // differ from the defaults "Red" and 5, so the saved file can show that the edits reached it.
    config->set_option_value("colour", std::uint32_t{2});
    config->set_option_value("speed", 7.0);
    modal_context.open();
    page()->get_option_elements()[0]->focus();
    modal_context.close();
    // Guards the next step: with Back already focused, the first back action would close the
    // modal.
    ASSERT_NE(focused_in(modal_context), back);
    const fs::path file = app() / "mod_config" / "alpha.json";
    // With the file gone, its existence later proves a save, whenever an earlier one may have
    // happened.
    fs::remove(file);

    press_back();
    EXPECT_TRUE(mod_config_modal->get_is_open()) << "the first back only moves the focus";
    EXPECT_EQ(focused_in(modal_context), back);
    EXPECT_FALSE(fs::exists(file));

    press_back();
    EXPECT_FALSE(mod_config_modal->get_is_open());
    // The enum is stored by its option's name, not its index, and 7.0 is written as 7.
    EXPECT_EQ(stored("alpha"), "{\"colour\":\"Blue\",\"speed\":7}\n");
    EXPECT_EQ(jorvo_test::command_output("jq -r .mod_id '" + file.string() + "'"), "alpha\n");
    // Closing returns the focus to the menu's button that opened the modal.
    EXPECT_EQ(focused_in(context), menu->get_details_panel()->get_configure_button());
    EXPECT_TRUE(take_pack_actions().empty()) << "a mod without the switch option switches no pack";
}

TEST_F(ModConfigModal, TheSwitchOptionActsOnClosingByItsShape) {
    const std::string id = "_tolvak_texture_pack_enabled";
    const nlohmann::json two = {"Off", "On"};
    // Where a default is given for a Bool or two-value enum, the value set is its opposite:
    // bool_off starts true and is set to false, two_off starts at "On" and is set to index 0. The
    // last two rows have shapes the switch can't use, so they expect a report and no action, even
    // though number's 1.0 could pass for "on".
    const struct {
        const char* mod;
        nlohmann::json option;
        tolvak::config::ConfigValueVariant value;
        std::vector<std::string> actions;
        const char* report; // the message box's end, null: none
    } rows[] = {
        {"bool_on", {{"type", "Bool"}, {"default", false}}, true, {"enable bool_on"}, nullptr},
        {"bool_off", {{"type", "Bool"}, {"default", true}}, false, {"disable bool_off"}, nullptr},
        {"two_on", {{"type", "Enum"}, {"options", two}}, std::uint32_t{1}, {"enable two_on"}, nullptr},
        {"two_off",
         {{"type", "Enum"}, {"options", two}, {"default", "On"}},
         std::uint32_t{0},
         {"disable two_off"},
         nullptr},
        {"three",
         {{"type", "Enum"}, {"options", {"A", "B", "C"}}},
         std::uint32_t{2},
         {},
         "doesn't have exactly 2 values."},
        {"number", {{"type", "Number"}, {"min", 0}, {"max", 1}, {"step", 1}}, 1.0, {}, "is not an enum."},
    };
    for (const auto& row : rows) {
        // The rows are const, so the shared id and name are added to a copy.
        nlohmann::json option = row.option;
        option["id"] = id;
        option["name"] = "HD textures";
        // An ordinary option first: the walk goes past it.
        write_mod(row.mod, false, false,
                  nlohmann::json::array({{{"id", "plain"}, {"name", "Plain"}, {"type", "Bool"}}, option}));
    }
    ModMenu* menu = build();
    frame();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mod);
        select(menu, row.mod);
        click(menu->get_details_panel()->get_configure_button(), context);
        ASSERT_TRUE(mod_config_modal->get_is_open());
        // Set with the modal already open, so the action on closing must come from the current
        // value and not from the one at opening.
        tolvak::mods::get_mod_config(row.mod)->set_option_value(id, row.value);
        frame();
        EXPECT_TRUE(take_pack_actions().empty()) << "nothing switches while the modal is open";
        // Captures only the closing click, so output from building the menu or opening the modal
        // can't disturb the comparison.
        testing::internal::CaptureStdout();
        click(header_child(0), mod_config_modal->get_context());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(mod_config_modal->get_is_open());
        EXPECT_EQ(take_pack_actions(), row.actions);
        if (row.report == nullptr) {
            // Other output is tolerated for the valid shapes, whereas a report must match the
            // whole captured text.
            EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << output;
        } else {
            EXPECT_EQ(output, "[ERROR] Mod has the special config option id for enabling an HD texture pack (\"" + id +
                                  "\"), but the config option " + row.report + "\n");
        }
    }
}

// The modal is one object reused for each mod, so leftovers of alpha in the header, body or save
// target would show when beta is opened.
TEST_F(ModConfigModal, OpeningForASecondModReplacesEverything) {
    write_mod("alpha", false, false,
              nlohmann::json::array(
                  {{{"id", "colour"}, {"name", "Colour"}, {"type", "Enum"}, {"options", {"Red", "Green"}}}}));
    write_mod("beta", false, false,
              nlohmann::json::array({{{"id", "size"}, {"name", "Size"}, {"type", "Number"}, {"max", 100}, {"step", 1}},
                                     {{"id", "title"}, {"name", "Title"}, {"type", "String"}}}));
    ModMenu* menu = build();
    frame();
    select(menu, "alpha");
    click(menu->get_details_panel()->get_configure_button(), context);
    click(header_child(0), mod_config_modal->get_context());
    ASSERT_FALSE(mod_config_modal->get_is_open());
    const std::string alpha_stored = stored("alpha");
    // Without a default, the enum is stored as its first option.
    EXPECT_EQ(alpha_stored, "{\"colour\":\"Red\"}\n");

    select(menu, "beta");
    click(menu->get_details_panel()->get_configure_button(), context);
    ASSERT_TRUE(mod_config_modal->get_is_open());
    ASSERT_EQ(mod_config_modal->get_header()->left->get_children().size(), 2u) << "one Back, one name";
    EXPECT_EQ(shown_text(header_child(0)), "Back");
    EXPECT_EQ(shown_text(header_child(1)), "Mod beta");
    ASSERT_EQ(mod_config_modal->get_body()->get_children().size(), 1u) << "one page";
    ASSERT_EQ(page()->get_option_elements().size(), 2u) << "beta's options";
    EXPECT_EQ(focused_in(mod_config_modal->get_context()), header_child(0));

    tolvak::mods::get_mod_config("beta")->set_option_value("size", 42.0);
    // Alpha's value changes in memory to "Green" while beta's modal is open. If the close saved
    // alpha as well, its file would no longer hold "Red".
    tolvak::mods::get_mod_config("alpha")->set_option_value("colour", std::uint32_t{1});
    press_back();
    ASSERT_FALSE(mod_config_modal->get_is_open()) << "Back was focused: the back action closes at once";
    EXPECT_EQ(stored("beta"), "{\"size\":42,\"title\":\"\"}\n") << "the close saves beta";
    EXPECT_EQ(stored("alpha"), alpha_stored) << "and not alpha";
}

} // namespace
