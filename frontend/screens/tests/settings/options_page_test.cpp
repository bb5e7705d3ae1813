// The options page and its rows on a document laid out by the engine, with
// real pointer and key input: each kind of row in each state as the tree
// dump shows it, values saved at once or on "Apply", descriptions that
// follow the pointer and the focus, and the configuration's pending updates
// applied at the next update pass. Files are read back with jq.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "jq_view.hpp"
#include "libtolvak/game.hpp"
#include "shown_text.hpp"
#include "tolvakui/screens/ui_config_page_options_menu.hpp"
#include "uiengine/computed_values.hpp"
#include "uiengine/dump.hpp"
#include "widgets_test_support.hpp"

namespace tolvakui::test {
namespace {

using tolvak::config::Config;

// One option of each kind; the enumeration's values are not its positions.
std::unique_ptr<Config> make_config(bool requires_confirmation) {
    // The flag decides when a change reaches the file: with false each test sees it written at
    // once, with true it waits for "Apply". The second argument gives the file its name, so every
    // save lands in test.json of the registered folder.
    auto config = std::make_unique<Config>("Test", "test", requires_confirmation);
    // The entries sit at positions 0, 1 and 2 but carry the values 0, 1 and 4, and the default 1
    // is "Low". The gap lets the tests tell a value from a position: the third entry is addressed
    // as 4 in the configuration and as index 2 in the radio.
    config->add_enum_option("mode", "Mode", "<b>Mode</b> of play", {{0u, "Off"}, {1u, "Low"}, {4u, "High"}}, 1);
    // The range is 0 to 8 in steps of 0.5, shown with one decimal and starting at 2, so the label
    // reads "2.0" and one press of the right key gives 2.5. The ampersand in the description
    // checks that plain characters survive both text modes.
    config->add_number_option("scale", "Scale", "Scale & size", 0, 8, 0.5, 1, false, 2);
    config->add_percent_number_option("volume", "Volume", "Loudness", 41);
    config->add_string_option("name", "Name", "Your name", "agent");
    config->add_bool_option("invert", "Invert", "Invert the view", false);
    return config;
}

// The widgets' fixture with a document tall enough for every row.
class OptionsPage : public WidgetContext {
public:
    void SetUp() override {
        WidgetContext::SetUp();
        // The width of 400 makes the long note wrap, and the height of 1000 leaves a strip below
        // the 900 pixel frame of the description test.
        engine->SetDimensions({400, 1000});
        // The path is set before a test makes its configuration, so saves go to this test's own
        // folder and a file left by another test cannot satisfy an expectation.
        tolvak::register_config_path(folder.path());
    }
    void TearDown() override {
        WidgetContext::TearDown();
        // The path is cleared while the folder still exists, because the member is destroyed only
        // after TearDown has returned.
        tolvak::register_config_path({});
    }

    ConfigPageOptionsMenu* build(Config& config, bool rml = true, std::function<void(ContextId, Element*)> extra = {}) {
        // The page hangs under the root and works on the caller's configuration through a pointer.
        // Tests that build several pages therefore clear the root's children while the
        // configuration of that round is still alive.
        return make<ConfigPageOptionsMenu>(root(), &config, rml, std::move(extra));
    }
    void update() {
        // The context goes first so that the configuration's changes reach the elements, and the
        // engine then computes styles and layout from them. In the reverse order the dump and the
        // boxes would lag one update behind.
        context.process_updates();
        engine->Update();
    }
    // "display=<kw> enabled=<0|1>" of the element's line in the tree dump.
    std::string state(const Element* e) {
        const std::string dump = uiengine::DumpContext(*engine);
        // The spaces around the id keep one id from matching as the start of a longer one, and
        // since "." does not match a line break the captured part comes from the element's own
        // line. The group leaves out the id, so views of different elements can be compared.
        const std::regex line(" id=" + e->get_id() + " .*(display=\\S+ enabled=\\d)");
        std::smatch match;
        return std::regex_search(dump, match, line) ? match[1].str() : "not in the dump";
    }
    // Cuts the display part off, so "display=flex enabled=1" becomes "enabled=1". For an element
    // that is not in the dump the search finds nothing and substr throws, which fails the test
    // instead of passing an odd string on.
    std::string enabled(const Element* e) { return state(e).substr(state(e).find("enabled=")); }
    // The view has its keys in alphabetical order on one line, whatever order the options were
    // declared in. A file that does not exist reads as an empty string, which the tests use to
    // show that nothing was saved.
    std::string file() { return jq_view(folder / "test.json"); }
    static ConfigOptionEnum* mode_row(ConfigPageOptionsMenu* page) {
        return dynamic_cast<ConfigOptionEnum*>(page->get_element_from_option_id("mode"));
    }

