// The mod UI exports called as translated code calls them: every name of
// the export list registered with its function; each export's arguments
// taken from registers and the guest stack (strings, floats by their bits,
// the handles -1 and -2) and turned into the toolkit call it names, read
// back from the UI tree dump and the elements' own records. Expected
// property values are the style keywords and units a mod asks for, written
// out here as the mod interface numbers them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_test_support.hpp"
#include "guest_ui.hpp"
#include "tolvakui/widgets/ui_radio.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "uiengine/element.hpp"
#include "uiengine/property.hpp"

namespace tolvakui::test {
namespace {

using api::Arg;

// A property as a mod would read it in a style sheet: a keyword, a length
// with its unit, a number, a colour, a string; "unset" when not set.
std::string property_text(const Style* style, std::string_view name) {
    // EXPECT rather than ASSERT, as ASSERT can only be used in functions that return void. A name
    // the engine does not know is therefore reported as a failure and the function still goes on
    // to return a text.
    const uiengine::PropertyId id = uiengine::GetPropertyId(name);
    EXPECT_NE(id, uiengine::PropertyId::Invalid) << name;
    const auto found = style->get_property_map().find(id);
    if (found == style->get_property_map().end()) {
        return "unset";
    }
    const uiengine::Property& p = found->second;
    char number[32];
    // Formatted before the switch whatever the unit, and used only by the numeric cases. %g drops
    // trailing zeros, so 12.5f gives "12.5" and 0.25f gives "0.25"; its six significant digits fit
    // the buffer easily.
    std::snprintf(number, sizeof number, "%g", p.Get<float>());
    switch (p.unit) {
    // The stored integer indexes the property's keyword list. An index outside the list is
    // returned as a plain number, so a wrong value shows up in the failure message instead of
    // reading past the end.
    case uiengine::Unit::KEYWORD: {
        const auto& keywords = uiengine::GetPropertyKeywords(id);
        const int index = p.Get<int>();
        return index >= 0 && static_cast<std::size_t>(index) < keywords.size() ? std::string(keywords[index])
                                                                               : std::to_string(index);
    }
    // The quotes tell a string from a keyword: a navigation target reads '#some-id' with quotes,
    // while the keyword none reads without them.
    case uiengine::Unit::STRING: return "'" + p.Get<std::string>() + "'";
    case uiengine::Unit::COLOUR: {
        const uiengine::Colourb c = p.Get<uiengine::Colourb>();
        return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
               std::to_string(c.alpha) + ")";
    }
    case uiengine::Unit::NUMBER: return number;
    case uiengine::Unit::PX: return std::string(number) + "px";
    case uiengine::Unit::DP: return std::string(number) + "dp";
    case uiengine::Unit::PERCENT: return std::string(number) + "%";
    // Any other unit ends in "?", which no expected value in this file does, so a setter that
    // picks an unexpected unit fails its comparison.
    default: return std::string(number) + "?";
    }
}

// The dump's lines; the context open on this thread is closed meanwhile.
std::vector<std::string> dump_lines() {
    // Locals are destroyed in reverse order, so the UI lock is released before the destructor of
    // caller runs. Swapping the two lines would run that destructor with the lock still held.
    const CallerContextClosed caller;
    const tolvakui::UiLock lock;
    std::istringstream in(detail::dump_ui_tree());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A dump line is taken as a label without spaces, then a run of spaces, then the node; the indent
// is the length of that run. For "x   div" the label ends at 1 and the node starts at 4, which
// gives 3. A line without a space gives 0, because both searches then return npos.
std::size_t indent_of(const std::string& line) {
    const std::size_t label_end = line.find(' ');
    return line.find_first_not_of(' ', label_end) - label_end;
}

// The dump line of the element with that id, and the line of its parent
// (the nearest line above it that is less indented); empty when absent.
struct DumpPlace {
    // An empty line means the id was not found. An empty parent beside a filled line means nothing
    // above it is less indented.
    std::string line, parent;
    std::vector<std::string> texts; // the text nodes directly below it
};
// Takes a fresh dump at each call, so the result shows the tree at that moment and does not follow
// later changes. The first line that carries the id wins.
DumpPlace find_in_dump(const std::string& id) {
    const std::vector<std::string> lines = dump_lines();
    DumpPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The spaces on both sides make the match exact: a search for Label-1 does not stop at
        // Label-12.
        if (lines[i].find(" id=" + id + " ") == std::string::npos) {
            continue;
        }
        place.line = lines[i];
        const std::size_t indent = indent_of(lines[i]);
        // Walks up from the line just above i down to index 0; the test before the decrement keeps
        // the unsigned index from wrapping, and i = 0 runs no step. Siblings and their descendants
        // are indented as far or further, so the first line with a smaller indent is the parent.
        for (std::size_t j = i; j-- > 0;) {
            if (indent_of(lines[j]) < indent) {
                place.parent = lines[j];
                break;
            }
        }
        // The subtree is the unbroken run of deeper lines after the element, so the loop ends at
        // the first line indented as far or less. One level is two spaces, which is why only
        // indent + 2 counts as directly below.
        for (std::size_t j = i + 1; j < lines.size() && indent_of(lines[j]) > indent; ++j) {
            if (indent_of(lines[j]) == indent + 2 && lines[j].find("#text") != std::string::npos) {
                // Keeps everything from text= to the end of the line, so expected values include
                // the key and the quotes, as in text="Kestrane & co". A #text line without text=
                // would make substr throw.
                place.texts.push_back(lines[j].substr(lines[j].find("text=")));
            }
        }
    }
    return place;
}

// Rebuilds the id an element is expected to carry from its type name and handle: Label with handle
// 7 gives "Label-7". Only the number is used, so this also works for a handle whose element is
// gone.
std::string element_id(std::string_view type, std::uint32_t handle) {
    return std::string(type) + "-" + std::to_string(handle);
}

// A guest-built context, open on this thread for the test.
class UiExports : public GuestUi {
protected:
    // The context is made and opened through the exports themselves, so these two calls must work
    // before a test body means anything. It has to be the open context, since the create exports
    // require the open one to match their context argument.
    void SetUp() override {
        GuestUi::SetUp();
        context = ucall("tolvakui_create_context");
        call("tolvakui_open_context", {context});
    }
    // The contexts stay (each test makes its own): a destroyed context that
    // was shown and hidden is still met by the tree dump.
    void TearDown() override { try_close_current_context(); }
    Style* resource(std::uint32_t handle) { return *ResourceId{handle}; }
    // The cast is unchecked, so pass only handles of elements. A handle from tolvakui_create_style
    // is a resource but not an element and has to go through resource().
    Element* element(std::uint32_t handle) { return static_cast<Element*>(resource(handle)); }

