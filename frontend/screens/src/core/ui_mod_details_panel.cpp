/*
 * Builds the view of one selected mod and reports what the user does there. The constructor
 * creates the whole element tree once: a header with thumbnail, name and version, a scrolling
 * body, and a footer with the enable toggle and the configure button. set_mod_details then only
 * rewrites texts and states in that tree, so one panel serves every selection in turn. User input
 * travels the other way, through the toggle and button handlers into the two callbacks the owner
 * installs. Those may be unset, in which case the input is dropped.
 */
#include "tolvakui/screens/ui_mod_details_panel.hpp"

#include <utility>

#include "libtolvak/mods.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"

namespace tolvakui {

namespace {
using theme::color;
} // namespace

ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_flex(1.0f, 1.0f, 200.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(color::Background3);

    // Header and footer neither grow nor shrink, which leaves changes in the panel's height to the
    // scrolling body between them.
    header_container = make_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    header_container->set_flex(0.0f, 0.0f);
    header_container->set_padding(16.0f, Unit::Dp);
    header_container->set_gap(16.0f, Unit::Dp);
    header_container->set_background_color(color::BGShadow);
    header_container->set_border_bottom_width(theme::border::width, Unit::Dp);
    header_container->set_border_bottom_color(color::BorderSoft);

    thumbnail_container = make_element<Container>(header_container, FlexDirection::Column, JustifyContent::SpaceEvenly);
    thumbnail_container->set_flex(0.0f, 0.0f);
    thumbnail_image = make_element<Image>(thumbnail_container, std::string_view{});
    thumbnail_image->set_width(100.0f, Unit::Dp);
    thumbnail_image->set_height(100.0f, Unit::Dp);
    thumbnail_image->set_background_color(color::Background3);

    title_container = make_element<Container>(header_container, FlexDirection::Column, JustifyContent::SpaceEvenly);
    title_container->set_flex(1.0f, 1.0f);
    title_container->set_flex_basis(100.0f, Unit::Percent);
    title_container->set_text_align(TextAlign::Left);
    name_label = make_element<Label>(title_container, LabelStyle::Header);
    version_label = make_element<Label>(title_container, LabelStyle::Large);

    body_container = make_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body_container->set_text_align(TextAlign::Left);
    body_container->set_padding(16.0f, Unit::Dp);
    authors_label = make_element<Label>(body_container, LabelStyle::Large);
    authors_label->set_margin_bottom(16.0f, Unit::Dp);
    description_label = make_element<Label>(body_container, LabelStyle::Large);

    footer_container = make_element<Container>(this, FlexDirection::Row, JustifyContent::SpaceBetween);
    footer_container->set_as_navigation_container(NavigationType::Horizontal);
    footer_container->set_flex(0.0f, 0.0f);
    footer_container->set_padding(16.0f, Unit::Dp);
    footer_container->set_border_top_width(theme::border::width, Unit::Dp);
    footer_container->set_border_top_color(color::BorderSoft);
    footer_container->set_background_color(color::BGShadow);

    toggle_container = make_element<Container>(footer_container, FlexDirection::Row, JustifyContent::FlexStart);
    toggle_container->set_align_items(AlignItems::Center);
    toggle_container->set_gap(16.0f, Unit::Dp);
    enable_toggle = make_element<Toggle>(toggle_container, ToggleSize::Large);
    // The toggle reports without a UI lock, while the configure button below passes on the lock
    // under which it was pressed.
    enable_toggle->add_checked_callback([this](bool checked) { enable_toggle_checked(checked); });
    toggle_note_label = make_element<Label>(toggle_container, std::string_view{}, LabelStyle::Small);
    toggle_note_label->set_color(color::Primary);

    configure_button = make_element<Button>(footer_container, "Configure", ButtonStyle::Secondary, ButtonSize::Large);
    configure_button->add_pressed_callback_locked(
        [this](const UiLock& lock) { configure_button_pressed_locked(lock); });
}

ModDetailsPanel::~ModDetailsPanel() = default;

// Decides nothing about the mod itself: whether the toggle works, the note shows or the button is
// usable comes from the caller. Calling it again overwrites the previous mod's texts and states,
// including a toggle that disable_toggle switched off.
void ModDetailsPanel::set_mod_details(const tolvak::mods::ModDetails& details, const std::string& thumbnail_source,
                                      bool mod_enabled, bool toggle_enabled, bool show_toggle_note,
                                      bool configure_enabled, tolvak::mods::DeprecationStatus deprecation_status) {
    mod_details = details;
    thumbnail_image->set_src(thumbnail_source);
    name_label->set_text(mod_details.display_name);
    version_label->set_text(mod_details.version.to_string());
    // The separator goes before each name, so authors A and B give "Authors: A, B" and an empty
    // list leaves just "Authors:".
    std::string authors = "Authors:";
    for (std::size_t i = 0; i < mod_details.authors.size(); ++i) {
        authors += (i == 0 ? " " : ", ") + mod_details.authors[i];
    }
    authors_label->set_text(authors);
    description_label->set_text(mod_details.description);
    enable_toggle->set_checked(mod_enabled);
    enable_toggle->set_enabled(toggle_enabled);
    configure_button->set_enabled(configure_enabled);
    // One label serves two reasons. A non-zero deprecation status selects its own message; zero
    // means another enabled mod needs this one.
    if (show_toggle_note) {
        toggle_note_label->set_display(Display::Block);
        toggle_note_label->set_text(static_cast<std::uint32_t>(deprecation_status) != 0
                                        ? tolvak::mods::deprecation_status_to_message(deprecation_status)
                                        : std::string{"A currently enabled mod requires this mod"});
    } else {
        // Hiding is enough, because the text is written again whenever the note is shown.
        toggle_note_label->set_display(Display::None);
    }
}

void ModDetailsPanel::enable_toggle_checked(bool enabled) {
    if (mod_toggled_callback) {
        mod_toggled_callback(enabled);
    }
}

// Entry for callers that hold no lock. The context object is declared before the lock, so it is
// destroyed after the lock has been released.
void ModDetailsPanel::configure_button_pressed() {
    CallerContextClosed caller;
    const UiLock lock;
    configure_button_pressed_locked(lock);
}

void ModDetailsPanel::configure_button_pressed_locked(const UiLock& lock) {
    if (mod_configure_pressed_callback) {
        mod_configure_pressed_callback(lock);
    }
}

// Works in one direction only; the next set_mod_details decides afresh whether the toggle is
// usable.
void ModDetailsPanel::disable_toggle() { enable_toggle->set_enabled(false); }

void ModDetailsPanel::set_mod_toggled_callback(std::function<void(bool)> callback) {
    // After the swap the old callback sits in the parameter and is destroyed on return, when the
    // member already holds the new one.
    std::swap(mod_toggled_callback, callback);
}

void ModDetailsPanel::set_mod_configure_pressed_callback(std::function<void()> callback) {
    mod_configure_pressed_callback = EventCallback{std::move(callback)};
}

// Shares one member with the setter above, so whichever was called last is the one that runs.
void ModDetailsPanel::set_mod_configure_pressed_callback_locked(std::function<void(const UiLock&)> callback) {
    mod_configure_pressed_callback = EventCallback{std::move(callback)};
}

} // namespace tolvakui