    jorvo_test::TempFolder folder{"options_page"};
};

// What a row shows: the row, its control (each radio entry for an
// enumeration) and an enumeration's details.
std::string row_view(OptionsPage& test, ConfigOptionElement* row) {
    // A view reads like "row display=flex enabled=1 | control enabled=1 enabled=1 enabled=0 |
    // details """, here for an enumeration whose third entry is disabled. The other kinds have one
    // control and no details part.
    std::string view = "row " + test.state(row) + " | control";
    if (auto* e = dynamic_cast<ConfigOptionEnum*>(row)) {
        for (const RadioOption* option : e->get_radio()->get_options()) {
            view += " " + test.enabled(option);
        }
        // The details are added even when empty, so a text that should have been cleared shows up
        // as a difference.
        view += " | details \"" + shown_text(e->get_details_label()) + "\"";
    } else if (auto* n = dynamic_cast<ConfigOptionNumber*>(row)) {
        view += " " + test.enabled(n->get_slider());
    } else if (auto* s = dynamic_cast<ConfigOptionString*>(row)) {
        view += " " + test.enabled(s->get_text_input());
    } else if (auto* b = dynamic_cast<ConfigOptionBool*>(row)) {
        view += " " + test.enabled(b->get_toggle());
    }
    return view;
}

// Every case starts from a fresh configuration and page. Changes made before the build check what
// a new row reads from the configuration, and changes made after it check what an update pass
// carries over to an existing row.
TEST_F(OptionsPage, EachKindOfRowShowsVisibilityDisabledStateAndDetails) {
    const std::string shown = "row display=flex enabled=1 | control";
    // A hidden row also counts as disabled, and so do its controls, although nothing disabled the
    // option itself.
    const std::string hidden = "row display=none enabled=0 | control";
    struct Case {
        const char* label;
        std::function<void(Config&)> before; // changes before the page is built
        std::function<void(Config&)> after;  // changes after its first update
        std::vector<std::string> views;      // mode, scale, name, invert
    };
    const auto each = [](const std::function<void(Config&, const std::string&)>& change) {
        // The change is captured by copy because the parameter refers to a temporary function
        // object that is gone by the time a case runs.
        return [change](Config& config) {
            for (const char* id : {"mode", "scale", "name", "invert"}) {
                change(config, id);
            }
        };
    };
    const Case cases[] = {
        {"enabled",
         {},
         {},
         {shown + " enabled=1 enabled=1 enabled=1 | details \"\"", shown + " enabled=1", shown + " enabled=1",
          shown + " enabled=1"}},
        {"disabled",
         each([](Config& c, const std::string& id) { c.update_option_disabled(id, true); }),
         {},
         {shown + " enabled=0 enabled=0 enabled=0 | details \"\"", shown + " enabled=0", shown + " enabled=0",
          shown + " enabled=0"}},
        {"hidden",
         each([](Config& c, const std::string& id) { c.update_option_hidden(id, true); }),
         {},
         {hidden + " enabled=0 enabled=0 enabled=0 | details \"\"", hidden + " enabled=0", hidden + " enabled=0",
          hidden + " enabled=0"}},
        {"disabled and hidden, then shown",
         each([](Config& c, const std::string& id) {
             // The two states are kept apart: hiding already disables the row, but showing it
             // again must bring back only the display and leave the controls disabled.
             c.update_option_disabled(id, true);
             c.update_option_hidden(id, true);
         }),
         each([](Config& c, const std::string& id) { c.update_option_hidden(id, false); }),
         {shown + " enabled=0 enabled=0 enabled=0 | details \"\"", shown + " enabled=0", shown + " enabled=0",
          shown + " enabled=0"}},
        {"an entry disabled, hidden, then shown",
         [](Config& c) {
             // The 4 is the entry's value, so the third radio entry is the one that stays disabled
             // once the row is shown again. The other three rows are not touched and keep their
             // normal view.
             c.update_enum_option_disabled("mode", 4, true);
             c.update_option_hidden("mode", true);
         },
         [](Config& c) { c.update_option_hidden("mode", false); },
         {shown + " enabled=1 enabled=1 enabled=0 | details \"\"", shown + " enabled=1", shown + " enabled=1",
          shown + " enabled=1"}},
        {"an entry disabled, the option disabled and enabled again",
         [](Config& c) { c.update_enum_option_disabled("mode", 4, true); },
         [](Config& c) {
             // Switching the whole option off and on must not enable the entry that was disabled
             // on its own: the expected view is 1, 1, 0 and not 1, 1, 1.
             c.update_option_disabled("mode", true);
             c.update_option_disabled("mode", false);
         },
         {shown + " enabled=1 enabled=1 enabled=0 | details \"\"", shown + " enabled=1", shown + " enabled=1",
          shown + " enabled=1"}},
        {"details set",
         [](Config& c) { c.update_option_enum_details("mode", "Needs a <restart>"); },
         {},
         {shown + " enabled=1 enabled=1 enabled=1 | details \"Needs a <restart>\"", shown + " enabled=1",
          shown + " enabled=1", shown + " enabled=1"}},
        {"details set, then cleared",
         [](Config& c) { c.update_option_enum_details("mode", "Needs a restart"); },
         [](Config& c) { c.update_option_enum_details("mode", ""); },
         {shown + " enabled=1 enabled=1 enabled=1 | details \"\"", shown + " enabled=1", shown + " enabled=1",
          shown + " enabled=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Config> config = make_config(false);
        // Cases without a change leave the function empty, and calling an empty std::function
        // throws.
        if (c.before) {
            c.before(*config);
        }
        ConfigPageOptionsMenu* page = build(*config);
        update();
        if (c.after) {
            c.after(*config);
            update();
            // The views are read after a second pass, so they show the state in which the rows
            // settle.
            update();
        }
        std::vector<std::string> views;
        // The ids follow the order of the expected views; a new id here needs a view at the same
        // place in every case.
        for (const char* id : {"mode", "scale", "name", "invert"}) {
            views.push_back(row_view(*this, page->get_element_from_option_id(id)));
        }
        EXPECT_EQ(views, c.views);
        // Removes this case's page before its configuration goes out of scope and leaves an empty
        // root for the next one.
        root()->clear_children();
    }
}

// An enumeration's details (the missing texture pack's note, say) show below
// its choices inside the row, whatever their length, and push the next row
// down; a row without details is no taller than its choices need.
TEST_F(OptionsPage, DetailsShowBelowTheChoicesInsideTheRow) {
    struct Box {
        float left, top, right, bottom;
    };
    const auto box_of = [](const Element* e) {
        const uiengine::Element* base = e->get_base();
        const float left = base->GetAbsoluteLeft();
        const float top = base->GetAbsoluteTop();
        return Box{left, top, left + base->GetOffsetWidth(), top + base->GetOffsetHeight()};
    };
    const auto describe = [](const Box& b) {
        return std::to_string(b.left) + "," + std::to_string(b.top) + " to " + std::to_string(b.right) + "," +
               std::to_string(b.bottom);
    };
    const char* const notes[] = {"Needs a restart",
                                 "Generate HD Textures in Escape > Graphics to enable Enhanced. A note this long "
                                 "takes several lines at the page's width."};
    // The height of a row without a note has to come from a page of its own, built with the same
    // options, to serve as the measure for both notes.
    float bare_height = 0.0f;
    {
        std::unique_ptr<Config> config = make_config(false);
        ConfigPageOptionsMenu* page = build(*config);
        update();
        bare_height = mode_row(page)->get_base()->GetOffsetHeight();
        root()->clear_children();
    }
    for (const char* note : notes) {
        SCOPED_TRACE(note);
        std::unique_ptr<Config> config = make_config(false);
        config->update_option_enum_details("mode", note);
        ConfigPageOptionsMenu* page = build(*config);
        update();
        ConfigOptionEnum* mode = mode_row(page);
        const Box row = box_of(mode);
        const Box details = box_of(mode->get_details_label());
        // Without this check a label of no height could pass the containment checks below while
        // showing nothing.
        EXPECT_GT(details.bottom - details.top, 0.0f) << "the note takes a line";
        for (const RadioOption* option : mode->get_radio()->get_options()) {
            const Box choice = box_of(option);
            // Each choice is compared, not just the last, so the note must lie below the lowest
            // one however the choices are arranged.
            EXPECT_GE(details.top, choice.bottom) << describe(details) << " against a choice at " << describe(choice);
        }
        EXPECT_GE(details.left, row.left) << describe(details) << " in " << describe(row);
        EXPECT_LE(details.right, row.right) << describe(details) << " in " << describe(row);
        EXPECT_LE(details.bottom, row.bottom) << describe(details) << " in " << describe(row);
        // "scale" is declared right after "mode", so its row is the one the note has to push down.
        const Box next = box_of(page->get_element_from_option_id("scale"));
        EXPECT_GE(next.top, details.bottom) << "the next row at " << describe(next);
        EXPECT_GT(row.bottom - row.top, bare_height) << "the row grew for its note";
        root()->clear_children();
    }
}

TEST_F(OptionsPage, ControlsShowTheValuesOfTheirKind) {
    std::unique_ptr<Config> config = make_config(false);
    // An empty name changes the row's layout: its padding is 0 where the named "invert" row has
    // 12.
    config->add_bool_option("unnamed", "", "", true);
    // The value 3 lies between the entries' values 1 and 4, so no radio entry may end up checked.
    // The explicit type selects the alternative of the value's variant that enumerations use.
    config->update_option_value("mode", std::uint32_t{3}); // no entry has it
    ConfigPageOptionsMenu* page = build(*config);
    update();

    // The rows must come in the order of declaration. "scale" and "volume" share one class, since
    // a percentage is only a setting of a number option.
    const std::vector<std::string> types = [&] {
        std::vector<std::string> names;
        for (const ConfigOptionElement* row : page->get_option_elements()) {
            names.emplace_back(row->get_type_name());
        }
        return names;
    }();
    EXPECT_EQ(types, (std::vector<std::string>{"ConfigOptionEnum", "ConfigOptionNumber", "ConfigOptionNumber",
                                               "ConfigOptionString", "ConfigOptionBool", "ConfigOptionBool"}));

    ConfigOptionEnum* mode = mode_row(page);
    for (const RadioOption* option : mode->get_radio()->get_options()) {
        EXPECT_FALSE(option->is_style_enabled(checked_state));
    }
    // A percent option shows a whole percentage; another its precision,
    // also when its value is the slider's first one.
    auto* scale = dynamic_cast<ConfigOptionNumber*>(page->get_element_from_option_id("scale"));
    auto* volume = dynamic_cast<ConfigOptionNumber*>(page->get_element_from_option_id("volume"));
    EXPECT_EQ(shown_text(scale->get_slider()->get_value_label()), "2.0");
    EXPECT_EQ(shown_text(volume->get_slider()->get_value_label()), "41%");
    for (const ConfigOptionNumber* row : {scale, volume}) {
        EXPECT_EQ(row->get_slider()->get_base()->GetComputedValues().max_width.value, 512.0f);
    }
    EXPECT_EQ(dynamic_cast<ConfigOptionString*>(page->get_element_from_option_id("name"))->get_text_input()->get_text(),
              "agent");
    EXPECT_FALSE(
        dynamic_cast<ConfigOptionBool*>(page->get_element_from_option_id("invert"))->get_toggle()->is_checked());
    auto* unnamed = dynamic_cast<ConfigOptionBool*>(page->get_element_from_option_id("unnamed"));
    EXPECT_TRUE(unnamed->get_toggle()->is_checked());
    EXPECT_EQ(unnamed->get_base()->GetComputedValues().padding[0].value, 0.0f);
    EXPECT_EQ(page->get_element_from_option_id("invert")->get_base()->GetComputedValues().padding[0].value, 12.0f);

    // Choosing an entry sends the entry's value, which is saved at once.
    click(mode->get_radio()->get_options()[2]);
    // Index 2 carries the value 4, which the file stores under the entry's name "High". The save
    // writes all options, also those nobody changed, and replaces the unmatched 3.
    EXPECT_EQ(file(), R"({"invert":false,"mode":"High","name":"agent","scale":2,"unnamed":true,"volume":41})");
}

TEST_F(OptionsPage, WithoutConfirmationEveryChangeIsSavedAndApplyDoesNothing) {
    std::unique_ptr<Config> config = make_config(false);
    ConfigPageOptionsMenu* page = build(*config);
    update();
    EXPECT_EQ(page->get_apply_button(), nullptr);
    // Unlike a hidden row, the hidden footer still counts as enabled.
    EXPECT_EQ(state(page->footer), "display=none enabled=1");

    click(dynamic_cast<ConfigOptionBool*>(page->get_element_from_option_id("invert"))->get_toggle());
    EXPECT_EQ(file(), R"({"invert":true,"mode":"Low","name":"agent","scale":2,"volume":41})");
    Slider* slider = dynamic_cast<ConfigOptionNumber*>(page->get_element_from_option_id("scale"))->get_slider();
    // Keys go to the focused element, so the slider needs the focus before the right key can move
    // it one step, from 2 to 2.5.
    slider->focus();
    key(uiengine::Input::KI_RIGHT);
    EXPECT_EQ(file(), R"({"invert":true,"mode":"Low","name":"agent","scale":2.5,"volume":41})");

    // With the file gone any save would create it again, so the empty view after the action proves
    // that nothing was written.
    std::filesystem::remove(folder / "test.json");
    page->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Apply}});
    EXPECT_EQ(file(), "");
}

TEST_F(OptionsPage, ApplyIsEnabledExactlyWhileThereAreUnappliedChanges) {
    std::unique_ptr<Config> config = make_config(true);
    // Changed before the page exists, so the configuration already has an unapplied change when
    // the page is built.
    config->set_option_value("invert", true);
    ConfigPageOptionsMenu* page = build(*config);
    Button* apply = page->get_apply_button();
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->get_parent(), page->footer->right);
    // This has to be read before the first update, because that pass enables the button.
    EXPECT_FALSE(apply->is_enabled()) << "a new page starts disabled";
    update();
    EXPECT_EQ(state(page->footer), "display=flex enabled=1");
    EXPECT_EQ(enabled(apply), "enabled=1") << "the first update pass finds the configuration dirty";
    // Reverting sets "invert" back to false, which leaves nothing to apply.
    config->revert_temp_config();
    update();
    EXPECT_EQ(enabled(apply), "enabled=0");