    std::uint32_t context = 0;
};

TEST_F(UiExports, EveryExportIsRegisteredUnderItsOwnName) {
    std::set<std::string> names;
    // One set serves both lists, so a name that appears in each of them is caught as well as a
    // repeat within one.
    for (const std::span<const api::UiExport> list : {api::ui_exports(), api::ui_image_exports()}) {
        for (const api::UiExport& e : list) {
            EXPECT_TRUE(names.insert(e.name).second) << e.name << " twice";
            EXPECT_EQ(std::string_view(e.name).substr(0, 9), "tolvakui_") << e.name;
            // Compares the function pointers, so two exports registered under each other's names
            // fail here although both names exist.
            EXPECT_EQ(tolvak::overlays::get_base_export(e.name), e.function) << e.name;
        }
    }
    // This name lacks the tolvakui_ prefix that the loop demands of the listed exports, so it is
    // checked on its own.
    EXPECT_EQ(tolvak::overlays::get_base_export("tolvak_run_ui_callbacks"), &tolvak_run_ui_callbacks);
}

// --- Contexts and element creation ------------------------------------------------------

TEST_F(UiExports, ContextsAndStylesFollowTheirArguments) {
    EXPECT_EQ(call("tolvakui_context_root"), -2);
    // Checks all 64 bits of the result register. The 32-bit value 0xFFFFFFFE has its top bit set,
    // so zero extension would leave 0x00000000FFFFFFFE instead.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFEull) << "sign-extended";

    const std::uint32_t style = ucall("tolvakui_create_style", {context});
    ASSERT_NE(resource(style), nullptr);
    EXPECT_FALSE(resource(style)->is_element());

    call("tolvakui_set_context_captures_input", {context, 1});
    // 0x100 is a true value whose low byte is zero; an export that narrowed the argument to one
    // byte would read it as false.
    call("tolvakui_set_context_captures_mouse", {context, 0x100});
    EXPECT_TRUE(ContextId{context}.captures_input());
    EXPECT_TRUE(ContextId{context}.captures_mouse());
    call("tolvakui_set_context_captures_input", {context, 0});
    EXPECT_FALSE(ContextId{context}.captures_input());

    // Closes the context opened in SetUp, so show and hide are called with none open. The last
    // lines then open it again, which also covers opening a context after it was shown and hidden.
    call("tolvakui_close_context", {context});
    EXPECT_FALSE(has_current_context());
    call("tolvakui_show_context", {context});
    EXPECT_TRUE(is_context_shown(ContextId{context}));
    call("tolvakui_hide_context", {context});
    EXPECT_FALSE(is_context_shown(ContextId{context}));
    call("tolvakui_open_context", {context});
    EXPECT_EQ(get_current_context(), ContextId{context});
}

TEST_F(UiExports, CreateExportsBuildEachElementUnderItsParent) {
    // The parent of every element made below; each row's parent line in the dump is compared with
    // this id.
    const std::uint32_t box = ucall("tolvakui_create_element", {context, root});
    const std::string box_id = element_id("Element", box);
    const DumpPlace box_place = find_in_dump(box_id);
    ASSERT_FALSE(box_place.line.empty()) << box_id;
    EXPECT_NE(box_place.line.find("div type=Element"), std::string::npos) << box_place.line;
    EXPECT_NE(box_place.parent.find("type=Document"), std::string::npos) << "-2 is the root: " << box_place.parent;

    // Each row keeps its creation in a lambda, so the element is made inside the loop, under the
    // row's trace. The type serves twice: as the prefix of the id and as the type printed in the
    // dump.
    const struct {
        const char* label;
        const char* type;
        std::function<std::uint32_t()> create;
        std::vector<std::string> texts;
    } rows[] = {
        {"button",
         "Button",
         [&] {
             return ucall("tolvakui_create_button", {context, box, guest_string("Go on"), 3});
         },
         {}},
        {"label",
         "Label",
         [&] {
             return ucall("tolvakui_create_label", {context, box, guest_string("Kestrane & co"), 2});
         },
         {"text=\"Kestrane & co\""}},
        {"label with an empty text",
         "Label",
         [&] {
             return ucall("tolvakui_create_label", {context, box, guest_string(""), 0});
         },
         {}},
        {"text input",
         "TextInput",
         [&] {
             return ucall("tolvakui_create_textinput", {context, box});
         },
         {}},
        {"password input",
         "TextInput",
         [&] {
             return ucall("tolvakui_create_passwordinput", {context, box});
         },
         {}},
        {"radio",
         "LabelRadio",
         [&] {
             // The options are passed as a guest array of string addresses plus a count. The empty
             // string sits in the middle, so stopping at it or skipping it would change the count
             // checked further down.
             const std::uint32_t options = guest_words({guest_string("Low"), guest_string(""), guest_string("High")});
             return ucall("tolvakui_create_labelradio", {context, box, options, 3});
         },
         {}},
        {"slider",
         "Slider",
         [&] {
             // Seven words are more than the four argument registers hold, so the last ones travel
             // on the guest stack. After the slider type come minimum, maximum, step and start
             // value, each float as its raw bits.
             return ucall("tolvakui_create_slider",
                          {context, box, 2, bits(-10.0f), bits(90.0f), bits(2.0f), bits(42.0f)});
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::uint32_t handle = row.create();
        // Updates are processed between creating and dumping, so the row is judged as the tree
        // stands after an update, not as the create call left it.
        ContextId{context}.process_updates();
        const DumpPlace place = find_in_dump(element_id(row.type, handle));
        // A failed ASSERT returns from the whole test, so the rows after this one do not run.
        ASSERT_FALSE(place.line.empty());
        EXPECT_NE(place.line.find("type=" + std::string(row.type)), std::string::npos) << place.line;
        EXPECT_NE(place.parent.find(" id=" + box_id + " "), std::string::npos) << place.parent;
        // An empty list in a row means that its texts are not compared, not that there must be
        // none.
        if (!row.texts.empty()) {
            EXPECT_EQ(place.texts, row.texts);
        }
    }

    // The widgets' own records of what was passed.
    const std::uint32_t button = ucall("tolvakui_create_button", {context, box, guest_string("Go on"), 3});
    ContextId{context}.process_updates();
    bool shows_text = false;
    // Looks through the whole dump at any depth, because find_in_dump collects only the text nodes
    // directly below an element.
    for (const std::string& line : dump_lines()) {
        shows_text = shows_text || line.find("text=\"Go on\"") != std::string::npos;
    }
    EXPECT_TRUE(shows_text);
    EXPECT_EQ(element(button)->get_parent(), element(box));

    const std::uint32_t options = guest_words({guest_string("Low"), guest_string(""), guest_string("High")});
    auto* radio = static_cast<Radio*>(resource(ucall("tolvakui_create_labelradio", {context, box, options, 3})));
    ASSERT_EQ(radio->get_options().size(), 3u) << "an empty option string is an option too";
    // A null array with a count of 0 is valid input and gives a radio without options.
    auto* empty = static_cast<Radio*>(resource(ucall("tolvakui_create_labelradio", {context, box, 0, 0})));
    EXPECT_TRUE(empty->get_options().empty());

    auto* slider = static_cast<Slider*>(resource(
        ucall("tolvakui_create_slider", {context, box, 2, bits(-10.0f), bits(90.0f), bits(2.0f), bits(42.0f)})));
    // Plain equality works because these values are exact as floats. The start value also lies on
    // the step grid, -10 + 26 * 2 = 42, so snapping to a step would not move it.
    EXPECT_EQ(slider->get_min_value(), -10.0);
    EXPECT_EQ(slider->get_max_value(), 90.0);
    EXPECT_EQ(slider->get_step_value(), 2.0);
    EXPECT_EQ(slider->get_value(), 42.0);

    // -1: detached, yet a resource of the context with an id.
    const std::uint32_t detached = ucall("tolvakui_create_label", {context, none, guest_string("loose"), 1});
    // The detached label is reachable through its handle but is in no tree, so the dump must not
    // list it and its parent is null.
    EXPECT_NE(resource(detached), nullptr);
    EXPECT_TRUE(find_in_dump(element_id("Label", detached)).line.empty());
    EXPECT_EQ(element(detached)->get_parent(), nullptr);
}

TEST_F(UiExports, ARootParentIsTheRootOfTheContextArgument) {
    // The same context as argument and as the open one is required to
    // create; the root of a0 is asked for before, and of a0 alone.
    const std::uint32_t made = ucall("tolvakui_create_element", {context, root});
    EXPECT_EQ(element(made)->get_parent(), ContextId{context}.get_root_element());
}

TEST_F(UiExports, DestroyElementRemovesTheChildOfItsParent) {
    const std::uint32_t box = ucall("tolvakui_create_element", {context, root});
    const std::uint32_t child = ucall("tolvakui_create_label", {context, box, guest_string("gone"), 1});
    // The parent comes first and the child second. The checks after it use only the child's number
    // and the parent's child list, so the destroyed handle is not dereferenced.
    call("tolvakui_destroy_element", {box, child});
    EXPECT_TRUE(find_in_dump(element_id("Label", child)).line.empty());
    EXPECT_TRUE(element(box)->get_children().empty());
}

// --- Style properties ----------------------------------------------------------------------

// The properties a setter writes, from its name: tolvakui_set_X sets the
// property X (underscores as hyphens), and the shorthands their longhands.
std::vector<std::string> properties_of(std::string_view export_name) {
    // Needs a name that starts with the prefix, which the caller checks first; substr throws when
    // the name is shorter than the prefix.
    std::string name(export_name.substr(std::string_view("tolvakui_set_").size()));
    // Removed before the shorthand lookup, so the auto form of a shorthand still maps to its
    // longhands: margin_auto becomes margin and gives four properties.
    if (name.size() > 5 && name.ends_with("_auto")) {
        name.resize(name.size() - 5);
    }
    // The keys keep their underscores because the lookup comes before the replacement below. The
    // first entry of each list matters: it is the one property the setter test reads for the first
    // two units.
    static const std::map<std::string, std::vector<std::string>> shorthands = {
        {"margin", {"margin-left", "margin-top", "margin-right", "margin-bottom"}},
        {"padding", {"padding-left", "padding-top", "padding-right", "padding-bottom"}},
        {"border_width", {"border-top-width", "border-bottom-width", "border-left-width", "border-right-width"}},
        {"border_color", {"border-top-color", "border-bottom-color", "border-left-color", "border-right-color"}},
        {"border_radius",
         {"border-top-left-radius", "border-top-right-radius", "border-bottom-left-radius",
          "border-bottom-right-radius"}},
        {"gap", {"row-gap", "column-gap"}},
        {"overflow", {"overflow-x", "overflow-y"}},
    };
    if (const auto found = shorthands.find(name); found != shorthands.end()) {
        return found->second;
    }
    // A name that is no shorthand stands for one property, so flex_direction gives a list holding
    // just flex-direction.
    for (char& c : name) {
        c = c == '_' ? '-' : c;
    }
    return {name};
}

// The keyword setters: the value a mod passes and what it asks for.
const std::map<std::string, std::pair<std::uint32_t, std::string>> keyword_rows = {
    {"tolvakui_set_display", {5, "flex"}},          {"tolvakui_set_justify_content", {3, "space-between"}},
    {"tolvakui_set_flex_direction", {1, "column"}}, {"tolvakui_set_align_items", {4, "stretch"}},
    {"tolvakui_set_overflow", {1, "hidden"}},       {"tolvakui_set_overflow_x", {3, "scroll"}},
    {"tolvakui_set_overflow_y", {2, "auto"}},       {"tolvakui_set_font_style", {1, "italic"}},
    {"tolvakui_set_font_weight", {700, "700"}},     {"tolvakui_set_text_align", {2, "center"}},
    {"tolvakui_set_drag", {2, "drag-drop"}},        {"tolvakui_set_cursor", {1, "'pointer'"}},
    {"tolvakui_set_visibility", {1, "hidden"}},     {"tolvakui_set_position", {0, "absolute"}},
    {"tolvakui_set_tab_index", {1, "auto"}},
};

// Exports named tolvakui_set_ that are not style setters.
const std::set<std::string> not_style_setters = {
    "tolvakui_set_context_captures_input",
    "tolvakui_set_context_captures_mouse",
    "tolvakui_set_text",
    "tolvakui_set_input_text",
    "tolvakui_set_input_value_u32",
    "tolvakui_set_input_value_float",
    "tolvakui_set_nav",
    "tolvakui_set_nav_auto",
    "tolvakui_set_nav_none",
};

// Walks the registered list itself and picks the call from each export's declared argument kinds.
// A new setter of a known shape is thus tested without any change here, except that a keyword
// setter needs a row in keyword_rows.
TEST_F(UiExports, EveryStyleSetterSetsItsPropertyOnElementsAndStyles) {
    // Colours are passed by guest address: four bytes in the order red, green, blue, alpha, read
    // back as rgba(10,20,30,40).
    const std::uint32_t colour = guest_bytes(std::vector<std::uint8_t>{10, 20, 30, 40});
    // An element and a bare style, since the same setters have to work on both kinds of handle.
    const std::uint32_t targets[] = {ucall("tolvakui_create_element", {context, root}),
                                     ucall("tolvakui_create_style", {context})};
    for (const api::UiExport& e : api::ui_exports()) {
        const std::string name = e.name;
        if (!name.starts_with("tolvakui_set_") || not_style_setters.contains(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::vector<Arg> shape(e.arguments().begin(), e.arguments().end());
        for (const std::uint32_t target : targets) {
            std::string expected;
            if (shape == std::vector<Arg>{Arg::Element}) {
                call(e.name, {target});
                expected = "auto";
            } else if (shape == std::vector<Arg>{Arg::Element, Arg::Float}) {
                // 0.375 is exact in binary, so it survives the trip through the register bits and
                // prints as the same text.
                call(e.name, {target, bits(0.375f)});
                expected = "0.375";
            } else if (shape == std::vector<Arg>{Arg::Element, Arg::Float, Arg::Value}) {
                // Each unit in turn; the last one stays.
                call(e.name, {target, bits(12.5f), 0});
                // The unit argument is 0 for px, 1 for dp and 2 for percent. For px and percent
                // only the first longhand is read back; the dp value left last is checked on all
                // of them by the loop below.
                EXPECT_EQ(property_text(resource(target), properties_of(name)[0]), "12.5px");
                call(e.name, {target, bits(12.5f), 2});
                EXPECT_EQ(property_text(resource(target), properties_of(name)[0]), "12.5%");
                call(e.name, {target, bits(-3.25f), 1});
                expected = "-3.25dp";
            } else if (shape == std::vector<Arg>{Arg::Element, Arg::Color}) {
                call(e.name, {target, colour});
                expected = "rgba(10,20,30,40)";
            } else if (shape == std::vector<Arg>{Arg::Element, Arg::Value}) {
                const auto row = keyword_rows.find(name);
                // A keyword setter without a row ends the test here, so adding such an export
                // means adding its value and keyword to the table.
                ASSERT_NE(row, keyword_rows.end()) << "no row for this setter";
                call(e.name, {target, row->second.first});
                expected = row->second.second;
            } else {
                // The continue moves on to the next target, so an unknown shape is reported once
                // for each of the two.
                ADD_FAILURE() << "a setter of an unknown shape";
                continue;
            }
            for (const std::string& property : properties_of(name)) {
                EXPECT_EQ(property_text(resource(target), property), expected) << property;
            }
        }
    }
    // A value past an enumeration's table: display gives block, position
    // stays as it was.
    const std::uint32_t target = targets[0];
    call("tolvakui_set_display", {target, 14});
    // The loop left display at flex on this element, so block shows that the out-of-range value
    // was acted on and not ignored.
    EXPECT_EQ(property_text(resource(target), "display"), "block");
    call("tolvakui_set_position", {target, 7});
    // This is the value the loop above set; the check relies on that loop having run on the same
    // element.
    EXPECT_EQ(property_text(resource(target), "position"), "absolute");
    // The handle -2: the open context's root.
    call("tolvakui_set_opacity", {root, bits(0.25f)});
    EXPECT_EQ(property_text(ContextId{context}.get_root_element(), "opacity"), "0.25");
}

// --- Text, values, navigation, callbacks -----------------------------------------------------

TEST_F(UiExports, TextAndValuesGoToTheElementAndComeBack) {
    const std::uint32_t label = ucall("tolvakui_create_label", {context, root, guest_string("old"), 1});
    call("tolvakui_set_text", {label, guest_string("new <b>text</b>")});
    // The label is a child of the root and is looked up afterwards, so an empty text set on the
    // root must leave its children in place.
    call("tolvakui_set_text", {root, guest_string("")});
    ContextId{context}.process_updates();
    EXPECT_EQ(find_in_dump(element_id("Label", label)).texts, std::vector<std::string>{"text=\"new <b>text</b>\""})
        << "escaped, not markup";

    const std::uint32_t field = ucall("tolvakui_create_textinput", {context, root});
    call("tolvakui_set_input_text", {field, guest_string("Ostrelline")});
    const std::uint32_t copy = ucall("tolvakui_get_input_text", {field});
    EXPECT_GE(copy, guest_heap) << "a block of the guest heap";
    EXPECT_EQ(read_string(copy), "Ostrelline");
    EXPECT_EQ(ctx.r2, tolvak::sign_extend(copy));

    // With a step of 0.5 from 0, the value 62.5 set below is exactly step 125, so it comes back
    // unrounded.
    const std::uint32_t slider =
        ucall("tolvakui_create_slider", {context, root, 0, bits(0.0f), bits(100.0f), bits(0.5f), bits(10.0f)});
    call("tolvakui_set_input_value_float", {slider, bits(62.5f)});
    // Fills the high half with a known pattern and clears the low half, so neither an untouched
    // register nor a full 64-bit write can pass the checks below.
    ctx.f0.u64 = 0xDEADBEEF00000000ull;
    call("tolvakui_get_input_value_float", {slider});
    EXPECT_EQ(ctx.f0.u32l, bits(62.5f));
    EXPECT_EQ(ctx.f0.u32h, 0xDEADBEEFu) << "only the low half of f0 changes";
    // The integer read drops the fraction of 62.5; rounding half up would give 63.
    EXPECT_EQ(call("tolvakui_get_input_value_u32", {slider}), 62);

    const std::uint32_t options = guest_words({guest_string("A"), guest_string("B"), guest_string("C")});
    const std::uint32_t radio = ucall("tolvakui_create_labelradio", {context, root, options, 3});
    // The value of a radio is the index of its option, counted from 0, so 2 selects "C". It is
    // read back through the export and from the widget itself.
    call("tolvakui_set_input_value_u32", {radio, 2});
    EXPECT_EQ(call("tolvakui_get_input_value_u32", {radio}), 2);
    EXPECT_EQ(static_cast<Radio*>(resource(radio))->get_index(), 2u);
}

TEST_F(UiExports, NavigationAndCallbacksReachTheElement) {
    const std::uint32_t a = ucall("tolvakui_create_button", {context, root, guest_string("A"), 0});
    const std::uint32_t b = ucall("tolvakui_create_button", {context, root, guest_string("B"), 0});
    // The directions used in this test are 0 up, 1 right, 2 down and 3 left. The target is stored
    // as a string, "#" followed by its id, while none and auto are stored as keywords.
    call("tolvakui_set_nav", {a, 2, b});
    EXPECT_EQ(property_text(resource(a), "nav-down"), "'#" + element(b)->get_id() + "'");
    call("tolvakui_set_nav_none", {a, 0});
    EXPECT_EQ(property_text(resource(a), "nav-up"), "none");
    call("tolvakui_set_nav_auto", {a, 3});
    EXPECT_EQ(property_text(resource(a), "nav-left"), "auto");
    // The handle -2 is also accepted as a target and is resolved to the root element, whose own id
    // ends up in the property.
    call("tolvakui_set_nav", {b, 1, root});
    EXPECT_EQ(property_text(resource(b), "nav-right"), "'#" + ContextId{context}.get_root_element()->get_id() + "'");
}

} // namespace
} // namespace tolvakui::test
