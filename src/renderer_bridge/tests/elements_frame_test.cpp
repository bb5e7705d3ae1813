// A toolkit document drawn on lavapipe: a grid of labelled buttons made of
// the simple elements, the focus moved by real arrow keys, the frame
// compared with the CPU model and with its committed picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_radio.hpp"
#include "tolvakui/widgets/ui_toggle.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "ui_frame_fixture.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/input.hpp"

namespace tolvakui::test {
namespace {

class NavigationFrame : public UiRenderInterface {};

template <class T, class... Args>
T* make(ContextId context, Args&&... args) {
    const ResourceId id = context.create_resource_impl(true);
    auto object = std::make_unique<T>(id, std::forward<Args>(args)...);
    T* raw = object.get();
    context.add_resource_impl(id, std::move(object));
    return raw;
}

//   grid (GridVertical), 16 px from the top left
//     row A (GridHorizontal)  A1 A2 A3   (90 x 40 each, 10 px apart)
//     row B (GridHorizontal)  B1 B2
// Focus on A3, then Down: row B is shorter, so B2 takes the focus; its
// border and background turn to the focus colours.
TEST_F(NavigationFrame, FocusMovedByArrowsIsDrawnOnTheChosenButton) {
    constexpr int width = 320, height = 120;
    ui.init(renderInterface.get(), device.get(), 1);
    TeeInterface tee(*ui.get_rml_interface());

    uiengine::Context engine("navigation", {width, height}, uiengine::Platform{.render = &tee});
    uiengine::ElementDocument* document = engine.CreateDocument("body");
    document->SetStyleSheetContainer(
        Sheet("body { font-family: Lato; font-size: 16px; color: #e8ecf4; background-color: #141821; }"
              " .button { border-color: #4a5670; background-color: #232a3a; }"
              " .button:focus { border-color: #46c8ff; background-color: #2f3a52; }"));
    ContextId context = create_context(document);
    context.open();
    Element* root = context.get_root_element();
    auto* grid = make<Container>(context, root, FlexDirection::Column, JustifyContent::FlexStart);
    grid->set_as_navigation_container(NavigationType::GridVertical);
    grid->set_padding(16.0f, Unit::Px);
    grid->set_gap(10.0f, Unit::Px);
    std::vector<Element*> buttons;
    for (const auto& [row_name, count] : {std::pair{"A", 3}, {"B", 2}}) {
        auto* row = make<Container>(context, grid, FlexDirection::Row, JustifyContent::FlexStart);
        row->set_as_navigation_container(NavigationType::GridHorizontal);
        row->set_gap(10.0f, Unit::Px);
        for (int i = 1; i <= count; i++) {
            auto* button = make<Container>(context, row, FlexDirection::Row, JustifyContent::Center);
            button->set_attribute("class", "button");
            button->set_width(90.0f, Unit::Px);
            button->set_height(40.0f, Unit::Px);
            button->set_border_width(2.0f, Unit::Px);
            button->set_border_radius(8.0f, Unit::Px);
            button->set_align_items(AlignItems::Center);
            button->enable_focus();
            auto* label = make<Label>(context, button, LabelStyle::Normal);
            label->set_font_size(16.0f, Unit::Px);
            label->set_text(std::string(row_name) + std::to_string(i));
            buttons.push_back(button);
        }
    }
    context.process_updates();
    engine.Update();
    ASSERT_TRUE(buttons[2]->get_base()->Focus());
    EXPECT_FALSE(engine.ProcessKeyDown(uiengine::Input::KI_DOWN, 0));
    EXPECT_EQ(context.get_focused_element(), buttons[4]);
    context.process_updates();
    engine.Update();

    const std::vector<uint8_t> gpu = Frame(width, height, [&] { engine.Render(); });
    const std::vector<uint8_t> cpu = tee.Replay(width, height, {24, 28, 40, 255});
    std::vector<std::pair<int, int>> corners;
    for (const Element* button : buttons) {
        corners.emplace_back(static_cast<int>(button->get_absolute_left()),
                             static_cast<int>(button->get_absolute_top()));
    }
    context.close();
    destroy_context(context);
    const std::string out = std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_navigation.png";
    WritePng(out, gpu, width, height);
    const Difference model = Compare(gpu, cpu, width, 1);
    EXPECT_EQ(model.pixels, 0) << "largest " << model.largest << " first at " << model.first_x << "," << model.first_y;

    // The focused button's face has the focus background; the others not.
    const auto pixel = [&](int index) {
        const int x = corners[index].first + 6;
        const int y = corners[index].second + 6;
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        return std::array<int, 3>{gpu[at], gpu[at + 1], gpu[at + 2]};
    };
    EXPECT_EQ(pixel(4), (std::array<int, 3>{0x2f, 0x3a, 0x52}));
    for (int i : {0, 1, 2, 3}) {
        EXPECT_EQ(pixel(i), (std::array<int, 3>{0x23, 0x2a, 0x3a})) << i;
    }

    int golden_width = 0, golden_height = 0;
    const std::vector<uint8_t> golden =
        ReadPng(std::string(TOLVAKUI_TEST_DATA) + "/golden/ui_navigation.png", golden_width, golden_height);
    ASSERT_EQ(golden_width, width) << "no committed picture; this frame is in " << out;
    ASSERT_EQ(golden_height, height);
    // Glyph coverage may move by a unit with the FreeType build.
    const Difference committed = Compare(gpu, golden, width, 2);
    EXPECT_LE(committed.pixels, 20) << "largest " << committed.largest << " first at " << committed.first_x << ","
                                    << committed.first_y << "; this frame is in " << out;
}

std::chrono::nanoseconds pulse_phase_clock() { return std::chrono::milliseconds(375); }

// Every button style in a row, the three button sizes with an icon button
// and a pill, a toggle off and on, and a radio group with the focus on its
// middle option (the UI clock held at 375 ms of the pulse).
TEST_F(NavigationFrame, EveryButtonStyleToggleAndRadioMatchTheirPicture) {
    constexpr int width = 640, height = 260;
    ui.init(renderInterface.get(), device.get(), 1);
    TeeInterface tee(*ui.get_rml_interface());
    detail::set_clock(pulse_phase_clock);

    uiengine::Context engine("widgets", {width, height}, uiengine::Platform{.render = &tee});
    uiengine::ElementDocument* document = engine.CreateDocument("body");
    document->SetSourceURL(std::string(TOLVAKUI_TEST_DATA) + "/");
    document->SetStyleSheetContainer(
        Sheet("body { font-family: Lato; font-size: 16px; color: #e8ecf4; background-color: #141821; }"));
    ContextId context = create_context(document);
    context.open();
    Element* root = context.get_root_element();
    auto* page = make<Container>(context, root, FlexDirection::Column, JustifyContent::FlexStart);
    page->set_padding(12.0f, Unit::Px);
    page->set_gap(14.0f, Unit::Px);
    const auto row = [&] {
        auto* r = make<Container>(context, page, FlexDirection::Row, JustifyContent::FlexStart);
        r->set_gap(10.0f, Unit::Px);
        r->set_align_items(AlignItems::Center);
        return r;
    };
    Element* styles = row();
    for (int s = 0; s <= 6; s++) {
        make<Button>(context, styles, "B" + std::to_string(s), static_cast<ButtonStyle>(s), ButtonSize::Small);
    }
    Element* sizes = row();
    for (ButtonSize size : {ButtonSize::Small, ButtonSize::Medium, ButtonSize::Large}) {
        make<Button>(context, sizes, "Size", ButtonStyle::Primary, size);
    }
    make<IconButton>(context, sizes, "ui_icon.svg", ButtonStyle::Secondary, IconButtonSize::Medium);
    make<PillButton>(context, sizes, "Pill", "ui_icon.svg", ButtonStyle::Success, PillButtonSize::Small);
    Element* last = row();
    make<Toggle>(context, last, ToggleSize::Medium);
    make<Toggle>(context, last, ToggleSize::Medium)->set_checked(true);
    auto* radio = make<Radio>(context, last);
    for (const char* option : {"Low", "Medium", "High"}) {
        radio->add_option(option);
    }
    context.process_updates();
    engine.Update();
    radio->get_options()[1]->focus();
    context.process_updates();
    engine.Update();

    const std::vector<uint8_t> gpu = Frame(width, height, [&] { engine.Render(); });
    const std::vector<uint8_t> cpu = tee.Replay(width, height, {24, 28, 40, 255});
    context.close();
    destroy_context(context);
    detail::set_clock(nullptr);

    const std::string out = std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_widgets.png";
    WritePng(out, gpu, width, height);
    WritePng(std::string(TOLVAKUI_TEST_OUTPUT) + "/ui_widgets_cpu.png", cpu, width, height);
    // Stacked translucent layers round by up to 2 here; one pixel on the
    // edge of a border at a fractional position is drawn by one side only.
    const Difference model = Compare(gpu, cpu, width, 2);
    EXPECT_LE(model.pixels, 1) << "largest " << model.largest << " first at " << model.first_x << "," << model.first_y;
    int golden_width = 0, golden_height = 0;
    const std::vector<uint8_t> golden =
        ReadPng(std::string(TOLVAKUI_TEST_DATA) + "/golden/ui_widgets.png", golden_width, golden_height);
    ASSERT_EQ(golden_width, width) << "no committed picture; this frame is in " << out;
    ASSERT_EQ(golden_height, height);
    // Glyph coverage may move by a unit with the FreeType build.
    const Difference committed = Compare(gpu, golden, width, 2);
    EXPECT_LE(committed.pixels, 40) << "largest " << committed.largest << " first at " << committed.first_x << ","
                                    << committed.first_y << "; this frame is in " << out;
}

} // namespace
} // namespace tolvakui::test