    const std::vector<RadioOption*>& entries = mode_row(page)->get_radio()->get_options();
    const std::string stored = R"({"invert":false,"mode":"Low","name":"agent","scale":2,"volume":41})";
    struct Step {
        const char* label;
        std::function<void()> act;
        const char* apply;
        std::string file;
    };
    // The steps build on one another: the mode goes from Low to High, back to Low, to High again
    // and is applied, then to Off and applied. Going back to the stored value disables the button
    // without a save, so what counts is the difference between the values and not that something
    // was edited.
    const Step steps[] = {
        {"a change", [&] { click(entries[2]); }, "enabled=1", ""},
        {"back to the stored value", [&] { click(entries[1]); }, "enabled=0", ""},
        {"a change again", [&] { click(entries[2]); }, "enabled=1", ""},
        {"Apply pressed", [&] { click(apply); }, "enabled=0",
         R"({"invert":false,"mode":"High","name":"agent","scale":2,"volume":41})"},
        {"another change", [&] { click(entries[0]); }, "enabled=1",
         R"({"invert":false,"mode":"High","name":"agent","scale":2,"volume":41})"},
        {"the apply action",
         [&] {
             // The action writes the file at once, but the button stays enabled until the next
             // step runs an update pass.
             page->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Apply}});
         },
         "enabled=1", R"({"invert":false,"mode":"Off","name":"agent","scale":2,"volume":41})"},
        {"the next update pass", [&] { update(); }, "enabled=0",
         R"({"invert":false,"mode":"Off","name":"agent","scale":2,"volume":41})"},
    };
    for (const Step& step : steps) {
        step.act();
        // Only the engine is updated here, not the context. A full update would already disable
        // the button in the step with the apply action and hide that difference.
        engine->Update();
        EXPECT_EQ(enabled(apply), step.apply) << step.label;
        EXPECT_EQ(file(), step.file) << step.label;
    }
    // The applied value is the entry's own 0 for "Off", read as the same type the radio sends.
    EXPECT_EQ(std::get<std::uint32_t>(config->get_option_value("mode")), 0u);
}

TEST_F(OptionsPage, TheDescriptionFollowsThePointerAndTheFocus) {
    // The flag decides how descriptions are read: as markup the tags of "<b>Mode</b>" vanish from
    // the shown text, as plain text they appear as written.
    for (const bool rml : {true, false}) {
        SCOPED_TRACE(rml ? "markup" : "plain text");
        std::unique_ptr<Config> config = make_config(false);
        // The page takes the upper part of the document, so the pointer can
        // leave it.
        Recorder* frame = box(nullptr, 0u, "frame", 0, 0, 400, 900);
        ConfigPageOptionsMenu* page = build(*config, rml);
        // The helper attaches the page to the root, so it is moved into the frame afterwards.
        page->set_parent(frame);
        update();
        const auto shown = [&] {
            // The text is read only after a full update, so each expectation sees the effect of
            // the pointer, focus or configuration change just before it.
            update();
            return shown_text(page->get_description_element());
        };
        EXPECT_EQ(shown(), "");
        move_to(page->get_element_from_option_id("mode"));
        EXPECT_EQ(shown(), rml ? "Mode of play" : "<b>Mode</b> of play");
        move_to(page->get_element_from_option_id("scale"));
        EXPECT_EQ(shown(), "Scale & size");
        // The point lies 50 pixels below the frame's lower edge at 900 and so over no row.
        engine->ProcessMouseMove(200, 950, 0);
        EXPECT_EQ(shown(), "") << "the pointer left the page";

        // A new description of the option shown last comes back.
        config->update_option_description("scale", "Bigger");
        EXPECT_EQ(shown(), "Bigger");
        // "mode" is not the option shown last, so its new text must not replace the one on
        // display.
        config->update_option_description("mode", "Other");
        EXPECT_EQ(shown(), "Bigger");

        struct Focused {
            const char* option;
            Element* control;
        };
        const Focused controls[] = {
            {"mode", mode_row(page)->get_radio()->get_options()[0]},
            {"volume", dynamic_cast<ConfigOptionNumber*>(page->get_element_from_option_id("volume"))->get_slider()},
            {"name", dynamic_cast<ConfigOptionString*>(page->get_element_from_option_id("name"))->get_text_input()},
        };
        for (const Focused& focused : controls) {
            focused.control->focus();
            // The expected text is read from the configuration at this moment, so "mode" is
            // compared with "Other" from above. None of the three texts holds markup, which lets
            // one expectation serve both modes.
            EXPECT_EQ(shown(), config->get_option(focused.option).description) << focused.option;
        }
        root()->clear_children();
    }
}

TEST_F(OptionsPage, PendingUpdatesReachTheirRowsAtTheNextPass) {
    std::unique_ptr<Config> config = make_config(true);
    Element* list = nullptr;
    Element* extra = nullptr;
    // The creator receives the element that holds the rows. Both pointers are kept to check
    // afterwards where its label ended up.
    ConfigPageOptionsMenu* page = build(*config, true, [&](ContextId, Element* parent) {
        list = parent;
        extra = make_element<Label>(parent, "Extra", LabelStyle::Normal);
    });
    update();
    // The creator's elements follow the last row inside the scrolling list.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_children().back(), extra);
    EXPECT_EQ(page->get_option_elements().back()->get_parent(), list);

    ConfigOptionElement* scale = page->get_element_from_option_id("scale");
    config->update_option_hidden("scale", true);
    EXPECT_EQ(state(scale), "display=flex enabled=1") << "not before the next pass";
    update();
    EXPECT_EQ(state(scale), "display=none enabled=0");

    // Discarding reports each reverted option; its row shows the stored
    // value again.
    ConfigOptionEnum* mode = mode_row(page);
    // The configuration requires confirmation, so both clicks change only the pending values and
    // can still be discarded.
    click(mode->get_radio()->get_options()[2]);
    auto* invert = dynamic_cast<ConfigOptionBool*>(page->get_element_from_option_id("invert"));
    click(invert->get_toggle());
    // The index is a position: 2 stands for the value 4, and after the revert 1 stands for the
    // stored value 1.
    EXPECT_EQ(mode->get_radio()->get_index(), 2u);
    EXPECT_TRUE(invert->get_toggle()->is_checked());
    config->revert_temp_config();
    update();
    EXPECT_EQ(mode->get_radio()->get_index(), 1u);
    EXPECT_FALSE(invert->get_toggle()->is_checked());

    // An option declared after the page was built has no row: its update is
    // reported and the others are still applied.
    config->add_bool_option("late", "Late", "", false);
    // The update that must fail is requested before the one for "invert", so the test shows that a
    // missing row does not end the pass.
    config->update_option_disabled("late", true);
    config->update_option_disabled("invert", true);
    // Only this pass is captured, and the exact comparison also rules out a second message, such
    // as one about "invert".
    testing::internal::CaptureStdout();
    update();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to update conf option: 'late'\n");
    EXPECT_EQ(enabled(invert->get_toggle()), "enabled=0");
    // The failed update is dropped with the others, so it is not tried and reported again at every
    // later pass.
    EXPECT_TRUE(config->pending_updates.empty());
}

} // namespace
} // namespace tolvakui::test
